"""The data calls of FileSystem beside other Python threads: they let the interpreter lock go while
they wait, so that other threads run, and touch no Python object meanwhile: a write reads the
caller's bytes in place (a bytearray cannot be resized until it returns) and a read hands back
its bytes filled; a close on another thread while a read waits loses nothing."""

import threading
import time

import pytest

from conftest import in_memory_daemon

MIB = 1 << 20


@pytest.fixture
def fs(tmp_path, web_service):
    daemon = in_memory_daemon(tmp_path, web_service.url)
    daemon.start()
    daemon.authenticate(web_service.fixture["token"])
    yield daemon.link_filespace(web_service.fixture["workspaceId"], "alpha", "", "/")
    daemon.stop()


def _pattern(size, seed=0):
    """Bytes that differ from offset to offset, so that a misplaced copy shows."""
    block = bytes((index * 7 + seed) % 251 for index in range(251))
    return (block * (size // len(block) + 1))[:size]


def _read_whole(fs, path):
    handle = fs.open(path, "r")
    try:
        return fs.read(handle)
    finally:
        fs.close(handle)


def test_bytes_like_objects_are_written_in_place_and_others_refused(fs):
    data = _pattern(3 * MIB + 5)
    handle = fs.open("/f", "w")
    # Each kind at its own offset: what one wrote cannot pass for another's.
    assert fs.write(handle, data, 0) == len(data)
    assert fs.write(handle, bytearray(b"array"), len(data)) == 5
    assert fs.write(handle, memoryview(data)[10:20], len(data) + 5) == 10
    fs.close(handle)
    assert _read_whole(fs, "/f") == data + b"array" + data[10:20]

    handle = fs.open("/f", "r+")
    for refused, error in [("text", TypeError), (12, TypeError),
                           (memoryview(data)[::2], BufferError)]:
        with pytest.raises(error):
            fs.write(handle, refused, 0)
    fs.close(handle)
    assert _read_whole(fs, "/f") == data + b"array" + data[10:20]


def test_a_bytearray_being_written_runs_other_threads_and_cannot_be_resized(fs):
    # Large enough that the write waits for the file system long after the other thread starts.
    data = bytearray(_pattern(64 * MIB, 3))
    handle = fs.open("/big", "w")
    outcome = {"refused": 0, "resized": 0}
    writing = threading.Event()
    written = threading.Event()

    def resize():
        writing.wait()
        while not written.is_set():
            try:
                data.append(0)
            except BufferError:
                outcome["refused"] += 1
            else:
                # Before or after the write: put the size back.
                data.pop()
                outcome["resized"] += 1

    thread = threading.Thread(target=resize)
    thread.start()
    try:
        for _ in range(4):
            writing.set()
            assert fs.write(handle, data, 0) == 64 * MIB
            if outcome["refused"]:
                break
    finally:
        written.set()
        thread.join()
    fs.close(handle)
    # The other thread ran while the write waited (the lock was let go), and found the bytes
    # exported the whole time: none of its resizes moved them under the write.
    assert outcome["refused"] > 0
    stored = _read_whole(fs, "/big")
    assert stored == bytes(data)


def test_a_read_lets_other_threads_run_while_it_waits_and_returns_its_bytes_filled(fs):
    data = _pattern(96 * MIB, 5)
    handle = fs.open("/read", "w")
    fs.write(handle, data)
    fs.close(handle)
    handle = fs.open("/read", "r")
    stamps = []
    counting = [True]

    def count():
        while counting[0]:
            for _ in range(200):
                pass
            stamps.append(time.perf_counter())

    thread = threading.Thread(target=count)
    thread.start()
    inside = 0
    try:
        # A whole-file read: the size look-up, then the read, each a wait for the file system.
        # Held across either, the lock would let the counter stamp nothing in the middle of the
        # call (a switch at its very start or end aside).
        for _ in range(3):
            start = time.perf_counter()
            read = fs.read(handle)
            end = time.perf_counter()
            assert read == data
            third = (end - start) / 3
            inside = sum(1 for stamp in stamps if start + third < stamp < end - third)
            if inside:
                break
    finally:
        counting[0] = False
        thread.join()
    assert inside > 0

    # Reads of 1 MiB ranges from two threads at once, each checked against what was written.
    failures = []

    def read_ranges(first):
        for offset in range(first * MIB, len(data), 2 * MIB):
            if fs.read(handle, MIB, offset) != data[offset:offset + MIB]:
                failures.append(offset)

    readers = [threading.Thread(target=read_ranges, args=(first,)) for first in (0, 1)]
    for reader in readers:
        reader.start()
    for reader in readers:
        reader.join()
    fs.close(handle)
    assert failures == []


def test_a_close_on_another_thread_while_a_read_waits_loses_nothing(fs):
    data = _pattern(64 * MIB, 9)
    handle = fs.open("/closed", "w")
    fs.write(handle, data)
    fs.close(handle)
    handle = fs.open("/closed", "r")
    outcome = {"reads": 0, "wrong": 0, "error": None}
    reading = threading.Event()

    def read_until_refused():
        offset = 0
        try:
            while True:
                piece = fs.read(handle, 8 * MIB, offset)
                if piece != data[offset:offset + 8 * MIB]:
                    outcome["wrong"] += 1
                outcome["reads"] += 1
                reading.set()
                offset = (offset + 8 * MIB) % len(data)
        except RuntimeError as error:
            outcome["error"] = str(error)

    thread = threading.Thread(target=read_until_refused)
    thread.start()
    assert reading.wait(60)
    fs.close(handle)
    thread.join(60)
    assert not thread.is_alive()
    # Every read that returned had the file's bytes; the first after the close was refused.
    assert outcome["wrong"] == 0 and outcome["reads"] > 0
    assert outcome["error"] == f"Invalid file handle ID: {handle}"
    assert _read_whole(fs, "/closed") == data


def test_a_whole_read_sees_what_another_handle_wrote_since_the_last(fs):
    data = _pattern(2 * MIB + 3, 11)
    writer = fs.open("/grown", "w")
    fs.write(writer, data)
    reader = fs.open("/grown", "r")
    assert fs.read(reader) == data
    # Grown past the end the reader saw: its room fills, and the rest is read behind it.
    fs.write(writer, b"appended", len(data))
    assert fs.read(reader) == data + b"appended"
    assert fs.read(reader, -1, MIB) == data[MIB:] + b"appended"
    fs.set_end_of_file_by_handle(writer, 5)
    assert fs.read(reader) == data[:5]
    fs.close(writer)
    fs.close(reader)
