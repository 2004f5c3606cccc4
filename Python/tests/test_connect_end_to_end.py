"""The Python Connect object from end to end: administrators' daemons (worker processes) linked
to the version 10 S3 seed through the stand-in hub add a second bucket of the seed's s3rver as a
data store, link its objects and URLs of a plain web server, read them through FileSystem, page
through and count the linked files, rotate the store's keys and remove it; two daemons change
the data stores at once; a member gets no Connect object; and a filespace without the feature
says so."""

import os
import threading
import time
import urllib.request
import uuid

import pytest

import zeltorane_native_testing
from hub_fixture import free_port, wait_until
from test_two_clients import Client, ClientFailed

ENABLED = "FileSystem.ExternalFilesEnabled"
NOT_ENABLED = "External files feature is not enabled"
DICT_KEYS = ["name", "access_key", "secret_key", "bucket_name", "region", "endpoint",
             "url_expiration_minutes", "use_virtual_addressing", "kind", "key_id", "rekey_state"]


def linked(name, folder, world, settings=None, before_link=None):
    """A client linked to the world's first filespace; `before_link(client)` runs first."""
    client = Client(name, folder, world, settings)
    try:
        if before_link is not None:
            before_link(client)
        client.link(world.web.fixture["token"], world.web.fixture["filespaces"][0]["name"])
        client.eventually("hook", "hub_state", expected="connected", what="the hub link")
    except Exception:
        client.end()
        raise
    return client


def connect(client, method, *arguments, **keywords):
    return client.call("connect_call", (method, *arguments), keywords=keywords)


def new_bucket(world):
    bucket = f"connect-{uuid.uuid4().hex[:12]}"
    world.seed.s3.client().create_bucket(Bucket=bucket)
    return bucket


def enable_external_files(client):
    client.hook("set_hub_setting", ENABLED, 1)
    client.eventually("connect_call", "are_data_stores_available", expected=True,
                      what="the feature switch")


@pytest.fixture
def admin_world(seeded_world, tmp_path):
    seeded_world.web.control("POST", "switch", {"isAdmin": True, "groups": ["team", "admins"]})
    return seeded_world, tmp_path


@pytest.fixture
def admin(admin_world):
    world, folder = admin_world
    client = linked("admin", folder, world)
    try:
        yield client, world, folder
    finally:
        client.end()


def add_company(client, world, bucket, name="company"):
    s3 = world.seed.s3
    return connect(client, "add_data_store", name, s3.access_key, s3.secret_key, bucket,
                   "us-east-1", s3.url)


def telemetry(world, node, event):
    """The value text of the hub's telemetry record (13, node, event), or None."""
    key = f'(13, {node}, "{event}")'
    for record in world.hub.json_command("dump")["records"]:
        if record["key"] == key:
            return record["value"]
    return None


def files_holding(folder, secret):
    """The files under the folder (logs, settings, caches) whose bytes hold the secret."""
    found = []
    for path in folder.rglob("*"):
        if path.is_file() and secret.encode() in path.read_bytes():
            found.append(str(path))
    return found


