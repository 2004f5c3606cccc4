"""The stand-in hub process seen from an independent client: logins with signed tokens over TLS,
calls that carry the session token, the refusals, the command protocol."""

import json
import socket
import ssl
import subprocess
import time

import hub_fixture
import pytest


def test_a_signed_login_opens_the_session_that_calls_carry(stand_in_hub):
    client = stand_in_hub.connect()
    session = client.login(stand_in_hub.token("alice"))
    assert len(session) == 64
    assert client.echo(b"ping", session) == (hub_fixture.SUCCESS, b"ping", "alice")
    # A second client with the same session: one connection each.
    other = stand_in_hub.connect()
    assert other.echo(b"pong", session)[1] == b"pong"
    counters = json.loads(stand_in_hub.command("counters"))
    assert counters["connections"] == 2
    assert counters["services"]["EchoService"]["Echo"]["calls"] == 2
    assert counters["services"]["SessionService"]["LOGIN"]["failures"] == 0


@pytest.mark.parametrize("name, token, reason", [
    ("forged", lambda hub: hub.token("alice", key=b"another key"), "bad signature"),
    ("expired", lambda hub: hub.token("alice", lifetime_seconds=-10), "expired"),
    ("not a token", lambda hub: "nonsense", "not a JWT"),
])
def test_bad_login_tokens_are_refused_with_type_6(stand_in_hub, name, token, reason):
    client = stand_in_hub.connect()
    with pytest.raises(hub_fixture.HubRefused) as refused:
        client.login(token(stand_in_hub))
    assert refused.value.error_type == hub_fixture.UNAUTHORIZED
    assert reason in refused.value.text


def test_calls_without_a_known_session_are_refused_with_type_6(stand_in_hub):
    client = stand_in_hub.connect()
    assert client.echo(b"x") == (6, "Invalid session: missing token", None)
    assert client.echo(b"x", "f" * 64) == (6, "Invalid session: unknown or expired token", None)


def test_fault_rules_from_standard_input_reach_the_calls(stand_in_hub):
    client = stand_in_hub.connect()
    session = client.login(stand_in_hub.token("alice"))
    assert stand_in_hub.command("fail EchoService*1 999 from the future") == "OK"
    assert stand_in_hub.command("cut EchoService*1") == "OK"
    assert stand_in_hub.command("fail EchoService 1000") == \
        "ERR fail: the error type must be 1 to 8 or 999, not 1000"
    # A type the envelope does not know goes out as it is.
    assert client.call("EchoService", 291, b"", session) == (999, "from the future", None)
    assert client.echo(b"cut", session) == (hub_fixture.SUCCESS, b"", "")
    assert client.echo(b"whole", session)[1] == b"whole"
    assert stand_in_hub.command("no such thing").startswith("ERR unknown command")
    assert stand_in_hub.quit() == 0


def test_bad_arguments_exit_with_status_2_and_the_usage():
    finished = subprocess.run([hub_fixture.tool_path(), "--listen"], capture_output=True,
                              text=True, timeout=30)
    assert finished.returncode == 2
    assert "usage: zeltorane-test-hub" in finished.stderr


def test_stopped_services_answer_nothing_until_restarted(stand_in_hub):
    client = stand_in_hub.connect()
    session = client.login(stand_in_hub.token("alice"))
    assert stand_in_hub.command("stop") == "OK"
    client.socket.settimeout(1.0)
    with pytest.raises(TimeoutError):
        client.echo(b"nobody", session)
    assert stand_in_hub.command("restart") == "OK"
    # The sessions outlive the restart; a fresh connection, since the old one has a call open.
    again = stand_in_hub.connect()
    assert again.echo(b"back", session) == (hub_fixture.SUCCESS, b"back", "alice")


def test_connections_that_send_no_frame_are_bounded_and_make_room_when_they_go(stand_in_hub):
    # 128: the listener's default bound of connections without a delivered frame.
    silent = [socket.create_connection(("127.0.0.1", stand_in_hub.port), 10) for _ in range(128)]
    deadline = time.monotonic() + 10
    while json.loads(stand_in_hub.command("counters"))["connections"] < 128:
        assert time.monotonic() < deadline
        time.sleep(0.01)
    beyond = socket.create_connection(("127.0.0.1", stand_in_hub.port), 10)
    beyond.settimeout(5)
    # Closed at once by the hub, not held: end of file, not a time-out.
    assert beyond.recv(1) == b""
    beyond.close()
    for connection in silent[:8]:
        connection.close()
    # The hub makes room once it has seen them close, which may come after the next connect.
    deadline = time.monotonic() + 10
    while True:
        try:
            client = stand_in_hub.connect()
            break
        except (ConnectionError, ssl.SSLError, OSError):
            assert time.monotonic() < deadline
            time.sleep(0.05)
    session = client.login(stand_in_hub.token("alice"))
    assert client.echo(b"ping", session)[1] == b"ping"
    for connection in silent[8:]:
        connection.close()
