"""Runs one pytest file for ctest: exit 77 (skipped) where pytest is not installed or
every test of the file was skipped, pytest's own status otherwise.

The processes that multiprocessing spawns (dask's workers) import this file again as
their main module: the run stays under the main guard."""
import sys


class Outcome:
    def __init__(self):
        self.ran = 0

    def pytest_runtest_logreport(self, report):
        if report.when == "call":
            self.ran += 1


def main():
    try:
        import pytest
    except ImportError:
        print("skipped: pytest is not installed (apt-get install python3-pytest)")
        return 77
    outcome = Outcome()
    status = pytest.main(["-q", "-p", "no:cacheprovider", "-rs", *sys.argv[1:]],
                         plugins=[outcome])
    if (status == 0 and outcome.ran == 0) or status == 5:
        return 77
    return int(status)


if __name__ == "__main__":
    sys.exit(main())
