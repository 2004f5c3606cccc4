"""Two daemon processes of one user, each serving its REST API on a port of the window that local
tools search, driven with curl as those tools drive them: the port finder lists exactly the two
daemons and not a foreign server that claims to be one; on the daemon with "debug" on, the
control route "app" links the version 10 S3 seed asynchronously, reports its status, size and the
filespace's registration at the hub, and the filespace's statistics and switches answer until the
unlink; the diagnostics routes arm points and list profilers; "exit" ends the link with an
ordinary error at the next call, and the program's stop then ends the process. A request without
the daemon's token, or with a wrong one, gets 401 and changes nothing."""

import base64
import http.server
import json
import os
import random
import re
import shutil
import socket
import stat
import threading
import urllib.parse
import urllib.request

import pytest

import hub_fixture
from hub_fixture import free_port, wait_until
from test_pinning_routes_end_to_end import Routes
from test_two_clients import Client, ClientFailed

# The tests share the module's world: under pytest-xdist they run in one worker, which makes it
# once (and not once in each worker that gets one of them).
pytestmark = pytest.mark.xdist_group("daemon-control")

# The ports the port finder probes.
WINDOW = (7778, 19278)
BAD_TOKENS = (None, "not-the-token")


def window_port(taken=()):
    """A loopback port inside the window that nothing holds at the moment."""
    for _ in range(1000):
        port = random.randint(*WINDOW)
        if port in taken:
            continue
        with socket.socket() as probe:
            try:
                probe.bind(("127.0.0.1", port))
            except OSError:
                continue
            return port
    raise RuntimeError("no free port in the port finder's window")


def answers(port):
    """Whether something accepts connections on the loopback port."""
    with socket.socket() as probe:
        probe.settimeout(5)
        return probe.connect_ex(("127.0.0.1", port)) == 0


class ForeignServer:
    """A local program of the same user in the window that answers "app/info" as a client of
    major version 3 would, and counts the requests it gets."""

    def __init__(self, port):
        self.requests = []
        requests = self.requests

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                requests.append(self.path)
                body = json.dumps({"process": {"version": {"versionMajor": 3}}}).encode()
                self.send_response(200)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *_):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler)
        self.port = port
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def stop(self):
        self.server.shutdown()
        self.server.server_close()
        self.thread.join(30)


class Daemon:
    """A started daemon process, unlinked or linked from Python: its REST routes (Routes, the
    daemon's token) and the endpoint of its port-finder service."""

    def __init__(self, name, folder, world, settings, taken=(), linked=False):
        self.name = name
        self.port = window_port(taken)
        self.finder_port = free_port()
        self.client = Client(name, folder, world, {
            "restEndpoint": f"127.0.0.1:{self.port}",
            "portFinderEndpoint": f"127.0.0.1:{self.finder_port}", **settings})
        try:
            if linked:
                self.client.link(world.web.fixture["token"],
                                 world.web.fixture["filespaces"][0]["name"])
            else:
                self.client.daemon_call("start")
            with open(os.path.join(str(folder), name, "config", "restToken")) as source:
                token = source.read()
        except Exception:
            self.client.end()
            raise
        self.routes = Routes(self.client, world, folder, self.port, token, None)


def token_folder():
    return os.path.join(os.environ["XDG_RUNTIME_DIR"], "zeltorane")


def published_token(port):
    """The token a daemon published for its port in the user's token folder."""
    with open(os.path.join(token_folder(), f"rest-{port}")) as source:
        return source.read()


