"""Throughput of the Python FileSystem on the in-memory filespace, against the same work through
Python's open() on tmpfs (/dev/shm) and a bare bytes copy; 1 MiB writes and reads against
os.pwrite and os.pread on tmpfs; how fast a pure-Python thread counts while another reads; and a
cached get_entry against a no-op call. Not run by the tests: run it by hand with the module on
PYTHONPATH; --data-path runs only the 1 MiB calls and the counting thread."""

import argparse
import os
import shutil
import statistics
import tempfile
import threading
import time

from memfs_session import memfs_filesystem

SIZES = [4 << 10, 64 << 10, 1 << 20, 16 << 20]


def best_of(work, repeat):
    best = float("inf")
    for _ in range(repeat):
        start = time.perf_counter()
        work()
        best = min(best, time.perf_counter() - start)
    return best


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--data-path", action="store_true",
                        help="only the 1 MiB calls against tmpfs and the counting thread")
    parser.add_argument("--rounds", type=int, default=3)
    arguments = parser.parse_args()
    with memfs_filesystem() as (daemon, fs):
        if arguments.data_path:
            shm = tempfile.mkdtemp(dir="/dev/shm" if os.path.isdir("/dev/shm") else None)
            try:
                new_data_writes(fs, shm, rounds=arguments.rounds)
                piece_reads(fs, shm, rounds=arguments.rounds)
                counting_while_reading(fs, shm, rounds=arguments.rounds)
            finally:
                shutil.rmtree(shm, ignore_errors=True)
        else:
            run(daemon, fs)


def spread(values):
    """The median of the values and their range, as the benchmark prints ratios."""
    return (f"{statistics.median(values):.2f} ({min(values):.2f} to {max(values):.2f}, "
            f"{len(values)} rounds)")


def run(daemon, fs):
    shm = tempfile.mkdtemp(dir="/dev/shm" if os.path.isdir("/dev/shm") else None)
    print(f"{'size':>9} {'memfs write':>12} {'tmpfs write':>12} {'memfs read':>11} "
          f"{'tmpfs read':>11} {'copy':>9}  read/tmpfs write/tmpfs")
    for size in SIZES:
        data = os.urandom(size)
        repeat = 20 if size <= 1 << 20 else 5
        handle = fs.open(f"/bench-{size}", "w")
        memfs_write = best_of(lambda: fs.write(handle, data), repeat)
        memfs_read = best_of(lambda: fs.read(handle), repeat)
        fs.close(handle)
        path = os.path.join(shm, f"bench-{size}")

        def tmpfs_write():
            with open(path, "wb") as out:
                out.write(data)

        def tmpfs_read():
            with open(path, "rb") as source:
                source.read()

        tmpfs_write_time = best_of(tmpfs_write, repeat)
        tmpfs_read_time = best_of(tmpfs_read, repeat)
        copy = best_of(lambda: bytearray(data), repeat)
        print(f"{size:>9} {memfs_write * 1e3:>10.3f}ms {tmpfs_write_time * 1e3:>10.3f}ms "
              f"{memfs_read * 1e3:>9.3f}ms {tmpfs_read_time * 1e3:>9.3f}ms {copy * 1e3:>7.3f}ms"
              f"  {memfs_read / tmpfs_read_time:>9.1f} {memfs_write / tmpfs_write_time:>10.1f}")
    handle = fs.open("/entry", "w")
    fs.close(handle)
    fs.get_entry("/entry")
    calls = 2000
    entry = best_of(lambda: [fs.get_entry("/entry") for _ in range(calls)], 3) / calls
    # A native method that does next to nothing: the cost of crossing into the module.
    noop = best_of(lambda: [daemon.is_running() for _ in range(calls)], 3) / calls
    print(f"get_entry {entry * 1e6:.1f} us per call, no-op {noop * 1e6:.3f} us, "
          f"ratio {entry / noop:.0f}")
    new_data_writes(fs, shm)
    piece_reads(fs, shm)
    counting_while_reading(fs, shm)
    parallel_reads(fs)
    shutil.rmtree(shm, ignore_errors=True)


