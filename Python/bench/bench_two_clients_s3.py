"""1 MiB files on a linked S3 filespace through the stand-in hub against boto3 put and get of the
same bytes to the same s3rver, in one run; and the time until a write of client A is seen by
client B. Prints the ratios. Not run by the tests: run it by hand with the build's python folder
on PYTHONPATH and ZELTORANE_HUB_DOMAIN_SUFFIX set (as scripts/test.sh sets it)."""

import os
import statistics
import sys
import tempfile
import time

_HERE = os.path.dirname(os.path.abspath(__file__))
_ROOT = os.path.dirname(os.path.dirname(_HERE))
sys.path.insert(0, os.path.join(_ROOT, "Core", "Tests", "Support", "Hub"))
sys.path.insert(0, os.path.join(_ROOT, "Python", "tests"))

import hub_fixture  # noqa: E402
from test_two_clients import Client  # noqa: E402

SIZE = 1 << 20
ROUNDS = 10


def timed(work):
    start = time.perf_counter()
    work()
    return time.perf_counter() - start


def main():
    import zeltorane_native_testing
    folder = tempfile.mkdtemp(prefix="zt-bench-s3-")
    s3 = hub_fixture.S3rver(folder)
    try:
        seed = hub_fixture.S3Seed(folder, s3)
        certificates = zeltorane_native_testing.HubTestCertificates(seed.linked_name())
        world = hub_fixture.SeededWorld(seed, os.path.join(folder, "world"), certificates)
        clients = []
        try:
            for name in ("a", "b"):
                client = Client(name, folder, world)
                clients.append(client)
                client.link(world.web.fixture["token"], world.web.fixture["filespaces"][0]["name"])
            run(s3, seed.bucket, *clients)
        finally:
            for client in clients:
                client.end()
            world.close()
    finally:
        s3.stop()


def run(s3, bucket, a, b):
    boto = s3.client()
    payloads = [os.urandom(SIZE) for _ in range(ROUNDS)]
    fs_write, fs_read, put, get, seen = [], [], [], [], []
    for index, data in enumerate(payloads):
        path = f"/bench-{index}"
        fs_write.append(timed(lambda: a.write(path, data)))
        fs_read.append(timed(lambda: a.read(path)))
        key = f"raw/bench-{index}"
        put.append(timed(lambda: boto.put_object(Bucket=bucket, Key=key, Body=data)))
        get.append(timed(lambda: boto.get_object(Bucket=bucket, Key=key)["Body"].read()))
    for index in range(ROUNDS):
        path = f"/seen-{index}"
        start = time.perf_counter()
        a.write(path, b"seen")
        b.eventually("read", path, expected=b"seen", what="A's write", limit=120)
        seen.append(time.perf_counter() - start)

    def median_ms(values):
        return statistics.median(values) * 1e3

    print(f"1 MiB x {ROUNDS}, medians (each filespace call includes the pipe to its worker)")
    print(f"  filespace write {median_ms(fs_write):8.2f} ms   boto3 put {median_ms(put):8.2f} ms"
          f"   ratio {statistics.median(fs_write) / statistics.median(put):6.2f}")
    print(f"  filespace read  {median_ms(fs_read):8.2f} ms   boto3 get {median_ms(get):8.2f} ms"
          f"   ratio {statistics.median(fs_read) / statistics.median(get):6.2f}")
    print(f"  A's write seen by B after {median_ms(seen):8.2f} ms (median), "
          f"{max(seen) * 1e3:8.2f} ms (longest); ratio to one boto3 put "
          f"{statistics.median(seen) / statistics.median(put):6.2f}")


if __name__ == "__main__":
    main()
