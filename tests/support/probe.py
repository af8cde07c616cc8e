"""The probe modules `quorvex._probe._probe_base` and `quorvex._probe._probe_sub` (tests/probe/),
which exercise the runtime across extension modules.

They are no part of the package. Importing this module builds them once per process with CMake,
from this source tree as the package is built (the same compiler, CXX and CXXFLAGS), into a
temporary directory, and makes them importable as part of the installed `quorvex` package.
A child interpreter finds them too when its code starts with PRELUDE.
"""

import atexit
import os
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

import quorvex

ROOT = Path(__file__).resolve().parents[2]


def _build():
    """Builds the two modules; returns the directory that holds their folder `_probe`."""
    build = tempfile.mkdtemp(prefix="quorvex-probe-")
    atexit.register(shutil.rmtree, build, ignore_errors=True)
    generator = ["-G", "Ninja"] if shutil.which("ninja") else []
    commands = [
        ["cmake", "-S", str(ROOT), "-B", build, *generator, f"-DPython_EXECUTABLE={sys.executable}"],
        ["cmake", "--build", build, "--target", "_probe_base", "_probe_sub", "--parallel", str(os.cpu_count() or 1)],
    ]
    for command in commands:
        done = subprocess.run(command, capture_output=True, text=True, check=False)
        if done.returncode:
            raise RuntimeError(f"building the probe modules failed: {' '.join(command)}\n{done.stdout}{done.stderr}")
    return os.path.join(build, "quorvex")


PATH = _build()
quorvex.__path__.append(PATH)
PRELUDE = f"import quorvex; quorvex.__path__.append({PATH!r})\n"

from quorvex._probe import _probe_base, _probe_sub  # noqa: E402
