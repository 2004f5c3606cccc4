"""Two programs share one filespace on an S3 bucket through a hub: the road of a real deployment,
on local stand-ins.

On 127.0.0.1 and free ports it starts s3rver (the S3 bucket), the stand-in hub
(zeltorane-test-hub: the filespace's metadata server) and the stand-in web service (sign-in and
the workspace's filespaces), and makes a version 10 filespace on the bucket with the hub tool's
"seed" command, as a workspace administrator would once. A deployment points "webservice.url" at
its web service instead and trusts its hub's CA the same way ("tls.caFile").

Then two Python processes, each with a daemon of its own, link that filespace. The first writes
a few files (one of several MiB) and a directory tree; the second sees them, reads them back byte
for byte and writes one of its own, which the first sees; a file locked by one is refused to the
other; both unlink. At the end it lists the bucket: what the objects weigh beside the bytes
written (the blocks are compressed) and that no object holds any written text (they are
encrypted). Exits non-zero when any step fails.

Needs the module and the hub tool: bash scripts/run-examples.sh builds both and runs this.
"""

import hashlib
import json
import multiprocessing
import os
import subprocess
import sys
import tempfile
import time
import urllib.request

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# The stand-ins' Python side: s3rver, the seed command and the hub process (never part of the
# module, which meets them only over the network).
sys.path.insert(0, os.path.join(ROOT, "Core", "Tests", "Support", "Hub"))
import hub_fixture  # noqa: E402

# How long a program waits for the other's change before it gives up.
SEE_LIMIT = 60.0


# ---- The client processes: a daemon each, driven over a pipe.

def client_main(connection, settings):
    import zeltorane_native
    daemon = zeltorane_native.Daemon(settings)
    state = {"daemon": daemon}
    while True:
        request = connection.recv()
        if request is None:
            break
        command, arguments = request
        try:
            connection.send(("ok", COMMANDS[command](state, *arguments)))
        except Exception as error:  # handed to the walk, which reports it
            connection.send(("error", f"{type(error).__name__}: {error}"))
    if daemon.is_running():
        daemon.stop()


def link(state, token, filespace_name):
    daemon = state["daemon"]
    daemon.start()
    workspace = daemon.authenticate(token)
    state["fs"] = daemon.link_filespace(workspace["workspace_id"], filespace_name, "", "/")
    return [filespace["name"] for filespace in daemon.list_filespaces(workspace["workspace_id"])]


def write(state, path, data):
    fs = state["fs"]
    handle = fs.open(path, "w")
    try:
        fs.write(handle, data)
    finally:
        fs.close(handle)


def read(state, path):
    fs = state["fs"]
    handle = fs.open(path, "r")
    try:
        return fs.read(handle)
    finally:
        fs.close(handle)


def sizes(state, paths):
    """The size of each path that exists, else None."""
    fs = state["fs"]
    found = []
    for path in paths:
        try:
            found.append(fs.get_entry(path)["size"] if fs.file_exists(path) else None)
        except OSError:  # a parent directory that has not arrived yet
            found.append(None)
    return found


def create_dir(state, path):
    state["fs"].create_dir(path)


def lock(state, path):
    state["locked"] = state["fs"].open(path, "w", "exclusive")


def unlock(state):
    state["fs"].close(state.pop("locked"))


def try_lock(state, path):
    """Whether an exclusive open of the path goes through (and closes it again)."""
    fs = state["fs"]
    try:
        handle = fs.open(path, "w", "exclusive")
    except RuntimeError as error:
        return str(error)
    fs.close(handle)
    return None


def sync(state):
    state["fs"].sync_all()


def unlink(state):
    state.pop("fs")
    state["daemon"].unlink_filespace()
    state["daemon"].stop()


COMMANDS = {function.__name__: function for function in (
    link, write, read, sizes, create_dir, lock, unlock, try_lock, sync, unlink)}


class Client:
    def __init__(self, name, folder, settings):
        self.name = name
        context = multiprocessing.get_context("spawn")
        self.connection, far_end = context.Pipe()
        settings = {**settings, "rootPath": os.path.join(folder, name, "root"),
                    "configPath": os.path.join(folder, name, "config")}
        self.process = context.Process(target=client_main, args=(far_end, settings))
        self.process.start()
        far_end.close()

    def __getattr__(self, command):
        return lambda *arguments: self.call(command, arguments)

    def call(self, command, arguments):
        self.connection.send((command, arguments))
        if not self.connection.poll(120):
            raise TimeoutError(f"{self.name}: {command} took over 120 s")
        kind, value = self.connection.recv()
        if kind == "error":
            raise RuntimeError(f"{self.name}: {command} failed: {value}")
        return value

    def end(self):
        if self.process.is_alive():
            try:
                self.connection.send(None)
            except OSError:
                pass
            self.process.join(60)
        if self.process.is_alive():
            self.process.kill()
            self.process.join(10)


