#pragma once

#include "Actors/PromiseMessage.h"
#include "BlockStore/Common/Block.h"
#include "BlockStore/LogStore/Helpers/BlockLayout.h"
#include "Common/BasicTypes/SecureString.h"
#include "Common/Buffers/BasicMutableBuffer.h"
#include "Common/Buffers/MemRange.h"
#include "ObjectStore/Common/GetObjectOptions.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace BlockStore {

// Everything one read request accumulates while its reads are in flight: built by the log store
// over the request's layout, filled by the block reader (one entry in each vector per scheduled
// read, in scheduling order), destroyed after the reads complete. The targets and blocks must
// outlive the reads, which write straight into them.
struct GetDataContext
{
    enum class SourceKind : std::uint8_t
    {
        Object = 0,
        SingleObjectFile = 1,
        HttpFile = 2,
    };

    // What the object store reported of one read, through the result pointers of its options.
    struct ReadRecord
    {
        SourceKind source = SourceKind::Object;
        // The remote cache served the read.
        bool servedByCache = false;
        // The remote cache reported a hit.
        bool cacheHit = false;
        // The length of the whole external content, when the URL store's answer gave it.
        std::optional<std::uint64_t> contentSize = std::nullopt;
    };

    // The records are reserved up front, one per block layout: the object store writes into them
    // through pointers, so they must never move. The other vectors are reserved alike, so that a
    // read of many blocks does not grow each of them step by step.
    GetDataContext(const RequestLayout* layout, const GetObjectOptions* readOptions,
                   const SecureString* cryptoKey)
        : layout(layout)
        , readOptions(readOptions)
        , cryptoKey(cryptoKey)
    {
        const std::size_t reads = layout->layouts.size();
        readRecords.reserve(reads);
        queries.reserve(reads);
        targets.reserve(reads);
        blocks.reserve(reads);
        expectedLengths.reserve(reads);
        sources.reserve(reads);
    }

    GetDataContext(const GetDataContext&) = delete;
    GetDataContext& operator=(const GetDataContext&) = delete;

    const RequestLayout* layout;
    // Only the retry choice and the remote-cache destination are used.
    const GetObjectOptions* readOptions;
    // The key of the file's HTTP pointers.
    const SecureString* cryptoKey;

    std::vector<FutureRef<MemRange>> queries;
    std::vector<std::shared_ptr<BasicMutableBuffer>> targets;
    std::vector<std::shared_ptr<Block>> blocks;
    std::vector<ReadRecord> readRecords;
    // Per read: the bytes it must return and what it read, for the message of a short read.
    std::vector<std::uint64_t> expectedLengths;
    std::vector<std::string> sources;
};

} // namespace BlockStore
