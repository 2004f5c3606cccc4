"""Two Python programs, each in a process of its own, link one S3 filespace through the
stand-in hub (a copy of a version 10 seed), the HTTPS web-service stand-in and s3rver: they see
each other's changes, lock against each other, lose the hub and recover, and the hub's store then
holds what both wrote."""

import errno
import hashlib
import multiprocessing
import os
import re
import signal
import time

import pytest

import hub_fixture
import two_clients_worker
from hub_fixture import wait_until


class ClientFailed(Exception):
    def __init__(self, kind, text, details=None):
        super().__init__(f"{kind}: {text}")
        self.kind = kind
        self.text = text
        details = details or {}
        self.kinds = details.get("kinds", [kind])
        self.errno = details.get("errno")
        self.strerror = details.get("strerror")
        self.filename = details.get("filename")

    def is_lock_refusal(self, path):
        """The retryable refusal of a call on `path` by a lock another holder has: a
        BlockingIOError with errno EAGAIN, and still a RuntimeError."""
        return (self.kind == "LockRefusedError" and "BlockingIOError" in self.kinds and
                "RuntimeError" in self.kinds and self.errno == errno.EAGAIN and
                self.strerror == "Locking exception." and self.filename == path)


class Client:
    """A worker process (two_clients_worker.serve) with folders of its own under `folder`."""

    def __init__(self, name, folder, world, settings=None):
        self.name = name
        context = multiprocessing.get_context("spawn")
        self.connection, far_end = context.Pipe()
        settings = {"webservice.url": world.web.url, "tls.caFile": world.ca_file,
                    "rootPath": os.path.join(str(folder), name, "root"),
                    "configPath": os.path.join(str(folder), name, "config"), **(settings or {})}
        self.process = context.Process(target=two_clients_worker.serve,
                                       args=(far_end, settings), name=f"client-{name}")
        self.process.start()
        far_end.close()

    def __getattr__(self, command):
        return lambda *arguments, timeout=180: self.call(command, arguments, timeout)

    def call(self, command, arguments=(), timeout=180, keywords=None):
        self.connection.send((command, arguments, keywords or {}))
        if not self.connection.poll(timeout):
            raise TimeoutError(f"client {self.name}: {command} took over {timeout} s")
        answer = self.connection.recv()
        if answer[0] == "error":
            raise ClientFailed(answer[1], answer[2], answer[4] if len(answer) > 4 else None)
        return answer[1]

    def eventually(self, command, *arguments, expected, what, limit=90):
        """Polls the command until it answers `expected`; a refusal on the way (an entry not
        there yet) is retried as well."""
        last = ["nothing"]

        def answered():
            try:
                last[0] = self.call(command, arguments)
            except ClientFailed as error:
                last[0] = error
                return False
            return last[0] == expected
        try:
            return wait_until(answered, limit, f"{what} on {self.name}")
        except TimeoutError as error:
            # What it answered last tells a stale answer from a refusal.
            raise TimeoutError(f"{error}; last answered {last[0]!r}") from None

    def retrying(self, command, *arguments, limit=90):
        """The command, again while another client's lock refuses it, as a program would."""
        def attempt():
            try:
                self.call(command, arguments)
                return True
            except ClientFailed as error:
                if "lock" not in error.text.lower():
                    raise
                return False
        wait_until(attempt, limit, f"{command} on {self.name} past the other's lock")

    def kill(self):
        os.kill(self.process.pid, signal.SIGKILL)
        self.process.join(30)

    def end(self):
        if self.process.is_alive():
            try:
                self.connection.send(None)
            except OSError:
                pass
            self.process.join(120)
        if self.process.is_alive():
            self.process.kill()
            self.process.join(30)


def set_upload_delay(world, folder, milliseconds):
    """Stores the write-back's upload delay for the filespace, through a client of its own that
    ends then: the clients that link later take it at their start. A file whose close failed is
    committed once it has stayed uploaded and unwritten for 15 upload delays (30 s with the
    default 2 s, 4 s at the least): the tests that wait for such a file shorten it."""
    world.web.control("POST", "switch", {"isAdmin": True, "groups": ["team", "admins"]})
    client = Client("settings", folder, world)
    try:
        client.link(world.web.fixture["token"], world.web.fixture["filespaces"][0]["name"])
        client.eventually("hook", "hub_state", expected="connected", what="the hub link")
        # Internal: no user may change the delay.
        client.call("hook", ("set_global_setting", "DataCache.UploadDelay", milliseconds),
                    keywords={"internal": True})
    finally:
        client.end()


def _linked_pair(world, tmp_path, settings=None):
    world.web.control("POST", "switch", {"isAdmin": True, "groups": ["team", "admins"]})
    made = []
    try:
        for name in ("a", "b"):
            client = Client(name, tmp_path, world, settings)
            made.append(client)
            client.link(world.web.fixture["token"], world.web.fixture["filespaces"][0]["name"])
        for client in made:
            client.eventually("hook", "hub_state", expected="connected", what="the hub link")
        yield made[0], made[1], world
    finally:
        for client in made:
            client.end()


@pytest.fixture
def clients(seeded_world, tmp_path):
    yield from _linked_pair(seeded_world, tmp_path)


@pytest.fixture
def moto_clients(moto_world, tmp_path):
    yield from _linked_pair(moto_world, tmp_path)


# A stalled S3 request of these clients ends after 3 s of no progress instead of the store's 30 s.
STALLED_REQUEST_MS = 3000


@pytest.fixture
def impatient_clients(seeded_world, tmp_path):
    set_upload_delay(seeded_world, tmp_path, 200)
    yield from _linked_pair(seeded_world, tmp_path,
                            {"s3.requestTimeoutMs": str(STALLED_REQUEST_MS)})


