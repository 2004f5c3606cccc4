#!/usr/bin/python3
"""An independent reader of the metadata-store service's messages, for tests that check what the
client writes: the Protocol Buffers runtime (python3-protobuf) over the same schema files,
compiled with protoc; it shares no code with the C++ side.

    python3 meta_store_decoder.py SOURCE_ROOT INPUT OUTPUT

reads one request or response envelope a line of INPUT ("request HEX" or "response HEX") and
writes each as one line of protobuf text format, extensions by name, to OUTPUT; a line it cannot
read ends with a message on standard error and exit status 1.
"""

import importlib
import os
import subprocess
import sys
import tempfile

SCHEMAS = ["Service/ServiceBase/ServiceBase.proto", "MetaStore/MetaStoreProxy/MetaStoreService.proto"]


def load_modules(source_root):
    out = tempfile.mkdtemp(prefix="meta-store-")
    subprocess.run(["protoc", "-I", source_root, "--python_out", out] +
                   [os.path.join(source_root, schema) for schema in SCHEMAS], check=True)
    sys.path.insert(0, out)
    envelope = importlib.import_module("Service.ServiceBase.ServiceBase_pb2")
    service = importlib.import_module("MetaStore.MetaStoreProxy.MetaStoreService_pb2")
    return envelope, service


def main():
    from google.protobuf import text_format
    from google.protobuf.message import DecodeError

    # Importing the service's module registers its extensions, which the text then names.
    envelope, _ = load_modules(sys.argv[1])
    kinds = {"request": envelope.RequestMsg, "response": envelope.ResponseMsg}
    with open(sys.argv[2]) as source:
        lines = source.readlines()
    decoded = []
    for number, line in enumerate(lines, 1):
        words = line.split()
        if not words:
            continue
        if words[0] not in kinds:
            print("line %d: unknown kind %r" % (number, words[0]), file=sys.stderr)
            return 1
        message = kinds[words[0]]()
        try:
            message.ParseFromString(bytes.fromhex("".join(words[1:])))
        except (DecodeError, ValueError) as error:
            print("line %d: %s" % (number, error), file=sys.stderr)
            return 1
        decoded.append(text_format.MessageToString(message, as_one_line=True))
    with open(sys.argv[3], "w") as target:
        target.write("".join(text + "\n" for text in decoded))
    return 0


if __name__ == "__main__":
    sys.exit(main())
