"""The stand-in hub process for the Python tests: makes a throw-away CA and the hub's certificate
(python3-cryptography), starts zeltorane-test-hub (ZELTORANE_TEST_HUB, else the build folder's),
sends it commands, signs login tokens with its key, and talks to its services over TLS as a
client would: the actor transport's frames and the service envelopes, written and read here with
the standard library alone, sharing no code with the C++ side.

    with HubProcess(tmp_path) as hub:
        client = hub.connect()
        session = client.login(hub.token("alice"))
        assert client.echo(b"ping", session) == (1000, b"ping", "alice")

It also runs the hub over a seeded filespace (a version 10 S3 seed made once by the tool's "seed"
command, a copy of its store per hub) beside the web-service stand-in serving the seed's fixture
and an s3rver holding the filespace's objects:

    s3 = S3rver(folder)                         # 127.0.0.1, a free port
    seed = S3Seed(folder, s3)                   # the fixture, the bucket, the seed
    world = SeededWorld(seed, scratch, certificates)
    world.hub.command("pause 1000")
    world.close()
"""

import atexit
import base64
import contextlib
import datetime
import shutil
import sys
import time
import urllib.request
import hashlib
import hmac
import itertools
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


def kept_pairs_file(name):
    """The build's file of throw-away RSA pairs of that name (TestKeys/<name> in the stand-in
    hub's folder or one above it), or None where the build made none."""
    folder = os.path.dirname(os.path.abspath(tool_path()))
    while True:
        candidate = os.path.join(folder, "TestKeys", name)
        if os.path.isfile(candidate):
            return candidate
        parent = os.path.dirname(folder)
        if parent == folder:
            return None
        folder = parent


# The n-th web-service fixture and the n-th seed this process makes take the n-th share of the
# kept pairs, as the C++ tests' do: no two of one process share a key.
_FIXTURE_ORDINALS = itertools.count()
_SEED_ORDINALS = itertools.count()


def _kept_pair_arguments(name, ordinal_option, ordinals):
    """The arguments that hand a maker of keys the kept pairs of the file `name`; none without
    it (the maker then generates its pairs)."""
    path = kept_pairs_file(name)
    return [] if path is None else ["--rsa-keys", path, ordinal_option, str(next(ordinals))]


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



class _HubRunner:
    """The tool's process: its port once it printed "PORT <n>" and "READY", one command a line
    on its standard input, one answer line on its standard output."""

    def _start(self, arguments):
        self.process = subprocess.Popen([tool_path()] + arguments, stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, text=True)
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

    def json_command(self, line):
        """The answer of a command that answers one JSON object; raises RuntimeError for
        another answer."""
        answer = self.command(line)
        if not answer.startswith("{"):
            raise RuntimeError(f"{line!r} answered {answer!r}")
        return json.loads(answer)

    def _close_clients(self):
        pass

    def quit(self):
        """Sends quit, kills the process when it has not ended 10 s later; its exit status."""
        self._close_clients()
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


class HubProcess(_HubRunner):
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
        arguments = ["--listen", "127.0.0.1:0", "--cert", self.paths["hub.pem"],
                     "--key", self.paths["hub.key"], "--filespace-id", filespace_id,
                     "--filespace-name", name, "--version", str(version), "--token-key", key_file]
        if open_session:
            arguments.append("--open-session")
        self.clients = []
        self._start(arguments)

    def token(self, subject, lifetime_seconds=3600, key=None):
        return make_token(key or self.key, subject, self.filespace_id, lifetime_seconds)

    def connect(self):
        client = HubClient(self.port, self.paths["ca.pem"], self.server_name, self.filespace_id)
        self.clients.append(client)
        return client

    def _close_clients(self):
        for client in self.clients:
            client.close()
        self.clients = []


# The seeded world.

STAND_IN = os.path.join(_ROOT, "Core", "Tests", "Support", "WebService", "stand_in_web_service.py")
S3RVER_KEY = "S3RVER"