def wait_for(condition, what):
    """Polls as a program would, every 50 ms up to SEE_LIMIT; returns the seconds it took."""
    started = time.monotonic()
    while not condition():
        if time.monotonic() - started > SEE_LIMIT:
            raise TimeoutError(f"{what} did not happen within {SEE_LIMIT:.0f} s")
        time.sleep(0.05)
    return time.monotonic() - started


# ---- The stand-ins.

class WebService:
    """The stand-in web service over HTTP, serving the seed's workspace with the filespace's
    record naming the hub."""

    def __init__(self, seed, folder, hub, filespace_name):
        fixture = json.loads(json.dumps(seed.fixture))
        record = seed.filespace_record(fixture)
        record["name"] = filespace_name
        endpoint = f"127.0.0.1:{hub.port}"
        record["discoveryServiceEndpoint"] = endpoint
        record["hubDataEndpoints"] = [endpoint]
        fixture["workspaceName"] = "Northwind Studio"
        fixture["filespaces"] = [record]
        fixture_file = os.path.join(folder, "workspace.json")
        with open(fixture_file, "w") as out:
            json.dump(fixture, out)
        self.fixture = fixture
        self.process = subprocess.Popen(
            [sys.executable, hub_fixture.STAND_IN, "--fixture-in", fixture_file, "--token-key",
             hub.token_key_file], stdout=subprocess.PIPE, text=True)
        line = self.process.stdout.readline().strip()
        if not line.isdigit():
            self.stop()
            raise RuntimeError(f"the stand-in web service did not start: {line!r}")
        self.base = f"http://127.0.0.1:{line}"
        self.url = self.base + "/api/v2"
        # The filespace's shares belong to the administrators' group: its member gets the
        # group's key from the web service, as a workspace administrator would.
        request = urllib.request.Request(
            self.base + "/control/switch", data=json.dumps({"groups": ["team", "admins"]}).encode(),
            method="POST", headers={"Content-Type": "application/json"})
        urllib.request.urlopen(request, timeout=30).read()

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            self.process.wait(timeout=30)


# ---- The walk.

def text_file(title, lines):
    body = "".join(f"{title} line {n}: the quarterly figures for region {n % 17} are final\n"
                   for n in range(lines))
    return body.encode()


def big_file(size):
    """Several MiB of a log a program would write: compressible, not repetitive byte for byte."""
    lines = []
    total = 0
    n = 0
    while total < size:
        line = (f"2026-01-05T09:{n // 60 % 60:02d}:{n % 60:02d}Z render frame={n} "
                f"shader={hashlib.sha256(str(n).encode()).hexdigest()[:12]} ms={n * 7 % 113}\n")
        lines.append(line)
        total += len(line)
        n += 1
    return "".join(lines).encode()[:size]


def main():
    began = time.monotonic()
    with tempfile.TemporaryDirectory(prefix="zeltorane-hub-walk-") as folder:
        stops = []
        try:
            walk(folder, stops, began)
        finally:
            for stop in reversed(stops):
                try:
                    stop()
                except Exception as error:  # every stand-in is stopped whatever happens
                    print("stopping:", error, file=sys.stderr)
    print(f"done in {time.monotonic() - began:.1f} s")


