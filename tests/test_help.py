"""What help() shows: every module says what it holds, every public class what it is, and every
driver how it is started. The table module and its file-backed managers have none (their frame's
tests pin that)."""

import enum
import inspect
import pydoc

import pytest

from quorvex.brenkdev import Convix, Korrix, Tabulor, Tarvix, Twinra

MODULES = [Convix, Korrix, Tarvix, Twinra]
BARE = ["BeamPatternTableManager", "CalibrationTableManager", "OmniraTableManager", "BrenkTableDBError"]


def public_classes(module):
    return [value for name, value in vars(module).items()
            if inspect.isclass(value) and value.__module__ == module.__name__ and not name.startswith("_")]


@pytest.mark.parametrize("module", MODULES, ids=lambda module: module.__name__)
def test_module_and_its_public_classes_have_docstrings(module):
    assert module.__doc__ and module.__doc__.split("\n")[0] in pydoc.render_doc(module)
    classes = public_classes(module)
    assert classes
    for cls in classes:
        assert cls.__doc__, cls.__name__
        if not issubclass(cls, (enum.Enum, Exception)):
            # The constructor call that starts it.
            assert f"\n{cls.__name__}(" in cls.__doc__, cls.__name__


def test_table_enumerations_and_delta_manager_have_docstrings():
    documented = [cls for cls in public_classes(Tabulor) if cls.__name__ not in BARE]
    assert len(documented) == 6 and all(cls.__doc__ for cls in documented)
