/*
 * Keeps one node's traffic counters in memory and stores them as absolute totals. Init fills the
 * entry map from the store, the Add methods raise totals and mark entries dirty, and Flush writes
 * the dirty ones. ReadAll looks only at stored records, so a caller that wants this node's latest
 * counts flushes first, as LogStore::GetIOStats does.
 */
#include "BlockStore/LogStore/IOStatsUpdater.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/FileSpace/FilespaceContext.h"
#include "KeyStore/Common/KeyRangeQuery.h"
#include "KeyStore/Common/TupleKeyStore.h"
#include "Metadata/KvHelpers/StatsKvHelper.h"

namespace BlockStore {

namespace IOStatsUpdaterLocal {

// Object reads and external (single-object or HTTP) reads share the shape of a read-traffic
// record: direct reads, direct bytes, cached reads, cached bytes, hits, others.
constexpr IOStats::Type ObjectReadTypes[6] = {3, 2, 9, 10, 11, 12};
// The positions matter, not the numeric order: 3 cached reads with 2 hits and 1 other add 3 to
// type 13, 2 to type 15 and 1 to type 16.
constexpr IOStats::Type ExternalReadTypes[6] = {8, 7, 13, 14, 15, 16};

FilespaceVersion Resolve(FilespaceVersion version)
{
    return version == FilespaceVersion::Unknown ? CurrentFilespaceContext().GetFilespaceVersion()
                                                : version;
}

} // namespace IOStatsUpdaterLocal

IOStatsUpdater::IOStatsUpdater(NodeId node, TupleKeyStore& store, FilespaceVersion version)
    : node(node)
    , store(store)
    , version(IOStatsUpdaterLocal::Resolve(version))
{
    entries.max_load_factor(1.0f);
    // The parameter hides the member of the same name and may still be Unknown; this->version is
    // the resolved one.
    KeyStackVersion keyStack = MakeKeyStackVersion(this->version);
    valueHelper = CreateBasicTypesKvHelper(keyStack);
    keyHelper = CreateStatsKvHelper(this->version);
}

void IOStatsUpdater::Register(IOStats::Type type, std::optional<IOStats::SubType> subType)
{
    Entry entry;
    entry.key = keyHelper->CreateIOStatsKey(node, type, subType);
    // The range starts and ends at the same key, so it looks up this one counter's record.
    std::unique_ptr<TupleIterator> iterator =
        store.GetIterator(KeyRangeQuery(TupleRange(entry.key, entry.key)));
    if (iterator->IsValid())
    {
        valueHelper->ParseUint64Value(iterator->GetValue(), entry.total);
    }
    // Registering a counter again replaces its entry with the stored total, and additions not yet
    // flushed are lost with the old one.
    entries.insert_or_assign(CounterId(type, subType), std::move(entry));
}

void IOStatsUpdater::Init()
{
    for (IOStats::Type type : {0, 1, 4, 5, 6, 3, 2, 9, 10, 12, 11, 8, 7, 13, 14, 16, 15})
    {
        Register(type, std::nullopt);
    }
    if (version >= FilespaceVersion::V9)
    {
        // These are the types of ExternalReadTypes, registered a second time under the subtype
        // that AddHttpReads uses.
        for (IOStats::Type type : {8, 7, 13, 14, 16, 15})
        {
            Register(type, IOStats::SubType{0});
        }
    }
}

void IOStatsUpdater::Add(IOStats::Type type, std::optional<IOStats::SubType> subType,
                         std::uint64_t amount)
{
    auto found = entries.find(CounterId(type, subType));
    if (found == entries.end())
    {
        // Only the HTTP counters are missing, below version 9 or before Init: no record may be
        // written without its key, so the count is dropped.
        return;
    }
    found->second.total += amount;
    // This also overwrites Writing, which is how a flush waiting on its commit learns that the
    // total has moved on.
    found->second.state = EntryState::Dirty;
}

void IOStatsUpdater::AddObjectWrites(std::uint64_t count, std::uint64_t bytes)
{
    if (count == 0)
    {
        return;
    }
    Add(1, std::nullopt, count);
    Add(0, std::nullopt, bytes);
}

// The types follow the order direct reads, direct bytes, cached reads, cached bytes, hits, others.
// Bytes are counted only along with a nonzero number of reads, and zero amounts are skipped so
// that they don't make a counter dirty.
void IOStatsUpdater::AddReads(const ReadTraffic& traffic, const IOStats::Type (&types)[6],
                              std::optional<IOStats::SubType> subType)
{
    if (traffic.reads != 0)
    {
        Add(types[0], subType, traffic.reads);
        if (traffic.bytes != 0)
        {
            Add(types[1], subType, traffic.bytes);
        }
    }
    if (traffic.cacheReads != 0)
    {
        Add(types[2], subType, traffic.cacheReads);
        if (traffic.cacheBytes != 0)
        {
            Add(types[3], subType, traffic.cacheBytes);
        }
    }
    if (traffic.cacheMisses != 0)
    {
        Add(types[5], subType, traffic.cacheMisses);
    }
    if (traffic.cacheHits != 0)
    {
        Add(types[4], subType, traffic.cacheHits);
    }
}

void IOStatsUpdater::AddObjectReads(const ReadTraffic& traffic)
{
    AddReads(traffic, IOStatsUpdaterLocal::ObjectReadTypes, std::nullopt);
}

void IOStatsUpdater::AddExternalReads(const ReadTraffic& traffic)
{
    AddReads(traffic, IOStatsUpdaterLocal::ExternalReadTypes, std::nullopt);
}

// LogStore::CollectReads passes the same reads to AddExternalReads as well, so one HTTP read
// raises type 8 both without a subtype and with subtype 0.
void IOStatsUpdater::AddHttpReads(const ReadTraffic& traffic)
{
    AddReads(traffic, IOStatsUpdaterLocal::ExternalReadTypes, IOStats::SubType{0});
}

void IOStatsUpdater::Flush()
{
    // Commits suspend inside this loop, and the iteration stays valid because Add never inserts
    // into the map; Register must not run meanwhile.
    for (auto& [id, entry] : entries)
    {
        if (entry.state != EntryState::Dirty)
        {
            continue;
        }
        // Set before the store is called, so that an addition made during the wait can be told
        // apart. If 10 is being written and 5 is added, the total is 15 and the entry Dirty, and
        // the next flush writes 15.
        entry.state = EntryState::Writing;
        try
        {
            std::shared_ptr<TupleWriteBatch> batch = store.CreateWriteBatch();
            batch->Put(entry.key, valueHelper->MakeUint64Value(entry.total));
            store.Commit(std::move(batch));
        }
        catch (...)
        {
            // Writing the total again is harmless even if the failed commit did reach the store,
            // because the record holds the total and not an increment.
            entry.state = EntryState::Dirty;
            throw;
        }
        // An addition made while the commit was awaited set it dirty again: keep that.
        if (entry.state == EntryState::Writing)
        {
            entry.state = EntryState::Clean;
        }
    }
}

IOStats IOStatsUpdater::ReadAll() const
{
    IOStats sum;
    std::unique_ptr<TupleIterator> iterator =
        store.GetIterator(KeyRangeQuery(StatsKvHelper::MakeIOStatsRange()));
    // The range is not limited to this node, so records of the same type from different nodes add
    // up in one field.
    for (; iterator->IsValid(); iterator->MoveNext())
    {
        const ConstTuple key = iterator->GetKey();
        const IOStats::Type type = keyHelper->GetIOStatsType(key);
        const std::optional<IOStats::SubType> subType = keyHelper->GetIOStatsSubType(key);
        std::uint64_t value = 0;
        valueHelper->ParseUint64Value(iterator->GetValue(), value);
        if (subType)
        {
            AggregateSubStat(type, *subType, value, sum);
        }
        else if (std::uint64_t* field = sum.FieldOf(type))
        {
            *field += value;
        }
    }
    return sum;
}

void IOStatsUpdater::AggregateSubStat(IOStats::Type type, IOStats::SubType subType,
                                      std::uint64_t value, IOStats& sum)
{
    // Checked before the field look-up, so an unsupported subtype throws whatever the type is, and
    // ReadAll then returns no sum at all.
    if (subType != 0)
    {
        THROW_EXCEPTION(NotImplementedException(), "IO stats subtype", static_cast<int>(subType));
    }
    if (std::uint64_t* field = sum.SubTypeFieldOf(type))
    {
        *field += value;
    }
}

} // namespace BlockStore
