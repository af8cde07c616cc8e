"""Beam and kit saves that write a table in place, and what every save refuses: a full disk, a file
system without fallocate, a file-size limit, a write stopped midway, a signal during the undo, two
users saving one table at once, a table's lock held too long, a table replaced during a save, nodes
that are no regular file, files planted in a directory that every user may write, a directory that
refuses the staged file, and the log of a save that fails and cannot clean up after itself."""

import contextlib
import errno
import fcntl
import json
import logging
import multiprocessing
import os
import random
import re
import shutil
import signal
import stat
import subprocess
import threading
import time
from pathlib import Path

import pytest

from quorvex.BrenkPublic import RetCode
from quorvex.brenkdev import Tabulor as T
from tests.support.beam import P, beam_record, manager
from tests.support.kit_files import DEV, kit_text, record
from tests.support.logs import messages, records
from tests.support.users import GROUP, OTHER, OWNER, STRANGER, as_user, become, in_child, needs_root, under_a_limit


class Table:
    """A beam or a kit table under files/ of the current directory, saved by managers of their own,
    as another user's process saves it."""

    def __init__(self, kind):
        self.kind = kind
        self.path = Path("files/BeamTable/table.json" if kind == "beam" else "files/OMNIRA_Kit.csv")
        self.path.parent.mkdir(exist_ok=True)
        self.logger = "BeamTbl" if kind == "beam" else "OmniraTbl"
        self.failure = ((RetCode.ERROR_BF_BEAM_FILE, "BeamFile saving exception") if kind == "beam"
                        else (RetCode.ERROR_BF_OMNIRA, "exception"))

    def data(self, size):
        """The table of about `size` bytes that a save hands over, and the bytes it writes."""
        if self.kind == "beam":
            table = {"TX": {"1": beam_record(0, description="x" * size)}}
            return table, json.dumps(table, ensure_ascii=False, indent=2).encode()
        kit = record()
        kit["OFFSET_TX"] = ["7" * size]
        return kit, kit_text("Kit").replace("OFFSET_TX,0,1,2,3", "OFFSET_TX," + "7" * size).encode()

    def save(self, size=100):
        """(code, message) of a save of the table of `size`."""
        table, _ = self.data(size)
        if self.kind == "beam":
            m = manager()
            setattr(m, P + "path", str(self.path))
            ret = m._saveToBeamTableFile(None, table)
        else:
            ret = T.OmniraTableManager(DEV, 4).saveOmniraFile("Kit", check=False, context=table)
        return ret.RetCode, ret.RetMsg

    def written(self, size=100):
        return self.data(size)[1]


@pytest.fixture(params=["beam", "kit"])
def table(request, tmp_path, monkeypatch):
    """A Table in tmp_path, which every user may enter, reached by relative paths."""
    tmp_path.chmod(0o755)
    (tmp_path / "files").mkdir()
    monkeypatch.chdir(tmp_path)
    monkeypatch.setenv("QUORVEX_FILES_DIR", "files")
    return Table(request.param)


@pytest.fixture
def in_place(monkeypatch):
    """Saves write their tables in place: every directory refuses the staged file."""
    real_open = os.open

    def refusing_open(path, flags, *args, **kwargs):
        if flags & os.O_EXCL:
            raise PermissionError(errno.EACCES, "Permission denied", path)
        return real_open(path, flags, *args, **kwargs)

    monkeypatch.setattr(os, "open", refusing_open)


def state(path):
    """What a save in place keeps of a table: its file, owner, group and mode."""
    status = path.stat()
    return status.st_ino, status.st_uid, status.st_gid, status.st_mode


def entries(table):
    return sorted(os.listdir(table.path.parent))


def test_a_save_in_place_writes_over_a_longer_table(table, in_place):
    table.path.write_bytes(b"x" * 10000)
    before = state(table.path)
    assert table.save(100)[0] is RetCode.OK
    assert table.path.read_bytes() == table.written(100) and state(table.path) == before


# A full disk, a file system without fallocate, a file-size limit


@contextlib.contextmanager
def mount(files, *how):
    """A file system mounted on `files` for the block; skips the test where this process cannot
    mount it."""
    if os.geteuid() != 0:
        pytest.skip("only root mounts a file system")
    if subprocess.run(["mount", *how, str(files)], capture_output=True, timeout=60).returncode:
        pytest.skip(f"cannot mount {how} here")
    yield
    subprocess.run(["umount", str(files)], check=True, timeout=60)


