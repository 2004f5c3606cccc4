"""The main job's examples, each run as the program a user would run: it must finish with status
0 and print what it promises."""

import os
import subprocess
import sys

import pytest

EXAMPLES = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(
    os.path.abspath(__file__)))), "examples")


@pytest.mark.parametrize("example, expected", [
    ("end_to_end_walk.py", ["signed in to workspace Northwind Studio", "  filespace Projects",
                            "linked Projects", "read back: Hello from Python", "stopped"]),
    ("hub_walk.py", ["first linked Projects", "second read every file back byte for byte",
                     "first sees the second's file after",
                     "second's exclusive open of a file the first holds: refused",
                     "both unlinked", "no object holds any of"]),
])
def test_the_example_runs_as_a_program(example, expected):
    answer = subprocess.run([sys.executable, os.path.join(EXAMPLES, example)],
                            capture_output=True, text=True, timeout=240)
    assert answer.returncode == 0, answer.stdout + answer.stderr
    for line in expected:
        assert line in answer.stdout, answer.stdout
