"""A daemon process behind an HTTP proxy (tinyproxy on 127.0.0.1): with the proxy named by the
environment the helper program answers from, and with the process key "proxy" as the override,
its hub connection and its object requests go through the proxy. The filespace lives on a bucket
that s3rver did not have before the seed made it."""

import os
import shutil
import subprocess
import uuid

import pytest

import hub_fixture
from hub_fixture import wait_until
from test_two_clients import Client

# The tests share the module's world: under pytest-xdist they run in one worker, which makes it
# once (and not once in each worker that gets one of them).
pytestmark = pytest.mark.xdist_group("proxy-end-to-end")

TINYPROXY = "/usr/bin/tinyproxy"


class Tinyproxy:
    """tinyproxy on 127.0.0.1 and a free port, allowing CONNECT to any port, logging every
    request (the "Request (file descriptor N): <method> <target>" lines)."""

    def __init__(self, folder):
        folder = str(folder)
        self.log_file = os.path.join(folder, "tinyproxy.log")
        self.port = hub_fixture.free_port()
        config = os.path.join(folder, "tinyproxy.conf")
        with open(config, "w") as out:
            out.write(f"Port {self.port}\nListen 127.0.0.1\nTimeout 60\nAllow 127.0.0.1\n"
                      "MaxClients 64\nLogLevel Connect\nDisableViaHeader Yes\n")
        self.output = open(self.log_file, "wb")
        self.process = subprocess.Popen([TINYPROXY, "-d", "-c", config], stdout=self.output,
                                        stderr=subprocess.STDOUT)
        wait_until(self._answers, 30, "tinyproxy's start")
        self.url = f"http://127.0.0.1:{self.port}"

    def _answers(self):
        import socket
        if self.process.poll() is not None:
            raise RuntimeError(f"tinyproxy ended: {self.log()}")
        try:
            socket.create_connection(("127.0.0.1", self.port), 1).close()
            return True
        except OSError:
            return False

    def log(self):
        with open(self.log_file, errors="replace") as source:
            return source.read()

    def requests(self):
        return [line.split("): ", 1)[1] for line in self.log().splitlines()
                if "Request (file descriptor" in line and "): " in line]

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            self.process.wait(30)
        self.output.close()


@pytest.fixture(scope="module")
def new_bucket_seed(tmp_path_factory):
    """s3rver and a version 10 seed whose initialisation made its bucket."""
    import zeltorane_native_testing
    folder = tmp_path_factory.mktemp("proxy-seed")
    s3 = hub_fixture.S3rver(folder)
    try:
        bucket = f"proxied-{uuid.uuid4().hex[:12]}"
        assert bucket not in [b["Name"] for b in s3.client().list_buckets()["Buckets"]]
        seed = hub_fixture.S3Seed(folder, s3, bucket=bucket, create_bucket=False)
        seed.certificates = zeltorane_native_testing.HubTestCertificates(seed.linked_name())
        yield seed
    finally:
        s3.stop()
        # The s3rver's objects go with the module's tests, not at the end of the run.
        shutil.rmtree(folder, ignore_errors=True)


@pytest.fixture
def proxy(tmp_path):
    if not shutil.which(TINYPROXY):
        pytest.skip("tinyproxy is not installed")
    running = Tinyproxy(tmp_path)
    yield running
    running.stop()


def test_the_seed_made_the_bucket_with_its_probe_object(new_bucket_seed):
    s3 = new_bucket_seed.s3
    names = [b["Name"] for b in s3.client().list_buckets()["Buckets"]]
    assert new_bucket_seed.bucket in names
    assert new_bucket_seed.seed_objects, "the seed left no object in its new bucket"


def _proxied_client(monkeypatch, tmp_path, world, proxy, through_environment):
    world.web.control("POST", "switch", {"isAdmin": True, "groups": ["team", "admins"]})
    settings = {}
    if through_environment:
        # The worker inherits these at its start; the helper program answers from them.
        for name in ("http_proxy", "https_proxy"):
            monkeypatch.setenv(name, proxy.url)
        for name in ("no_proxy", "NO_PROXY", "all_proxy", "ALL_PROXY", "HTTP_PROXY",
                     "HTTPS_PROXY"):
            monkeypatch.setenv(name, "")
    else:
        for name in ("http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy",
                     "ALL_PROXY"):
            monkeypatch.delenv(name, raising=False)
        settings["proxy"] = proxy.url
    client = Client("proxied", tmp_path, world, settings)
    # The test's own requests (boto3, the web-service control) go direct.
    monkeypatch.undo()
    return client


@pytest.mark.parametrize("through_environment", [True, False], ids=["environment", "override"])
def test_hub_and_object_requests_go_through_the_proxy(new_bucket_seed, tmp_path, monkeypatch,
                                                      proxy, through_environment):
    world = hub_fixture.SeededWorld(new_bucket_seed, tmp_path, new_bucket_seed.certificates,
                                    lease_ms=3000)
    client = None
    try:
        client = _proxied_client(monkeypatch, tmp_path, world, proxy, through_environment)
        client.link(world.web.fixture["token"], world.web.fixture["filespaces"][0]["name"])
        client.eventually("hook", "hub_state", expected="connected", what="the hub link")
        # The very first hub connection takes the proxy too: the direct way is open here, so a
        # first attempt made before the helper had answered would stay direct. Every connection
        # the hub accepted was one the proxy opened.
        hub_connect = f"CONNECT 127.0.0.1:{world.hub.port} "
        wait_until(lambda: any(r.startswith(hub_connect) for r in proxy.requests()), 60,
                   "the first CONNECT to the hub in the proxy's log")
        # Counted before the tunnels: the proxy logs each CONNECT before the hub can accept it.
        accepted = world.hub.json_command("counters")["connections"]
        tunnels = sum(1 for r in proxy.requests() if r.startswith(hub_connect))
        assert accepted >= 1
        assert accepted <= tunnels, (accepted, proxy.requests())
        data = os.urandom(3 * 1024 * 1024)
        client.write("/behind-the-proxy.bin", data)
        client.sync()
        assert client.read("/behind-the-proxy.bin") == data

        # The S3 client tunnels through the proxy too (CONNECT per connection), so the proxy
        # logs the connections to the hub and to s3rver, not each object request; that every
        # object request takes the proxy shows in the daemon's log: the store's connections are
        # configured with it, and nothing builds a store without it.
        seed = new_bucket_seed
        for target, what in ((world.hub.port, "the hub"), (seed.s3.port, "s3rver")):
            connect = f"CONNECT 127.0.0.1:{target} "
            try:
                wait_until(lambda: any(r.startswith(connect) for r in proxy.requests()), 60,
                           f"the CONNECT to {what} in the proxy's log")
            except TimeoutError:
                raise AssertionError(f"no {connect!r} among {proxy.requests()}") from None
        written = set(seed.s3.keys(seed.bucket)) - seed.seed_objects
        assert written, "the daemon wrote no object"
        with open(os.path.join(str(tmp_path), "proxied", "config", "PythonZeltorane.log"),
                  errors="replace") as source:
            daemon_log = source.read()
        assert f"S3Store using proxy server: 127.0.0.1:{proxy.port}" in daemon_log
        for line in daemon_log.splitlines():
            if "S3Store using proxy server: " in line:
                assert line.endswith(f"127.0.0.1:{proxy.port}"), line
    finally:
        if client is not None:
            client.end()
        world.close()
