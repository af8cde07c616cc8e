"""The C++ runtime seen from Python, through two small probe modules: a class over the
Python Device class and its subclass in a second extension module."""

import contextlib
import copy
import enum
import gc
import inspect
import logging
import pickle
import subprocess
import sys
import textwrap

import pytest

from quorvex.brenkdev.device import BrenkDevType, Device
from tests.support.instrument import FakeInstrument
from tests.support.logs import assert_logged_exception
from tests.support.probe import PRELUDE, _probe_base, _probe_sub

Color, Perm, Probe = _probe_base.Color, _probe_base.Perm, _probe_base.Probe
SubProbe = _probe_sub.SubProbe


@pytest.fixture
def probe():
    return SubProbe("SN-1", BrenkDevType.DEV_CONVERTER, FakeInstrument({"PROBE?": "ok\r\n"}))


def test_class_over_python_base_and_subclass_in_another_module(probe):
    assert isinstance(probe, Probe) and isinstance(probe, Device)
    assert SubProbe.__mro__[1:3] == (Probe, Device)
    # Device.__init__ ran the most-derived _initDevCmd, which reached Probe's and Device's by super().
    assert "_qProbe" in probe._cmd_list and "_qFWVer" in probe._cmd_list
    assert "_qMAC" not in probe._cmd_list
    assert probe.calls == []
    assert probe._qProbe().RetData == "ok"


def test_overrides_are_seen_in_both_directions(probe):
    class Custom(SubProbe):
        def template(self):
            return "py:" + super().template()

    assert probe.describe() == "sub:base"
    custom = Custom("SN-2", BrenkDevType.DEV_CONVERTER, FakeInstrument())
    # A C++ body calling a method on self reaches a Python override, which reaches C++ through super().
    assert custom.describe() == "py:sub:base"


def test_names_of_classes_and_methods():
    assert (Probe.__module__, Probe.__qualname__, Probe.__name__) == ("quorvex._probe._probe_base", "Probe", "Probe")
    assert SubProbe.__module__ == "quorvex._probe._probe_sub"
    assert Probe.__doc__ == "Drives nothing; shows how the runtime behaves."
    method = Probe.echo
    assert (method.__name__, method.__qualname__, method.__module__) == ("echo", "Probe.echo", "quorvex._probe._probe_base")
    assert repr(method).startswith("<function Probe.echo at 0x")
    assert method.__annotations__ == {"a": "int"}
    assert str(inspect.signature(method)) == "(self, a: 'int', b=[], c=None)"
    assert str(inspect.signature(Probe.gather)) == "(self, first, *rest)"


def test_methods_bind_like_python_functions(probe):
    bound = probe.echo
    assert bound.__self__ is probe and bound.__func__ is Probe.echo
    assert Probe.echo(probe, 1) == bound(1)
    Probe.echo.note = "attributes are kept"
    assert Probe.echo.__dict__ == {"note": "attributes are kept"}
    del Probe.echo.note


def _reference(self, a, b=[], c=None):  # noqa: B006 - mirrors the probe's signature
    return (a, b, c)


_reference.__qualname__ = "Probe.echo"


@pytest.mark.parametrize(
    "args, kwargs",
    [
        ((1,), {}),
        ((1, 2, 3), {}),
        ((), {"a": 1, "c": 3}),
        ((1,), {"b": 2}),
        ((), {}),
        ((1, 2, 3, 4), {}),
        ((1,), {"a": 2}),
        ((1,), {"z": 2}),
        ((), {"b": 2}),
        ((1, 2, 3, 4), {"zz": 1}),
    ],
)
def test_argument_binding_and_error_texts_match_the_interpreter(probe, args, kwargs):
    def outcome(function):
        try:
            return function(probe, *args, **kwargs)
        except TypeError as error:
            return str(error)

    assert outcome(Probe.echo) == outcome(_reference)


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda: Probe.describe(), "Probe.describe() missing 1 required positional argument: 'self'"),
        (lambda: Probe.fail(None, "x", "y"), "Probe.fail() takes 2 positional arguments but 3 were given"),
        (lambda: Probe.template(1, 2), "Probe.template() takes 1 positional argument but 2 were given"),
        (lambda: Probe.gather(kind=1), "Probe.gather() got an unexpected keyword argument 'kind'"),
        (lambda: _probe_base.Plain.echo(), "Plain.echo() missing 2 required positional arguments: 'self' and 'a'"),
        (lambda: _probe_base.Plain().echo(b=1, c=2), "Plain.echo() missing 1 required positional argument: 'a'"),
    ],
)
def test_refused_calls(call, message):
    with pytest.raises(TypeError) as caught:
        call()
    assert str(caught.value) == message