@pytest.fixture(params=["tmpfs", "ext4", "xfs"])
def small_disk(request, table, tmp_path):
    """files/ on a small file system: a tmpfs or an ext4 image of 128 KiB (on ext4 a reservation
    that fails has made the file longer), or an XFS image of the least size that mkfs.xfs makes
    (XFS reserves space for a range of the file that already has its blocks). Yields a function
    that fills it up to `room` bytes free."""
    files = table.path.parent
    if request.param == "tmpfs":
        how = ["-t", "tmpfs", "-o", "size=128k,mode=755", "tmpfs"]
    else:
        image = tmp_path / "disk.img"
        with open(image, "wb") as sparse:
            sparse.truncate(300 * 2**20 if request.param == "xfs" else 128 * 1024)
        mkfs = f"mkfs.{request.param}"
        if shutil.which(mkfs) is None or subprocess.run([mkfs, "-q", str(image)], timeout=60).returncode:
            pytest.skip(f"no {mkfs} here")
        how = ["-o", "loop", str(image)]

    def free():
        status = os.statvfs(files)
        return status.f_bavail * status.f_frsize

    def fill(room):
        # As much as the file system gives, by ever smaller pieces: XFS keeps back some of what it
        # counts as free.
        with open(files / "filler", "wb") as filler:
            for piece in (2**20, 4096):
                while free() - piece >= room:
                    try:
                        os.posix_fallocate(filler.fileno(), os.fstat(filler.fileno()).st_size, piece)
                    except OSError:
                        break

    with mount(files, *how):
        if request.param == "ext4":
            (files / "lost+found").rmdir()
        yield fill


@pytest.mark.parametrize("saver", [0, OTHER], ids=["staged", "in place"])
def test_a_save_on_a_full_disk_keeps_the_table(table, small_disk, saver):
    # A 16 kB table, a 40 kB new one and 8 kB left: neither the new file nor the table's own
    # space, once emptied, holds it. OWNER's table, which OTHER writes through its group, is
    # saved in place.
    old = table.written(16000)
    table.path.write_bytes(old)
    os.chown(table.path, OWNER, GROUP)
    table.path.chmod(0o664)
    table.path.parent.chmod(0o777)
    before = state(table.path)
    small_disk(8192)
    got = as_user(lambda: table.save(40000), saver, saver, [GROUP], cwd=".") if saver else table.save(40000)
    assert got == table.failure
    assert table.path.read_bytes() == old and state(table.path) == before
    assert entries(table) == sorted(["filler", table.path.name])


@pytest.mark.parametrize("longer", [0, 20000], ids=["same size", "shrinks"])
def test_a_save_in_place_that_needs_no_more_room_is_written_on_a_full_disk(table, small_disk, in_place, longer):
    new = table.written(40000)
    table.path.write_bytes(b"o" * (len(new) + longer))
    before = state(table.path)
    small_disk(0)
    assert table.save(40000) == (RetCode.OK, "")
    assert table.path.read_bytes() == new and state(table.path) == before


@pytest.fixture
def no_fallocate(table):
    """files/ on a ramfs, a file system without fallocate."""
    with mount(table.path.parent, "-t", "ramfs", "-o", "mode=755", "ramfs"):
        yield


@pytest.mark.parametrize("old_size", [1000, 4000, 10000], ids=["grows", "same size", "shrinks"])
def test_a_file_system_without_fallocate_is_written_in_place(table, no_fallocate, in_place, old_size):
    table.path.write_bytes(b"o" * old_size)
    before = state(table.path)
    assert table.save(4000) == (RetCode.OK, "")
    assert table.path.read_bytes() == table.written(4000) and state(table.path) == before


@pytest.mark.parametrize("size", [80000, 100000])
def test_a_table_past_the_file_size_limit_fails_before_it_is_written(table, in_place, caplog, size):
    # The limit lies below the old table's size, so only the new table's length can tell.
    old = b"o" * 120000
    table.path.write_bytes(old)

    def save():
        return table.save(size), records(caplog, table.logger)[-1].exc_info[1].errno

    assert under_a_limit(save, 50000) == (table.failure, errno.EFBIG)
    assert table.path.read_bytes() == old


# A write stopped midway


