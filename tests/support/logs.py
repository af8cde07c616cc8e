"""Assertions on log records captured by pytest's caplog."""

import logging


def _level_name(level):
    return logging.getLevelName(level) if isinstance(level, int) else level


def records(caplog, name):
    """Records of the logger `name`, in order."""
    return [record for record in caplog.records if record.name == name]


def messages(caplog, name):
    """(level name, message) of every record of the logger `name`, in order."""
    return [(record.levelname, record.getMessage()) for record in records(caplog, name)]


def assert_logged(caplog, name, level, message):
    """The logger `name` logged `message` at `level` ("INFO" or logging.INFO)."""
    logged = messages(caplog, name)
    assert (_level_name(level), message) in logged, f"not logged on {name!r}; got {logged}"


def assert_logged_exception(caplog, name, message):
    """The logger `name` logged `message` through logger.exception: ERROR with a traceback."""
    found = [record for record in records(caplog, name)
             if record.levelname == "ERROR" and record.getMessage() == message]
    assert found, f"not logged on {name!r}; got {messages(caplog, name)}"
    assert any(record.exc_info and record.exc_info[0] for record in found), \
        f"{message!r} was logged without the exception being handled"
