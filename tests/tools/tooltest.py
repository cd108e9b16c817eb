"""What the tests of the tools share: paths from the build, and a run that maps skips."""

import os
import sys
import unittest

TOOLS = os.environ.get("TUNELARK_TOOLS", os.path.join(os.path.dirname(__file__), "..", "..",
                                                      "tools"))
HELPER = os.environ.get("TUNELARK_HELPER", "")
BUILD_DIR = os.environ.get("TUNELARK_BUILD_DIR", "")
SOURCE_DIR = os.environ.get("TUNELARK_SOURCE_DIR", "")


def tool(name):
    return os.path.join(TOOLS, name)


def main():
    """Runs the module's tests; exit status 77 (a skip for CTest) when all were skipped."""
    result = unittest.main(exit=False, verbosity=2).result
    if not result.wasSuccessful():
        sys.exit(1)
    if result.testsRun and len(result.skipped) == result.testsRun:
        sys.exit(77)
    sys.exit(0)
