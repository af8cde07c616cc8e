"""The beam pattern and kit table managers as plain Python."""
import csv
import ctypes as _ctypes
import errno as _errno
import fcntl as _fcntl
import functools as _functools
import glob
import io as _io
import json
import logging
import os
import os as _os
import resource as _resource
import stat
import time
from datetime import datetime
from pathlib import Path
from typing import Callable, Union

from quorvex.BrenkPublic import BeamType, RetCode, RFMode
from quorvex.BrenkUtils import RetType, _Utils
from quorvex.brenkdev.Tabulor import BTField, BTModeFilter, BTSetOption, OmniraField


def _exact(value, typ, name):
    if value is not None and type(value) is not typ:
        raise TypeError(f"Argument '{name}' has incorrect type (expected {typ.__name__}, got {type(value).__name__})")


def _status(path):
    try:
        return _os.lstat(path)
    except FileNotFoundError:
        return None


def _check_owner(file, status, directory, refusal):
    # The kernel's protection of sticky directories, whatever the system's setting: in a sticky
    # directory that every user may write, only the files of this user or of the directory's owner.
    holder = _os.stat(directory or ".")
    shared = stat.S_ISVTX | stat.S_IWOTH
    if holder.st_mode & shared == shared and status.st_uid not in (_os.geteuid(), holder.st_uid):
        raise OSError(_errno.EACCES, refusal, file)


def _save_target(given):
    # The table a save writes: a link is followed only where the kernel's protected-symlinks rule
    # lets this process follow it; the table is a regular file that the protected-regular rule allows.
    # (None, None) where a link has changed since the look: the name is looked at again.
    path, status, links = given, _status(given), 0
    while status is not None and stat.S_ISLNK(status.st_mode):
        if links == 40:
            raise OSError(_errno.ELOOP, "Too many levels of symbolic links", given)
        directory = _os.path.dirname(path)
        _check_owner(path, status, directory, "Not following a link of another user in a sticky world-writable directory")
        try:
            target = _os.readlink(path)
        except OSError as error:
            if error.errno in (_errno.EINVAL, _errno.ENOENT):
                return None, None
            raise
        path = _os.path.join(directory, target)
        status, links = _status(path), links + 1
    if status is not None:
        if not stat.S_ISREG(status.st_mode):
            raise OSError(_errno.EINVAL, "Not a regular file", path)
        _check_owner(path, status, _os.path.dirname(path),
                     "Not writing a file of another user in a sticky world-writable directory")
    return path, status


_ACL = "system.posix_acl_access"


def _lists_acl(file):
    try:
        return _ACL in _os.listxattr(file)
    except OSError:
        return False


def _take_rights(fd, path, old):
    # The old file's owner and group, permission bits and ACL (none where it had none); whether
    # the staged file has them all.
    def owned():
        now = _os.fstat(fd)
        return now.st_uid == old.st_uid and now.st_gid == old.st_gid

    if not owned():
        try:
            _os.fchown(fd, old.st_uid, old.st_gid)
        except OSError:
            pass
        if not owned():
            return False
    acl = _os.getxattr(path, _ACL) if _lists_acl(path) else None
    if acl is None and _lists_acl(fd):
        try:
            _os.removexattr(fd, _ACL)
        except OSError:
            return False
    _os.fchmod(fd, old.st_mode & 0o777)
    if acl is not None:
        try:
            _os.setxattr(fd, _ACL, acl)
        except OSError:
            return False
    return True


def _write_out(file, data):
    file.write(data)
    file.flush()
    file.truncate()
    _os.fsync(file.fileno())


def _remove_staged(logger, staged):
    try:
        _os.unlink(staged)
    except OSError as error:
        logger.warning("Staged file %s left behind: %s" % (staged, error))


def _save_staged(logger, path, old, data, mode, **options):
    # The table replaced whole where a new file can take its rights: the data go to a file of this
    # save's own, created exclusively under a hidden name no one can guess, its owner's alone until
    # it takes the rights of the file it replaces, flushed to disk and renamed over it; then the
    # directory is flushed where it can be opened, so the rename outlasts a power cut. False where
    # the table must be written in place.
    directory = _os.path.dirname(path)
    bits = 0o666 if old is None else old.st_mode & 0o700
    staged = _os.path.join(directory, ".saving-" + _os.urandom(8).hex() + ".tmp")
    try:
        file = open(staged, mode, opener=_functools.partial(_os.open, mode=bits), **options)
    except PermissionError:
        if old is None:
            raise
        return False
    replaced = False
    try:
        with file:
            rights_taken = old is None or _take_rights(file.fileno(), path, old)
            if rights_taken:
                _write_out(file, data)
        if rights_taken:
            _os.replace(staged, path)
            replaced = True
    finally:
        if not replaced:
            _remove_staged(logger, staged)
    if not rights_taken:
        return False
    try:
        fd = _os.open(directory or ".", _os.O_RDONLY | _os.O_DIRECTORY)
    except OSError:
        return True
    try:
        _os.fsync(fd)
    finally:
        _os.close(fd)
    return True


def _lock_table(fd, path):
    deadline = time.monotonic() + 10
    while True:
        try:
            _fcntl.flock(fd, _fcntl.LOCK_EX | _fcntl.LOCK_NB)
            return
        except BlockingIOError:
            pass
        left = deadline - time.monotonic()
        if left <= 0:
            raise OSError(_errno.ETIMEDOUT, "The table is locked by another process", path)
        time.sleep(min(0.01, left))


