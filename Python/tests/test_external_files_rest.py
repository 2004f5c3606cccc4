"""The route "external-files" of a daemon linked to the version 10 S3 seed, driven over HTTP as a
local program drives it: the daemon's REST token opens the API, and the workspace token in the
query proves the administrator to the real user session, which asks the web service. Refusals
come before anything is created, and no answer repeats a token."""

import os
import urllib.error
import urllib.parse
import urllib.request

import pytest

from conftest import in_memory_daemon
from hub_fixture import free_port
from test_two_clients import Client


@pytest.fixture
def linked(seeded_world, tmp_path):
    world = seeded_world
    world.web.control("POST", "switch", {"isAdmin": True, "groups": ["team", "admins"]})
    port = free_port()
    client = Client("rest", tmp_path, world, {"restEndpoint": f"127.0.0.1:{port}"})
    try:
        client.link(world.web.fixture["token"], world.web.fixture["filespaces"][0]["name"])
        client.eventually("hook", "hub_state", expected="connected", what="the hub link")
        with open(os.path.join(str(tmp_path), "rest", "config", "restToken")) as source:
            rest_token = source.read()
        yield client, world, port, rest_token
    finally:
        client.end()


def request(port, rest_token, method, sub_path, parameters):
    """(status, body text) of one request; rest_token None sends none."""
    url = (f"http://127.0.0.1:{port}/external-files/{sub_path}?"
           + urllib.parse.urlencode(parameters))
    message = urllib.request.Request(url, method=method, data=b"" if method == "PUT" else None)
    if rest_token is not None:
        message.add_header("Authorization", f"Bearer {rest_token}")
    try:
        with urllib.request.urlopen(message, timeout=120) as answer:
            return answer.status, answer.read().decode()
    except urllib.error.HTTPError as error:
        return error.code, error.read().decode()


def test_the_route_refuses_before_anything_is_created(linked):
    client, world, port, rest_token = linked
    member = world.web.control("POST", "workspace-token", {"member": "plain"})["accessToken"]
    admin = world.web.control("POST", "workspace-token", {"member": "admin"})["accessToken"]
    url = "http://127.0.0.1:9/object.bin?X-Amz-Signature=0ddba11"
    creations = [
        ("http-link-file", {"path": "/web.bin", "url": url}),
        ("single-object-file", {"path": "/object.bin", "datastore": "company",
                                "object-id": "object.bin", "size": "3", "checksum": "etag"}),
    ]

    for sub_path, parameters in creations:
        # Without the daemon's REST token nothing is looked at.
        status, body = request(port, None, "PUT", sub_path,
                               {"workspaceAccessToken": admin, **parameters})
        assert (status, body) == (401, "")
        # Another member's token is refused by the user session, which asks the web service.
        status, body = request(port, rest_token, "PUT", sub_path,
                               {"workspaceAccessToken": member, **parameters})
        assert status == 400 and body, body
        assert member not in body and "0ddba11" not in body
    status, body = request(port, rest_token, "GET", "single-object-file",
                           {"workspaceAccessToken": member, "path": "/object.bin"})
    assert status == 400 and body and member not in body, body

    # Parameter refusals, even for the administrator, come before the file system is asked.
    base = {"workspaceAccessToken": admin, "path": "/object.bin", "datastore": "company",
            "object-id": "object.bin"}
    for extra, refusal in [({"size": "-1", "checksum": "e"}, "Invalid size value: -1"),
                           ({"size": "12x", "checksum": "e"}, "Invalid size value: 12x"),
                           ({"size": "12"}, "--size and --checksum must be provided together")]:
        assert request(port, rest_token, "PUT", "single-object-file", {**base, **extra}) == (
            400, refusal)
    assert request(port, rest_token, "PUT", "elsewhere", {"path": "/x"}) == (
        400, "Empty required parameter 'workspaceAccessToken' is not allowed!")
    assert request(port, rest_token, "GET", "elsewhere", {}) == (
        405, "This operation is not implemented.")

    assert not client.exists("/web.bin")
    assert not client.exists("/object.bin")


@pytest.fixture
def in_memory_linked(tmp_path, web_service):
    port = free_port()
    # Not ephemeral, so that the daemon writes its REST token where a local program finds it.
    daemon = in_memory_daemon(tmp_path, web_service.url,
                              {"restEndpoint": f"127.0.0.1:{port}", "ephemeral": "false"})
    daemon.start()
    try:
        daemon.authenticate(web_service.fixture["token"])
        fs = daemon.link_filespace(web_service.fixture["workspaceId"], "alpha", "", "/")
        with open(tmp_path / "config" / "restToken") as source:
            rest_token = source.read()
        yield fs, port, rest_token
    finally:
        daemon.stop()


def test_the_in_memory_filespace_admits_no_proof_and_says_so(in_memory_linked):
    # The in-memory filespace has no user session that could check a workspace token: every
    # proof gets one clear refusal (not an actor failure) and nothing is created.
    fs, port, rest_token = in_memory_linked
    token = "in-memory-tok-5e1f"
    refusal = ("This filespace has no user session to check an administrator's proof; "
               "it admits none.")
    calls = [
        ("PUT", "http-link-file", {"path": "/web.bin", "url": "http://127.0.0.1:9/w.bin"}),
        ("PUT", "http-link-file-url", {"path": "/web.bin", "url": "http://127.0.0.1:9/v.bin"}),
        ("PUT", "single-object-file", {"path": "/object.bin", "datastore": "company",
                                       "object-id": "object.bin"}),
        ("GET", "single-object-file", {"path": "/object.bin"}),
    ]
    for method, sub_path, parameters in calls:
        assert request(port, rest_token, method, sub_path,
                       {"workspaceAccessToken": token, **parameters}) == (400, refusal)
    # The request's own faults are still named first, and unserved sub-paths stay unserved.
    assert request(port, rest_token, "PUT", "http-link-file", {"path": "/web.bin"}) == (
        400, "Empty required parameter 'workspaceAccessToken' is not allowed!")
    assert request(port, rest_token, "GET", "elsewhere", {"workspaceAccessToken": token}) == (
        405, "This operation is not implemented.")
    assert fs.read_dir("/") == []
