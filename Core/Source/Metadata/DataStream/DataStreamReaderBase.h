#pragma once

#include "Common/Buffers/BasicMutableBuffer.h"
#include "Common/FileId/FileId.h"

#include <cstdint>

// What to read of a data stream: the stream, the offset of the first byte, and whether the read
// stops at the output buffer's current size.
struct DataStreamReadRequest
{
    FileId fileId;
    std::uint64_t offset = 0;
    bool limitToBuffer = false;
};

// Reads the byte streams that hold attribute values too large to keep inline.
class DataStreamReaderBase
{
public:
    virtual ~DataStreamReaderBase() = default;

    // Fills `out` with the stream's bytes from the request's offset on; returns the count read.
    virtual std::uint64_t Read(const DataStreamReadRequest& request, BasicMutableBuffer& out) = 0;
    // The stream's size in bytes.
    virtual std::uint64_t GetSize(const FileId& stream) = 0;
};