def test_defaults_are_made_once_and_shared(probe):
    shared = Probe.echo.__defaults__[0]
    assert probe.echo(1)[1] is shared
    assert probe.echo(a=2)[1] is shared
    assert Probe("SN-3", BrenkDevType.DEV_CONVERTER, FakeInstrument()).echo(3)[1] is shared
    Probe.echo.__defaults__ = ("other", "defaults")
    try:
        assert probe.echo(1) == (1, "other", "defaults")
    finally:
        Probe.echo.__defaults__ = (shared, None)


@pytest.mark.parametrize("defaults", [None, (), ("x",), ("v", "w", "x", "y", "z")])
@pytest.mark.parametrize("args", [(), (1,), (1, 2)])
def test_assigned_defaults_bind_as_python_defaults(probe, monkeypatch, defaults, args):
    def outcome(function):
        monkeypatch.setattr(function, "__defaults__", defaults)
        try:
            return function(probe, *args)
        except TypeError as error:
            return str(error)

    assert outcome(Probe.echo) == outcome(_reference)


def test_variable_arguments(probe):
    assert probe.gather(1) == (1, ())
    assert probe.gather(1, 2, 3) == (1, (2, 3))
    assert probe.gather(first=1) == (1, ())


def test_class_private_names_are_stored_mangled(probe):
    assert "_Probe__hidden" in vars(Probe) and "__hidden" not in vars(Probe)
    assert vars(Probe)["_Probe__marker"] == "private" and "__marker" not in vars(Probe)
    assert Probe._Probe__hidden.__name__ == "__hidden"
    assert Probe._Probe__hidden.__qualname__ == "Probe.__hidden"
    assert probe.reveal() == "hidden"


def test_enumerations_are_real_enum_classes():
    assert issubclass(Color, enum.Enum) and issubclass(Perm, enum.Flag)
    assert type(Color) is enum.EnumType
    assert list(Color) == [Color._version, Color.RED, Color.GREEN]
    assert Color("2.0.0") is Color._version and Color["_version"].value == "2.0.0"
    assert Color.CRIMSON is Color.RED
    assert list(Perm) == [Perm.R, Perm.W] and Perm(3) is Perm.RW is Perm.R | Perm.W
    assert Color.__module__ == "quorvex._probe._probe_base"


def test_module_globals_are_looked_up_at_call_time(probe, monkeypatch):
    assert probe.lookup() == "initial"
    monkeypatch.setattr(_probe_base, "TARGET", "rebound")
    assert probe.lookup() == "rebound"
    monkeypatch.delattr(_probe_base, "TARGET")
    with pytest.raises(NameError, match="^name 'TARGET' is not defined$"):
        probe.lookup()
    # The builtins come after the module namespace, as for Python code.
    monkeypatch.setattr("builtins.TARGET", "builtin", raising=False)
    assert probe.lookup() == "builtin"


@pytest.mark.parametrize(
    "kind, error, message",
    [
        ("index", IndexError, "index out of range"),
        ("value", ValueError, "bad value"),
        ("overflow", OverflowError, "too large"),
        ("memory", MemoryError, ""),
        ("runtime", RuntimeError, "went wrong"),
        ("python", KeyError, "'missing'"),
        ("other", SystemError, "unknown C++ exception"),
    ],
)
def test_cpp_errors_reach_python_as_the_matching_exception(probe, kind, error, message):
    with pytest.raises(error) as caught:
        probe.fail(kind)
    assert type(caught.value) is error and str(caught.value) == message


