"""Programs run in a child interpreter with the usual 8 MiB main-thread stack, for tests that go
to the end of a thread's stack: there the stack, not the recursion limit, ends a recursion, and a
crash takes only the child. Such a program runs its work on a thread of a given stack size with
`on_a_stack_of`."""

import os
import resource
import subprocess
import sys
import textwrap
import threading
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]


def _main_stack_of_8_mib():
    _, hard = resource.getrlimit(resource.RLIMIT_STACK)
    soft = 8 << 20 if hard == resource.RLIM_INFINITY else min(8 << 20, hard)
    resource.setrlimit(resource.RLIMIT_STACK, (soft, hard))


def on_a_stack_of(stack_size, run):
    """Calls `run` on a new thread of `stack_size` bytes of stack, or on this thread for 0. Meant
    for the child of `run_child`, whose deadline also bounds the wait for the thread."""
    if not stack_size:
        run()
        return
    threading.stack_size(stack_size)
    worker = threading.Thread(target=run)
    worker.start()
    worker.join()


def run_child(code, cwd=ROOT, timeout=60):
    """The finished child that ran `code` (dedented) in `cwd`; it imports tests.support. A child
    still running after `timeout` seconds is killed and fails the test."""
    env = {**os.environ, "PYTHONPATH": str(ROOT)}
    return subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True,
                          check=False, cwd=cwd, env=env, preexec_fn=_main_stack_of_8_mib, timeout=timeout)
