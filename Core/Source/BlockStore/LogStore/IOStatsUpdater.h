#pragma once

#include "Common/BasicTypes/Version.h"
#include "Common/FileSpace/FilespaceVersion.h"
#include "Common/Tuple/Tuple.h"
#include "Metadata/KvHelpers/BasicTypes/BasicTypesKvHelperBase.h"
#include "Metadata/KvHelpers/StatsKvHelperBase.h"
#include "ObjectLayout/IOStats.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>

class TupleKeyStore;

namespace BlockStore {

// The running totals of one node's object-store traffic, kept in the metadata store as one
// record per counter and node. Totals are absolute, so a node that restarts continues from its
// stored values and the records of different nodes never collide; summing every node's records
// gives the filespace's IO statistics.
//
// Used only from the log store actor. A flush suspends the fiber at each commit; an addition made
// meanwhile keeps its counter dirty for the next flush, so nothing is lost.
class IOStatsUpdater
{
public:
    // What a batch of reads moved, in this order: direct reads and their bytes, reads through the
    // remote cache and their bytes, and of those the reported hits and the others.
    struct ReadTraffic
    {
        std::uint64_t reads = 0;
        std::uint64_t bytes = 0;
        std::uint64_t cacheReads = 0;
        std::uint64_t cacheBytes = 0;
        std::uint64_t cacheHits = 0;
        std::uint64_t cacheMisses = 0;

        friend bool operator==(const ReadTraffic&, const ReadTraffic&) = default;
    };

    // The store is not owned and must outlive the updater. Makes the key and value helpers of the
    // filespace version (an unset version is the process's). Throws as the helpers' factories do.
    IOStatsUpdater(NodeId node, TupleKeyStore& store, FilespaceVersion version);

    // Registers every counter of this node, loading its stored total (0 when none): 17 counters,
    // and from filespace version 9 on 6 more with subtype 0. Key-store failures propagate.
    void Init();

    // Objects uploaded: type 1 += count, type 0 += bytes; nothing when count is 0.
    void AddObjectWrites(std::uint64_t count, std::uint64_t bytes);
    // Reads of the filespace's own objects (types 3, 2, 9, 10, 11, 12).
    void AddObjectReads(const ReadTraffic& traffic);
    // Reads of single-object external files (types 8, 7, 13, 14, 15, 16).
    void AddExternalReads(const ReadTraffic& traffic);
    // Reads of files reached by HTTP: the same types with subtype 0. Below filespace version 9
    // those counters do not exist and the counts are dropped.
    void AddHttpReads(const ReadTraffic& traffic);

    // Writes every dirty counter, each in a batch of its own. A failed commit leaves its counter
    // and the later ones dirty and propagates.
    void Flush();

    // The sum of every node's stored records. Throws NotImplementedException for a record with a
    // subtype other than 0, and what the key store throws.
    IOStats ReadAll() const;

    // Adds a subtype counter's value into the sum; a subtype other than 0 throws
    // NotImplementedException "This operation is not implemented.", types without a subtype
    // field are skipped.
    static void AggregateSubStat(IOStats::Type type, IOStats::SubType subType, std::uint64_t value,
                                 IOStats& sum);

    // The number of registered counters.
    std::size_t GetCounterCount() const { return entries.size(); }

private:
    enum class EntryState : std::uint8_t
    {
        Clean = 0,
        Dirty = 1,
        Writing = 2,
    };

    struct Entry
    {
        Tuple key;
        std::uint64_t total = 0;
        EntryState state = EntryState::Clean;
    };

    struct CounterIdHash
    {
        std::size_t operator()(
            const std::pair<IOStats::Type, std::optional<IOStats::SubType>>& id) const noexcept
        {
            return (static_cast<std::size_t>(id.first) << 9) ^
                   (id.second ? 0x100u | *id.second : 0u);
        }
    };

    using CounterId = std::pair<IOStats::Type, std::optional<IOStats::SubType>>;

    void Register(IOStats::Type type, std::optional<IOStats::SubType> subType);
    void Add(IOStats::Type type, std::optional<IOStats::SubType> subType, std::uint64_t amount);
    void AddReads(const ReadTraffic& traffic, const IOStats::Type (&types)[6],
                  std::optional<IOStats::SubType> subType);

    NodeId node;
    TupleKeyStore& store;
    FilespaceVersion version;
    std::unordered_map<CounterId, Entry, CounterIdHash> entries;
    std::unique_ptr<BasicTypesKvHelperBase> valueHelper;
    std::unique_ptr<StatsKvHelperBase> keyHelper;
};

} // namespace BlockStore