def test_logged_exception_carries_the_traceback_of_the_handled_error(probe, caplog):
    def broken():
        return 1 / 0

    assert probe.guarded(broken) is None
    assert_logged_exception(caplog, "probe", "guarded call failed: ZeroDivisionError('division by zero')")
    record = caplog.records[-1]
    assert record.exc_info[0] is ZeroDivisionError
    assert "broken" in caplog.text and "1 / 0" in caplog.text
    assert sys.exc_info() == (None, None, None)  # the handled exception ends with the handler


def test_handled_exception_is_not_left_behind_in_a_generator(probe):
    # A generator has its own exception state: the handler must restore that one, not copy the
    # exception its caller was handling into it.
    def steps():
        yield probe.guarded(lambda: 1 / 0)
        yield sys.exc_info()[1]

    try:
        raise KeyError("outer")
    except KeyError:
        generator = steps()
        next(generator)
    assert next(generator) is None


def test_catch_all_lets_base_exceptions_through(probe):
    def interrupted():
        raise KeyboardInterrupt

    with pytest.raises(KeyboardInterrupt):
        probe.guarded(interrupted)
    assert probe.guarded(lambda: 5) == 5


def _run(code):
    return subprocess.run([sys.executable, "-c", PRELUDE + textwrap.dedent(code)], capture_output=True, text=True,
                          check=False, timeout=60)


def test_failing_import_in_module_initialisation_aborts_the_import():
    result = _run(
        """
        import sys

        class Refused(Exception):
            pass

        class Finder:
            def find_spec(self, name, path=None, target=None):
                if name == "quorvex.BrenkUtils":
                    raise Refused("no toolkit here")

        sys.meta_path.insert(0, Finder())
        try:
            import quorvex.brenkdev.Tabulor
        except Refused as error:
            print("refused:", error)
        print("kept:", "quorvex.brenkdev.Tabulor" in sys.modules)
        """
    )
    assert result.stdout.splitlines() == ["refused: no toolkit here", "kept: False"], result.stderr


def test_module_imported_outside_its_package_cannot_resolve_relative_imports():
    result = _run(
        """
        import importlib.util, quorvex.brenkdev.Tabulor as T
        path = T.__file__
        spec = importlib.util.spec_from_file_location("Tabulor", path)
        try:
            spec.loader.exec_module(importlib.util.module_from_spec(spec))
        except ImportError as error:
            print(type(error).__name__, error)
        """
    )
    assert result.stdout.strip() == "ImportError attempted relative import with no known parent package", result.stderr


def test_methods_can_be_weakly_referenced():
    result = _run(
        """
        import gc, weakref
        from quorvex._probe._probe_base import Plain

        plain = Plain()
        method = weakref.WeakMethod(plain.echo)
        print(method()(1))
        del Plain.echo  # the last reference to the function
        gc.collect()
        print(method())
        """
    )
    assert result.stdout.splitlines() == ["(1, [], None)", "None"], result.stderr


def test_endless_recursion_through_our_methods_raises_recursion_error():
    result = _run(
        """
        from quorvex._probe._probe_base import Plain, Probe

        class Loop(Plain):
            template = Probe.describe  # describe calls self.template(): C++ calling C++ without end

        try:
            Loop().template()
        except RecursionError as error:
            print(error)
        """
    )
    assert result.stdout.strip() == "maximum recursion depth exceeded", result.stderr


def test_failed_second_load_leaves_the_loaded_module_untouched():
    result = _run(
        """
        import importlib.util
        from quorvex._probe import _probe_base

        spec = importlib.util.spec_from_file_location("_probe_base", _probe_base.__file__)
        try:
            spec.loader.exec_module(importlib.util.module_from_spec(spec))
        except ImportError as error:
            print(error)
        print(_probe_base.Probe.lookup(None))
        """
    )
    assert result.stdout.splitlines() == ["attempted relative import with no known parent package", "initial"], result.stderr


