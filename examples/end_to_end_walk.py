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

import zeltorane_native

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
STAND_IN = os.path.join(ROOT, "Core", "Tests", "Support", "WebService", "stand_in_web_service.py")


def main():
    with tempfile.TemporaryDirectory() as folder:
        fixture_file = os.path.join(folder, "fixture.json")
        service = subprocess.Popen([sys.executable, STAND_IN, "--fixture-out", fixture_file],
                                   stdout=subprocess.PIPE, text=True)
        try:
            port = service.stdout.readline().strip()
            with open(fixture_file) as source:
                fixture = json.load(source)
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
        for filespace in daemon.list_filespaces(workspace["workspace_id"]):
            print("  filespace", filespace["name"])

        fs = daemon.link_filespace(workspace["workspace_id"], "alpha", "", "/")
        print("linked", fs.get_name())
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