_libc = _ctypes.CDLL(None, use_errno=True)
_libc.fallocate.argtypes = (_ctypes.c_int, _ctypes.c_int, _ctypes.c_long, _ctypes.c_long)


def _reserve(fd, path, size, old_size):
    # The part past the old table, by the kernel's own call: the C library's stand-in for a file
    # system without one reads through fd.
    limit = _resource.getrlimit(_resource.RLIMIT_FSIZE)[0]
    if limit != _resource.RLIM_INFINITY and size > limit:
        raise OSError(_errno.EFBIG, _os.strerror(_errno.EFBIG), path)
    if size <= old_size:
        return
    while _libc.fallocate(fd, 0, old_size, size - old_size) == -1:
        number = _ctypes.get_errno()
        if number == _errno.EINTR:
            continue
        if number in (_errno.EOPNOTSUPP, _errno.ENOSYS, _errno.EINVAL):
            return
        raise OSError(number, _os.strerror(number), path)


def _open_unless_link(path, flags):
    try:
        return _os.open(path, flags)
    except OSError as error:
        if error.errno != _errno.ELOOP:
            raise
        return None


def _open_table(path):
    # For reading too where this process may read it; the error that refused reading, or None. No
    # descriptor where the name has become a link.
    flags = _os.O_NOFOLLOW | _os.O_NONBLOCK | _os.O_NOCTTY | _os.O_CLOEXEC
    try:
        return _open_unless_link(path, flags | _os.O_RDWR), None
    except PermissionError as refusal:
        return _open_unless_link(path, flags | _os.O_WRONLY), refusal


def _undo(fd, before, old_size):
    # Cut back (without the old bytes, only past where the save's writes reached), the old bytes
    # written back to where they reached (all of them where it cut the file shorter), flushed.
    now = _os.fstat(fd)
    reached = _os.lseek(fd, 0, _os.SEEK_CUR)
    readable = isinstance(before, bytes)
    kept = old_size if readable or reached == 0 else max(old_size, reached)
    cut = now.st_size > kept
    if cut:
        _os.ftruncate(fd, kept)
    end = old_size if now.st_size < old_size else min(old_size, reached)
    if end > 0 and readable:
        old, done = memoryview(before)[:end], 0
        while done < end:
            done += _os.pwrite(fd, old[done:], done)
    if cut or end > 0:
        _os.fsync(fd)
    if end > 0 and not readable:
        raise before


def _put_back(logger, partly_written, fd, before, old_size, stopped):
    # Raises what stopped the save, or what a signal handler raised after it. Where the table is
    # not back, its ERROR is logged again where an exception stops the call (three calls at most),
    # written to standard error where no call took it, and carried as a note.
    last = stopped
    try:
        _undo(fd, before, old_size)
    except BaseException as error:
        failure = error
    else:
        failure = None
    if failure is not None:
        message = "%s: %s" % (partly_written, failure)
        for _ in range(3):
            try:
                logger.error(message)
                break
            except BaseException as error:
                last = error
        else:
            _os.write(2, f"ERROR:{logger.name}:{message}\n".encode("utf-8", "backslashreplace"))
        last.add_note(message)
    raise last


def _write_in_place(logger, path, old, data, mode, **options):
    # Locked, read, reserved, written over from its start and cut to its length, the old table put
    # back where the save stops once it has asked for the space; False where the name came to hold
    # another file.
    fd, refusal = _open_table(path)
    if fd is None:
        return False
    try:
        opened = _os.fstat(fd)
        if not stat.S_ISREG(opened.st_mode) or (opened.st_dev, opened.st_ino) != (old.st_dev, old.st_ino):
            return False
        _lock_table(fd, path)
        locked = _status(path)
        if locked is None or (locked.st_dev, locked.st_ino) != (opened.st_dev, opened.st_ino):
            return False
        if refusal is None:
            with _io.open(fd, "rb", closefd=False) as file:
                before = file.read()
            _os.lseek(fd, 0, _os.SEEK_SET)
        else:
            before = refusal
        partly_written = "Table %s may be left partly written, the old table could not be put back" % path
        copy = _os.dup(fd)
        try:
            file = open(copy, mode, **options)
        except BaseException:
            try:
                _os.close(copy)
            except OSError:
                pass
            raise
        try:
            with file:
                size = len(data.encode(file.encoding, file.errors) if isinstance(data, str) else data)
                _reserve(fd, path, size, locked.st_size)
                _write_out(file, data)
        except BaseException as error:
            _put_back(logger, partly_written, fd, before, locked.st_size, error)
        return True
    finally:
        _os.close(fd)


def _replace_file(logger, path, data, mode, **options):
    for _ in range(5):
        target, old = _save_target(path)
        if target is None:
            continue
        if _save_staged(logger, target, old, data, mode, **options) or _write_in_place(logger, target, old, data,
                                                                                        mode, **options):
            return
    raise OSError(_errno.ESTALE, "The table changed while it was saved", path)


def _write_replacing(logger, path, text):
    # The whole text is encoded before any file is touched.
    data = text.encode("utf-8")
    if not path:
        raise FileNotFoundError(_errno.ENOENT, _os.strerror(_errno.ENOENT), path)
    _replace_file(logger, path, data, "xb")


def _file_name_part(text):
    # An exact str of the text's characters, from which alone the path is built, when they can be part
    # of a file name: a separator or NUL would reach outside the files directory or cut the path, and
    # "." and ".." name directories. None otherwise.
    if not isinstance(text, str):
        return None
    part = str.__str__(text)
    return None if "/" in part or "\0" in part or part in (".", "..") else part


