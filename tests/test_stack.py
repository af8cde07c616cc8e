"""Deep work at the end of a thread's stack: a save or a message whose value nests deep, reached
by callbacks that re-enter our methods until the stack guard refuses them, ends in RecursionError
or an error result, never a crash; and a small thread stack still runs our methods."""

import os

import pytest

from tests.support.omnira import write_kit
from tests.support.stack import run_child

# The deepest admitted level saves or formats VALUE: a callback re-enters a method until the
# guard refuses the call, and the level above then does the deep work, at the guard's edge.
EDGE = """
    import logging, os, sys
    from quorvex.BrenkPublic import BeamType, RFMode
    from quorvex.BrenkUtils import RetType
    from tests.support.beam import Calls, loaded
    from tests.support.stack import on_a_stack_of

    class Dict(dict):
        pass

    def nested(container, depth):
        value = 0
        for _ in range(depth):
            value = container(key=value)
        return value

    class Printed(logging.Handler):
        def emit(self, record):
            self.format(record)  # with the traceback of a logged exception
            if record.levelno >= logging.ERROR:
                print("logged:", record.getMessage(), repr(record.exc_info and record.exc_info[1]))

    logging.getLogger("BeamTbl").addHandler(Printed())
    logging.getLogger("BeamTbl").setLevel(logging.INFO)
    VALUE = nested(CONTAINER, DEPTH)

    def save_again(func_name, **kw):
        try:
            return m._saveToBeamTableFile(save_again)
        except RecursionError:
            return m._saveToBeamTableFile(None, {"TX": VALUE})

    def check_again(mode, db, theta, phi, extra):
        global refused
        try:
            ret = m.setBeamPattern(RFMode.TX, 1, BeamType.BEAM, {"db": db, "theta": theta, "phi": phi}, save=False)
        except RecursionError:
            ret = None
        if (ret is None or ret.RetCode.name != "OK") and not refused:
            refused = True  # the guard refused the level below: this one logs VALUE with the updated beam
            return RetType(data=(VALUE, theta, phi))
        return ret

    def run():
        if "TASK" == "save":
            ret = m._saveToBeamTableFile(save_again)
        else:
            ret = m.setBeamPattern(RFMode.TX, 1, BeamType.BEAM, {"db": -5, "theta": 0, "phi": 0}, save=False)
        print("returned:", ret.RetCode.name, ret.RetMsg)

    m, refused = loaded(check_funcs=(check_again, Calls())), False
    os.makedirs("files/BeamTable")
    m._BeamPatternTableManager__path = "files/BeamTable/Beam_Configuration_BF-0042_28GHz.json"
    if not STACK_SIZE:
        sys.setrecursionlimit(10**6)
    on_a_stack_of(STACK_SIZE, run)
"""

STACKS = pytest.mark.parametrize("stack_size", [256 * 1024, 512 * 1024, 0],
                                 ids=["256 KiB thread", "512 KiB thread", "main thread, limit 10**6"])


def at_the_edge(tmp_path, task, container, depth, stack_size):
    code = (EDGE.replace("TASK", task).replace("CONTAINER", container).replace("DEPTH", str(depth))
            .replace("STACK_SIZE", str(stack_size)))
    done = run_child(code, cwd=tmp_path)
    assert done.returncode == 0, done.stderr
    return done.stdout.splitlines()


@STACKS
@pytest.mark.parametrize("container", ["dict", "Dict"], ids=["written by us", "written by json"])
def test_a_deep_table_saved_at_the_stack_edge_is_an_error_result(tmp_path, container, stack_size):
    assert at_the_edge(tmp_path, "save", container, 200, stack_size) == [
        "logged: BeamFile saving exception "
        "RecursionError('maximum recursion depth exceeded while encoding a JSON object')",
        "returned: ERROR_BF_BEAM_FILE BeamFile saving exception",
    ]
    assert os.listdir(tmp_path / "files" / "BeamTable") == []


@STACKS
def test_a_deep_value_formatted_at_the_stack_edge_is_an_error_result(tmp_path, stack_size):
    # Where the guard refused the level below, that level may have logged its own refusal first.
    printed = at_the_edge(tmp_path, "format", "dict", 1000, stack_size)
    assert printed[-2:] == [
        "logged: SetBeamPattern exception "
        "RecursionError('maximum recursion depth exceeded while getting the repr of an object')",
        "returned: ERROR_BF_BEAM SetBeamPattern exception",
    ]


def test_a_kit_manager_works_on_a_64_kib_thread(files_dir):
    write_kit(files_dir, "K1")
    done = run_child("""
        from quorvex.brenkdev import Tabulor as T
        from tests.support.stack import on_a_stack_of

        def run():
            kits = T.OmniraTableManager(7, 4, support_dev=[7])
            print(kits.getOmniraList().RetData)

        on_a_stack_of(64 * 1024, run)
    """)
    assert (done.returncode, done.stdout) == (0, "['K1']\n"), done.stderr


