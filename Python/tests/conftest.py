import json
import os
import shutil
import sys

import pytest

_ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(_ROOT, "Core", "Tests", "Support", "Hub"))
import hub_fixture  # noqa: E402  (the stand-in hub process)
# Before any test module imports zeltorane_native_testing: that module carries a copy of the native
# libraries of its own, and a product module loaded after it finds some of its actor message types
# unregistered, so a daemon of this process linked to a hub drops the hub's answers.
import zeltorane_native  # noqa: E402,F401

STAND_IN = os.path.join(_ROOT, "Core", "Tests", "Support", "WebService", "stand_in_web_service.py")


def pytest_configure(config):
    config.addinivalue_line("markers", "long: takes ten seconds or more (waits, peers of its own); runs first")


def pytest_collection_modifyitems(items):
    """The tests marked long first, each part in its own order: the workers of a parallel run
    take the tests in this order, and a long one taken last ran on alone at the end."""
    items.sort(key=lambda item: item.get_closest_marker("long") is None)


@pytest.fixture(autouse=True)
def _test_folder_goes_at_the_end(request):
    """A test's folder (its daemons' roots and caches, its peers' data) goes when the test ends,
    passed or failed, once the fixtures that use it have stopped: pytest would keep every test's
    folder until the run ends. ZELTORANE_KEEP_TEST_FOLDERS=1 keeps them, to look into a failure."""
    if "tmp_path" not in request.fixturenames or os.environ.get("ZELTORANE_KEEP_TEST_FOLDERS"):
        yield
        return
    # Asked for here, so that it is made before and torn down after this fixture.
    folder = request.getfixturevalue("tmp_path")
    yield
    shutil.rmtree(folder, ignore_errors=True)


@pytest.fixture(autouse=True)
def _reused_rsa_keys():
    """The daemons this process runs for a test take the RSA pairs an earlier test's took, in the
    same order (each of them a pair of its own), and protect private keys with few PBKDF2 rounds:
    generating the pairs and deriving the wrap keys was most of the CPU an in-memory daemon's test
    spent. The making and the product's rounds are the C++ crypto tests' to check. A daemon of
    this process that outlived its test could hold a pair a later test's takes: the daemons that
    module-scoped fixtures keep run in processes of their own (test_two_clients.Client)."""
    import zeltorane_native_testing
    with zeltorane_native_testing.ReusedRsaKeys():
        yield


def in_memory_daemon(tmp_path, url, settings=None):
    """A daemon over the in-memory filespace whose web service is at the URL, with further
    process settings; not started."""
    import zeltorane_native
    return zeltorane_native.Daemon({
        "memfs": "true",
        "ephemeral": "true",
        "webservice.url": url,
        "rootPath": str(tmp_path / "root"),
        "configPath": str(tmp_path / "config"),
        "restEndpoint": "127.0.0.1",
        **(settings or {}),
    })


class StandInWebService:
    """The stand-in web service on 127.0.0.1: its base URL and the fixture it made at start
    (tokens, ids, filespaces, and the keys a client must derive)."""

    def __init__(self, port, fixture, process, scheme="http"):
        self.port = port
        self.url = f"{scheme}://127.0.0.1:{port}/api/v2"
        self.fixture = fixture
        self.process = process

    def stop(self):
        """Ends the stand-in: its port answers no more."""
        hub_fixture.stop_process(self.process)


def _serve_stand_in(tmp_path, fixture_in, certificate=None):
    """Runs the stand-in (over HTTPS with the (certificate, key) pair when given) for one test,
    serving the fixture in the file `fixture_in`; the test's copy of it is in its folder. At the
    end it is parked for the next test of the worker (hub_fixture.start_stand_in)."""
    fixture_file = tmp_path / "web-service-fixture.json"
    arguments = ["--fixture-in", str(fixture_in), "--fixture-out", str(fixture_file)]
    if certificate is not None:
        arguments += ["--cert", certificate[0], "--key", certificate[1]]
    process, port = hub_fixture.start_stand_in(arguments)
    scheme = "http" if certificate is None else "https"
    try:
        with open(fixture_file) as source:
            service = StandInWebService(port, json.load(source), process, scheme)
        yield service
    finally:
        hub_fixture.park_stand_in(process, port, scheme)


@pytest.fixture(scope="session")
def web_service_fixture(tmp_path_factory):
    """A web-service fixture made once for the worker: making its users' keys takes a few
    seconds of CPU, and each test's stand-in (its log, scripts and switches) is its own."""
    folder = tmp_path_factory.mktemp("web-service-fixture")
    hub_fixture.make_web_service_fixture(folder / "fixture.json")
    yield folder / "fixture.json"
    shutil.rmtree(folder, ignore_errors=True)


@pytest.fixture
def web_service(tmp_path, web_service_fixture):
    yield from _serve_stand_in(tmp_path, web_service_fixture)


@pytest.fixture
def hub_certificates():
    """The C++ tests' certificate maker: a throw-away CA and the certificates it signed."""
    import zeltorane_native_testing
    return zeltorane_native_testing.HubTestCertificates("files")


@pytest.fixture
def https_web_service(tmp_path, web_service_fixture, hub_certificates):
    """The stand-in over HTTPS, with a certificate for 127.0.0.1 from the maker's CA."""
    yield from _serve_stand_in(tmp_path, web_service_fixture, hub_certificates.web_service)


@pytest.fixture
def stand_in_hub(tmp_path):
    """The stand-in hub process (hub_fixture.HubProcess) for one test; quit at its end."""
    hub = hub_fixture.HubProcess(tmp_path)
    try:
        yield hub
    finally:
        hub.quit()


@pytest.fixture(scope="session")
def s3_seed(tmp_path_factory):
    """One s3rver for the run, and on it a version 10 S3 seed made once (hub_fixture.S3Seed),
    with the certificates its hubs and web services use: the hub's made for the seed's linked
    name."""
    folder = tmp_path_factory.mktemp("s3-seed")
    with hub_fixture.s3_seed_on_its_own_s3rver(folder) as seed:
        yield seed
    # The s3rver's objects go with the worker's tests, not at the end of the run: each worker of
    # a parallel run keeps a seed of its own.
    shutil.rmtree(folder, ignore_errors=True)


@pytest.fixture
def seeded_world(tmp_path, s3_seed):
    """The hub over a copy of the seed (file-lock lease 3 s), the HTTPS web-service stand-in
    naming it; closed at the test's end."""
    world = hub_fixture.SeededWorld(s3_seed, tmp_path, s3_seed.certificates, lease_ms=3000)
    try:
        yield world
    finally:
        world.close()


@pytest.fixture(scope="session")
def moto_seed(tmp_path_factory):
    """As s3_seed, on a moto_server, which checks the key pairs it is signed with; skipped where
    moto_server is not installed."""
    if hub_fixture.MotoServer.program() is None:
        pytest.skip("moto_server is not installed: the change of object-store keys needs a peer "
                    "that checks them")
    import zeltorane_native_testing
    folder = tmp_path_factory.mktemp("moto-seed")
    moto = hub_fixture.MotoServer(folder)
    try:
        seed = hub_fixture.S3Seed(folder, moto, bucket="two-clients-moto")
        seed.certificates = zeltorane_native_testing.HubTestCertificates(seed.linked_name())
        yield seed
    finally:
        moto.stop()
        shutil.rmtree(folder, ignore_errors=True)


@pytest.fixture
def moto_world(tmp_path, moto_seed):
    world = hub_fixture.SeededWorld(moto_seed, tmp_path, moto_seed.certificates, lease_ms=3000)
    try:
        yield world
    finally:
        world.close()
