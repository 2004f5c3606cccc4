"""Where the time of one create + close goes on the hub-linked S3 filespace, step by step: runs
bench_small_calls_s3.py --profile create+close, places entry probes (perf probe) on the functions
a create + close passes through in the daemon, and the metadata sync's fdatasync tracepoints,
records them for a while, and prints for the most common order of steps the median and 90th
percentile of the time from each step to the next, and the medians of the three parts of a cycle:
from the open to the sync's start, the sync, and from the sync's end to the next open.

The wall time of create + close moves by tens of microseconds from run to run on a shared disk, so
two builds are best compared by these steps, with the same probes on both: a probe costs some
microseconds a hit, so the figures are higher than without them, but alike for both builds. Run
it alternately on the two builds' python folders, one right after the other.

With --messages it also probes where each message of the actors on this road (file system,
metadata store, file store, file locking, key store, worker pool) starts on its receiver, named by
the receiver and the method's signature: the steps then show every call from one actor to another,
and how long each way takes. Those probes are recorded by core (the --cores given), not by process:
a process holds too many threads to record that many probes in each of them. A probe whose first
instruction the kernel cannot emulate (anything but a push: a call's tail jump starts with a move)
is stepped out of line, which costs a second trap after its time is taken: such probes are marked
"*", and the step from one to the next probe holds ~9-10 us of probe on a VM, not of the code.

Needs root (perf probe) and perf; leaves no probe behind. Not run by the tests: run it by hand, e.g.
  ZELTORANE_HUB_DOMAIN_SUFFIX=... python3 trace_create_close.py --python ../../build/python \
      --cores 9,10"""

import argparse
import collections
import os
import re
import statistics
import subprocess
import sys
import tempfile

from create_close_loop import create_close_loop

MODULE = "zeltorane_native.cpython-*"
GROUP = "zt_trace_create"

# (probe name, the demangled name's start): the create's way down to the metadata commit and its
# sync, and the close's flush and close.
STEPS = [
    ("PyOpen", "PythonFileSystemWrapper::Open(std::"),
    ("FsOpen", "FileSystemActor::Open(boost::"),
    ("FsCreate", "FileSystemActor::CreateFileInternal("),
    ("StoreProc", "MetaStore::InvokeProc("),
    ("AddCreation", "FileNodeManager::AddCreation("),
    ("FsCommit", "FileSystemActor::Commit(std::shared_ptr<TupleWriteBatch>)"),
    ("StoreCommit", "MetaStore::Commit(std::shared_ptr<TupleWriteBatch>)"),
    ("StorePrepare", "MetaStore::PrepareUpdates("),
    ("AdapterCommit", "MetaStoreAdapterCommon::CommitUpdates("),
    ("LmdbCommit", "LMDBStore::Commit(LMDBWriteBatch"),
    ("StoreFlush", "MetaStore::Flush()"),
    ("WrapperFlush", "AsyncFlushKeyStoreWrapper::Flush()"),
    ("WorkerTask", "WorkerActor::OnReceive("),
    ("LmdbFlush", "LMDBStore::Flush()"),
    ("StartFlush", "FileSystemAspects::StartFlush(FileHandle"),
    ("StartFlushThenClose", "FileSystemAspects::StartFlushThenClose(FileHandle"),
    ("FsFlush", "FileSystemActor::Flush(FileHandle"),
    ("WakeWaiter", "WakeWaiter("),
    ("Answer", "PythonFileSystemWrapper::PendingCall::OnAnswer("),
    ("StartClose", "FileSystemAspects::StartClose(FileHandle"),
    ("FsClose", "FileSystemActor::Close(FileHandle"),
]


# The receivers whose messages --messages probes: a probe is opened on every core recorded, and a
# process may open only so many, so not every actor's.
MESSAGE_RECEIVERS = re.compile(
    r"MethodCallMessage<(FileSystem|FileSystemInternal|MetaStoreBase|TupleKeyStore|FileLocking|"
    r"V3::FileLocking|FileStore::[A-Za-z]+|V3::KeyStore[A-Za-z]*|WorkerPool[A-Za-z]*), ")


def message_label(symbol):
    """Receiver::(arguments) of a message's Call symbol, e.g. FileLocking(FileHandle const&)."""
    receiver = symbol[len("MethodCallMessage<"):].split(",", 1)[0]
    member = re.search(re.escape(receiver) + r"::\*\)\((.*?)\)>::Call", symbol)
    arguments = member.group(1) if member else "?"
    arguments = re.sub(r"std::(allocator|default_delete)<[^<>]*>", "", arguments)
    return f"{receiver}({arguments[:70]})"


def run(command, check=True):
    return subprocess.run(command, check=check, capture_output=True, text=True)


def find_module(folder):
    for name in sorted(os.listdir(folder)):
        if re.fullmatch(r"zeltorane_native\.cpython-.*\.so", name):
            return os.path.join(folder, name)
    sys.exit(f"no {MODULE}.so in {folder}")


def single_stepped(module, address):
    """Whether a uprobe at the address is single-stepped out of line: the kernel emulates a push
    of a register (what most functions start with) and steps anything else, such as the move that
    a call's tail jump starts with, and a stepped probe costs a second trap, ~9-10 us more on a VM
    than an emulated one. The module's code is mapped at its file offset."""
    with open(module, "rb") as code:
        code.seek(int(address, 16))
        first = code.read(2)
    if first[:1] == b"\x41":
        first = first[1:]
    return not (0x50 <= first[0] <= 0x57)


