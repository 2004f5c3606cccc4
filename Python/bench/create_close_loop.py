"""The create + close loop that the profiling scripts record: bench_small_calls_s3.py's
--profile loop in a process of its own, stopped once the recording is done."""

import contextlib
import os
import subprocess
import sys

_HERE = os.path.dirname(os.path.abspath(__file__))


@contextlib.contextmanager
def create_close_loop(python, cores):
    """Starts the loop with the build's python folder `python` on its path and confined to
    `cores`, and yields its process id once it loops; ends the script with the loop's error
    output when it does not get there."""
    environment = dict(os.environ, PYTHONPATH=python)
    # Enough calls to outlast the recording at any speed seen.
    loop = subprocess.Popen(
        [sys.executable, os.path.join(_HERE, "bench_small_calls_s3.py"), "--cores", cores,
         "--profile", "create+close", "--calls", "1000000"],
        env=environment, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        pid = None
        for line in loop.stdout:
            if line.startswith("looping: pid "):
                pid = line.split()[-1]
                break
        if pid is None:
            loop.wait()
            sys.exit(f"the loop did not start:\n{loop.stderr.read()}")
        yield pid
    finally:
        if loop.poll() is None:
            loop.terminate()
            try:
                loop.wait(timeout=60)
            except subprocess.TimeoutExpired:
                loop.kill()