def _number_text(x):
    return "%d" % x


class _Refused(Exception):
    def __init__(self, ret):
        self.ret = ret


class BeamPatternTableManager:
    def __init__(self, sn, devtype, num_beam, rf_layout, check_funcs, is_web_mode=False):
        self.__logger = logging.getLogger("BeamTbl")
        self.__web_mode = is_web_mode
        self.__func_beam_checking = None
        self.__func_ic_gain_checking = None
        if check_funcs is not None:
            self.__func_beam_checking = check_funcs[0]
            self.__func_ic_gain_checking = check_funcs[1]
        if not self.__web_mode:
            self.__defaultDir = Path(_Utils._get_files_dir()) / "BeamTable"
            self.__path = ""
        self.__sn = sn
        self.__devtype = devtype
        self.__num_beam = num_beam
        self.__freq = None
        self.__DR = {}
        self.__COMDR = {}
        self.__ELEDR = {}
        self.__omnira = ""
        self.__num_board, self.__num_ic_per_board, self.__num_channel_per_ic = (
            rf_layout() if callable(rf_layout) else rf_layout)
        self.__totalCH = self.__num_board * self.__num_ic_per_board * self.__num_channel_per_ic
        self._BeamTable = None

    def _updateFreq(self, freq, DR, comDR, eleDR):
        self.__freq = freq
        self.__DR = DR
        self.__COMDR = comDR
        self.__ELEDR = eleDR

    def _updateOmnira(self, kitName):
        self.__omnira = kitName

    def _load(self, freq, omnira="", callback=None):
        self.__logger.info("Loading Beam Table by: " + format(freq, "1.1f") + "GHz, OMNIRA_NAME: '" + str(omnira) + "'")
        self._BeamTable = None
        self.__freq = freq
        self.__omnira = omnira
        if not self.__web_mode:
            freq_text = str(int(self.__freq)) if self.__freq % 1.0 == 0 else str(self.__freq)
            kit = "" if len(self.__omnira) == 0 else "_" + self.__omnira
            pieces = (str(self.__sn), freq_text, self.__omnira if kit else "")
            parts = [_file_name_part(piece) for piece in pieces]
            if None not in parts:
                sn, freq_text, omnira = parts
                kit = "" if not kit else "_" + omnira
                self.__path = str(self.__defaultDir / ("Beam_Configuration_" + sn + "_" + freq_text + "GHz" + kit + ".json"))
            else:
                # Such a name could reach outside the table directory: no file is used for it.
                self.__logger.error("Refused name for a beam table file: %r" % (pieces[parts.index(None)],))
                self.__path = ""
        if callback is not None:
            return callback(func_name="_load", freq=freq, omnira=omnira, devtype=self.__devtype,
                            num_beam=self.__num_beam,
                            rf_layout=(self.__num_board, self.__num_ic_per_board, self.__num_channel_per_ic),
                            check_funcs=None)
        try:
            path = self.__path
            if not path:
                raise FileNotFoundError(_errno.ENOENT, _os.strerror(_errno.ENOENT), path)
            if not _os.path.exists(path):
                if not _os.path.isdir(self.__defaultDir):
                    _os.makedirs(self.__defaultDir, exist_ok=True)
                return self.__generateDefaultBeamTableFile()
            with open(path, "rb") as file:
                table = json.loads(file.read().decode("utf-8"))
            table_ver = table.get("VERSION")
            if table_ver is not None:
                self.__logger.info("Beam Table version: %s" % (table_ver,))
            else:
                table_ver = table.get("version")
                self.__logger.info("Beam Table version: %s" % (table_ver,))
                ret = self.__convert(table, table_ver)
                if ret is not None:
                    return ret
            self._BeamTable = table
            self.__logger.info("Loaded Beam Table from: %s" % (self.__path,))
            if table_ver != "v" + BTField._version.value:
                self.__logger.info("Upgrade Beam Table version to %s" % (BTField._version.value,))
            ret = self._saveToBeamTableFile(None)
            if ret.RetCode is RetCode.OK:
                return RetType(data=self._BeamTable)
            return ret
        except Exception:
            ret = RetType(RetCode.ERROR_BF_BEAM, "BeamTable loading exception")
            self.__logger.exception(ret.RetMsg)
            return ret

    def __convert(self, table, table_ver):
        if table_ver < "v1.1.0":
            for mode in RFMode:
                for record in table[mode.name + "_beam_list"]:
                    if self.__omnira != "":
                        record["beam_type"] = BeamType.BEAM.value
                        record["beam_config"] = {"db": record["db"], "theta": record["theta"], "phi": record["phi"]}
                    del record["db"], record["theta"], record["phi"], record["channel_switch"]
        del table["version"]
        table["VERSION"] = "v" + BTField._version.value
        table["DEV_TYPE"] = self.__devtype
        table["FREQ"] = self.__freq
        table["OMNIRA_NAME"] = self.__omnira
        T, n = self.__totalCH, self.__num_channel_per_ic
        for mode in RFMode:
            records = table.pop(mode.name + "_beam_list")
            default_beam, default_channel = {}, {}
            self.__generateDefaultBeam(default_beam, BeamType.BEAM, mode)
            self.__generateDefaultBeam(default_channel, BeamType.CHANNEL, mode)
            self.__logger.debug("[" + mode.name + "] Default beam config: " + str(default_beam))
            self.__logger.debug("[" + mode.name + "] Default channel config: " + str(default_channel))
            beams = {}
            for record in records:
                beam_id = str(record["beamId"])
                if record.get("beam_type") is None:
                    continue
                beam = {"beam_description": "", "beam_type": record["beam_type"]}
                if record["beam_type"] == BeamType.BEAM.value:
                    beam["beam_config"] = record["beam_config"]
                else:
                    channels = record["channel_config"]
                    beam["channel_config"] = config = {}
                    if len(channels) != T:
                        ret = RetType(RetCode.ERROR_BF_BEAM_FILE,
                                      mode.name + " BeamID:" + "%d" % record["beamId"] + ": count of channel_config("
                                      + str(len(channels)) + ") not match with channel count(" + "%d" % T + ")")
                        self.__logger.error(ret.RetMsg)
                        return ret
                    for k in range(1, T + 1):
                        b, j = (k - 1) // n + 1, (k - 1) % n + 1
                        entry = next((e for e in channels if e["channel"] == k), None)
                        if entry is None:
                            ret = RetType(RetCode.ERROR_BF_BEAM_FILE, "Can not find channel seq: %d" % k)
                            self.__logger.error(ret.RetMsg)
                            return ret
                        if j == 1:
                            board = {"common_db": None}
                        limit = self.__COMDR[mode.value][b - 1][1] + self.__ELEDR[mode.value][b - 1]
                        board["channel_" + str(j)] = {"sw": entry["sw"],
                                                      "db": limit if limit < entry["db"] else entry["db"],
                                                      "deg": entry["deg"]}
                        if j == n:
                            config["board_" + str(b)] = board
                self.__logger.debug("Transfer config: [" + mode.name + "][" + beam_id + "] " + str(record))
                beams[beam_id] = beam
            table[mode.name] = beams
        return None

    def __generateDefaultBeamTableFile(self):
        self.__logger.info("Generate Beam Table: %s" % (self.__path,))
        try:
            self._BeamTable = {"VERSION": "v" + BTField._version.value, "SN": self.__sn, "DEV_TYPE": self.__devtype,
                               "FREQ": self.__freq, "OMNIRA_NAME": self.__omnira}
            for member in RFMode:
                self._BeamTable[member.name] = {}
            self._saveToBeamTableFile()
            return RetType(data=self._BeamTable)
        except Exception:
            ret = RetType(RetCode.ERROR_BF_BEAM, "BeamTable generating exception")
            self.__logger.exception(ret.RetMsg)
            return ret

    def __generateDefaultBeam(self, beam, beam_type, mode):
        if type(beam) is not dict:
            raise TypeError(f"Argument 'beam' has incorrect type (expected dict, got {type(beam).__name__})")
        beam["beam_description"] = ""
        beam["beam_type"] = beam_type.value
        if beam_type is BeamType.BEAM:
            beam["beam_config"] = {"db": self.__DR[mode.name][1], "theta": 0, "phi": 0}
            return
        beam["channel_config"] = config = {}
        n = self.__num_channel_per_ic
        for k in range(1, self.__totalCH + 1):
            b, j = (k - 1) // n + 1, (k - 1) % n + 1
            if j == 1:
                board = {"common_db": self.__COMDR[mode.value][b - 1][1]}
            board["channel_" + str(j)] = {"sw": 0, "db": self.__ELEDR[mode.value][b - 1], "deg": 0}
            if j == n:
                config["board_" + str(b)] = board

    def _saveToBeamTableFile(self, callback=None, new_table=None):
        if callback is not None:
            if new_table is None:
                return callback(func_name="_saveToBeamTableFile")
            return callback(func_name="_saveToBeamTableFile", new_table=new_table)
        try:
            self.__logger.debug("Saving beam file to %s" % (self.__path,))
            table = self._BeamTable if new_table is None else new_table
            if table is None:
                raise ValueError("no beam table to save")
            _write_replacing(self.__logger, self.__path, json.dumps(table, ensure_ascii=False, indent=2))
            return RetType()
        except Exception:
            ret = RetType(RetCode.ERROR_BF_BEAM_FILE, "BeamFile saving exception")
            self.__logger.exception(ret.RetMsg)
            return ret

    def getBeamIdStorage(self):
        return RetType(data=self.__num_beam)

    def getBeamPattern(self, mode, beamId):
        if self._BeamTable is None:
            ret = RetType(RetCode.ERROR_BF_BEAM, "BeamTable is not ready")
            self.__logger.error(ret.RetMsg)
            return ret
        if isinstance(mode, int):
            mode = RFMode(mode)
        beams = self._BeamTable[mode.name]
        if not 1 <= beamId <= self.__num_beam:
            ret = RetType(RetCode.ERROR_BF_BEAM, "Invaid beam id: %d" % beamId)
            self.__logger.error(ret.RetMsg)
            return ret
        beam = beams.get(str(int(beamId)))
        if beam is None:
            beam = {}
            self.__generateDefaultBeam(beam, BeamType.CHANNEL, mode)
        return RetType(data=beam)

    def setBeamPattern(self, mode, beamId, beamType, config=None, description=None, save=True):
        _exact(config, dict, "config")
        _exact(description, str, "description")
        if type(beamId) is not int:
            if not (hasattr(type(beamId), "__index__") or hasattr(type(beamId), "__int__")):
                raise TypeError(f"Argument 'beamId' has incorrect type (expected a number, got {type(beamId).__name__})")
            beamId = int(beamId)
        try:
            if isinstance(mode, int):
                mode = RFMode(mode)
            ret = self.getBeamPattern(mode, beamId)
            if ret.RetCode is not RetCode.OK:
                return ret
            stored = ret.RetData
            if isinstance(beamType, int):
                beamType = BeamType(beamType)
            type_value = beamType.value
            # The working record is a copy until it is stored: a refusal leaves the table as it was.
            if beamType is BeamType.BEAM:
                if stored.get("channel_config") is not None:
                    beam = {}
                    self.__generateDefaultBeam(beam, beamType, mode)
                else:
                    beam = dict(stored)
                    beam["beam_config"] = dict(beam["beam_config"])
            elif stored.get("beam_config") is not None:
                if config is None:
                    self.__logger.debug("Skip check beam:%d due to original type is beam_config" % beamId)
                    beam = None
                else:
                    beam = {}
                    self.__generateDefaultBeam(beam, beamType, mode)
            else:
                beam = dict(stored)
            if beam is not None:
                if description is not None:
                    beam["beam_description"] = description
                beam["beam_type"] = type_value
                if beamType is BeamType.BEAM:
                    source = beam["beam_config"] if config is None else config
                    ret = self.__func_beam_checking(mode, source["db"], source["theta"], source["phi"], None)
                    if ret.RetCode is not RetCode.OK:
                        return ret
                    gain, theta, phi = ret.RetData
                    beam["beam_config"]["db"] = gain
                    beam["beam_config"]["theta"] = theta
                    beam["beam_config"]["phi"] = phi
                else:
                    if config is None:
                        self.__logger.debug("Skip assign channel config, just checking original gains")
                    else:
                        boards = beam["channel_config"] = dict(beam["channel_config"])
                        for key, changes in config.items():
                            board = boards[key] = dict(boards[key])
                            for name, value in changes.items():
                                board[name] = value
                    try:
                        ret = self.__validateChannelConfig(beam, mode)
                        if ret.RetCode is not RetCode.OK:
                            ret = RetType(RetCode.ERROR_BF_BEAM, "BeamID_" + "%d" % beamId
                                          + ": Checking channel config failed: " + str(ret.RetMsg))
                            self.__logger.error(ret.RetMsg)
                            return ret
                    except Exception:
                        ret = RetType(RetCode.ERROR_BF_BEAM, "Invalid channel config")
                        self.__logger.exception(ret.RetMsg)
                        return ret
            self.__logger.info("Set/update beam:" + "%d" % beamId + " pattern -> " + str(beam))
            beams = self._BeamTable[mode.name]
            if beam is None:
                del beams[str(beamId)]
            else:
                beams[str(beamId)] = beam
            if save:
                self._saveToBeamTableFile()
            return RetType()
        except Exception:
            ret = RetType(RetCode.ERROR_BF_BEAM, "SetBeamPattern exception")
            self.__logger.exception(ret.RetMsg)
            return ret

    def __validateChannelConfig(self, config, mode):
        n = self.__num_channel_per_ic
        for b in range(1, self.__num_board + 1):
            board = config["channel_config"]["board_" + str(b)]
            common = board["common_db"]
            gains = [board["channel_" + str(j)]["db"] for j in range(1, n + 1)]
            self.__logger.debug("Checking board_" + "%d" % b + " gain list: " + str(gains) + " with common gain: " + str(common))
            ret = self.__func_ic_gain_checking(mode, b - 1, gains, common)
            if ret.RetCode is not RetCode.OK:
                ret = RetType(RetCode.ERROR_BF_BEAM, "Checking board_%d gain list failed" % b)
                self.__logger.error(ret.RetMsg)
                return ret
            self.__logger.debug("Checked  board_" + "%d" % b + " gain list: " + str(gains))
        return RetType()

    def _getBatchBeamPattern(self, mode_filter: "Union[BTModeFilter, int]" = BTModeFilter.ALL, callback: "Callable" = None):
        if isinstance(mode_filter, int):
            mode_filter = BTModeFilter(mode_filter)
        self.__logger.info("getBatchBeamPattern with filter: %s" % (mode_filter,))
        if callback is not None:
            self.__logger.info("calling _load()")
            table = self._BeamTable
            try:
                ret = self._load(self.__freq, self.__omnira, callback)
            except BaseException:
                self._BeamTable = table
                raise
            if ret.RetCode is not RetCode.OK:
                # A failed reload keeps the table the manager had.
                self._BeamTable = table
                return ret
            self._BeamTable = ret.RetData
        elif self._BeamTable is None:
            ret = RetType(RetCode.ERROR_BF_BEAM, "BeamTable is not ready")
            self.__logger.error(ret.RetMsg)
            return ret
        beams = {}
        if BTModeFilter.TX in mode_filter:
            beams["TX"] = self._BeamTable["TX"]
        if BTModeFilter.RX in mode_filter:
            beams["RX"] = self._BeamTable["RX"]
        return RetType(data=beams)

    def _setBatchBeamPattern(self, batch_config: dict, option: "Union[BTSetOption, int]", callback: "Callable"):
        if type(batch_config) is not dict:
            raise TypeError(f"Argument 'batch_config' has incorrect type (expected dict, got {type(batch_config).__name__})")
        if isinstance(option, int):
            option = BTSetOption(option)
        self.__logger.info("setBatchBeamPattern with option: %s" % (option,))
        ret = RetType()
        if BTSetOption.SAVE in option:
            if BTSetOption.REPLACE_ALL in option:
                maps = [batch_config[mode.name] for mode in RFMode]
                for mode, beams in zip(RFMode, maps):
                    self._BeamTable[mode.name] = beams
            else:
                saved = {}  # mode name -> (mode map, its entries before the merge)
                try:
                    for key, beams in batch_config.items():
                        if key not in RFMode.__members__:
                            continue
                        mode = RFMode[key]
                        for beam_id, record in beams.items():
                            config = record["beam_config"] if record["beam_type"] == BeamType.BEAM.value else record["channel_config"]
                            table = self._BeamTable
                            if type(table) is dict and key not in saved and type(table.get(key)) is dict:
                                saved[key] = (table[key], dict(table[key]))
                            ret = self.setBeamPattern(mode, int(beam_id), record["beam_type"], config,
                                                      description=record["beam_description"], save=False)
                            if ret.RetCode is not RetCode.OK:
                                raise _Refused(ret)
                except BaseException as caught:
                    for beams, entries in saved.values():
                        beams.clear()
                        beams.update(entries)
                    if isinstance(caught, _Refused):
                        return caught.ret
                    raise
            ret = self._saveToBeamTableFile(callback, self._BeamTable)
            if ret.RetCode is not RetCode.OK:
                return ret
            return RetType(data=self._BeamTable)
        if BTSetOption.VALIDATE in option:
            for key, beams in batch_config.items():
                if key not in RFMode.__members__:
                    continue
                mode = RFMode[key]
                for beam_id, record in beams.items():
                    if record["beam_type"] == BeamType.BEAM.value:
                        config = record["beam_config"]
                        ret = self.__func_beam_checking(mode, config["db"], config["theta"], config["phi"], None)
                        if ret.RetCode is not RetCode.OK:
                            return ret
                    else:
                        ret = self.__validateChannelConfig(record, mode)
                        if ret.RetCode is not RetCode.OK:
                            return ret
            ret = RetType()
        if BTSetOption.GET in option:
            ret.RetData = batch_config
        return ret