# The stand-ins of this process that no test holds, by scheme, for the next test: a parked one
# renewed serves what a new start would, and starting the interpreter and loading its libraries
# cost more than the fixture it then makes. They end with the process.
_PARKED_STAND_INS = {"http": [], "https": []}


def stop_process(process):
    """Ends the process: SIGTERM, SIGKILL after 30 s."""
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


@atexit.register
def _stop_parked_stand_ins():
    for parked in _PARKED_STAND_INS.values():
        while parked:
            stop_process(parked.pop()[0])


def _stand_in_lifecycle(port, scheme, route, document=None):
    """(status, JSON answer or None) of the stand-in's park or renew route."""
    import http.client
    if scheme == "https":
        # Its own child on loopback, which may still present the last test's certificate.
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
        context.check_hostname = False
        context.verify_mode = ssl.CERT_NONE
        connection = http.client.HTTPSConnection("127.0.0.1", port, context=context, timeout=120)
    else:
        connection = http.client.HTTPConnection("127.0.0.1", port, timeout=120)
    try:
        body = json.dumps(document).encode() if document is not None else None
        connection.request("POST", "/control/" + route, body=body,
                           headers={"Content-Type": "application/json"})
        reply = connection.getresponse()
        text = reply.read()
        return reply.status, (json.loads(text) if text else None)
    finally:
        connection.close()


def start_stand_in(arguments):
    """(process, port) of the web-service stand-in serving what a start with the arguments (the
    script's) serves: a parked one of this process renewed, else a new one. Raises RuntimeError
    when it does not come up or refuses the arguments."""
    scheme = "https" if "--cert" in arguments else "http"
    parked = _PARKED_STAND_INS[scheme]
    while parked:
        process, port = parked.pop()
        try:
            status, answer = _stand_in_lifecycle(port, scheme, "renew",
                                                 {"argv": [str(a) for a in arguments]})
        except (OSError, ValueError):
            status, answer = None, None
        if status == 200:
            return process, port
        if status == 409:
            parked.append((process, port))
            raise RuntimeError(f"the stand-in web service refused its start: {answer['message']}")
        stop_process(process)
    process = subprocess.Popen([sys.executable, STAND_IN, *map(str, arguments)],
                               stdout=subprocess.PIPE, text=True)
    line = process.stdout.readline().strip()
    if not line.isdigit():
        stop_process(process)
        raise RuntimeError(f"the stand-in web service did not start: {line!r}")
    return process, int(line)


def park_stand_in(process, port, scheme):
    """Parks the stand-in for the next start of this process; ends it when it does not park."""
    if process.poll() is None:
        try:
            if _stand_in_lifecycle(port, scheme, "park")[0] == 204:
                _PARKED_STAND_INS[scheme].append((process, port))
                return
        except (OSError, ValueError):
            pass
    stop_process(process)


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def wait_until(condition, limit=60.0, what="the condition"):
    """Polls every 50 ms; raises TimeoutError naming `what` when `limit` seconds pass first.
    Generous on purpose: the tests run beside a dozen others on loaded machines."""
    deadline = time.monotonic() + limit
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise TimeoutError(f"{what} did not hold within {limit} s")
        time.sleep(0.05)


def _listening_sockets(port):
    """The "socket:[inode]" names of the sockets listening on the TCP port."""
    names = set()
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        try:
            with open(table) as rows:
                next(rows, None)
                for row in rows:
                    fields = row.split()
                    if len(fields) > 9 and fields[3] == "0A" and \
                            int(fields[1].rsplit(":", 1)[1], 16) == port:
                        names.add(f"socket:[{fields[9]}]")
        except OSError:
            pass
    return names


def _descendants(pid):
    found, waiting = [], [pid]
    while waiting:
        current = waiting.pop()
        found.append(current)
        try:
            for task in os.listdir(f"/proc/{current}/task"):
                with open(f"/proc/{current}/task/{task}/children") as children:
                    waiting += [int(child) for child in children.read().split()]
        except OSError:
            pass
    return found


def _accepts_on_loopback(port):
    """Whether something takes a connection on 127.0.0.1 at the port."""
    with socket.socket() as probe:
        probe.settimeout(5)
        return probe.connect_ex(("127.0.0.1", port)) == 0


