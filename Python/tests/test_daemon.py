import pytest

import zeltorane_native


@pytest.fixture
def settings(tmp_path):
    return {
        "rootPath": str(tmp_path / "root"),
        "configPath": str(tmp_path / "config"),
        "ephemeral": "true",
        "memfs": "true",
        "restEndpoint": "127.0.0.1",
    }


def test_fresh_daemon_reports_three_false_keys_and_refuses_stop(settings):
    daemon = zeltorane_native.Daemon(settings)
    assert daemon.get_status() == {"authenticated": "false", "linked": "false", "running": "false"}
    assert list(daemon.get_status()) == ["authenticated", "linked", "running"]
    assert not daemon.is_running() and not daemon.is_linked()
    with pytest.raises(RuntimeError, match=r"^Daemon is not running\. Call Start\(\) first\.$"):
        daemon.stop()


def test_start_twice_is_refused_and_stop_allows_a_new_start(settings):
    daemon = zeltorane_native.Daemon(settings)
    daemon.start()
    try:
        assert daemon.is_running()
        assert daemon.get_status()["running"] == "true"
        with pytest.raises(RuntimeError, match=r"^Daemon is already running\. Call Stop\(\) first\.$"):
            daemon.start()
    finally:
        daemon.stop()
    assert not daemon.is_running()
    daemon.start()
    daemon.stop()


@pytest.mark.parametrize("config", [["memfs", "true"], {"memfs": 1}, {"memfs": None}, None])
def test_constructor_wants_a_dictionary_of_texts(config):
    with pytest.raises(TypeError):
        zeltorane_native.Daemon(config)


def test_byte_strings_count_as_texts(settings):
    settings[b"logFormat"] = b"json"
    zeltorane_native.Daemon(settings)


def test_link_arguments_of_the_wrong_type_are_a_type_error(settings):
    # Checked before the daemon's own state: an unstarted daemon refuses the types first.
    daemon = zeltorane_native.Daemon(settings)
    for keywords in ({"snapshot": True}, {"snapshot": "1"}, {"snapshot": 1.0},
                     {"all_snapshots": 1}, {"all_snapshots": "yes"}, {"all_snapshots": None}):
        with pytest.raises(TypeError):
            daemon.link_filespace("w", "name", "", "/", **keywords)
    for keywords in ({"snapshot": 1}, {"snapshot": None}, {"all_snapshots": True}, {}):
        with pytest.raises(RuntimeError, match="not running"):
            daemon.link_filespace("w", "name", "", "/", **keywords)
