"""The routes "cache", "fsEntry", "pin", "preloader" and "corvelle" of one daemon process linked
to the version 10 S3 seed as an administrator, driven with curl and the daemon's REST token as a
file browser's helper drives them. Its "Corvelle.Location" names the forwarding cache proxy in
front of s3rver, so the filespace's reads go through a remote cache. Data not yet uploaded reads
as dirty until the write-back is on again, a pin and a pre-hydration fetch what the local cache
lost and report their progress, and a request without the token changes nothing."""

import contextlib
import json
import os
import shutil
import signal
import subprocess
import urllib.parse

import pytest

import hub_fixture
from hub_fixture import free_port, wait_until
from test_two_clients import Client, ClientFailed

# The tests share the module's world: under pytest-xdist they run in one worker, which makes it
# once (and not once in each worker that gets one of them).
pytestmark = pytest.mark.xdist_group("pinning-routes")

MEBIBYTE = 1024 * 1024


def proxy_program():
    """ZELTORANE_FORWARDING_CACHE_PROXY, else where the build that made the stand-in hub put it."""
    return os.environ.get("ZELTORANE_FORWARDING_CACHE_PROXY") or os.path.join(
        os.path.dirname(os.path.dirname(hub_fixture.tool_path())), "ObjectStore",
        "zeltorane-forwarding-cache-proxy")


class CacheProxy:
    """The forwarding cache proxy process in front of the S3 peer at `upstream_port`."""

    def __init__(self, upstream_port):
        program = proxy_program()
        if not os.access(program, os.X_OK):
            raise FileNotFoundError(f"the forwarding cache proxy is not built at {program}: run "
                                    "scripts/build.sh")
        self.process = subprocess.Popen([program, str(upstream_port)], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, text=True)
        line = self.process.stdout.readline().strip()
        if not line.isdigit():
            self.stop()
            raise RuntimeError(f"the forwarding cache proxy did not start: {line!r}")
        self.location = f"http://127.0.0.1:{line}"

    def counts(self):
        """(requests forwarded, GETs answered as hits, as misses)."""
        self.process.stdin.write("\n")
        self.process.stdin.flush()
        forwarded, hits, misses = self.process.stdout.readline().split()
        return int(forwarded), int(hits), int(misses)

    def stop(self):
        # Its input closing is what ends it.
        self.process.stdin.close()
        try:
            self.process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


class Routes:
    """A daemon's REST service through curl (`port`, its token), its linked client, the world
    and the folder it lives in, and the proxy of its remote cache (or None)."""

    def __init__(self, client, world, folder, port, rest_token, proxy):
        self.client = client
        self.world = world
        self.folder = folder
        self.port = port
        self.rest_token = rest_token
        self.proxy = proxy

    def call(self, method, route, query="", body=None, token=True):
        """(status, body text); `token` True sends the daemon's, None none, a text that one."""
        url = f"http://127.0.0.1:{self.port}/{route}" + (f"?{query}" if query else "")
        arguments = ["curl", "--silent", "--show-error", "--max-time", "120", "--request",
                     method, "--output", "-", "--write-out", "\n%{http_code}", url]
        bearer = self.rest_token if token is True else token
        if bearer is not None:
            arguments += ["--header", f"Authorization: Bearer {bearer}"]
        if body is not None:
            arguments += ["--header", "Content-Type: application/json", "--data-binary", "@-"]
        answer = subprocess.run(arguments, input=body, capture_output=True, text=True,
                                timeout=180)
        assert answer.returncode == 0, (route, answer.stderr)
        text, _, status = answer.stdout.rpartition("\n")
        return int(status), text

    def document(self, method, route, query="", body=None):
        status, text = self.call(method, route, query, body)
        assert status == 200, (method, route, query, status, text)
        return json.loads(text) if text else None

    def states(self, *paths):
        return self.document("POST", "fsEntry/state",
                             body=json.dumps({"entries": list(paths)}))["result"]

    def cache_info(self):
        return self.document("GET", "cache/info")

    def write(self, path, data):
        self.client.write(path, data)

    def uploaded(self, *paths):
        """Waits until no path has data that is not in the object store."""
        self.client.sync()
        wait_until(lambda: all((state["IsDirty"], state["RemoteUpload"]) == ("no", "no")
                               for state in self.states(*paths)),
                   180, f"the upload of {paths}")


def _query(**parameters):
    return urllib.parse.urlencode(parameters)


def _linked(name, folder, world, proxy=None):
    """Routes of a new daemon process `name` linked to the world's filespace."""
    port = free_port()
    client = Client(name, folder, world, {"restEndpoint": f"127.0.0.1:{port}"})
    try:
        client.link(world.web.fixture["token"], world.web.fixture["filespaces"][0]["name"])
        client.eventually("hook", "hub_state", expected="connected", what="the hub link")
        with open(os.path.join(str(folder), name, "config", "restToken")) as source:
            return Routes(client, world, folder, port, source.read(), proxy)
    except Exception:
        client.end()
        raise


