/*
 * Hands out ascending file ids from memory while the store's record holds a bound that is written
 * ahead of them. Ids from next up to, but not including, persisted can be given out without a
 * write; when the two meet, a new step is reserved. Start has to run before the first
 * GenerateFileId, since it loads both values, and Stop lowers the record to the first unused id.
 */
#include "Metadata/VersionFileIdGenerator.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/Log/Logger.h"
#include "KeyStore/Common/KeyRangeQuery.h"
#include "KeyStore/Common/TupleKeyStore.h"
#include "Metadata/KvHelpers/KeyValueParseException.h"
#include "Metadata/KvHelpers/KvHelperSupport.h"

#include <algorithm>
#include <utility>

namespace {

const Logger& FileIdGeneratorLogger()
{
    static const Logger logger("Metadata.FileIdGenerator");
    return logger;
}

constexpr std::uint8_t GeneratorKeySpace = 0;
constexpr std::uint8_t GeneratorRecordKind = 5;

} // namespace

// Until Start, next mainly carries the node id, which Start and Persist take from it.
VersionFileIdGenerator::VersionFileIdGenerator(TupleKeyStore* store, NodeId node,
                                               std::optional<FileId> hint,
                                               std::vector<PreassignedFileId> preassigned)
    : store(store)
    , next(node, 0)
    , persisted(node, 0)
    , hint(std::move(hint))
    , preassigned(std::move(preassigned))
{}

Tuple VersionFileIdGenerator::MakeKey(NodeId node)
{
    return MakeTuple(GeneratorKeySpace, GeneratorRecordKind, static_cast<std::uint32_t>(node));
}

void VersionFileIdGenerator::Start()
{
    const NodeId node = next.GetNodeId();
    const Tuple key = MakeKey(node);
    // A node without a record begins at counter 1, not 0.
    FileId loaded(node, 1);
    {
        // The block releases the iterator before the record may be written further down.
        const auto iterator =
            store->GetIterator(KeyRangeQuery::FromRange(KvHelperSupport::MakeSingleKeyRange(key)));
        if (iterator->IsValid())
        {
            // The record comes from the hub as much as from this client: an id of another node
            // or a value of another kind would make this generator repeat or borrow ids.
            const ConstTuple value = iterator->GetValue();
            // The order matters: the count guards Get(0), and the type check guards AsFileId.
            if (value.Count() == 0 || value.Get(0).GetType() != TupleElementType::Version ||
                value.Get(0).AsFileId().GetNodeId() != node)
            {
                THROW_EXCEPTION(KeyValueParseException(), "VersionFileIdGenerator::Start",
                                "the next file ID record holds no ID of this node", key.ToString(),
                                value.ToString());
            }
            loaded = value.Get(0).AsFileId();
        }
    }
    // Equal values mean nothing is reserved yet. From a record of 1, the first generated id writes
    // 10001 and ids 1 to 10000 follow without a write; the request after those writes 20001.
    next = persisted = loaded;
    if (!hint)
    {
        FileIdGeneratorLogger().Log(LogLevel::Info, "Loaded next file ID: ", next);
        return;
    }
    if (hint->GetNodeId() != next.GetNodeId())
    {
        THROW_EXCEPTION(AssertionFailedException(
                            "Node ID mismatch between hinted next file ID and persisted one"),
                        *hint, next);
    }
    // The nodes are equal here, so this compares counters. A hint that is equal or behind is
    // ignored, because going back could repeat ids.
    if (next < *hint)
    {
        next = FileId(node, hint->GetCounter());
        FileIdGeneratorLogger().Log(LogLevel::Info, "Using hinted next file ID: ", next,
                                    " (instead of loaded one: ", loaded, ")");
        Persist(next);
        FileIdGeneratorLogger().Log(LogLevel::Info, "Persisted next file ID: ", next);
    }
    else
    {
        FileIdGeneratorLogger().Log(LogLevel::Info, "Hinted next file ID (", *hint,
                                    ") is not larger than the persisted one (", next, ")");
    }
}

void VersionFileIdGenerator::Stop()
{
    // After ids 1 to 3, next is 4 and the record 10001; writing 4 lets the next start continue
    // there. The values are also equal when a step was used up exactly.
    if (next == persisted)
    {
        return;
    }
    Persist(next);
    FileIdGeneratorLogger().Log(LogLevel::Info, "Persisted next file ID: ", next);
}

FileId VersionFileIdGenerator::GenerateFileId(const EntryKey& key)
{
    const auto promised =
        std::find_if(preassigned.begin(), preassigned.end(),
                     [&key](const PreassignedFileId& candidate) { return candidate.key == key; });
    // A promised id neither advances next nor is removed from the list, so the same key gets the
    // same id on each call.
    if (promised != preassigned.end())
    {
        return promised->id;
    }
    // Reserving comes first, so a failed write leaves next unchanged and no id is lost.
    EnsureReserved();
    const FileId id = next;
    next = NextFileId(next);
    return id;
}

FileId VersionFileIdGenerator::NextFileId(const FileId& id)
{
    // A nil id asks for the next free id; it is returned without being consumed.
    if (id.IsNil())
    {
        return next;
    }
    return FileId(id.ToVersion() + 1);
}

void VersionFileIdGenerator::EnsureReserved()
{
    if (next < persisted)
    {
        return;
    }
    const FileId bound(next.ToVersion() + ReservedIds);
    FileIdGeneratorLogger().Log(LogLevel::Debug, "Persisted next file ID: ", bound);
    Persist(bound);
}

void VersionFileIdGenerator::Persist(const FileId& id)
{
    const auto batch = store->CreateWriteBatch();
    batch->Put(MakeKey(next.GetNodeId()), MakeTuple(id));
    store->Commit(batch);
    store->Flush();
    // Moved only after the commit and flush have returned: if either throws, the old bound stays
    // in force and the next call writes again.
    persisted = id;
}
