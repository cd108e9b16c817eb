"""The demo desktop with the console on top: what a newcomer sees, and that it all stops."""

import os
import queue
import shlex
import shutil
import signal
import subprocess
import tempfile
import threading
import time
import unittest

import tooltest

TITLE = "Morning Lark"
NEEDED = ["Xvfb", "openbox", "wmctrl", "xmessage", "dbus-daemon", "pulseaudio", "pactl",
          "sox", "mpv", "playerctl"]
LIMIT = 60.0  # seconds; generous for a loaded machine


def fields_of(line):
    """A console line as (name, {field: value})."""
    words = shlex.split(line[14:])
    return words[0], dict(word.split("=", 1) for word in words[1:] if "=" in word)


def demo_processes(folder):
    """The live processes whose environment names a demo folder inside `folder`."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/environ" % entry, "rb") as environ:
                names = environ.read().split(b"\0")
        except OSError:
            continue
        if any(n.startswith(b"TUNELARK_DEMO=" + folder.encode()) for n in names):
            found.append(int(entry))
    return found


class DemoDesktop(unittest.TestCase):
    def setUp(self):
        missing = [name for name in NEEDED if shutil.which(name) is None]
        if missing:
            self.skipTest("not installed: " + " ".join(missing))
        if not os.path.exists("/usr/lib/mpv-mpris/mpris.so"):
            self.skipTest("mpv-mpris is not installed")
        if not tooltest.HELPER:
            self.skipTest("no helper given (TUNELARK_HELPER)")
        self.scratch = tempfile.mkdtemp(prefix="demo-test-")

    def tearDown(self):
        shutil.rmtree(self.scratch, ignore_errors=True)

    def start(self):
        demo = subprocess.Popen(
            [tooltest.tool("demo-desktop"), "--period", "1", "--",
             tooltest.tool("console"), "--", tooltest.HELPER, "watch"],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
            env=dict(os.environ, TMPDIR=self.scratch), start_new_session=True)
        lines = queue.Queue()

        def read(stream, tag):
            for line in stream:
                lines.put((tag, line.rstrip("\n")))
        self.readers = [threading.Thread(target=read, args=(stream, tag), daemon=True)
                        for stream, tag in ((demo.stdout, "out"), (demo.stderr, "err"))]
        for reader in self.readers:
            reader.start()
        return demo, lines

    def watch_until(self, lines, wanted, seen, deadline):
        """Reads console lines until `wanted(name, fields)` holds; gives those fields."""
        while time.monotonic() < deadline:
            try:
                tag, line = lines.get(timeout=max(0.0, deadline - time.monotonic()))
            except queue.Empty:
                break
            seen.append(line)
            if tag == "out" and len(line) > 14:
                name, fields = fields_of(line)
                if wanted(name, fields):
                    return fields
        self.fail("not seen in %.0f s; seen:\n%s" % (LIMIT, "\n".join(seen)))

    def check_run_and_stop(self, stop):
        demo, lines = self.start()
        seen = []
        try:
            deadline = time.monotonic() + LIMIT
            playing = self.watch_until(
                lines, lambda n, f: n == "now-playing" and f.get("title") == TITLE and
                f.get("cover", "").startswith("file://"), seen, deadline)
            cover = playing["cover"][len("file://"):]
            self.assertTrue(os.path.isfile(cover), cover)
            self.assertGreater(os.path.getsize(cover), 0)
            self.assertEqual(playing["artist"], "The Tunelark Demo Band")
            self.watch_until(lines, lambda n, f: n == "full-screen" and "right" in f, seen,
                             deadline)
            demo.stdin.write("read\npos %s\n" % playing["player"])
            demo.stdin.flush()
            read = self.watch_until(lines, lambda n, f: n == "read", seen, deadline)
            self.assertEqual(read["title"], TITLE)
            self.watch_until(lines, lambda n, f: n == "read-end", seen, deadline)
            position = self.watch_until(lines, lambda n, f: n == "position", seen, deadline)
            self.assertEqual(position["player"], playing["player"])
            self.assertEqual(position["track"], playing["track"])
            stop(demo)
            demo.wait(30)
        finally:
            if demo.poll() is None:
                os.killpg(demo.pid, signal.SIGKILL)
                demo.wait()
            for reader in self.readers:
                reader.join(10)
            for stream in (demo.stdin, demo.stdout, demo.stderr):
                try:
                    stream.close()
                except BrokenPipeError:
                    pass
        # The stop is complete when the demo has ended: nothing of it may be left, and its
        # folder (with the stored covers) is gone.
        left = demo_processes(self.scratch)
        self.assertEqual(left, [], "\n".join(seen))
        self.assertEqual(os.listdir(self.scratch), [])

    def test_ctrl_c_stops_everything(self):
        self.check_run_and_stop(lambda demo: os.killpg(demo.pid, signal.SIGINT))

    def test_the_end_of_input_stops_everything(self):
        self.check_run_and_stop(lambda demo: demo.stdin.close())


if __name__ == "__main__":
    tooltest.main()
