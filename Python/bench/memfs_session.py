"""The benchmarks' in-memory filespace: a stand-in web service, a daemon on it and the filespace
linked through it, torn down afterwards."""

import contextlib
import json
import os
import subprocess
import sys
import tempfile

import zeltorane_native

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
STAND_IN = os.path.join(ROOT, "Core", "Tests", "Support", "WebService", "stand_in_web_service.py")


@contextlib.contextmanager
def memfs_filesystem():
    """Yields (daemon, fs): a started daemon on the in-memory filespace and its linked FileSystem."""
    with tempfile.TemporaryDirectory() as folder:
        fixture_file = os.path.join(folder, "fixture.json")
        service = subprocess.Popen([sys.executable, STAND_IN, "--fixture-out", fixture_file],
                                   stdout=subprocess.PIPE, text=True)
        try:
            port = service.stdout.readline().strip()
            with open(fixture_file) as source:
                fixture = json.load(source)
            daemon = zeltorane_native.Daemon({
                "memfs": "true", "ephemeral": "true",
                "webservice.url": f"http://127.0.0.1:{port}/api/v2",
                "rootPath": os.path.join(folder, "root"),
                "configPath": os.path.join(folder, "config")})
            daemon.start()
            daemon.authenticate(fixture["token"])
            try:
                yield daemon, daemon.link_filespace(fixture["workspaceId"], "alpha", "", "/")
            finally:
                daemon.stop()
        finally:
            service.terminate()
            service.wait(timeout=30)