def test_no_reference_leaks(probe, caplog):
    caplog.set_level(logging.CRITICAL + 1)  # keep records out of the count
    argument, keyword_value = object(), object()
    quiet, argument_number = logging.getLogger("probe.leaks"), 12345
    shared = Probe.echo.__defaults__[0]

    def exercise():
        probe.echo(argument)
        probe.echo(argument, c=keyword_value)
        probe.gather(argument, keyword_value)
        probe.describe()
        probe.lookup()
        probe.guarded(lambda: 1 / 0)
        for kind in ("index", "python", "memory"):
            with pytest.raises(Exception):
                probe.fail(kind)
        with pytest.raises(TypeError):
            probe.echo(argument, z=keyword_value)
        with pytest.raises(TypeError):
            probe.echo()
        probe.note(quiet, argument_number, argument)
        probe.read(contextlib.suppress(ValueError))
        with pytest.raises(TypeError):
            probe.raise_(argument)
        probe.catch_with(lambda: 1 / 0, ZeroDivisionError)
        _probe_base.percent("joined %s and %r", (argument, keyword_value))

    exercise()
    gc.collect()
    counts = (sys.getrefcount(argument), sys.getrefcount(keyword_value), sys.getrefcount(shared))
    blocks = sys.getallocatedblocks()
    for _ in range(2000):
        exercise()
    gc.collect()
    assert (sys.getrefcount(argument), sys.getrefcount(keyword_value), sys.getrefcount(shared)) == counts
    assert sys.getallocatedblocks() - blocks < 100


def test_each_module_object_reads_its_own_namespace():
    result = _run(
        """
        import importlib, importlib.util, sys
        import quorvex.brenkdev.Convix
        import quorvex.brenkdev.Tabulor as first
        from quorvex.brenkdev.device import BrenkDevType

        del sys.modules["quorvex.brenkdev.Tabulor"], sys.modules["quorvex.brenkdev.Convix"]
        import quorvex.brenkdev.Tabulor as second
        import quorvex.brenkdev.Convix as convix

        # Patching the new module is seen by its methods, not by the first copy's.
        second.RetType = lambda *args, **kw: ("patched", kw)
        print(second._BrenkTableDB("x", {}).setFreq(1))
        print(first._BrenkTableDB("x", {}).setFreq(1).RetCode.name)
        # The new module's client raises the new module's exception class.
        try:
            second._BrenkTableDB.getTableList(type("NoDB", (), {"_BrenkTableDB__db": None})(), "Freq")
        except second.BrenkTableDBError as error:
            print("caught", error)
        print(type(convix.UDConverter("SN", BrenkDevType.DEV_CONVERTER, None)).__name__)

        # The file loaded once more, beside the module in sys.modules.
        spec = importlib.util.spec_from_file_location("quorvex.brenkdev.Tabulor", first.__file__)
        copy = importlib.util.module_from_spec(spec)
        spec.loader.exec_module(copy)
        copy.RetType = lambda *args, **kw: "copy's"
        print(copy._BrenkTableDB("x", {}).setFreq(1), copy.CalibrationTableManager is second.CalibrationTableManager)

        # As for every extension module, a reload keeps the module object as it is.
        print(importlib.reload(second) is second, second._BrenkTableDB("x", {}).setFreq(1))
        """
    )
    assert result.stdout.splitlines() == [
        "('patched', {})",
        "OK",
        "caught DB server connection error",
        "UDConverter",
        "copy's False",
        "True ('patched', {})",
    ], result.stderr


def test_functions_copy_and_pickle_as_python_functions():
    for function in (Probe.echo, _probe_base.Plain.echo, Probe._Probe__hidden):
        assert copy.copy(function) is function and copy.deepcopy(function) is function
    for function in (Probe.echo, _probe_base.Plain.echo):
        for protocol in range(pickle.HIGHEST_PROTOCOL + 1):
            assert pickle.loads(pickle.dumps(function, protocol)) is function
    # A private method's qualified name is no path to it, as for a Python function.
    with pytest.raises(pickle.PicklingError, match="attribute lookup Probe.__hidden"):
        pickle.dumps(Probe._Probe__hidden)


