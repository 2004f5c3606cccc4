#!/usr/bin/python3
"""An independent reader of hub service envelopes, for tests that check what a client or a service
wrote: the schemas compiled by protoc for the Protocol Buffers runtime (python3-protobuf), sharing
no code with the C++ side.

    python3 service_payload_decoder.py SOURCE_ROOT SCHEMA INPUT [--whole]

SOURCE_ROOT is Core/Source; SCHEMA is the service's .proto file relative to it (it imports the
envelope); each INPUT line is "request HEX" or "response HEX", the hexadecimal bytes of one whole
envelope. Prints one line per input line: the envelope's service extensions as text, each as
name={...}, fields in field-number order as name=value, sub-messages in braces, bytes in
hexadecimal, enums by name; with --whole, the whole envelope in protobuf's one-line text format
instead (extensions of nested messages, such as an error's details, included). A line that is not
a well-formed envelope ends the run with exit status 1.
"""

import atexit
import importlib
import os
import shutil
import subprocess
import sys
import tempfile

ENVELOPE = "Service/ServiceBase/ServiceBase.proto"


def module_name(schema):
    return os.path.splitext(schema)[0].replace("/", ".") + "_pb2"


def load_modules(source_root, schema):
    out = tempfile.mkdtemp(prefix="service-payload-")
    # The generated modules are loaded once imported: the folder goes when the process ends.
    atexit.register(shutil.rmtree, out, True)
    subprocess.run(["protoc", "-I", source_root, "--python_out", out, ENVELOPE, schema],
                   check=True)
    sys.path.insert(0, out)
    # Importing the schema's module registers its extensions with the envelope's classes.
    importlib.import_module(module_name(schema))
    return importlib.import_module(module_name(ENVELOPE))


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


def extensions_of(envelope):
    return " ".join("%s={%s}" % (field.name, text_of(value))
                    for field, value in envelope.ListFields() if field.is_extension)


def main():
    source_root, schema, input_path = sys.argv[1], sys.argv[2], sys.argv[3]
    whole = sys.argv[4:] == ["--whole"]
    envelope = load_modules(source_root, schema)
    from google.protobuf import text_format
    from google.protobuf.message import DecodeError

    kinds = {"request": envelope.RequestMsg, "response": envelope.ResponseMsg}
    with open(input_path) as lines:
        for number, line in enumerate(lines, 1):
            kind, _, data = line.strip().partition(" ")
            if kind not in kinds:
                print("line %d: unknown kind %r" % (number, kind), file=sys.stderr)
                return 1
            message = kinds[kind]()
            try:
                message.ParseFromString(bytes.fromhex(data))
            except (DecodeError, ValueError) as error:
                print("line %d: %s" % (number, error), file=sys.stderr)
                return 1
            if whole:
                print(text_format.MessageToString(message, as_one_line=True))
            else:
                print(extensions_of(message))
    return 0


if __name__ == "__main__":
    sys.exit(main())
