#pragma once

#include "Common/Buffers/MemRange.h"
#include "Common/FileId/FileId.h"

#include <cstdint>
#include <optional>
#include <string>

// One attribute value to write into a data stream: the attribute's name, the bytes, where they
// go, whether they update the stream in place, the node that owns the attribute and its path
// when the caller knows it.
struct DataStreamWriteRequest
{
    std::string name;
    MemRange value;
    std::uint64_t position = 0;
    bool updateInPlace = false;
    FileId fileId;
    std::optional<std::string> path;
};

// Writes attribute values into data streams and decides which values go there.
class DataStreamWriterBase
{
public:
    virtual ~DataStreamWriterBase() = default;

    // Writes the request's bytes into the stream `*streamId`; a writer that creates the stream
    // sets the id.
    virtual void Write(const DataStreamWriteRequest& request, FileId* streamId) = 0;
    // Whether a value of that name and total size goes into a data stream.
    virtual bool ShouldUseDataStream(const std::string& name, std::uint64_t totalSize) = 0;
};
