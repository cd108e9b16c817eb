"""The Debian package, made from this build as scripts/package makes it: its contents and
fields, lintian's verdict, and the helper run from the unpacked files."""

import os
import shutil
import subprocess
import tempfile
import unittest

import tooltest

LIBEXEC = "usr/libexec/tunelark"


def run(argv, **more):
    return subprocess.run(argv, capture_output=True, text=True, timeout=300, check=False,
                          **more)


class Package(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.mkdtemp(prefix="package-test-")
        for tool in ("cpack", "dpkg-deb", "dpkg-shlibdeps"):
            if shutil.which(tool) is None:
                raise unittest.SkipTest(tool + " is not installed")
        made = run(["cpack", "--config", os.path.join(tooltest.BUILD_DIR, "CPackConfig.cmake"),
                    "-B", cls.scratch])
        arch = run(["dpkg", "--print-architecture"]).stdout.strip()
        cls.deb = os.path.join(cls.scratch, "tunelark-helper_0.1.0_%s.deb" % arch)
        if made.returncode != 0 or not os.path.isfile(cls.deb):
            raise AssertionError("cpack made no %s:\n%s%s" % (cls.deb, made.stdout, made.stderr))
        cls.root = os.path.join(cls.scratch, "root")
        unpacked = run(["dpkg-deb", "-x", cls.deb, cls.root])
        if unpacked.returncode != 0:
            raise AssertionError(unpacked.stderr)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.scratch, ignore_errors=True)

    def field(self, name):
        return run(["dpkg-deb", "-f", self.deb, name]).stdout.strip()

    def test_holds_the_helper_the_adapter_the_manual_and_the_shell_extension(self):
        listed = run(["dpkg-deb", "-c", self.deb]).stdout
        extension = "usr/share/gnome-shell/extensions/tunelark-helper@tunelark/"
        for path in (LIBEXEC + "/tunelark-helper", LIBEXEC + "/libMediaRemoteAdapter.dylib",
                     LIBEXEC + "/mediaremote-adapter.pl", "usr/share/man/man1/tunelark-helper.1.gz",
                     "usr/share/doc/tunelark-helper/copyright", extension + "extension.js",
                     extension + "metadata.json"):
            self.assertIn("./" + path + "\n", listed)
        self.assertTrue(os.access(os.path.join(self.root, LIBEXEC, "tunelark-helper"), os.X_OK))

    def test_depends_on_perl_and_the_libraries_it_links(self):
        depends = [d.strip().split(" ")[0] for d in self.field("Depends").split(",")]
        for package in ("perl", "libffi-platypus-perl", "libc6", "libxcb1", "libsystemd0",
                        "libstdc++6"):
            self.assertIn(package, depends)
        # The PulseAudio client library is loaded only in a PulseAudio session.
        self.assertNotIn("libpulse0", depends)
        self.assertEqual(self.field("Recommends"), "libpulse0")
        self.assertEqual(self.field("Package"), "tunelark-helper")
        self.assertEqual(self.field("Version"), "0.1.0")

    def test_lintian_finds_no_error(self):
        if shutil.which("lintian") is None:
            self.skipTest("lintian is not installed")
        checked = run(["lintian", "--tag-display-limit", "0", self.deb])
        errors = [line for line in checked.stdout.splitlines() if line.startswith("E:")]
        self.assertEqual(errors, [], checked.stdout + checked.stderr)

    def test_the_unpacked_helper_runs_version_and_probe(self):
        helper = os.path.join(self.root, LIBEXEC, "tunelark-helper")
        version = run([helper, "version"])
        self.assertEqual((version.returncode, version.stdout), (0, "0.1.0\n"))
        # With a session bus the adapter beside the unpacked helper runs to a clean end:
        # the library and the script came out of the package whole.
        if shutil.which("dbus-run-session") is None:
            self.skipTest("dbus-run-session is not installed")
        probe = run(["dbus-run-session", "--", helper, "probe"])
        self.assertEqual(probe.returncode, 0, probe.stderr)
        self.assertTrue(probe.stdout.startswith("tunelark-helper 0.1.0, Linux "), probe.stdout)
        self.assertIn("\nnow playing (adapter, exit 0): {\"type\":\"data\"", probe.stdout)


if __name__ == "__main__":
    tooltest.main()