def add_probes(module, messages=False):
    """The probes placed, by name; a function the module does not export is left out. With
    messages, also one probe per message type of MESSAGE_RECEIVERS, and their labels."""
    symbols = {}
    for line in run(["nm", "-DC", module]).stdout.splitlines():
        parts = line.split(" ", 2)
        if len(parts) == 3 and parts[1] in ("T", "W"):
            symbols.setdefault(parts[2], parts[0])
    placed = []
    labels = {}
    if messages:
        calls = sorted((s, a) for s, a in symbols.items()
                       if MESSAGE_RECEIVERS.match(s) and "::Call(" in s)
        for index, (symbol, address) in enumerate(calls):
            name = f"m{index}"
            result = run(["perf", "probe", "-x", module, "-a", f"{GROUP}:{name}=0x{address}"],
                         check=False)
            if result.returncode == 0:
                placed.append(name)
                labels[name] = message_label(symbol) + (
                    " *" if single_stepped(module, address) else "")
    for name, start in STEPS:
        address = next((a for s, a in symbols.items()
                        if s.startswith(start) and "thunk" not in s), None)
        if address is None:
            print(f"not probed (not exported): {start}", file=sys.stderr)
            continue
        result = run(["perf", "probe", "-x", module, "-a",
                      f"{GROUP}:{name}=0x{address}"], check=False)
        if result.returncode != 0:
            print(f"not probed: {start}: {result.stderr.strip()}", file=sys.stderr)
            continue
        placed.append(name)
        if single_stepped(module, address):
            labels[name] = name + " *"
    return placed, labels


def events_of(script_text):
    events = []
    for line in script_text.splitlines():
        parts = line.split()
        if len(parts) < 3:
            continue
        name = parts[2].rstrip(":").split(":")[-1]
        name = {"sys_enter_fdatasync": "SyncStart", "sys_exit_fdatasync": "SyncEnd"}.get(name, name)
        events.append((float(parts[1].rstrip(":")), name))
    return events


def report(events, labels):
    cycles, current = [], None
    for at, name in events:
        if name == "PyOpen":
            if current:
                cycles.append(current)
            current = [(at, name)]
        elif current is not None:
            current.append((at, name))
    if len(cycles) < 2:
        sys.exit("fewer than two cycles recorded")
    orders = collections.Counter(tuple(n for _, n in c) for c in cycles)
    order, count = orders.most_common(1)[0]
    print(f"{len(cycles)} cycles, {count} in the most common order of steps")
    steps = collections.defaultdict(list)
    parts = collections.defaultdict(list)
    for index, cycle in enumerate(cycles[:-1]):
        names = [n for _, n in cycle]
        if tuple(names) == order:
            for step in range(1, len(cycle)):
                steps[step].append((cycle[step][0] - cycle[step - 1][0]) * 1e6)
        if names.count("SyncStart") == 1 and names.count("SyncEnd") == 1:
            start = cycle[names.index("SyncStart")][0]
            end = cycle[names.index("SyncEnd")][0]
            parts["open to sync"].append((start - cycle[0][0]) * 1e6)
            parts["sync"].append((end - start) * 1e6)
            parts["sync to next open"].append((cycles[index + 1][0][0] - end) * 1e6)
            parts["cycle"].append((cycles[index + 1][0][0] - cycle[0][0]) * 1e6)
    for step in range(1, len(order)):
        times = sorted(steps[step])
        p90 = times[int(len(times) * 0.9)]
        print(f"{labels.get(order[step - 1], order[step - 1]):>14} -> "
              f"{labels.get(order[step], order[step]):<14} "
              f"median {statistics.median(times):7.1f} us  p90 {p90:7.1f} us")
    print("  ".join(f"{name} {statistics.median(times):.0f} us" for name, times in parts.items()))
    if any(label.endswith(" *") for label in labels.values()):
        print("* a probe single-stepped out of line: the step from it to the next holds ~9-10 us "
              "of probe on a VM")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--python", required=True, help="the build's python folder")
    parser.add_argument("--cores", required=True, help="as bench_small_calls_s3.py takes them")
    parser.add_argument("--seconds", type=float, default=1.5)
    parser.add_argument("--messages", action="store_true",
                        help="also probe the start of each actor message on the road")
    arguments = parser.parse_args()
    module = find_module(arguments.python)
    run(["perf", "probe", "-d", f"{GROUP}:*"], check=False)
    try:
        placed, labels = add_probes(module, arguments.messages)
        if not placed:
            sys.exit("no probe placed")
        with create_close_loop(arguments.python, arguments.cores) as pid:
            with tempfile.TemporaryDirectory() as folder:
                data = os.path.join(folder, "perf.data")
                target = ["-C", arguments.cores] if arguments.messages else ["-p", pid]
                run(["perf", "record", "-q", "-e", f"{GROUP}:*", "-e",
                     "syscalls:sys_enter_fdatasync", "-e", "syscalls:sys_exit_fdatasync",
                     *target, "-o", data, "--", "sleep", str(arguments.seconds)])
                text = run(["perf", "script", "-i", data, "-F", "tid,time,event"]).stdout
        report(events_of(text), labels)
    finally:
        run(["perf", "probe", "-d", f"{GROUP}:*"], check=False)


if __name__ == "__main__":
    main()
