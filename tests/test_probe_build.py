"""How a build of the test-only probe modules fails: loudly, with the tool's own words, and
without leaving its temporary build directory behind."""

import tempfile

import pytest

from tests.support import probe_build


@pytest.fixture
def temp_dir(tmp_path, monkeypatch):
    """Where the build makes its temporary directory."""
    monkeypatch.setattr(tempfile, "tempdir", str(tmp_path))
    return tmp_path


def test_a_failed_build_raises_the_compilers_message_once_and_removes_its_directory(temp_dir, monkeypatch):
    monkeypatch.setenv("CXXFLAGS", "-fno-such-flag")
    monkeypatch.setattr(probe_build, "_built", {})
    with pytest.raises(RuntimeError, match="^building the probe modules failed") as failure:
        probe_build.build()
    assert any("error" in line and "-fno-such-flag" in line for line in str(failure.value).splitlines())
    assert list(temp_dir.iterdir()) == []
    with pytest.raises(RuntimeError) as again:  # a second test module's import does not build again
        probe_build.build()
    assert again.value is failure.value


def test_modules_whose_load_ends_the_interpreter_raise_its_message(tmp_path):
    # As a sanitizer runtime that was not preloaded does: it writes one line and exits.
    (tmp_path / "_probe").mkdir()
    (tmp_path / "_probe" / "_probe_base.py").write_text("import os\nos.write(2, b'runtime not preloaded\\n')\nos._exit(1)\n")
    with pytest.raises(RuntimeError, match="^loading the probe modules failed") as failure:
        probe_build.check_loads(tmp_path)
    assert "runtime not preloaded" in str(failure.value)