def new_data_writes(fs, shm, size=64 << 20, piece=1 << 20, rounds=3):
    """A fresh file written whole in 1 MiB calls at rising offsets, so that every call lands on new
    data, against os.pwrite of the same calls into a fresh file on tmpfs; the sides alternate
    which goes first and the ratio is the median of the rounds' time over tmpfs's. The overwrite
    of the same file follows each round, for the store's cost once its segments exist."""
    pieces = [os.urandom(piece) for _ in range(8)]
    offsets = range(0, size, piece)

    def write_memfs(round_number):
        name = f"/new-data-{round_number}"
        handle = fs.open(name, "w")
        start = time.perf_counter()
        for index, offset in enumerate(offsets):
            fs.write(handle, pieces[index % len(pieces)], offset)
        fresh = time.perf_counter() - start
        start = time.perf_counter()
        for index, offset in enumerate(offsets):
            fs.write(handle, pieces[(index + 1) % len(pieces)], offset)
        overwrite = time.perf_counter() - start
        fs.close(handle)
        fs.delete(name)
        return fresh, overwrite

    def write_tmpfs(round_number):
        path = os.path.join(shm, f"new-data-{round_number}")
        descriptor = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
        start = time.perf_counter()
        for index, offset in enumerate(offsets):
            os.pwrite(descriptor, pieces[index % len(pieces)], offset)
        elapsed = time.perf_counter() - start
        os.close(descriptor)
        os.unlink(path)
        return elapsed

    fresh, overwrites, tmpfs = [], [], []
    for round_number in range(rounds):
        if round_number % 2:
            tmpfs.append(write_tmpfs(round_number))
        memfs_times = write_memfs(round_number)
        if not round_number % 2:
            tmpfs.append(write_tmpfs(round_number))
        fresh.append(memfs_times[0])
        overwrites.append(memfs_times[1])
    ratios = [ours / theirs for ours, theirs in zip(fresh, tmpfs)]
    overwrite_ratios = [ours / theirs for ours, theirs in zip(overwrites, tmpfs)]
    megabytes = size / 1e6
    print(f"new data in {piece >> 10} KiB writes, {size >> 20} MiB files: memfs "
          f"{megabytes / statistics.median(fresh):.0f} MB/s, tmpfs os.pwrite "
          f"{megabytes / statistics.median(tmpfs):.0f} MB/s, memfs overwrite "
          f"{megabytes / statistics.median(overwrites):.0f} MB/s; time over tmpfs's: new data "
          f"{spread(ratios)}, overwrite {spread(overwrite_ratios)}")


def piece_reads(fs, shm, size=64 << 20, piece=1 << 20, rounds=3):
    """A file read whole in 1 MiB calls at rising offsets, against os.pread of the same calls on
    tmpfs; the sides alternate which goes first and the ratio is each round's time over
    tmpfs's."""
    offsets = range(0, size, piece)
    data = os.urandom(size)
    handle = fs.open("/piece-reads", "w")
    for offset in offsets:
        fs.write(handle, data[offset:offset + piece], offset)
    fs.close(handle)
    path = os.path.join(shm, "piece-reads")
    with open(path, "wb") as out:
        out.write(data)
    handle = fs.open("/piece-reads", "r")
    descriptor = os.open(path, os.O_RDONLY)

    def read_memfs():
        start = time.perf_counter()
        for offset in offsets:
            fs.read(handle, piece, offset)
        return time.perf_counter() - start

    def read_tmpfs():
        start = time.perf_counter()
        for offset in offsets:
            os.pread(descriptor, piece, offset)
        return time.perf_counter() - start

    read_memfs()
    ours, theirs = [], []
    for round_number in range(rounds):
        if round_number % 2:
            theirs.append(read_tmpfs())
        ours.append(read_memfs())
        if not round_number % 2:
            theirs.append(read_tmpfs())
    whole = best_of(lambda: fs.read(handle), rounds)
    whole_tmpfs = best_of(lambda: os.pread(descriptor, size, 0), rounds)
    fs.close(handle)
    os.close(descriptor)
    ratios = [mine / other for mine, other in zip(ours, theirs)]
    megabytes = size / 1e6
    print(f"reads in {piece >> 10} KiB calls, {size >> 20} MiB file: memfs "
          f"{megabytes / statistics.median(ours):.0f} MB/s, tmpfs os.pread "
          f"{megabytes / statistics.median(theirs):.0f} MB/s; time over tmpfs's {spread(ratios)}; "
          f"whole file in one call: memfs {megabytes / whole:.0f} MB/s, tmpfs os.pread "
          f"{megabytes / whole_tmpfs:.0f} MB/s")


