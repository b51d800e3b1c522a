#!/usr/bin/env python3
"""What the test scripts ask of the machine's processes, read from /proc.

Any process may end while it is read: one that has gone is skipped, and no
look fails for it. Processes the reader may not look into (another user's,
when not root) are skipped too.

  procs.py tagged NAME=VALUE [PID...]
                                  processes whose environment holds NAME=VALUE,
                                  the PIDs aside
  procs.py holders DIR...         processes that hold a file under DIR: their
                                  program, working folder, or an open file
  procs.py describe PID...        one line per process: id, state, parent,
                                  command line
Each found process is one line: "pid<TAB>what<TAB>command line". The
processes of this look itself (this reader and its parent shell) are left
out.
"""
import os
import sys

SELF = {os.getpid(), os.getppid()}


def pids():
    for name in os.listdir("/proc"):
        if name.isdigit() and int(name) not in SELF:
            yield int(name)


def read(pid, what):
    try:
        with open(f"/proc/{pid}/{what}", "rb") as f:
            return f.read()
    except OSError:
        return None


def link(pid, what):
    try:
        return os.readlink(f"/proc/{pid}/{what}")
    except OSError:
        return None


def command_line(pid):
    raw = read(pid, "cmdline")
    if not raw:
        comm = read(pid, "comm")
        return "[" + (comm or b"?").decode(errors="replace").strip() + "]"
    return raw.rstrip(b"\0").replace(b"\0", b" ").decode(errors="replace")


def state(pid):
    stat = read(pid, "stat")
    if not stat:
        return "?", "?"
    fields = stat[stat.rfind(b")") + 2:].split()
    return fields[0].decode(), fields[1].decode()


def under(path, roots):
    return path is not None and any(path == r or path.startswith(r + "/") for r in roots)


def tagged(tag):
    wanted = tag.encode()
    for pid in pids():
        environ = read(pid, "environ")
        if environ and wanted in environ.split(b"\0"):
            phase = [v[19:].decode(errors="replace") for v in environ.split(b"\0")
                     if v.startswith(b"VORLANE_TEST_PHASE=")]
            yield pid, "phase " + phase[0] if phase else "tagged"


def holders(roots):
    roots = [os.path.realpath(r) for r in roots]
    for pid in pids():
        held = []
        for what in ("exe", "cwd", "root"):
            if under(link(pid, what), roots):
                held.append(what + "=" + link(pid, what))
        try:
            fds = os.listdir(f"/proc/{pid}/fd")
        except OSError:
            fds = []
        for fd in fds:
            target = link(pid, "fd/" + fd)
            if under(target, roots):
                held.append(f"fd {fd}={target}")
        if held:
            yield pid, " ".join(held)


def main():
    command, args = sys.argv[1], sys.argv[2:]
    if command == "tagged":
        SELF.update(int(p) for p in args[1:])
        found = tagged(args[0])
    elif command == "holders":
        found = holders(args)
    elif command == "describe":
        found = ((int(p), "state {} parent {}".format(*state(int(p)))) for p in args
                 if read(int(p), "stat") is not None)
    else:
        sys.exit(f"procs.py: unknown command {command}")
    for pid, what in found:
        print(f"{pid}\t{what}\t{command_line(pid)}", flush=True)


main()
