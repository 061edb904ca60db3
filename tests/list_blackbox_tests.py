"""Writes the ctest entries of the black-box tests into a CMake file: one
entry per test (pytest node id), named blackbox.<file>.<test>, run through
scripts/isolated so that each test has namespaces of its own. Where the
namespaces cannot be made here (not root), the entries share a ctest
resource lock as well: ctest then runs them one at a time itself, instead of
starting them together to wait for the lock file of scripts/isolated while
their time limits run. When pytest cannot collect the tests, one entry per
file is written instead and the collection's failure shows in that entry.

Black-box tests mostly wait, so ctest runs more of them at once than there
are cores (scripts/test.sh). Each entry's COST is the seconds it takes as
its @pytest.mark.slow(seconds) says (DEFAULT_COST without one): ctest, which
starts the costliest tests first while it has no timings of its own yet (a
fresh clone), then starts the long ones first instead of leaving them to the
end of the run.

Usage: list_blackbox_tests.py OUTPUT.cmake BIN_DIR SOURCE_DIR
(tests/CMakeLists.txt runs it when CMake configures)."""

import contextlib
import io
import os
import pathlib
import subprocess
import sys

TIMEOUT = 600
SKIPPED_EXIT = 77
DEFAULT_COST = 10


def bracket(text):
    """text as a CMake bracket argument, taken literally whatever it holds."""
    equals = "="
    while f"]{equals}]" in text:
        equals += "="
    return f"[{equals}[{text}]{equals}]"


def collect(blackbox):
    """(file, test, cost) of every test under blackbox, or None."""
    try:
        import pytest
    except ImportError:
        return None

    class Collector:
        ids = []

        def pytest_collection_modifyitems(self, items):
            self.ids = [(str(item.fspath), item.nodeid.partition("::")[2], cost(item))
                        for item in items]

    collector = Collector()
    with contextlib.redirect_stdout(io.StringIO()) as output:
        status = pytest.main(["--collect-only", "-q", "-p", "no:cacheprovider", str(blackbox)],
                             plugins=[collector])
    if status != 0:
        sys.stderr.write(output.getvalue()[-4000:])
        return None
    return collector.ids


def cost(item):
    """The seconds a test's @pytest.mark.slow(seconds) gives, else DEFAULT_COST."""
    mark = item.get_closest_marker("slow")
    if mark is None or not mark.args:
        return DEFAULT_COST
    return float(mark.args[0])


def python_environment(output):
    """What every test's Python (pytest and the peers it starts) runs with.
    Start-up is most of the CPU a black-box test's pytest spends: each entry
    is a new interpreter that imports pytest and compiles conftest.py, the
    test file and the helpers it imports. Compiled modules are kept (a
    machine may say PYTHONDONTWRITEBYTECODE; an empty value lifts it) in a
    folder of the build tree, not beside the sources, and pytest keeps its
    rewritten test modules there too; both are written atomically and
    checked against the source, so parallel entries share them. Plugins
    that other packages install (the suite uses none) are not loaded."""
    return ["PYTHONDONTWRITEBYTECODE=",
            f"PYTHONPYCACHEPREFIX={pathlib.Path(output).resolve().parent / 'pycache'}",
            "PYTEST_DISABLE_PLUGIN_AUTOLOAD=1"]


def namespaces_here(isolated):
    """True when scripts/isolated makes namespaces on this machine."""
    env = {k: v for k, v in os.environ.items() if k != "ZINT_ISOLATION"}
    probe = subprocess.run([str(isolated), "sh", "-c", 'test "$ZINT_ISOLATION" = namespace'],
                           env=env, stdin=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return probe.returncode == 0


def main():
    output, bin_dir, source = sys.argv[1], sys.argv[2], pathlib.Path(sys.argv[3])
    blackbox = source / "tests" / "blackbox"
    ids = collect(blackbox)
    if ids is None:
        print("black-box tests: pytest could not collect them; one ctest entry per file",
              file=sys.stderr)
        ids = [(str(p), "", DEFAULT_COST) for p in sorted(blackbox.glob("test_*.py"))]
    environment = ";".join([f"ZINT_BIN={bin_dir}", f"ZINT_SOURCE={source}",
                            f"ZINT_SKIPPED_EXIT={SKIPPED_EXIT}", *python_environment(output)])
    isolated = source / "scripts" / "isolated"
    serial = "" if namespaces_here(isolated) else " RESOURCE_LOCK zint_isolated_lock"
    lines = []
    for file, test, seconds in ids:
        name = "blackbox." + pathlib.PurePath(file).stem + (f".{test}" if test else "")
        command = [str(isolated), sys.executable, "-m", "pytest", "-q",
                   "-rs", "-p", "no:cacheprovider",
                   file + (f"::{test}" if test else "")]
        lines.append(f"add_test(NAME {bracket(name)} COMMAND "
                     + " ".join(bracket(c) for c in command)
                     + f" WORKING_DIRECTORY {bracket(str(blackbox))})")
        lines.append(f"set_tests_properties({bracket(name)} PROPERTIES TIMEOUT {TIMEOUT} "
                     f"SKIP_RETURN_CODE {SKIPPED_EXIT} COST {seconds:g} LABELS blackbox{serial} "
                     f"ENVIRONMENT {bracket(environment)})")
    text = "\n".join(lines) + "\n"
    path = pathlib.Path(output)
    if not path.exists() or path.read_text() != text:
        path.write_text(text)


if __name__ == "__main__":
    main()
