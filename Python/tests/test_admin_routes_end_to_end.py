"""The administration and file-system routes of a daemon linked to the version 10 S3 seed, over
HTTP with the daemon's REST token, as local tools drive them: a global setting an administrator
changes reaches the telemetry sink and a second daemon, a member changes nothing; the file-system
statistics, the listing, the flush and the upload state follow the file work; the lock listing
names the holder of a Python handle's lock, in this daemon or another; traces are switched on,
dumped and reported; the transport shows the hub connection. The configuration reads and local
changes are test_config_rest.py's."""

import contextlib
import glob
import json
import os
import signal
import urllib.error
import urllib.parse
import urllib.request

import pytest

from hub_fixture import free_port, wait_until
from test_config_rest import linked  # noqa: F401  (the linked daemon, a pytest fixture)
from test_two_clients import Client, ClientFailed

KEY = "FileSystem.LockingExtensions"


def _try_open(client, path):
    """(an exclusive handle,), or None while a lock (the writer's, decaying) refuses it; the
    tuple keeps a handle numbered 0 true for wait_until."""
    try:
        return (client.open_file(path, "w", "exclusive"),)
    except ClientFailed as error:
        if "lock" not in error.text.lower():
            raise
        return None


@contextlib.contextmanager
def object_store_paused(world):
    """The filespace's s3rver stopped (SIGSTOP) for the block and resumed after it, whatever
    happens: uploads wait, metadata keeps flowing through the hub."""
    pid = world.seed.s3.process.pid
    os.kill(pid, signal.SIGSTOP)
    try:
        yield
    finally:
        os.kill(pid, signal.SIGCONT)


def named_locks(port, rest_token, name, node):
    """The resolved file locks on a path ending in `name` held by `node`, once the holder's
    names are known: they come with the node's telemetry records, which reach the hub with that
    node's next synchronisation and may follow the lock. The user's and the machine's are two
    records: while only one has come, the other name is empty."""
    answer = document(port, rest_token, "GET", "fileLocking/locks", {"resolvePaths": "TRUE"})
    return [entry for entry in answer["fileLocks"]
            if entry.get("path", "").endswith(name) and entry["holder"]["nodeId"] == node
            and entry["holder"]["userName"] not in ("UNKNOWN", "")
            and entry["holder"]["machineName"] not in ("UNKNOWN", "")]


def call(port, rest_token, method, route, parameters=None, query=None):
    """(status, body text) of one request; rest_token None sends none. `query` is a raw query
    string (for a parameter without a value), else `parameters` are encoded."""
    text = query if query is not None else urllib.parse.urlencode(parameters or {})
    url = f"http://127.0.0.1:{port}/{route}" + (f"?{text}" if text else "")
    message = urllib.request.Request(url, method=method, data=b"" if method == "PUT" else None)
    if rest_token is not None:
        message.add_header("Authorization", f"Bearer {rest_token}")
    try:
        with urllib.request.urlopen(message, timeout=120) as answer:
            return answer.status, answer.read().decode()
    except urllib.error.HTTPError as error:
        return error.code, error.read().decode()


def document(port, rest_token, method, route, parameters=None, query=None):
    status, body = call(port, rest_token, method, route, parameters, query)
    assert status == 200, (route, status, body)
    return json.loads(body) if body else None


def global_values(port, rest_token):
    return {entry["key"]: entry["value"]
            for entry in document(port, rest_token, "GET", "config/global")}


def rest_token_of(folder, name):
    with open(os.path.join(str(folder), name, "config", "restToken")) as source:
        return source.read()


def locking_events(sink):
    """(changeType, extensionName) of every locking-extension event the sink holds."""
    found = []

    def walk(node):
        if isinstance(node, dict):
            if "changeType" in node and "extensionName" in node:
                found.append((node["changeType"], node["extensionName"]))
            for value in node.values():
                walk(value)
        elif isinstance(node, list):
            for value in node:
                walk(value)
    walk(sink)
    return found