@pytest.fixture(scope="module")
def routes(s3_seed, tmp_path_factory):
    folder = tmp_path_factory.mktemp("pinning-routes")
    world = hub_fixture.SeededWorld(s3_seed, folder, s3_seed.certificates, lease_ms=3000)
    proxy = routes = None
    try:
        world.web.control("POST", "switch", {"isAdmin": True, "groups": ["team", "admins"]})
        proxy = CacheProxy(s3_seed.s3.port)
        routes = _linked("pinning", folder, world, proxy)
        routes.client.hook("set_global_setting", "Corvelle.Location", proxy.location)
        # The router takes the cache store once its health check has probed it through the
        # proxy; from then on the filespace's reads go through it.
        wait_until(lambda: routes.call("GET", "corvelle/pre-hydrations")[0] == 200, 120,
                   "the remote cache enabled")
        wait_until(lambda: proxy.counts()[0] > 0, 120, "the first probe through the proxy")
        yield routes
    finally:
        if routes is not None:
            routes.client.end()
        if proxy is not None:
            proxy.stop()
        world.close()
        # The daemon's root and cache go with the module's tests, not at the end of the run.
        shutil.rmtree(folder, ignore_errors=True)


@contextlib.contextmanager
def object_store_frozen(s3_seed):
    """s3rver stopped (SIGSTOP): nothing the local cache lacks can be fetched until the block
    ends, so a fetch in progress stays in progress for as long as the test looks."""
    pid = s3_seed.s3.process.pid
    os.kill(pid, signal.SIGSTOP)
    try:
        yield
    finally:
        os.kill(pid, signal.SIGCONT)


def _new_routes():
    """A read or a change on every route the filespace gained."""
    return [("PUT", "cache/writeBack", "state=disabled"), ("PUT", "cache/off", ""),
            ("PUT", "cache/drop", ""), ("PUT", "pin", "path=/guarded"),
            ("PUT", "preloader/guarded", ""), ("DELETE", "preloader", "state=finished"),
            ("POST", "corvelle/pre-hydrations", "path=/guarded/file"),
            ("GET", "corvelle/stats", ""), ("GET", "fsEntry", "path=/guarded"),
            ("POST", "fsEntry/state", ""), ("GET", "pin", "")]


def test_requests_without_the_token_change_nothing(routes):
    routes.client.call("fs_call", ("create_dir", "/guarded"))
    routes.write("/guarded/file", b"g" * 4096)
    # Uploaded, so that a drop getting through would show as pages gone.
    routes.uploaded("/guarded/file")
    used = routes.document("GET", "cache/perf")["usedPages"]
    assert used > 0
    for token in (None, "not-the-token", routes.rest_token + "x"):
        for method, route, query in _new_routes():
            assert routes.call(method, route, query, token=token) == (401, ""), (token, route)
    info = routes.cache_info()
    assert (info["enabled"], info["backendWritesEnabled"]) == (True, True), info
    assert routes.document("GET", "cache/perf")["usedPages"] == used
    assert routes.document("GET", "pin") == {"pinnedEntries": []}
    assert routes.document("GET", "preloader/info") == {"preloaders": []}
    assert routes.document("GET", "corvelle/pre-hydrations") == {"preHydrations": []}


def test_data_held_back_reads_dirty_until_the_write_back_resumes(routes):
    routes.client.call("fs_call", ("create_dir", "/held"))
    routes.client.call("fs_call", ("create_dir", "/heldout"))
    assert routes.call("PUT", "cache/writeBack", "state=disabled") == (200, "")
    # The handle stays open while the write-back is off: its close would wait for the upload.
    handle = routes.client.open_file("/held/file.bin", "w")
    try:
        routes.client.write_handle(handle, os.urandom(2 * MEBIBYTE))
        assert routes.cache_info()["backendWritesEnabled"] is False
        # A sync cannot upload what the cache may not write back, and says so.
        with pytest.raises(ClientFailed, match="flush"):
            routes.client.sync()
        assert routes.cache_info()["dirtyBytes"] >= 2 * MEBIBYTE
        # Dirty at the file and every folder above it. "RemoteUpload" speaks of other nodes'
        # changes not yet uploaded, and none has any here.
        for state in routes.states("/held/file.bin", "/held", "/"):
            assert (state["IsDirty"], state["RemoteUpload"]) == ("yes", "no"), state
        # A folder whose name only begins like it holds nothing dirty.
        [beside] = routes.states("/heldout")
        assert beside["IsDirty"] == "no", beside
    finally:
        assert routes.call("PUT", "cache/writeBack", "state=enabled") == (200, "")
        routes.client.close(handle)
    assert routes.cache_info()["backendWritesEnabled"] is True
    routes.uploaded("/held/file.bin", "/held")
    assert routes.cache_info()["dirtyBytes"] == 0
    [file_state, folder_state] = routes.states("/held/file.bin", "/held")
    assert file_state == folder_state == {"IsDirty": "no", "IsExternalFile": "no",
                                          "IsVirtual": "no", "PinState": "NotPinned",
                                          "RemoteUpload": "no"}


