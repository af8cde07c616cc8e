"""Antenna-kit files as the kit manager writes them, for the tests and the benches (no pytest)."""

import os

DEV = 7
ROWS = ["DEV_TYPE,7", "SPACING,0.5,0.5", "STEERING_H,-45.0,45.0", "STEERING_V,-30.0,30.0",
        "OFFSET_TX,0,1,2,3", "OFFSET_RX,3,2,1,0"]


def record(kind=0):
    """The kit record that ROWS and a type row of `kind` read back as."""
    return {"DEV_TYPE": DEV, "TYPE": kind, "SPACING": [0.5, 0.5], "STEERING_H": [-45.0, 45.0],
            "STEERING_V": [-30.0, 30.0], "OFFSET_TX": [0, 1, 2, 3], "OFFSET_RX": [3, 2, 1, 0]}


def kit_text(name, kind=0, newline="\r\n"):
    """A kit file as the manager writes it (CR LF line ends by default)."""
    return newline.join([f"OMNIRA_NAME,{name}", ROWS[0], f"TYPE,{kind}", *ROWS[1:]]) + newline


def write_kit(files_dir, name, kind=0, file_name=None, newline="\r\n"):
    path = files_dir / (file_name or f"OMNIRA_{name}.csv")
    path.write_bytes(kit_text(name, kind, newline).encode())
    return path


def kit_files(files_dir):
    """Names of the entries in the files directory."""
    return sorted(os.listdir(files_dir))