def listens_on(pid, port):
    """Whether the process or one of its descendants listens on the port. A peer started on a
    port found free may lose it to another process before it binds, and that process then
    answers in its place: only a socket the peer holds shows that the peer is up."""
    sockets = _listening_sockets(port)
    for current in _descendants(pid) if sockets else []:
        try:
            for descriptor in os.listdir(f"/proc/{current}/fd"):
                if os.readlink(f"/proc/{current}/fd/{descriptor}") in sockets:
                    return True
        except OSError:
            pass
    return False


class _S3Peer:
    """What the S3 peers share: `process`, `log`, `port`, `url` and the key pair are set by the
    peer's start."""

    def _answers(self):
        # Told to listen on 127.0.0.1: until a connection there is taken, the kernel's socket
        # tables (~14 ms of system time a read on a busy machine, every 50 ms of a start) need
        # not be read.
        return _accepts_on_loopback(self.port) and listens_on(self.process.pid, self.port)

    def client(self):
        return _s3_client(self.url, self.access_key, self.secret_key)

    def keys(self, bucket):
        return _bucket_keys(self.client(), bucket)

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=30)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.log.close()


class S3rver(_S3Peer):
    """s3rver (ZT_S3RVER, else the repository's .deps) on 127.0.0.1 over a data folder of its
    own; it takes the access key id "S3RVER" and any secret."""

    def __init__(self, folder):
        program = os.environ.get("ZT_S3RVER") or os.path.join(
            _ROOT, ".deps", "node", "node_modules", ".bin", "s3rver")
        if not os.path.exists(program):
            raise FileNotFoundError(f"s3rver is not installed at {program}: run scripts/build.sh")
        self._program = program
        self._data = os.path.join(str(folder), "s3rver-data")
        os.makedirs(self._data, exist_ok=True)
        self.log = open(os.path.join(str(folder), "s3rver.log"), "wb")
        for _ in range(5):
            self.port = free_port()
            if self._launch():
                break
        else:
            raise RuntimeError("s3rver did not start (see s3rver.log)")
        self.url = f"http://127.0.0.1:{self.port}"
        self.access_key = self.secret_key = S3RVER_KEY

    def _launch(self):
        """Starts s3rver on self.port; whether it runs (False: it ended, the port taken)."""
        self.process = subprocess.Popen(
            [self._program, "--silent", "--address", "127.0.0.1", "--port", str(self.port),
             "--directory", self._data], stdout=self.log, stderr=subprocess.STDOUT)
        try:
            wait_until(lambda: self.process.poll() is not None or self._answers(), 60,
                       "s3rver's start")
        except TimeoutError:
            self.stop()
            raise
        return self.process.poll() is None

    def kill(self):
        """Ends s3rver at once (SIGKILL), as an outage would; restart() brings it back."""
        self.process.kill()
        self.process.wait()

    def restart(self):
        """s3rver again on the same port over the same data folder, with what it had stored."""
        if not self._launch():
            raise RuntimeError(f"s3rver did not start again on port {self.port} (see s3rver.log)")



def _s3_client(url, access_key, secret_key):
    import boto3
    import botocore.config
    return boto3.client("s3", endpoint_url=url, aws_access_key_id=access_key,
                        aws_secret_access_key=secret_key, region_name="us-east-1",
                        config=botocore.config.Config(s3={"addressing_style": "path"}))


def _bucket_keys(client, bucket):
    keys = []
    for page in client.get_paginator("list_objects_v2").paginate(Bucket=bucket):
        keys += [item["Key"] for item in page.get("Contents", [])]
    return keys


# Put on moto_server's PYTHONPATH: see the module there.
SIGNING_FOLDER = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..",
                                               "ObjectStore", "Peers", "moto_signing"))


