"""External files from end to end: an administrator's daemon, linked to the version 10 S3 seed
with its REST API open, links objects of a company bucket (a second bucket on the seed's s3rver,
registered as the data store "company") and URLs of a plain web server into the filespace over
the route "external-files"; it and a second daemon then read them as read-only files. Refused
requests leave nothing behind, and no answer repeats a token."""

import builtins
import os
import uuid

import pytest

import zeltorane_native_testing
from test_external_files_rest import request
from test_two_clients import Client, ClientFailed
from hub_fixture import free_port, wait_until

ENABLED = "FileSystem.ExternalFilesEnabled"
NOT_ENABLED = "External files feature is not enabled"


class Admin:
    """The linked administrator's daemon (a worker process) with its REST port and token, and an
    administrator's workspace token: put(sub_path, parameters) and get(...) answer (status, body)
    of one request to "external-files"."""

    def __init__(self, client, port, rest_token, workspace_token):
        self.client = client
        self.port = port
        self.rest_token = rest_token
        self.workspace_token = workspace_token

    def put(self, sub_path, parameters, workspace_token=None):
        return request(self.port, self.rest_token, "PUT", sub_path,
                       {"workspaceAccessToken": workspace_token or self.workspace_token,
                        **parameters})

    def get(self, sub_path, parameters):
        return request(self.port, self.rest_token, "GET", sub_path,
                       {"workspaceAccessToken": self.workspace_token, **parameters})


def linked_with_rest(name, folder, world):
    """A daemon linked to the world's filespace with its REST API open, as an Admin."""
    port = free_port()
    client = Client(name, folder, world, {"restEndpoint": f"127.0.0.1:{port}"})
    try:
        client.link(world.web.fixture["token"], world.web.fixture["filespaces"][0]["name"])
        client.eventually("hook", "hub_state", expected="connected", what="the hub link")
        with open(os.path.join(str(folder), name, "config", "restToken")) as source:
            rest_token = source.read()
    except Exception:
        client.end()
        raise
    token = world.web.control("POST", "workspace-token", {"member": "admin"})["accessToken"]
    return Admin(client, port, rest_token, token)


@pytest.fixture
def company(seeded_world, tmp_path):
    """(admin, world, bucket): the data store "company" over a fresh bucket, feature on."""
    world = seeded_world
    world.web.control("POST", "switch", {"isAdmin": True, "groups": ["team", "admins"]})
    s3 = world.seed.s3
    bucket = f"company-{uuid.uuid4().hex[:12]}"
    s3.client().create_bucket(Bucket=bucket)
    admin = linked_with_rest("admin", tmp_path, world)
    try:
        admin.client.hook("set_hub_setting", ENABLED, 1)
        admin.client.hook("register_data_store", "company", s3.access_key, s3.secret_key, bucket,
                          "us-east-1", s3.url.removeprefix("http://"), False, False)
        # The switch reaches the file system through the configuration manager's notice: a link
        # of a missing object answers the object's error, not the switch's, once it is on.
        wait_until(lambda: NOT_ENABLED not in admin.put(
            "single-object-file", {"path": "/missing.bin", "datastore": "company",
                                   "object-id": "missing.bin"})[1], 90, "the switch on")
        yield admin, world, bucket
    finally:
        admin.client.end()


def put_object(world, bucket, key, data):
    """Puts the object with boto3; its ETag without quotes."""
    answer = world.seed.s3.client().put_object(Bucket=bucket, Key=key, Body=data)
    return answer["ETag"].strip('"')


def assert_read_only_file(client, path, data):
    assert client.read(path) == data
    entry = client.fs_call("get_entry", path)
    assert (entry["is_file"], entry["size"]) == (True, len(data)), entry
    with pytest.raises(ClientFailed):
        client.open_file(path, "w")
    # The refused open changed nothing.
    assert client.read(path) == data


def test_linked_objects_and_urls_read_back_on_both_daemons(company, tmp_path):
    admin, world, bucket = company
    a = admin.client
    plain = os.urandom(3 * 1024 * 1024 + 17)
    described = b"with size and checksum " * 1000
    put_object(world, bucket, "plain.bin", plain)
    etag = put_object(world, bucket, "folder/with blank+plus.bin", described)

    # Without metadata the daemon asks the store (HEAD of a presigned URL); with it, it trusts it.
    assert admin.put("single-object-file", {"path": "/plain.bin", "datastore": "company",
                                            "object-id": "plain.bin"}) == (200, "")
    assert admin.put("single-object-file", {
        "path": "/described.bin", "datastore": "company",
        "object-id": "folder/with blank+plus.bin", "size": str(len(described)),
        "checksum": etag}) == (200, "")
    assert_read_only_file(a, "/plain.bin", plain)
    assert_read_only_file(a, "/described.bin", described)
    named = (200, '{"datastore":"company","objectId":"folder/with blank+plus.bin"}')
    # The store's name comes from its key id's record, which the hub derives from the pushed one.
    wait_until(lambda: admin.get("single-object-file", {"path": "/described.bin"}) == named, 90,
               "the administrator's answer naming the store")

    web = zeltorane_native_testing.WebFileServer()
    try:
        first = b"first content of the page" * 400
        web.set("/page.bin", first)
        # Another URL of the same length: the bytes differ only so that a reader shows which
        # URL it read (a daemon that cached the old bytes may serve them, as for the same content).
        web.set("/same-length.bin", first.upper())
        web.set("/longer.bin", first + b"!")
        signature = "X-Amz-Signature=5ec7e7"
        page_url = f"{web.url}/page.bin?{signature}"
        assert admin.put("http-link-file", {"path": "/page.bin", "url": page_url}) == (200, "")
        assert_read_only_file(a, "/page.bin", first)

        assert admin.put("http-link-file-url", {"path": "/page.bin",
                                                "url": f"{web.url}/same-length.bin"}) == (200, "")
        status, body = admin.put("http-link-file-url", {"path": "/page.bin",
                                                        "url": f"{web.url}/longer.bin"})
        assert (status, body) == (400, (
            f"The new URL content size ({len(first) + 1} bytes) does not match the file size "
            f"({len(first)} bytes). The URL must point to the same content.")), body
        a.sync()

        # A second daemon of the filespace reads all three after its pull, the page from the
        # URL the accepted change set.
        reader = linked_with_rest("reader", tmp_path, world)
        b = reader.client
        try:
            assert reader.get("single-object-file", {"path": "/described.bin"}) == named
            b.eventually("read", "/page.bin", expected=first.upper(), what="the changed link")
            assert_read_only_file(b, "/plain.bin", plain)
            assert_read_only_file(b, "/described.bin", described)
            assert_read_only_file(b, "/page.bin", first.upper())
        finally:
            b.end()
        # The second daemon read from the URL the accepted change set; the refused URL was
        # looked at (HEAD), never read from.
        assert ("GET", "/same-length.bin") in web.requests()
        assert ("GET", "/longer.bin") not in web.requests()
    finally:
        web.close()


