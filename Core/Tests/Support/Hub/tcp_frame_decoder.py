#!/usr/bin/python3
"""An independent reader of the actor transport's TCP frames and of the service envelopes they
carry, for tests that check what a connection wrote. Standard library for the frames, the
Protocol Buffers runtime (python3-protobuf) and protoc for the envelopes; it shares no code with
the C++ side.

A frame (all integers big-endian): i16 message type, u16 header length (8 + option area), u32
body length, the option area, the body. Option items: kind 1 sender address and kind 2 target
path (u8 kind, u8 0, u16 item length = 4 + text length, the text), kind 3 the uncompressed body
length (u8 kind, u8 flag, u32 value); any other kind ends the items and the rest is padding.

    python3 tcp_frame_decoder.py CAPTURE --proto Core/Source/Service/ServiceBase/ServiceBase.proto

prints one JSON object per frame; a stream that is not a sequence of whole, well-formed frames
ends with a message on standard error and exit status 1.
"""

import argparse
import atexit
import importlib
import json
import os
import struct
import shutil
import subprocess
import sys
import tempfile

REQUEST_TYPE = 10
RESPONSE_TYPE = 11
MAX_BODY_LENGTH = 41943040


class FrameError(ValueError):
    pass


def _read_options(area):
    options = {"sender": None, "target": None, "uncompressed_length": 0}
    position = 0
    while position < len(area):
        kind = area[position]
        if kind in (1, 2):
            if len(area) - position < 4:
                raise FrameError("text item head past the end of the option area")
            (length,) = struct.unpack_from(">H", area, position + 2)
            if length < 5 or length > len(area) - position:
                raise FrameError("text item of length %d at %d" % (length, position))
            text = area[position + 4:position + length].decode("utf-8")
            options["sender" if kind == 1 else "target"] = text
            position += length
        elif kind == 3:
            if len(area) - position < 6:
                raise FrameError("numeric item past the end of the option area")
            flag = area[position + 1]
            if flag not in (0, 1):
                raise FrameError("numeric item flag %d" % flag)
            (value,) = struct.unpack_from(">I", area, position + 2)
            options["uncompressed_length"] = value if flag == 1 else 0
            position += 6
        else:
            break
    return options


def decode_frames(data):
    """The frames of a byte stream, each a dict; raises FrameError on a malformed or cut one."""
    frames = []
    position = 0
    while position < len(data):
        if len(data) - position < 8:
            raise FrameError("%d bytes left, a header has 8" % (len(data) - position))
        message_type, header_length, body_length = struct.unpack_from(">hHI", data, position)
        if body_length == 0 or body_length > MAX_BODY_LENGTH:
            raise FrameError("body length %d" % body_length)
        if header_length < 8:
            raise FrameError("header length %d" % header_length)
        end = position + header_length + body_length
        if end > len(data):
            raise FrameError("frame at %d runs past the end of the stream" % position)
        area = data[position + 8:position + header_length]
        frame = {
            "type": message_type,
            "header": data[position:position + 8].hex(),
            "options": area.hex(),
            "body": data[position + header_length:end],
        }
        frame.update(_read_options(area))
        frames.append(frame)
        position = end
    return frames


def load_envelope_module(proto_path):
    """The generated Python module of the envelope schema, compiled with protoc into a scratch
    folder."""
    out = tempfile.mkdtemp(prefix="envelope-")
    # The generated modules are loaded once imported: the folder goes when the process ends.
    atexit.register(shutil.rmtree, out, True)
    folder, name = os.path.split(os.path.abspath(proto_path))
    subprocess.run(["protoc", "-I", folder, "--python_out", out, name], check=True)
    sys.path.insert(0, out)
    return importlib.import_module(os.path.splitext(name)[0] + "_pb2")


def decode_envelope(module, frame):
    """The envelope of a request or response frame as a dict of its set fields; None for a
    compressed body or another type. Raises google.protobuf.message.DecodeError for a body that
    is no envelope."""
    from google.protobuf import json_format

    kinds = {REQUEST_TYPE: module.RequestMsg, RESPONSE_TYPE: module.ResponseMsg}
    if frame["type"] not in kinds or frame["uncompressed_length"] != 0:
        return None
    message = kinds[frame["type"]]()
    message.ParseFromString(frame["body"])
    return json_format.MessageToDict(message, preserving_proto_field_name=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("capture")
    parser.add_argument("--proto", required=True)
    arguments = parser.parse_args()
    with open(arguments.capture, "rb") as capture:
        data = capture.read()
    try:
        frames = decode_frames(data)
    except FrameError as error:
        print("malformed stream: %s" % error, file=sys.stderr)
        return 1
    module = load_envelope_module(arguments.proto)
    from google.protobuf.message import DecodeError

    for frame in frames:
        try:
            frame["envelope"] = decode_envelope(module, frame)
        except DecodeError as error:
            frame["envelope"] = None
            frame["envelope_error"] = str(error)
        frame["body"] = frame["body"].hex()
        print(json.dumps(frame, sort_keys=True))
    return 0


if __name__ == "__main__":
    sys.exit(main())
