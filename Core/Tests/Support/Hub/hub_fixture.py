"""The stand-in hub process for the Python tests: makes a throw-away CA and the hub's certificate
(python3-cryptography), starts zeltorane-test-hub (ZELTORANE_TEST_HUB, else the build folder's),
sends it commands, signs login tokens with its key, and talks to its services over TLS as a
client would: the actor transport's frames and the service envelopes, written and read here with
the standard library alone, sharing no code with the C++ side.

    with HubProcess(tmp_path) as hub:
        client = hub.connect()
        session = client.login(hub.token("alice"))
        assert client.echo(b"ping", session) == (1000, b"ping", "alice")
"""

import base64
import datetime
import hashlib
import hmac
import json
import os
import socket
import ssl
import struct
import subprocess

_ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(
    os.path.abspath(__file__))))))
REQUEST_TYPE = 10
RESPONSE_TYPE = 11
SUCCESS = 1000
UNAUTHORIZED = 6


def tool_path():
    return os.environ.get("ZELTORANE_TEST_HUB") or os.path.join(
        _ROOT, "build", "Core", "Tests", "Support", "Hub", "zeltorane-test-hub")


def domain_suffix():
    suffix = os.environ.get("ZELTORANE_HUB_DOMAIN_SUFFIX")
    if not suffix:
        raise RuntimeError("ZELTORANE_HUB_DOMAIN_SUFFIX is not set: run scripts/test.sh")
    return suffix


def make_certificates(folder, name):
    """Writes ca.pem, hub.pem and hub.key into the folder: the CA's common name is
    "*.<suffix>", the hub's "<name>.<suffix>" with both names as alternatives."""
    from cryptography import x509
    from cryptography.hazmat.primitives import hashes, serialization
    from cryptography.hazmat.primitives.asymmetric import ec
    from cryptography.x509.oid import NameOID

    suffix = domain_suffix()
    now = datetime.datetime.now(datetime.timezone.utc)

    def certificate(subject, issuer, key, signer, extensions):
        builder = (x509.CertificateBuilder()
                   .subject_name(x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, subject)]))
                   .issuer_name(x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, issuer)]))
                   .public_key(key.public_key())
                   .serial_number(x509.random_serial_number())
                   .not_valid_before(now - datetime.timedelta(days=1))
                   .not_valid_after(now + datetime.timedelta(days=2)))
        for extension, critical in extensions:
            builder = builder.add_extension(extension, critical=critical)
        return builder.sign(signer, hashes.SHA256())

    ca_key = ec.generate_private_key(ec.SECP256R1())
    ca = certificate("*." + suffix, "*." + suffix, ca_key, ca_key,
                     [(x509.BasicConstraints(ca=True, path_length=None), True)])
    hub_key = ec.generate_private_key(ec.SECP256R1())
    hub_name = name + "." + suffix
    hub = certificate(hub_name, "*." + suffix, hub_key, ca_key, [
        (x509.SubjectAlternativeName([x509.DNSName("*." + suffix), x509.DNSName(hub_name)]),
         False),
        (x509.BasicConstraints(ca=False, path_length=None), True),
    ])
    paths = {part: os.path.join(folder, part) for part in ("ca.pem", "hub.pem", "hub.key")}
    with open(paths["ca.pem"], "wb") as out:
        out.write(ca.public_bytes(serialization.Encoding.PEM))
    with open(paths["hub.pem"], "wb") as out:
        out.write(hub.public_bytes(serialization.Encoding.PEM))
    with open(paths["hub.key"], "wb") as out:
        out.write(hub_key.private_bytes(serialization.Encoding.PEM,
                                        serialization.PrivateFormat.PKCS8,
                                        serialization.NoEncryption()))
    return paths, hub_name


