#!/usr/bin/python3
"""A stand-in for the web service, for tests only: the identity endpoints under /api/v2 that the
daemon's web-service client and the Python layer use (logins by service account and by SCRAM,
workspace and filespace logins, token refresh and invalidation, the current member, principal and
service account, the filespace list, telemetry), over a key chain made at start.

Usage: stand_in_web_service.py (--fixture-out PATH | --fixture-in FILE [--fixture-out PATH])
                               [--cert PEM --key PEM] [--token-key FILE]
                               [--rsa-keys PEM [--fixture-ordinal N]]

Binds 127.0.0.1 on a free port and prints that port as its first output line, after writing to
PATH a JSON document with what tests need: the tokens, the ids, the users' e-mails and passwords,
the keys a client must derive and the token key. Serves HTTPS when given a certificate and key.
Filespace access tokens are HS256 JWTs {"sub", "filespaceId", "exp"} signed with the bytes of the
token key file as they are (the stand-in hub verifies them with the same file); without one, a
random key.

With --fixture-in it serves a fixture written earlier by --fixture-out instead of making one: the
same users, keys and token key, so that what was made against that fixture (a seeded hub) works
against this one. A --token-key given beside it must hold the fixture's token key. A fixture it
cannot serve ends it with status 2 and the reason on standard error; the file stays as it was.

With --rsa-keys a new fixture takes its RSA pairs from that file of PKCS#8 PEM keys instead of
generating them (generating them is nearly all the CPU of a start): the N-th fixture of a test
process (--fixture-ordinal, from 0) the file's FIXTURE_RSA_KEYS keys from N * FIXTURE_RSA_KEYS,
so that the fixtures of one process keep keys of their own; past the file's end it generates
them. Everything else in the fixture (ids, secrets, passwords, salts, the common key) is new.

Two members log in: the fixture's own (its service account "accessToken", its user "email" and
"password"), reported as a filespace administrator while the "isAdmin" switch is on, and a plain
member ("plainMember": its user's e-mail and password), never an administrator, who reaches no
group key. A workspace token names its member; filespace tokens got with it act for that member.

Test control lives outside /api/v2, under /control/ (JSON in and out):
  GET    /control/log      the requests under /api/v2 so far: method, path, query, headers, body
  DELETE /control/log      forgets them
  GET    /control/sink     the telemetry event bodies posted so far, in order of arrival
  POST   /control/script   {"method", "path", "answers": [{"status", "body", "delay"}, ...]}: the
                           next requests of that route (path below /api/v2, decoded) get these
                           answers in turn; an answer without "status" only waits "delay" seconds
                           and is then served as usual
  POST   /control/switch   {"isAdmin": bool, "groups": [group names], "accessTokenTtl": seconds,
                           "refreshTokenTtl": seconds}, any subset (for the fixture's own member)
  POST   /control/workspace-token
                           {"member": "admin" | "plain"}: {"accessToken": a workspace token of
                           the fixture's own or of the plain member, as "workspace-login" hands
                           out}
  POST   /control/park     forgets the fixture and everything served so far and cuts the other
                           connections: until a renewal, requests under /api/v2 get 503 and the
                           other control routes 409
  POST   /control/renew    {"argv": [the arguments of a start]}: a parked stand-in serves what a
                           new one started with those arguments would (a new fixture or the
                           --fixture-in one, written to --fixture-out; over HTTPS with the
                           certificate given), on its port, and answers {"port"}; arguments a
                           start would refuse get 409 {"message": its reason} and it stays parked
A test process keeps a parked stand-in for its next test: starting the interpreter and loading its
libraries cost more than making a fixture.
Standard library and python3-cryptography only.
"""

import argparse
import base64
import hashlib
import hmac
import http.server
import json
import os
import socket
import ssl
import sys
import threading
import time
import urllib.parse
import uuid

from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import padding, rsa
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.hazmat.primitives.keywrap import aes_key_wrap

# The fetcher of the daemon and the Python layer announce themselves differently.
APPLICATIONS = ("ZeltoDaemon", "ZeltoPythonSDKBeta")
PLATFORM = "OSX"
OAEP = padding.OAEP(mgf=padding.MGF1(algorithm=hashes.SHA1()), algorithm=hashes.SHA1(), label=None)
# A 2048-bit key with OAEP over SHA-1 takes at most 256 - 2 * 20 - 2 bytes per block.
OAEP_BLOCK = 214
# The least iteration count the client accepts, so that a login stays quick.
SCRAM_ITERATIONS = 15000
USER_KEY_ITERATIONS = 15000
# The RSA pairs one fixture draws (each member's own and invitation key, three group keys).
FIXTURE_RSA_KEYS = 7
# What new_rsa_key hands out before it generates, oldest first (see --rsa-keys).
POOLED_KEYS = []