def test_refused_requests_leave_nothing_behind(company):
    admin, world, bucket = company
    a = admin.client
    etag = put_object(world, bucket, "kept.bin", b"kept")
    member = world.web.control("POST", "workspace-token", {"member": "plain"})["accessToken"]
    object_file = {"path": "/object.bin", "datastore": "company", "object-id": "kept.bin"}
    web = zeltorane_native_testing.WebFileServer()
    try:
        web.set("/page.bin", b"page")
        link = {"path": "/link.bin", "url": f"{web.url}/page.bin"}
        # A member's token is refused before the file system is asked.
        for sub_path, parameters in [("single-object-file", object_file),
                                     ("http-link-file", link)]:
            status, body = admin.put(sub_path, parameters, workspace_token=member)
            assert status == 400 and body and member not in body, body

        # The store answers for what it does not hold; an unknown store and an unreachable URL
        # are refused as well.
        absent_object = {**object_file, "object-id": "absent.bin"}
        absent_refusal = "Object not found through the given data store (HTTP 404)"
        for sub_path, parameters, refusal in [
                ("single-object-file", absent_object, absent_refusal),
                ("single-object-file", {**object_file, "datastore": "elsewhere"},
                 "Data store with name elsewhere does not exist"),
                ("http-link-file", {**link, "url": f"{web.url}/absent.bin"},
                 "The HTTP link URL is invalid or could not be accessed. Please provide a valid "
                 "URL.")]:
            assert admin.put(sub_path, parameters) == (400, refusal), sub_path
        # Only the unreachable URL was asked for its size (HEAD, then a ranged GET).
        asked = web.requests()
        assert {target for _, target in asked} == {"/absent.bin"}, asked

        # The hook writes hub-only settings alone, and valid values only.
        with pytest.raises(ClientFailed, match="is not a filespace-wide hub setting"):
            a.hook("set_hub_setting", "Audit.FsEvents", 1)
        with pytest.raises(ClientFailed, match=f"invalid value for {ENABLED}"):
            a.hook("set_hub_setting", ENABLED, 3)
        assert admin.put("single-object-file", absent_object) == (400, absent_refusal)

        # With the switch off, nothing is linked even for the administrator.
        a.hook("set_hub_setting", ENABLED, 0)
        wait_until(lambda: admin.put("single-object-file", absent_object) == (400, NOT_ENABLED),
                   90, "the switch off")
        assert admin.put("single-object-file", object_file) == (400, NOT_ENABLED)
        assert admin.put("single-object-file", {**object_file, "size": "4",
                                                "checksum": etag}) == (400, NOT_ENABLED)
        assert admin.put("http-link-file", link) == (400, NOT_ENABLED)
        assert web.requests() == asked
        for path in ("/object.bin", "/link.bin"):
            assert not a.exists(path), path
    finally:
        web.close()


def test_a_link_whose_page_is_gone_or_cut_fails_its_reads_clearly(company):
    admin, world, bucket = company
    a = admin.client
    web = zeltorane_native_testing.WebFileServer()
    try:
        web.set("/cut.bin", b"c" * 3600)
        web.set("/long.bin", b"l" * 3600)
        web.set("/kept.bin", b"kept page")
        signature = "X-Amz-Signature=5ec7e7"
        # Sizes given, so the links are made without asking the pages.
        a.connect_call("link_http_file", "/gone", f"{web.url}/absent.bin?{signature}", 10)
        a.connect_call("link_http_file", "/cut", f"{web.url}/cut.bin?{signature}", 5000)
        a.connect_call("link_http_file", "/long", f"{web.url}/long.bin?{signature}", 10)
        a.connect_call("link_http_file", "/kept", f"{web.url}/kept.bin", 9)
        for path, reason in [("/gone", "404"), ("/cut", "shorter than its recorded size"),
                             ("/long", "does not match its recorded size")]:
            with pytest.raises(ClientFailed) as failure:
                a.call("read", (path,), timeout=60)
            assert issubclass(getattr(builtins, failure.value.kind), OSError), failure.value
            assert reason in failure.value.text and signature not in failure.value.text, \
                failure.value
        # The client reads on: the intact link and the filespace's own files.
        assert a.read("/kept") == b"kept page"
        a.write("/plain.bin", b"plain")
        assert a.read("/plain.bin") == b"plain"
    finally:
        web.close()
