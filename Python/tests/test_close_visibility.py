"""What other clients see of a file once its writer's close has returned: the writer, a client
process over the stand-in hub and s3rver, is killed (SIGKILL, no sync_all) at a random moment 0 to
2 s after its last close (half of the time within 0.5 s), cycle after cycle; a fresh client then finds every file either whole
(its new content at its new size) or not yet there (no entry, or the empty file its creation made),
never a prefix and never a size without its content.

The default run is a few cycles of small files; ZT_CLOSE_KILL_CYCLES=<n> (50 or more for the long
form) also adds files of 64 MiB beside those of 4 KiB and 8 MiB, and prints the figures.

Beside it: a file rewritten in place and closed while another client reads it is read old or new,
never a mix of the two."""

import hashlib
import os
import random
import threading
import time

import pytest

import two_clients_worker
from hub_fixture import wait_until
from test_connect_end_to_end import linked
from test_two_clients import ClientFailed

LONG_CYCLES = int(os.environ.get("ZT_CLOSE_KILL_CYCLES", "0"))
CYCLES = LONG_CYCLES or 3
SIZES = [4 * 1024, 8 * 1024 * 1024] + ([64 * 1024 * 1024] if LONG_CYCLES else [])


@pytest.fixture
def world(seeded_world):
    seeded_world.web.control("POST", "switch", {"isAdmin": True, "groups": ["team", "admins"]})
    yield seeded_world


def _write_past_dead_locks(writer, path, seed, size):
    """Writes the file, again while the lock of the writer killed in the cycle before (its lease
    runs 3 s) refuses the open, as a program would."""
    def attempt():
        try:
            writer.call("write_pattern", (path, seed, size), timeout=600)
            return True
        except ClientFailed as error:
            if "lock" not in error.text.lower():
                raise
            return False
    wait_until(attempt, 60, f"the write of {path} past the dead writer's locks")


def _expected_digest(seed, size):
    return hashlib.sha256(two_clients_worker.pattern(seed, size)).hexdigest()


def _verdict(found, seed, size):
    """'whole', 'not yet' or what is wrong with the file a fresh client found."""
    if found is None or found == (0, hashlib.sha256(b"").hexdigest()):
        return "not yet"
    listed, content = found
    if listed == size and content == _expected_digest(seed, size):
        return "whole"
    return f"torn (listed {listed} of {size} bytes, content {'wrong' if listed else 'empty'})"


def test_a_killed_writer_leaves_others_each_file_whole_or_not_yet(world, tmp_path):
    rng = random.Random(int(os.environ.get("ZT_CLOSE_KILL_SEED", time.time_ns())))
    written = []
    for cycle in range(CYCLES):
        writer = linked(f"writer{cycle}", tmp_path, world)
        try:
            # Each size in turn is written last: the file whose pushes the kill is likeliest to
            # cut.
            for size in SIZES[cycle % len(SIZES):] + SIZES[:cycle % len(SIZES)]:
                path = f"/c{cycle}-{size}"
                seed = rng.getrandbits(32)
                _write_past_dead_locks(writer, path, seed, size)
                written.append((path, seed, size))
            # Half of the kills come at once or within 0.5 s, where the pushes of the last
            # file are still under way; the others anywhere up to 2 s.
            time.sleep(rng.choice([0, rng.uniform(0, 0.5), rng.uniform(0, 2), rng.uniform(0, 2)]))
        finally:
            writer.kill()
            writer.end()

    reader = linked("reader", tmp_path, world)
    try:
        reader.sync()
        verdicts = {path: _verdict(reader.digest(path, timeout=600), seed, size)
                    for path, seed, size in written}
    finally:
        reader.end()
    if LONG_CYCLES:
        for size in SIZES:
            counts = {}
            for (path, _, length) in written:
                if length == size:
                    counts[verdicts[path]] = counts.get(verdicts[path], 0) + 1
            print(f"{size} bytes: {counts}")
    wrong = {path: verdict for path, verdict in verdicts.items()
             if verdict not in ("whole", "not yet")}
    assert wrong == {}, wrong


@pytest.mark.long
def test_a_rewrite_in_place_is_read_old_or_new_never_mixed(world, tmp_path):
    """One client rewrites a file of several blocks in place, at its old size, and closes it,
    twice; another client reads the file over and over meanwhile and after: every read is the
    content before the rewrite whole or the one after it whole, and the latter comes. The file is
    larger than the 15 pages these clients' caches are given: the writer's cache frees the pages
    its writes wait for by turning uploaded ones clean while their layout stays held below."""
    size = 24 * 1024 * 1024
    path = "/rewritten.bin"
    writer = linked("writer", tmp_path, world)
    reader = linked("reader", tmp_path, world)
    try:
        writer.call("write_pattern", (path, 2, size), timeout=600)
        writer.call("write_pattern", (path, 1, size), timeout=600)
        writer.sync()
        content = {seed: (size, _expected_digest(seed, size)) for seed in (1, 2)}
        reader.eventually("digest", path, expected=content[1], what="the first content",
                          limit=120)
        for before, after in ((1, 2), (2, 1)):
            rewritten = threading.Event()
            failures = []

            def rewrite():
                try:
                    handle = writer.call("open_file", (path, "r+"))
                    writer.call("write_handle",
                                (handle, two_clients_worker.pattern(after, size), 0),
                                timeout=600)
                    writer.call("close", (handle,), timeout=600)
                except Exception as error:  # reported by the test below
                    failures.append(error)
                finally:
                    rewritten.set()

            thread = threading.Thread(target=rewrite)
            thread.start()
            reads = []
            deadline = time.monotonic() + 120
            try:
                while time.monotonic() < deadline and not (
                        rewritten.is_set() and reads[-1:] == [content[after]]):
                    reads.append(reader.call("digest", (path,), timeout=600))
            finally:
                thread.join(600)
            assert failures == []
            mixed = [found for found in reads if found not in (content[before], content[after])]
            assert mixed == [], f"{len(mixed)} of {len(reads)} reads were neither whole content"
            assert reads[-1] == content[after]
    finally:
        writer.end()
        reader.end()
