#!/usr/bin/python3
"""A stand-in for the web service, for tests only: the GET endpoints under /api/v2 that the Python
layer signs in, reads a workspace and its filespaces with, over a key chain made fresh at start.

Usage: stand_in_web_service.py --fixture-out PATH [--cert PEM --key PEM]

Binds 127.0.0.1 on a free port and prints that port as its first output line, after writing to
PATH a JSON document with what tests need: the tokens, the ids, and the keys a client must derive.
Serves HTTPS when given a certificate and key. Standard library and python3-cryptography only.
"""

import argparse
import base64
import http.server
import json
import os
import ssl
import sys
import urllib.parse
import uuid

from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import padding, rsa
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.hazmat.primitives.keywrap import aes_key_wrap

APPLICATION = "ZeltoPythonSDKBeta"
PLATFORM = "OSX"
OAEP = padding.OAEP(mgf=padding.MGF1(algorithm=hashes.SHA1()), algorithm=hashes.SHA1(), label=None)
# A 2048-bit key with OAEP over SHA-1 takes at most 256 - 2 * 20 - 2 bytes per block.
OAEP_BLOCK = 214


def b64(data):
    return base64.b64encode(data).decode()


def new_rsa_key():
    return rsa.generate_private_key(public_exponent=65537, key_size=2048)


def pkcs8_der(key):
    return key.private_bytes(serialization.Encoding.DER, serialization.PrivateFormat.PKCS8,
                             serialization.NoEncryption())


def encrypt_blocked(public_key, data):
    return "".join(b64(public_key.encrypt(data[i:i + OAEP_BLOCK], OAEP))
                   for i in range(0, len(data), OAEP_BLOCK))


def make_member_chain():
    """One service account's key chain down to the workspace common key."""
    secret = os.urandom(32)
    account_key = os.urandom(32)
    member_key = new_rsa_key()
    invitation_key = new_rsa_key()
    common_key = os.urandom(32)
    iv = os.urandom(16)
    sealed = AESGCM(account_key).encrypt(iv, pkcs8_der(member_key), None)  # ciphertext + tag
    return {
        "secret": b64(secret),
        "eAccountKey": b64(aes_key_wrap(secret, account_key)),
        "ePrivateKeyByUserKey": b64(iv + sealed),
        "eInvitationPrivateKeyByMemberKey":
            encrypt_blocked(member_key.public_key(), pkcs8_der(invitation_key)),
        "eWorkspaceCommonKeyByInvitationKey": b64(invitation_key.public_key().encrypt(common_key,
                                                                                      OAEP)),
        # What a client must derive: the member key's PKCS#8 DER and the common key, in Base64.
        "memberPrivateKeyDer": b64(pkcs8_der(member_key)),
        "workspaceCommonKey": b64(common_key),
    }


def make_fixture():
    workspace_id = str(uuid.uuid4())
    other_workspace_id = str(uuid.uuid4())
    account_id = str(uuid.uuid4())
    member_id = str(uuid.uuid4())
    chain = make_member_chain()
    hub = ["https://hub-1.invalid:443", "https://hub-2.invalid:443"]
    filespaces = [
        {"id": str(uuid.uuid4()), "name": "alpha", "createdAt": "2026-01-02T03:04:05Z",
         "size": {"totalBytes": 12345678901}, "legacyFilespaceName": "alpha-legacy",
         "discoveryServiceEndpoint": "https://discovery.invalid/alpha", "hubDataEndpoints": hub},
        {"id": str(uuid.uuid4()), "name": "no-discovery", "size": "big"},
        {"id": str(uuid.uuid4()), "name": "twin", "size": {},
         "discoveryServiceEndpoint": "https://discovery.invalid/twin-1"},
        {"id": str(uuid.uuid4()), "name": "twin",
         "discoveryServiceEndpoint": "https://discovery.invalid/twin-2"},
        {"id": "odd/id?x#y", "name": "odd", "discoveryServiceEndpoint": "https://discovery.invalid/odd"},
    ]
    return {
        "workspaceId": workspace_id,
        "workspaceName": "Stand-in workspace",
        # A workspace whose filespace list has an element without "name".
        "brokenWorkspaceId": other_workspace_id,
        "accountId": account_id,
        "memberId": member_id,
        "accessToken": f"zelto_sa:{account_id}",
        "token": f"zelto_sa:{account_id}:{chain['secret']}",
        "wrongSecretToken": f"zelto_sa:{account_id}:{b64(os.urandom(32))}",
        "chain": chain,
        "filespaces": filespaces,
    }


