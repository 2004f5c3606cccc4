"""The stand-in hub's "EpochService" seen from an independent client over TLS: the epoch
messages as their bytes, the chain rules, "epoch-reset" and the session bound to its node."""

import hub_fixture

EPOCH_EXTENSION = 204


def _connect(node, start_epoch):
    return bytes([0x08, 0x01]) + hub_fixture._field(2, node) + hub_fixture._field(3, start_epoch)


def _report(node, epoch, connection):
    return (bytes([0x08, 0x02]) + hub_fixture._field(2, node) + hub_fixture._field(3, epoch)
            + hub_fixture._field(4, connection))


def _call(client, payload, session):
    """(error type, {field: value} of the epoch answer)."""
    error, text, answer = client.call("EpochService", EPOCH_EXTENSION, payload, session)
    if error != hub_fixture.SUCCESS:
        return error, text
    return error, {number: values[0] for number, values in hub_fixture._fields(answer).items()}


def test_the_chain_goes_on_until_the_hub_loses_it(stand_in_hub):
    client = stand_in_hub.connect()
    session = client.login(stand_in_hub.token("alice"))
    # CONNECT_EPOCH for node 7 from start epoch 300, as the client writes it.
    assert _connect(7, 300) == bytes.fromhex("08 01 10 07 18 AC 02")
    assert _call(client, _connect(7, 300), session) == (hub_fixture.SUCCESS, {1: 0, 3: 1})
    assert _report(7, 301, 1) == bytes.fromhex("08 02 10 07 18 AD 02 20 01")
    assert _call(client, _report(7, 301, 1), session) == (hub_fixture.SUCCESS, {1: 0, 2: 300})
    # Below E[n]: out of date; on a connection not the node's: out of connection.
    assert _call(client, _report(7, 300, 1), session) == (hub_fixture.SUCCESS, {1: 2})
    assert _call(client, _report(7, 302, 9), session) == (hub_fixture.SUCCESS, {1: 1})

    assert stand_in_hub.command("epoch-reset 7") == "OK"
    assert _call(client, _report(7, 302, 1), session) == (hub_fixture.SUCCESS, {1: 0, 2: 0})
    assert stand_in_hub.command("epoch-reset seven").startswith("ERR epoch-reset: the node")


def test_a_session_serves_the_node_of_its_first_connect(stand_in_hub):
    client = stand_in_hub.connect()
    first = client.login(stand_in_hub.token("alice"))
    second = client.login(stand_in_hub.token("bob"))
    assert _call(client, _connect(1, 0), first) == (hub_fixture.SUCCESS, {1: 0, 3: 1})
    assert _call(client, _connect(2, 0), second) == (hub_fixture.SUCCESS, {1: 0, 3: 2})
    assert _call(client, _connect(2, 0), first) == (
        hub_fixture.UNAUTHORIZED, "The session belongs to node 1, not 2")
    assert _call(client, _report(2, 1, 2), first)[0] == hub_fixture.UNAUTHORIZED
    # Its own node on the other node's connection.
    assert _call(client, _report(1, 1, 2), first) == (hub_fixture.SUCCESS, {1: 1})
    assert _call(client, _report(1, 1, 1), first) == (hub_fixture.SUCCESS, {1: 0, 2: 0})
    assert stand_in_hub.quit() == 0