def test_an_administrator_manages_a_data_store_and_its_files(admin):
    a, world, folder = admin
    s3 = world.seed.s3
    # The feature was never configured on this filespace.
    assert connect(a, "are_data_stores_available") is False
    assert a.same_connect()
    enable_external_files(a)

    bucket = new_bucket(world)
    added = add_company(a, world, bucket)
    assert list(added) == DICT_KEYS
    assert added == {**added, "name": "company", "access_key": s3.access_key, "secret_key": "",
                     "bucket_name": bucket, "region": "us-east-1", "endpoint": s3.url,
                     "url_expiration_minutes": 10080, "use_virtual_addressing": False,
                     "kind": "S3DataStore", "rekey_state": "no_rekey"}
    assert str(uuid.UUID(added["key_id"])) == added["key_id"]
    # Only get_data_store opens the administrators' copy of the secret.
    assert [store["secret_key"] for store in connect(a, "list_data_stores")] == [""]
    assert connect(a, "get_data_store", "company")["secret_key"] == s3.secret_key
    assert connect(a, "get_data_store", "elsewhere") is None

    # Refusals change nothing: bad endpoints, a name in use, an expiration out of bounds, and
    # arguments that do not convert.
    for endpoint, kind in [("127.0.0.1:1", "ValueError"), ("http://", "ValueError"),
                           ("ftp://x", "ValueError")]:
        with pytest.raises(ClientFailed) as refused:
            connect(a, "add_data_store", "other", "k", "a-secret-kept-quiet", bucket,
                    "us-east-1", endpoint)
        assert refused.value.kind == kind and "a-secret-kept-quiet" not in refused.value.text
    with pytest.raises(ClientFailed) as refused:
        add_company(a, world, bucket)
    assert refused.value.kind == "FileExistsError"
    with pytest.raises(ClientFailed) as refused:
        connect(a, "add_data_store", "short", "k", "s", bucket, "us-east-1", s3.url, 60)
    assert refused.value.kind == "RuntimeError"
    with pytest.raises(ClientFailed) as refused:
        connect(a, "add_data_store", "huge", "k", "s", bucket, "us-east-1", s3.url, 2 ** 32)
    assert refused.value.kind == "TypeError"
    # Arguments no request could use are refused before anything is stored, naming the argument;
    # the empty name keeps the registry's own refusal.
    good = {"name": "other", "access_key": "k", "secret_key": "a-secret-kept-quiet",
            "bucket_name": bucket, "region": "us-east-1", "endpoint": s3.url}
    for changed, kind, named in [
            ({"name": "nul\0name"}, "ValueError", "name"),
            ({"name": "n" * 100000}, "ValueError", "name must be at most 1024 bytes"),
            ({"name": ""}, "RuntimeError", "Cannot add data stores with an empty name"),
            ({"access_key": ""}, "ValueError", "access_key"),
            ({"secret_key": ""}, "ValueError", "secret_key"),
            ({"bucket_name": ""}, "ValueError", "bucket_name"),
            ({"bucket_name": "Not_A_Bucket!"}, "ValueError", "bucket_name"),
            ({"region": "us\0east"}, "ValueError", "region")]:
        arguments = {**good, **changed}
        with pytest.raises(ClientFailed) as refused:
            connect(a, "add_data_store", *arguments.values())
        assert refused.value.kind == kind and named in refused.value.text, changed
        assert "a-secret-kept-quiet" not in refused.value.text
    assert [store["name"] for store in connect(a, "list_data_stores")] == ["company"]

    before_links = a.names("/")
    objects = {f"object-{index}.bin": bytes([65 + index]) * (1000 + index) for index in range(5)}
    etags = {}
    for key, data in objects.items():
        answer = s3.client().put_object(Bucket=bucket, Key=key, Body=data)
        etags[key] = answer["ETag"].strip('"')

    # The switch reaches the file system through the configuration manager's notice.
    def linked_first():
        try:
            connect(a, "link_file", "/object-0.bin", "company", "object-0.bin")
            return True
        except ClientFailed as error:
            if NOT_ENABLED not in error.text:
                raise
            return False
    wait_until(linked_first, 90, "the switch on in the file system")
    # With size and checksum the store is not asked.
    for key in list(objects)[1:]:
        connect(a, "link_file", "/" + key, "company", key, len(objects[key]), etags[key])
    assert a.read("/object-0.bin") == objects["object-0.bin"]
    assert a.read("/object-3.bin") == objects["object-3.bin"]
    # Links that no program could name again or that name nothing are refused, storing nothing
    # (the count at the hub below stays at the five objects).
    for method, arguments, kind in [
            ("link_file", ("relative", "company", "object-1.bin", 1001, etags["object-1.bin"]),
             "ValueError"),
            ("link_file", ("/empty-key", "company", ""), "ValueError"),
            ("link_file", ("/missing", "company", "no-such-object.bin"), "FileNotFoundError"),
            ("link_http_file", ("/no-url", "", 10), "ValueError"),
            ("link_http_file", ("/ftp", "ftp://127.0.0.1/page.bin", 10), "ValueError"),
            ("link_http_file", ("page", "http://127.0.0.1:1/page.bin", 10), "ValueError")]:
        with pytest.raises(ClientFailed) as refused:
            connect(a, method, *arguments)
        assert refused.value.kind == kind, (method, arguments, refused.value)
    assert sorted(name for name in a.names("/") if not name.startswith("object-")) == \
        sorted(name for name in before_links if not name.startswith("object-"))

    web = zeltorane_native_testing.WebFileServer()
    try:
        page = b"linked page " * 300
        web.set("/page.bin", page)
        connect(a, "link_http_file", "/page.bin", f"{web.url}/page.bin")
        assert a.read("/page.bin") == page
        web.set("/same.bin", page.upper())
        connect(a, "update_http_file_url", "/page.bin", f"{web.url}/same.bin", len(page))
    finally:
        web.close()

    # The hub lists what this daemon pushed: page by page, two at a time.
    a.sync()
    wait_until(lambda: connect(a, "count_external_files", "company") == 5, 90,
               "the linked files at the hub")
    first = connect(a, "list_external_files", "company")
    assert sorted(first["file_paths"]) == sorted("/" + key for key in objects)
    assert first["has_more"] is False and first["cursor"] == ""
    pages, cursor = [], ""
    while True:
        listed = connect(a, "list_external_files", "company", 2, cursor)
        assert list(listed) == ["file_paths", "file_ids", "has_more", "cursor"]
        pages.append(listed)
        if not listed["has_more"]:
            assert listed["cursor"] == ""
            break
        cursor = listed["cursor"]
        assert cursor.startswith(added["key_id"] + "|")
    assert [len(listed["file_paths"]) for listed in pages] == [2, 2, 1]
    assert [path for listed in pages for path in listed["file_paths"]] == first["file_paths"]
    assert [i for listed in pages for i in listed["file_ids"]] == first["file_ids"]
    assert all(isinstance(i, int) for i in first["file_ids"])
    with pytest.raises(ClientFailed, match="^RuntimeError: Invalid cursor token$"):
        connect(a, "list_external_files", "company", 2, "no-separator")
    with pytest.raises(ClientFailed) as refused:
        connect(a, "list_external_files", "company", 2 ** 32)
    assert refused.value.kind == "TypeError"
    with pytest.raises(ClientFailed) as refused:
        connect(a, "count_external_files", "elsewhere")
    assert refused.value.kind == "KeyError"

    # New keys are tried on a linked object first: s3rver refuses an unknown key id.
    with pytest.raises(ClientFailed) as refused:
        connect(a, "rekey_data_store", "company", "UNKNOWN", "a-new-secret-kept-quiet")
    assert refused.value.kind == "RuntimeError"
    assert refused.value.text.startswith("Failed to validate credentials: ")
    assert "a-new-secret-kept-quiet" not in refused.value.text
    assert connect(a, "get_data_store", "company")["rekey_state"] == "no_rekey"
    with pytest.raises(ClientFailed) as refused:
        connect(a, "rekey_data_store", "elsewhere", s3.access_key, s3.secret_key)
    assert refused.value.kind == "KeyError"
    connect(a, "rekey_data_store", "company", s3.access_key, s3.secret_key)
    rotated = connect(a, "get_data_store", "company")
    assert rotated["rekey_state"] == "in_progress" and rotated["key_id"] != added["key_id"]
    assert rotated["secret_key"] == s3.secret_key

    # A store with linked files stays; once they are unlinked it goes.
    with pytest.raises(ClientFailed) as refused:
        connect(a, "remove_data_store", "company")
    assert refused.value.kind == "RuntimeError"
    assert connect(a, "get_data_store", "company") is not None
    for key in objects:
        connect(a, "unlink_file", "/" + key)
    assert not a.exists("/object-0.bin")
    a.sync()

    def removed():
        try:
            connect(a, "remove_data_store", "company")
            return True
        except ClientFailed as error:
            if error.kind != "RuntimeError" or "lock" in error.text.lower():
                raise
            return False
    wait_until(removed, 90, "the removal once the hub saw the unlinks")
    assert connect(a, "get_data_store", "company") is None
    assert connect(a, "list_data_stores") == []

    # One record per change, keyed by this node and the event; a later one replaces it.
    node = a.hook("node_id")
    a.sync()
    added_record = wait_until(lambda: telemetry(world, node, "AddDataStore"), 90,
                              "the telemetry of the addition at the hub")
    assert '"company", 10080)' in added_record, added_record
    for event in ("RekeyDataStore", "RemoveDataStore"):
        assert '"company")' in wait_until(lambda: telemetry(world, node, event), 90, event)
    # Refused secrets were neither logged nor stored anywhere in the daemon's folders.
    for secret in ("a-secret-kept-quiet", "a-new-secret-kept-quiet"):
        assert files_holding(folder / "admin", secret) == [], secret

    # A Connect object kept past the unlink refuses cleanly; the next link hands out another.
    a.daemon_call("unlink_filespace")
    with pytest.raises(ClientFailed) as refused:
        connect(a, "list_data_stores")
    assert (refused.value.kind, refused.value.text) == (
        "RuntimeError",
        "Connect is no longer available: its filespace was unlinked or the daemon stopped")