@pytest.fixture(scope="module")
def daemons(s3_seed, tmp_path_factory):
    """The world over the seed, and two started daemons sharing one token folder: "control" with
    "debug" on, unlinked, and "other", linked from Python; plus the foreign server, all three on
    ports of the window."""
    folder = tmp_path_factory.mktemp("daemon-control")
    runtime = tmp_path_factory.mktemp("runtime")
    os.chmod(runtime, 0o700)
    made = []
    foreign = None
    with pytest.MonkeyPatch.context() as patch:
        # The spawned daemon processes take the environment as it is when they start.
        patch.setenv("XDG_RUNTIME_DIR", str(runtime))
        world = hub_fixture.SeededWorld(s3_seed, folder, s3_seed.certificates, lease_ms=3000)
        try:
            world.web.control("POST", "switch", {"isAdmin": True, "groups": ["team", "admins"]})
            control = Daemon("control", folder, world, {"debug": "true"})
            made.append(control)
            other = Daemon("other", folder, world, {}, taken=(control.port,), linked=True)
            made.append(other)
            foreign = ForeignServer(window_port((control.port, other.port)))
            yield control, other, foreign, world
        finally:
            if foreign is not None:
                foreign.stop()
            for daemon in made:
                daemon.client.end()
            world.close()
            # The daemons' roots and caches go with the module's tests, not at the end of the run.
            shutil.rmtree(folder, ignore_errors=True)
            shutil.rmtree(runtime, ignore_errors=True)


def private_key_parameter(der_base64):
    """The member key as a tool that unwrapped it hands it over: its PKCS#8 PEM text, in
    Base64."""
    body = base64.b64encode(base64.b64decode(der_base64)).decode()
    pem = ("-----BEGIN PRIVATE KEY-----\n"
           + "".join(body[i:i + 64] + "\n" for i in range(0, len(body), 64))
           + "-----END PRIVATE KEY-----\n")
    return base64.b64encode(pem.encode()).decode()


def link_parameters(world, **extra):
    """The parameters of a complete link of the seed's filespace as a local tool sends them: the
    filespace and its hub, the keys the tool unwrapped, a workspace token and the service
    account's token as the password."""
    fixture = world.web.fixture
    record = world.seed.filespace_record(fixture)
    hub = f"127.0.0.1:{world.hub.port}"
    parameters = {
        "fileSystemName": world.seed.linked_name(),
        "filespaceId": record["id"],
        "hubEndpoints": hub,
        "rendezvousAddress": hub,
        "unencryptedPrivateKey": private_key_parameter(fixture["chain"]["memberPrivateKeyDer"]),
        "unencryptedWorkspaceCommonKey": fixture["chain"]["workspaceCommonKey"],
        "workspaceAccessToken": world.web.control(
            "POST", "workspace-token", {"member": "admin"})["accessToken"],
        "password": fixture["token"],
        "webServiceUrl": world.web.url,
        "noMount": "",
        **extra,
    }
    return parameters


# The link's secrets, which no log line, document or error text may hold.
SECRETS = ("password", "workspaceAccessToken", "unencryptedPrivateKey",
           "unencryptedWorkspaceCommonKey")


def finder_of(daemon):
    """The routes of the daemon's port-finder service, once it serves: it starts on a thread of
    its own, and serves once its token is out and its socket accepts."""
    wait_until(lambda: os.path.exists(os.path.join(token_folder(), f"rest-{daemon.finder_port}"))
               and answers(daemon.finder_port), 120, f"the port finder of {daemon.name}")
    return Routes(None, None, None, daemon.finder_port, published_token(daemon.finder_port),
                  None)


def log_text(daemon):
    with open(os.path.join(str(daemon.routes.folder), daemon.name, "config",
                           "PythonZeltorane.log")) as source:
        return source.read()


def test_the_port_finder_lists_exactly_the_two_daemons(daemons):
    control, other, foreign, _ = daemons
    # Each daemon published its token under its port, readable by its user alone.
    assert stat.S_IMODE(os.stat(token_folder()).st_mode) == 0o700
    for daemon in (control, other):
        path = os.path.join(token_folder(), f"rest-{daemon.port}")
        assert stat.S_IMODE(os.stat(path).st_mode) == 0o600
        assert published_token(daemon.port) == daemon.routes.rest_token

    for daemon in (control, other):
        finder = finder_of(daemon)
        for token in BAD_TOKENS:
            assert finder.call("GET", "v1", token=token) == (401, ""), token
        found = finder.document("GET", "v1")
        assert sorted(found["ports"]) == sorted([control.port, other.port]), found
        assert finder.document("GET", "v1/anything") == found
    # A program that publishes no token is dropped without a request, though it answers as a
    # client would.
    assert foreign.requests == []
    with urllib.request.urlopen(f"http://127.0.0.1:{foreign.port}/app/info", timeout=60) as answer:
        assert json.load(answer)["process"]["version"]["versionMajor"] == 3


