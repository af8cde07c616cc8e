"""A scripted stand-in for the link to an instrument."""

from collections import deque

from quorvex.BrenkPublic import RetCode
from quorvex.BrenkUtils import RetType


class FakeInstrument:
    """Answers commands from a script and records every link event.

    A script maps a command text (without terminator) to a reply:
    - a text, returned for every send;
    - a list or tuple of replies, served one per send, in order;
    - a callable, given the command text, returning a reply;
    - a RetType, returned as a failed exchange would be.
    An exact command text is looked up first, then the command word (the text
    before the first blank), so "FREQ" answers "FREQ 24000000" too.

    A command with no script, or whose list of replies has run out, gets a
    failure record and is listed in `unscripted` or `exhausted`.
    """

    def __init__(self, script=None):
        self._script = {}
        self.events = []      # ("send", text), ("close",), ("init",) in order
        self.sent_raw = []    # texts as sent, terminator included
        self.unscripted = []
        self.exhausted = []
        self.script(script or {})

    def script(self, replies):
        """Add or replace scripted replies; a list restarts from its first reply."""
        for command, reply in replies.items():
            self._script[command] = deque(reply) if isinstance(reply, (list, tuple)) else reply

    @property
    def sent(self):
        """Texts sent, without their terminator."""
        return [event[1] for event in self.events if event[0] == "send"]

    def forget(self):
        """Drop what was recorded so far (for instance, a driver's start-up)."""
        self.events.clear()
        self.sent_raw.clear()
        self.unscripted.clear()
        self.exhausted.clear()

    # The link protocol used by Device.

    def sendCmd(self, text):
        command = text.rstrip("\r\n")
        self.sent_raw.append(text)
        self.events.append(("send", command))
        return self._reply(command)

    def closeConnection(self):
        self.events.append(("close",))

    def initConnection(self):
        self.events.append(("init",))

    def _reply(self, command):
        key = command if command in self._script else command.split(" ", 1)[0]
        if key not in self._script:
            self.unscripted.append(command)
            return RetType(RetCode.ERROR_CMD, f"unscripted command: {command!r}")
        reply = self._script[key]
        if isinstance(reply, deque):
            if not reply:
                self.exhausted.append(command)
                return RetType(RetCode.ERROR_CMD, f"no reply left for {command!r}")
            reply = reply.popleft()
        return reply(command) if callable(reply) else reply
