"""Small calls on a linked S3 filespace (the stand-in hub, s3rver and the HTTPS stand-in web
service, set up as the two-client tests do, with the daemon in this process) beside the same call
through Python's os on tmpfs (/dev/shm), in one run: create + close, a reopen for appending + close
with nothing written, a 1-byte write, get_entry and a 4 KiB read. For each: the median of three
rounds' medians, the 99th percentile of all calls, the ratio to os, and the ratio of the median to
its bound and of the 99th percentile to three times the median (1.0 or below meets it). A close is
durable, so a create + close waits for one fdatasync of the daemon's metadata: the last lines time
a 4 KiB write and fdatasync on the daemon's volume alone, and then as many 4 KiB pages as a create +
close had this process write (the kernel's write_bytes), each at a place of its own in a file
written beforehand, and one fdatasync: the floor the disk sets under create + close's median and
its 99th percentile in the same run, since a sync costs more the more pages it writes, and the
pages of a metadata commit lie apart in its database file. Each row of ours also gives the times
the calling thread was switched out a call ("sleeps": mostly waits for an answer that came after
the wait stopped spinning) and the task switches of all this process's threads a call
("switches"): a call whose answer is caught spinning costs no sleep, and one that sleeps pays the
wake-ups of both sides, so these tell which of the two a median comes from. Not run by the tests:
run it by hand with the build's python folder on PYTHONPATH and ZELTORANE_HUB_DOMAIN_SUFFIX set
(as scripts/test.sh sets it); --calls N changes the calls a round; --profile CALL runs only that
call of ours, --calls times, for a profiler; --cores LIST (as taskset takes it, e.g. 2,3) runs
the daemon and the timed calls on those cores and the peers on the others: under taskset the peers
share the timed cores, and their turns there show up in the 99th percentile as the calls' own."""

import argparse
import os
import random
import shutil
import signal
import statistics
import sys
import tempfile
import time

_HERE = os.path.dirname(os.path.abspath(__file__))
_ROOT = os.path.dirname(os.path.dirname(_HERE))
sys.path.insert(0, os.path.join(_ROOT, "Core", "Tests", "Support", "Hub"))

import hub_fixture  # noqa: E402

ROUNDS = 3
# Microseconds a call's median may take.
# Opening a file that is there for appending and closing it unchanged has no bound of its own: it
# is held to create + close's, of which it does a part.
BOUNDS_US = {"create+close": 300.0, "reopen+close": 300.0, "write 1 B": 60.0, "get_entry": 30.0,
             "read 4 KiB": 30.0}
DATA = os.urandom(4096)


def samples(work, calls):
    """Seconds of each call of one round."""
    times = []
    clock = time.perf_counter
    for index in range(calls):
        start = clock()
        work(index)
        times.append(clock() - start)
    return times


def measure(work, calls):
    """(median of the rounds' medians, 99th percentile of all calls) in seconds."""
    medians, every = [], []
    for _ in range(ROUNDS):
        times = samples(work, calls)
        medians.append(statistics.median(times))
        every.extend(times)
    every.sort()
    return statistics.median(medians), every[min(len(every) - 1, int(len(every) * 0.99))]


class Ours:
    def __init__(self, fs, tag):
        self.fs = fs
        self.tag = tag
        self.created = 0
        self.handle = fs.open(f"/small-{tag}", "w")
        fs.write(self.handle, DATA, 0)
        kept = fs.open(f"/kept-{tag}", "w")
        fs.write(kept, b"k", 0)
        fs.close(kept)

    def create_close(self, index):
        # Each round counts from 0 again: a name of its own for every file made.
        self.created += 1
        self.fs.close(self.fs.open(f"/c-{self.tag}-{self.created}", "w"))

    def reopen_close(self, index):
        self.fs.close(self.fs.open(f"/kept-{self.tag}", "a"))

    def write(self, index):
        self.fs.write(self.handle, b"x", index % 4096)

    def get_entry(self, index):
        self.fs.get_entry(f"/small-{self.tag}")

    def read(self, index):
        self.fs.read(self.handle, 4096, 0)

    def end(self):
        self.fs.close(self.handle)


