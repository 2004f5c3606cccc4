"""The configured CA file ("tls.caFile"): the only setting that makes the Python layer's
web-service client trust another certificate authority than the system's."""

import os

import pytest

import zeltorane_native_testing
from conftest import in_memory_daemon as _daemon


def test_web_service_over_https_is_reached_only_with_the_configured_ca_file(
        tmp_path, https_web_service, hub_certificates):
    token = https_web_service.fixture["token"]
    for name, settings, reached in [
            ("trusting", {"tls.caFile": hub_certificates.ca_file}, True),
            ("system only", {}, False),
            ("another CA", {"tls.caFile": hub_certificates.other_ca_file}, False)]:
        daemon = _daemon(tmp_path / name, https_web_service.url, settings)
        daemon.start()
        try:
            if reached:
                daemon.authenticate(token)
                assert daemon.get_status()["authenticated"] == "true"
            else:
                with pytest.raises(RuntimeError, match="certificate verify failed"):
                    daemon.authenticate(token)
                assert daemon.get_status()["authenticated"] != "true"
        finally:
            daemon.stop()


@pytest.mark.parametrize("content", [None, "", "no certificate here\n"])
def test_unusable_ca_file_fails_the_start_naming_key_and_path(tmp_path, content):
    path = tmp_path / "ca.pem"
    if content is not None:
        path.write_text(content)
    daemon = _daemon(tmp_path, "https://127.0.0.1:1/api/v2", {"tls.caFile": str(path)})
    cause = "cannot be read" if content is None else "holds no certificate"
    with pytest.raises(RuntimeError) as raised:
        daemon.start()
    assert str(raised.value).startswith(
        f"Failed to start daemon: The CA file of tls.caFile {cause}: {path}"), str(raised.value)
    daemon.stop()


def test_the_test_run_names_the_builds_hub_domain_suffix():
    if "ZELTORANE_HUB_DOMAIN_SUFFIX" not in os.environ:
        pytest.skip("run by scripts/test.sh, which names the build's suffix")
    suffix = zeltorane_native_testing.HubTestCertificates.domain_suffix
    assert os.environ["ZELTORANE_HUB_DOMAIN_SUFFIX"] == suffix