def test_a_global_locking_change_reaches_telemetry_and_the_second_daemon(linked, tmp_path):
    client, world, port, rest_token = linked
    member = world.web.control("POST", "workspace-token", {"member": "plain"})["accessToken"]
    admin = world.web.control("POST", "workspace-token", {"member": "admin"})["accessToken"]

    status, body = call(port, rest_token, "PUT", "config/global",
                        {KEY: "ai,indd", "workspaceAccessToken": admin})
    assert (status, json.loads(body)) == (200, []), body
    status, body = call(port, rest_token, "PUT", "config/global",
                        {KEY: "indd,psd", "workspaceAccessToken": admin})
    assert (status, json.loads(body)) == (200, []), body

    # A member's token is refused and changes nothing.
    status, body = call(port, rest_token, "PUT", "config/global",
                        {KEY: "zip", "workspaceAccessToken": member})
    assert status == 400 and member not in body and admin not in body, body
    assert global_values(port, rest_token).get(KEY) == "indd,psd"

    def sink_holds_the_change():
        sink = world.web.control("GET", "sink", None)
        events = locking_events(sink)
        return ("SettingChanged" in json.dumps(sink) and ("Add", "psd") in events
                and ("Remove", "ai") in events) and sink
    sink = wait_until(sink_holds_the_change, 120, "the telemetry of the change")
    text = json.dumps(sink)
    assert ("Add", "zip") not in locking_events(sink)
    assert admin not in text and member not in text

    # A second daemon of the filespace sees the setting once its store has pulled it.
    second_port = free_port()
    second = Client("second", tmp_path, world, {"restEndpoint": f"127.0.0.1:{second_port}"})
    try:
        second.link(world.web.fixture["token"], world.web.fixture["filespaces"][0]["name"])
        second.eventually("hook", "hub_state", expected="connected", what="the hub link")
        second_token = rest_token_of(tmp_path, "second")
        assert call(second_port, None, "GET", "config/global") == (401, "")
        wait_until(lambda: global_values(second_port, second_token).get(KEY) == "indd,psd",
                   120, "the setting on the second daemon")
    finally:
        second.end()


def test_file_routes_follow_the_file_work(linked, tmp_path):
    client, world, port, rest_token = linked
    client.call("fs_call", ("create_dir", "/docs"))
    client.call("fs_call", ("create_dir", "/docs/deep"))
    client.write("/docs/deep/inner.txt", b"inner")
    client.write("/docs/top.txt", b"top")
    # The public route carries the name the link gave the filespace.
    public = f"v1/{world.seed.linked_name()}/files"

    # Without the REST token no route answers.
    for method, route, query in (("GET", "fs/perf", ""), ("GET", "fs/stats", ""),
                                 ("GET", "files/docs", "depth=-1"),
                                 ("PUT", "files/docs/top.txt", "flush"),
                                 ("GET", public, "path=/docs/top.txt")):
        assert call(port, None, method, route, query=query) == (401, ""), route

    stats = document(port, rest_token, "GET", "fs/stats")
    assert len(stats) == 5, stats
    performance = document(port, rest_token, "GET", "fs/perf")
    assert len(performance) == 58, sorted(performance)

    listed = document(port, rest_token, "GET", "files/docs", query="depth=-1")
    names = sorted(item["name"] for item in listed)
    assert names == ["docs/deep", "docs/deep/inner.txt", "docs/top.txt"], names
    shallow = document(port, rest_token, "GET", "files/docs", query="depth=1&fields=name")
    assert sorted(item["name"] for item in shallow) == ["docs/deep", "docs/top.txt"]
    assert all(list(item) == ["name"] for item in shallow)

    assert call(port, rest_token, "PUT", "files/docs/top.txt", query="flush") == (200, "")
    # Flush is only the first parameter: otherwise the route refuses and touches nothing.
    status, _ = call(port, rest_token, "PUT", "files/docs/top.txt", query="other=1&flush")
    assert status == 405

    # The upload state of the daemon's own file, once it has synchronised: nothing another
    # daemon still has to upload.
    client.sync()
    [own] = document(port, rest_token, "GET", public, {"path": "/docs/top.txt"})["files"]
    assert (own["path"], own["remoteUpload"]) == ("/docs/top.txt", "no"), own
    # A file another daemon wrote is "yes" here while only that daemon holds its data, and "no"
    # once that daemon has uploaded it and this one has pulled the change. With the object store
    # reachable the upload follows the write within a second or two, before this daemon has
    # pulled anything; so the store waits while the writer's metadata goes through the hub.
    second = Client("writer", tmp_path, world)
    try:
        second.link(world.web.fixture["token"], world.web.fixture["filespaces"][0]["name"])
        second.eventually("hook", "hub_state", expected="connected", what="the hub link")

        def state():
            status, body = call(port, rest_token, "GET", public, {"path": "/docs/remote.txt"})
            return json.loads(body)["files"][0]["remoteUpload"] if status == 200 else None
        with object_store_paused(world):
            # Past the first daemon's lock of the folder it just wrote in, as a program would.
            [handle] = wait_until(lambda: _try_open(second, "/docs/remote.txt"), 90,
                                  "the open")
            second.write_handle(handle, b"from the other daemon" * 1000)
            wait_until(lambda: state() == "yes", 120, "the other daemon's file, not uploaded")
        second.close(handle)
        second.sync()
        wait_until(lambda: state() == "no", 120, "the other daemon's file, uploaded")
    finally:
        second.end()
    status, body = call(port, rest_token, "GET", public, {"path": "/docs/none.txt"})
    assert status == 404, body
    status, body = call(port, rest_token, "GET", public)
    assert (status, body) == (400, "'path' parameter not found, or empty."), body