def test_unlink_file_refuses_what_is_no_external_file_and_deletes_nothing(admin):
    a, world, folder = admin
    a.call("fs_call", ("create_dir", "/docs"))
    a.write("/docs/plain", b"ordinary content")
    for path in ("/docs/plain", "/docs"):
        with pytest.raises(ClientFailed) as refused:
            connect(a, "unlink_file", path)
        assert (refused.value.kind, refused.value.text) == (
            "OSError", "File is not an external file"), path
    assert a.read("/docs/plain") == b"ordinary content"
    assert a.names("/docs") == ["plain"]
    # A path with no entry is refused as well.
    with pytest.raises(ClientFailed):
        connect(a, "unlink_file", "/docs/absent")


def test_two_daemons_change_the_data_stores_at_once(admin_world):
    world, folder = admin_world
    a = linked("a", folder, world)
    try:
        b = linked("b", folder, world)
        try:
            enable_external_files(a)
            bucket = new_bucket(world)
            # A refused change releases the lock at once: the other daemon's change does not wait
            # out the lock's lifetime.
            with pytest.raises(ClientFailed, match="ValueError"):
                connect(a, "add_data_store", "bad", "k", "s", bucket, "us-east-1", "nohost")
            started = time.monotonic()
            add_company(b, world, bucket, name="first")
            assert time.monotonic() - started < 25

            answers = {}

            def add(client, name):
                try:
                    answers[name] = add_company(client, world, bucket, name=name)
                except ClientFailed as error:
                    answers[name] = error
            threads = [threading.Thread(target=add, args=(client, name))
                       for client, name in ((a, "from-a"), (b, "from-b"))]
            for thread in threads:
                thread.start()
            for thread in threads:
                thread.join(200)
            assert {name: answer["name"] for name, answer in answers.items()} == {
                "from-a": "from-a", "from-b": "from-b"}, answers
            for client in (a, b):
                wait_until(lambda: sorted(store["name"] for store in
                                          connect(client, "list_data_stores")) ==
                           ["first", "from-a", "from-b"], 90, "all three stores")
        finally:
            b.end()
    finally:
        a.end()


