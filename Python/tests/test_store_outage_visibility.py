"""An object-store outage across a writer's close and stop: s3rver is killed while a client process
rewrites a file and creates another, and comes back later on the same port over the same folder.
Meanwhile other clients see the old version (never an empty file at the new size), the stopping
program is warned that its data is not uploaded, and once the store is back and the writer's
folders are linked again a fresh client reads every acknowledged file whole."""

import hashlib
import time

import pytest

import hub_fixture
import two_clients_worker
from test_connect_end_to_end import linked
from test_two_clients import ClientFailed


@pytest.fixture(scope="module")
def outage_seed(tmp_path_factory):
    """A seed on an s3rver of its own, which the test may kill and restart: the session's is
    shared by every other test."""
    with hub_fixture.s3_seed_on_its_own_s3rver(tmp_path_factory.mktemp("outage-seed")) as seed:
        yield seed


@pytest.fixture
def world(tmp_path, outage_seed):
    world = hub_fixture.SeededWorld(outage_seed, tmp_path, outage_seed.certificates,
                                    lease_ms=3000)
    # An administrator, who may shorten the store's retries.
    world.web.control("POST", "switch", {"isAdmin": True, "groups": ["team", "admins"]})
    try:
        yield world
    finally:
        if outage_seed.s3.process.poll() is not None:
            outage_seed.s3.restart()
        world.close()


def _content(seed, size):
    return size, hashlib.sha256(two_clients_worker.pattern(seed, size)).hexdigest()


OLD = _content(1, 300 * 1024)
NEW = _content(2, 700 * 1024)
FRESH = _content(3, 500 * 1024)
EMPTY = (0, hashlib.sha256(b"").hexdigest())


def _sees_old_state(reader):
    assert reader.digest("/kept") == OLD
    assert reader.digest("/fresh") in (None, EMPTY)


def test_an_outage_across_close_and_stop_keeps_the_old_version_and_warns(world, tmp_path):
    store = world.seed.s3
    writer = linked("writer", tmp_path, world)
    reader = linked("reader", tmp_path, world)
    try:
        # Retries of the store give up after 5 s instead of 60: the close fails sooner.
        writer.hook("set_global_setting", "ObjectScheduler.RetryTimeout", 5)
        writer.write_pattern("/kept", 1, OLD[0])
        writer.sync()
        reader.eventually("digest", "/kept", expected=OLD, what="the first version")

        store.kill()
        for path, (seed, size) in (("/kept", (2, NEW[0])), ("/fresh", (3, FRESH[0]))):
            # The close cannot upload and says so, as a time-out that keeps the data, not a loss.
            with pytest.raises(ClientFailed) as refused:
                writer.write_pattern(path, seed, size, timeout=300)
            assert refused.value.kind == "TimeoutError", refused.value
            assert "kept in the local cache" in str(refused.value), refused.value
            _sees_old_state(reader)

        _, warned = writer.call("daemon_call_warned", ("stop",), timeout=300)
        assert [kind for kind, _ in warned] == ["UploadPendingWarning"], warned
        assert "2 files" in warned[0][1] and "not uploaded" in warned[0][1], warned
        writer.end()
        # Nothing may reach the others once the writer has stopped: a short look, as there is no
        # event to wait for.
        time.sleep(2)
        _sees_old_state(reader)
    finally:
        writer.end()
        reader.end()

    store.restart()
    again = linked("writer", tmp_path, world)
    fresh = linked("fresh", tmp_path, world)
    try:
        again.eventually("daemon_call", "is_linked", expected=True, what="the link again")
        fresh.eventually("digest", "/kept", expected=NEW, what="the new version", limit=180)
        fresh.eventually("digest", "/fresh", expected=FRESH, what="the new file", limit=180)
        # Everything is up: an unlink has nothing to warn of.
        assert again.call("daemon_call_warned", ("unlink_filespace",)) == (None, [])
    finally:
        again.end()
        fresh.end()