def hub_records(world):
    return world.hub.json_command("dump")["records"]


def test_changes_of_one_client_reach_the_other(clients):
    a, b, world = clients

    # Invalidations: B's read cached the first bytes; A's rewrite replaces them at the next pull.
    a.call("fs_call", ("create_dir", "/docs"))
    a.write("/docs/f", b"first")
    # The new entry can reach B in a pull before the one that carries its written size.
    b.eventually("read", "/docs/f", expected=b"first", what="A's new file")
    a.write("/docs/f", b"second, longer")
    b.eventually("read", "/docs/f", expected=b"second, longer", what="A's rewrite")

    a.call("fs_call", ("create_dir", "/gone"))
    a.write("/gone/inner", b"x")
    b.eventually("names", "/gone", expected=["inner"], what="A's directory")
    a.call("fs_call", ("delete_dir", "/gone", True))
    b.eventually("exists", "/gone", expected=False, what="A's delete")

    moved = a.file_id("/docs/f")
    a.call("fs_call", ("move", "/docs/f", "/docs/g"))
    b.eventually("names", "/docs", expected=["g"], what="A's rename")
    # A move keeps the entry: B sees the same file under its new name, not a new one.
    assert b.file_id("/docs/g") == moved
    assert b.read("/docs/g") == b"second, longer"

    # B's writes reach A alike.
    b.write("/from-b", b"bee")
    a.eventually("read", "/from-b", expected=b"bee", what="B's file")


def test_locks_hold_across_clients_and_lapse_with_their_holder(clients):
    a, b, world = clients
    a.write("/locked", b"0123456789")
    b.eventually("exists", "/locked", expected=True, what="A's file")

    held = a.open_file("/locked", "w", "exclusive")
    own_node = a.hook("node_id")

    def a_holds():
        entries = b.hook("audit_file_locks")["file_locks"]
        return [entry for entry in entries if entry["path"] == "locked"]

    holders = wait_until(a_holds, 90, "A's lock in B's audit")
    assert [(entry["node"], entry["machine"], entry["user"]) for entry in holders] == [
        (own_node, os.uname().nodename, "stand-in account")]
    with pytest.raises(ClientFailed) as refused:
        b.open_file("/locked", "w", "exclusive")
    assert refused.value.is_lock_refusal("/locked"), refused.value
    a.close(held)
    # The lock decays after A's close; B's open then goes through.
    handle = wait_until(lambda: _try_open(b, "/locked"), 90, "the lock's decay")
    b.close(handle)
    # Settled: two audits in a row agree. Each is compared with the one before it, not with the
    # first, which may have caught B's lock while it decayed.
    previous = [None]

    def settled():
        audit = a.hook("audit_file_locks")
        same, previous[0] = audit == previous[0], audit
        return same
    wait_until(settled, 90, "a settled audit on a")

    # Byte ranges: overlapping refused, disjoint granted.
    first = a.open_file("/locked", "r")
    second = b.open_file("/locked", "r")
    assert a.lock_range(first, 0, 4, "exclusive")
    assert _range_refused(b, second, 2, 4)
    assert b.lock_range(second, 6, 2, "exclusive")
    a.close(first)
    b.close(second)

    # A holder killed while holding: its lock lapses with the hub's lease (3 s here).
    wait_until(lambda: _try_open(a, "/locked"), 90, "B's lock's decay")
    a.kill()
    handle = wait_until(lambda: _try_open(b, "/locked"), 90, "the dead holder's lease")
    b.close(handle)


def test_creates_in_a_folder_the_other_client_has_just_written_into_wait_for_its_lock(clients):
    a, b, world = clients
    a.call("fs_call", ("create_dir", "/both"))
    b.eventually("names", "/both", expected=[], what="A's folder")
    # Each of B's creations comes right after A wrote into the folder, while A's client still
    # holds the folder's lock; B's creation waits for it instead of failing.
    for round in range(4):
        a.write(f"/both/a{round}", b"a")
        b.write(f"/both/b{round}", b"b")
    a.write("/both/a-last", b"a")
    b.close(b.fs_call("create", "/both/b-created"))
    expected = sorted([f"a{round}" for round in range(4)] + [f"b{round}" for round in range(4)] +
                      ["a-last", "b-created"])
    a.eventually("names", "/both", expected=expected, what="both clients' files")
    # A file whose lock is held is still refused at once.
    held = a.open_file("/both/a0", "w", "exclusive")
    b.eventually("exists", "/both/a0", expected=True, what="A's file")
    started = time.monotonic()
    with pytest.raises(ClientFailed) as refused:
        b.open_file("/both/a0", "w", "exclusive")
    assert refused.value.is_lock_refusal("/both/a0"), refused.value
    assert time.monotonic() - started < 3
    a.close(held)


def test_a_client_the_hub_dropped_stops_granting_its_cached_lock(clients):
    """The hub drops A (kill-node) while A's exclusive lock of a file it closed is still cached:
    B is granted the file, and from A's next renewal on A's open goes to the hub and is refused
    while B holds the file, so the two never write under one exclusive lock. Once B lets go, A
    takes the file again."""
    a, b, world = clients
    a.write("/dropped", b"0123456789")
    b.eventually("exists", "/dropped", expected=True, what="A's file")
    a.close(a.open_file("/dropped", "w", "exclusive"))
    assert world.hub.command("kill-node %d" % a.hook("node_id")) == "OK"
    held = b.open_file("/dropped", "w", "exclusive")

    def a_refused():
        # Within A's renewal period (1 s) A may still grant from its table: that handle goes at
        # once, and A asks again.
        opened = _try_open(a, "/dropped")
        if opened is False:
            return True
        if opened is not True:
            a.close(opened)
        return False

    wait_until(a_refused, 15, "A's refusal once the hub dropped it")
    b.close(held)
    handle = wait_until(lambda: _try_open(a, "/dropped"), 90, "B's lock given back")
    a.close(handle)


