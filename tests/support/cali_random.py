"""Random calibration CSV files: every kind of row, in a random board layout, with malformed
cells, short and long rows, rows out of order, quoting, CR and CRLF line ends, NUL characters,
a byte-order mark and bytes that are not UTF-8. Most files are sound, so that the rows after a
fault are read too; the same seed gives the same file."""

import random

from tests.support.cali_csv import SN, CaliCsv

# Texts that int() or float() take in a form of their own, or refuse.
ODD_NUMBERS = ["", " ", " 7 ", "+3", "-0", "1_000", "1__0", "0x10", "1.5", "-2.55", ".5", "5.", "1e3", "-1E-3",
               "inf", "-Infinity", "iNfInItY", "+nan", "1e400", "1e99999999999999999999", "99999999999999999999",
               "\uff10\uff17", "\u0663", "\u0663.5", "seven", "4\u00a0", "\u20073", "\t5", "0" * 30 + "1",
               "0." + "1" * 70]
ODD_TEXTS = ["", " ", "TX ", "rx", "01", "1 ", "\u00e9", "BOARD", "0", "-1", "2.0"]


def random_file(rng: random.Random):
    """(board layout, frequency, file bytes) of one random file of the serial number SN."""
    layout = (rng.randint(1, 3), rng.randint(1, 2), rng.randint(1, 3))
    fcenter = rng.choice(["28", "28.0", "27.5", "29"])
    csv = CaliCsv(sn=SN if rng.random() < 0.9 else "OTHER", fcenter=fcenter, ver=rng.choice(["3.0.0", "3.0.0", "2.0.0", "10.0.0"]), boards=layout[0],
                  ics=layout[1], channels=layout[2])
    rows = csv.rows[:-1]
    for _ in range(rng.randint(0, 40)):
        rows.insert(rng.randint(7, len(rows)), _data_row(rng, layout))
    rows.append(["END"])
    for _ in range(rng.choice([0, 0, 0, 1, 2])):
        _break(rng, rows)
    return layout, float(fcenter), _encode(rng, rows)


def _data_row(rng, layout):
    boards, ics, channels = layout
    row = ["DATA", rng.choice(["TX", "RX"]), "BOARD", str(rng.randint(1, boards)), "CHIP", str(rng.randint(1, ics)),
           "CH", str(rng.randint(1, channels)), "GAIN", "", rng.choice(["-2.5", "0.5", "0.35", "-0.35", "2.55", "10"]),
           "PHASE", rng.choice(["0", "090", "45", "-5"]), "COM", str(rng.randint(1, 3)), "",
           str(rng.randint(-50, 50)), str(rng.randint(0, 500)), "", repr(rng.uniform(-20, 20)),
           rng.choice(["0.5", "-0.25", "12", repr(rng.random())])]
    if rng.random() < 0.1:
        row += ["extra"] * rng.randint(1, 3)
    # A row the fast reading must leave to the generic one, or read as it would.
    if rng.random() < 0.15:
        at = rng.choice([1, 3, 5, 7, 10, 12, 14, 16, 17, 19, 20])
        row[at] = rng.choice(ODD_NUMBERS if at in (10, 12, 16, 17, 19, 20) else ODD_TEXTS)
    return row


def _break(rng, rows):
    """One fault: a changed cell, a cut or lengthened row, a moved, repeated or new row."""
    at = rng.randrange(len(rows))
    row = rows[at]
    fault = rng.randrange(8)
    if fault == 0 and len(row) > 1:
        row[rng.randrange(1, len(row))] = rng.choice(ODD_NUMBERS)
    elif fault == 1 and len(row) > 1:
        row[rng.randrange(1, len(row))] = rng.choice(ODD_TEXTS)
    elif fault == 2:
        del row[rng.randrange(len(row)):]
    elif fault == 3:
        rows.insert(rng.randrange(len(rows) + 1), list(row))
    elif fault == 4:
        rows.insert(rng.randrange(len(rows) + 1), rows.pop(at))
    elif fault == 5:
        rows.insert(rng.randrange(len(rows) + 1), rng.choice([[], [""], ["", "", ""], ["UNKNOWN", "1"], ["END"],
                                                              ["data"], ["VER", ""], ["SN", "OTHER"]]))
    elif fault == 6:
        row.extend(rng.choice(ODD_NUMBERS) for _ in range(rng.randint(1, 3)))
    else:
        rows[at] = [rng.choice(["VER", "DR", "OFFSET_TX", "COMDR", "TEMPADC", "TC", "COMSTEPDR", "DATA", "END"]),
                    *row[1:]]


def _encode(rng, rows):
    quoted = rng.random() < 0.15
    lines = [",".join('"' + cell.replace('"', '""') + '"' if quoted and rng.random() < 0.5 else cell for cell in row)
             for row in rows]
    if rng.random() < 0.1:
        at = rng.randrange(len(lines))
        lines[at] += rng.choice(['"', ',"x', ',"a\nb"', ',"x""y"z', ',a"b'])   # a stray or unclosed quote
    ending = rng.choice(["\n", "\n", "\r\n", "\r"])
    text = ending.join(lines) + rng.choice([ending, ""])
    if rng.random() < 0.2:
        text = _scatter(rng, text, "\0")
    if rng.random() < 0.05:
        text = "\ufeff" + text
    data = text.encode()
    if rng.random() < 0.05:
        at = rng.randrange(len(data) + 1)
        data = data[:at] + rng.choice([b"\xff", b"\xe9", b"\xc3"]) + data[at:]
    return data


def _scatter(rng, text, char):
    for _ in range(rng.randint(1, 4)):
        at = rng.randrange(len(text) + 1)
        text = text[:at] + char + text[at:]
    return text
