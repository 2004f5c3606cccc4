#pragma once

#include "Metadata/DataStream/DataStreamReaderBase.h"

// The reader of every filespace version: data streams are inert, so it reads nothing.
class NullDataStreamReader : public DataStreamReaderBase
{
public:
    std::uint64_t Read(const DataStreamReadRequest&, BasicMutableBuffer&) override { return 0; }
    std::uint64_t GetSize(const FileId&) override { return 0; }
};
