"""Which thread wakes which during a create + close on the hub-linked S3 filespace, and from where:
runs bench_small_calls_s3.py --profile create+close, records the kernel's sched_waking events of
the loop's process with the waker's call stack (perf record --call-graph dwarf) beside its
fdatasync calls, and prints the wakes a cycle (one cycle = one fdatasync) by whom they wake (the
caller's own thread, another thread of the process, a kernel worker) and by the waker's code: the
first frames of the stack below the futex and dispatcher plumbing, outermost last.

On a VM a wake that finds its thread's core idle costs the waker ~20 us in the futex call and the
woken thread ~20 us before it runs, so each line is a hop onto a sleeping thread worth asking
about. A wake made from an interrupt (a timed wait running out, a disk's completion) shows the
stack of whatever ran on that core. The dwarf stacks slow the loop, so figures are per cycle, not
per second; compare two builds by running this alternately on both.

Needs root (perf). Not run by the tests: run it by hand, e.g.
  ZELTORANE_HUB_DOMAIN_SUFFIX=... python3 wake_map.py --python ../../build/python --cores 12-14"""

import argparse
import collections
import os
import re
import subprocess
import sys
import tempfile

from create_close_loop import create_close_loop

# Frames that say how a wake is made, not why: the kernel's, the futex and condition variable,
# Asio's scheduler, the dispatcher's enqueueing and the actor references' telling.
PLUMBING = re.compile(
    r"^(\[unknown\]|__|_raw|try_to_wake|wake_up|futex|do_|entry_|syscall|x64|ttwu|schedule|"
    r"pthread|___pthread|std::|boost::|start_thread|clone|ThreadPoolDispatcher<|WaitableWord::|"
    r"ActorHost::Tell|LocalActorRef::Tell)")
EVENT = re.compile(r"\s*(\S.*?)\s+(\d+)\s+\[(\d+)\]\s+([\d.]+):\s+(\S+):\s*(.*)")
FRAME = re.compile(r"\s*[0-9a-f]+ (.+?)(\+0x[0-9a-f]+)? \((.*)\)$")


def waker_code(lines, depth):
    names = []
    for line in lines:
        frame = FRAME.match(line)
        if not frame or "kernel" in frame.group(3):
            continue
        name = frame.group(1)
        if PLUMBING.match(name):
            continue
        # Template arguments make a frame unreadably long; the class and method say enough.
        names.append(re.sub(r"<.*>(?=::|$)", "<>", name)[:80])
        if len(names) == depth:
            break
    return " < ".join(names) or "(no frame of ours)"


def report(script_text, caller_tid, depth):
    cycles = 0
    wakes = collections.Counter()
    for block in script_text.split("\n\n"):
        lines = block.strip("\n").split("\n")
        event = EVENT.match(lines[0]) if lines else None
        if not event:
            continue
        name, rest = event.group(5), event.group(6)
        if name.endswith("sys_enter_fdatasync"):
            cycles += 1
            continue
        if not name.endswith("sched_waking"):
            continue
        target = re.search(r"comm=(\S+) pid=(\d+)", rest)
        if target is None:
            continue
        if target.group(2) == caller_tid:
            whom = "caller"
        elif target.group(1).startswith("kworker"):
            whom = "kworker"
        else:
            whom = "thread"
        wakes[(whom, waker_code(lines[1:], depth))] += 1
    if cycles == 0:
        sys.exit("no fdatasync recorded")
    total = sum(wakes.values())
    print(f"{cycles} cycles, {total / cycles:.2f} wakes a cycle; wakes a cycle, whom, waker's code")
    for (whom, code), count in wakes.most_common():
        if count / cycles < 0.02:
            break
        print(f"{count / cycles:5.2f}  {whom:<8} {code}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--python", required=True, help="the build's python folder")
    parser.add_argument("--cores", required=True, help="as bench_small_calls_s3.py takes them")
    parser.add_argument("--seconds", type=float, default=0.8)
    parser.add_argument("--depth", type=int, default=6, help="frames of the waker's code shown")
    arguments = parser.parse_args()
    with create_close_loop(arguments.python, arguments.cores) as pid:
        with tempfile.TemporaryDirectory() as folder:
            data = os.path.join(folder, "perf.data")
            subprocess.run(
                ["perf", "record", "-q", "-e", "sched:sched_waking", "-e",
                 "syscalls:sys_enter_fdatasync", "--call-graph", "dwarf,16384", "-p", pid, "-o",
                 data, "--", "sleep", str(arguments.seconds)],
                check=True, capture_output=True)
            text = subprocess.run(["perf", "script", "-i", data], check=True,
                                  capture_output=True, text=True).stdout
    # The loop's own thread is the process's first: its id is the process id.
    report(text, pid, arguments.depth)


if __name__ == "__main__":
    main()
