"""Cost of the small calls a program walking a tree makes, on the in-memory filespace, beside the
same call through Python's os on tmpfs (/dev/shm), in one run. For each call: the best mean over a
few rounds, the ratio to os, and the thread switches per call (the voluntary context switches of
every thread of the process, which is how often a call parks one thread to wake another). Not run
by the tests: run it by hand with the module on PYTHONPATH; --calls N changes the calls a round,
--no-listing leaves the listing of 20,000 entries out, --listed N lists N entries instead."""

import argparse
import os
import shutil
import tempfile
import time

from memfs_session import memfs_filesystem

ROUNDS = 5
LISTED = 20000


def context_switches():
    total = 0
    for task in os.listdir("/proc/self/task"):
        try:
            with open(f"/proc/self/task/{task}/status") as status:
                for line in status:
                    if line.startswith("voluntary_ctxt_switches"):
                        total += int(line.split()[1])
        except FileNotFoundError:
            pass  # a thread that ended while the tasks were listed
    return total


def measure(work, calls):
    """Best mean seconds per call over ROUNDS rounds, and switches per call in the best round."""
    best = float("inf")
    switches = 0.0
    for _ in range(ROUNDS):
        before = context_switches()
        start = time.perf_counter()
        for index in range(calls):
            work(index)
        elapsed = (time.perf_counter() - start) / calls
        if elapsed < best:
            best = elapsed
            switches = (context_switches() - before) / calls
    return best, switches


def report(name, ours, theirs):
    ours_time, ours_switches = ours
    line = f"{name:<24} {ours_time * 1e6:>9.1f} us {ours_switches:>6.1f} sw"
    if theirs is not None:
        theirs_time, _ = theirs
        line += f" {theirs_time * 1e6:>9.2f} us  {ours_time / theirs_time:>6.1f}x"
    print(line, flush=True)


def run(fs, calls, listing=True, listed=LISTED):
    shm = tempfile.mkdtemp(dir="/dev/shm" if os.path.isdir("/dev/shm") else None)
    try:
        print(f"{'call':<24} {'memfs':>12} {'':>9} {'os on tmpfs':>12} {'ratio':>7}")
        data = os.urandom(4096)
        handle = fs.open("/entry", "w")
        fs.write(handle, data)
        fs.close(handle)
        local = os.path.join(shm, "entry")
        with open(local, "wb") as out:
            out.write(data)

        report("get_entry", measure(lambda _: fs.get_entry("/entry"), calls),
               measure(lambda _: os.stat(local), calls))
        report("file_exists", measure(lambda _: fs.file_exists("/entry"), calls),
               measure(lambda _: os.path.isfile(local), calls))

        def ours_open_close(_):
            fs.close(fs.open("/entry", "r"))

        def theirs_open_close(_):
            os.close(os.open(local, os.O_RDONLY))

        report("open + close", measure(ours_open_close, calls),
               measure(theirs_open_close, calls))

        reading = fs.open("/entry", "r")
        descriptor = os.open(local, os.O_RDWR)
        report("read 4 KiB", measure(lambda _: fs.read(reading, 4096, 0), calls),
               measure(lambda _: os.pread(descriptor, 4096, 0), calls))
        # get_entry followed by the read: what a reader of a small file asks.
        report("get_entry + read 4 KiB",
               measure(lambda _: (fs.get_entry("/entry"), fs.read(reading, 4096, 0)), calls),
               measure(lambda _: (os.stat(local), os.pread(descriptor, 4096, 0)), calls))
        fs.close(reading)

        writing = fs.open("/written", "w")
        report("write 1 byte", measure(lambda index: fs.write(writing, b"x", index), calls),
               measure(lambda index: os.pwrite(descriptor, b"x", index), calls))
        report("write 4 KiB", measure(lambda _: fs.write(writing, data, 0), calls),
               measure(lambda _: os.pwrite(descriptor, data, 0), calls))
        fs.close(writing)
        os.close(descriptor)

        created = iter(range(1 << 62))

        def ours_create(_):
            fs.close(fs.create(f"/new-{next(created)}"))

        def theirs_create(_):
            os.close(os.open(os.path.join(shm, f"new-{next(created)}"),
                             os.O_CREAT | os.O_WRONLY | os.O_EXCL))

        creates = max(calls // 4, 10)
        ours = measure(ours_create, creates)
        theirs = measure(theirs_create, creates)
        report("create + close", ours, theirs)

        # Every round of creates made new names; deleting them is a round of deletes.
        names = iter([entry["name"] for entry in fs.read_dir("/")
                      if entry["name"].startswith("new-")])
        local_names = iter([name for name in os.listdir(shm) if name.startswith("new-")])
        report("delete", measure(lambda _: fs.delete("/" + next(names)), creates),
               measure(lambda _: os.unlink(os.path.join(shm, next(local_names))), creates))

        if not listing:
            return
        fs.create_dir("/listed")
        os.mkdir(os.path.join(shm, "listed"))
        for index in range(listed):
            fs.close(fs.create(f"/listed/file-{index:05}"))
            open(os.path.join(shm, "listed", f"file-{index:05}"), "wb").close()

        def theirs_listing(_):
            return [entry.stat() for entry in os.scandir(os.path.join(shm, "listed"))]

        ours = measure(lambda _: fs.read_dir("/listed"), 1)
        theirs = measure(theirs_listing, 1)
        report("read_dir, per entry", (ours[0] / listed, ours[1] / listed),
               (theirs[0] / listed, theirs[1] / listed))
    finally:
        shutil.rmtree(shm, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--calls", type=int, default=2000)
    parser.add_argument("--no-listing", action="store_true")
    parser.add_argument("--listed", type=int, default=LISTED,
                        help="entries of the listed directory (the key cache holds 10,000)")
    arguments = parser.parse_args()
    with memfs_filesystem() as (_, fs):
        run(fs, arguments.calls, not arguments.no_listing, arguments.listed)


if __name__ == "__main__":
    main()
