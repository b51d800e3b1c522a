#!/usr/bin/python3
"""Checks the records of one run in a day's file.

    record_texts.py FILE EXPECTED

FILE holds one run with LogExit=1: its task line, the records of its output,
its end record. EXPECTED is a Python expression that gives the texts of the
output's records, a list of byte strings in the file's code page. Exits 0
when they are exactly those records, else 1 with their sizes against the
sizes expected on standard error.
"""
import re
import sys

data = open(sys.argv[1], "rb").read()
expected = eval(sys.argv[2])  # the caller's own list
records = re.split(rb"(?:^|\r\n)\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\t", data)
texts = records[2:-1]  # after the task line, before the end record
sizes = [len(text) for text in texts]
if texts != expected:
    same = b"".join(texts) == b"".join(expected)
    sys.exit(f"records of {sizes} bytes; expected {[len(t) for t in expected]}"
             + (" (the same bytes, cut elsewhere)" if same else " (other bytes)"))
print(f"records of {sizes} bytes")
