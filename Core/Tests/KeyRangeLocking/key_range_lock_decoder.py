#!/usr/bin/python3
"""An independent reader of the key-range lock service's envelopes, for tests that check what the
client wrote: the schema compiled by protoc for the Protocol Buffers runtime (python3-protobuf),
sharing no code with the C++ side.

    python3 key_range_lock_decoder.py SOURCE_ROOT INPUT

SOURCE_ROOT is Core/Source; each INPUT line is "request HEX" or "response HEX", the hexadecimal
bytes of one whole envelope. Prints one line per input line: the extension-106 payload as text,
the fields in field-number order as name=value, sub-messages in braces, bytes in hexadecimal,
enums by name. A line that is not a well-formed envelope ends the run with exit status 1.
"""

import importlib
import os
import subprocess
import sys
import tempfile


def load_modules(source_root):
    out = tempfile.mkdtemp(prefix="key-range-lock-")
    protos = ["Service/ServiceBase/ServiceBase.proto", "KeyRangeLocking/KeyRangeLocking.proto"]
    subprocess.run(["protoc", "-I", source_root, "--python_out", out] + protos, check=True)
    sys.path.insert(0, out)
    envelope = importlib.import_module("Service.ServiceBase.ServiceBase_pb2")
    locking = importlib.import_module("KeyRangeLocking.KeyRangeLocking_pb2")
    return envelope, locking


def text_of(message):
    from google.protobuf.descriptor import FieldDescriptor

    parts = []
    for field, value in message.ListFields():
        values = value if field.label == FieldDescriptor.LABEL_REPEATED else [value]
        for item in values:
            if field.type == FieldDescriptor.TYPE_MESSAGE:
                shown = "{" + text_of(item) + "}"
            elif field.type == FieldDescriptor.TYPE_BYTES:
                shown = item.hex()
            elif field.type == FieldDescriptor.TYPE_ENUM:
                shown = field.enum_type.values_by_number[item].name
            elif field.type == FieldDescriptor.TYPE_BOOL:
                shown = "true" if item else "false"
            else:
                shown = str(item)
            parts.append("%s=%s" % (field.name, shown))
    return " ".join(parts)


def main():
    source_root, input_path = sys.argv[1], sys.argv[2]
    envelope, locking = load_modules(source_root)
    from google.protobuf.message import DecodeError

    kinds = {
        "request": (envelope.RequestMsg, locking.key_range_locking_request),
        "response": (envelope.ResponseMsg, locking.key_range_locking_response),
    }
    with open(input_path) as lines:
        for line in lines:
            kind, data = line.split()
            message_type, extension = kinds[kind]
            message = message_type()
            try:
                message.ParseFromString(bytes.fromhex(data))
            except DecodeError as error:
                print("not an envelope: %s" % error)
                return 1
            if not message.HasExtension(extension):
                print("no extension 106")
                continue
            print(text_of(message.Extensions[extension]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
