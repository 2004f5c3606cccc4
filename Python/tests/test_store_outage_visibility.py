"""An object-store outage across a writer's close and stop: s3rver is killed while a client process
rewrites a file and creates another, and comes back later on the same port over the same folder.
Meanwhile other clients see the old version (never an empty file at the new size), the stopping
program is warned that its data is not uploaded, and once the store is back and the writer's
folders are linked again a fresh client reads every acknowledged file whole."""

import hashlib
import shutil
import time

import pytest

import hub_fixture
import two_clients_worker
from test_connect_end_to_end import linked
from test_two_clients import ClientFailed, set_upload_delay

# Each waits tens of seconds for the store to come back and the data to follow. Under
# pytest-xdist they run in one worker, which makes the module's seed once (and not once in each
# worker that gets one of them): the seed's keys and store take seconds of CPU.
pytestmark = [pytest.mark.long, pytest.mark.xdist_group("store-outage")]


@pytest.fixture(scope="module")
def outage_seed(tmp_path_factory):
    """A seed on an s3rver of its own, which the test may kill and restart: the session's is
    shared by every other test."""
    folder = tmp_path_factory.mktemp("outage-seed")
    with hub_fixture.s3_seed_on_its_own_s3rver(folder) as seed:
        yield seed
    # The s3rver's objects go with the module's tests, not at the end of the run.
    shutil.rmtree(folder, ignore_errors=True)


@pytest.fixture
def world(tmp_path, outage_seed):
    world = hub_fixture.SeededWorld(outage_seed, tmp_path, outage_seed.certificates,
                                    lease_ms=3000)
    # An administrator, who may shorten the store's retries.
    world.web.control("POST", "switch", {"isAdmin": True, "groups": ["team", "admins"]})
    try:
        # The files whose close failed in the outage reach the reader within seconds of the
        # store's return.
        set_upload_delay(world, tmp_path, 200)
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


def _whole(data):
    return len(data), hashlib.sha256(data).hexdigest()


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
        # A sync of everything says so alike: the data stays kept.
        with pytest.raises(ClientFailed) as unsynced:
            writer.sync(timeout=300)
        assert unsynced.value.kind == "TimeoutError", unsynced.value
        assert "kept in the local cache" in unsynced.value.text, unsynced.value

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


MiB = 1 << 20


def test_a_shortening_during_an_outage_reaches_others_only_with_the_blocks_below_it(world,
                                                                                   tmp_path):
    """The writer rewrites two files in place while the store is away and shortens them. The one
    whose cut needs nothing of the store is cut at once and the writer goes on with it, while the
    reader keeps its old version whole (never the new size over the old blocks); the other, whose
    cut must read its layout from the store, is refused with the file kept. Once the store is back
    the reader gets the new versions whole."""
    store = world.seed.s3
    # One block (1 MiB), and three.
    files = {"/one-block": 700 * 1024, "/three-blocks": 5 * MiB // 2}
    old = {path: two_clients_worker.pattern(20 + size, size) for path, size in files.items()}
    new = {path: two_clients_worker.pattern(30 + size, size) for path, size in files.items()}
    cuts = {"/one-block": 300 * 1024 + 17, "/three-blocks": 3 * MiB // 2 + 17}

    writer = linked("writer", tmp_path, world)
    reader = linked("reader", tmp_path, world)
    try:
        writer.hook("set_global_setting", "ObjectScheduler.RetryTimeout", 5)
        for path in files:
            writer.write(path, old[path])
        writer.sync()
        for path in files:
            reader.eventually("digest", path, expected=_whole(old[path]), what=path)

        store.kill()
        for path in files:
            handle = writer.open_file(path, "r+")
            assert writer.write_handle(handle, new[path]) == len(new[path])
            with pytest.raises(ClientFailed) as kept:
                writer.close(handle, timeout=300)
            assert kept.value.kind == "TimeoutError", kept.value
        writer.fs_call("set_end_of_file", "/one-block", cuts["/one-block"])
        with pytest.raises(ClientFailed, match="Object store is not accessible"):
            writer.fs_call("set_end_of_file", "/three-blocks", cuts["/three-blocks"])
        # Offline work goes on with the shortened file and with the one kept whole.
        assert writer.read("/one-block") == new["/one-block"][:cuts["/one-block"]]
        assert writer.read("/three-blocks") == new["/three-blocks"]
        # A change made after the shortening, which the hub gets after everything before it: once
        # the reader sees it, whatever of the shortening was sent has arrived.
        writer.fs_call("create_dir", "/after-the-cut")
        reader.eventually("exists", "/after-the-cut", expected=True, what="the later change")
        for path in files:
            assert reader.digest(path) == _whole(old[path]), path

        store.restart()
        reader.eventually("digest", "/one-block", expected=_whole(new["/one-block"][:cuts["/one-block"]]),
                          what="the shortened file", limit=180)
        reader.eventually("digest", "/three-blocks", expected=_whole(new["/three-blocks"]),
                          what="the rewritten file", limit=180)
        # With the store back the refused cut goes through.
        writer.fs_call("set_end_of_file", "/three-blocks", cuts["/three-blocks"])
        reader.eventually("digest", "/three-blocks",
                          expected=_whole(new["/three-blocks"][:cuts["/three-blocks"]]),
                          what="the file shortened after the outage", limit=180)
    finally:
        writer.end()
        reader.end()


def test_a_shortening_held_during_an_outage_stays_held_when_the_writer_is_killed(world,
                                                                                  tmp_path):
    """The writer rewrites a one-block file in place while the store is away, shortens it and is
    killed while the new size waits for the blocks below the cut. Started again over the same
    folders, the store still away, it reads the shortened rewrite, while the reader keeps the old
    version whole: never the old bytes cut to the new size, a version that never existed. Once the
    store is back the reader gets the shortened rewrite, nothing of it lost."""
    store = world.seed.s3
    path, size, cut = "/cut-then-killed", 700 * 1024, 300 * 1024 + 17
    old = two_clients_worker.pattern(40, size)
    new = two_clients_worker.pattern(41, size)

    writer = linked("writer", tmp_path, world)
    reader = linked("reader", tmp_path, world)
    try:
        writer.hook("set_global_setting", "ObjectScheduler.RetryTimeout", 5)
        writer.write(path, old)
        writer.sync()
        reader.eventually("digest", path, expected=_whole(old), what="the first version")

        store.kill()
        handle = writer.open_file(path, "r+")
        assert writer.write_handle(handle, new) == len(new)
        with pytest.raises(ClientFailed) as kept:
            writer.close(handle, timeout=300)
        assert kept.value.kind == "TimeoutError", kept.value
        writer.fs_call("set_end_of_file", path, cut)
        writer.kill()
        writer.end()

        writer = linked("writer", tmp_path, world)
        assert writer.read(path) == new[:cut]
        # Made after the start, this change reaches the hub after whatever the start sent: once
        # the reader sees it, a size the start gave out has arrived.
        writer.fs_call("create_dir", "/after-the-restart")
        reader.eventually("exists", "/after-the-restart", expected=True, what="the later change")
        assert reader.digest(path) == _whole(old)

        store.restart()
        reader.eventually("digest", path, expected=_whole(new[:cut]), what="the shortened rewrite",
                          limit=180)
        assert writer.read(path) == new[:cut]
    finally:
        writer.end()
        reader.end()