class Disk:
    """A file on a disk of its own kind: what a subclass does not change is the file's."""

    def __init__(self, file):
        self.file = file

    def __getattr__(self, name):
        return getattr(self.file, name)

    def __enter__(self):
        return self

    def __exit__(self, *exception):
        return self.file.__exit__(*exception)


class FullDisk(Disk):
    """A disk that fills up while a table is written over: the write stops with ENOSPC at its first
    byte or once half of its data is on disk, running `stopped()` as it stops; or the cut to a
    shorter table does, as on a copy-on-write file system. At the "close" step the disk is not
    full: a Ctrl-C comes as the file closes, once the table is written, cut and flushed."""

    def __init__(self, file, step, stopped):
        super().__init__(file)
        self.step = step
        self.stopped = stopped

    def write(self, data):
        if self.step not in ("first byte", "write"):
            return self.file.write(data)
        if self.step == "write":
            self.file.write(data[:len(data) // 2])
            self.file.flush()
        self.stopped()
        raise OSError(errno.ENOSPC, "No space left on device")

    def truncate(self, *size):
        if self.step == "truncate":
            raise OSError(errno.ENOSPC, "No space left on device")
        return self.file.truncate(*size)

    def __exit__(self, *exception):
        super().__exit__(*exception)
        if self.step == "close":
            raise KeyboardInterrupt


@pytest.fixture
def stopping(monkeypatch):
    """Makes a save in place stop at `step` ("first byte" or "write" of its write, "truncate",
    "fsync", once, or "close") once it has reserved the table's space, running `stopped()` as its
    write stops."""

    def stop_at(step, stopped=lambda: None):
        monkeypatch.setattr(T, "open", lambda *args, **kwargs: FullDisk(open(*args, **kwargs), step, stopped),
                            raising=False)
        if step == "fsync":
            real_fsync, calls = os.fsync, []

            def failing_once(fd):
                calls.append(fd)
                if len(calls) == 1:
                    raise OSError(errno.EIO, "Input/output error")
                return real_fsync(fd)

            monkeypatch.setattr(os, "fsync", failing_once)

    return stop_at


@pytest.mark.parametrize("step, size, saver", [
    ("write", 4000, "owner"), ("write", 20000, "owner"), ("truncate", 4000, "owner"), ("fsync", 20000, "owner"),
    ("first byte", 20000, "owner"), pytest.param("first byte", 20000, "write-only", marks=needs_root),
    ("write", 4000, "limited"),
], ids=["write, shorter", "write, longer", "cut", "flush to disk", "nothing written, longer",
        "nothing written, a write-only table", "the old table past the file-size limit"])
def test_a_save_in_place_stopped_midway_puts_the_old_table_back(table, in_place, stopping, caplog, step, size, saver):
    old = b"o" * 10000
    table.path.write_bytes(old)
    if saver == "write-only":
        # OTHER's own table, which OTHER may write but not read.
        os.chown(table.path, OTHER, OTHER)
        table.path.chmod(0o200)
    before = state(table.path)
    stopping(step)

    def save():
        got = table.save(size)
        errors = [message for level, message in messages(caplog, table.logger) if level == "ERROR"]
        return got, errors, bool(records(caplog, table.logger)[-1].exc_info)

    # Only as far as the new table: the old one past the limit of 8 kB is written back whole.
    outcome = {"owner": save, "write-only": lambda: as_user(save, OTHER, OTHER),
               "limited": lambda: under_a_limit(save, 8000)}[saver]()
    assert outcome == (table.failure, [table.failure[1]], True)
    assert table.path.read_bytes() == old and state(table.path) == before


@pytest.mark.parametrize("cause", [pytest.param("unreadable", marks=needs_root), "write-back fails"])
def test_a_table_that_cannot_be_put_back_is_logged_as_partly_written(table, in_place, stopping, caplog, cause):
    old = b"o" * 10000
    table.path.write_bytes(old)

    def save():
        return table.save(), messages(caplog, table.logger)

    if cause == "unreadable":
        # OTHER's own table, which OTHER may write but not read: the mix stays.
        stopping("write")
        os.chown(table.path, OTHER, OTHER)
        table.path.chmod(0o200)
        got, logged = as_user(save, OTHER, OTHER)
        reason = f"[Errno 13] Permission denied: '{table.path}'"
    else:
        # The save has cut the table short when its flush fails; the write-back of the whole old
        # table then stops at the file-size limit.
        stopping("fsync")
        got, logged = under_a_limit(save, 8000)
        reason = f"[Errno 27] File too large: '{table.path}'"
    assert got == table.failure and table.path.read_bytes() != old
    assert partly_written(table, reason) in logged and logged[-1] == ("ERROR", table.failure[1])


def partly_written(table, reason):
    return "ERROR", f"Table {table.path} may be left partly written, the old table could not be put back: {reason}"


@needs_root
@pytest.mark.parametrize("size", [4000, 20000], ids=["shorter", "longer"])
def test_a_write_only_table_stopped_once_written_whole_keeps_the_new_table(table, in_place, stopping, caplog, size):
    # OTHER's own table, which OTHER may write but not read: with no old bytes to write back, what
    # the save wrote stays, and the ERROR says so.
    table.path.write_bytes(b"o" * 10000)
    os.chown(table.path, OTHER, OTHER)
    table.path.chmod(0o200)
    stopping("close")

    def save():
        with pytest.raises(KeyboardInterrupt):
            table.save(size)
        return messages(caplog, table.logger)

    logged = as_user(save, OTHER, OTHER)
    assert table.path.read_bytes() == table.written(size)
    assert logged[-1] == partly_written(table, f"[Errno 13] Permission denied: '{table.path}'")


def errors_logged(caplog, table):
    return [message for message in messages(caplog, table.logger) if message[0] == "ERROR"]


def chain(exception):
    """The exception and those it carries as its context, the latest first."""
    while exception is not None:
        yield exception
        exception = exception.__context__


@pytest.fixture
def not_put_back(table, stopping):
    """A save of a shorter table in place whose flush to disk fails, under a file-size limit that
    stops the write-back of the old table: `not_put_back(save)` runs `save()` so, in a child
    process, and gives what it returns. The ERROR's text is `not_put_back.message`."""
    table.path.write_bytes(b"o" * 10000)
    stopping("fsync")

    def run(save):
        return under_a_limit(save, 8000)

    run.message = partly_written(table, f"[Errno 27] File too large: '{table.path}'")[1]
    return run


@pytest.mark.parametrize("taker", ["this thread", "another thread"])
def test_a_signal_that_stops_the_error_of_a_partly_written_table_is_followed_by_the_record(
        table, in_place, not_put_back, caplog, taker):
    # A filter sends SIGINT to the process as the ERROR is logged, and the handler stops that log
    # call. Another thread takes it where this thread blocks it; the filter waits for the handler.
    handled = []

    def handler(number, frame):
        handled.append(number)
        raise KeyboardInterrupt

    def interrupting(record):
        if record.msg.startswith("Table") and not handled:
            os.kill(os.getpid(), signal.SIGINT)
            deadline = time.monotonic() + 10
            while not handled and time.monotonic() < deadline:
                signal.pthread_kill(threading.get_ident(), 0)  # runs the handlers of signals that arrived
        return True

    def save():
        signal.signal(signal.SIGINT, handler)
        logging.getLogger(table.logger).addFilter(interrupting)
        if taker == "another thread":
            threading.Thread(target=time.sleep, args=(20,), daemon=True).start()
            signal.pthread_sigmask(signal.SIG_BLOCK, [signal.SIGINT])
        with pytest.raises(KeyboardInterrupt) as raised:
            table.save()
        return errors_logged(caplog, table), handled, raised.value.__context__.errno, raised.value.__notes__

    logged, handled, cause, notes = not_put_back(save)
    assert logged == [("ERROR", not_put_back.message)] and notes == [not_put_back.message]
    assert handled == [signal.SIGINT] and cause == errno.EIO


def test_signals_that_arrive_together_all_run_before_the_error_is_logged(table, in_place, not_put_back, caplog,
                                                                         monkeypatch):
    # Four signals arrive at once as the flush to disk fails, each handler raising: the first one's
    # exception stops the save, the undo runs the three others.
    together = [signal.SIGHUP, signal.SIGINT, signal.SIGALRM, signal.SIGTERM]
    real_fsync = os.fsync

    def handler(number, frame):
        raise KeyboardInterrupt(number)

    def interrupted_once(fd):
        monkeypatch.setattr(os, "fsync", real_fsync)
        signal.pthread_sigmask(signal.SIG_BLOCK, together)
        for number in together:
            os.kill(os.getpid(), number)
        signal.pthread_sigmask(signal.SIG_UNBLOCK, together)  # runs the handlers, up to the first that raises

    def save():
        for number in together:
            signal.signal(number, handler)
        monkeypatch.setattr(os, "fsync", interrupted_once)
        with pytest.raises(KeyboardInterrupt) as raised:
            table.save()
        return errors_logged(caplog, table), [stop.args for stop in chain(raised.value)], raised.value.__notes__

    logged, stops, notes = not_put_back(save)
    assert logged == [("ERROR", not_put_back.message)] and notes == [not_put_back.message]
    assert stops == [(number,) for number in reversed(together)]


def test_an_error_that_no_log_call_takes_goes_to_standard_error_and_into_a_note(table, in_place, not_put_back,
                                                                                caplog):
    def refusing(record):
        if record.msg.startswith("Table"):
            raise ValueError("refused")
        return True

    def save():
        logging.getLogger(table.logger).addFilter(refusing)
        with open("stderr", "w+", encoding="utf-8") as stderr:
            os.dup2(stderr.fileno(), 2)
            got = table.save()
            stderr.seek(0)
            written = stderr.read()
        # The save's catch-all logs what stopped it, with its traceback.
        stopped = records(caplog, table.logger)[-1].exc_info[1]
        return got, errors_logged(caplog, table), written, [str(stop) for stop in chain(stopped)], stopped.__notes__

    got, logged, written, stops, notes = not_put_back(save)
    assert got == table.failure and logged == [("ERROR", table.failure[1])]
    assert written == f"ERROR:{table.logger}:{not_put_back.message}\n" and notes == [not_put_back.message]
    assert stops[0] == "refused" and stops[-1] == "[Errno 5] Input/output error"


class Handler(logging.Handler):
    """A logging handler that does `act(record)` for each record of a table that may be partly
    written."""

    def __init__(self, act):
        super().__init__()
        self.act = act

    def emit(self, record):
        if record.msg.startswith("Table"):
            self.act(record)


def test_a_program_that_a_logging_handler_starts_has_the_callers_signal_mask(table, in_place, not_put_back,
                                                                             caplog):
    def blocked_signals(record):
        status = subprocess.run(["cat", "/proc/self/status"], capture_output=True, text=True, timeout=60).stdout
        masks.append(re.search(r"^SigBlk:\s*(\S+)$", status, re.MULTILINE)[1])

    masks = []

    def save():
        signal.pthread_sigmask(signal.SIG_BLOCK, [signal.SIGUSR1])  # the caller's own
        logger = logging.getLogger(table.logger)
        logger.addHandler(Handler(blocked_signals))
        logger.error("Table mask outside a save")
        table.save()
        return masks

    outside, during = not_put_back(save)
    assert during == outside and int(outside, 16) == 1 << (signal.SIGUSR1 - 1)


def test_a_sigint_interrupts_a_logging_handler_that_waits(table, in_place, not_put_back, caplog):
    # A handler that waits, as on a network peer, while the ERROR is logged; a Ctrl-C comes to this
    # thread meanwhile.
    waited = []

    def waiting(record):
        if waited:
            return
        started = time.monotonic()
        try:
            interrupter.start()
            for _ in range(100):
                time.sleep(0.1)
        finally:
            waited.append(time.monotonic() - started)

    interrupter = threading.Thread(target=lambda: signal.pthread_kill(threading.main_thread().ident, signal.SIGINT))

    def save():
        signal.signal(signal.SIGINT, signal.default_int_handler)
        logging.getLogger(table.logger).addHandler(Handler(waiting))
        with pytest.raises(KeyboardInterrupt) as raised:
            table.save()
        interrupter.join(10)
        return waited, errors_logged(caplog, table), raised.value.__context__.errno

    (waited,), logged, cause = not_put_back(save)
    assert waited < 5 and logged == [("ERROR", not_put_back.message)] and cause == errno.EIO


def test_a_signal_during_the_write_back_is_handled_once_the_table_is_back(table, in_place, stopping, caplog):
    # A write of a longer table stops; a signal whose handler raises, as a second Ctrl-C, arrives
    # 1 ms later, while the old table of 8 MB is written back.
    old = b"o" * 8_000_000
    table.path.write_bytes(old)
    handled = []

    def handler(number, frame):
        handled.append(number)
        raise KeyboardInterrupt

    previous = signal.signal(signal.SIGALRM, handler)
    stopping("write", lambda: signal.setitimer(signal.ITIMER_REAL, 0.001))
    try:
        with pytest.raises(KeyboardInterrupt) as raised:
            try:
                table.save(10_000_000)
            finally:
                deadline = time.monotonic() + 10
                while not handled and time.monotonic() < deadline:  # should the write-back have been quicker
                    pass
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, previous)
    assert table.path.read_bytes() == old
    assert isinstance(raised.value.__context__, OSError) and raised.value.__context__.errno == errno.ENOSPC
    assert [message for level, message in messages(caplog, table.logger) if level == "ERROR"] == []


# Two users saving one table


class SlowDisk(Disk):
    """A file whose every write starts a moment late, a different moment each time, as on a busy
    disk: two saves at once then meet at every point of their writes."""

    def __init__(self, file, moments):
        super().__init__(file)
        self.moments = moments

    def write(self, data):
        time.sleep(self.moments.random() / 100)
        return self.file.write(data)


def save_in_turns(table, size, uid, start, rounds):
    """Saves the table of `size` as user `uid` on a slow disk once a round, as the others of
    `start` do."""
    become(uid, uid, [GROUP])
    moments = random.Random(uid)
    T.open = lambda *args, **kwargs: SlowDisk(open(*args, **kwargs), moments)
    for _ in range(rounds):
        start.wait()
        code, message = table.save(size)
        assert code is RetCode.OK, message
        start.wait()


@needs_root
def test_two_users_saving_one_table_in_place_leave_one_whole_table(table):
    # OWNER's table, which OTHER and STRANGER write through its group: they save in place.
    table.path.parent.chmod(0o777)
    table.path.write_bytes(b"old")
    os.chown(table.path, OWNER, GROUP)
    table.path.chmod(0o664)
    before = state(table.path)
    rounds, sizes = 200, (200000, 100)
    fork = multiprocessing.get_context("fork")
    start = fork.Barrier(3, timeout=30)
    savers = [fork.Process(target=save_in_turns, args=(table, size, uid, start, rounds))
              for size, uid in zip(sizes, (OTHER, STRANGER))]
    for saver in savers:
        saver.start()
    contents = {table.written(size) for size in sizes}
    mixed = 0
    try:
        for _ in range(rounds):
            start.wait()
            start.wait()
            mixed += table.path.read_bytes() not in contents
        for saver in savers:
            saver.join(60)
    finally:
        for saver in savers:
            saver.kill()  # one that has not ended by its deadline
    assert [saver.exitcode for saver in savers] == [0, 0] and mixed == 0
    assert state(table.path) == before and entries(table) == [table.path.name]


@pytest.fixture
def fake_clock(monkeypatch):
    """time.monotonic and time.sleep of a clock that moves only by the sleeps; the sleeps are
    recorded, and a hook may run at each."""
    clock = {"now": 1000.0, "slept": [], "at_sleep": lambda count: None}

    def sleep(seconds):
        clock["slept"].append(seconds)
        clock["now"] += seconds
        clock["at_sleep"](len(clock["slept"]))

    monkeypatch.setattr(time, "monotonic", lambda: clock["now"])
    monkeypatch.setattr(time, "sleep", sleep)
    return clock


@pytest.mark.parametrize("released", [False, True], ids=["held", "released"])
def test_a_save_in_place_waits_ten_seconds_for_the_lock(table, in_place, fake_clock, caplog, released):
    table.path.write_bytes(b"old")
    with open(table.path, "rb") as other:      # another process's save, which holds the lock
        fcntl.flock(other, fcntl.LOCK_EX)
        if released:
            def release(count):
                if count == 300:
                    fcntl.flock(other, fcntl.LOCK_UN)

            fake_clock["at_sleep"] = release
        got = table.save()
    if released:
        assert got[0] is RetCode.OK and table.path.read_bytes() == table.written()
        assert sum(fake_clock["slept"]) == pytest.approx(3)
    else:
        assert got == table.failure and table.path.read_bytes() == b"old"
        assert sum(fake_clock["slept"]) == pytest.approx(10)
        error = records(caplog, table.logger)[-1].exc_info[1]
        assert isinstance(error, TimeoutError) and error.strerror == "The table is locked by another process"
    assert entries(table) == [table.path.name]


@pytest.mark.parametrize("moment, replacements, put", [
    ("open", 1, "file"), ("open", 5, "file"), ("lock", 1, "file"), ("lock", 5, "file"), ("open", 1, "FIFO"),
    ("open", 1, "link"), ("readlink", 1, "file"),
], ids=["before the open", "before every open", "while it waits", "while it waits every time", "a FIFO",
        "a link before the open", "a file for a link"])
def test_a_table_replaced_during_a_save_in_place_is_looked_at_again(table, in_place, monkeypatch, caplog, moment,
                                                                    replacements, put):
    # Another user's staged save renames its new table over the name after the save has looked at
    # the table, before its open or before it takes the lock; or a FIFO or a link is put there; or
    # a table that was a link is replaced by a file before the save reads the link.
    target = Path("target").absolute()
    if moment == "readlink":
        target.write_bytes(b"old")
        table.path.symlink_to(target)
    else:
        table.path.write_bytes(b"old")
        target.write_bytes(b"theirs")
    replaced = []

    def replace():
        if len(replaced) < replacements:
            staged = table.path.with_name("staged")
            if put == "file":
                staged.write_bytes(b"theirs")
            elif put == "FIFO":
                os.mkfifo(staged)
            else:
                staged.symlink_to(target)
            staged.replace(table.path)
            replaced.append(table.path.stat().st_ino)

    if moment == "readlink":
        real_readlink = os.readlink

        def readlink_after_a_replace(path, *args, **kwargs):
            replace()
            return real_readlink(path, *args, **kwargs)

        monkeypatch.setattr(os, "readlink", readlink_after_a_replace)
    elif moment == "open":
        real_open = os.open

        def open_after_a_replace(path, flags, *args, **kwargs):
            if flags & os.O_NOFOLLOW:
                replace()
            return real_open(path, flags, *args, **kwargs)

        monkeypatch.setattr(os, "open", open_after_a_replace)
    else:
        real_flock = fcntl.flock

        def flock_after_a_replace(fd, operation):
            replace()
            return real_flock(fd, operation)

        monkeypatch.setattr(fcntl, "flock", flock_after_a_replace)
    got = table.save()
    error = records(caplog, table.logger)[-1].exc_info[1] if got == table.failure else None
    if put == "FIFO":
        # The next look finds no regular file: nothing is written.
        assert got == table.failure and stat.S_ISFIFO(table.path.lstat().st_mode)
        assert error.strerror == "Not a regular file"
    elif replacements < 5:
        # Written into the file now at the name, not into the one replaced.
        assert got[0] is RetCode.OK and table.path.read_bytes() == table.written()
        assert table.path.stat().st_ino == replaced[-1] and table.path.is_symlink() == (put == "link")
    else:
        assert got == table.failure and table.path.read_bytes() == b"theirs"
        assert error.errno == errno.ESTALE
    assert entries(table) == [table.path.name]


# What is no table


@pytest.fixture(params=["FIFO", pytest.param("device", marks=needs_root)])
def node(request, tmp_path):
    """A FIFO, or a character device that is a copy of the null device."""
    path = tmp_path / "node"
    if request.param == "FIFO":
        os.mkfifo(path)
    else:
        os.mknod(path, 0o666 | stat.S_IFCHR, os.makedev(1, 3))
    return path


@pytest.mark.parametrize("linked", [False, True], ids=["at the name", "linked"])
def test_a_node_that_is_no_regular_file_is_not_saved(table, node, caplog, linked):
    kind = stat.S_IFMT(node.lstat().st_mode)
    if linked:
        table.path.symlink_to(node)
    else:
        node.rename(table.path)
        node = table.path
    assert table.save() == table.failure
    assert stat.S_IFMT(node.lstat().st_mode) == kind and table.path.is_symlink() == linked
    assert entries(table) == [table.path.name]
    error = records(caplog, table.logger)[-1].exc_info[1]
    assert error.strerror == "Not a regular file" and error.filename == str(node)


@needs_root
def test_a_terminal_put_at_the_name_before_the_open_never_becomes_the_controlling_terminal(table, in_place):
    # A terminal mounted over the table after the look. The save runs as a session leader without
    # a controlling terminal, whose open of a terminal would make it one.
    table.path.write_bytes(b"old")

    def save_in_a_session_of_its_own():
        os.setsid()
        _, terminal = os.openpty()
        real_open = os.open

        def open_after_a_mount(path, flags, *args, **kwargs):
            if flags & os.O_NOFOLLOW and not table.path.is_char_device():
                subprocess.run(["mount", "--bind", os.ttyname(terminal), str(table.path)], check=True, timeout=60)
            return real_open(path, flags, *args, **kwargs)

        os.open = open_after_a_mount
        try:
            got = table.save()
        finally:
            subprocess.run(["umount", "--lazy", str(table.path)], timeout=60)
        with pytest.raises(OSError) as no_terminal:
            real_open("/dev/tty", os.O_RDWR)
        return got, no_terminal.value.errno

    assert in_child(save_in_a_session_of_its_own) == (table.failure, errno.ENXIO)
    assert table.path.read_bytes() == b"old"


@needs_root
@pytest.mark.parametrize("node, directory_mode, directory_owner, file_owner, saver, saved", [
    ("file", 0o1777, 0, OTHER, 0, False),             # planted by another user where every user makes files
    ("FIFO", 0o1777, 0, OTHER, 0, False),
    ("file", 0o1777, 0, OTHER, STRANGER, False),      # the same, saved by a third user
    ("file", 0o1777, 0, OTHER, OTHER, True),          # the saving user's own file
    ("file", 0o1777, OWNER, OWNER, STRANGER, True),   # the file of the directory's owner
    ("file", 0o0777, 0, OTHER, STRANGER, True),       # not sticky
    ("file", 0o1770, 0, OTHER, 0, True),              # sticky, but not every user's to write
], ids=["planted, root saves", "planted FIFO, root saves", "planted, a user saves", "own", "the directory owner's",
        "not sticky", "not world-writable"])
def test_a_file_of_another_user_in_a_sticky_directory_is_not_saved(table, caplog, node, directory_mode,
                                                                    directory_owner, file_owner, saver, saved):
    if node == "FIFO":
        os.mkfifo(table.path)
    else:
        table.path.write_bytes(b"planted")
    table.path.chmod(0o666)
    os.chown(table.path, file_owner, file_owner)
    os.chown(table.path.parent, directory_owner, directory_owner)
    table.path.parent.chmod(directory_mode)
    before = state(table.path)
    got = as_user(table.save, saver, saver, cwd=".") if saver else table.save()
    if saved:
        assert got == (RetCode.OK, "") and table.path.read_bytes() == table.written()
        return
    assert got == table.failure and state(table.path) == before and entries(table) == [table.path.name]
    if node == "file":
        assert table.path.read_bytes() == b"planted"
    if node == "file" and not saver:
        error = records(caplog, table.logger)[-1].exc_info[1]
        assert isinstance(error, PermissionError) and error.filename == str(table.path)


# A directory that refuses the staged file


@needs_root
@pytest.mark.parametrize("owner, mode", [(OTHER, 0o644), (OWNER, 0o666), (None, None)],
                         ids=["own table", "another user's table", "new table"])
def test_a_table_in_a_directory_that_refuses_the_staged_file(table, owner, mode):
    # A root directory that OTHER may not write: a table that OTHER may write is saved in place.
    if owner is not None:
        table.path.write_bytes(b"old" * 1000)
        os.chown(table.path, owner, owner)
        table.path.chmod(mode)
        before = state(table.path)
    table.path.parent.chmod(0o755)
    got = as_user(table.save, OTHER, OTHER, cwd=".")
    if owner is None:
        assert got == table.failure and not table.path.exists()
    else:
        assert got == (RetCode.OK, "") and table.path.read_bytes() == table.written()
        assert state(table.path) == before
    assert entries(table) == ([] if owner is None else [table.path.name])


# A failed save that cannot remove its staged file


@pytest.mark.parametrize("failing", ["replace", "fsync"])
def test_a_failed_save_logs_its_own_error_and_the_staged_file_left(table, monkeypatch, caplog, failing):
    # The directory has become unwritable: the rename fails, and so does the removal.
    table.path.write_bytes(b"old")
    refusal = PermissionError(errno.EACCES, "Permission denied")

    def refused(*args):
        raise refusal

    monkeypatch.setattr(os, failing, refused)
    monkeypatch.setattr(os, "unlink", lambda path: refused())
    assert table.save() == table.failure
    assert records(caplog, table.logger)[-1].exc_info[1] is refusal
    [left] = [name for name in entries(table) if name != table.path.name]
    staged = str(table.path.parent / left)
    assert ("WARNING", f"Staged file {staged} left behind: [Errno 13] Permission denied") in messages(caplog,
                                                                                                    table.logger)
    assert table.path.read_bytes() == b"old"
