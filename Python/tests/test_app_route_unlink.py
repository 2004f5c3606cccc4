"""Another program unlinks, through the daemon's REST route "app", the filespace that a Python
program linked: the Python FileSystem and Connect objects it keeps then fail with a clear error
instead of reaching freed objects, the daemon reports itself unlinked, and the route refuses a
caller without the token. Then "exit" from outside: the program's next Daemon call raises an
ordinary error and the interpreter lives on. The daemon runs in a worker process
(two_clients_worker), linked to the version 10 S3 seed through the stand-in hub; curl plays the
other program."""

import json
import os
import socket
import subprocess

import pytest

from test_two_clients import Client, ClientFailed


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class AppRoute:
    """curl against one daemon's "app" route, with the token its start wrote."""

    def __init__(self, port, config_path):
        self.port = port
        self.token_file = os.path.join(config_path, "restToken")

    def token(self):
        with open(self.token_file) as source:
            return source.read().strip()

    def request(self, method, path, token=True):
        """(HTTP status, body) of the request."""
        command = ["curl", "-s", "-X", method, "-w", "\n%{http_code}",
                   f"http://127.0.0.1:{self.port}/app/{path}"]
        if token:
            # Through a header file, never on the command line where other programs can see it.
            header_file = self.token_file + ".header"
            with open(os.open(header_file, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600),
                      "w") as header:
                header.write(f"Authorization: Bearer {self.token()}\n")
            command[1:1] = ["-H", f"@{header_file}"]
        done = subprocess.run(command, capture_output=True, text=True, timeout=120, check=True)
        body, _, status = done.stdout.rpartition("\n")
        return int(status), body


@pytest.fixture
def linked_admin(seeded_world, tmp_path):
    seeded_world.web.control("POST", "switch", {"isAdmin": True, "groups": ["team", "admins"]})
    port = free_port()
    client = Client("a", tmp_path, seeded_world,
                    settings={"restEndpoint": f"127.0.0.1:{port}"})
    try:
        client.link(seeded_world.web.fixture["token"],
                    seeded_world.web.fixture["filespaces"][0]["name"])
        client.eventually("hook", "hub_state", expected="connected", what="the hub link")
        yield client, AppRoute(port, os.path.join(str(tmp_path), "a", "config"))
    finally:
        client.end()


def test_an_unlink_from_another_program_leaves_the_python_objects_failing_cleanly(linked_admin):
    client, app = linked_admin
    client.write("/kept.txt", b"written before the unlink")
    handle = client.open_file("/kept.txt", "r")
    assert client.connect_call("list_data_stores") == []
    status, body = app.request("GET", "status")
    assert status == 200
    assert json.loads(body)["clientState"]["state"] == "Linked"

    # Without the token nothing happens.
    assert app.request("PUT", "unlink", token=False) == (401, "")
    assert client.exists("/kept.txt")

    assert app.request("PUT", "unlink") == (200, "")
    status, body = app.request("GET", "status")
    assert json.loads(body)["clientState"] == {"state": "Unlinked", "details": ""}

    for call in (lambda: client.exists("/kept.txt"),
                 lambda: client.fs_call("read", handle, -1, 0),
                 lambda: client.fs_call("close", handle)):
        with pytest.raises(ClientFailed) as refused:
            call()
        assert "FileSystem is no longer available" in refused.value.text
    with pytest.raises(ClientFailed) as refused:
        client.connect_call("list_data_stores")
    assert "Connect is no longer available" in refused.value.text
    with pytest.raises(ClientFailed) as refused:
        client.daemon_call("get_connect")
    assert "Not linked to filespace" in refused.value.text
    status = client.daemon_call("get_status")
    assert status["linked"] == "false" and "filespace_id" not in status

    # "exit" from outside: the process is not ended under the interpreter; its next Daemon call
    # raises an ordinary error, and stop still works.
    assert app.request("PUT", "exit") == (200, "")
    with pytest.raises(ClientFailed) as ended:
        client.daemon_call("get_status")
    assert ended.value.kind == "RuntimeError"
    assert ended.value.text.startswith("The filespace link ended: "), ended.value
    client.daemon_call("stop")
