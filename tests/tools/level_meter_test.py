"""The level meter: peak and RMS of a known tone, the rate measured, ten updates a second."""

import re
import signal
import statistics
import subprocess
import sys
import time
import unittest

import tooltest

# A stand-in for "tunelark-helper audio": a 1 kHz sine of amplitude 0.5 (peak -6.0 dBFS,
# RMS -9.0 dBFS) at 48000 floats a second, written in real time in 10 ms pieces.
TONE = """
import array, math, sys, time
start, piece = time.monotonic(), 0
while True:
    first = piece * 480
    sys.stdout.buffer.write(array.array("f", (0.5 * math.sin(2 * math.pi * 1000 * (first + i) / 48000)
                                              for i in range(480))).tobytes())
    sys.stdout.buffer.flush()
    piece += 1
    time.sleep(max(0.0, start + piece * 0.01 - time.monotonic()))
"""
LINE = re.compile(r"^peak [#.]{30} +(\S+) dB  rms [#.]{30} +(\S+) dB +(\d+|\.\.\.) Hz$")


class LevelMeter(unittest.TestCase):
    def test_a_known_tone_shows_its_levels_and_rate(self):
        meter = subprocess.Popen([tooltest.tool("level-meter"), "--lines", "--", sys.executable,
                                  "-c", TONE], stdout=subprocess.PIPE, text=True)
        started = time.monotonic()
        lines = []
        try:
            for line in meter.stdout:
                lines.append(line.rstrip("\n"))
                if time.monotonic() - started > 4.0:
                    break
        finally:
            meter.send_signal(signal.SIGINT)
            meter.wait(10)
        elapsed = time.monotonic() - started
        self.assertEqual(meter.returncode, 0)
        parsed = [LINE.match(line) for line in lines]
        self.assertTrue(all(parsed), lines)
        # About ten a second; a loaded machine may skip some.
        self.assertGreater(len(lines), 4 * elapsed, "%d updates in %.1f s" % (len(lines), elapsed))
        self.assertLess(len(lines), 12 * elapsed, "%d updates in %.1f s" % (len(lines), elapsed))
        # The second half, when the rate's two-second window is full; the median, so that a
        # moment without data on a loaded machine does not decide.
        later = [match.groups() for match in parsed[len(parsed) // 2:]]
        peak, rms, rate = (statistics.median(float(v) if v != "..." else 0.0 for v in column)
                           for column in zip(*later))
        self.assertAlmostEqual(peak, -6.0, delta=0.2, msg=lines)
        self.assertAlmostEqual(rms, -9.0, delta=0.2, msg=lines)
        self.assertTrue(40000 <= rate <= 56000, lines)

    def test_silence_is_minus_infinity(self):
        meter = subprocess.run([tooltest.tool("level-meter"), "--lines", "--", "head", "-c",
                                "19200", "/dev/zero"], capture_output=True, text=True,
                               timeout=30, check=False)
        self.assertEqual(meter.returncode, 0)
        lines = meter.stdout.splitlines()
        self.assertTrue(lines)
        self.assertTrue(any("peak .............................." in l and "-inf dB  rms" in l
                            for l in lines), lines)


if __name__ == "__main__":
    tooltest.main()
