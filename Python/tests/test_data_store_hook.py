"""The test hook that registers data stores of a linked filespace (until the Python Connect object
does): a client of the version 10 S3 seed, signed in as an administrator, registers an S3 data
store through the common registry over its key store, reads it back through the registry, and
the hub learns the store's key id; refusals leave the record as it was."""

import pytest

from hub_fixture import wait_until
from test_two_clients import Client, ClientFailed

SECRET = "wJalrXUtnFEMI/K7MDENG+bPxRfiCY=Secret"


@pytest.fixture
def admin_client(seeded_world, tmp_path):
    world = seeded_world
    world.web.control("POST", "switch", {"isAdmin": True, "groups": ["team", "admins"]})
    client = Client("admin", tmp_path, world)
    try:
        client.link(world.web.fixture["token"], world.web.fixture["filespaces"][0]["name"])
        client.eventually("hook", "hub_state", expected="connected", what="the hub link")
        yield client, world
    finally:
        client.end()


def test_a_registered_data_store_reads_back_and_reaches_the_hub(admin_client):
    client, world = admin_client
    assert client.hook("get_data_store", "company") is None

    made = client.hook("register_data_store", "company", "AKIDEXAMPLE", SECRET, "company-bucket",
                       "eu-west-1", "127.0.0.1:4569", False, True, 4320)
    read = client.hook("get_data_store", "company")
    assert read == made
    assert {key: read[key] for key in ("name", "rekey_state", "access_key_id", "bucket", "region",
                                       "endpoint", "url_expiration_minutes", "use_https",
                                       "virtual_addressing")} == {
        "name": "company", "rekey_state": 0, "access_key_id": "AKIDEXAMPLE",
        "bucket": "company-bucket", "region": "eu-west-1", "endpoint": "127.0.0.1:4569",
        "url_expiration_minutes": 4320, "use_https": False, "virtual_addressing": True}
    # The administrators open their copy again; neither stored copy holds the secret in clear,
    # and the two are encrypted for different keys.
    assert read["admin_secret"] == SECRET
    for stored in (read["stored_admin_secret"], read["stored_hub_secret"]):
        assert SECRET.encode() not in stored and len(stored) > len(SECRET)
    assert read["stored_admin_secret"] != read["stored_hub_secret"]

    # The hub keeps the record it was pushed and derives the key id's record beside it.
    def hub_knows():
        records = world.hub.json_command("dump")["records"]
        keys = [record["key"] for record in records]
        named = [record for record in records if record["key"].startswith("(18, 10, ")
                 and "company" in record["value"]]
        return '(18, 1, "company")' in keys and len(named) == 1
    wait_until(hub_knows, 90, "the data store's records on the hub")

    second = client.hook("register_data_store", "second", "AKIDOTHER", SECRET, "other-bucket")
    assert second["key_id"] != made["key_id"]
    assert (second["region"], second["endpoint"], second["url_expiration_minutes"]) == (
        "us-east-1", "", 10080)


REFUSALS = [
    ("company", 10080, "Data store with name company already exists"),
    ("", 10080, "Cannot add data stores with an empty name"),
    ("short", 4319, "urlExpirationMinutes must be at least "),
    ("long", 10081, "urlExpirationMinutes cannot exceed "),
]


def test_refused_registrations_leave_the_registry_as_it_was(admin_client):
    client, _ = admin_client
    kept = client.hook("register_data_store", "company", "AKIDEXAMPLE", SECRET, "company-bucket")
    for name, expiration, refusal in REFUSALS:
        with pytest.raises(ClientFailed) as refused:
            client.hook("register_data_store", name, "AKIDNEW", "another-secret", "new-bucket",
                        "us-east-1", "", False, False, expiration)
        assert refusal in refused.value.text, name
        assert SECRET not in refused.value.text and "another-secret" not in refused.value.text
        assert client.hook("get_data_store", "company") == kept, name
        if name != "company":
            assert client.hook("get_data_store", name) is None, name
