"""The scripted instrument that every driver test talks to."""

from quorvex.BrenkPublic import RetCode
from quorvex.BrenkUtils import RetType

from tests.support.instrument import FakeInstrument


def test_exact_text_wins_over_the_command_word():
    fake = FakeInstrument({"FREQ": "0", "FREQ 1": "7", "ECHO": lambda text: text.lower()})

    assert [fake.sendCmd(text) for text in ("FREQ 1\n", "FREQ 2\n", "ECHO A B\r\n")] == ["7", "0", "echo a b"]
    assert fake.sent == ["FREQ 1", "FREQ 2", "ECHO A B"]
    assert fake.sent_raw == ["FREQ 1\n", "FREQ 2\n", "ECHO A B\r\n"]


def test_reply_lists_are_served_in_order_and_running_out_is_recorded():
    failed = RetType(RetCode.ERROR, "timeout")
    fake = FakeInstrument({"UDGETSTATE": ["0000", failed]})

    assert fake.sendCmd("UDGETSTATE\n") == "0000"
    assert fake.sendCmd("UDGETSTATE\n") is failed
    assert fake.sendCmd("UDGETSTATE\n").RetCode is RetCode.ERROR_CMD
    assert fake.exhausted == ["UDGETSTATE"]

    fake.script({"UDGETSTATE": ["1111"]})
    assert fake.sendCmd("UDGETSTATE\n") == "1111"


def test_link_events_and_unscripted_commands_are_recorded_in_order():
    fake = FakeInstrument()

    fake.closeConnection()
    fake.initConnection()
    reply = fake.sendCmd("GET_SN\r\n")

    assert reply.RetCode is RetCode.ERROR_CMD
    assert fake.events == [("close",), ("init",), ("send", "GET_SN")]
    assert fake.unscripted == ["GET_SN"]
    fake.forget()
    assert (fake.events, fake.sent_raw, fake.unscripted) == ([], [], [])
