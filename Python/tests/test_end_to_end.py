"""A Python program's whole road on the in-memory filespace, against the stand-in web service:
start, sign in, list, link, work on files, unlink, link again, stop, start again."""

import threading

import pytest

from conftest import in_memory_daemon as _daemon


@pytest.fixture
def daemon(request, tmp_path, web_service):
    # A test may ask for further process settings (another filespace format) through
    # indirect parametrisation.
    daemon = _daemon(tmp_path, web_service.url, getattr(request, "param", None))
    daemon.start()
    yield daemon
    if daemon.is_running():
        daemon.stop()


# The newest format by default, and the oldest one that keeps its own encrypted path records.
@pytest.mark.parametrize("daemon", [None, {"version": "3"}], ids=["default", "version3"],
                         indirect=True)
def test_the_whole_road(daemon, web_service, tmp_path):
    fixture = web_service.fixture
    workspace = fixture["workspaceId"]
    signed_in = daemon.authenticate(fixture["token"])
    assert list(signed_in) == ["workspace_id", "workspace_name", "service_account_name"]
    assert signed_in["workspace_id"] == workspace
    assert signed_in["workspace_name"] == fixture["workspaceName"]
    assert signed_in["service_account_name"] == "stand-in account"

    listed = daemon.list_filespaces(workspace)
    assert [entry["name"] for entry in listed] == [f["name"] for f in fixture["filespaces"]]
    assert list(listed[0]) == ["id", "name", "created", "size"]
    assert listed[0]["size"] == 12345678901 and listed[0]["created"] == "2026-01-02T03:04:05Z"

    fs = daemon.link_filespace(workspace, "alpha", "", "/")
    assert daemon.is_linked()
    status = daemon.get_status()
    assert status["filespace_id"] == fixture["filespaces"][0]["id"]
    assert status["filespace_identifier"] == "alpha"
    assert status["authenticated"] == "true" and status["workspace_id"] == workspace

    fs.create_dir("/docs")
    handle = fs.open("/docs/a.txt", "w")
    assert fs.write(handle, b"hello world") == 11
    fs.close(handle)
    handle = fs.open("/docs/a.txt", "r")
    assert fs.read(handle) == b"hello world"
    assert fs.read(handle, 4, 8) == b"rld"
    fs.close(handle)
    with pytest.raises(RuntimeError, match=rf"^Invalid file handle ID: {handle}$"):
        fs.close(handle)

    entries = fs.read_dir("/docs")
    assert [entry["name"] for entry in entries] == ["a.txt"]
    entry = fs.get_entry("/docs/a.txt")
    assert list(entry) == ["name", "size", "creation_time", "update_time", "snapshot_id",
                           "is_file", "is_dir", "is_link", "is_root", "is_share", "type",
                           "file_id", "file_id_external", "unix_uid", "unix_gid", "unix_mode",
                           "windows_attributes"]
    assert (entry["size"], entry["type"], entry["is_file"], entry["is_dir"]) == (11, "file", True, False)
    assert entry["snapshot_id"] == 4294967295
    assert fs.file_exists("/docs/a.txt") and fs.dir_exists("/docs")
    assert not fs.file_exists("/docs/missing")

    fs.move("/docs/a.txt", "/docs/b.txt")
    fs.set_end_of_file("/docs/b.txt", 5)
    assert fs.get_entry("/docs/b.txt")["size"] == 5
    fs.create_symlink("/docs/b.txt", "/docs/link")
    assert fs.read_symlink("/docs/link") == "/docs/b.txt"
    link = fs.get_entry("/docs/link")
    assert (link["type"], link["is_link"]) == ("link", True)

    handle = fs.open("/docs/b.txt", "r+")
    assert fs.lock_byte_range(handle, 0, 2, "exclusive")
    fs.unlock_byte_range(handle, 0, 2)
    assert fs.lock_byte_range(handle, 0, 2, "shared", blocking=False)
    fs.unlock_all_byte_ranges(handle)
    fs.close(handle)

    assert list(fs.get_size()) == ["entries", "data", "storage", "external_files_size",
                                   "external_files_count"]
    statistics = fs.get_statistics()
    assert list(statistics) == ["entries", "size"]
    assert list(statistics["entries"]) == ["files", "dirs", "symlinks"]
    assert list(statistics["size"]) == list(fs.get_size())
    fs.sync_all()
    assert len(fs.get_id()) == 36

    fs.delete("/docs/b.txt")
    assert not fs.file_exists("/docs/b.txt")
    fs.create_dir("/docs/sub")
    fs.delete_dir("/docs", recursive=True)
    assert not fs.dir_exists("/docs")

    # Work left open at unlink is flushed and closed; the object then refuses politely.
    left_open = fs.open("/left-open", "w")
    daemon.unlink_filespace()
    assert not daemon.is_linked()
    with pytest.raises(RuntimeError, match="no longer available"):
        fs.read(left_open)
    with pytest.raises(RuntimeError, match=r"^Not linked to filespace\. Call LinkFilespace\(\) first\.$"):
        daemon.unlink_filespace()

    again = daemon.link_filespace(workspace, "", fixture["filespaces"][0]["id"], "")
    assert again is not fs
    assert again.open("/fresh", "w") == 1
    daemon.stop()
    with pytest.raises(RuntimeError, match="no longer available"):
        again.get_name()
    assert daemon.get_status()["authenticated"] == "true"
    daemon.start()
    assert daemon.get_status()["authenticated"] == "true"