class MotoServer(_S3Peer):
    """moto_server (on PATH) on 127.0.0.1, which checks request signatures: one IAM user with
    every right, made while moto still takes requests without authentication, and its first key
    pair as the peer's. `moto_server()` is None when the program is not installed. moto runs with
    Peers/moto_signing on its path, so that it checks the query as S3 does and serves requests
    on keys one at a time (see there); a listing under a prefix with "/" proves the first at the
    start."""

    USER = "zeltorane-tests"

    @staticmethod
    def program():
        """ZT_MOTO_SERVER, else moto_server on PATH, else the user's pyenv shim, if it runs (a
        shim exists for every version's programs but answers only where moto is installed)."""
        candidates = [os.environ.get("ZT_MOTO_SERVER")] if os.environ.get("ZT_MOTO_SERVER") else [
            shutil.which("moto_server"),
            os.path.join(os.path.expanduser("~"), ".pyenv", "shims", "moto_server")]
        for candidate in candidates:
            if candidate and os.access(candidate, os.X_OK) and subprocess.run(
                    [candidate, "--help"], stdout=subprocess.DEVNULL,
                    stderr=subprocess.DEVNULL).returncode == 0:
                return candidate
        return None

    def __init__(self, folder):
        import json as _json
        program = self.program()
        if program is None:
            raise FileNotFoundError("moto_server is not installed")
        self.log = open(os.path.join(str(folder), "moto.log"), "wb")
        self.port = free_port()
        search_path = [SIGNING_FOLDER] + [entry for entry in
                                          os.environ.get("PYTHONPATH", "").split(os.pathsep)
                                          if entry]
        environment = dict(os.environ, INITIAL_NO_AUTH_ACTION_COUNT="3",
                           PYTHONPATH=os.pathsep.join(search_path))
        self.process = subprocess.Popen([program, "-H", "127.0.0.1", "-p", str(self.port)],
                                        stdout=self.log, stderr=subprocess.STDOUT,
                                        env=environment)
        self.url = f"http://127.0.0.1:{self.port}"
        try:
            wait_until(lambda: self.process.poll() is not None or self._answers(), 60,
                       "moto_server's start")
            if self.process.poll() is not None:
                raise RuntimeError("moto_server ended at its start (see moto.log)")
            iam = self._iam("unauthenticated", "unauthenticated")
            iam.create_user(UserName=self.USER)
            key = iam.create_access_key(UserName=self.USER)["AccessKey"]
            iam.put_user_policy(UserName=self.USER, PolicyName="everything",
                                PolicyDocument=_json.dumps({
                                    "Version": "2012-10-17", "Statement": [
                                        {"Effect": "Allow", "Action": "*", "Resource": "*"}]}))
            self.access_key, self.secret_key = key["AccessKeyId"], key["SecretAccessKey"]
            self._probe_signing()
        except Exception:
            self.stop()
            raise

    def _probe_signing(self):
        from botocore.exceptions import ClientError
        try:
            self.client().list_objects_v2(Bucket="zeltorane-signing-probe", Prefix="probe/")
        except ClientError as error:
            code = error.response.get("Error", {}).get("Code")
            if code == "NoSuchBucket":
                return
            raise RuntimeError(
                f"moto_server refused a listing under a prefix with \"/\" ({code}): its "
                f"signature check was not mended by {SIGNING_FOLDER}/sitecustomize.py") from error
        raise RuntimeError("moto_server listed a bucket that was never made")

    def _iam(self, access_key, secret_key):
        import boto3
        return boto3.client("iam", endpoint_url=self.url, region_name="us-east-1",
                            aws_access_key_id=access_key, aws_secret_access_key=secret_key)

    def new_key_pair(self):
        """A further key pair of the user: (access key id, secret)."""
        key = self._iam(self.access_key, self.secret_key).create_access_key(
            UserName=self.USER)["AccessKey"]
        return key["AccessKeyId"], key["SecretAccessKey"]

    def delete_key(self, access_key, signer):
        """Deletes the user's key; moto refuses it from then on. Signed with `signer`, a pair
        that stays."""
        self._iam(*signer).delete_access_key(UserName=self.USER, AccessKeyId=access_key)


