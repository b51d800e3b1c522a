#!/usr/bin/python3
"""Checks that a day's file holds whole records only.

    whole_records.py FILE [BEFORE]

A record is "yyyy-mm-dd hh:mm:ss" TAB text CR LF, its text free of CR LF, so
the file splits at CR LF into records. Each must start with a valid stamp,
and none may hold a stamp after its start: that would be a record glued to
the end of another, torn one. A record torn by a write that stopped part-way
may be short, even cut inside its stamp, but the writer that comes after
ends its line with CR LF first, so the next record still starts a line of its
own. The file's last bytes may be such a torn record.

With BEFORE (a file that holds what the day's file held before the program
wrote to it), FILE must start with exactly those bytes, and when they ended
inside a line, CR LF must follow them; the rest is checked as above.

Exits 0 when all holds, else 1 with the first fault on standard error.
"""
import re
import sys

STAMP = re.compile(rb"\d{4}-(0[1-9]|1[0-2])-(0[1-9]|[12]\d|3[01]) ([01]\d|2[0-3]):[0-5]\d:[0-5]\d\t")
TEMPLATE = b"0000-00-00 00:00:00\t"


def stamp_prefix(text):
    """True when text is the start of a stamp, cut before its TAB."""
    if len(text) >= len(TEMPLATE):
        return False
    return all((t == ord("0") and chr(c).isdigit()) or (t != ord("0") and c == t)
               for c, t in zip(text, TEMPLATE))


def main():
    name = sys.argv[1]
    data = open(name, "rb").read()
    start = 0
    if len(sys.argv) > 2:
        before = open(sys.argv[2], "rb").read()
        if not data.startswith(before):
            sys.exit(f"{name}: what was there before is changed: {data[:len(before) + 40]!r}")
        start = len(before)
        if before and not before.endswith(b"\n"):
            if data[start:start + 2] != b"\r\n":
                sys.exit(f"{name}: the line that was torn is continued: "
                         f"{data[max(0, start - 40):start + 60]!r}")
            start += 2
    records = data[start:].split(b"\r\n")
    for n, record in enumerate(records):
        last = n == len(records) - 1
        if last and not record:
            break  # the file ends with CR LF
        if not STAMP.match(record) and not (record and stamp_prefix(record)):
            sys.exit(f"{name}: record {n} does not start with a stamp: {record[:80]!r}")
        glued = STAMP.search(record, 1)
        if glued:
            at = glued.start()
            sys.exit(f"{name}: record {n} has another glued to it: "
                     f"{record[max(0, at - 40):at + 40]!r}")


if __name__ == "__main__":
    main()
