"""What help() shows: every module says what it holds, every public class what it is, and every
manager and driver how it is started."""

import enum
import inspect
import pydoc

import pytest

from quorvex.brenkdev import Convix, Korrix, Tabulor, Tarvix, Twinra

MODULES = [Tabulor, Convix, Korrix, Tarvix, Twinra]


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