def test_a_handle_the_dropped_client_holds_stops_writing_while_the_other_holds_the_file(clients):
    """A has the file open exclusively and writes through the handle when the hub drops it
    (kill-node); B then opens the file exclusively. From A's next renewal on, A's writes through
    the old handle fail with the lock error while B writes, so the two do not both write under
    one exclusive lock; A still reads what it wrote before and closes the handle, and a new open
    of A waits for B's lock as any other."""
    a, b, world = clients
    a.write("/held", b"")
    b.eventually("exists", "/held", expected=True, what="A's file")
    kept = a.open_file("/held", "r+", "exclusive")
    a.write_handle(kept, b"from A")
    assert world.hub.command("kill-node %d" % a.hook("node_id")) == "OK"
    held = b.open_file("/held", "r+", "exclusive")
    b.write_handle(held, b"from B")

    def a_refused():
        # Within A's renewal period (1 s) A does not know yet.
        try:
            a.write_handle(kept, b"late", 6)
        except ClientFailed as error:
            assert (error.kind, error.text) == ("RuntimeError", "Locking exception.")
            return True
        return False

    wait_until(a_refused, 15, "A's write refused once the hub dropped it")
    with pytest.raises(ClientFailed, match="^RuntimeError: Locking exception\\.$"):
        a.write_handle(kept, b"later", 0)
    assert a.fs_call("read", kept)[:6] == b"from A"
    a.close(kept)
    assert _try_open(a, "/held") is False
    b.close(held)

    def a_opens():
        try:
            return _try_open(a, "/held")
        except ClientFailed as error:
            # What A wrote before the loss reaches the hub with A's close, beside B's version:
            # the two conflict, which the open reports once the lock no longer refuses it.
            if error.strerror != "Conflicts detected":
                raise
            return "conflict"

    handle = wait_until(a_opens, 90, "B's lock given back")
    if handle != "conflict":
        a.close(handle)


@pytest.mark.parametrize("dropped_pushes_first", [True, False], ids=["a-first", "b-first"])
def test_what_the_holder_writes_outlasts_what_the_dropped_client_wrote_before(clients,
                                                                              dropped_pushes_first):
    """A writes through its exclusive handle, the hub drops A (kill-node), B opens the file
    exclusively and writes. Whichever of the two pushes first (A with its close, B with its
    close), both clients end with B's bytes whole: what A wrote before it lost the lock never
    replaces what B wrote under the lock it held. What A wrote was acknowledged too: both find
    it beside the file, under the file's name followed by "_conflicted", a file of its own."""
    a, b, world = clients
    a.write("/held", b"")
    b.eventually("exists", "/held", expected=True, what="A's file")
    acknowledged = _both_write_across_a_drop(a, b, world, "/held", (0, b"from A"),
                                             (0, b"B's bytes, written under B's lock"),
                                             dropped_pushes_first)
    _both_read_b_and_a_beside(a, b, acknowledged)
    held = a.file_id("/held")
    kept_apart = a.file_id("/held_conflicted")
    assert kept_apart == b.file_id("/held_conflicted") != held == b.file_id("/held")
    # A's objects are named by the file kept apart and by no marker for collection.
    kept_layout = _layout_pointer(world, kept_apart)
    assert kept_layout is not None
    assert kept_layout not in _collection_markers(world, held) | _collection_markers(world,
                                                                                      kept_apart)


def test_what_a_dropped_client_wrote_is_kept_apart_after_its_restart(clients, tmp_path):
    """A writes through its exclusive handle, the hub drops A (kill-node) and A learns of it;
    A closes the file, but none of its metadata calls get through until it is killed. B writes
    the file under the lock it then takes. Restarted over the same folders, A meets B's bytes
    with what it wrote under the lost lock: both clients read B's bytes under the file's name and
    A's beside it under "_conflicted", as without the restart."""
    a, b, world = clients
    a.write("/held", b"")
    b.eventually("exists", "/held", expected=True, what="A's file")
    kept, acknowledged = _write_until_dropped(a, world, "/held", (0, b"from A"))
    assert world.hub.command(f"drop KeyStoreService@{a.hook('node_id')}") == "OK"
    a.close(kept)
    held = b.open_file("/held", "r+", "exclusive")
    b.write_handle(held, b"B's bytes, written under B's lock")
    b.close(held)
    b.sync()
    a.kill()
    assert world.hub.command("clear") == "OK"
    restarted = Client("a", tmp_path, world)
    try:
        restarted.link(world.web.fixture["token"], world.web.fixture["filespaces"][0]["name"])
        restarted.eventually("hook", "hub_state", expected="connected", what="the hub link")
        _both_read_b_and_a_beside(restarted, b, acknowledged)
    finally:
        restarted.end()


def _both_read_b_and_a_beside(a, b, acknowledged):
    """Both read B's bytes under "/held" and A's ("from A" and what was acknowledged past it)
    under "/held_conflicted", the only other entry of the root."""
    for client in (a, b):
        client.eventually("read", "/held", expected=b"B's bytes, written under B's lock",
                          what="B's bytes")
        client.eventually("names", "/", expected=["held", "held_conflicted"],
                          what="A's bytes kept beside the file")
        assert client.read("/held_conflicted") == b"from A" + acknowledged


def _spliced(content, offset, data):
    return content[:offset] + b"\0" * (offset - len(content)) + data + content[offset + len(data):]


def _content(data):
    return len(data), hashlib.sha256(data).hexdigest()