def make_web_service_fixture(path):
    """A fresh web-service fixture at the path, made by the stand-in, which is then stopped."""
    # Generating the fixture's seven RSA pairs took ~2 CPU seconds a fixture.
    process = subprocess.Popen([sys.executable, STAND_IN, "--fixture-out", str(path),
                                *_kept_pair_arguments("stand_in_rsa_keys.pem", "--fixture-ordinal",
                                                      _FIXTURE_ORDINALS)],
                               stdout=subprocess.PIPE, text=True)
    try:
        line = process.stdout.readline().strip()
        if not line.isdigit():
            raise RuntimeError(f"the stand-in web service did not start: {line!r}")
    finally:
        process.terminate()
        process.wait(timeout=30)
    with open(path) as source:
        return json.load(source)


# The data cache (MiB) the daemons linked to a seed's filespace take, as its filespace-wide
# "DataCache.Size": a few times the largest file a test writes, where the default of 25 GiB would
# give each daemon a page file of 400 MiB.
SEED_CACHE_MIB = 16


class S3Seed:
    """A version 10 S3 filespace seeded once in the folder: the web-service fixture it is made
    of, a bucket made by boto3 on the S3 peer (S3rver or MotoServer), the seed folder, and the
    objects the seed left in the bucket (what a later hub over a copy of the seed may still
    read). Its nodes' data cache is `cache_mib` MiB."""

    def __init__(self, folder, s3, bucket="two-clients", prefix="linked", create_bucket=True,
                 cache_mib=SEED_CACHE_MIB):
        folder = str(folder)
        self.s3 = s3
        self.bucket = bucket
        self.fixture_file = os.path.join(folder, "fixture.json")
        self.fixture = make_web_service_fixture(self.fixture_file)
        # Without it the seed's own initialisation makes the bucket.
        if create_bucket:
            s3.client().create_bucket(Bucket=bucket)
        self.folder = os.path.join(folder, "seed")
        answer = subprocess.run(
            [tool_path(), "seed", "--out", self.folder, "--web-service-fixture", self.fixture_file,
             "--version", "10", "--store-type", "s3", "--endpoint", s3.url, "--bucket", bucket,
             "--prefix", prefix, "--access-key", s3.access_key, "--secret-key", s3.secret_key,
             "--cache-size-mib", str(cache_mib),
             *_kept_pair_arguments("seed_rsa_keys.pem", "--seed-ordinal", _SEED_ORDINALS)],
            capture_output=True, text=True, timeout=300)
        if answer.returncode != 0 or answer.stdout != f"SEED {self.folder}\n":
            raise RuntimeError(f"the seed failed with {answer.returncode}: "
                               f"{answer.stdout}{answer.stderr}")
        with open(os.path.join(self.folder, "seed.json")) as source:
            self.description = json.load(source)
        self.filespace_id = self.description["filespaceId"]
        self.seed_objects = set(s3.keys(bucket))

    def filespace_record(self, fixture=None):
        for filespace in (fixture or self.fixture)["filespaces"]:
            if filespace["id"] == self.filespace_id:
                return filespace
        raise RuntimeError(f"the fixture has no filespace {self.filespace_id}")

    def linked_name(self):
        """The name a link gives the filespace, which the hub must serve and its certificate
        name: its legacy name, else "<id>.<workspace>"."""
        legacy = self.filespace_record().get("legacyFilespaceName")
        return legacy or f"{self.filespace_id}.{self.fixture['workspaceName']}"

    def forget_later_objects(self):
        """Deletes what earlier hubs over copies of the seed wrote, so that no test meets another's
        objects under the same names."""
        client = self.s3.client()
        for key in set(self.s3.keys(self.bucket)) - self.seed_objects:
            client.delete_object(Bucket=self.bucket, Key=key)