def walk(folder, stops, began):
    s3 = hub_fixture.S3rver(folder)
    stops.append(s3.stop)
    seed = hub_fixture.S3Seed(folder, s3, bucket="northwind-projects", prefix="projects")
    certificates, _ = hub_fixture.make_certificates(folder, seed.linked_name())
    hub = hub_fixture.SeededHub(seed, os.path.join(folder, "hub"),
                                (certificates["hub.pem"], certificates["hub.key"]))
    stops.append(hub.quit)
    web = WebService(seed, folder, hub, "Projects")
    stops.append(web.stop)
    print(f"stand-ins up in {time.monotonic() - began:.1f} s: s3rver {s3.url}, hub "
          f"127.0.0.1:{hub.port}, web service {web.base}; a version "
          f"{seed.description['filespaceVersion']} filespace on bucket {seed.bucket}")

    settings = {"webservice.url": web.url, "tls.caFile": certificates["ca.pem"]}
    token = web.fixture["token"]
    first = Client("first", folder, settings)
    stops.append(first.end)
    second = Client("second", folder, settings)
    stops.append(second.end)

    started = time.monotonic()
    listed = first.link(token, "Projects")
    print(f"first linked Projects in {time.monotonic() - started:.1f} s "
          f"(the workspace lists {', '.join(listed)})")

    files = {
        "/reports/q1.txt": text_file("Q1", 400),
        "/reports/q2.txt": text_file("Q2", 900),
        "/renders/frames.log": big_file(6 * 1024 * 1024 + 12345),
        "/reports/2026/jan/notes.md": b"# January\nKick-off with the design team.\n",
        "/reports/2026/feb/notes.md": b"# February\nFirst renders approved.\n",
    }
    for directory in ("/reports", "/renders", "/reports/2026", "/reports/2026/jan",
                      "/reports/2026/feb"):
        first.create_dir(directory)
    for path, data in files.items():
        first.write(path, data)
    written_at = time.monotonic()
    print(f"first wrote {len(files)} files, {sum(map(len, files.values()))} bytes:")
    for path, data in files.items():
        print(f"  {path}  {len(data)} bytes")

    started = time.monotonic()
    second.link(token, "Projects")
    print(f"second linked Projects in {time.monotonic() - started:.1f} s")
    paths = list(files)
    expected = [len(files[path]) for path in paths]
    wait_for(lambda: second.sizes(paths) == expected, "the first's files on the second")
    print(f"second sees them {time.monotonic() - written_at:.1f} s after the first wrote them "
          f"(its own link included)")
    for path, data in files.items():
        back = second.read(path)
        if back != data:
            raise RuntimeError(f"{path} read back differs: {len(back)} bytes, not {len(data)}")
    print("second read every file back byte for byte (sha-256 "
          + ", ".join(hashlib.sha256(data).hexdigest()[:8] for data in files.values()) + ")")

    own = b"Second's review: the renders look right.\n"
    # The first's locks of what it just wrote lapse a moment after its closes: a program tries
    # again while the hub still refuses.
    waited = retry_locked(lambda: second.write("/reports/review.txt", own))
    print(f"second wrote /reports/review.txt (after {waited:.2f} s of the first's lingering locks)")
    took = wait_for(lambda: first.sizes(["/reports/review.txt"]) == [len(own)],
                    "the second's file on the first")
    if first.read("/reports/review.txt") != own:
        raise RuntimeError("the second's file reads back differently on the first")
    print(f"first sees the second's file after {took:.2f} s")
    files["/reports/review.txt"] = own

    first.lock("/reports/q1.txt")
    refused = wait_for_refusal(second, "/reports/q1.txt")
    print(f"second's exclusive open of a file the first holds: refused ({refused})")
    first.unlock()

    for client in (first, second):
        client.sync()
    first.unlink()
    second.unlink()
    print("both unlinked")

    report_bucket(s3, seed, files)


def retry_locked(action):
    """Runs the action until no lock refuses it; returns the seconds spent waiting."""
    started = time.monotonic()
    while True:
        try:
            action()
            return time.monotonic() - started
        except RuntimeError as error:
            if "Locking exception" not in str(error) or time.monotonic() - started > SEE_LIMIT:
                raise
        time.sleep(0.1)


def wait_for_refusal(client, path):
    """The lock's refusal on the other client, once the hub has the holder's lock."""
    answers = []
    wait_for(lambda: answers.append(client.try_lock(path)) or answers[-1] is not None,
             "the lock's refusal")
    return answers[-1]


def report_bucket(s3, seed, files):
    client = s3.client()
    objects = {}
    for page in client.get_paginator("list_objects_v2").paginate(Bucket=seed.bucket):
        for item in page.get("Contents", []):
            if item["Key"] not in seed.seed_objects:
                objects[item["Key"]] = item["Size"]
    written = sum(map(len, files.values()))
    stored = sum(objects.values())
    print(f"bucket {seed.bucket}: {len(objects)} new objects, {stored} bytes for {written} bytes "
          f"written ({stored / written:.0%})")
    if not objects:
        raise RuntimeError("nothing reached the bucket")
    # Pieces of every file, each long enough not to occur by chance.
    pieces = {data[start:start + 24] for data in files.values()
              for start in range(0, max(len(data) - 24, 1), max(len(data) // 8, 1))}
    for key in objects:
        body = client.get_object(Bucket=seed.bucket, Key=key)["Body"].read()
        for piece in pieces:
            if piece in body:
                raise RuntimeError(f"object {key} holds written text {piece!r}")
    print(f"no object holds any of {len(pieces)} pieces of the written text")


if __name__ == "__main__":
    main()
