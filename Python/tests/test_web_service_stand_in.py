import json
import urllib.error
import urllib.request

import pytest

HEADERS = {"Content-Type": "application/json", "Zeltorane-Application": "ZeltoPythonSDKBeta",
           "Zeltorane-Platform": "OSX"}


def _get(service, path, token=None, headers=HEADERS):
    request = urllib.request.Request(service.url + "/" + path, headers=dict(headers))
    if token is not None:
        request.add_header("Authorization", "Bearer " + token)
    with urllib.request.urlopen(request, timeout=30) as reply:
        return json.load(reply)


def test_stand_in_checks_token_and_product_headers(web_service):
    fixture = web_service.fixture
    me = _get(web_service, "service-accounts/me", fixture["accessToken"])
    assert me["workspaceId"] == fixture["workspaceId"]
    for token, headers, status in [(None, HEADERS, 401), (fixture["token"], HEADERS, 401),
                                   (fixture["accessToken"], {}, 400)]:
        with pytest.raises(urllib.error.HTTPError) as raised:
            _get(web_service, "service-accounts/me", token, headers)
        assert raised.value.code == status
        assert json.load(raised.value)["error"]