def refreshing_every_second(name, folder, world):
    """A client linked as by `linked`, whose daemon refreshes its group keys every second instead
    of every 20: started with "debug" on, it takes the switch through its debug route before the
    link schedules the first refresh."""
    port = free_port()

    def set_the_switch(client):
        client.daemon_call("start")
        with open(os.path.join(str(folder), name, "config", "restToken")) as source:
            token = source.read()
        request = urllib.request.Request(
            f"http://127.0.0.1:{port}/debug/set?condition=IdServiceActor."
            "PrincipalCryptoRefreshInterval", method="PUT",
            headers={"Authorization": f"Bearer {token}"})
        with urllib.request.urlopen(request, timeout=60) as answer:
            assert answer.status == 200

    return linked(name, folder, world, {"debug": "true", "restEndpoint": f"127.0.0.1:{port}"},
                  set_the_switch)


def test_a_member_gets_no_connect_object(seeded_world, tmp_path):
    # The seeded filespace is shared with the administrators' group only: the account links as
    # one of them, then leaves the group, and its daemon drops the group's key at the next
    # refresh of its group keys.
    member = refreshing_every_second("member", tmp_path, seeded_world)
    try:
        seeded_world.web.control("POST", "switch", {"isAdmin": False, "groups": ["team"]})

        def key_dropped():
            try:
                member.hook("get_data_store", "company")
                return False
            except ClientFailed as error:
                return "holds no key of the administrators' group" in error.text
        wait_until(key_dropped, 120, "the administrators' key dropped")
        with pytest.raises(ClientFailed) as refused:
            connect(member, "list_data_stores")
        assert (refused.value.kind, refused.value.text) == (
            "RuntimeError", "Connect is not available: user is not an admin")
        assert member.daemon_call("is_linked") is True
        assert member.exists("/") is True
    finally:
        member.end()
