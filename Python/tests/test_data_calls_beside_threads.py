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
