"""One small call in a loop on the in-memory filespace, for a profiler: warms up, then runs the
named call --calls times between two marks. Under callgrind the marks zero the counters and dump
them (so the profile holds only the loop); elsewhere they only print the time per call. Run by
hand:
  valgrind --tool=callgrind --callgrind-out-file=out.%p python3 profile_small_calls.py read
and take each function's cost over --calls. The callers' spin-waits are left in the profile:
subtract them (their cost under callgrind says nothing about a real run)."""

import argparse
import os
import subprocess
import time

from memfs_session import memfs_filesystem

DATA = os.urandom(4096)


def callgrind(option):
    # Quietly nothing outside callgrind: the tool is not there or answers that no run is found.
    subprocess.run(["callgrind_control", option, str(os.getpid())],
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)


def make_work(fs, call, listed):
    handle = fs.open("/entry", "w")
    fs.write(handle, DATA)
    fs.close(handle)
    if call == "get_entry":
        return lambda _: fs.get_entry("/entry")
    if call == "read":
        reading = fs.open("/entry", "r")
        return lambda _: fs.read(reading, 4096, 0)
    if call == "create":
        return lambda index: fs.close(fs.create(f"/new-{index}"))
    if call == "read_dir":
        fs.create_dir("/listed")
        for index in range(listed):
            fs.close(fs.create(f"/listed/file-{index:05}"))
        return lambda _: fs.read_dir("/listed")
    raise SystemExit(f"unknown call {call!r}: get_entry, read, create or read_dir")


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("call", choices=["get_entry", "read", "create", "read_dir"])
    parser.add_argument("--calls", type=int, default=400)
    parser.add_argument("--warm-up", type=int, default=200)
    parser.add_argument("--listed", type=int, default=2000,
                        help="entries of the directory that read_dir lists (a call per listing)")
    arguments = parser.parse_args()
    with memfs_filesystem() as (_, fs):
        work = make_work(fs, arguments.call, arguments.listed)
        for index in range(arguments.warm_up):
            work(-1 - index)
        callgrind("-z")
        start = time.perf_counter()
        for index in range(arguments.calls):
            work(index)
        elapsed = time.perf_counter() - start
        callgrind("-d")
        print(f"{arguments.call}: {elapsed / arguments.calls * 1e6:.1f} us a call", flush=True)
        if arguments.call == "read_dir":
            print(f"read_dir: {elapsed / arguments.calls / arguments.listed * 1e6:.2f} us an entry",
                  flush=True)


if __name__ == "__main__":
    main()
