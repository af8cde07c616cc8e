"""Client of the table database service."""


class DBQueryer:
    """Queryer for one database table; requests are served in a later release."""

    def __init__(self, table_name):
        self.table_name = table_name