def test_state_checks_come_before_argument_checks(tmp_path, web_service):
    daemon = _daemon(tmp_path, web_service.url)
    not_running = r"^Daemon is not running\. Call Start\(\) first\.$"
    for call in [lambda: daemon.authenticate(""), lambda: daemon.list_filespaces("w"),
                 lambda: daemon.link_filespace("w", "", "", "/"), daemon.unlink_filespace,
                 daemon.get_connect]:
        with pytest.raises(RuntimeError, match=not_running):
            call()
    daemon.start()
    try:
        not_signed_in = r"^Not authenticated\. Call Authenticate\(\) with service account token first\.$"
        with pytest.raises(RuntimeError, match=not_signed_in):
            daemon.list_filespaces("w")
        with pytest.raises(RuntimeError, match=not_signed_in):
            daemon.link_filespace("w", "", "", "/")
        with pytest.raises(ValueError, match="^Service account token cannot be empty$"):
            daemon.authenticate("")
        with pytest.raises(RuntimeError, match=r"^Authentication failed: Invalid service account token format \(missing first colon\)$"):
            daemon.authenticate("nocolon")
        daemon.authenticate(web_service.fixture["token"])
        workspace = web_service.fixture["workspaceId"]
        with pytest.raises(ValueError, match="^Must provide either filespaceName or filespaceId$"):
            daemon.link_filespace(workspace, "", "", "/")
        with pytest.raises(ValueError, match="^Cannot provide both filespaceName and filespaceId$"):
            daemon.link_filespace(workspace, "alpha", "x", "/")
        with pytest.raises(TypeError):
            daemon.link_filespace(workspace, "alpha", "")
    finally:
        daemon.stop()


def test_failures_leave_the_daemon_usable(daemon, web_service):
    fixture = web_service.fixture
    workspace = fixture["workspaceId"]
    daemon.authenticate(fixture["token"])
    before = daemon.get_status()

    with pytest.raises(RuntimeError, match="^Authentication failed: "):
        daemon.authenticate("zelto_sa:unknown:secret")
    assert daemon.get_status() == before

    with pytest.raises(RuntimeError, match=r"^Failed to link to filespace: ResourceNotFoundError: Filespace with name 'ALPHA' not found$"):
        daemon.link_filespace(workspace, "ALPHA", "", "/")
    assert not daemon.is_linked()

    daemon.authenticate(fixture["wrongSecretToken"])
    # The wrong secret cannot unwrap the account key: the wrong-credentials text.
    with pytest.raises(RuntimeError, match=r"^Failed to link to filespace: Hmm, that didn't work\. "
                                           r"Please check your username / password\.$"):
        daemon.link_filespace(workspace, "alpha", "", "/")
    assert not daemon.is_linked()
    daemon.authenticate(fixture["token"])

    fs = daemon.link_filespace(workspace, "alpha", "", "/projects")
    with pytest.raises(RuntimeError, match=r"^Already linked to filespace\. Call UnlinkFilespace\(\) first\.$"):
        daemon.link_filespace(workspace, "alpha", "", "/")
    with pytest.raises(RuntimeError, match="^Connect is not available: user is not an admin$"):
        daemon.get_connect()
    assert daemon.is_linked()
    daemon.unlink_filespace()

    web_service.stop()
    with pytest.raises(RuntimeError, match="^Failed to list filespaces: "):
        daemon.list_filespaces(workspace)
    with pytest.raises(RuntimeError, match="^Authentication failed: "):
        daemon.authenticate(fixture["token"])
    assert daemon.get_status()["authenticated"] == "true"
    assert daemon.is_running()


