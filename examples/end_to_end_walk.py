"""The whole road of a Python program on the in-memory filespace.

Starts the stand-in web service of the tests on 127.0.0.1 (a real deployment points
"webservice.url" at its web service and passes its own service-account token), then: start
the daemon, sign in, list the workspace's filespaces, link one, work on files, unlink, stop.
"""

import json
import os
import subprocess
import sys
import tempfile
import uuid

import zeltorane_native

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
STAND_IN = os.path.join(ROOT, "Core", "Tests", "Support", "WebService", "stand_in_web_service.py")


# What the stand-in serves as the workspace: its member and keys are the stand-in's own, the
# workspace and its filespaces read like a team's.
WORKSPACE_NAME = "Northwind Studio"
FILESPACES = [
    ("Projects", 48_318_382_080),
    ("Design assets", 12_884_901_888),
    ("Archive", 301_989_888_000),
]


def workspace_fixture(folder):
    """A fixture made by the stand-in, with the workspace's name and filespaces replaced."""
    made = os.path.join(folder, "made.json")
    service = subprocess.Popen([sys.executable, STAND_IN, "--fixture-out", made],
                               stdout=subprocess.PIPE, text=True)
    try:
        service.stdout.readline()
    finally:
        service.terminate()
        service.wait(timeout=30)
    with open(made) as source:
        fixture = json.load(source)
    fixture["workspaceName"] = WORKSPACE_NAME
    fixture["filespaces"] = [
        {"id": str(uuid.uuid4()), "name": name, "createdAt": "2026-01-05T09:30:00Z",
         "size": {"totalBytes": size}, "hubDataEndpoints": [],
         "discoveryServiceEndpoint": "https://discovery.invalid/" + name.lower().replace(" ", "-")}
        for name, size in FILESPACES]
    fixture_file = os.path.join(folder, "fixture.json")
    with open(fixture_file, "w") as out:
        json.dump(fixture, out)
    return fixture_file, fixture


def main():
    with tempfile.TemporaryDirectory() as folder:
        fixture_file, fixture = workspace_fixture(folder)
        service = subprocess.Popen([sys.executable, STAND_IN, "--fixture-in", fixture_file],
                                   stdout=subprocess.PIPE, text=True)
        try:
            port = service.stdout.readline().strip()
            walk(folder, port, fixture)
        finally:
            service.terminate()
            service.wait(timeout=30)


def walk(folder, port, fixture):
    daemon = zeltorane_native.Daemon({
        "memfs": "true",
        "ephemeral": "true",
        "webservice.url": f"http://127.0.0.1:{port}/api/v2",
        "rootPath": os.path.join(folder, "root"),
        "configPath": os.path.join(folder, "config"),
    })
    daemon.start()
    try:
        workspace = daemon.authenticate(fixture["token"])
        print("signed in to workspace", workspace["workspace_name"])
        filespaces = daemon.list_filespaces(workspace["workspace_id"])
        for filespace in filespaces:
            print("  filespace", filespace["name"])

        name = filespaces[0]["name"]
        # This daemon runs the in-memory filespace ("memfs"), whichever filespace it links.
        fs = daemon.link_filespace(workspace["workspace_id"], name, "", "/")
        print("linked", name)
        fs.create_dir("/notes")
        handle = fs.open("/notes/hello.txt", "w")
        fs.write(handle, b"Hello from Python")
        fs.close(handle)
        handle = fs.open("/notes/hello.txt", "r")
        print("read back:", fs.read(handle).decode())
        fs.close(handle)
        for entry in fs.read_dir("/notes"):
            print(f"  {entry['name']}: {entry['size']} bytes, {entry['type']}")
        daemon.unlink_filespace()
    finally:
        daemon.stop()
    print("stopped")


if __name__ == "__main__":
    main()