def _open_past_locks(client, path):
    """A write handle, once the other daemon's lock of the folder it wrote in has decayed."""
    def opened():
        try:
            return client.open_file(path, "w")
        except ClientFailed as error:
            if "lock" not in error.text.lower():
                raise
            return None
    return wait_until(opened, 90, f"the open of {path} past the other daemon's lock")


def test_data_another_daemon_holds_back_reads_as_remote_upload_until_it_is_uploaded(routes):
    routes.client.call("fs_call", ("create_dir", "/shared"))
    routes.client.sync()
    writer = _linked("writer", routes.folder, routes.world)
    try:
        writer.client.eventually("exists", "/shared", expected=True, what="the folder")
        assert writer.call("PUT", "cache/writeBack", "state=disabled") == (200, "")
        handle = _open_past_locks(writer.client, "/shared/other.bin")
        try:
            writer.client.write_handle(handle, os.urandom(MEBIBYTE))
            with pytest.raises(ClientFailed, match="flush"):
                writer.client.sync()
            # The writer's changes reach this daemon's metadata while their data cannot leave
            # the writer: here they are the other node's upload still to come, and stay so.
            wait_until(lambda: routes.states("/shared/other.bin")[0]["RemoteUpload"] == "yes",
                       120, "the writer's record of a change not uploaded")
            [there] = routes.states("/shared/other.bin")
            assert (there["IsDirty"], there["RemoteUpload"]) == ("no", "yes"), there
            [at_writer] = writer.states("/shared/other.bin")
            assert (at_writer["IsDirty"], at_writer["RemoteUpload"]) == ("yes", "no"), at_writer
        finally:
            assert writer.call("PUT", "cache/writeBack", "state=enabled") == (200, "")
            writer.client.close(handle)
        writer.uploaded("/shared/other.bin")
        wait_until(lambda: routes.states("/shared/other.bin")[0]["RemoteUpload"] == "no", 120,
                   "the writer's upload seen here")
    finally:
        writer.client.end()


def test_a_pin_fetches_what_the_cache_lost_and_counts_its_pages(routes, s3_seed):
    data = os.urandom(4 * MEBIBYTE)
    routes.write("/big", data)
    routes.write("/small", b"not pinned")
    routes.uploaded("/big")
    # Clean pages are evictable: dropped, the pin has to fetch them from the object store.
    assert routes.call("PUT", "cache/drop") == (200, "")

    def listed():
        return routes.document("GET", "pin", "includePinState")["pinnedEntries"]

    with object_store_frozen(s3_seed):
        assert routes.call("PUT", "pin", _query(path="/big")) == (200, "")
        [pinning] = listed()
        # Listed relative to the root point the daemon linked with ("/").
        assert (pinning["path"], pinning["state"], pinning["artificial"]) == (
            "big", "Pinning", False), pinning
        # Without the flag a root reads as pinned while its pin is still fetching.
        assert routes.document("GET", "pin")["pinnedEntries"][0]["state"] == "Pinned"
    wait_until(lambda: listed()[0]["state"] == "Pinned", 180, "the pin of /big")
    assert listed()[0]["id"] == routes.document("GET", "fsEntry", _query(path="/big"))["id"]

    one = routes.document("GET", "pin", _query(path="/big") + "&pinnedPages")
    assert one["pinned"] is True and one["pinnedPages"] > 0, one
    assert routes.cache_info()["pinnedPages"] == one["pinnedPages"]
    assert one["pinnedPages"] * routes.cache_info()["pageSize"] >= len(data)
    assert routes.document("GET", "pin", _query(path="/small")) == {"pinned": False}

    assert routes.call("DELETE", "pin", _query(path="/big")) == (200, "")
    wait_until(lambda: routes.document("GET", "pin", _query(path="/big") + "&pinnedPages")
               == {"pinned": False, "pinnedPages": 0}, 120, "the pages unpinned")
    assert routes.cache_info()["pinnedPages"] == 0
    assert listed() == []
    # The pinned data stayed whole.
    assert routes.client.read("/big") == data


