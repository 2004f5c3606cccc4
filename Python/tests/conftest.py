import json
import os
import subprocess
import sys

import pytest

_ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
STAND_IN = os.path.join(_ROOT, "Core", "Tests", "Support", "WebService", "stand_in_web_service.py")


class StandInWebService:
    """The stand-in web service on 127.0.0.1: its base URL and the fixture it made at start
    (tokens, ids, filespaces, and the keys a client must derive)."""

    def __init__(self, port, fixture, process):
        self.port = port
        self.url = f"http://127.0.0.1:{port}/api/v2"
        self.fixture = fixture
        self.process = process

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            self.process.wait(timeout=30)


@pytest.fixture
def web_service(tmp_path):
    fixture_file = tmp_path / "web-service-fixture.json"
    process = subprocess.Popen([sys.executable, STAND_IN, "--fixture-out", str(fixture_file)],
                               stdout=subprocess.PIPE, text=True)
    service = None
    try:
        line = process.stdout.readline().strip()
        assert line.isdigit(), f"the stand-in web service did not start: {line!r}"
        with open(fixture_file) as source:
            service = StandInWebService(int(line), json.load(source), process)
        yield service
    finally:
        if service is not None:
            service.stop()
        elif process.poll() is None:
            process.kill()
            process.wait()