class Theirs:
    def __init__(self, folder, tag):
        self.folder = folder
        self.tag = tag
        self.created = 0
        self.path = os.path.join(folder, f"small-{tag}")
        self.fd = os.open(self.path, os.O_RDWR | os.O_CREAT, 0o644)
        os.pwrite(self.fd, DATA, 0)
        self.kept = os.path.join(folder, f"kept-{tag}")
        with open(self.kept, "wb") as kept:
            kept.write(b"k")

    def create_close(self, index):
        self.created += 1
        os.close(os.open(os.path.join(self.folder, f"c-{self.tag}-{self.created}"),
                         os.O_WRONLY | os.O_CREAT, 0o644))

    def reopen_close(self, index):
        os.close(os.open(self.kept, os.O_WRONLY | os.O_APPEND))

    def write(self, index):
        os.pwrite(self.fd, b"x", index % 4096)

    def get_entry(self, index):
        os.stat(self.path)

    def read(self, index):
        os.pread(self.fd, 4096, 0)

    def end(self):
        os.close(self.fd)


CALLS = [("create+close", "create_close"), ("reopen+close", "reopen_close"), ("write 1 B", "write"),
         ("get_entry", "get_entry"), ("read 4 KiB", "read")]


def task_switches(task):
    """(voluntary + involuntary) task switches of the thread named by its /proc status file so far,
    or None where the kernel does not say."""
    try:
        with open(task) as status:
            return sum(int(line.split()[1]) for line in status
                       if line.startswith(("voluntary_ctxt_switches:",
                                           "nonvoluntary_ctxt_switches:")))
    except OSError:
        return None


def switch_counts():
    """(this thread's task switches, all the process's threads' task switches) so far; a thread
    that ended in between is no longer counted, and either is None where the kernel does not say."""
    everyone = 0
    try:
        for task in os.listdir("/proc/self/task"):
            count = task_switches(f"/proc/self/task/{task}/status")
            everyone += count or 0
    except OSError:
        everyone = None
    return task_switches("/proc/thread-self/status"), everyone


def switches_per_call(before, after, calls):
    """(sleeps, switches) a call between two switch_counts, as text: '-' for a count the kernel
    did not give."""
    return tuple("-" if first is None or last is None else f"{(last - first) / calls:.2f}"
                 for first, last in zip(before, after))


