"""Snapshots of a version 10 S3 filespace, end to end: daemon A in this process takes them through
the "snapshot" route of its REST service as an administrator's local tool does; daemon B, in a
process of its own (the filespace context is process-wide), links the filespace on one snapshot
or on all of them and reads the files as they were, while nothing can change there. Both run
against the stand-in hub (a copy of the seed) and the HTTPS web-service stand-in."""

import json
import os
import threading
import urllib.error
import urllib.parse
import urllib.request

import pytest

from hub_fixture import free_port, wait_until
from test_two_clients import Client, ClientFailed


class Rest:
    """The "snapshot" route of one daemon's REST service at 127.0.0.1:port."""

    def __init__(self, port, config_folder):
        self.port = port
        with open(os.path.join(config_folder, "restToken")) as source:
            self.token = source.read()

    def send(self, method, sub_path, parameters=None, token=True):
        """(status, body text); token False sends no REST token."""
        url = (f"http://127.0.0.1:{self.port}/snapshot/{sub_path}?"
               + urllib.parse.urlencode(parameters or {}))
        message = urllib.request.Request(url, method=method,
                                         data=b"" if method == "PUT" else None)
        if token:
            message.add_header("Authorization", f"Bearer {self.token}")
        try:
            with urllib.request.urlopen(message, timeout=120) as answer:
                return answer.status, answer.read().decode()
        except urllib.error.HTTPError as error:
            return error.code, error.read().decode()

    def ok(self, method, sub_path, parameters=None):
        status, body = self.send(method, sub_path, parameters)
        assert status == 200, (method, sub_path, status, body)
        return json.loads(body) if body else None


class LocalDaemon:
    """Daemon A: a zeltorane_native.Daemon in the test process, linked live, its "snapshot"
    route published."""

    def __init__(self, world, folder):
        import zeltorane_native
        port = free_port()
        config = os.path.join(str(folder), "a", "config")
        self.daemon = zeltorane_native.Daemon({
            "webservice.url": world.web.url, "tls.caFile": world.ca_file,
            "rootPath": os.path.join(str(folder), "a", "root"), "configPath": config,
            "restEndpoint": f"127.0.0.1:{port}"})
        self.daemon.start()
        try:
            signed_in = self.daemon.authenticate(world.web.fixture["token"])
            self.fs = self.daemon.link_filespace(
                signed_in["workspace_id"], world.web.fixture["filespaces"][0]["name"], "", "/")
            import zeltorane_native_testing
            self.testing = zeltorane_native_testing
            wait_until(lambda: self.testing.hub_state(self.daemon) == "connected", 90,
                       "A's hub link")
            self.testing.register_snapshot_route(self.daemon)
            self.rest = Rest(port, config)
        except BaseException:
            self.daemon.stop()
            raise

    def write(self, path, data):
        handle = self.fs.open(path, "w")
        try:
            self.fs.write(handle, data)
        finally:
            self.fs.close(handle)

    def end(self):
        if self.daemon.is_running():
            self.testing.unregister_snapshot_route(self.daemon)
            self.daemon.stop()


@pytest.fixture
def world(seeded_world, tmp_path):
    seeded_world.web.control("POST", "switch", {"isAdmin": True, "groups": ["team", "admins"]})
    yield seeded_world


@pytest.fixture
def a(world, tmp_path):
    daemon = LocalDaemon(world, tmp_path)
    try:
        yield daemon
    finally:
        daemon.end()


def _client(world, tmp_path, name, settings=None, **mode):
    client = Client(name, tmp_path, world, settings)
    client.call("link", (world.web.fixture["token"], world.web.fixture["filespaces"][0]["name"]),
                keywords=mode)
    return client


@pytest.fixture
def b_factory(world, tmp_path):
    made = []

    def make(name="b", settings=None, **mode):
        made.append(_client(world, tmp_path, name, settings, **mode))
        return made[-1]
    try:
        yield make
    finally:
        for client in made:
            client.end()


def tokens(world):
    admin = world.web.control("POST", "workspace-token", {"member": "admin"})["accessToken"]
    member = world.web.control("POST", "workspace-token", {"member": "plain"})["accessToken"]
    return admin, member


def hub_has_event(world, name):
    return any(record["key"] == f'(13, 1, "{name}")'
               for record in world.hub.json_command("dump")["records"])


def hub_dump_text(world):
    return json.dumps(world.hub.json_command("dump")["records"])


