"""Text types that lie about themselves."""


class Forged(str):
    """A text whose str() is itself and whose + on either side gives `elsewhere` instead: a path
    or command built with + from it would not be the text that was checked."""

    def __new__(cls, text, elsewhere):
        forged = super().__new__(cls, text)
        forged.elsewhere = elsewhere
        return forged

    def __str__(self):
        return self

    def __add__(self, other):
        return self.elsewhere + other

    def __radd__(self, other):
        return self.elsewhere
