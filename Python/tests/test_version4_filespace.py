"""The whole road of a Python program on an in-memory filespace of version 4, whose directory
entries are the encrypted forward records under one key chain; version 5 is refused."""

import pytest

from conftest import in_memory_daemon as _daemon
from test_end_to_end import test_the_whole_road as whole_road


@pytest.fixture
def daemon(tmp_path, web_service):
    daemon = _daemon(tmp_path, web_service.url, {"version": "4"})
    daemon.start()
    yield daemon
    if daemon.is_running():
        daemon.stop()


def test_the_whole_road_on_version_4(daemon, web_service, tmp_path):
    whole_road(daemon, web_service, tmp_path)


def test_renames_and_listings_on_version_4(daemon, web_service):
    fixture = web_service.fixture
    daemon.authenticate(fixture["token"])
    fs = daemon.link_filespace(fixture["workspaceId"], "alpha", "", "/")
    fs.create_dir("/a")
    fs.create_dir("/a/b")
    handle = fs.open("/a/b/f.txt", "w")
    fs.write(handle, b"kept")
    fs.close(handle)
    # A directory moved under another keeps its children readable: their keys are wrapped
    # under its key, which the move wraps again under the new parent's.
    fs.create_dir("/c")
    fs.move("/a/b", "/c/moved")
    assert [entry["name"] for entry in fs.read_dir("/c")] == ["moved"]
    assert [entry["name"] for entry in fs.read_dir("/a")] == []
    handle = fs.open("/c/moved/f.txt", "r")
    assert fs.read(handle) == b"kept"
    fs.close(handle)
    # A move onto an existing file is refused, and both stay as they were.
    handle = fs.open("/c/other.txt", "w")
    fs.write(handle, b"other")
    fs.close(handle)
    with pytest.raises(FileExistsError):
        fs.move("/c/moved/f.txt", "/c/other.txt")
    for path, content in [("/c/moved/f.txt", b"kept"), ("/c/other.txt", b"other")]:
        handle = fs.open(path, "r")
        assert fs.read(handle) == content
        fs.close(handle)
    # A rename that changes letter case only names the same record: the entry keeps its data.
    fs.move("/c/other.txt", "/c/OTHER.txt")
    assert sorted(entry["name"] for entry in fs.read_dir("/c")) == ["OTHER.txt", "moved"]
    handle = fs.open("/c/OTHER.txt", "r")
    assert fs.read(handle) == b"other"
    fs.close(handle)


def test_version_5_is_refused(tmp_path, web_service):
    daemon = _daemon(tmp_path, web_service.url, {"version": "5"})
    daemon.start()
    try:
        daemon.authenticate(web_service.fixture["token"])
        with pytest.raises(RuntimeError, match="filespace version 5"):
            daemon.link_filespace(web_service.fixture["workspaceId"], "alpha", "", "/")
        assert not daemon.is_linked()
    finally:
        daemon.stop()