class SeededHub(_HubRunner):
    """The hub over a copy of the seed's store in `folder`, with the seed's filespace, version and
    hub key, the token key of the seed's fixture, and the certificate pair (PEM files) given."""

    def __init__(self, seed, folder, certificate, lease_ms=None):
        folder = str(folder)
        os.makedirs(folder, exist_ok=True)
        store = os.path.join(folder, "store")
        shutil.copytree(os.path.join(seed.folder, "store"), store)
        self.token_key_file = os.path.join(folder, "token.key")
        with open(self.token_key_file, "wb") as out:
            out.write(base64.b64decode(seed.fixture["tokenKey"]))
        arguments = ["--listen", "127.0.0.1:0", "--cert", certificate[0], "--key", certificate[1],
                     "--filespace-id", seed.filespace_id, "--filespace-name", seed.linked_name(),
                     "--version", str(seed.description["keyStack"]), "--token-key",
                     self.token_key_file, "--server-key", os.path.join(seed.folder, "hub-key.pem"),
                     "--store", "lmdb:" + store, "--filespace-version",
                     str(seed.description["filespaceVersion"])]
        if lease_ms is not None:
            arguments += ["--file-lock-lease-ms", str(lease_ms)]
        self._start(arguments)


class SeededWebService:
    """The web-service stand-in over HTTPS serving the seed's fixture (--fixture-in) with the
    hub's token key, its filespace record naming the hub as discovery and data endpoint."""

    def __init__(self, seed, folder, hub, certificate, ca_file):
        fixture = json.loads(json.dumps(seed.fixture))
        record = seed.filespace_record(fixture)
        endpoint = f"127.0.0.1:{hub.port}"
        record["discoveryServiceEndpoint"] = endpoint
        record["hubDataEndpoints"] = [endpoint]
        fixture_file = os.path.join(str(folder), "fixture-naming-the-hub.json")
        with open(fixture_file, "w") as out:
            json.dump(fixture, out)
        self.fixture = fixture
        self.ca_file = ca_file
        self.process, self.port = start_stand_in(
            ["--fixture-in", fixture_file, "--token-key", hub.token_key_file, "--cert",
             certificate[0], "--key", certificate[1]])
        self.base = f"https://127.0.0.1:{self.port}"
        self.url = self.base + "/api/v2"

    def control(self, method, path, document=None):
        """A request under /control/; the answer's JSON, or None when it has no body."""
        body = None if document is None else json.dumps(document).encode()
        request = urllib.request.Request(self.base + "/control/" + path, data=body,
                                         method=method,
                                         headers={"Content-Type": "application/json"})
        context = ssl.create_default_context(cafile=self.ca_file)
        with urllib.request.urlopen(request, context=context, timeout=30) as answer:
            text = answer.read()
        return json.loads(text) if text else None

    def stop(self):
        """Ends the stand-in: its port answers no more."""
        stop_process(self.process)

    def release(self):
        """The end of the test's use: parked for the next test (ended when already stopped)."""
        park_stand_in(self.process, self.port, "https")


@contextlib.contextmanager
def s3_seed_on_its_own_s3rver(folder):
    """An s3rver in the folder and on it a version 10 S3 seed (S3Seed), with the certificates its
    hubs and web services use (the hub's made for the seed's linked name); the s3rver stops at
    the end."""
    import zeltorane_native_testing
    s3 = S3rver(folder)
    try:
        seed = S3Seed(folder, s3)
        seed.certificates = zeltorane_native_testing.HubTestCertificates(seed.linked_name())
        yield seed
    finally:
        s3.stop()


class SeededWorld:
    """One test's hub over a copy of the seed and the web service naming it; `certificates` holds
    .hub and .web_service (certificate, key) pairs from one CA (.ca_file), the hub's made for the
    seed's linked name. The filespace's shares are granted to the administrators' group, whose key
    the fixture's member reaches only while the web service hands it out: it does here."""

    def __init__(self, seed, folder, certificates, lease_ms=None):
        seed.forget_later_objects()
        self.seed = seed
        self.ca_file = certificates.ca_file
        self.hub = SeededHub(seed, os.path.join(str(folder), "hub"), certificates.hub, lease_ms)
        try:
            self.web = SeededWebService(seed, folder, self.hub, certificates.web_service,
                                        self.ca_file)
        except Exception:
            self.hub.quit()
            raise
        self.web.control("POST", "switch", {"groups": ["team", "admins"]})

    def close(self):
        self.web.release()
        return self.hub.quit()
