"""The class Connect as Python sees it without a filespace: it cannot be constructed, it has the
methods of its table with their argument names and defaults, and get_connect names the missing
step."""

import pytest

import zeltorane_native

METHODS = [
    ("add_data_store", "name: str, access_key: str, secret_key: str, bucket_name: str, "
     "region: str, endpoint: str = '', url_expiration_minutes: typing.SupportsInt = 10080, "
     "use_virtual_addressing: bool = False"),
    ("remove_data_store", "name: str"),
    ("list_data_stores", ""),
    ("get_data_store", "name: str"),
    ("rekey_data_store", "name: str, new_access_key: str, new_secret_key: str"),
    ("link_file", "file_path: str, data_store_name: str, object_id: str, "
     "size: typing.SupportsInt | None = None, checksum: str = ''"),
    ("link_http_file", "file_path: str, url: str, size: typing.SupportsInt | None = None"),
    ("update_http_file_url", "file_path: str, new_url: str, "
     "size: typing.SupportsInt | None = None"),
    ("unlink_file", "file_path: str"),
    ("list_external_files", "data_store_name: str, limit: typing.SupportsInt = 100, "
     "cursor: str = ''"),
    ("count_external_files", "data_store_name: str"),
    ("are_data_stores_available", ""),
]


def test_connect_cannot_be_constructed_and_documents_itself():
    with pytest.raises(TypeError):
        zeltorane_native.Connect()
    doc = zeltorane_native.Connect.__doc__
    assert doc.startswith("\n        Connect - Interface for Zeltorane Connect (external files) "
                          "operations\n"), doc
    assert "Obtain via Daemon.get_connect()" in doc


def test_methods_take_their_arguments_by_name_with_their_defaults():
    for name, arguments in METHODS:
        method = getattr(zeltorane_native.Connect, name)
        first_line = method.__doc__.splitlines()[0]
        # The signature line of the binding library: names, and defaults, as Python sees them.
        # Older releases spell the integer types "int" and the optional ones "Optional[int]".
        normalised = (first_line.replace("typing.SupportsInt | None", "Optional[int]")
                      .replace("typing.SupportsInt", "int"))
        expected = (arguments.replace("typing.SupportsInt | None", "Optional[int]")
                    .replace("typing.SupportsInt", "int"))
        prefix = f"{name}(self: zeltorane_native.Connect"
        assert normalised.startswith(prefix), first_line
        assert normalised[len(prefix):].startswith(f", {expected})" if expected else ")"), \
            first_line


def test_get_connect_names_the_missing_step(tmp_path):
    daemon = zeltorane_native.Daemon({"rootPath": str(tmp_path / "root"),
                                      "configPath": str(tmp_path / "config"),
                                      "ephemeral": "true"})
    with pytest.raises(RuntimeError, match=r"^Daemon is not running\. Call Start\(\) first\.$"):
        daemon.get_connect()
