#pragma once

#include "Common/Buffers/BasicMutableBuffer.h"
#include "Common/Buffers/MemRange.h"
#include "Common/FileId/FileId.h"
#include "Common/FileSpace/FilespaceVersion.h"
#include "Metadata/DataStream/DataStreamReaderBase.h"
#include "Metadata/DataStream/DataStreamWriterBase.h"
#include "Metadata/FsManagerEntryKey.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class Logger;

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

    // What the file-system actor offers a reader: read a stream's bytes at an offset into the
    // buffer (returns the count read), and a stream's size.
    struct ReaderInterface
    {
        std::function<std::uint64_t(const FileId&, std::uint64_t, BasicMutableBuffer*)> ReadData;
        std::function<std::uint64_t(const FileId&)> GetDataSize;
    };

    // What the file-system actor offers a writer: the full path of an entry, the creation of a
    // data-stream entry by path, a write of a byte range at an offset (the flag truncates the
    // stream first), and the actor's logger (not owned).
    struct WriterInterface
    {
        std::function<std::string(const FileId&)> GetFullPath;
        std::function<FsManager::EntryKey(const std::string&)> CreateDataStream;
        std::function<void(const FileId&, const MemRange&, std::uint64_t, bool)> WriteData;
        const Logger* logger = nullptr;
    };

    // The reader and the writer of the version. Throw InvalidConfigException "Invalid
    // configuration." for the unset version.
    static std::unique_ptr<DataStreamReaderBase> BuildReader(const Params& params,
                                                             const ReaderInterface& interface);
    static std::unique_ptr<DataStreamWriterBase> BuildWriter(const Params& params,
                                                             const WriterInterface& interface);
};
