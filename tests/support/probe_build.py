"""Builds the probe modules of tests/probe/ (see tests/support/probe.py), without pytest, so that
the benches can use them too.

A build that fails, or modules that the interpreter cannot load, raise RuntimeError with cmake's,
the compiler's or the loader's own output. The modules are first loaded in a child interpreter:
a load that ends the process (a sanitizer runtime that was not preloaded exits at once) would
otherwise end this one with its message lost in pytest's captured output. The temporary build
directory goes at exit, or at once when the build fails.
"""

import atexit
import os
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
TARGETS = ("_probe_base", "_probe_sub")
# Seconds each step may take: a cold build under a sanitizer takes minutes; one still running after ten has hung.
DEADLINE = 600

_built = {}


def prelude(path):
    """The first line of a child interpreter's code that makes the modules built in `path` importable."""
    return f"import quorvex; quorvex.__path__.append({str(path)!r})\n"


def build():
    """The directory that holds the modules' folder `_probe`, built once per process; a failure is
    raised again, not retried."""
    if "path" not in _built:
        try:
            _built["path"] = _build()
        except RuntimeError as failure:
            _built["path"] = failure
    if isinstance(_built["path"], RuntimeError):
        raise _built["path"]
    return _built["path"]


def _build():
    build_dir = tempfile.mkdtemp(prefix="quorvex-probe-")
    try:
        generator = ["-G", "Ninja"] if shutil.which("ninja") else []
        _run("building the probe modules failed",
             ["cmake", "-S", str(ROOT), "-B", build_dir, *generator, f"-DPython_EXECUTABLE={sys.executable}"])
        _run("building the probe modules failed",
             ["cmake", "--build", build_dir, "--target", *TARGETS, "--parallel", str(os.cpu_count() or 1)])
        path = os.path.join(build_dir, "quorvex")
        check_loads(path)
    except BaseException:
        shutil.rmtree(build_dir, ignore_errors=True)
        raise
    atexit.register(shutil.rmtree, build_dir, ignore_errors=True)
    return path


def check_loads(path):
    """Imports the modules built in `path` in a child interpreter; raises with its output if it fails."""
    imports = "".join(f"import quorvex._probe.{target}\n" for target in TARGETS)
    _run("loading the probe modules failed", [sys.executable, "-c", prelude(path) + imports])


def _run(failure, command):
    try:
        done = subprocess.run(command, capture_output=True, text=True, check=False, timeout=DEADLINE)
    except subprocess.TimeoutExpired as hung:
        # A RuntimeError, which build() raises again instead of waiting as long once more; the
        # output so far comes as bytes whatever `text` says.
        output = b"".join(part or b"" for part in (hung.stdout, hung.stderr)).decode(errors="replace")
        raise RuntimeError(f"{failure} (still running after {DEADLINE} s): {' '.join(command)}\n{output}") from None
    if done.returncode:
        raise RuntimeError(f"{failure} (exit status {done.returncode}): {' '.join(command)}\n{done.stdout}{done.stderr}")