def _base64url(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()


def make_token(key, subject, filespace_id, lifetime_seconds=3600):
    """An HS256 JWT {"sub", "filespaceId", "exp"} signed with the key (bytes)."""
    header = _base64url(json.dumps({"alg": "HS256", "typ": "JWT"}).encode())
    payload = _base64url(json.dumps({
        "sub": subject, "filespaceId": filespace_id,
        "exp": int(datetime.datetime.now().timestamp()) + lifetime_seconds}).encode())
    signature = hmac.new(key, f"{header}.{payload}".encode(), hashlib.sha256).digest()
    return f"{header}.{payload}.{_base64url(signature)}"


# Protocol Buffers wire form, as far as the envelopes need it.

def _varint(value):
    value &= (1 << 64) - 1
    out = bytearray()
    while value >= 0x80:
        out.append((value & 0x7F) | 0x80)
        value >>= 7
    out.append(value)
    return bytes(out)


def _field(number, value):
    if isinstance(value, int):
        return _varint(number << 3) + _varint(value)
    return _varint((number << 3) | 2) + _varint(len(value)) + value


def _fields(data):
    """{number: [value, ...]} of a message: ints for varints, bytes for length-delimited."""
    fields = {}
    position = 0
    while position < len(data):
        tag, position = _read_varint(data, position)
        number, wire = tag >> 3, tag & 7
        if wire == 0:
            value, position = _read_varint(data, position)
        elif wire == 2:
            length, position = _read_varint(data, position)
            value, position = data[position:position + length], position + length
        else:
            raise ValueError(f"wire type {wire} in an envelope")
        fields.setdefault(number, []).append(value)
    return fields


def _read_varint(data, position):
    value = shift = 0
    while True:
        byte = data[position]
        position += 1
        value |= (byte & 0x7F) << shift
        shift += 7
        if byte < 0x80:
            return value, position


def _frame(message_type, sender, target, body):
    options = b""
    for kind, text in ((1, sender), (2, target)):
        encoded = text.encode()
        options += struct.pack(">BBH", kind, 0, 4 + len(encoded)) + encoded
    options += b"\0" * (-len(options) % 4)
    return struct.pack(">hHI", message_type, 8 + len(options), len(body)) + options + body


class HubClient:
    """One TLS connection to the hub, for the server name of the hub's certificate."""

    def __init__(self, port, ca_file, server_name, filespace_id):
        context = ssl.create_default_context(cafile=ca_file)
        self.socket = context.wrap_socket(socket.create_connection(("127.0.0.1", port), 10),
                                          server_hostname=server_name)
        self.filespace_id = filespace_id
        self.next_id = 1

    def close(self):
        self.socket.close()

    def call(self, service, extension, payload, session_token="", timeout_ms=10000):
        """(error type, error text, the answer's extension bytes or None)."""
        request_id = self.next_id
        self.next_id += 1
        body = (_field(1, request_id) + _field(3, 3) + _field(4, 7) + _field(5, 8299)
                + (_field(6, session_token.encode()) if session_token else b"")
                + _field(7, timeout_ms) + _field(extension, payload))
        self.socket.sendall(_frame(REQUEST_TYPE, "PyClient",
                                   f"/{self.filespace_id}/{service}", body))
        message_type, body = self._read_frame()
        assert message_type == RESPONSE_TYPE, message_type
        fields = _fields(body)
        assert fields[1] == [request_id]
        error = _fields(fields[2][0])
        text = error.get(2, [b""])[0].decode()
        return error[1][0], text, fields.get(extension, [None])[0]

    def login(self, token):
        """The session token, or raises HubRefused with the error type and text."""
        login = _field(1, 2) + _field(3, _field(1, token.encode()))
        error, text, answer = self.call("SessionService", 202, login)
        if error != SUCCESS:
            raise HubRefused(error, text)
        return _fields(answer)[2][0].decode()

    def echo(self, payload, session_token=""):
        """(error type, echoed payload, principal) or (error type, text, None)."""
        error, text, answer = self.call("EchoService", 291, _field(1, payload), session_token)
        if error != SUCCESS:
            return error, text, None
        # An answer cut of its extension reads as an empty one.
        fields = _fields(answer or b"")
        return error, fields.get(1, [b""])[0], fields.get(2, [b""])[0].decode()

    def _read_exactly(self, count):
        data = b""
        while len(data) < count:
            chunk = self.socket.recv(count - len(data))
            if not chunk:
                raise ConnectionError("the hub closed the connection")
            data += chunk
        return data

    def _read_frame(self):
        message_type, header_length, body_length = struct.unpack(">hHI", self._read_exactly(8))
        options = self._read_exactly(header_length - 8)
        position = 0
        while position < len(options) and options[position] in (1, 2):
            (length,) = struct.unpack_from(">H", options, position + 2)
            position += length
        if position < len(options) and options[position] == 3:
            raise ValueError("a compressed body: this client reads only plain ones")
        return message_type, self._read_exactly(body_length)


class HubRefused(Exception):
    def __init__(self, error_type, text):
        super().__init__(f"{error_type} {text}")
        self.error_type = error_type
        self.text = text


class HubProcess:
    """zeltorane-test-hub with fresh certificates and token key in the folder."""

    def __init__(self, folder, name="hub", filespace_id="5d1e0a52-7c3b-4f0e-9a57-2f4b8f7c1d10",
                 version=3, open_session=False, key=b"stand-in hub token key"):
        folder = str(folder)
        self.paths, self.server_name = make_certificates(folder, name)
        self.key = key
        key_file = os.path.join(folder, "token.key")
        with open(key_file, "wb") as out:
            out.write(key)
        self.filespace_id = filespace_id
        arguments = [tool_path(), "--listen", "127.0.0.1:0", "--cert", self.paths["hub.pem"],
                     "--key", self.paths["hub.key"], "--filespace-id", filespace_id,
                     "--filespace-name", name, "--version", str(version), "--token-key", key_file]
        if open_session:
            arguments.append("--open-session")
        self.process = subprocess.Popen(arguments, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        text=True)
        self.clients = []
        port_line = self.process.stdout.readline().strip()
        ready = self.process.stdout.readline().strip()
        if not port_line.startswith("PORT ") or ready != "READY":
            self.quit()
            raise RuntimeError(f"the stand-in hub did not start: {port_line!r} {ready!r}")
        self.port = int(port_line[5:])

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.quit()

    def command(self, line):
        self.process.stdin.write(line + "\n")
        self.process.stdin.flush()
        return self.process.stdout.readline().rstrip("\n")

    def token(self, subject, lifetime_seconds=3600, key=None):
        return make_token(key or self.key, subject, self.filespace_id, lifetime_seconds)

    def connect(self):
        client = HubClient(self.port, self.paths["ca.pem"], self.server_name, self.filespace_id)
        self.clients.append(client)
        return client

    def quit(self):
        """Sends quit, kills the process when it has not ended 10 s later; its exit status."""
        for client in self.clients:
            client.close()
        self.clients = []
        if self.process.poll() is None:
            try:
                self.process.stdin.write("quit\n")
                self.process.stdin.close()
            except BrokenPipeError:
                pass
            try:
                return self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                return self.process.wait()
        return self.process.returncode
