#pragma once

#include "Metadata/DataStream/DataStreamWriterBase.h"

// The writer of every filespace version: it never asks for a data stream and writes nothing, so
// every attribute value stays inline.
class NullDataStreamWriter : public DataStreamWriterBase
{
public:
    void Write(const DataStreamWriteRequest&, FileId*) override {}
    bool ShouldUseDataStream(const std::string&, std::uint64_t) override { return false; }
};
