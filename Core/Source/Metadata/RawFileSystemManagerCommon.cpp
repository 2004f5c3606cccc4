/*
 * Walks the directory tree in both directions over the store's records. Going up, each step reads
 * one backward record and takes the parent from its key; going down, each step lists the forward
 * records under a directory's link id. Ids and types come out of the record values through the
 * version's helper, while names and keys stay encrypted. Both walks loop instead of recursing and
 * remember the ids they met, so cyclic records cannot keep them running.
 */
#include "Metadata/RawFileSystemManagerCommon.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/Log/Logger.h"
#include "KeyStore/Common/KeyRangeQuery.h"
#include "KeyStore/Common/TupleKeyStore.h"
#include "Metadata/KvHelpers/KvHelperSupport.h"
#include "Metadata/KvHelpers/NameIv.h"
#include "Metadata/KvHelpers/NodeBwdBase.h"
#include "Metadata/KvHelpers/NodeFwdBase.h"

#include <unordered_set>
#include <utility>

namespace {

const Logger& RawTreeLogger()
{
    static const Logger logger("Metadata.RawFileSystem");
    return logger;
}

// The iterator comes back invalid when nothing matches, so callers test IsValid before they touch
// the key or value.
std::unique_ptr<TupleIterator> RawTreeRead(const TupleKeyStore& store, const TupleRange& range)
{
    return store.GetIterator(KeyRangeQuery::FromRange(range));
}

// One forward record held while the walk goes on, and the ids and type read from its value.
struct RawTreeRecord
{
    // Key and value are assigned from the iterator's tuples, because the record outlives the
    // iterator that read it.
    Tuple key;
    Tuple value;
    LinkId linkId;
    FileId fileId;
    FsEntry::Type type{};
};

// A directory of the walk whose children are not all visited yet.
struct RawTreeFrame
{
    RawTreeRecord directory;
    std::vector<RawTreeRecord> children;
    // Index of the next child to visit; once it equals the number of children, the directory
    // itself is due.
    std::size_t next = 0;
};

} // namespace

RawFileSystemManagerCommon::RawFileSystemManagerCommon(TupleKeyStore& store,
                                                       const NodeKvHelper& helper)
    : store(store)
    , helper(helper)
{}

FileId RawFileSystemManagerCommon::GetParentId(const FileId& id) const
{
    const auto iterator = RawTreeRead(store, NodeKvHelper::BwdBase::MakeBwdRange(id));
    if (!iterator->IsValid())
    {
        THROW_EXCEPTION(InvalidKeyException(), id);
    }
    return NodeKvHelper::BwdBase::GetParentId(iterator->GetKey());
}

// Climbs one parent at a time. With A holding B and B holding C, asking whether C lies below A
// reads B as the parent of C, then A as the parent of B, and answers true.
bool RawFileSystemManagerCommon::IsInSubtree(const FileId& root, const FileId& id) const
{
    // An entry is not below itself, and the filesystem root is below nothing; it must not reach
    // GetParentId, which throws for an id without a backward record.
    if (id.IsRoot() || id == root)
    {
        return false;
    }
    // Damaged records can make the backward chain a cycle; the climb then ends with false.
    std::unordered_set<FileId> climbed{id};
    FileId current = id;
    while (true)
    {
        const FileId parent = GetParentId(current);
        // The climb has to stop here, before the loop would ask for the parent of the filesystem
        // root. The answer is true only if that root is the one asked about.
        if (parent.IsRoot())
        {
            return parent == root;
        }
        if (parent == root)
        {
            return true;
        }
        // The set starts with id itself, so a chain that leads back to the starting entry is
        // caught as well.
        if (!climbed.insert(parent).second)
        {
            RawTreeLogger().Log(LogLevel::Warning, "Backward records of ", id, " form a cycle at ",
                                parent);
            return false;
        }
        current = parent;
    }
}