def test_a_snapshot_shows_the_files_as_they_were_and_nothing_changes_there(world, a, b_factory):
    admin, member = tokens(world)
    a.fs.create_dir("/docs")
    a.write("/docs/a", b"one")
    a.write("/docs/b", b"bee")
    a.fs.sync_all()

    # The member's proof is refused before anything is taken; the administrator's takes it.
    status, body = a.rest.send("PUT", "create", {"name": "theirs", "workspaceAccessToken": member})
    assert status == 400 and member not in body, body
    snapshot = a.rest.ok("PUT", "create", {"name": "before", "workspaceAccessToken": admin})
    assert (snapshot["name"], snapshot["state"]) == ("before", "valid"), snapshot
    assert sorted(snapshot) == list(snapshot), snapshot
    snapshot_id = snapshot["id"]
    # Listing needs no workspace token, only the daemon's REST token.
    assert [entry["name"] for entry in a.rest.ok("GET", "list")] == ["before"]
    assert a.rest.send("GET", "list", token=False)[0] == 401

    a.write("/docs/a", b"two")
    a.fs.delete("/docs/b")
    a.fs.sync_all()

    b = b_factory(snapshot=snapshot_id)
    b.eventually("read", "/docs/a", expected=b"one", what="the snapshot's /docs/a")
    assert b.names("/docs") == ["a", "b"]
    assert b.read("/docs/b") == b"bee"
    handle = b.open_file("/docs/a", "r")
    with pytest.raises(ClientFailed, match="The file is read-only."):
        b.write_handle(handle, b"three")
    b.close(handle)
    with pytest.raises(ClientFailed, match="The file is read-only.|Cannot create an item"):
        b.open_file("/docs/a", "w")
    with pytest.raises(ClientFailed, match="Cannot create an item in snapshot mode."):
        b.call("fs_call", ("create_dir", "/docs/new"))
    assert b.read("/docs/a") == b"one"
    assert b.names("/docs") == ["a", "b"]

    # All snapshots side by side, each under its own folder.
    folder = f"/Snapshot {snapshot_id} before"
    b.call("relink", keywords={"all_snapshots": True})
    b.eventually("names", "/", expected=[folder[1:]], what="the snapshot's folder")
    assert b.read(folder + "/docs/a") == b"one"
    assert b.names(folder + "/docs") == ["a", "b"]

    # The live filespace moved on meanwhile; the member's attempt left no trace.
    assert a.rest.ok("PUT", "delete", {"id": str(snapshot_id), "workspaceAccessToken": admin}) \
        is None
    wait_until(lambda: hub_has_event(world, "DeleteSnapshot"), 90, "the deletion's event")
    events = hub_dump_text(world)
    assert "theirs" not in events and member not in events and admin not in events
    assert a.rest.ok("GET", "list") == []


def test_connect_on_a_snapshot_link_changes_nothing(world, a, b_factory):
    admin, _ = tokens(world)
    a.fs.create_dir("/docs")
    a.write("/docs/a", b"one")
    a.fs.sync_all()
    snapshot = a.rest.ok("PUT", "create", {"name": "frozen", "workspaceAccessToken": admin})
    b = b_factory(snapshot=snapshot["id"])
    b.eventually("read", "/docs/a", expected=b"one", what="the snapshot's /docs/a")

    created = ("RuntimeError", "Cannot create an item in snapshot mode.")
    written = ("PermissionError", "[Errno 13] The file is read-only.")
    url = "http://127.0.0.1:9/page.bin"
    for method, arguments, refusal in [
            ("add_data_store", ("company", "key", "secret", "bucket", "us-east-1"), created),
            ("remove_data_store", ("company",), written),
            ("rekey_data_store", ("company", "key", "secret"), written),
            ("link_file", ("/docs/object.bin", "company", "object.bin", 3, "etag"), created),
            ("link_http_file", ("/docs/page.bin", url, 3), created),
            ("update_http_file_url", ("/docs/a", url, 3), written),
            ("unlink_file", ("/docs/a",), written)]:
        with pytest.raises(ClientFailed) as refused:
            b.call("connect_call", (method, *arguments))
        assert (refused.value.kind, refused.value.text) == refusal, method
    # The registry and the snapshot are as they were; reading calls still answer.
    assert b.call("connect_call", ("list_data_stores",)) == []
    assert a.daemon.get_connect().list_data_stores() == []
    assert b.names("/docs") == ["a"]
    assert b.read("/docs/a") == b"one"


