"""The route "config" of a daemon linked to the version 10 S3 seed, driven over HTTP as a local
program drives it: the daemon's REST token opens the API; a change anyone may make needs no
workspace token, a global change needs an administrator's, which the real user session checks
with the web service. Refused requests change nothing and no answer repeats a token."""

import json
import os
import urllib.error
import urllib.parse
import urllib.request

import pytest

from hub_fixture import free_port
from test_two_clients import Client


@pytest.fixture
def linked(seeded_world, tmp_path):
    world = seeded_world
    world.web.control("POST", "switch", {"isAdmin": True, "groups": ["team", "admins"]})
    port = free_port()
    client = Client("config", tmp_path, world, {"restEndpoint": f"127.0.0.1:{port}"})
    try:
        client.link(world.web.fixture["token"], world.web.fixture["filespaces"][0]["name"])
        client.eventually("hook", "hub_state", expected="connected", what="the hub link")
        with open(os.path.join(str(tmp_path), "config", "config", "restToken")) as source:
            rest_token = source.read()
        yield client, world, port, rest_token
    finally:
        client.end()


def request(port, rest_token, method, sub_path, parameters=None):
    """(status, body text) of one request; rest_token None sends none."""
    url = (f"http://127.0.0.1:{port}/config/{sub_path}?"
           + urllib.parse.urlencode(parameters or {}))
    message = urllib.request.Request(url, method=method, data=b"" if method == "PUT" else None)
    if rest_token is not None:
        message.add_header("Authorization", f"Bearer {rest_token}")
    try:
        with urllib.request.urlopen(message, timeout=120) as answer:
            return answer.status, answer.read().decode()
    except urllib.error.HTTPError as error:
        return error.code, error.read().decode()


def values(port, rest_token, scope):
    status, body = request(port, rest_token, "GET", scope)
    assert status == 200, body
    return {entry["key"]: entry["value"] for entry in json.loads(body)}


def test_reads_and_changes_through_the_route(linked):
    client, world, port, rest_token = linked
    member = world.web.control("POST", "workspace-token", {"member": "plain"})["accessToken"]
    admin = world.web.control("POST", "workspace-token", {"member": "admin"})["accessToken"]
    key = "FileSystem.LockingExtensions"

    # Without the daemon's REST token nothing is read or changed.
    assert request(port, None, "GET", "list") == (401, "")
    assert request(port, None, "PUT", "local", {key: "indd"}) == (401, "")

    status, body = request(port, rest_token, "GET", "list")
    assert status == 200, body
    listed = json.loads(body)
    assert listed and all(entry["edit"] in ("Yes", "Admin") for entry in listed)
    assert key in [entry["key"] for entry in listed]
    status, body = request(port, rest_token, "GET", "effective")
    assert status == 200 and key in [entry["key"] for entry in json.loads(body)], body

    # Anyone may edit the setting locally: no workspace token needed, and a bad value of
    # another key is listed while the good one is stored.
    status, body = request(port, rest_token, "PUT", "local",
                           {"filesystem.lockingextensions": "indd,psd",
                            "FileSystem.IoTimeout": "soon"})
    assert status == 200, body
    assert [entry["key"] for entry in json.loads(body)] == ["FileSystem.IoTimeout"]
    assert values(port, rest_token, "local").get(key) == "indd,psd"

    # Globally only an administrator: a member's token and a missing one change nothing.
    before = values(port, rest_token, "global")
    for parameters in ({key: "ai"}, {key: "ai", "workspaceAccessToken": member}):
        status, body = request(port, rest_token, "PUT", "global", parameters)
        assert status == 400 and body, body
        assert member not in body and admin not in body
    assert values(port, rest_token, "global") == before

    status, body = request(port, rest_token, "PUT", "global",
                           {key: "ai,indd", "workspaceAccessToken": admin})
    assert (status, json.loads(body)) == (200, []), body
    assert values(port, rest_token, "global").get(key) == "ai,indd"
    assert request(port, rest_token, "DELETE", "local", {key: ""}) == (200, "")
    assert key not in values(port, rest_token, "local")
