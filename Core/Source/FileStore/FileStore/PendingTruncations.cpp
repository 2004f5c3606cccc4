/*
 * Keeps a map of unfinished truncations in step with records in the key store. Begin and Clear
 * commit to the store first and change the map only afterwards, so a failed commit leaves the map
 * as it was. Load rebuilds the map from the store and has to run before look-ups can see records
 * of an earlier run. The held and withheld marks live only in the map, and the queries answer from
 * it without touching the store.
 */
#include "FileStore/FileStore/PendingTruncations.h"

#include "Common/Tuple/Tuple.h"
#include "KeyStore/Common/KeyRangeQuery.h"
#include "KeyStore/Common/TupleIterator.h"
#include "KeyStore/Common/TupleKeyStore.h"
#include "KeyStore/Common/TupleWriteBatch.h"
#include "Metadata/KvHelpers/KvHelperSupport.h"
#include "Metadata/KvHelpers/MetadataKeySpaces.h"

#include <exception>
#include <utility>
#include <vector>

namespace FileStore {

namespace PendingTruncationsLocal {

// The node id comes before the file id, so that all records of one node share a prefix, which Load
// scans.
Tuple MakeKey(NodeId node, const FileId& id)
{
    return MakeAdaptiveTuple(MetadataKeySpace::PendingTruncations, static_cast<std::uint32_t>(node),
                             id);
}

// The size of a stored value; none when the value is not one uint64.
std::optional<std::uint64_t> ParseSize(const ConstTuple& value)
{
    // Any exception while decoding counts as "no size", so one bad record cannot stop Load from
    // reading the rest.
    try
    {
        if (value.Count() != 1)
        {
            return std::nullopt;
        }
        const TupleElement size = value.Get(0);
        const TupleElementType type = size.GetType();
        // Narrower unsigned types are taken as well: a size of 100 held as UInt8 yields the same
        // number as one held as UInt64.
        if (type != TupleElementType::UInt64 && type != TupleElementType::UInt32 &&
            type != TupleElementType::UInt8)
        {
            return std::nullopt;
        }
        return size.GetWord();
    }
    catch (const std::exception&)
    {
        return std::nullopt;
    }
}

} // namespace PendingTruncationsLocal

using namespace PendingTruncationsLocal;

PendingTruncations::PendingTruncations(std::shared_ptr<TupleKeyStore> store, NodeId nodeId)
    : store(std::move(store))
    , nodeId(nodeId)
{}

PendingTruncations::~PendingTruncations() = default;

std::size_t PendingTruncations::Load()
{
    // Filled aside and moved into place at the end, so an exception from the scan or the commit
    // leaves the current map whole.
    std::map<FileId, Entry> loaded;
    std::vector<Tuple> damaged;
    const KeyRangeQuery query(KvHelperSupport::MakePrefixRange(MakeAdaptiveTuple(
        MetadataKeySpace::PendingTruncations, static_cast<std::uint32_t>(nodeId))));
    for (const auto iterator = store->GetIterator(query); iterator->IsValid(); iterator->MoveNext())
    {
        const ConstTuple key = iterator->GetKey();
        const std::optional<std::uint64_t> size = ParseSize(iterator->GetValue());
        std::optional<FileId> id;
        try
        {
            // A key that does not have three elements, or whose third is not a file id, leaves
            // `id` empty, and the record is then dropped just like one with a bad value.
            if (key.Count() == 3)
            {
                id = key.Get(2).AsFileId();
            }
        }
        catch (const std::exception&)
        {}
        if (size && id)
        {
            // Marks the record as left by an earlier run and not held; `withheld` keeps its
            // default of false.
            loaded[*id] = Entry{*size, true, false};
        }
        else
        {
            damaged.push_back(Tuple::Concat(key, MemRange()));
        }
    }
    if (!damaged.empty())
    {
        const std::shared_ptr<TupleWriteBatch> batch = store->CreateWriteBatch();
        for (const Tuple& key : damaged)
        {
            batch->Delete(key);
        }
        store->Commit(batch);
    }
    pending = std::move(loaded);
    return damaged.size();
}

void PendingTruncations::Begin(const FileId& id, std::uint64_t size)
{
    const std::shared_ptr<TupleWriteBatch> batch = store->CreateWriteBatch();
    batch->Put(MakeKey(nodeId, id), MakeTuple(size));
    store->Commit(batch);
    // Only the size is assigned, so the marks of an existing entry survive. A record loaded with
    // size 4096 and begun again with 1024 still counts as left by an earlier run, now with 1024; a
    // new entry starts with every mark false.
    pending[id].size = size;
}

std::optional<std::uint64_t> PendingTruncations::Find(const FileId& id) const
{
    const auto found = pending.find(id);
    if (found == pending.end())
    {
        return std::nullopt;
    }
    return found->second.size;
}

void PendingTruncations::Hold(const FileId& id)
{
    // Throws std::out_of_range when the file has no record, rather than creating one that the
    // store does not know.
    Entry& entry = pending.at(id);
    entry.held = true;
    entry.withheld = false;
}

void PendingTruncations::Withhold(const FileId& id)
{
    pending.at(id).withheld = true;
}

bool PendingTruncations::IsWithheld(const FileId& id) const
{
    const auto found = pending.find(id);
    return found != pending.end() && found->second.withheld;
}

void PendingTruncations::EndWithholding(const FileId& id)
{
    if (const auto found = pending.find(id); found != pending.end())
    {
        found->second.withheld = false;
    }
}

// Returns a copy, so the caller may end the withholding of files or clear them while walking the
// list.
std::vector<FileId> PendingTruncations::GetWithheld() const
{
    std::vector<FileId> withheld;
    for (const auto& [id, entry] : pending)
    {
        if (entry.withheld)
        {
            withheld.push_back(id);
        }
    }
    return withheld;
}

bool PendingTruncations::IsHeld(const FileId& id) const
{
    const auto found = pending.find(id);
    return found != pending.end() && found->second.held;
}

// A size of 0 is a real truncation to nothing; only an empty optional means that there is no such
// record.
std::optional<std::uint64_t> PendingTruncations::FindLeftByEarlierRun(const FileId& id) const
{
    const auto found = pending.find(id);
    if (found == pending.end() || !found->second.leftByEarlierRun)
    {
        return std::nullopt;
    }
    return found->second.size;
}

std::map<FileId, std::uint64_t> PendingTruncations::GetAll() const
{
    std::map<FileId, std::uint64_t> all;
    for (const auto& [id, entry] : pending)
    {
        all.emplace(id, entry.size);
    }
    return all;
}

void PendingTruncations::Clear(const FileId& id)
{
    if (pending.count(id) == 0)
    {
        return;
    }
    const std::shared_ptr<TupleWriteBatch> batch = store->CreateWriteBatch();
    batch->Delete(MakeKey(nodeId, id));
    store->Commit(batch);
    // Erases by key rather than by an iterator found earlier, because the commit may suspend this
    // fiber while another one changes the map. If the commit throws, the entry stays and Clear can
    // be called again.
    pending.erase(id);
}

} // namespace FileStore