@pytest.mark.long
def test_a_file_kept_apart_from_one_of_several_blocks_changes_alone(clients, tmp_path):
    """The file kept apart holds the losing side's bytes, of which the original holds the same
    common base. Writing into its middle, past its end and shortening it change it alone,
    as both clients read it, and so does a write after the writer's restart; the original keeps
    what B wrote throughout."""
    a, b, world = clients
    mib = 1024 * 1024
    size = 3 * mib
    base = two_clients_worker.pattern(1, size)
    a.call("write_pattern", ("/big", 1, size), timeout=600)
    b.eventually("digest", "/big", expected=_content(base), what="A's file")
    from_a, from_b = two_clients_worker.pattern(2, 65536), two_clients_worker.pattern(3, 65536)
    acknowledged = _both_write_across_a_drop(a, b, world, "/big", (mib, from_a), (2 * mib, from_b),
                                             True)
    files = {"/big": _spliced(base, 2 * mib, from_b),
             "/big_conflicted": _spliced(_spliced(base, mib, from_a), mib + 65536, acknowledged)}

    def both_read(readers, what):
        for client in readers:
            for path, content in files.items():
                client.eventually("digest", path, expected=_content(content),
                                  what=f"{path} {what}")

    both_read((a, b), "once the conflict is settled")
    changes = [("into its middle", mib + mib // 2, two_clients_worker.pattern(4, 100000)),
               ("past its end", size + 300000, two_clients_worker.pattern(5, 50000)),
               ("shortened", mib + 1000, None)]
    for what, offset, data in changes:
        if data is None:
            a.fs_call("set_end_of_file", "/big_conflicted", offset)
            files["/big_conflicted"] = files["/big_conflicted"][:offset]
        else:
            handle = a.open_file("/big_conflicted", "r+")
            a.write_handle(handle, data, offset)
            a.close(handle)
            files["/big_conflicted"] = _spliced(files["/big_conflicted"], offset, data)
        both_read((a, b), what)

    a.sync()
    a.end()
    restarted = Client("a", tmp_path, world)
    try:
        restarted.link(world.web.fixture["token"], world.web.fixture["filespaces"][0]["name"])
        restarted.eventually("hook", "hub_state", expected="connected", what="the hub link")
        both_read((restarted,), "after the restart")
        data = two_clients_worker.pattern(6, 70000)
        handle = restarted.open_file("/big_conflicted", "r+")
        restarted.write_handle(handle, data, 500000)
        restarted.close(handle)
        files["/big_conflicted"] = _spliced(files["/big_conflicted"], 500000, data)
        both_read((restarted, b), "written after the restart")
    finally:
        restarted.end()


def _both_write_across_a_drop(a, b, world, path, a_write, b_write, dropped_pushes_first):
    """A writes (offset, bytes) through an exclusive handle, the hub drops A, B writes its
    (offset, bytes) under the lock it then takes; both close, and their pushes reach the hub in
    the given order. Returns what A wrote past its bytes until it learnt of the loss (b"!" when
    acknowledged, else b"")."""
    kept, acknowledged = _write_until_dropped(a, world, path, a_write)
    held = b.open_file(path, "r+", "exclusive")
    b.write_handle(held, b_write[1], b_write[0])
    if dropped_pushes_first:
        # B's close stands in B's store before A's push reaches B, as A's does when B pushes
        # first: else B would close on top of A's version and nothing would conflict. The hub
        # refuses B's pushes meanwhile.
        node_b = b.hook("node_id")
        assert world.hub.command(f"fail KeyStoreService.ApplyData@{node_b} 6 busy") == "OK"
        b.close(held)
        _close_and_push(a, kept)
        assert world.hub.command("clear") == "OK"
        _close_and_push(b)
    else:
        _close_and_push(b, held)
        _close_and_push(a, kept)
    return acknowledged


def _close_and_push(client, handle=None):
    if handle is not None:
        client.close(handle)
    try:
        client.sync()
    except ClientFailed as error:
        # The second push meets the first at the hub, which refuses it; the next pull settles
        # the conflict.
        assert "onflict" in error.text, error.text


def _write_until_dropped(a, world, path, a_write):
    """A writes (offset, bytes) through an exclusive handle and the hub drops A; returns the
    handle, open, once A knows, and what A wrote past its bytes until then (b"!" when
    acknowledged, else b"")."""
    kept = a.open_file(path, "r+", "exclusive")
    a.write_handle(kept, a_write[1], a_write[0])
    assert world.hub.command("kill-node %d" % a.hook("node_id")) == "OK"
    # Until A learns of the loss its writes still go through, and are acknowledged.
    acknowledged = [b""]

    def a_refused():
        try:
            a.write_handle(kept, b"!", a_write[0] + len(a_write[1]))
        except ClientFailed as error:
            assert (error.kind, error.text) == ("RuntimeError", "Locking exception.")
            return True
        acknowledged[0] = b"!"
        return False

    wait_until(a_refused, 15, "A's write refused once the hub dropped it")
    return kept, acknowledged[0]


def _shared_open_refused(client, path):
    try:
        client.close(client.open_file(path, "r", "shared"))
    except ClientFailed as error:
        assert error.is_lock_refusal(path), error
        return True
    return False


def test_a_shared_open_right_after_the_others_exclusive_close_goes_through_within_seconds(
        clients):
    """While A's exclusive handle is open, B's shared open is refused at once, and still after
    A's renewals; right after A's close, B's shared open goes through within a few seconds (A's
    lock is then held only until it decays, and the hub's notice makes A give it back), whether
    or not B had asked while the handle was open. Every refusal on the way, after the close too,
    is the retryable LockRefusedError that B's retries go by."""
    a, b, world = clients
    a.write("/doc", b"0123456789")
    b.eventually("exists", "/doc", expected=True, what="A's file")
    for asked_while_open in (True, False):
        held = wait_until(lambda: _try_open(a, "/doc"), 90, "A's exclusive open")
        if asked_while_open:
            started = time.monotonic()
            assert _shared_open_refused(b, "/doc")
            assert time.monotonic() - started < 2
            time.sleep(3)
            assert _shared_open_refused(b, "/doc")
        a.close(held)
        closed = time.monotonic()
        wait_until(lambda: not _shared_open_refused(b, "/doc"), 90, "B's shared open")
        assert time.monotonic() - closed < 3, "B's shared open waited for the lock's decay"


def test_ctrl_c_ends_a_blocking_range_lock_that_waits_on_the_other_client(clients):
    a, b, world = clients
    a.write("/ranged", b"0123456789")
    b.eventually("exists", "/ranged", expected=True, what="A's file")
    held = a.open_file("/ranged", "r")
    waiting = b.open_file("/ranged", "r")
    assert a.lock_range(held, 0, 4, "exclusive")

    b.connection.send(("lock_range_interrupted", (waiting, 2, 4, "exclusive"), {}))
    assert b.connection.poll(60) and b.connection.recv() == ("waiting",)
    os.kill(b.process.pid, signal.SIGINT)
    assert b.connection.poll(60), "the interrupted lock gave no answer"
    kind, (outcome, waited) = b.connection.recv()
    assert (kind, outcome) == ("ok", "interrupted")
    assert waited < 5, waited

    # B took nothing and goes on: A's range still refuses it, and once A lets go B's lock is
    # granted.
    assert _range_refused(b, waiting, 2, 4)
    a.close(held)
    wait_until(lambda: not _range_refused(b, waiting, 2, 4), 90, "A's range's release")
    b.close(waiting)


def test_ctrl_c_ends_a_create_that_waits_for_its_folder_lock(clients):
    """Another node holds B's new file's folder at the hub (until its lease of 3 s lapses), so B's
    locked creation there is refused and tried again: Ctrl-C ends that wait at once, and nothing
    is created."""
    a, b, world = clients
    a.call("fs_call", ("create_dir", "/held"))
    b.eventually("exists", "/held", expected=True, what="A's folder")
    assert world.hub.command("hold-lock 99 %s 5" % b.file_id("/held")) == "OK"
    b.connection.send(("fs_call_interrupted", ("open", "/held/new", "w", "exclusive"), {}))
    assert b.connection.poll(60) and b.connection.recv() == ("waiting",)
    # Still trying: the signal reaches the wait and not the worker before it.
    assert not b.connection.poll(0.5), "the creation ended with the folder held"
    os.kill(b.process.pid, signal.SIGINT)
    assert b.connection.poll(60), "the interrupted creation gave no answer"
    kind, (outcome, waited) = b.connection.recv()
    assert (kind, outcome) == ("ok", "interrupted")
    # Before the holder's lease lapses, which would let the creation through.
    assert waited < 2.5, waited
    assert b.exists("/held/new") is False


def _range_refused(client, handle, offset, length):
    """A non-blocking exclusive range lock is refused: answered False or with the lock error."""
    try:
        return client.lock_range(handle, offset, length, "exclusive") is False
    except ClientFailed as error:
        return "lock" in error.text.lower()


def _try_open(client, path):
    try:
        return client.open_file(path, "w", "exclusive") or True
    except ClientFailed as error:
        if "lock" not in error.text.lower():
            raise
        return False


def test_ctrl_c_ends_sync_all_and_close_that_wait_on_a_frozen_object_store(clients, s3_seed):
    a, b, world = clients
    data = two_clients_worker.pattern(108, 1 << 20)
    handle = a.open_file("/interrupted", "w")
    assert a.write_handle(handle, data) == len(data)
    store = s3_seed.s3.process.pid
    os.kill(store, signal.SIGSTOP)
    try:
        for call in (("sync_all",), ("close", handle)):
            a.connection.send(("fs_call_interrupted", call, {}))
            assert a.connection.poll(60) and a.connection.recv() == ("waiting",)
            # No answer yet: the call has begun and waits on the store, so the signal reaches
            # it and not the worker before it.
            assert not a.connection.poll(0.5), f"{call[0]} ended with the object store frozen"
            os.kill(a.process.pid, signal.SIGINT)
            assert a.connection.poll(60), f"the interrupted {call[0]} gave no answer"
            kind, (outcome, waited) = a.connection.recv()
            assert (kind, outcome) == ("ok", "interrupted"), call
            assert waited < 5, (call, waited)
        # The interrupted close let go of the number all the same.
        with pytest.raises(ClientFailed, match="Invalid file handle ID"):
            a.close(handle)
        # The unlink waits for the sync and the close still running, which end once the store
        # answers again.
        a.connection.send(("daemon_call", ("unlink_filespace",), {}))
        assert not a.connection.poll(0.5), "the unlink did not wait for the calls in flight"
    finally:
        os.kill(store, signal.SIGCONT)
    assert a.connection.poll(180), "the unlink gave no answer"
    assert a.connection.recv()[0] == "ok"
    # Nothing was lost: the other client reads the whole file.
    b.eventually("digest", "/interrupted",
                 expected=(len(data), hashlib.sha256(data).hexdigest()), what="the interrupted file",
                 limit=120)


def test_a_close_ended_by_ctrl_c_while_its_flush_waits_closes_the_file_once_the_store_answers(
        clients, s3_seed):
    """The close goes on after Ctrl-C has ended its wait, in the program that is still linked:
    the file stays locked while its flush waits on the frozen store, and once the store answers
    the close ends by itself, so its lock goes and the other client reads the whole file."""
    a, b, world = clients
    data = two_clients_worker.pattern(109, 1 << 20)
    handle = a.open_file("/closed-later", "w", "exclusive")
    assert a.write_handle(handle, data) == len(data)
    b.eventually("exists", "/closed-later", expected=True, what="A's file")

    def b_opens():
        try:
            return b.open_file("/closed-later", "r", "exclusive")
        except ClientFailed as error:
            if "lock" not in error.text.lower():
                raise
            return False

    store = s3_seed.s3.process.pid
    os.kill(store, signal.SIGSTOP)
    try:
        a.connection.send(("fs_call_interrupted", ("close", handle), {}))
        assert a.connection.poll(60) and a.connection.recv() == ("waiting",)
        assert not a.connection.poll(0.5), "the close ended with the object store frozen"
        os.kill(a.process.pid, signal.SIGINT)
        assert a.connection.poll(60), "the interrupted close gave no answer"
        kind, (outcome, waited) = a.connection.recv()
        assert (kind, outcome) == ("ok", "interrupted")
        assert waited < 5, waited
        assert b_opens() is False, "the file was closed before its flush ended"
    finally:
        os.kill(store, signal.SIGCONT)
    held = wait_until(b_opens, 120, "the end of the interrupted close")
    b.close(held)
    b.eventually("digest", "/closed-later",
                 expected=(len(data), hashlib.sha256(data).hexdigest()), what="the closed file",
                 limit=120)


@pytest.mark.long
def test_while_the_object_store_is_frozen_cached_data_reads_and_kept_writes_say_so(
        impatient_clients, s3_seed):
    a, b, world = impatient_clients
    # Retries of the store give up after 5 s instead of 60, and each request that the frozen
    # store leaves unanswered ends after 3 s: the close fails sooner.
    a.hook("set_global_setting", "ObjectScheduler.RetryTimeout", 5)
    cached = two_clients_worker.pattern(1081, 1 << 20)
    a.write("/cached", cached)
    data = two_clients_worker.pattern(1082, 1 << 20)
    handle = a.open_file("/kept", "w")
    assert a.write_handle(handle, data) == len(data)
    store = s3_seed.s3.process.pid
    os.kill(store, signal.SIGSTOP)
    try:
        # The close cannot upload: it says that the data is kept, with a type of its own.
        closing = time.monotonic()
        with pytest.raises(ClientFailed) as kept:
            a.close(handle, timeout=240)
        # Within less than one stalled request's 30 s: the clients' shorter limit holds.
        assert time.monotonic() - closing < 25
        assert kept.value.kind == "TimeoutError", kept.value
        assert "kept in the local cache" in kept.value.text, kept.value
        # So does a sync of everything, through the same error.
        with pytest.raises(ClientFailed) as synced:
            a.sync(timeout=240)
        assert synced.value.kind == "TimeoutError", synced.value
        assert "kept in the local cache" in synced.value.text, synced.value
        # What the cache holds is served with the store still away, the unuploaded file too.
        assert a.read("/kept") == data
        assert a.read("/cached") == cached
        with pytest.raises(ClientFailed) as small:
            a.write("/small", b"s" * 4096)
        assert small.value.kind == "TimeoutError", small.value
        frozen_until = time.monotonic()
    finally:
        os.kill(store, signal.SIGCONT)

    def written():
        try:
            a.write("/after", b"after")
            return True
        except ClientFailed as failure:
            assert failure.kind == "TimeoutError", failure
            return False
    wait_until(written, 60, "a write once the store answers again")
    # The probe's pace itself is pinned on the virtual clock (SchedulerProbeTest); here the bound
    # leaves room for a loaded machine, well below the retry delay's 10 s cap that was seen.
    recovered_after = time.monotonic() - frozen_until
    assert recovered_after < 8, recovered_after
    # Nothing that was kept was lost: the other client reads every file.
    for path, content in (("/kept", data), ("/small", b"s" * 4096), ("/cached", cached)):
        b.eventually("digest", path, expected=(len(content), hashlib.sha256(content).hexdigest()),
                     what=path, limit=120)


def test_writes_go_on_through_a_hub_outage(clients):
    a, b, world = clients
    # Each side holds its directory's locks before the hub goes away.
    a.call("fs_call", ("create_dir", "/outage-a"))
    b.call("fs_call", ("create_dir", "/outage-b"))
    a.write("/outage-a/kept", b"before")
    b.write("/outage-b/kept", b"before")
    assert world.hub.command("pause 10000") == "OK"
    a.eventually("hook", "hub_state", expected="not connected", what="the outage")
    b.eventually("hook", "hub_state", expected="not connected", what="the outage")
    a.write("/outage-a/kept", b"rewritten while the hub was away")
    a.write("/outage-a/new", b"made while the hub was away")
    b.write("/outage-b/kept", b"so was this")
    # The outage ends here rather than when its 10 s are up: a pause of none ends the one running.
    assert world.hub.command("pause 0") == "OK"
    b.eventually("read", "/outage-a/new", expected=b"made while the hub was away",
                 what="A's outage write", limit=120)
    assert b.read("/outage-a/kept") == b"rewritten while the hub was away"
    a.eventually("read", "/outage-b/kept", expected=b"so was this",
                 what="B's outage write", limit=120)
    a.eventually("hook", "hub_state", expected="connected", what="the reconnection")


def test_sessions_the_hub_expires_are_renewed_while_both_write(clients):
    """The hub forgets both sessions: the first request of each that the hub refuses logs its
    session in again and goes once more, so that a sync succeeds, the writes of each reach the
    other and the state stays "connected"."""
    a, b, world = clients
    # Each side makes its file first: a new name takes the folder's lock, which the other may
    # hold a while.
    a.retrying("write", "/expiry-a", b"before")
    b.retrying("write", "/expiry-b", b"before")
    b.eventually("read", "/expiry-a", expected=b"before", what="A's first write")
    a.eventually("read", "/expiry-b", expected=b"before", what="B's first write")
    for round in range(2):
        assert world.hub.command("expire-sessions") == "OK"
        a.write("/expiry-a", b"a after expiry %d" % round)
        b.write("/expiry-b", b"b after expiry %d" % round)
        a.sync()
        b.sync()
        b.eventually("read", "/expiry-a", expected=b"a after expiry %d" % round,
                     what="A's write after the expiry", limit=60)
        a.eventually("read", "/expiry-b", expected=b"b after expiry %d" % round,
                     what="B's write after the expiry", limit=60)
        for client in (a, b):
            assert client.hook("hub_state") == "connected"
    assert world.hub.json_command("sessions")["sessions"] >= 2


def test_only_an_administrators_workspace_token_passes(clients):
    a, b, world = clients
    admin = world.web.control("POST", "workspace-token", {"member": "admin"})["accessToken"]
    plain = world.web.control("POST", "workspace-token", {"member": "plain"})["accessToken"]
    a.hook("check_authorization", admin)
    with pytest.raises(ClientFailed) as refused:
        a.hook("check_authorization", plain)
    assert plain not in refused.value.text
    with pytest.raises(ClientFailed, match="Insufficient privileges!"):
        a.hook("check_authorization", "")


ROOT = "4294967294:0"


def _root_children(world):
    """The ids of the root folder's live entries in the hub's store, one record each (their
    names are hashed; a renamed entry's old name stays as a deleted record): the second element
    of each listing record's value."""
    prefix = f"(2, {ROOT}, 40, "
    return [record["value"].split(", ")[1] for record in hub_records(world)
            if record["key"].startswith(prefix) and record["value"].endswith(", LIVE)")]


def test_the_hub_keeps_every_change_of_both_once_and_a_counts_its_operations(clients):
    a, b, world = clients
    a.hook("set_global_setting", "Audit.FsEvents", 1)
    before = _root_children(world)
    node_a, node_b = a.hook("node_id"), b.hook("node_id")
    assert node_a != node_b

    for index in range(3):
        a.write(f"/a-{index}", b"a" * (index + 1))
    a.call("fs_call", ("move", "/a-0", "/a-moved"))
    b.eventually("exists", "/a-moved", expected=True, what="A's files")
    for index in range(3):
        b.retrying("write", f"/b-{index}", b"b" * (index + 1))
    names = sorted(["a-moved", "a-1", "a-2", "b-0", "b-1", "b-2"])
    a.eventually("names", "/", expected=names, what="both sides' files")
    a.unlink_and_stop()
    b.unlink_and_stop()

    # Each new entry once, made by its creator: none lost, none doubled by a replayed
    # transaction, the rename a move of one entry; no record stamped by a node without its
    # index.
    children = _root_children(world)
    made = [child for child in children if child not in before]
    assert len(children) == len(set(children)) == len(before) + 6, children
    assert sorted(child.split(":")[0] for child in made) == [str(node_a)] * 3 + [str(node_b)] * 3
    assert not any(f"mTime={0xFFFFFFFF}:" in record["value"] for record in hub_records(world))

    # A's audit statistics, sent at its stop as its telemetry record.
    audit = [record for record in hub_records(world)
             if record["key"] == f'(13, {node_a}, "Audit")']
    assert len(audit) == 1, audit
    assert audit[0]["value"].startswith('(("{"FileCreate":3,"Move":1}")'), audit


def test_both_creating_one_name_end_with_it_and_a_conflicted_copy(clients):
    a, b, world = clients
    # A folder is made without its parent's lock (a file is not: see the next test), so two
    # makers of one name can cross; with the hub away neither can see the other's folder.
    assert world.hub.command("pause 15000") == "OK"
    a.eventually("hook", "hub_state", expected="not connected", what="the outage")
    b.eventually("hook", "hub_state", expected="not connected", what="the outage")
    a.call("fs_call", ("create_dir", "/x"))
    b.call("fs_call", ("create_dir", "/x"))
    made = {a.file_id("/x"), b.file_id("/x")}
    assert len(made) == 2
    # Both have made theirs: the outage ends here rather than when its 15 s are up.
    assert world.hub.command("pause 0") == "OK"
    for client in (a, b):
        client.eventually("hook", "hub_state", expected="connected", what="the reconnection")
    b.sync()
    a.sync()

    # The second to push keeps the hub's entry under the name and renames its own: the same
    # two entries under the same two names on both sides.
    seen = []
    for client in (a, b):
        client.eventually("names", "/", expected=["x", "x_conflicted"],
                          what="the conflicted copy")
        seen.append((client.file_id("/x"), client.file_id("/x_conflicted")))
    assert seen[0] == seen[1] and set(seen[0]) == made, (seen, made)


def test_both_writing_one_new_file_end_with_one_file_holding_the_later_bytes(clients):
    a, b, world = clients
    node_b = b.hook("node_id")
    assert world.hub.command(f"delay KeyStoreService.ApplyData@{node_b} 2000") == "OK"
    a.write("/x", b"from a")
    # B's create waits for the folder's lock, which A gives back once asked; holding it, B sees
    # A's file and opens it instead of making a second one.
    b.retrying("write", "/x", b"from b", limit=60)
    assert world.hub.command("clear") == "OK"
    b.sync()
    a.sync()
    for client in (a, b):
        client.eventually("read", "/x", expected=b"from b", what="B's bytes")
        assert client.names("/") == ["x"]
    assert a.file_id("/x") == b.file_id("/x")


def test_a_write_without_a_lock_after_the_makers_close_outlasts_the_makers_late_push(clients):
    """A makes /x under its folder lock, which also locks A's next file ids at the hub, /x's
    among them. B sees the file and writes it without a lock after A's close returned, and
    pushes first: A's layout is held back behind A's first push, whose answer the hub delays.
    A holds /x's lock only as that prelock, no handle of A asked for it, so A's late push does
    not make A's older bytes win: both end with B's bytes in the one file."""
    a, b, world = clients
    node_a = a.hook("node_id")
    # Answered 10 s late: A's next push, the one with the layout of its close, waits as long.
    assert world.hub.command(f"delay KeyStoreService.ApplyData@{node_a} 10000") == "OK"
    made = a.open_file("/x", "w")
    b.eventually("exists", "/x", expected=True, what="A's file")
    assert a.write_handle(made, b"from a") == 6
    a.close(made)
    b.write("/x", b"from b")
    b.sync()
    assert world.hub.command("clear") == "OK"
    a.sync()
    for client in (a, b):
        client.eventually("read", "/x", expected=b"from b", what="B's bytes")
        assert client.names("/") == ["x"]


def test_two_writers_of_one_file_without_locks_end_with_one_version_on_both(clients):
    a, b, world = clients
    _two_unlocked_writers(a, b, world)


# A file's layout record, (2, <file>, 20), starts with its root pointer: physical id, kind,
# offset and size for the kinds that have them, version, no-data flag.
_ROOT_POINTER = re.compile(r"\(\(\(([0-9a-f-]{36}), \d+, (?:\d+, \d+, )?(\d+:\d+), \d\)")


def _layout_pointer(world, file_id):
    """The (version, physical id) of the file's root pointer in the hub's store, or None."""
    for record in hub_records(world):
        if record["key"] == f"(2, {file_id}, 20)" and record["value"].endswith(", LIVE)"):
            found = _ROOT_POINTER.match(record["value"])
            assert found, record
            return found.group(2), found.group(1)
    return None


def _collection_markers(world, file_id):
    """The (version, physical id) of each of the file's objects marked for collection: the live
    records (1, <file>, <version>, <physical id>, <not data>) in the hub's store."""
    prefix = f"(1, {file_id}, "
    return {tuple(record["key"][len(prefix):].split(", ")[:2]) for record in hub_records(world)
            if record["key"].startswith(prefix) and record["value"].endswith(", LIVE)")}


def _two_unlocked_writers(a, b, world):
    a.write("/shared", b"base")
    # Read, not only listed: B then holds the base layout, so the hub does too.
    b.eventually("read", "/shared", expected=b"base", what="A's file")
    shared = a.file_id("/shared")
    base = _layout_pointer(world, shared)
    assert base is not None
    on_a = a.open_file("/shared", "w")
    on_b = b.open_file("/shared", "w")
    assert a.write_handle(on_a, b"from a!") == 7
    assert b.write_handle(on_b, b"from b!!") == 8
    a.close(on_a)
    b.close(on_b)
    # Later changes of each side reach the other only after its closed version did: once each
    # sees the other's marker, both versions have crossed and the one standing must be stable.
    a.write("/marker-a", b"a")
    b.retrying("write", "/marker-b", b"b")
    b.eventually("exists", "/marker-a", expected=True, what="A's marker", limit=30)
    a.eventually("exists", "/marker-b", expected=True, what="B's marker", limit=30)

    def settled():
        seen = (a.read("/shared"), b.read("/shared"))
        return seen[0] == seen[1] and seen[0] in (b"from a!", b"from b!!") and seen

    kept = wait_until(settled, 30, "one version on both")[0]
    winner, loser = (a, b) if kept == b"from a!" else (b, a)
    winner_node, loser_node = str(winner.hook("node_id")), str(loser.hook("node_id"))

    # The standing layout is the winner's; the base and the loser's layout are both left to
    # collection, and the standing one is not: nothing leaks, nothing live is collected.
    def marked():
        standing = _layout_pointer(world, shared)
        markers = _collection_markers(world, shared)
        lost = {marker for marker in markers - {base, standing}
                if marker[0].split(":")[0] == loser_node}
        return (standing is not None and standing[0].split(":")[0] == winner_node and
                standing not in markers and base in markers and len(lost) == 1)

    wait_until(marked, 60, "the loser's layout marked for collection")


@pytest.mark.long
def test_new_object_store_keys_set_on_a_reach_b_whose_work_goes_on(moto_clients):
    a, b, world = moto_clients
    moto = world.seed.s3
    a.write("/before", b"under the first keys")
    b.eventually("read", "/before", expected=b"under the first keys", what="A's first file")
    for client in (a, b):
        info = client.hook("filespace_info")
        assert (info["filespace_id"], info["object_store"], info["initialized"]) == (
            world.seed.filespace_id, "s3", True), info

    old = (moto.access_key, moto.secret_key)
    new = moto.new_key_pair()
    admin = world.web.control("POST", "workspace-token", {"member": "admin"})["accessToken"]
    a.hook("change_object_store_params", {"workspaceAccessToken": admin,
                                          "accessKeyId": new[0], "secretKey": new[1]})
    moto.delete_key(old[0], signer=new)
    moto.access_key, moto.secret_key = new

    # From here only the new pair opens the bucket: B's new data must go out and come back
    # under the keys A set.
    # (Creates in one directory wait for the other's directory lock to decay.)
    b.retrying("write", "/after-b", b"B under the new keys")
    a.eventually("read", "/after-b", expected=b"B under the new keys", what="B's new file")
    a.retrying("write", "/after-a", b"A under the new keys")
    b.eventually("read", "/after-a", expected=b"A under the new keys", what="A's new file")
    assert b.read("/before") == b"under the first keys"
    assert len(moto.keys(world.seed.bucket)) > len(world.seed.seed_objects)
