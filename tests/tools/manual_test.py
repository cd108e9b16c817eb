"""The manual page renders without a warning and covers what a user looks for."""

import os
import shutil
import subprocess
import unittest

import tooltest

PAGE = os.path.join(tooltest.SOURCE_DIR or os.path.join(os.path.dirname(__file__), "..", ".."),
                    "man", "tunelark-helper.1")


class Manual(unittest.TestCase):
    def test_renders_without_a_warning_and_names_modes_records_and_environment(self):
        if shutil.which("man") is None:
            self.skipTest("man-db is not installed")
        shown = subprocess.run(["man", "--warnings", "-l", PAGE], capture_output=True,
                               text=True, env=dict(os.environ, MANWIDTH="80", MAN_KEEP_FORMATTING=""),
                               timeout=60, check=False)
        self.assertEqual(shown.returncode, 0, shown.stderr)
        self.assertEqual(shown.stderr, "")
        text = shown.stdout
        for heading in ("SYNOPSIS", "MODES", "RECORDS", "REQUESTS", "FILES", "ENVIRONMENT",
                        "EXIT STATUS"):
            self.assertIn("\n" + heading + "\n", text)
        for word in ("audio", "watch", "probe", "version", "read", "pos", "ctl",
                     "XDG_RUNTIME_DIR", "DISPLAY", "WAYLAND_DISPLAY",
                     "DBUS_SESSION_BUS_ADDRESS", "/usr/libexec/tunelark/"):
            self.assertIn(word, text)
        self.assertTrue(all(len(line) <= 80 for line in text.splitlines()))


if __name__ == "__main__":
    tooltest.main()
