import logging

import pytest

from tests.support.instrument import FakeInstrument


@pytest.fixture(autouse=True)
def _capture_debug_logs(caplog):
    # Drivers log at debug and info level; capture every record for assertions.
    caplog.set_level(logging.DEBUG)


@pytest.fixture
def files_dir(tmp_path, monkeypatch):
    """The toolkit's files directory, empty, inside the test's temporary directory."""
    path = tmp_path / "files"
    path.mkdir()
    monkeypatch.setenv("QUORVEX_FILES_DIR", str(path))
    yield path


@pytest.fixture
def fake_instrument():
    """An instrument with an empty script; running out of scripted replies fails the test."""
    fake = FakeInstrument()
    yield fake
    assert not fake.exhausted, f"scripted replies ran out for {fake.exhausted}"