def test_threads_share_a_filespace(daemon, web_service):
    fixture = web_service.fixture
    daemon.authenticate(fixture["token"])
    fs = daemon.link_filespace(fixture["workspaceId"], "alpha", "", "/")
    handle = fs.open("/shared", "w")
    fs.write(handle, b"x" * 65536)
    fs.close(handle)
    errors = []

    def reader():
        try:
            for _ in range(20):
                own = fs.open("/shared", "r")
                assert fs.read(own) == b"x" * 65536
                fs.close(own)
        except Exception as error:  # reported below
            errors.append(error)

    threads = [threading.Thread(target=reader) for _ in range(4)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(timeout=60)
    assert not errors and not any(thread.is_alive() for thread in threads)


def test_linked_filespace_is_named_by_legacy_name_else_identifier_and_workspace(daemon, web_service):
    fixture = web_service.fixture
    workspace = fixture["workspaceId"]
    daemon.authenticate(fixture["token"])
    first_twin = fixture["filespaces"][2]["id"]
    for name, filespace_id, expected_name, expected_id in [
            ("alpha", "", "alpha-legacy", fixture["filespaces"][0]["id"]),
            # Of two filespaces with one name, the first listed is linked.
            ("twin", "", "twin.Stand-in workspace", first_twin),
            ("", first_twin, first_twin + ".Stand-in workspace", first_twin)]:
        fs = daemon.link_filespace(workspace, name, filespace_id, "/")
        assert fs.get_name() == expected_name
        assert daemon.get_status()["filespace_id"] == expected_id
        daemon.unlink_filespace()


def test_empty_web_service_url_fails_start_but_leaves_it_stoppable(tmp_path):
    daemon = _daemon(tmp_path, "")
    with pytest.raises(RuntimeError, match="^Failed to start daemon: WebService URL cannot be empty$"):
        daemon.start()
    assert daemon.is_running()
    daemon.stop()
    assert not daemon.is_running()


def test_file_system_arguments_and_a_daemon_released_under_its_file_system(tmp_path, web_service):
    fixture = web_service.fixture
    daemon = _daemon(tmp_path, web_service.url)
    daemon.start()
    daemon.authenticate(fixture["token"])
    fs = daemon.link_filespace(fixture["workspaceId"], "alpha", "", "/")
    handle = fs.open("/f", "w")
    for bad_call in [lambda: fs.read(-1), lambda: fs.write(handle, "text"),
                     lambda: fs.open("/f", lock_type="shared"), lambda: fs.read(handle, 1.5),
                     lambda: fs.set_end_of_file("/f", -1)]:
        with pytest.raises(TypeError):
            bad_call()
    with pytest.raises(ValueError, match=r"^Unsupported file mode: x\. "):
        fs.open("/f", "x")
    with pytest.raises(ValueError, match=r"^Invalid lock type: Read\. "):
        fs.lock_byte_range(handle, 0, 1, "Read")
    with pytest.raises(RuntimeError, match="^Invalid file handle ID: 99$"):
        fs.lock_byte_range(99, 0, 1, "Read")
    assert fs.write(handle, b"") == 0
    assert fs.read(handle, 0) == b""
    fs.create_dir("/d")
    fs.create_dir("/d/e")
    with pytest.raises(Exception):
        fs.delete_dir("/d", recursive=None)
    assert fs.dir_exists("/d/e")

    # Releasing the Daemon stops it; the FileSystem object Python still holds refuses calls.
    del daemon
    with pytest.raises(RuntimeError, match="no longer available"):
        fs.read(handle)
