"""The console: typed words become request records; records become readable lines."""

import os
import re
import subprocess
import tempfile
import unittest

import tooltest

SEP = "\x1f"


def console(arguments, typed):
    return subprocess.run([tooltest.tool("console")] + arguments, input=typed,
                          capture_output=True, timeout=30, check=False)


class RequestWords(unittest.TestCase):
    # With cat standing in for the helper, what the helper would read comes back as it is.
    CASES = [
        ("read", b"read\n"),
        ("  read  ", b"read\n"),
        ("read\r", b"read\n"),
        ("pos mpv", b"pos\x1fmpv\n"),
        ("pos mpv.instance42", b"pos\x1fmpv.instance42\n"),
        ("pos 'my player'", b"pos\x1fmy player\n"),
        ("ctl mpv play-pause", b"ctl\x1fmpv\x1fplay-pause\n"),
        ("ctl mpv next", b"ctl\x1fmpv\x1fnext\n"),
        ("ctl \"my player\" previous", b"ctl\x1fmy player\x1fprevious\n"),
        ("ctl mpv", b"ctl\x1fmpv\n"),
        ("", b""),
        ("help", b""),
        ("pos 'open", b""),
        ("quit\nread", b""),
        ("pos \u00e9t\u00e9", "pos\x1f\u00e9t\u00e9\n".encode()),
    ]

    def test_each_typed_line_becomes_its_record(self):
        for typed, record in self.CASES:
            with self.subTest(typed=typed):
                done = console(["--raw", "--", "cat"], (typed + "\n").encode())
                self.assertEqual(done.stdout, record)
                self.assertEqual(done.returncode, 0)

    def test_requests_go_out_one_a_line_in_order(self):
        done = console(["--raw", "--", "cat"], b"read\npos mpv\nctl mpv next\n")
        self.assertEqual(done.stdout, b"read\npos\x1fmpv\nctl\x1fmpv\x1fnext\n")


class ReadableRecords(unittest.TestCase):
    CASES = [
        ("H" + SEP + "0.1.0", "hello  version=0.1.0"),
        ("F", "full-screen  none"),
        (SEP.join(["F", "0", "0", "1280", "720"]),
         "full-screen  left=0  top=0  right=1280  bottom=720"),
        (SEP.join(["N", "mpv", "Playing", "The Band", "Song", "", "4800000",
                   "file:///r/c.png", "0a1b"]),
         'now-playing  player=mpv  state=Playing  artist="The Band"  title=Song  album=""  '
         "duration=4.800s  cover=file:///r/c.png  track=0a1b"),
        (SEP.join(["R", "mpv", "Paused", "A", "T", "B", "1", "", "t"]),
         'read  player=mpv  state=Paused  artist=A  title=T  album=B  duration=0.000s  '
         'cover=""  track=t'),
        ("E", "read-end"),
        (SEP.join(["P", "mpv", "t", "1234567"]),
         "position  player=mpv  track=t  position=1.235s"),
        (SEP.join(["P", "vlc", "", ""]), 'position  player=vlc  track=""  position=""'),
        ("L" + SEP + 'say "hi"', 'log  text="say \\"hi\\""'),
        ("a line without a tag", 'text  "a line without a tag"'),
        (SEP.join(["X", "1", "2"]), "record-X  field1=1  field2=2"),
    ]

    def test_each_record_is_one_line_with_the_time_its_name_and_named_fields(self):
        with tempfile.NamedTemporaryFile("w", encoding="utf-8", suffix=".txt") as records:
            records.write("".join(line + "\n" for line, _ in self.CASES))
            records.flush()
            done = console(["--", "cat", records.name], b"")
        lines = done.stdout.decode().splitlines()
        self.assertEqual(len(lines), len(self.CASES), done.stdout)
        for (record, expected), line in zip(self.CASES, lines):
            with self.subTest(record=record):
                self.assertRegex(line, r"^\d\d:\d\d:\d\d\.\d\d\d  ")
                self.assertEqual(line[14:], expected)
                self.assertNotIn(SEP, line)

    def test_raw_shows_the_bytes_as_they_come(self):
        data = b"H\x1f0.1.0\nN\x1fmpv\x1fPlaying\x1f\x1f\x1f\x1f\x1f\x1f\nE\n"
        with tempfile.NamedTemporaryFile(suffix=".bin") as records:
            records.write(data)
            records.flush()
            done = console(["--raw", "--", "cat", records.name], b"")
        self.assertEqual(done.stdout, data)


class Ending(unittest.TestCase):
    def test_the_end_of_input_ends_the_helper_and_what_it_started(self):
        # The "helper" starts a child of its own that ignores the end of its input; the
        # console must leave neither behind.
        with tempfile.TemporaryDirectory() as folder:
            marker = os.path.join(folder, "child")
            script = "sleep 300 & echo $! > %s; wait" % marker
            done = console(["--", "sh", "-c", script], b"")
            self.assertEqual(done.returncode, 128 + 15)
            with open(marker, encoding="utf-8") as pid_file:
                pid = int(pid_file.read())
        self.assertFalse(alive(pid), "the helper's child %d is still running" % pid)


def alive(pid):
    try:
        with open("/proc/%d/stat" % pid, encoding="utf-8") as stat:
            return re.sub(r"^.*\) ", "", stat.read())[0] != "Z"
    except FileNotFoundError:
        return False


if __name__ == "__main__":
    tooltest.main()