def counting_while_reading(fs, shm, seconds=1.0, size=64 << 20, piece=1 << 20, rounds=3):
    """A pure-Python thread counts for a while alone, then as long again while this thread reads
    a file in 1 MiB calls: its rate while the reads go on over its rate alone says how much of
    the reads' time the interpreter lock was free for other threads. The same with os.pread on
    tmpfs, which lets the lock go as well: a read that waits for the lock back from a thread that
    never waits takes the interpreter's switch interval, beside either."""
    data = os.urandom(size)
    handle = fs.open("/counted-reads", "w")
    for offset in range(0, size, piece):
        fs.write(handle, data[offset:offset + piece], offset)
    fs.close(handle)
    handle = fs.open("/counted-reads", "r")
    path = os.path.join(shm, "counted-reads")
    with open(path, "wb") as out:
        out.write(data)
    descriptor = os.open(path, os.O_RDONLY)

    def counted(work):
        running = [True]
        counts = [0]

        def count():
            number = 0
            while running[0]:
                number += 1
            counts[0] = number

        thread = threading.Thread(target=count)
        start = time.perf_counter()
        thread.start()
        calls = work(start + seconds)
        running[0] = False
        thread.join()
        return counts[0] / (time.perf_counter() - start), calls

    def idle(deadline):
        time.sleep(max(0.0, deadline - time.perf_counter()))
        return 0

    def reading_with(read):
        def reading(deadline):
            calls = 0
            while time.perf_counter() < deadline:
                for offset in range(0, size, piece):
                    read(offset)
                    calls += 1
                    if time.perf_counter() >= deadline:
                        break
            return calls
        return reading

    def reads_alone(reading):
        start = time.perf_counter()
        calls = reading(start + seconds)
        return calls / (time.perf_counter() - start)

    for name, reading in [
            ("memfs", reading_with(lambda offset: fs.read(handle, piece, offset))),
            ("tmpfs os.pread", reading_with(lambda offset: os.pread(descriptor, piece, offset)))]:
        kept, alone, beside = [], [], []
        for _ in range(rounds):
            idle_rate, _ = counted(idle)
            busy_rate, calls = counted(reading)
            kept.append(busy_rate / idle_rate)
            beside.append(calls / seconds)
            alone.append(reads_alone(reading))
        print(f"counting thread beside {piece >> 10} KiB {name} reads: rate over its idle rate "
              f"{spread(kept)}; reads {statistics.median(beside):.0f}/s beside it, "
              f"{statistics.median(alone):.0f}/s alone")
    fs.close(handle)
    os.close(descriptor)


def parallel_reads(fs, size=64 << 20, piece=1 << 20):
    """Two files read whole in 1 MiB calls, one after the other and then from two threads at
    once: with the copies off the store's thread, the two threads take about half the time."""
    handles = []
    for name in ("/parallel-a", "/parallel-b"):
        handle = fs.open(name, "w")
        for offset in range(0, size, piece):
            fs.write(handle, os.urandom(piece), offset)
        handles.append(handle)

    def read_all(handle):
        for offset in range(0, size, piece):
            fs.read(handle, piece, offset)

    def serial():
        for handle in handles:
            read_all(handle)

    def together():
        threads = [threading.Thread(target=read_all, args=(handle,)) for handle in handles]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()

    serial_time = best_of(serial, 5)
    together_time = best_of(together, 5)
    for handle in handles:
        fs.close(handle)
    print(f"two {size >> 20} MiB files in {piece >> 10} KiB reads: serial {serial_time * 1e3:.1f} ms, "
          f"two threads {together_time * 1e3:.1f} ms, ratio {together_time / serial_time:.2f}")


if __name__ == "__main__":
    main()
