"""What the benches that compare ours with bench/reference/ share."""

import logging


class Records(logging.Handler):
    """Keeps (logger, level, message) of every record, to compare both sides' logs."""

    def __init__(self):
        super().__init__()
        self.seen = []

    def emit(self, record):
        self.seen.append((record.name, record.levelname, record.getMessage()))


def print_header():
    print(f"{'operation':36} {'ours µs':>9} {'python µs':>10} {'ratio':>6}")


def print_row(name, ours, python):
    print(f"{name:36} {ours:9.2f} {python:10.2f} {ours / python:6.2f}")