def written_bytes():
    """Bytes this process has had written towards the storage so far (dirtied pages included),
    or None where the kernel does not say."""
    try:
        with open("/proc/self/io") as counters:
            for line in counters:
                if line.startswith("write_bytes:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


def durable_write(folder, calls, pages=1):
    """(median of the rounds' medians, 99th percentile) in seconds of writing `pages` 4 KiB pages
    and one fdatasync of a file in folder. More than one page go to distinct places, none next to
    another, in a file written and synced beforehand: its size stays, so no sync waits for a
    change of size."""
    fd, path = tempfile.mkstemp(dir=folder)
    try:
        if pages == 1:
            def work(index):
                os.pwrite(fd, DATA, (index % 16) * len(DATA))
                os.fdatasync(fd)
            return measure(work, calls)
        # Every other page of the file is a candidate, so that no two written pages are adjacent
        # and merged into one request.
        slots = max(64, 8 * pages)
        os.pwrite(fd, DATA * (2 * slots), 0)
        os.fsync(fd)
        chooser = random.Random(pages)

        def work(index):
            for slot in chooser.sample(range(slots), pages):
                os.pwrite(fd, DATA, 2 * slot * len(DATA))
            os.fdatasync(fd)
        return measure(work, calls)
    finally:
        os.close(fd)
        os.unlink(path)


def run(fs, calls, profile=None, volume=None):
    shm = tempfile.mkdtemp(dir="/dev/shm" if os.path.isdir("/dev/shm") else None)
    try:
        ours, theirs = Ours(fs, "0"), Theirs(shm, "0")
        if profile is not None:
            method = dict(CALLS)[profile]
            getattr(ours, method)(0)
            # A profiler attached now (perf record -p) sees the loop alone.
            print(f"looping: pid {os.getpid()}", flush=True)
            switched = switch_counts()
            start = time.perf_counter()
            for index in range(calls):
                getattr(ours, method)(index + 1)
            elapsed = (time.perf_counter() - start) / calls
            print(f"{profile}: {elapsed * 1e6:.1f} us a call over {calls} calls; sleeps switches "
                  f"a call {' '.join(switches_per_call(switched, switch_counts(), calls))}")
            return
        print(f"{calls} calls a round, {ROUNDS} rounds; median of the rounds' medians, "
              f"99th percentile of all")
        print(f"{'call':<14} {'ours':>9} {'p99':>9} {'os':>9} {'p99':>9} {'/os':>7} "
              f"{'/bound':>7} {'p99/(3*med)':>11} {'sleeps':>6} {'switches':>8}")
        pages_per_close = None
        for name, method in CALLS:
            before = written_bytes()
            switched = switch_counts()
            mine = measure(getattr(ours, method), calls)
            sleeps, switches = switches_per_call(switched, switch_counts(), ROUNDS * calls)
            after = written_bytes()
            if name == "create+close" and before is not None and after is not None:
                pages_per_close = (after - before) / (ROUNDS * calls * len(DATA))
            other = measure(getattr(theirs, method), calls)
            median, p99 = mine
            print(f"{name:<14} {median * 1e6:>7.1f}us {p99 * 1e6:>7.1f}us "
                  f"{other[0] * 1e6:>7.2f}us {other[1] * 1e6:>7.2f}us "
                  f"{median / other[0]:>7.1f} {median * 1e6 / BOUNDS_US[name]:>7.2f} "
                  f"{p99 / (3 * median):>11.2f} {sleeps:>6} {switches:>8}", flush=True)
        if volume is not None:
            median, p99 = durable_write(volume, calls)
            print(f"floor of a durable close: a 4 KiB write and fdatasync on the daemon's volume "
                  f"{median * 1e6:.1f}us, p99 {p99 * 1e6:.1f}us", flush=True)
            if pages_per_close is not None and round(pages_per_close) > 1:
                pages = round(pages_per_close)
                median, p99 = durable_write(volume, calls, pages)
                print(f"floor at create+close's own writes ({pages_per_close:.1f} pages of 4 KiB "
                      f"a call): {pages} pages apart and fdatasync {median * 1e6:.1f}us, "
                      f"p99 {p99 * 1e6:.1f}us", flush=True)
        ours.end()
        theirs.end()
    finally:
        shutil.rmtree(shm, ignore_errors=True)


def cpu_list(text):
    """The cores of a list such as 2,3 or 2-5,8."""
    cores = set()
    try:
        for part in text.split(","):
            first, _, last = part.partition("-")
            cores.update(range(int(first), int(last or first) + 1))
    except ValueError:
        raise argparse.ArgumentTypeError(f"not a list of cores such as 2,3 or 2-5: {text!r}")
    if not cores:
        raise argparse.ArgumentTypeError("no core named")
    return cores


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--calls", type=int, default=500)
    parser.add_argument("--profile", choices=[name for name, _ in CALLS])
    parser.add_argument("--cores", type=cpu_list)
    arguments = parser.parse_args()
    timed_cores = arguments.cores
    if timed_cores is not None:
        others = os.sched_getaffinity(0) - timed_cores
        if not timed_cores <= os.sched_getaffinity(0) or not others:
            parser.error(f"--cores {sorted(timed_cores)} must be some, not all, of the cores this "
                         f"process may use: {sorted(os.sched_getaffinity(0))}")
        # The peers, started below, take the cores they are started on.
        os.sched_setaffinity(0, others)
    # A profiler's harness ends a --profile loop with SIGTERM: unwound like Ctrl-C, so that the
    # peers started below are stopped rather than left running.
    signal.signal(signal.SIGTERM, signal.default_int_handler)

    import zeltorane_native
    import zeltorane_native_testing
    folder = tempfile.mkdtemp(prefix="zt-bench-small-s3-")
    s3 = hub_fixture.S3rver(folder)
    try:
        seed = hub_fixture.S3Seed(folder, s3)
        certificates = zeltorane_native_testing.HubTestCertificates(seed.linked_name())
        world = hub_fixture.SeededWorld(seed, os.path.join(folder, "world"), certificates)
        try:
            # The daemon's threads take the cores of the thread that starts them, and size its
            # pools from them.
            if timed_cores is not None:
                os.sched_setaffinity(0, timed_cores)
            daemon = zeltorane_native.Daemon({
                "webservice.url": world.web.url, "tls.caFile": world.ca_file,
                "rootPath": os.path.join(folder, "client", "root"),
                "configPath": os.path.join(folder, "client", "config")})
            daemon.start()
            try:
                signed_in = daemon.authenticate(world.web.fixture["token"])
                fs = daemon.link_filespace(signed_in["workspace_id"],
                                           world.web.fixture["filespaces"][0]["name"], "", "/")
                run(fs, arguments.calls, arguments.profile, folder)
                del fs
                daemon.unlink_filespace()
            finally:
                daemon.stop()
        finally:
            world.close()
    finally:
        s3.stop()
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
