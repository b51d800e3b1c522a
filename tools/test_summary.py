#!/usr/bin/env python3
"""The end of tools/test.sh: one table of its phases and how each went.

test_summary.py RESULTS RESTARTS: RESULTS holds one folder per phase, in the
order they ran: "phase" (name, exit status, seconds, tab-separated), the
junit files of its ctest runs and "steps" ("pass NAME" / "fail NAME" for a
step that is not a ctest test). RESTARTS names the Wine starts made twice.
Exits 1 when a phase failed.
"""
import glob
import os
import sys
import xml.etree.ElementTree as ET


def phase_counts(folder):
    passed, failed, skipped, names = 0, 0, 0, []
    for junit in sorted(glob.glob(os.path.join(folder, "*.xml"))):
        try:
            cases = ET.parse(junit).getroot().iter("testcase")
        except ET.ParseError:
            names.append(f"({os.path.basename(junit)} unreadable)")
            continue
        for case in cases:
            status = case.get("status")
            if status == "run":
                passed += 1
            elif status == "notrun":
                skipped += 1
            else:
                failed += 1
                names.append(case.get("name"))
    steps = os.path.join(folder, "steps")
    if os.path.exists(steps):
        for line in open(steps, encoding="utf-8", errors="replace"):
            result, _, name = line.rstrip("\n").partition(" ")
            if result == "pass":
                passed += 1
            else:
                failed += 1
                names.append(name)
    return passed, failed, skipped, names


def main():
    results, restarts = sys.argv[1], sys.argv[2]
    rows = []
    any_failed = False
    folders = sorted((f for f in os.listdir(results) if f.isdigit()), key=int)
    for folder in folders:
        path = os.path.join(results, folder)
        try:
            name, status, seconds = open(os.path.join(path, "phase")).read().rstrip("\n").split("\t")
        except (OSError, ValueError):
            continue
        passed, failed, skipped, names = phase_counts(path)
        ok = status == "0" and failed == 0
        any_failed |= not ok
        outcome = "passed" if ok else ("FAILED" if failed else f"FAILED (status {status})")
        rows.append((name, outcome, f"{int(seconds) // 60}:{int(seconds) % 60:02d}", str(passed),
                     str(failed), str(skipped), ", ".join(names)))
    header = ("phase", "result", "time", "passed", "failed", "skipped", "failed tests")
    widths = [max(len(r[i]) for r in rows + [header]) for i in range(6)]
    print("  ".join(h.ljust(w) for h, w in zip(header, widths)) + "  " + header[6])
    for row in rows:
        print("  ".join(c.ljust(w) for c, w in zip(row, widths)) + "  " + row[6])
    twice = [line.strip() for line in open(restarts, encoding="utf-8", errors="replace")
             if line.strip()] if os.path.exists(restarts) else []
    print(f"Wine starts made twice (lost before the program ran): {len(twice)}")
    for line in twice:
        print("  " + line)
    sys.exit(1 if any_failed else 0)


main()