def b64(data):
    return base64.b64encode(data).decode()


def b64url(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()


def new_rsa_key():
    if POOLED_KEYS:
        return POOLED_KEYS.pop(0)
    return rsa.generate_private_key(public_exponent=65537, key_size=2048)


def load_unchecked_private_key(block):
    """The private key of the PEM block, loaded without the check of its primes."""
    try:
        return serialization.load_pem_private_key(block, None,
                                                  unsafe_skip_rsa_key_validation=True)
    except TypeError:
        pass
    # A cryptography before 39 (Debian 12 has 38) has no such argument; its backend's switch,
    # which its own tests set, skips the same check.
    from cryptography.hazmat.backends.openssl.backend import backend
    skipped = getattr(backend, "_rsa_skip_check_key", None)
    if skipped is None:
        return serialization.load_pem_private_key(block, None)
    backend._rsa_skip_check_key = True
    try:
        return serialization.load_pem_private_key(block, None)
    finally:
        backend._rsa_skip_check_key = skipped


def pool_keys(path, ordinal):
    """Puts the keys of the fixture numbered `ordinal` from the PEM file at `path` into
    POOLED_KEYS; fewer, or none, where the file ends."""
    with open(path, "rb") as source:
        text = source.read()
    end = b"-----END PRIVATE KEY-----"
    blocks = [block + end for block in text.split(end) if block.strip()]
    for block in blocks[ordinal * FIXTURE_RSA_KEYS:(ordinal + 1) * FIXTURE_RSA_KEYS]:
        # The pairs are the tests' own: checking each (its primes' tests) costs more than all
        # the rest of a start, ~45 ms a pair.
        key = load_unchecked_private_key(block)
        if not isinstance(key, rsa.RSAPrivateKey) or key.key_size != 2048:
            raise ValueError(f"{path} holds a key other than an RSA 2048 pair")
        POOLED_KEYS.append(key)


def pkcs8_der(key):
    return key.private_bytes(serialization.Encoding.DER, serialization.PrivateFormat.PKCS8,
                             serialization.NoEncryption())


def encrypt_blocked(public_key, data):
    return "".join(b64(public_key.encrypt(data[i:i + OAEP_BLOCK], OAEP))
                   for i in range(0, len(data), OAEP_BLOCK))


def make_member_chain(password, common_key):
    """One member's key chain down to the workspace common key, reachable from a service
    account's secret and from the user's password alike (both unwrap the same account key)."""
    secret = os.urandom(32)
    account_key = os.urandom(32)
    member_key = new_rsa_key()
    invitation_key = new_rsa_key()
    iv = os.urandom(16)
    sealed = AESGCM(account_key).encrypt(iv, pkcs8_der(member_key), None)  # ciphertext + tag
    user_salt = os.urandom(16)
    kek = hashlib.pbkdf2_hmac("sha512", password.encode(), user_salt, USER_KEY_ITERATIONS, 32)
    chain = {
        "secret": b64(secret),
        "eAccountKey": b64(aes_key_wrap(secret, account_key)),
        "userEncryptedKey": b64(aes_key_wrap(kek, account_key)),
        "userEncryptedKeySalt": b64(user_salt),
        "userEncryptedKeyIterations": USER_KEY_ITERATIONS,
        "ePrivateKeyByUserKey": b64(iv + sealed),
        "eInvitationPrivateKeyByMemberKey":
            encrypt_blocked(member_key.public_key(), pkcs8_der(invitation_key)),
        "eWorkspaceCommonKeyByInvitationKey": b64(invitation_key.public_key().encrypt(common_key,
                                                                                      OAEP)),
        # What a client must derive: the member key's PKCS#8 DER and the common key, in Base64.
        "memberPrivateKeyDer": b64(pkcs8_der(member_key)),
        "workspaceCommonKey": b64(common_key),
    }
    return chain, member_key


ADMIN_GROUP_ID = "00000000-0000-0000-0000-000000000001"


def make_groups(member_key):
    """Three groups whose keys the member reaches: "team" and the filespace administrators'
    "admins" directly, "inner" through "team"."""
    team = new_rsa_key()
    inner = new_rsa_key()
    admins = new_rsa_key()
    team_link = encrypt_blocked(member_key.public_key(), pkcs8_der(team))
    return {
        "admins": {"principalId": ADMIN_GROUP_ID,
                   "keyChain": [encrypt_blocked(member_key.public_key(), pkcs8_der(admins))],
                   "privateKeyDer": b64(pkcs8_der(admins))},
        "team": {"principalId": str(uuid.uuid4()), "keyChain": [team_link],
                 "privateKeyDer": b64(pkcs8_der(team))},
        "inner": {"principalId": str(uuid.uuid4()),
                  "keyChain": [team_link, encrypt_blocked(team.public_key(), pkcs8_der(inner))],
                  "privateKeyDer": b64(pkcs8_der(inner))},
    }


def make_plain_member(common_key):
    """A second member of the workspace, with a user login of its own and no group."""
    member_id = str(uuid.uuid4())
    password = b64(os.urandom(12))
    chain, _ = make_member_chain(password, common_key)
    return {"memberId": member_id, "principalId": member_id, "userId": str(uuid.uuid4()),
            "email": "plain@stand-in.invalid", "password": password, "chain": chain}


def make_fixture(token_key):
    workspace_id = str(uuid.uuid4())
    other_workspace_id = str(uuid.uuid4())
    account_id = str(uuid.uuid4())
    member_id = str(uuid.uuid4())
    password = b64(os.urandom(12))
    common_key = os.urandom(32)
    chain, member_key = make_member_chain(password, common_key)
    hub = ["https://hub-1.invalid:443", "https://hub-2.invalid:443"]
    filespaces = [
        {"id": str(uuid.uuid4()), "name": "alpha", "createdAt": "2026-01-02T03:04:05Z",
         "size": {"totalBytes": 12345678901}, "legacyFilespaceName": "alpha-legacy",
         "discoveryServiceEndpoint": "https://discovery.invalid/alpha", "hubDataEndpoints": hub},
        {"id": str(uuid.uuid4()), "name": "no-discovery", "size": "big", "hubDataEndpoints": []},
        {"id": str(uuid.uuid4()), "name": "twin", "size": {},
         "discoveryServiceEndpoint": "https://discovery.invalid/twin-1", "hubDataEndpoints": []},
        {"id": str(uuid.uuid4()), "name": "twin",
         "discoveryServiceEndpoint": "https://discovery.invalid/twin-2", "hubDataEndpoints": []},
        {"id": "odd/id?x#y", "name": "odd", "discoveryServiceEndpoint": "https://discovery.invalid/odd",
         "hubDataEndpoints": []},
        {"id": "", "name": "no-id", "discoveryServiceEndpoint": "https://discovery.invalid/no-id",
         "hubDataEndpoints": []},
        {"id": str(uuid.uuid4()), "name": "empty-discovery", "discoveryServiceEndpoint": "",
         "hubDataEndpoints": []},
    ]
    return {
        "workspaceId": workspace_id,
        "workspaceName": "Stand-in workspace",
        # A workspace whose filespace list has an element without "name".
        "brokenWorkspaceId": other_workspace_id,
        "accountId": account_id,
        "memberId": member_id,
        # The member is the principal a filespace login acts for.
        "principalId": member_id,
        "userId": str(uuid.uuid4()),
        "accessToken": f"zelto_sa:{account_id}",
        "token": f"zelto_sa:{account_id}:{chain['secret']}",
        "wrongSecretToken": f"zelto_sa:{account_id}:{b64(os.urandom(32))}",
        "email": "user@stand-in.invalid",
        "password": password,
        "chain": chain,
        "groups": make_groups(member_key),
        "filespaces": filespaces,
        "plainMember": make_plain_member(common_key),
        "tokenKey": b64(token_key),
    }


class FixtureError(Exception):
    """A fixture file the stand-in cannot serve."""


# What serving a fixture reads of it; a fixture lacking any of them is refused at start, not at
# the first request that needs it.
FIXTURE_TEXTS = ("workspaceId", "workspaceName", "brokenWorkspaceId", "accountId", "memberId",
                 "principalId", "userId", "accessToken", "token", "email", "password", "tokenKey")
MEMBER_TEXTS = ("memberId", "principalId", "userId", "email", "password")
CHAIN_TEXTS = ("eAccountKey", "userEncryptedKey", "userEncryptedKeySalt", "ePrivateKeyByUserKey",
               "eInvitationPrivateKeyByMemberKey", "eWorkspaceCommonKeyByInvitationKey")


def require_texts(document, keys, where):
    if not isinstance(document, dict):
        raise FixtureError(f"{where} is not a JSON object")
    for key in keys:
        if not isinstance(document.get(key), str) or not document[key]:
            raise FixtureError(f"{where} has no text \"{key}\"")


def read_fixture(path):
    """The fixture in the file, checked for what serving it needs; raises FixtureError."""
    try:
        with open(path) as source:
            fixture = json.load(source)
    except OSError as error:
        raise FixtureError(f"cannot read the fixture {path}: {error.strerror}")
    except ValueError as error:
        raise FixtureError(f"the fixture {path} is not JSON: {error}")
    require_texts(fixture, FIXTURE_TEXTS, f"the fixture {path}")
    require_texts(fixture.get("chain"), CHAIN_TEXTS, f"the fixture {path}'s \"chain\"")
    plain = fixture.get("plainMember")
    require_texts(plain, MEMBER_TEXTS, f"the fixture {path}'s \"plainMember\"")
    require_texts(plain.get("chain"), CHAIN_TEXTS, f"the fixture {path}'s plain member's \"chain\"")
    if not isinstance(fixture.get("groups"), dict) or not isinstance(fixture.get("filespaces"),
                                                                      list):
        raise FixtureError(f"the fixture {path} has no \"groups\" object or \"filespaces\" list")
    if not isinstance(fixture["chain"].get("userEncryptedKeyIterations"), int):
        raise FixtureError(f"the fixture {path}'s \"chain\" has no iteration count")
    try:
        base64.b64decode(fixture["tokenKey"], validate=True)
    except ValueError:
        raise FixtureError(f"the fixture {path}'s \"tokenKey\" is not Base64")
    return fixture


def scram_stored_key(password, salt, iterations):
    salted = hashlib.pbkdf2_hmac("sha512", password.encode(), salt, iterations, 64)
    client_key = hmac.new(salted, b"Client Key", hashlib.sha512).digest()
    return hashlib.sha512(client_key).digest()


class Refusal(Exception):
    """An error answer: status, error kind and message."""

    def __init__(self, status, kind, message):
        super().__init__(message)
        self.status = status
        self.kind = kind
        self.message = message


def refuse_unless(condition, status, kind, message):
    if not condition:
        raise Refusal(status, kind, message)


class State:
    """Everything the handler threads share, under one lock."""

    def __init__(self, fixture, token_key):
        self.lock = threading.Lock()
        self.fixture = fixture
        self.token_key = token_key
        self.log = []
        self.sink = []
        self.scripts = {}
        self.switches = {"isAdmin": False, "groups": ["team"], "accessTokenTtl": 3600,
                         "refreshTokenTtl": 86400}
        own = {key: fixture[key] for key in MEMBER_TEXTS}
        own["chain"] = fixture["chain"]
        # The members by role and by e-mail, each with its SCRAM record.
        self.members = {"admin": own, "plain": fixture["plainMember"]}
        self.users = {}
        for member in self.members.values():
            salt = os.urandom(16)
            self.users[member["email"]] = (member, salt,
                                           scram_stored_key(member["password"], salt,
                                                            SCRAM_ITERATIONS))
        self.exchanges = {}          # full nonce (bytes) -> e-mail
        self.user_tokens = {}        # user token -> member
        self.workspace_tokens = {}   # workspace token -> member
        self.filespace_tokens = {}   # access token -> refresh token
        self.refresh_tokens = {}     # refresh token -> (filespace id, expiry, principal id)
        self.invalidated = set()

    def sign(self, claims):
        """The claims as an HS256 JWT signed with the token key."""
        header = b64url(json.dumps({"alg": "HS256", "typ": "JWT"}).encode())
        payload = b64url(json.dumps(claims).encode())
        signature = hmac.new(self.token_key, f"{header}.{payload}".encode(), hashlib.sha256)
        return f"{header}.{payload}.{b64url(signature.digest())}"

    def make_workspace_token(self, member, issuer):
        """A workspace access token of the member, naming its issuer, the web service the client
        talks to; REQUIRES: the lock is held."""
        token = self.sign({
            "iss": issuer, "workspaceId": self.fixture["workspaceId"],
            "principalId": member["principalId"], "userId": member["userId"],
            "email": member["email"], "jti": b64url(os.urandom(12))})
        self.workspace_tokens[token] = member
        return token

    def member_of_bearer(self, bearer):
        """The member a service-account or workspace token acts for; REQUIRES: the lock is
        held."""
        if bearer == self.fixture["accessToken"]:
            return self.members["admin"]
        member = self.workspace_tokens.get(bearer)
        refuse_unless(member is not None, 401, "AuthenticationError", "invalid or missing token")
        return member

    def make_filespace_tokens(self, filespace_id, principal_id):
        """A new token pair; REQUIRES: the lock is held."""
        now = int(time.time())
        # The token id keeps two logins of the same second apart: invalidating one must leave
        # the other valid.
        access = self.sign({"sub": principal_id, "filespaceId": filespace_id,
                            "exp": now + self.switches["accessTokenTtl"],
                            "jti": b64url(os.urandom(12))})
        refresh = b64url(os.urandom(24))
        self.filespace_tokens[access] = refresh
        self.refresh_tokens[refresh] = (filespace_id, now + self.switches["refreshTokenTtl"],
                                        principal_id)
        return {"accessToken": access, "accessTokenTtl": self.switches["accessTokenTtl"],
                "refreshToken": refresh, "refreshTokenTtl": self.switches["refreshTokenTtl"]}

    def claims_of_token(self, token):
        """The claims of a live filespace access token; REQUIRES: the lock is held."""
        refuse_unless(token in self.filespace_tokens and token not in self.invalidated, 401,
                      "AuthenticationError", "invalid or missing token")
        claims = json.loads(base64.urlsafe_b64decode(token.split(".")[1] + "=="))
        refuse_unless(claims["exp"] > time.time(), 401, "AuthenticationError", "token expired")
        return claims


class StartRefused(Exception):
    """Arguments a start refuses: the text says why."""


class Parser(argparse.ArgumentParser):
    """The command line's parser; a refusing one raises StartRefused where the command line's
    ends the program, for a renewal of a running stand-in."""

    def __init__(self, refusing=False):
        super().__init__()
        self.refusing = refusing
        self.add_argument("--fixture-out")
        self.add_argument("--fixture-in")
        self.add_argument("--cert")
        self.add_argument("--key")
        self.add_argument("--token-key")
        self.add_argument("--rsa-keys")
        self.add_argument("--fixture-ordinal", type=int, default=0)

    def error(self, message):
        if self.refusing:
            raise StartRefused(f"{self.prog}: error: {message}")
        super().error(message)

    def exit(self, status=0, message=None):
        if self.refusing:
            raise StartRefused((message or "").strip())
        super().exit(status, message)


def serve_arguments(parser, arguments):
    """The fixture and token key the parsed command line asks for, the fixture written to its
    --fixture-out; a fixture it cannot serve ends it through parser.exit(2, reason)."""
    if not arguments.fixture_in and not arguments.fixture_out:
        parser.error("--fixture-out or --fixture-in is needed")
    if arguments.fixture_ordinal < 0:
        parser.error("--fixture-ordinal needs a number from 0")

    token_key = None
    if arguments.token_key:
        with open(arguments.token_key, "rb") as source:
            token_key = source.read()
    if arguments.fixture_in:
        try:
            fixture = read_fixture(arguments.fixture_in)
        except FixtureError as error:
            parser.exit(2, f"{parser.prog}: {error}\n")
        own_key = base64.b64decode(fixture["tokenKey"])
        # Tokens signed with another key than the one the seeded hub was given are refused there.
        if token_key is not None and token_key != own_key:
            parser.exit(2, f"{parser.prog}: --token-key {arguments.token_key} differs from the "
                           f"token key of the fixture {arguments.fixture_in}\n")
        token_key = own_key
    else:
        token_key = token_key if token_key is not None else os.urandom(32)
        POOLED_KEYS.clear()
        if arguments.rsa_keys:
            pool_keys(arguments.rsa_keys, arguments.fixture_ordinal)
        fixture = make_fixture(token_key)
    if arguments.fixture_out and not same_file(arguments.fixture_out, arguments.fixture_in or ""):
        with open(arguments.fixture_out, "w") as out:
            json.dump(fixture, out)
    return fixture, token_key


class Handler(http.server.BaseHTTPRequestHandler):
    # None while parked.
    state = None
    protocol_version = "HTTP/1.1"
    # The server's TLS context (None over plain HTTP), whose certificate a renewal replaces.
    tls_context = None
    # The connections being served, which a parking cuts.
    connections = set()
    connections_lock = threading.Lock()
    # Parkings and renewals one at a time.
    lifecycle_lock = threading.Lock()

    def setup(self):
        super().setup()
        with Handler.connections_lock:
            Handler.connections.add(self.connection)

    def finish(self):
        with Handler.connections_lock:
            Handler.connections.discard(self.connection)
        super().finish()

    def log_message(self, *args):
        pass

    def reply(self, status, document=None, raw=None, headers=()):
        body = raw if raw is not None else (b"" if document is None
                                            else json.dumps(document).encode())
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        if body:
            self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def error(self, status, kind, message):
        self.reply(status, {"error": kind, "message": message})

    def do_GET(self):
        self.handle_request("GET")

    def do_POST(self):
        self.handle_request("POST")

    def do_PUT(self):
        self.handle_request("PUT")

    def do_DELETE(self):
        self.handle_request("DELETE")

    def handle_request(self, method):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length > 0 else b""
        target = self.path
        # A proxy may forward the absolute form; the origin answers the path alone.
        if target.startswith(("http://", "https://")):
            target = "/" + target.split("/", 3)[3] if target.count("/") >= 3 else "/"
        try:
            if target in ("/control/park", "/control/renew") and method == "POST":
                return self.lifecycle(target[len("/control/"):], body)
            if self.state is None:
                return self.error(503 if target.startswith("/api/v2/") else 409, "ParkedError",
                                  "the stand-in is parked")
            if target.startswith("/control/"):
                return self.control(method, target[len("/control/"):], body)
            if not target.startswith("/api/v2/"):
                return self.error(404, "ResourceNotFoundError", "unknown path")
            self.api(method, target, body)
        except Refusal as refusal:
            self.error(refusal.status, refusal.kind, refusal.message)

    def lifecycle(self, route, body):
        with Handler.lifecycle_lock:
            if route == "park":
                Handler.state = None
                # What the last test's clients left open must not reach the next test's state.
                with Handler.connections_lock:
                    others = [c for c in Handler.connections if c is not self.connection]
                for connection in others:
                    try:
                        connection.shutdown(socket.SHUT_RDWR)
                    except OSError:
                        pass
                return self.reply(204)
            refuse_unless(Handler.state is None, 409, "BadRequestError",
                          "only a parked stand-in is renewed")
            try:
                argv = json.loads(body)["argv"]
                if not isinstance(argv, list) or not all(isinstance(a, str) for a in argv):
                    raise TypeError("\"argv\" is not a list of texts")
            except (ValueError, KeyError, TypeError) as error:
                raise Refusal(400, "BadRequestError", f"bad renewal: {error!r}")
            parser = Parser(refusing=True)
            try:
                arguments = parser.parse_args(argv)
                if bool(arguments.cert) != (Handler.tls_context is not None):
                    raise StartRefused("a renewal keeps the stand-in's scheme: --cert and --key "
                                       "over HTTPS only, and always there")
                fixture, token_key = serve_arguments(parser, arguments)
                if arguments.cert:
                    # Handshakes after this one present the new certificate.
                    Handler.tls_context.load_cert_chain(arguments.cert, arguments.key)
            except StartRefused as refused:
                return self.reply(409, {"error": "StartRefused", "message": str(refused)})
            except (OSError, ssl.SSLError, ValueError) as error:
                return self.reply(409, {"error": "StartRefused", "message": str(error)})
            Handler.state = State(fixture, token_key)
            return self.reply(200, {"port": self.server.server_address[1]})

    def control(self, method, route, body):
        state = self.state
        with state.lock:
            if route == "log" and method == "GET":
                return self.reply(200, state.log)
            if route == "log" and method == "DELETE":
                state.log.clear()
                return self.reply(204)
            if route == "sink" and method == "GET":
                return self.reply(200, state.sink)
            try:
                document = json.loads(body or b"{}")
                if route == "script" and method == "POST":
                    key = (document["method"], document["path"])
                    state.scripts.setdefault(key, []).extend(list(document["answers"]))
                    return self.reply(204)
            except (ValueError, KeyError, TypeError) as error:
                raise Refusal(400, "BadRequestError", f"bad control request: {error!r}")
            if route == "switch" and method == "POST":
                unknown = set(document) - set(state.switches)
                refuse_unless(not unknown, 400, "BadRequestError", f"unknown switches {unknown}")
                state.switches.update(document)
                return self.reply(204)
            if route == "workspace-token" and method == "POST":
                member = state.members.get(document.get("member"))
                refuse_unless(member is not None, 400, "BadRequestError",
                              "\"member\" must be \"admin\" or \"plain\"")
                return self.reply(200, {"accessToken": state.make_workspace_token(
                    member, self.issuer())})
        self.error(404, "ResourceNotFoundError", "unknown control route")

    def issuer(self):
        """The base URL the client reached this stand-in at."""
        scheme = "https" if isinstance(self.connection, ssl.SSLSocket) else "http"
        return f"{scheme}://{self.headers.get('Host')}/api/v2"

    def api(self, method, target, body):
        state = self.state
        # Split the raw path into segments before decoding, so an encoded "/" stays in its segment.
        raw_path, _, query = target[len("/api/v2/"):].partition("?")
        parts = [urllib.parse.unquote(p) for p in raw_path.split("/")]
        path = "/".join(parts)
        with state.lock:
            state.log.append({
                "method": method, "path": raw_path, "query": query,
                "headers": {name: value for name, value in self.headers.items()},
                "body": body.decode(errors="replace")})
            answers = state.scripts.get((method, path))
            answer = answers.pop(0) if answers else None
        if answer is not None:
            time.sleep(answer.get("delay", 0))
            if "status" in answer:
                return self.reply(answer["status"], answer.get("body"))
        if parts[0] == "status":
            # status/<code>/<empty|body>: a chosen answer, for the client's status handling.
            code = int(parts[1])
            headers = [("Location", "/api/v2/service-accounts/me")] if 300 <= code < 400 else []
            raw = b"" if parts[2] == "empty" else b'{"error":"Chosen","message":"as asked"}'
            return self.reply(code, raw=raw, headers=headers)
        if parts[0] == "echo-path":
            # The raw target as received, to see how the client encoded it.
            return self.reply(200, {"target": target})
        refuse_unless(self.headers.get("Zeltorane-Application") in APPLICATIONS
                      and self.headers.get("Zeltorane-Platform") == PLATFORM
                      and self.headers.get("Content-Type") == "application/json",
                      400, "BadRequestError", "missing product headers")
        try:
            document = json.loads(body) if body else {}
        except ValueError:
            raise Refusal(400, "BadRequestError", "the body is not JSON")
        refuse_unless(isinstance(document, dict), 400, "BadRequestError",
                      "the body is not a JSON object")
        bearer = self.headers.get("Authorization", "")
        bearer = bearer[len("Bearer "):] if bearer.startswith("Bearer ") else None
        with state.lock:
            status, answer = self.route(method, parts, urllib.parse.parse_qs(query), document,
                                        bearer)
        self.reply(status, answer)

    def route(self, method, parts, query, document, bearer):
        """(status, JSON answer) of one request; REQUIRES: the state's lock is held."""
        state = self.state
        fixture = state.fixture
        chain = fixture["chain"]
        if (method, parts) == ("POST", ["user-login", "first"]):
            refuse_unless(document.get("email") in state.users, 401, "AuthenticationError",
                          "unknown user")
            _, salt, _ = state.users[document["email"]]
            full_nonce = base64.b64decode(document["clientNonce"]) + os.urandom(24)
            state.exchanges[full_nonce] = document["email"]
            return 200, {"fullNonce": b64(full_nonce), "iterations": SCRAM_ITERATIONS,
                         "salt": b64(salt)}
        if (method, parts) == ("POST", ["user-login", "final"]):
            full_nonce = base64.b64decode(document.get("fullNonce", ""))
            email = state.exchanges.pop(full_nonce, None)
            refuse_unless(email is not None, 401, "AuthenticationError", "unknown exchange")
            member, salt, stored_key = state.users[email]
            auth_message = ",".join([email, b64(full_nonce), b64(salt), str(SCRAM_ITERATIONS),
                                     b64(full_nonce)])
            signature = hmac.new(stored_key, auth_message.encode(), hashlib.sha512).digest()
            proof = base64.b64decode(document.get("proof", ""))
            client_key = bytes(a ^ b for a, b in zip(proof, signature))
            refuse_unless(len(proof) == 64
                          and hmac.compare_digest(hashlib.sha512(client_key).digest(), stored_key),
                          401, "AuthenticationError", "wrong proof")
            token = "user-" + b64url(os.urandom(18))
            state.user_tokens[token] = member
            own = member["chain"]
            return 200, {"accessToken": token, "userEncryptedKey": own["userEncryptedKey"],
                         "userEncryptedKeySalt": own["userEncryptedKeySalt"],
                         "userEncryptedKeyIterations": own["userEncryptedKeyIterations"]}
        if (method, parts) == ("PUT", ["user-login", "invalidate"]):
            state.user_tokens.pop(document.get("accessToken"), None)
            return 204, None
        if (method, parts) == ("POST", ["workspace-login"]):
            member = state.user_tokens.get(bearer)
            refuse_unless(member is not None, 401, "AuthenticationError",
                          "invalid or missing token")
            refuse_unless(document.get("workspaceId") == fixture["workspaceId"], 404,
                          "ResourceNotFoundError", "no such workspace")
            token = state.make_workspace_token(member, self.issuer())
            return 200, {"tokens": {"accessToken": token},
                         "currentMember": self.member(fixture["workspaceId"], member)}
        if (method, parts) == ("PUT", ["workspace-login", "invalidate"]):
            state.workspace_tokens.pop(document.get("accessToken"), None)
            return 204, None
        if (method, parts) == ("GET", ["workspace-login", "config"]):
            refuse_unless(query == {"queryType": ["name"], "queryValue": [fixture["workspaceName"]]},
                          404, "ResourceNotFoundError", "no such workspace")
            return 200, {"id": fixture["workspaceId"], "name": fixture["workspaceName"]}
        if (method, parts) == ("POST", ["telemetry", "events"]):
            state.sink.append(document)
            return 204, None
        if parts[0] == "workspaces" and len(parts) >= 3 and parts[2] == "filespace-login":
            return self.filespace_login(method, parts[1], parts[3:], document, bearer)
        if (method, parts[0], parts[2:3], parts[4:]) == ("GET", "workspaces", ["filespaces"],
                                                          ["principals", "me"]):
            claims = state.claims_of_token(bearer)
            refuse_unless(claims["filespaceId"] == parts[3], 401,
                          "AuthenticationError", "a token of another filespace")
            if claims["sub"] != fixture["principalId"]:
                # The plain member: no administrator, no group key.
                return 200, {"principalId": claims["sub"], "isAdmin": False, "groupCryptos": []}
            groups = fixture["groups"]
            return 200, {"principalId": fixture["principalId"], "isAdmin": state.switches["isAdmin"],
                         "groupCryptos": [{"principalId": groups[name]["principalId"],
                                           "keyChain": groups[name]["keyChain"]}
                                          for name in state.switches["groups"]]}
        refuse_unless(method == "GET", 404, "ResourceNotFoundError", "unknown path")
        if parts == ["service-accounts", "me"]:
            refuse_unless(bearer == fixture["accessToken"], 401, "AuthenticationError",
                          "invalid or missing token")
            return 200, {
                "id": fixture["accountId"], "workspaceId": fixture["workspaceId"],
                "memberId": fixture["memberId"], "name": "stand-in account",
                "serviceIdentity": {"eAccountKeyByServiceIdentitySecretKey": chain["eAccountKey"]}}
        refuse_unless(parts[0] == "workspaces" and len(parts) >= 2, 404, "ResourceNotFoundError",
                      "unknown path")
        member = state.member_of_bearer(bearer)
        workspace = parts[1]
        if workspace == fixture["brokenWorkspaceId"] and parts[2:] == ["filespaces"]:
            return 200, [{"id": str(uuid.uuid4())}]
        refuse_unless(workspace == fixture["workspaceId"], 403, "PermissionDeniedError",
                      "not a member of this workspace")
        rest = parts[2:]
        if rest == []:
            return 200, {"id": workspace, "name": fixture["workspaceName"]}
        if rest == ["members", "me"]:
            return 200, self.member(workspace, member)
        if rest == ["filespaces"]:
            return 200, fixture["filespaces"]
        if len(rest) == 2 and rest[0] == "filespaces":
            for filespace in fixture["filespaces"]:
                if filespace["id"] == rest[1]:
                    return 200, filespace
            raise Refusal(404, "ResourceNotFoundError", "no such filespace")
        raise Refusal(404, "ResourceNotFoundError", "unknown path")

    def member(self, workspace, member):
        chain = member["chain"]
        return {
            "id": member["memberId"], "user": None, "joinedOn": "2026-01-01T00:00:00Z",
            "ePrivateKeyByUserKey": chain["ePrivateKeyByUserKey"],
            "eInvitationPrivateKeyByMemberKey": chain["eInvitationPrivateKeyByMemberKey"],
            "workspace": {"id": workspace},
            "invitation": {"eWorkspaceCommonKeyByInvitationKey":
                           chain["eWorkspaceCommonKeyByInvitationKey"]}}

    def filespace_login(self, method, workspace, rest, document, bearer):
        state = self.state
        refuse_unless(workspace == state.fixture["workspaceId"], 404, "ResourceNotFoundError",
                      "no such workspace")
        if (method, rest) == ("POST", []):
            member = state.member_of_bearer(bearer)
            filespace_id = document.get("filespaceId")
            refuse_unless(any(f["id"] == filespace_id for f in state.fixture["filespaces"]), 404,
                          "ResourceNotFoundError", "no such filespace")
            return 200, state.make_filespace_tokens(filespace_id, member["principalId"])
        if (method, rest) == ("POST", ["refresh"]):
            refresh = document.get("refreshToken")
            # A refresh token serves once; its pair's successor carries a new one.
            filespace_id, expiry, principal_id = state.refresh_tokens.pop(refresh, (None, 0, None))
            refuse_unless(filespace_id is not None and expiry > time.time(), 401,
                          "AuthenticationError", "invalid refresh token")
            return 200, state.make_filespace_tokens(filespace_id, principal_id)
        if (method, rest) == ("PUT", ["invalidate"]):
            token = document.get("accessToken")
            state.invalidated.add(token)
            state.refresh_tokens.pop(state.filespace_tokens.get(token), None)
            return 204, None
        raise Refusal(404, "ResourceNotFoundError", "unknown path")


def same_file(first, second):
    try:
        return os.path.samefile(first, second)
    except OSError:
        return False


def main():
    parser = Parser()
    arguments = parser.parse_args()
    fixture, token_key = serve_arguments(parser, arguments)
    Handler.state = State(fixture, token_key)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    if arguments.cert:
        Handler.tls_context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        Handler.tls_context.load_cert_chain(arguments.cert, arguments.key)
        server.socket = Handler.tls_context.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    sys.exit(main())