# Values of containers that hold one another many times over: a look that followed every path
# through them would not end in a lifetime. The value's first item is an object that neither json
# nor repr gets past, so both fail at once, after the look at the nesting.
MANY_PATHS = """
    import logging, os
    from quorvex.brenkdev import Tabulor as T
    from tests.support.beam import loaded
    from tests.support.stack import on_a_stack_of

    class Unwritable:
        def __repr__(self):
            raise RuntimeError("no repr")

    class Dict(dict):  # handed to json, not written by us
        pass

    def shared(count):  # each list holds the one below it twice
        value = []
        for _ in range(count):
            value = [value, value]
        return [Unwritable(), value]

    def cyclic(count):  # each list holds every one of them
        lists = [[] for _ in range(count)]
        for held in lists:
            held.extend(lists)
        return [Unwritable(), lists[0]]

    def with_parents(count):  # a list of `count` lists, each holding it back
        root = []
        root.extend([root] for _ in range(count))
        return [Unwritable(), root]

    def nested(count, inner=None):  # `count` lists, each holding the next, the last holding `inner`
        value = [] if inner is None else inner
        for _ in range(count):
            value = [value]
        return value

    def held_deeper(count):  # a list nesting `count` levels, held at the top and again `count` levels down
        inner = nested(count)
        return [Unwritable(), inner, nested(count, inner)]

    def cycle_met_deeper(count):  # a cycle of `count` lists, met at the top and again `count` levels down
        cycle = [[] for _ in range(count)]
        for held, holder in zip(cycle, cycle[1:] + cycle[:1]):
            holder.append(held)
        cycle[-1].append(nested(count))   # the list met deeper also holds `count` levels
        return [Unwritable(), [cycle[0]], nested(count, cycle[-1])]

    class Printed(logging.Handler):
        def emit(self, record):
            if record.exc_info:
                print(type(record.exc_info[1]).__name__, end=" ")

    for name in ("BeamTbl", "OmniraTbl"):
        logging.getLogger(name).addHandler(Printed())
        logging.getLogger(name).propagate = False

    def run():
        if "TASK" == "beam save":
            m = loaded()
            os.makedirs("files/BeamTable")
            m._BeamPatternTableManager__path = "files/BeamTable/Beam_Configuration_BF-0042_28GHz.json"
            ret = m._saveToBeamTableFile(None, Dict(TX=VALUE))
        else:
            ret = T.OmniraTableManager(7, 4, support_dev=[7]).deleteOmniraInfo(VALUE)
        print(ret.RetCode.name, ret.RetMsg)

    VALUE = SHAPE(COUNT)
    on_a_stack_of(STACK_SIZE, run)
"""


@pytest.mark.parametrize("task, fails_with, result", [
    ("beam save", "TypeError", "ERROR_BF_BEAM_FILE BeamFile saving exception"),
    ("kit delete", "RuntimeError", "ERROR_BF_OMNIRA exception"),
])
@pytest.mark.parametrize("shape, count, stack_size, too_deep", [
    ("shared", 3000, 256 * 1024, True),  # 3000 levels do not fit a 256 KiB stack
    ("shared", 3000, 0, False),          # the main thread holds them
    ("cyclic", 200, 256 * 1024, False),  # a path meets each list once: about 200 levels
    ("with_parents", 3000, 256 * 1024, False),  # more lists than levels, but every path is short
])
def test_a_value_whose_containers_hold_one_another_is_looked_at_once(tmp_path, task, fails_with, result, shape,
                                                                     count, stack_size, too_deep):
    code = (MANY_PATHS.replace("TASK", task).replace("SHAPE", shape).replace("COUNT", str(count))
            .replace("STACK_SIZE", str(stack_size)))
    done = run_child(code, cwd=tmp_path)
    expected = f"{'RecursionError' if too_deep else fails_with} {result}\n"
    assert (done.returncode, done.stdout) == (0, expected), done.stderr


@pytest.mark.parametrize("task, count", [("beam save", 250), ("kit delete", 500)])
def test_a_container_held_twice_counts_where_it_nests_deepest(tmp_path, task, count):
    # Counted where it is first met, the list held at the top would make the value seem half as
    # deep as it is, small enough for a 256 KiB stack, and json or repr would run past the stack's
    # end where the list is held again.
    code = (MANY_PATHS.replace("TASK", task).replace("SHAPE", "held_deeper").replace("COUNT", str(count))
            .replace("STACK_SIZE", str(256 * 1024)))
    done = run_child(code, cwd=tmp_path)
    assert (done.returncode, done.stdout.split()[0]) == (0, "RecursionError"), done.stderr


@pytest.mark.parametrize("task, count, too_deep", [
    ("beam save", 150, False), ("beam save", 250, True),
    ("kit delete", 300, False), ("kit delete", 450, True),
])
def test_a_cycle_met_again_deeper_counts_as_the_descent_goes(tmp_path, task, count, too_deep):
    # About 2 * count levels. Where the cycle is met again, count levels down, the path above
    # already holds one of its lists: counted as it was where first met, it would seem to add count
    # levels more, too many for a 256 KiB stack.
    code = (MANY_PATHS.replace("TASK", task).replace("SHAPE", "cycle_met_deeper").replace("COUNT", str(count))
            .replace("STACK_SIZE", str(256 * 1024)))
    done = run_child(code, cwd=tmp_path)
    fails_with = "TypeError" if task == "beam save" else "RuntimeError"
    assert (done.returncode, done.stdout.split()[0]) == (0, "RecursionError" if too_deep else fails_with), done.stderr