# --- hidden helpers (file-local functions in C++) ---------------------------------------------------------------

def _refused(self, text):
    ret = RetType(RetCode.ERROR_BF_OMNIRA, "Invalid Omnira name for a file: %r" % (text,))
    self._OmniraTableManager__logger.error(ret.RetMsg)
    return ret


def _kit_path(self, kitName):
    """Path of the kit's file, or None when its name cannot be a file name."""
    part = _file_name_part(str(kitName))
    if part is None:
        return None
    return self._OmniraTableManager__defaultDir / ("OMNIRA_" + part + ".csv")


def _exception_result(self):
    ret = RetType(RetCode.ERROR_BF_OMNIRA, "exception")
    self._OmniraTableManager__logger.exception(ret.RetMsg)
    return ret


def _not_listed(self, kitName):
    """The error result when the kit list lacks kitName, else None."""
    if kitName in self.getOmniraList().RetData:
        return None
    ret = RetType(RetCode.ERROR_BF_OMNIRA, "%s not exist in list" % (kitName,))
    self._OmniraTableManager__logger.error(ret.RetMsg)
    return ret


def _not_deletable(self, kitName):
    ret = _not_listed(self, kitName)
    if ret is not None:
        return ret
    if self._OmniraTable[kitName][OmniraField.TYPE.name] != 1:
        ret = RetType(RetCode.ERROR_BF_OMNIRA, "%s must be customized Omnira for deletion" % (kitName,))
        self._OmniraTableManager__logger.error(ret.RetMsg)
        return ret
    return None