def test_a_block_whose_error_the_manager_suppresses_runs_to_its_end(probe):
    class Suppressing:
        def __enter__(self):
            return "entered"

        def __exit__(self, *exc_info):
            self.seen = exc_info[0]
            return True

    manager = Suppressing()
    assert probe.read(manager) == "after the block" and manager.seen is ValueError
    with pytest.raises(ValueError, match="entered"):
        probe.read(contextlib.nullcontext("entered"))


@pytest.mark.parametrize("raised, error, message", [
    (KeyError, KeyError, ""),
    (KeyError("k"), KeyError, "'k'"),
    (type("NotAnError", (), {}), TypeError, "exceptions must derive from BaseException"),
    (5, TypeError, "exceptions must derive from BaseException"),
])
def test_raise_behaves_as_the_raise_statement(probe, raised, error, message):
    with pytest.raises(error) as caught:
        probe.raise_(raised)
    assert type(caught.value) is error and str(caught.value) == message


def test_except_clause_of_something_that_is_not_an_exception_class(probe):
    def broken():
        raise KeyError("inner")

    assert probe.catch_with(lambda: 7, 5) == 7  # the clause is only tried when there is an error
    assert isinstance(probe.catch_with(broken, (ValueError, KeyError)), KeyError)
    with pytest.raises(TypeError, match="catching classes that do not inherit from BaseException") as caught:
        probe.catch_with(broken, dict)
    assert isinstance(caught.value.__context__, KeyError)


def test_class_statement_refuses_what_a_replaced_prepare_class_gives():
    result = _run(
        """
        import types
        types.prepare_class = lambda name, bases, kwds=None: 42
        try:
            import quorvex.brenkdev.Tabulor
        except TypeError as error:
            print(error)
        """
    )
    assert result.stdout.strip() == "cannot unpack non-iterable int object", result.stderr


def test_instance_attribute_comes_before_our_method(probe):
    probe.template = lambda: "instance"
    assert probe.describe() == "instance"
    del probe.template
    assert probe.describe() == "sub:base"


def test_method_taken_off_its_class_during_the_lookup_still_runs():
    # The instance's namespace is searched after the class's: a key's __eq__ there drops the
    # class's last reference to the method found, which the interpreter still calls.
    result = _run(
        """
        from quorvex._probe._probe_base import Probe
        from quorvex.brenkdev.device import BrenkDevType

        class Key:
            def __hash__(self):
                return hash("template")

            def __eq__(self, other):
                if "template" in vars(Probe):
                    del Probe.template
                return False

        probe = Probe("SN", BrenkDevType.DEV_CONVERTER, None)
        probe.__dict__[Key()] = None
        print(probe.describe(), hasattr(Probe, "template"))
        """
    )
    assert result.stdout.splitlines() == ["base False"], result.stderr


def test_signature_reads_the_defaults_and_annotations_it_started_with(monkeypatch):
    echo = Probe.echo

    class Key:
        def __hash__(self):
            return hash("self")

        def __eq__(self, other):
            echo.__annotations__ = echo.__defaults__ = None
            return False

    monkeypatch.setattr(echo, "__defaults__", echo.__defaults__)
    monkeypatch.setattr(echo, "__annotations__", {Key(): "key", "a": "int"})
    assert str(inspect.signature(echo)) == "(self, a: 'int', b=[], c=None)"
    assert echo.__defaults__ is None


class Noisy:
    """A value whose text is made by Python code: formatting it is seen."""

    def __init__(self):
        self.formatted = 0

    def __str__(self):
        self.formatted += 1
        return "noisy"

    __repr__ = __str__


@pytest.fixture
def quiet_logger():
    logger = logging.getLogger("probe.quiet")
    logger.setLevel(logging.WARNING)
    yield logger
    logger.setLevel(logging.NOTSET)