std::vector<SubtreeEntry>
RawFileSystemManagerCommon::EnumerateSubtree(const FileId& root, const FileId* rootParent) const
{
    const NodeKvHelper::FwdBase& fwd = helper.GetFwdHelper();
    const auto readRecord = [&fwd](const ConstTuple& key, const ConstTuple& value) {
        RawTreeRecord record;
        record.key.Assign(key);
        record.value.Assign(value);
        std::uint8_t type = 0;
        // Only the ids and the type are parsed; the null outputs skip the encrypted parts, which
        // remain available in the copied value.
        fwd.ParseValue(value, FwdEntryFields(nullptr, &record.linkId, &record.fileId, &type,
                                             nullptr, nullptr));
        record.type = static_cast<FsEntry::Type>(type);
        return record;
    };
    const auto readChildren = [this, &readRecord](const LinkId& directory) {
        std::vector<RawTreeRecord> children;
        const auto iterator =
            RawTreeRead(store, NodeKvHelper::FwdBase::MakeDirEntriesRange(directory));
        for (; iterator->IsValid(); iterator->MoveNext())
        {
            children.push_back(readRecord(iterator->GetKey(), iterator->GetValue()));
        }
        return children;
    };

    const FileId parent = rootParent != nullptr ? *rootParent : GetParentId(root);
    Tuple rootKey;
    {
        // The file id is what the records name; from version 11 a caller that walks the tree by
        // backward records holds the link id instead, which names the same record.
        const auto iterator =
            RawTreeRead(store, NodeKvHelper::FwdBase::MakeDirEntriesRange(parent));
        // A forward key is built from the name HMAC, not from an id, so the parent's records are
        // scanned until one value names root. The scan stops at the first match, when rootKey is
        // no longer empty.
        for (; iterator->IsValid() && rootKey.IsEmpty(); iterator->MoveNext())
        {
            const ConstTuple value = iterator->GetValue();
            if (fwd.GetEntryId(value) == root || fwd.GetLinkId(value) == root)
            {
                rootKey.Assign(iterator->GetKey());
            }
        }
    }
    std::vector<SubtreeEntry> entries;
    if (rootKey.IsEmpty())
    {
        return entries;
    }
    const auto rootIterator = RawTreeRead(store, KvHelperSupport::MakeSingleKeyRange(rootKey));
    // The record is read anew by its key and may have gone since the scan; the result is then the
    // same as for a root that was not found.
    if (!rootIterator->IsValid())
    {
        return entries;
    }

    const auto emit = [&entries](RawTreeRecord&& record) {
        SubtreeEntry entry;
        entry.id = record.fileId;
        entry.type = record.type;
        entry.key = std::move(record.key);
        entry.value = std::move(record.value);
        entries.push_back(std::move(entry));
    };

    // Post-order without recursion (fibers run on small stacks, and a damaged tree may be deep
    // or cyclic). Children of a directory lie under its link id, where creation registers them;
    // up to version 10 that is the one id of the entry.
    RawTreeRecord first = readRecord(rootIterator->GetKey(), rootIterator->GetValue());
    if (first.type != FsEntry::Type::Directory)
    {
        emit(std::move(first));
        return entries;
    }
    // The root's link id goes in first, so a descendant that points back to the root is not walked
    // again.
    std::unordered_set<LinkId> walked{first.linkId};
    std::vector<RawTreeRecord> children = readChildren(first.linkId);
    std::vector<RawTreeFrame> stack;
    stack.push_back({std::move(first), std::move(children), 0});
    // For a root R with a file a and a directory D that holds b, in that key order, the list
    // becomes a, b, D, R.
    while (!stack.empty())
    {
        RawTreeFrame& top = stack.back();
        if (top.next == top.children.size())
        {
            // The directory is moved out before pop_back destroys its frame; top is dangling from
            // there on.
            RawTreeRecord done = std::move(top.directory);
            stack.pop_back();
            emit(std::move(done));
            continue;
        }
        // The child is moved out and next advanced before anything is pushed, since push_back may
        // reallocate the stack and invalidate top.
        RawTreeRecord child = std::move(top.children[top.next++]);
        if (child.type != FsEntry::Type::Directory)
        {
            emit(std::move(child));
            continue;
        }
        if (!walked.insert(child.linkId).second)
        {
            // The record itself is listed, so that a purge removes it, but what lies below was
            // listed already.
            RawTreeLogger().Log(LogLevel::Warning, "Directory ", child.linkId,
                                " met again while enumerating the subtree of ", root,
                                "; not walked again");
            emit(std::move(child));
            continue;
        }
        std::vector<RawTreeRecord> grandChildren = readChildren(child.linkId);
        stack.push_back({std::move(child), std::move(grandChildren), 0});
    }
    return entries;
}

// Only the forward key is used; the entry's bwdKey is not looked at.
void RawFileSystemManagerCommon::DeleteSubtreeEntry(const SubtreeEntry& entry)
{
    const auto batch = store.CreateWriteBatch();
    batch->Delete(entry.key);
    store.Commit(batch);
}

RawFileSystemManagerBase::FsEntryResult
RawFileSystemManagerCommon::ReadFsEntry(const FileId& id) const
{
    FsEntryResult result;
    const auto iterator = RawTreeRead(store, NodeKvHelper::BwdBase::MakeBwdRange(id));
    // Taken before the validity test, so the mark is reported for a missing entry too.
    result.iteratorFlag = iterator->IsBypassed();
    if (iterator->IsValid())
    {
        const ConstTuple key = iterator->GetKey();
        NodeKvHelper::BwdBase::ParseKey(key, &result.parentId, &result.id, nullptr);
        result.type = static_cast<FsEntry::Type>(
            helper.GetFwdHelper().GetBwdHelper().GetType(iterator->GetValue()));
    }
    return result;
}

bool RawFileSystemManagerCommon::GetEntryParentAndType(const FileId& id, FileId* parentId,
                                                       FsEntry::Type* type)
{
    const FsEntryResult entry = ReadFsEntry(id);
    // ReadFsEntry sets the id only from a record it found, so nil means there was none, and both
    // outputs stay untouched.
    if (entry.id.IsNil())
    {
        return false;
    }
    *parentId = entry.parentId;
    *type = entry.type;
    return true;
}

RawFileSystemManagerBase::ListChildrenResult
RawFileSystemManagerCommon::ListChildren(const FileId& directory)
{
    ListChildrenResult result;
    const auto iterator = RawTreeRead(store, NodeKvHelper::FwdBase::MakeDirEntriesRange(directory));
    result.iteratorFlag = iterator->IsBypassed();
    for (; iterator->IsValid(); iterator->MoveNext())
    {
        RawChildEntry entry;
        // A record that fails to parse throws out of the loop, and the entries gathered so far are
        // lost with it.
        ParseChildRecord(iterator->GetKey(), iterator->GetValue(), &entry);
        result.entries.push_back(std::move(entry));
    }
    return result;
}

void RawFileSystemManagerCommon::ParseChildRecord(const ConstTuple& key, const ConstTuple& value,
                                                  RawChildEntry* out) const
{
    std::uint8_t type = 0;
    helper.GetFwdHelper().ParseValue(value, FwdEntryFields(&out->encryptedName, &out->linkId,
                                                           &out->fileId, &type, nullptr, nullptr));
    out->type = static_cast<FsEntry::Type>(type);
    // The forward key keeps the whole HMAC; its first 8 bytes make the IV.
    out->nameIv = MakeNameIv(KvHelperSupport::Payload(key.Get(3)));
}