def test_a_preloader_is_listed_until_finished_ones_are_cleared(routes):
    routes.client.call("fs_call", ("create_dir", "/preload"))
    routes.write("/preload/a.bin", os.urandom(MEBIBYTE))
    routes.write("/preload/b.bin", os.urandom(MEBIBYTE))
    entry_id = routes.document("GET", "fsEntry", _query(path="/preload"))["id"]

    assert routes.document("PUT", "preloader/preload") == {"id": entry_id}

    def preloaders():
        return routes.document("GET", "preloader/info")["preloaders"]

    def mine():
        return [item for item in preloaders() if item["id"] == entry_id]
    [done] = wait_until(lambda: [item for item in mine() if item["state"] == "completed"], 120,
                        "the preloader completed")
    assert (done["name"], done["simulated"], done["totalFiles"], done["totalDirs"],
            done["totalBytes"], done["outstandingFetches"]) == (
                "preload", True, 2, 1, 2 * MEBIBYTE, 0), done
    # Finished, and still listed until cleared; the pin's preloader of /big went the same way.
    assert mine() == [done]
    assert routes.call("DELETE", "preloader", "state=finished") == (200, "")
    assert preloaders() == []


def test_a_pre_hydration_fills_the_local_cache_through_the_remote_cache(routes, s3_seed):
    data = os.urandom(3 * MEBIBYTE)
    routes.write("/hydrate.bin", data)
    routes.uploaded("/hydrate.bin")
    assert routes.call("PUT", "cache/drop") == (200, "")
    stats_before = routes.document("GET", "corvelle/stats")
    misses_before = routes.proxy.counts()[2]

    def listed():
        return routes.document("GET", "corvelle/pre-hydrations")["preHydrations"]
    file_id = routes.document("GET", "fsEntry", _query(path="/hydrate.bin"))["id"]
    with object_store_frozen(s3_seed):
        assert routes.call("POST", "corvelle/pre-hydrations",
                           _query(path="/hydrate.bin")) == (200, "")
        assert listed() == [{"id": file_id, "path": "hydrate.bin", "state": "InProgress"}]
    wait_until(lambda: listed()[0]["state"] == "Completed", 180, "the pre-hydration")
    assert listed() == [{"id": file_id, "path": "hydrate.bin", "state": "Completed"}]

    stats = routes.document("GET", "corvelle/stats")
    assert stats["objectStore"]["cacheGets"] > stats_before["objectStore"]["cacheGets"], stats
    assert (stats["objectStore"]["cacheGetTotalBytes"]
            > stats_before["objectStore"]["cacheGetTotalBytes"]), stats
    assert routes.proxy.counts()[2] > misses_before
    assert routes.client.read("/hydrate.bin") == data

    # The path is looked at before anything else.
    status, text = routes.call("POST", "corvelle/pre-hydrations")
    assert (status, text) == (400, "Missing required parameter: path")


def test_entry_lookups_agree_and_a_refused_cache_change_leaves_it(routes):
    routes.client.call("fs_call", ("create_dir", "/entries"))
    routes.write("/entries/note.txt", b"twelve bytes")
    by_path = routes.document("GET", "fsEntry", _query(path="/entries/note.txt"))
    folder = routes.document("GET", "fsEntry", _query(path="/entries"))
    assert (by_path["path"], by_path["type"], by_path["size"]) == (
        "entries/note.txt", "file", 12), by_path
    assert by_path["snapshotId"] == 4294967295
    assert folder["type"] == "directory"
    by_id = routes.document("GET", "fsEntry", _query(id=by_path["id"]))
    by_parent = routes.document("GET", "fsEntry", _query(
        parentId=folder["id"], fileName="note.txt", id=by_path["id"]))
    assert by_id == by_path == by_parent

    link = routes.document("GET", "fsEntry/direct-link", _query(path="/entries/note.txt"))
    assert list(link) == ["result"] and link["result"].startswith("https://"), link
    # Each entry its own link.
    assert routes.document("GET", "fsEntry/direct-link", _query(path="/entries")) != link

    assert routes.call("GET", "fsEntry/direct-link") == (400, "Missing `path` parameter.")
    assert routes.call("GET", "fsEntry")[0] == 405
    assert routes.call("GET", "fsEntry", _query(id="no-colon")) == (
        400, "Invalid FileId: no-colon")

    # Quiet first, so that the cache's figures hold still: a reset would empty it.
    routes.uploaded("/entries/note.txt")
    before = routes.cache_info()
    used = routes.document("GET", "cache/perf")["usedPages"]
    for query in ("size=1", "SIZE=0", "other=1&Size="):
        assert routes.call("PUT", "cache/on", query) == (
            400, "The 'size' parameter is deprecated. Use the 'config' API."), query
    assert routes.cache_info() == before
    assert routes.document("GET", "cache/perf")["usedPages"] == used
    assert routes.client.read("/entries/note.txt") == b"twelve bytes"