def test_dropped_record_is_formatted_where_formatting_is_seen(probe, quiet_logger, caplog):
    noisy = Noisy()
    probe.note(quiet_logger, 1, noisy)
    assert noisy.formatted == 1
    probe.note(quiet_logger, 1.5, "text")
    with pytest.raises(TypeError, match="%d format: a real number is required, not str"):
        probe.note(quiet_logger, "1", "text")
    with pytest.raises(OverflowError):
        probe.note(quiet_logger, float("inf"), "text")
    assert not [r for r in caplog.records if r.name == "probe.quiet"]
    quiet_logger.setLevel(logging.DEBUG)
    probe.note(quiet_logger, 2, ["a", {"b": None}])
    assert [r.getMessage() for r in caplog.records if r.name == "probe.quiet"] == ["note 2 ['a', {'b': None}]"]


def test_dropped_record_of_a_large_value_is_formatted_where_formatting_is_seen(probe, quiet_logger):
    def large(inner):
        return [list(range(5000)), {"key": (1.5, inner)}]

    noisy = Noisy()
    probe.note(quiet_logger, 1, large(noisy))
    assert noisy.formatted == 1
    # An int too long for its decimal text fails its conversion.
    for args in [(1, large(10**5000)), (10**5000, "text")]:
        with pytest.raises(ValueError, match="Exceeds the limit"):
            probe.note(quiet_logger, *args)


@pytest.mark.parametrize("log, replaced, message", [
    (lambda probe, logger: probe.note(logger, 2, "text"), "debug", "note 2 text"),
    # Logger.exception hands its record to error.
    (lambda probe, logger: probe.note_failure(logger, 3), "error", "failure 3"),
])
def test_logger_method_replaced_on_its_class_receives_the_dropped_record(
    probe, quiet_logger, monkeypatch, log, replaced, message
):
    quiet_logger.setLevel(logging.CRITICAL)
    log(probe, quiet_logger)  # the logger class as first seen, unchanged
    received = []
    monkeypatch.setattr(logging.Logger, replaced, lambda self, text, *args, **kw: received.append(text))
    log(probe, quiet_logger)
    assert received == [message]


def test_logger_method_replaced_before_our_modules_load_receives_the_dropped_record():
    result = _run(
        """
        import logging

        logging.Logger.debug = lambda self, text, *args, **kw: print("received:", text)
        from quorvex._probe._probe_base import Probe

        logger = logging.getLogger("quiet")
        logger.setLevel(logging.CRITICAL)
        Probe.note(None, logger, 2, "text")
        """
    )
    assert result.stdout.strip() == "received: note 2 text", result.stderr


def test_a_subinterpreter_cannot_import_our_modules():
    result = _run(
        """
        import _xxsubinterpreters as interpreters

        try:
            interpreters.run_string(interpreters.create(), "import quorvex.brenkdev.Convix")
        except interpreters.RunFailedError as error:
            print(error)
        """
    )
    assert result.stdout.strip() == "<class 'ImportError'>: this module runs in the main interpreter only", result.stderr


class Shown:
    def __str__(self):
        return "str-é"

    def __repr__(self):
        return "repr-é"


class Refusing:
    def __str__(self):
        raise LookupError("no text")


@pytest.mark.parametrize("format, values", [
    ("plain %s and %r and %a", ("é", "é", "é")),
    ("%s%s", (1, 2.5)),
    ("100%% of %s", ((1, 2),)),
    ("%s", (Shown(),)),
    ("%r %a", (Shown(), Shown())),
    ("%s %s", ("one",)),
    ("%s", ("one", "two")),
    ("%d and %s", (3, "x")),
    ("%5s|%-3r", ("a", "b")),
    ("%(key)s", ({"key": 1},)),
    ("trailing %", ("x",)),
    ("%s", (Refusing(),)),
    ("%s \U0001f600 %s", ("ü", 7)),
    ("no conversions", ()),
])
def test_text_formatting_is_the_interpreters(format, values):
    def outcome(function):
        try:
            return function(format, values)
        except Exception as error:
            return type(error), str(error)

    assert outcome(_probe_base.percent) == outcome(lambda f, v: f % v)
