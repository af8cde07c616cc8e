"""Number types that tell comparisons apart."""


class UnequalInt(int):
    """An int that `!=` calls unequal to everything, while `==` compares it as an int: a test of
    equality must ask `==`, not negate `!=`."""

    def __ne__(self, other):
        return True

    __hash__ = int.__hash__