def _offsets(values):
    if isinstance(values, list):
        return [int(v) for v in values]
    return {key: [int(v) for v in value] for key, value in values.items()}


class OmniraTableManager:
    def __init__(self, devtype, total_ch, path="files/", num_polar=1, support_dev=[], is_web_mode=False):
        self.__logger = logging.getLogger("OmniraTbl")
        self.__devtype = devtype
        self._num_polarization = num_polar
        self.__supportDevs = support_dev
        self.__totol_ch = total_ch
        self._omnira_name = ""
        self.__web_mode = is_web_mode
        if self.__web_mode:
            self._OmniraTable = {}
        else:
            self._OmniraTable = {}
            self.__defaultDir = Path(_Utils._get_files_dir())
        self.__fieldlimit = {}
        self.__fieldlimit[OmniraField.SPACING.name] = 2
        self.__fieldlimit[OmniraField.STEERING_H.name] = 2
        self.__fieldlimit[OmniraField.STEERING_V.name] = 2
        self.__fieldlimit[OmniraField.OFFSET_TX.name] = total_ch * self._num_polarization
        self.__fieldlimit[OmniraField.OFFSET_RX.name] = total_ch * self._num_polarization

    def _getOmniraTablePath(self):
        return sorted(glob.glob(os.path.join(glob.escape(str(self.__defaultDir)), "OMNIRA_*.csv")))

    def parse(self):
        if self.__web_mode:
            return RetType()
        paths = self._getOmniraTablePath()
        if len(paths) == 0:
            ret = RetType(RetCode.ERROR_BF_NO_OMNIRA, "'%s' does not exist any Omnira table" % (self.__defaultDir,))
            self.__logger.error(ret.RetMsg)
            return ret
        self._OmniraTable = {}
        for path in paths:
            record = {}
            name = ""
            accepted = True
            try:
                with open(path, newline="") as file:
                    for row in csv.reader(file):
                        if not row:
                            continue
                        key = row[0]
                        if key == OmniraField.OMNIRA_NAME.name:
                            name = row[1]
                        elif key == OmniraField.DEV_TYPE.name:
                            devtype = int(row[1])
                            if devtype not in self.__supportDevs:
                                self.__logger.warning("Skip " + path + ", due to dev type(" + str(devtype) + ") not match")
                                accepted = False
                                break
                            record[key] = devtype
                        elif key == OmniraField.TYPE.name:
                            kind = int(row[1])
                            if kind > 1:
                                self.__logger.error("Unknown custom type: %d" % kind)
                                accepted = False
                                break
                            record[key] = kind
                        elif key == OmniraField.SPACING.name or key in OmniraField.STEERING_H.name or key in OmniraField.STEERING_V.name:
                            record[key] = [float(row[1]), float(row[2])]
                        elif key in OmniraField.OFFSET_TX.name or key in OmniraField.OFFSET_RX.name:
                            values = row[1:]
                            if len(values) != self.__totol_ch:
                                self.__logger.error(key + ": number of channel:" + str(len(values)) + " not equal to " + str(self.__totol_ch))
                                accepted = False
                                break
                            record[key] = [int(v) for v in values]
                if not name:
                    self.__logger.error("Skip %s due to unknown file" % path)
                    accepted = False
            except Exception:
                self.__logger.exception("exception")
                accepted = False
            if not accepted:
                continue
            self._OmniraTable[name] = record
            self.__logger.info("Parsing (" + name + ")" + path + " done")
            if record.get(OmniraField.TYPE.name) != 1:
                continue
            parts = name.split("_")
            if len(parts) >= 2 and self.__checkOmniraTimeFormat(parts[-1]):
                self.__logger.debug("Valid custom Omnira name")
                continue
            self.__logger.info("Invalid custom Omnira name(old format): %s" % name)
            if _file_name_part(name) is None:
                _refused(self, name)
                self.__logger.error("Rename file failed")
                continue
            newName = self.computeOmniraFullName(name)
            self._OmniraTable[newName] = record
            self.__logger.info(" -> new custom Omnira name(new format): %s" % newName)
            if self.__renameOmnira(name, newName).RetCode is not RetCode.OK:
                self.__logger.error("Rename file failed")
        if len(self._OmniraTable) == 0:
            ret = RetType(RetCode.ERROR_BF_NO_OMNIRA, "No available Omnira table here")
            self.__logger.error(ret.RetMsg)
            return ret
        return RetType()

    def _selectOmnira(self, kitName):
        if kitName != "" and self._OmniraTable.get(kitName) is None:
            ret = RetType(RetCode.ERROR_BF_NO_OMNIRA, "There is NOT matched Omnira name: %s" % (kitName,))
            self.__logger.error(ret.RetMsg)
            return ret
        self._omnira_name = kitName
        return RetType()

    def getOmniraList(self, force_refresh=False, callback=None):
        if callback:
            ret = callback(self.__devtype, self.__totol_ch, self.__supportDevs)
            if ret.RetCode is not RetCode.OK:
                return ret
            self._OmniraTable = ret.RetData
        if force_refresh or len(self._OmniraTable) == 0:
            self.parse()
        return RetType(data=list(self._OmniraTable))

    def getOmniraInfo(self, kitName=None, local=False):
        ret = RetType()
        try:
            if kitName:
                ret.RetData = self._OmniraTable[kitName]
            elif local:
                ret.RetData = self._OmniraTable
            elif self._omnira_name == "":
                ret.RetCode = RetCode.ERROR_BF_OMNIRA
                ret.RetMsg = "Fail to getOmniraInfo, please call selectOmnira() first"
                self.__logger.error(ret.RetMsg)
            else:
                ret.RetData = self._OmniraTable[self._omnira_name]
        except BaseException:
            try:
                ret.RetCode = RetCode.ERROR_BF_OMNIRA
                ret.RetMsg = "getOmniraInfo exception"
                self.__logger.exception(ret.RetMsg)
            except BaseException:
                pass
        return ret

    def __checkOmniraField(self, field_name, field):
        if isinstance(field, dict):
            count = 0
            for values in field.values():
                count += len(values)
            if count != self.__fieldlimit[field_name]:
                self.__logger.error("setOmniraInfo: Wrong counts:" + str(count) + " of value for dict field: " + field_name)
                return False
        else:
            count = len(field)
            if count != self.__fieldlimit[field_name]:
                self.__logger.error("setOmniraInfo: Wrong counts:" + str(count) + " of value for field: " + field_name)
                return False
        return True

    def setOmniraInfo(self, kitName, spacing, steeringH, steeringV, offsetTx, offsetRx, custom=1, callback=None,
                      dev_type=None, newKitName=None):
        for argument, value, kind in (("kitName", kitName, str), ("spacing", spacing, list),
                                      ("steeringH", steeringH, list), ("steeringV", steeringV, list)):
            if type(value) is not kind:
                raise TypeError("Argument '%s' has incorrect type (expected %s, got %s)"
                                % (argument, kind.__name__, type(value).__name__))
        ret = RetType(RetCode.ERROR_BF_OMNIRA, "Omnira field checking failed")
        try:
            record = {}
            record[OmniraField.DEV_TYPE.name] = self.__devtype if dev_type is None else dev_type
            record[OmniraField.TYPE.name] = custom
            if dev_type is None:
                failed = []
                if not self.__checkOmniraField(OmniraField.SPACING.name, spacing):
                    failed.append(OmniraField.SPACING.name)
                elif not self.__checkOmniraField(OmniraField.STEERING_H.name, steeringH):
                    failed.append(OmniraField.STEERING_H.name)
                elif not self.__checkOmniraField(OmniraField.STEERING_V.name, steeringV):
                    failed.append(OmniraField.STEERING_V.name)
                if not self.__checkOmniraField(OmniraField.OFFSET_TX.name, offsetTx):
                    failed.append(OmniraField.OFFSET_TX.name)
                if not self.__checkOmniraField(OmniraField.OFFSET_RX.name, offsetRx):
                    failed.append(OmniraField.OFFSET_RX.name)
                if failed:
                    ret.RetMsg = ret.RetMsg + ": " + str(failed)
                    return ret
            record[OmniraField.SPACING.name] = [float(v) for v in spacing]
            record[OmniraField.STEERING_H.name] = [float(v) for v in steeringH]
            record[OmniraField.STEERING_V.name] = [float(v) for v in steeringV]
            record[OmniraField.OFFSET_TX.name] = _offsets(offsetTx)
            record[OmniraField.OFFSET_RX.name] = _offsets(offsetRx)
            stored = self._OmniraTable.get(kitName)
            if stored is None:
                if custom == 1:
                    self.__logger.debug("Set new Omnira")
                    if callback:
                        kitName = self.computeOmniraFullName(kitName)
                else:
                    self.__logger.debug("WEB-QVX loaded official Omnira")
                self._OmniraTable[kitName] = record
            elif custom == 1:
                if newKitName is None:
                    self.__logger.debug("Exist the same Omnira -> just update")
                    stored.update(record)
                else:
                    newKitName = self.computeOmniraFullName(newKitName)
                    self._OmniraTable[newKitName] = record
                    ret = self.__renameOmnira(kitName, newKitName, callback)
                    if ret.RetCode is not RetCode.OK:
                        self.__logger.error("Rename file failed")
                        return ret
                    kitName = newKitName
            else:
                self.__logger.warning("Duplicated official Omnira case -> skip it")
            return RetType(data=kitName)
        except Exception:
            ret.RetMsg = "exception"
            self.__logger.exception(ret.RetMsg)
            return ret

    def __renameOmnira(self, oldName, newName, callback=None):
        self.__logger.debug("Rename Omnira -> delete old then add new one")
        if not callback and not self.__web_mode:
            old = _kit_path(self, oldName)
            # Locally the new file is written before the old one goes, so a failed save loses nothing. That order
            # needs the old file on disk: otherwise the delete fails after the save and leaves the new file
            # beside the one the kit was read from, one more on every parse.
            if old is not None and old.is_file():
                try:
                    ret = _not_deletable(self, oldName)
                except Exception:
                    return _exception_result(self)
                if ret is not None:
                    return ret
                ret = self.saveOmniraFile(newName, None, False)
                if ret.RetCode is not RetCode.OK:
                    return ret
                return self.deleteOmniraInfo(oldName)
        ret = self.deleteOmniraInfo(oldName, callback)
        if ret.RetCode is not RetCode.OK:
            return ret
        return self.saveOmniraFile(newName, callback, False)

    def deleteOmniraInfo(self, kitName, callback=None, check=True):
        try:
            if check:
                ret = _not_deletable(self, kitName)
                if ret is not None:
                    return ret
                del self._OmniraTable[kitName]
            if callback:
                self.__logger.info("Forward to deleting Omnira")
                return callback(func_name="deleteOmniraInfo", kitName=kitName, check=False)
            path = _kit_path(self, kitName)
            if path is None:
                return _refused(self, str(kitName))
            path.unlink()
            self.__logger.info("Deleted %s" % (path,))
            return RetType()
        except Exception:
            return _exception_result(self)

    def __writeCSVRow(self, writer, table, field):
        value = table[field]
        if type(value) is list:
            writer.writerow([field, *value])
        else:
            writer.writerow([field, value])

    def saveOmniraFile(self, kitName=None, callback=None, check=True, context=None):
        try:
            if check:
                if kitName is None:
                    if self._omnira_name == "":
                        ret = RetType(RetCode.ERROR_BF_OMNIRA,
                                      "Fail to save, please call selectOmnira() first or assign omnira name")
                        self.__logger.error(ret.RetMsg)
                        return ret
                    kitName = self._omnira_name
                ret = _not_listed(self, kitName)
                if ret is not None:
                    return ret
            if callback:
                self.__logger.info("Forward to saving Omnira")
                ret = callback(func_name="saveOmniraFile", kitName=kitName, check=False,
                               context=self._OmniraTable[kitName])
                if ret.RetCode is RetCode.OK:
                    return RetType()
                return ret
            path = _kit_path(self, kitName)
            if path is None:
                return _refused(self, str(kitName))
            path = str(path)
            self.__logger.info("Ready to save %s" % (path,))
            table = self._OmniraTable[kitName] if context is None else context
            # Every row is encoded before the file is touched, and the file is replaced whole: a failed
            # save leaves the old file as it was.
            rows = _io.StringIO()
            writer = csv.writer(rows)
            fields = iter(OmniraField)
            writer.writerow([next(fields).name, kitName])
            for field in fields:
                self.__writeCSVRow(writer, table, field.name)
            _replace_file(self.__logger, path, rows.getvalue(), "x", newline="")
            return RetType()
        except Exception:
            return _exception_result(self)

    def __checkOmniraTimeFormat(self, time_str):
        try:
            sign = "+"
            parts = time_str.split(sign)
            if len(parts) == 1:
                sign = "-"
                parts = time_str.split(sign)
            time.strptime(parts[0][:-2], "%Y%m%d%H%M%S")
            time.strptime(sign + parts[1], "%z")
            return True
        except Exception:
            return False

    def computeOmniraFullName(self, kitName):
        now = datetime.now().astimezone()
        return kitName + "_" + now.strftime("%Y%m%d%H%M%S%f")[:-4] + now.strftime("%z")