class Handler(http.server.BaseHTTPRequestHandler):
    fixture = None
    protocol_version = "HTTP/1.1"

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
        fixture = self.fixture
        target = self.path
        if not target.startswith("/api/v2/"):
            return self.error(404, "ResourceNotFoundError", "unknown path")
        # Split the raw path into segments before decoding, so an encoded "/" stays in its segment.
        raw_path, _, query = target[len("/api/v2/"):].partition("?")
        parts = [urllib.parse.unquote(p) for p in raw_path.split("/")]
        if parts[0] == "status":
            # status/<code>/<empty|body>: a chosen answer, for the client's status handling.
            code = int(parts[1])
            headers = [("Location", "/api/v2/service-accounts/me")] if 300 <= code < 400 else []
            raw = b"" if parts[2] == "empty" else b'{"error":"Chosen","message":"as asked"}'
            return self.reply(code, raw=raw, headers=headers)
        if parts[0] == "echo-path":
            # The raw target as received, to see how the client encoded it.
            return self.reply(200, {"target": target})
        if (self.headers.get("Zeltorane-Application") != APPLICATION
                or self.headers.get("Zeltorane-Platform") != PLATFORM
                or self.headers.get("Content-Type") != "application/json"):
            return self.error(400, "BadRequestError", "missing product headers")
        if self.headers.get("Authorization") != "Bearer " + fixture["accessToken"]:
            return self.error(401, "AuthenticationError", "invalid or missing token")
        chain = fixture["chain"]
        if parts == ["service-accounts", "me"]:
            return self.reply(200, {
                "id": fixture["accountId"], "workspaceId": fixture["workspaceId"],
                "memberId": fixture["memberId"], "name": "stand-in account",
                "serviceIdentity": {"eAccountKeyByServiceIdentitySecretKey": chain["eAccountKey"]}})
        if parts[0] != "workspaces" or len(parts) < 2:
            return self.error(404, "ResourceNotFoundError", "unknown path")
        workspace = parts[1]
        if workspace == fixture["brokenWorkspaceId"] and parts[2:] == ["filespaces"]:
            return self.reply(200, [{"id": str(uuid.uuid4())}])
        if workspace != fixture["workspaceId"]:
            return self.error(403, "PermissionDeniedError", "not a member of this workspace")
        rest = parts[2:]
        if rest == []:
            return self.reply(200, {"id": workspace, "name": fixture["workspaceName"]})
        if rest == ["members", "me"]:
            return self.reply(200, {
                "id": fixture["memberId"], "user": None, "joinedOn": "2026-01-01T00:00:00Z",
                "ePrivateKeyByUserKey": chain["ePrivateKeyByUserKey"],
                "eInvitationPrivateKeyByMemberKey": chain["eInvitationPrivateKeyByMemberKey"],
                "workspace": {"id": workspace},
                "invitation": {"eWorkspaceCommonKeyByInvitationKey":
                               chain["eWorkspaceCommonKeyByInvitationKey"]}})
        if rest == ["filespaces"]:
            return self.reply(200, fixture["filespaces"])
        if len(rest) == 2 and rest[0] == "filespaces":
            for filespace in fixture["filespaces"]:
                if filespace["id"] == rest[1]:
                    return self.reply(200, filespace)
            return self.error(404, "ResourceNotFoundError", "no such filespace")
        return self.error(404, "ResourceNotFoundError", "unknown path")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--fixture-out", required=True)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    arguments = parser.parse_args()

    Handler.fixture = make_fixture()
    with open(arguments.fixture_out, "w") as out:
        json.dump(Handler.fixture, out)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    if arguments.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(arguments.cert, arguments.key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    sys.exit(main())