def test_diagnostics_routes_arm_points_and_list_profilers(daemons):
    control, other, _, _ = daemons
    routes = control.routes
    info = routes.document("GET", "debug/info")
    assert (info["enabled"], info["debugActionsCount"]) == (True, 17), info
    # Only the daemon started with "debug" serves them.
    assert other.routes.call("GET", "debug/info")[0] == 404
    assert other.routes.call("GET", "profile/info")[0] == 404

    # Refused requests leave profiling off.
    for token in BAD_TOKENS:
        assert routes.call("PUT", "profile/enable", token=token) == (401, ""), token
        assert routes.call("PUT", "debug/arm", "point=P&action=Wait3", token=token) == (
            401, ""), token
    assert routes.document("GET", "profile/info") == {
        "enabled": False, "profilersCount": 18446744073709551615}
    assert routes.document("GET", "profile/profilers", "json") == {}

    assert routes.call("PUT", "debug/arm", "point=Unknown.Point&action=Wait3&times=1") == (
        200, "")
    assert routes.call("PUT", "debug/arm", "point=Unknown.Point&action=Wait3&step=0") == (
        400, "step cannot be 0")
    assert routes.call("PUT", "debug/disarm", "point=Unknown.Point") == (200, "")

    assert routes.call("PUT", "profile/enable") == (200, "")
    try:
        assert routes.document("GET", "profile/info")["enabled"] is True
        # A search of the daemon's port finder is timed while profiling is on.
        finder_of(control).document("GET", "v1")
        listed = routes.document("GET", "profile/profilers", "JSON")["profilers"]
        assert all(list(entry) == ["name", "count", "avg", "min", "max", "sd"]
                   for entry in listed), listed
        [search] = [entry for entry in listed if "FindPorts" in entry["name"]]
        assert search["count"] >= 1 and search["max"] >= search["min"] > 0, search
        text = routes.document("GET", "profile/profilers")["text"]
        assert any("FindPorts" in line for line in text), text
    finally:
        assert routes.call("PUT", "profile/disable") == (200, "")
    assert routes.document("GET", "profile/info")["enabled"] is False


def client_state(routes):
    return routes.document("GET", "app/status")["clientState"]


# What the filespace's statistics routes answer: the exact members where few, else their count.
STATISTICS = (
    ("encryptor/perf", {"totalBytesEncrypted", "totalBytesDecrypted", "totalDecryptFailures",
                        "concurrentEncrypts", "concurrentDecrypts"}),
    ("compressor/info", {"enabled", "concurrency", "destageThreshold"}),
    ("keyStore/stats", {"aborts", "commits", "deletes", "finds", "getIterators", "puts",
                        "totalCommitTime", "totalGetIteratorTime", "lmdbStats"}),
    ("logstore/perf", 17),
    ("objectstore/perf", 29),
    ("objectstore/info", 5),
    ("prefetcher/perf", 24),
)

# Routes of the linked filespace, gone with it.
FILESPACE_ROUTES = ("objectstore/info", "logstore/perf", "prefetcher/info", "encryptor/perf",
                    "compressor/info", "keyStore/stats", "metastore/stats", "trace/status")


