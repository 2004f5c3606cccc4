import base64
import hashlib
import hmac
import itertools
import json
import os
import subprocess
import sys
import urllib.error
import urllib.request

import hub_fixture
import pytest

from conftest import STAND_IN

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


def _start(*arguments):
    """The stand-in with these arguments, once it printed its port, or its ended process."""
    process = subprocess.Popen([sys.executable, STAND_IN, *map(str, arguments)],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    line = process.stdout.readline().strip()
    return process, int(line) if line.isdigit() else None


class _Served:
    """A running stand-in as the tests' `web_service` fixture describes one."""

    def __init__(self, port, fixture):
        self.url = f"http://127.0.0.1:{port}/api/v2"
        self.control = f"http://127.0.0.1:{port}/control/"
        self.fixture = fixture


def _post(service, path, document, token=None):
    request = urllib.request.Request(service.url + "/" + path, data=json.dumps(document).encode(),
                                     headers=dict(HEADERS), method="POST")
    if token is not None:
        request.add_header("Authorization", "Bearer " + token)
    with urllib.request.urlopen(request, timeout=30) as reply:
        return json.load(reply)


def _control(service, route, document):
    request = urllib.request.Request(service.control + route, data=json.dumps(document).encode(),
                                     method="POST")
    with urllib.request.urlopen(request, timeout=30) as reply:
        return json.load(reply) if reply.status == 200 else None


def _user_login(service, email, password):
    """A SCRAM-SHA-512 login as a client makes it; the user token."""
    nonce = os.urandom(24)
    first = _post(service, "user-login/first",
                  {"email": email, "clientNonce": base64.b64encode(nonce).decode()})
    salt = base64.b64decode(first["salt"])
    salted = hashlib.pbkdf2_hmac("sha512", password.encode(), salt, first["iterations"], 64)
    client_key = hmac.new(salted, b"Client Key", hashlib.sha512).digest()
    stored_key = hashlib.sha512(client_key).digest()
    message = ",".join([email, first["fullNonce"], first["salt"], str(first["iterations"]),
                        first["fullNonce"]])
    signature = hmac.new(stored_key, message.encode(), hashlib.sha512).digest()
    proof = bytes(a ^ b for a, b in zip(client_key, signature))
    return _post(service, "user-login/final", {"fullNonce": first["fullNonce"],
                                               "proof": base64.b64encode(proof).decode()})[
        "accessToken"]


def _claims(token):
    return json.loads(base64.urlsafe_b64decode(token.split(".")[1] + "=="))


def _signed_with(token, key):
    header, payload, signature = token.split(".")
    digest = hmac.new(key, f"{header}.{payload}".encode(), hashlib.sha256).digest()
    return base64.urlsafe_b64encode(digest).rstrip(b"=").decode() == signature


@pytest.fixture
def served_again(web_service, tmp_path):
    """A second stand-in started from the first one's fixture."""
    copy = tmp_path / "served-again.json"
    process, port = _start("--fixture-in", tmp_path / "web-service-fixture.json",
                           "--fixture-out", copy)
    assert port is not None, process.stderr.read()
    try:
        with open(copy) as source:
            yield _Served(port, json.load(source))
    finally:
        process.terminate()
        process.wait(timeout=30)


def test_a_stand_in_started_from_a_fixture_serves_its_users_keys_and_token_key(web_service,
                                                                               served_again):
    fixture = web_service.fixture
    assert served_again.fixture == fixture
    me = _get(served_again, "service-accounts/me", fixture["accessToken"])
    assert (me["workspaceId"], me["memberId"]) == (fixture["workspaceId"], fixture["memberId"])
    # Filespace tokens are signed with the first stand-in's key, which the seeded hub holds.
    filespace = fixture["filespaces"][0]["id"]
    tokens = _post(served_again, f"workspaces/{fixture['workspaceId']}/filespace-login",
                   {"filespaceId": filespace}, fixture["accessToken"])
    assert _signed_with(tokens["accessToken"], base64.b64decode(fixture["tokenKey"]))
    # Both users log in with the passwords the fixture holds, and their workspace logins hand out
    # their own members, whose chains unlock the one workspace common key.
    plain = fixture["plainMember"]
    for member in [fixture, plain]:
        user = _user_login(served_again, member["email"], member["password"])
        login = _post(served_again, "workspace-login", {"workspaceId": fixture["workspaceId"]},
                      user)
        assert login["currentMember"]["id"] == member["memberId"]
        claims = _claims(login["tokens"]["accessToken"])
        assert (claims["principalId"], claims["iss"]) == (member["principalId"], served_again.url)
    assert plain["memberId"] != fixture["memberId"]
    assert plain["chain"]["workspaceCommonKey"] == fixture["chain"]["workspaceCommonKey"]


def test_workspace_tokens_of_the_administrator_and_of_a_plain_member(web_service):
    fixture = web_service.fixture
    web_service.control = web_service.url.replace("/api/v2", "/control/")
    _control(web_service, "switch", {"isAdmin": True, "groups": ["admins"]})
    workspace = fixture["workspaceId"]
    filespace = fixture["filespaces"][0]["id"]
    rows = [("admin", fixture["memberId"], True, 1), ("plain", fixture["plainMember"]["memberId"],
                                                      False, 0)]
    for role, member_id, is_admin, groups in rows:
        token = _control(web_service, "workspace-token", {"member": role})["accessToken"]
        assert _claims(token)["iss"] == web_service.url
        assert _get(web_service, f"workspaces/{workspace}/members/me", token)["id"] == member_id
        filespace_token = _post(web_service, f"workspaces/{workspace}/filespace-login",
                                {"filespaceId": filespace}, token)["accessToken"]
        assert _claims(filespace_token)["sub"] == member_id
        me = _get(web_service, f"workspaces/{workspace}/filespaces/{filespace}/principals/me",
                  filespace_token)
        assert (me["principalId"], me["isAdmin"], len(me["groupCryptos"])) == (member_id, is_admin,
                                                                              groups), role
    with pytest.raises(urllib.error.HTTPError) as raised:
        _control(web_service, "workspace-token", {"member": "root"})
    assert raised.value.code == 400


def _without(document, *path):
    document = json.loads(json.dumps(document))
    inner = document
    for key in path[:-1]:
        inner = inner[key]
    del inner[path[-1]]
    return document


def test_a_fixture_it_cannot_serve_ends_it_with_the_reason_and_stays_as_it_was(web_service,
                                                                               tmp_path):
    fixture = web_service.fixture
    other_key = tmp_path / "other.key"
    other_key.write_bytes(os.urandom(32))
    rows = [
        ("missing", None, [], "cannot read the fixture"),
        ("not JSON", "{\"workspaceId\":", [], "is not JSON"),
        ("no token key", json.dumps(_without(fixture, "tokenKey")), [], "no text \"tokenKey\""),
        ("no plain password", json.dumps(_without(fixture, "plainMember", "password")), [],
         "\"plainMember\" has no text \"password\""),
        ("no chain key", json.dumps(_without(fixture, "chain", "eAccountKey")), [],
         "no text \"eAccountKey\""),
        ("another token key", json.dumps(fixture), ["--token-key", other_key],
         "differs from the token key"),
    ]
    for name, text, extra, reason in rows:
        source = tmp_path / f"{name}.json"
        out = tmp_path / f"{name}.out.json"
        if text is not None:
            source.write_text(text)
        process, port = _start("--fixture-in", source, "--fixture-out", out, *extra)
        assert port is None, name
        assert process.wait(timeout=30) == 2, name
        assert reason in process.stderr.read(), name
        assert not out.exists(), name
        assert (source.read_text() if text is not None else None) == text, name
    process, port = _start("--token-key", other_key)
    assert (port, process.wait(timeout=30)) == (None, 2)


def _private_keys(fixture):
    """The DER bytes of every private key a fixture hands out."""
    texts = [fixture["chain"]["memberPrivateKeyDer"],
             fixture["plainMember"]["chain"]["memberPrivateKeyDer"],
             *(group["privateKeyDer"] for group in fixture["groups"].values())]
    return {base64.b64decode(text) for text in texts}


def test_the_fixtures_of_one_process_take_kept_pairs_each_of_its_own(tmp_path, monkeypatch):
    """A new fixture takes the build's throw-away RSA pairs instead of generating its own, and
    no two fixtures of one process share a key."""
    # The process's first fixtures take the kept pairs and later ones generate theirs; this
    # test's two are counted from the first, whatever ran before it in the same process (one
    # pytest process runs every test under the sanitizers), and are thrown away at once.
    monkeypatch.setattr(hub_fixture, "_FIXTURE_ORDINALS", itertools.count())
    kept_file = hub_fixture.kept_pairs_file("stand_in_rsa_keys.pem")
    assert kept_file is not None, "the build made no TestKeys/stand_in_rsa_keys.pem"
    with open(kept_file) as source:
        blocks = source.read().split("-----END PRIVATE KEY-----")
    # A PKCS#8 PEM block's Base64 text is the key's DER, as the fixture hands it out.
    kept = {base64.b64decode("".join(block.split("-----BEGIN PRIVATE KEY-----")[1].split()))
            for block in blocks if "-----BEGIN PRIVATE KEY-----" in block}
    taken = [_private_keys(hub_fixture.make_web_service_fixture(tmp_path / f"{n}.json"))
             for n in range(2)]
    for keys in taken:
        assert len(keys) == 5 and keys <= kept
    assert not taken[0] & taken[1]


def _raw(port, method, path, body=None, context=None, connection=None):
    """(status, JSON answer or None) of a request to the stand-in on 127.0.0.1:port, over the
    given connection (kept open) or a new one."""
    import http.client
    if connection is None:
        connection = (http.client.HTTPSConnection("127.0.0.1", port, context=context, timeout=30)
                      if context is not None else
                      http.client.HTTPConnection("127.0.0.1", port, timeout=30))
    data = json.dumps(body).encode() if body is not None else None
    connection.request(method, path, body=data, headers=dict(HEADERS))
    reply = connection.getresponse()
    text = reply.read()
    return reply.status, (json.loads(text) if text else None)


def test_a_parked_stand_in_serves_nothing_until_renewed_like_a_new_start(web_service, tmp_path):
    import http.client
    fixture = web_service.fixture
    port = web_service.port
    token = fixture["accessToken"]
    me = ("GET", "/api/v2/service-accounts/me")
    kept = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
    kept.request(*me, headers={**HEADERS, "Authorization": "Bearer " + token})
    assert kept.getresponse().read()

    assert _raw(port, "POST", "/control/park")[0] == 204
    # The last test's connection is cut, and nothing is served until a renewal.
    with pytest.raises((http.client.HTTPException, ConnectionError)):
        kept.request(*me, headers={**HEADERS, "Authorization": "Bearer " + token})
        kept.getresponse().read()
    assert _raw(port, *me)[0] == 503
    assert _raw(port, "GET", "/control/log")[0] == 409

    other_key = tmp_path / "other.key"
    other_key.write_bytes(os.urandom(32))
    source = tmp_path / "web-service-fixture.json"
    out = tmp_path / "renewed.json"
    refusals = [
        (["--fixture-in", source, "--fixture-out", out, "--token-key", other_key],
         "differs from the token key"),
        (["--fixture-in", tmp_path / "missing.json", "--fixture-out", out],
         "cannot read the fixture"),
        (["--cert", "c.pem", "--key", "k.pem", "--fixture-out", out], "keeps the stand-in's scheme"),
        (["--no-such-option"], "unrecognized arguments"),
        ([], "--fixture-out or --fixture-in is needed"),
    ]
    for argv, reason in refusals:
        status, answer = _raw(port, "POST", "/control/renew", {"argv": list(map(str, argv))})
        assert (status, reason in answer["message"]) == (409, True), (argv, answer)
        assert not out.exists()
        assert _raw(port, *me)[0] == 503
    assert _raw(port, "POST", "/control/renew", {"argv": "--fixture-out x"})[0] == 400

    # Renewed from the fixture of the first start: the same users, a fresh log.
    status, answer = _raw(port, "POST", "/control/renew",
                          {"argv": ["--fixture-in", str(source), "--fixture-out", str(out)]})
    assert (status, answer) == (200, {"port": port})
    assert json.loads(out.read_text()) == fixture
    assert _raw(port, "GET", "/control/log") == (200, [])
    assert _get(web_service, "service-accounts/me", token)["memberId"] == fixture["memberId"]
    assert _raw(port, "POST", "/control/renew", {"argv": ["--fixture-out", str(out)]})[0] == 409

    # Renewed with a fixture of its own: new users, and the old ones are gone.
    _raw(port, "POST", "/control/park")
    fresh = tmp_path / "fresh.json"
    assert _raw(port, "POST", "/control/renew", {"argv": ["--fixture-out", str(fresh)]})[0] == 200
    renewed = json.loads(fresh.read_text())
    assert renewed["memberId"] != fixture["memberId"]
    assert _get(web_service, "service-accounts/me", renewed["accessToken"])["memberId"] == \
        renewed["memberId"]
    with pytest.raises(urllib.error.HTTPError) as raised:
        _get(web_service, "service-accounts/me", token)
    assert raised.value.code == 401


def test_a_renewal_over_https_presents_the_certificate_it_names(web_service_fixture, tmp_path):
    import ssl
    import zeltorane_native_testing
    first = zeltorane_native_testing.HubTestCertificates("files")
    second = zeltorane_native_testing.HubTestCertificates("files")
    process, port = _start("--fixture-in", web_service_fixture, "--fixture-out",
                           tmp_path / "first.json", "--cert", first.web_service[0], "--key",
                           first.web_service[1])
    try:
        assert port is not None, process.stderr.read()
        trusting = {name: ssl.create_default_context(cafile=certificates.ca_file)
                    for name, certificates in [("first", first), ("second", second)]}
        for context in trusting.values():
            context.check_hostname = False
        assert _raw(port, "GET", "/control/log", context=trusting["first"])[0] == 200
        assert _raw(port, "POST", "/control/park", context=trusting["first"])[0] == 204
        argv = ["--fixture-in", str(web_service_fixture), "--fixture-out",
                str(tmp_path / "second.json"), "--cert", second.web_service[0], "--key",
                second.web_service[1]]
        assert _raw(port, "POST", "/control/renew", {"argv": argv},
                    context=trusting["first"]) == (200, {"port": port})
        assert _raw(port, "GET", "/control/log", context=trusting["second"]) == (200, [])
        with pytest.raises(ssl.SSLError):
            _raw(port, "GET", "/control/log", context=trusting["first"])
        # Plain HTTP stays refused: a renewal keeps the scheme.
        _raw(port, "POST", "/control/park", context=trusting["second"])
        status, answer = _raw(port, "POST", "/control/renew",
                              {"argv": ["--fixture-in", str(web_service_fixture)]},
                              context=trusting["second"])
        assert (status, "keeps the stand-in's scheme" in answer["message"]) == (409, True)
    finally:
        process.terminate()
        process.wait(timeout=30)