def test_locks_traces_and_the_hub_connection(linked, tmp_path):
    client, world, port, rest_token = linked
    client.write("/locked.indd", b"0123456789")
    # The lock of a Python handle of this daemon names this daemon's user and machine.
    own_node = client.hook("node_id")
    own = client.open_file("/locked.indd", "w", "exclusive")
    [lock] = wait_until(lambda: named_locks(port, rest_token, "locked.indd", own_node), 90,
                        "the own handle's lock with its holder")
    assert lock["holder"]["userName"] == "stand-in account", lock
    assert lock["holder"]["machineName"] == os.uname().nodename, lock
    assert (lock["lockType"], lock["type"]) == ("Exclusive", "file"), lock
    client.close(own)

    # The lock of a Python handle in another daemon, as this daemon's route lists it.
    holder = Client("holder", tmp_path, world)
    try:
        holder.link(world.web.fixture["token"], world.web.fixture["filespaces"][0]["name"])
        holder.eventually("exists", "/locked.indd", expected=True, what="the file")
        # Once this daemon's lock, no longer held, has lapsed.
        [handle] = wait_until(lambda: _try_open(holder, "/locked.indd"), 90, "the open")
        holder_node = holder.hook("node_id")
        assert holder_node != own_node
        [lock] = wait_until(lambda: named_locks(port, rest_token, "locked.indd", holder_node),
                            90, "the handle's lock with its holder")
        assert lock["holder"]["userName"] == "stand-in account", lock
        assert lock["holder"]["machineName"] == os.uname().nodename, lock
        assert (lock["lockType"], lock["type"]) == ("Exclusive", "file"), lock
        unresolved = document(port, rest_token, "GET", "fileLocking/locks")
        assert unresolved["fileLocks"] and all("path" not in entry
                                               for entry in unresolved["fileLocks"])
        holder.close(handle)
    finally:
        holder.end()

    # Traces: on for the facade's tracer, dumped into the diagnostics folder, reported.
    assert call(port, None, "PUT", "trace/on", {"tracers": "fs"}) == (401, "")
    assert call(port, rest_token, "PUT", "trace/on", {"tracers": "fs"})[0] == 200
    client.write("/traced", b"t")
    status = document(port, rest_token, "GET", "trace/status")
    assert status["enabled"] is True and "fs" in json.dumps(status["activeTracers"]), status
    assert call(port, rest_token, "PUT", "trace/dump",
                {"filename": "events.etl", "tracers": "fs"})[0] == 200
    [dumped] = glob.glob(os.path.join(str(tmp_path), "config", "**", "diagnostics", "events.etl"),
                         recursive=True)
    assert os.path.getsize(dumped) > 0
    assert oct(os.stat(dumped).st_mode & 0o777) == oct(0o600)
    status, _ = call(port, rest_token, "PUT", "trace/dump",
                     {"filename": "../outside.etl", "tracers": "fs"})
    assert status == 400
    assert not glob.glob(os.path.join(str(tmp_path), "**", "outside.etl"), recursive=True)
    assert call(port, rest_token, "PUT", "trace/off")[0] == 200
    assert document(port, rest_token, "GET", "trace/status")["enabled"] is False

    # The transport of the daemon holds the hub connection.
    assert call(port, None, "GET", "net/conns") == (401, "")
    hosts = document(port, rest_token, "GET", "net/conns")
    assert hosts and all("hostname" in host for host in hosts), hosts
    endpoints = [connection["remoteEndpoint"] for host in hosts
                 for connection in host["connections"]]
    assert any(endpoint.startswith("127.0.0.1:") for endpoint in endpoints), hosts
    assert any(connection["bytesRecieved"] > 0 for host in hosts
               for connection in host["connections"]), hosts