def test_the_control_route_links_reports_and_unlinks_the_filespace(daemons):
    control, other, _, world = daemons
    routes = control.routes
    assert routes.document("GET", "app/status") == {
        "clientState": {"state": "Unlinked", "details": ""}}
    parameters = link_parameters(world, **{"async": ""})
    query = urllib.parse.urlencode(parameters)
    for token in BAD_TOKENS:
        assert routes.call("PUT", "app/link", query, token=token) == (401, ""), token
    assert client_state(routes)["state"] == "Unlinked"

    # An arm through a refused request would fail the link; the accepted one holds it at the
    # bucket's probe for a while, long enough to watch it run.
    point = "point=ObjectStore.BucketExists"
    for token in BAD_TOKENS:
        assert routes.call("PUT", "debug/arm", point + "&action=ObjectStoreAccessDeniedException",
                           token=token) == (401, ""), token
    assert routes.call("PUT", "debug/arm", point + "&action=Wait15&times=1") == (200, "")

    assert routes.call("PUT", "app/link", query) == (200, "")
    running = client_state(routes)
    assert running["state"] == "Linking" and running["details"].startswith("0:"), running
    # While it runs only "status" and "info" answer.
    assert routes.call("GET", "app/fsSize") == (400, "There's a pending link/unlink command!")
    assert routes.document("GET", "app/info")["process"]["version"]["versionMajor"] >= 3
    seen = []

    def linked():
        state = client_state(routes)
        seen.append(state)
        assert state["state"] in ("Linking", "Linked"), state
        return state["state"] == "Linked"
    wait_until(linked, 180, "the asynchronous link")
    assert "ObjectStore.BucketExists" in routes.document("GET", "debug/points")["debugPoints"]
    document = routes.document("GET", "app/status")
    assert document["clientState"] == {"state": "Linked", "details": ""}, document
    filespace = document["fileSystem"]
    assert (filespace["name"], filespace["id"], filespace["filespaceFormat"]) == (
        world.seed.linked_name(), world.seed.filespace_id, "3.6"), filespace
    assert (document["daemonMode"], document["isAdmin"], document["objectStoreState"]) == (
        "application", True, "connected"), document
    wait_until(lambda: routes.document("GET", "app/status")["serviceState"] == "connected", 120,
               "the hub service connected")
    # Reads without the token see nothing either.
    for route in ("app/status", "app/info", "app/fsSize", "app/logConfig", "debug/points",
                  "metastore/stats", "keyStore/stats", "objectstore/info"):
        for token in BAD_TOKENS:
            assert routes.call("GET", route, token=token) == (401, ""), (route, token)

    # The file system's own figures, as its statistics route reports them too.
    size = routes.document("GET", "app/fsSize")
    assert set(size) == {"data", "entries", "storage", "maxFsSize", "maxFsEntries",
                         "maxStorageSize", "maxExternalFilesSize", "maxExternalFilesCount"}
    assert all(isinstance(value, int) for value in size.values()), size
    totals = routes.document("GET", "fs/stats")
    assert (size["data"], size["storage"]) == (totals["totalDataSize"],
                                               totals["totalUsedStorage"]), (size, totals)
    # The data size is the hub's figure: a file the other daemon writes counts here once the
    # hub's record of it arrives, in both routes alike.
    other.client.write("/sized", b"s" * 5000)
    other.client.sync()
    wait_until(lambda: routes.document("GET", "app/fsSize")["data"] == size["data"] + 5000, 120,
               "the other daemon's file in the data size")
    assert routes.document("GET", "fs/stats")["totalDataSize"] == size["data"] + 5000

    hub = f"127.0.0.1:{world.hub.port}"
    registration = routes.document("GET", "app/discovery/filespace", urllib.parse.urlencode(
        {"fileSystemName": world.seed.linked_name(), "rendezvousAddress": hub}))
    node = registration["nodeInfo"]
    assert len(node["nodeUuid"]) == 36 and node["nodeUuid"].count("-") == 4, node
    assert "ssoProvider" in registration["filespaceInfo"], registration
    assert routes.document("GET", "app/discovery/filespace") == {}

    for route, expected in STATISTICS:
        answer = routes.document("GET", route)
        if isinstance(expected, int):
            assert len(answer) == expected, (route, sorted(answer))
        else:
            assert set(answer) == expected, (route, sorted(answer))
    # Only a version-3 filespace has a key-store synchronizer; this one has no such route.
    assert routes.call("GET", "synchronizer/perf")[0] == 404
    assert routes.call("PUT", "app/sync") == (200, "")
    statistics = wait_until(
        lambda: (lambda answer: "syncTime" in answer and answer)(
            routes.document("GET", "metastore/stats")), 120, "the synchronisation time")
    assert len(statistics) == 55, sorted(statistics)

    # The switches: refused requests leave them, accepted ones turn them.
    assert routes.document("GET", "objectstore/info")["accessible"] is True
    for token in BAD_TOKENS:
        assert routes.call("PUT", "objectstore/down", token=token) == (401, ""), token
        assert routes.call("PUT", "prefetcher/off", token=token) == (401, ""), token
    assert routes.document("GET", "objectstore/info")["accessible"] is True
    assert routes.document("GET", "prefetcher/info") == {"state": True}
    assert routes.call("PUT", "prefetcher/off") == (200, "")
    assert routes.document("GET", "prefetcher/info") == {"state": False}
    assert routes.call("PUT", "prefetcher/on") == (200, "")
    assert routes.document("GET", "prefetcher/info") == {"state": True}
    assert routes.call("PUT", "objectstore/down") == (200, "")
    assert routes.document("GET", "objectstore/info")["accessible"] is False
    assert routes.document("GET", "app/status")["objectStoreState"] == "not connected"
    assert routes.call("PUT", "objectstore/up") == (200, "")
    wait_until(lambda: routes.document("GET", "objectstore/info")["accessible"], 120,
               "the object store back")
    assert routes.document("GET", "app/status")["objectStoreState"] == "connected"

    # Log levels and format.
    for token in BAD_TOKENS:
        assert routes.call("PUT", "app/setLogLevel", "logLevel=debug&logger=EndToEnd",
                           token=token) == (401, ""), token
    assert routes.call("GET", "app/logConfig", "logger=EndToEnd") == (
        400, "Unknown logger name")
    assert routes.document("PUT", "app/setLogLevel", "logLevel=debug&logger=EndToEnd") == {
        "preExisting": False}
    assert routes.document("GET", "app/logConfig", "logger=EndToEnd") == {"EndToEnd": "debug"}
    assert routes.document("PUT", "app/setLogLevel", "logLevel=warning&logger=EndToEnd") == {
        "preExisting": True}
    assert "EndToEnd" in routes.document("GET", "app/logConfig")
    pattern = urllib.parse.urlencode({"format": "%Y %t"})
    assert routes.call("PUT", "app/logConfig", pattern) == (200, "")
    assert routes.call("PUT", "app/logConfig", "other=1&" + pattern) == (400, "Invalid argument")
    # Lines logged from now on carry the year alone before their text.
    routes.document("PUT", "app/setLogLevel", "logLevel=error&logger=EndToEnd")
    wait_until(lambda: re.search(r"^\d{4} 'EndToEnd' log level set to: error", log_text(control),
                                 re.MULTILINE), 60, "a line in the new format")

    # The unlink: the filespace's routes go, the daemon's stay.
    for token in BAD_TOKENS:
        assert routes.call("PUT", "app/unlink", token=token) == (401, ""), token
    assert client_state(routes)["state"] == "Linked"
    assert routes.call("PUT", "app/unlink") == (200, "")
    assert routes.document("GET", "app/status") == {
        "clientState": {"state": "Unlinked", "details": ""}}
    for route in FILESPACE_ROUTES:
        assert routes.call("GET", route)[0] == 404, route
    for route in ("app/info", "debug/info", "profile/info"):
        routes.document("GET", route)
    assert routes.document("GET", "app/fsSize") == {key: 0 for key in size}

    logged = log_text(control)
    for name in SECRETS:
        assert parameters[name] not in logged and parameters[name] not in json.dumps(document), name
    assert routes.rest_token not in logged


def test_exit_ends_the_daemon_process(daemons):
    control, other, _, _ = daemons
    routes = control.routes
    for token in BAD_TOKENS:
        assert routes.call("PUT", "app/exit", token=token) == (401, ""), token
    assert control.client.daemon_call("is_running") is True
    assert routes.call("PUT", "app/exit") == (200, "")
    with pytest.raises(ClientFailed) as ended:
        control.client.daemon_call("is_running")
    assert ended.value.kind == "RuntimeError", ended.value
    assert ended.value.text.startswith("The filespace link ended: "), ended.value
    # Stop is the one call left; the process then ends as a program does.
    control.client.daemon_call("stop")
    control.client.end()
    assert not control.client.process.is_alive()
    assert not answers(control.port)
    assert not os.path.exists(os.path.join(token_folder(), f"rest-{control.port}"))
    assert routes.rest_token not in log_text(control)
    # The other daemon goes on, and its port finder now lists it alone.
    assert client_state(other.routes)["state"] == "Linked"
    assert finder_of(other).document("GET", "v1") == {"ports": [other.port]}
