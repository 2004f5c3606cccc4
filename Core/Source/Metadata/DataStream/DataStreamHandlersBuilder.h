#pragma once

#include "Common/Buffers/BasicMutableBuffer.h"
#include "Common/Buffers/Range.h"
#include "Common/FileId/FileId.h"
#include "Common/FileSpace/FilespaceVersion.h"
#include "Metadata/DataStream/DataStreamReaderBase.h"
#include "Metadata/DataStream/DataStreamWriterBase.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

// The one place where the data-stream reader and writer of a filespace version are chosen. Every
// known version gets the null pair; the interfaces are what a real stream implementation would
// be built over, and the null handlers keep none of them.
class DataStreamHandlersBuilder
{
public:
    struct Params
    {
        FilespaceVersion version;
    };

    // What the file-system actor offers a reader: read a stream's bytes at an offset, and a
    // stream's size.
    struct ReaderInterface
    {
        std::function<std::uint64_t(const FileId&, std::uint64_t, BasicMutableBuffer&)> read;
        std::function<std::uint64_t(const FileId&)> getSize;
    };

    // What the file-system actor offers a writer: the path of a file id, and a write of a byte
    // range at an offset (the flag truncates first).
    struct WriterInterface
    {
        std::function<std::string(const FileId&)> getPath;
        std::function<void(const FileId&, const Range<char>&, std::uint64_t, bool)> write;
    };

    // The reader and the writer of the version. Throw InvalidConfigException "Invalid
    // configuration." for the unset version.
    static std::unique_ptr<DataStreamReaderBase> BuildReader(const Params& params,
                                                             const ReaderInterface& interface);
    static std::unique_ptr<DataStreamWriterBase> BuildWriter(const Params& params,
                                                             const WriterInterface& interface);
};
