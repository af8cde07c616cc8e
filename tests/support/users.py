"""A piece of a test run in a child process: as another user, as a user sharing the machine would
run it (root forks the child, which then drops to that user for good), or under limits of its own."""

import os
import pickle
import resource
import select
import signal
import time
import traceback

import pytest

# Users and groups that need no account: the kernel takes any number.
OWNER, OTHER, STRANGER = 4321, 5432, 6543
GROUP = 2000

needs_root = pytest.mark.skipif(os.geteuid() != 0, reason="only root can act as other users")


def become(uid, gid, groups=()):
    """This process becomes user `uid` of group `gid`, also a member of `groups`, for good."""
    os.setgroups(list(groups))
    os.setresgid(gid, gid, gid)
    os.setresuid(uid, uid, uid)


def in_child(call, cwd=".", deadline=60):
    """What `call()` returns when run in `cwd` by a child process that ends once it returns: what
    the call does to its process (a user, a limit) ends with the child. An exception in the child
    fails the test with its traceback; so does a child that has not answered within `deadline`
    seconds, which is then killed."""
    read, write = os.pipe()
    pid = os.fork()
    if pid == 0:  # the child: whatever happens, it ends here without running the parent's code
        try:
            os.close(read)
            try:
                os.chdir(cwd)
                outcome = (True, call())
            except BaseException:  # everything goes back to the test
                outcome = (False, traceback.format_exc())
            with os.fdopen(write, "wb") as pipe:
                pickle.dump(outcome, pipe)
        finally:
            os._exit(0)
    os.close(write)
    answer, end = [], time.monotonic() + deadline
    with os.fdopen(read, "rb", buffering=0) as pipe:
        while select.select([pipe], [], [], max(0, end - time.monotonic()))[0]:
            piece = pipe.read(2**16)
            if not piece:
                break
            answer.append(piece)
        else:
            os.kill(pid, signal.SIGKILL)
            os.waitpid(pid, 0)
            pytest.fail(f"the child process gave no answer within {deadline} s")
    os.waitpid(pid, 0)
    done, value = pickle.loads(b"".join(answer))
    assert done, value
    return value


def under_a_limit(call, size):
    """What `call()` returns in a child process whose file-size limit is `size` bytes: the test's
    own process keeps writing its output, which may be a file longer than that."""

    def limited():
        resource.setrlimit(resource.RLIMIT_FSIZE, (size, resource.RLIM_INFINITY))
        return call()

    return in_child(limited)


def as_user(call, uid, gid, groups=(), cwd="."):
    """What `call()` returns when run in `cwd` by user `uid` of group `gid`, also a member of
    `groups`. The temporary directories of a root test are root's alone, so the child reaches
    them from `cwd`, which it must be allowed to search, by relative paths."""

    def as_that_user():
        become(uid, gid, groups)
        return call()

    return in_child(as_that_user, cwd)
