"""Programs run in a child interpreter with the usual 8 MiB main-thread stack, for tests that go
to the end of a thread's stack: there the stack, not the recursion limit, ends a recursion, and a
crash takes only the child."""

import os
import resource
import subprocess
import sys
import textwrap
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]


def _main_stack_of_8_mib():
    _, hard = resource.getrlimit(resource.RLIMIT_STACK)
    soft = 8 << 20 if hard == resource.RLIM_INFINITY else min(8 << 20, hard)
    resource.setrlimit(resource.RLIMIT_STACK, (soft, hard))


def run_child(code, cwd=ROOT):
    """The finished child that ran `code` (dedented) in `cwd`; it imports tests.support."""
    env = {**os.environ, "PYTHONPATH": str(ROOT)}
    return subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True,
                          check=False, cwd=cwd, env=env, preexec_fn=_main_stack_of_8_mib)