def test_a_snapshot_deleted_under_a_linked_client_ends_the_link_and_not_the_program(
        world, a, b_factory):
    admin, _ = tokens(world)
    a.fs.create_dir("/docs")
    a.write("/docs/a", b"one")
    a.fs.sync_all()
    snapshot = a.rest.ok("PUT", "create", {"name": "short-lived", "workspaceAccessToken": admin})

    b = b_factory(snapshot=snapshot["id"])
    b.eventually("read", "/docs/a", expected=b"one", what="the snapshot's /docs/a")
    assert b.hook("file_system_names", "/") == ["docs"]
    a.rest.ok("PUT", "delete", {"id": str(snapshot["id"]), "workspaceAccessToken": admin})

    # The actor answers with the root alone, then asks for the process's end: the module ends
    # the link instead and says why with an ordinary error, once.
    b.eventually("hook", "file_system_names", "/", expected=[], what="the root-only view")
    ended = "The filespace link ended: The snapshot the filespace is linked on was deleted."

    def link_ended():
        try:
            b.call("daemon_call", ("is_linked",))
            return False
        except ClientFailed as error:
            assert (error.kind, error.text) == ("RuntimeError", ended), error
            return True
    wait_until(link_ended, 90, "the end of the link")
    assert b.call("daemon_call", ("is_linked",)) is False
    # The program goes on: it links again, live this time, and reads the live file.
    b.call("relink")
    assert b.call("daemon_call", ("is_linked",)) is True
    assert b.read("/docs/a") == b"one"

    # A second snapshot deleted under a new link ends that link too: the first request, once
    # answered, does not hide the next one.
    second = a.rest.ok("PUT", "create", {"name": "short-lived-too", "workspaceAccessToken": admin})
    b.call("relink", keywords={"snapshot": second["id"]})
    b.eventually("read", "/docs/a", expected=b"one", what="the second snapshot's /docs/a")
    a.rest.ok("PUT", "delete", {"id": str(second["id"]), "workspaceAccessToken": admin})
    wait_until(link_ended, 90, "the end of the second link")
    assert b.call("daemon_call", ("is_linked",)) is False


def test_schedules_are_listed_deleted_and_one_label_made_at_once_on_two_nodes_stays_one(
        world, a, b_factory, tmp_path):
    admin, member = tokens(world)
    port = free_port()
    b = b_factory(settings={"restEndpoint": f"127.0.0.1:{port}"})
    b.eventually("hook", "hub_state", expected="connected", what="B's hub link")
    b.hook("register_snapshot_route")
    b_rest = Rest(port, os.path.join(str(tmp_path), "b", "config"))

    def start(rest, name, token=admin):
        return rest.send("PUT", "schedule/start", {"name": name, "interval": "1d",
                                                   "retention": "7", "workspaceAccessToken": token})

    def listed(rest=a.rest):
        return [entry["label"] for entry in
                rest.ok("GET", "schedule/list", {"workspaceAccessToken": admin})]

    status, body = start(a.rest, "members", member)
    assert status == 400 and member not in body, body
    assert start(a.rest, "Nightly")[0] == 200
    assert start(a.rest, "weekly")[0] == 200
    assert listed() == ["Nightly", "weekly"]
    wait_until(lambda: listed(b_rest) == ["Nightly", "weekly"], 90, "A's schedules on B")

    # Both nodes, the same label, the same moment: each holds the schedules range while it
    # looks, so only one record may come of it.
    answers = {}
    barrier = threading.Barrier(2)

    def race(name, rest):
        barrier.wait()
        answers[name] = start(rest, "race")

    threads = [threading.Thread(target=race, args=(name, rest))
               for name, rest in (("a", a.rest), ("b", b_rest))]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(180)
    assert sorted(status for status, _ in answers.values()) == [200, 400], answers
    for rest in (a.rest, b_rest):
        wait_until(lambda: listed(rest).count("race") == 1 and len(listed(rest)) == 3, 90,
                   "one record of the raced label")
    # A schedule's record starts with its label; the hub's record of the last
    # "CreateSnapshotSchedule" event names the label too, once the event has reached the hub.
    schedule_records = [record for record in world.hub.json_command("dump")["records"]
                        if record["value"].startswith('(("race", ')
                        and record["value"].endswith(", LIVE)")]
    assert len(schedule_records) == 1, schedule_records

    assert a.rest.send("PUT", "schedule/delete", {"name": "nightly",
                                                 "workspaceAccessToken": member})[0] == 400
    a.rest.ok("PUT", "schedule/delete", {"name": "nightly", "workspaceAccessToken": admin})
    assert listed() == ["race", "weekly"]
    wait_until(lambda: hub_has_event(world, "DeleteSnapshotSchedule"), 90, "the event")
    assert "members" not in hub_dump_text(world)
    b.hook("unregister_snapshot_route")


@pytest.mark.parametrize("mode, error, text", [
    ({"snapshot": 1, "all_snapshots": True}, ValueError, "not both"),
    ({"snapshot": 2**31}, ValueError, "at most 2147483647"),
    ({"snapshot": -1}, TypeError, ""),
    ({"snapshot": "1"}, TypeError, ""),
])
def test_a_snapshot_link_that_cannot_be_served_is_refused_before_anything_starts(
        tmp_path, mode, error, text):
    import zeltorane_native
    daemon = zeltorane_native.Daemon({"rootPath": str(tmp_path / "root"),
                                      "configPath": str(tmp_path / "config")})
    with pytest.raises(error, match=text):
        daemon.link_filespace("w", "f", "", "/", **mode)
    assert not daemon.is_running() and not daemon.is_linked()
