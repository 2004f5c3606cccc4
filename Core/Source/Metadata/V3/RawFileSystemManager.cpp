/*
 * Reads, lists and deletes version-3 path records in their stored form, with no name or key
 * decrypted. Lookups by id take two steps: the backward record of the id gives the parent, then
 * the parent's forward records are scanned for the one carrying that id. EnumerateSubtree turns
 * the forward records below a root into entries that hold their record keys, and DeleteFsEntry
 * turns one such entry into one write batch. The methods share only the borrowed store, so each
 * call sees what the store holds at that moment.
 */
#include "Metadata/V3/RawFileSystemManager.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/Log/Logger.h"
#include "ConfigManager/KeyRangeQueries.h"
#include "KeyStore/Common/KeyRangeQuery.h"
#include "KeyStore/Common/TupleKeyStore.h"
#include "KeyStore/Common/TupleWriteBatch.h"
#include "Metadata/KvHelpers/V3/PathKvHelper.h"

#include <optional>
#include <unordered_set>
#include <utility>

namespace V3 {

namespace {

const Logger& V3RawTreeLogger()
{
    // Built on first use, so it does not depend on the order in which static objects are
    // initialised.
    static const Logger logger("Metadata.V3.RawFileSystem");
    return logger;
}

// The query names one complete key, so at most one record matches: callers test IsValid once and
// never advance, and an invalid iterator means the entry has no backward record.
std::unique_ptr<TupleIterator> V3ReadBwd(const TupleKeyStore& store, const FileId& id)
{
    return store.GetIterator(MakeSingleKeyQuery(PathKvHelper::MakeBwdKey(id)));
}

std::unique_ptr<TupleIterator> V3ReadChildren(const TupleKeyStore& store, const FileId& directory)
{
    return store.GetIterator(KeyRangeQuery::FromRange(PathKvHelper::FwdRangeOfParent(directory)));
}

// One forward record held while the walk goes on.
struct V3TreeRecord
{
    // A Tuple rather than the iterator's ConstTuple, because the record is used after
    // V3ReadDirectory has destroyed its iterator.
    Tuple key;
    FileId id;
    FsEntry::Type type{};
};

// The IV and the encrypted name are parsed only because ParseFwdValue hands them out; they are
// dropped, since the walk needs just the key, the id and the type.
V3TreeRecord V3ReadRecord(const ConstTuple& key, const ConstTuple& value)
{
    V3TreeRecord record;
    record.key.Assign(key);
    std::string iv;
    MutableBuffer name;
    PathKvHelper::ParseFwdValue(value, iv, name, record.id, record.type);
    return record;
}

// A directory of the walk whose children are not all visited yet.
struct V3TreeFrame
{
    V3TreeRecord directory;
    std::vector<V3TreeRecord> children;
    // Index of the first child not yet taken, from 0 to children.size(); at the upper end the
    // directory itself is due to be listed.
    std::size_t next = 0;
};

// Reads the whole directory before the walk goes deeper, so no iterator stays open from one level
// to the next. The price is memory for the child records of the directories on the current path.
std::vector<V3TreeRecord> V3ReadDirectory(const TupleKeyStore& store, const FileId& directory)
{
    std::vector<V3TreeRecord> children;
    const auto iterator = V3ReadChildren(store, directory);
    for (; iterator->IsValid(); iterator->MoveNext())
    {
        children.push_back(V3ReadRecord(iterator->GetKey(), iterator->GetValue()));
    }
    return children;
}

} // namespace

RawFileSystemManager::RawFileSystemManager(TupleKeyStore& store)
    : store(store)
{}

std::vector<SubtreeEntry> RawFileSystemManager::EnumerateSubtree(const FileId& root,
                                                                 const FileId* rootParent) const
{
    std::vector<SubtreeEntry> entries;
    FileId parent;
    if (rootParent != nullptr)
    {
        // Taken as given. If the root's backward record names another parent, collect leaves the
        // root out while its descendants are still walked.
        parent = *rootParent;
    }
    else
    {
        const auto bwd = V3ReadBwd(store, root);
        if (!bwd->IsValid())
        {
            return entries;
        }
        std::string iv;
        MutableBuffer name;
        MutableBuffer key;
        PathKvHelper::ParseBwdValue(bwd->GetValue(), parent, iv, name, key);
    }

    std::optional<V3TreeRecord> first;
    {
        // Forward records are grouped by parent and not addressable by child id, hence the scan.
        // Only the id is read from each record until one matches; the first match ends the search.
        const auto iterator = V3ReadChildren(store, parent);
        for (; iterator->IsValid(); iterator->MoveNext())
        {
            FileId id;
            PathKvHelper::ParseFwdValueEncrypted(iterator->GetValue(), id);
            if (id == root)
            {
                first = V3ReadRecord(iterator->GetKey(), iterator->GetValue());
                break;
            }
        }
    }
    if (!first)
    {
        return entries;
    }

    // An entry is listed with its backward record only when that record agrees with the forward
    // record the walk came by: a forward record that another parent's move left behind is not
    // the entry's place.
    const auto collect = [this, &entries](V3TreeRecord&& record) {
        SubtreeEntry entry;
        entry.id = record.id;
        entry.type = record.type;
        // Must be read before the next line moves the key away.
        const FileId named = PathKvHelper::GetKeyFileId(record.key);
        entry.key = std::move(record.key);
        const auto bwd = V3ReadBwd(store, entry.id);
        // Without a backward record the entry is still listed, with bwdKey left empty, and
        // DeleteFsEntry then skips the backward deletion.
        if (bwd->IsValid())
        {
            const ConstTuple value = bwd->GetValue();
            // For example, if X moved from A to B but A's forward record stayed, the walk through
            // A finds B in the backward record and drops X, while a walk through B lists it.
            if (PathKvHelper::BwdGetParentId(value) != named)
            {
                return;
            }
            entry.parentId = named;
            entry.bwdKey = PathKvHelper::MakeBwdKey(entry.id);
            PathKvHelper::BwdGetSharedTo(value, entry.sharedTo);
        }
        entries.push_back(std::move(entry));
    };

    // Post-order without recursion: the actors' fibers run on small stacks, and damaged records
    // can make the tree deep or lead the walk back to a directory it is already in.
    if (first->type != FsEntry::Type::Directory)
    {
        collect(std::move(*first));
        return entries;
    }
    // The root is entered at once, so a damaged record that leads back to it is not walked again.
    std::unordered_set<FileId> walked{first->id};
    std::vector<V3TreeFrame> stack;
    {
        // Read in its own statement while first is intact; the next line moves the record into the
        // frame.
        std::vector<V3TreeRecord> children = V3ReadDirectory(store, first->id);
        stack.push_back({std::move(*first), std::move(children), 0});
    }
    while (!stack.empty())
    {
        // This reference ends with pop_back and may dangle once push_back reallocates the stack,
        // so whatever is needed later is moved out of the frame first.
        V3TreeFrame& top = stack.back();
        if (top.next == top.children.size())
        {
            V3TreeRecord done = std::move(top.directory);
            stack.pop_back();
            collect(std::move(done));
            continue;
        }
        // The index advances before the child is handled, so the frame resumes at the next child
        // after a descent. With root R holding file a and directory D, and D holding file b, the
        // result is a, b, D, R.
        V3TreeRecord child = std::move(top.children[top.next++]);
        if (child.type != FsEntry::Type::Directory)
        {
            collect(std::move(child));
            continue;
        }
        if (!walked.insert(child.id).second)
        {
            // The record itself is listed, so that a purge removes it; what lies below was
            // listed already.
            V3RawTreeLogger().Log(LogLevel::Warning, "Directory ", child.id,
                                  " met again while enumerating the subtree of ", root,
                                  "; not walked again");
            collect(std::move(child));
            continue;
        }
        std::vector<V3TreeRecord> grandChildren = V3ReadDirectory(store, child.id);
        stack.push_back({std::move(child), std::move(grandChildren), 0});
    }
    return entries;
}

// Removes the records of this one entry and nothing below it. Callers purging a subtree should
// keep the order of EnumerateSubtree: were a directory's forward record deleted before its
// children's, an interrupted purge would leave children that a new walk from the root no longer
// reaches.
void RawFileSystemManager::DeleteFsEntry(const SubtreeEntry& entry)
{
    const auto batch = store.CreateWriteBatch();
    batch->Delete(entry.key);
    if (!entry.bwdKey.IsEmpty())
    {
        batch->Delete(entry.bwdKey);
    }
    if (entry.type == FsEntry::Type::Link)
    {
        batch->Delete(PathKvHelper::MakeLinkKey(entry.id));
    }
    store.Commit(batch);
}

void RawFileSystemManager::DeleteSubtreeEntry(const SubtreeEntry& entry)
{
    DeleteFsEntry(entry);
}

bool RawFileSystemManager::TryGetParentKeyInfo(const FileId& id, FileId* parentId, std::string* iv,
                                               MutableBuffer* encryptedName,
                                               MutableBuffer* wrappedKey) const
{
    const auto iterator = V3ReadBwd(store, id);
    if (!iterator->IsValid())
    {
        return false;
    }
    // Everything is parsed before any output is written: a malformed record fails the call
    // without leaving a parent beside stale key bytes.
    FileId parent;
    std::string ivText;
    MutableBuffer name;
    MutableBuffer key;
    PathKvHelper::ParseBwdValue(iterator->GetValue(), parent, ivText, name, key);
    if (parentId != nullptr)
    {
        *parentId = parent;
    }
    if (iv != nullptr)
    {
        *iv = std::move(ivText);
    }
    if (encryptedName != nullptr)
    {
        *encryptedName = std::move(name);
    }
    if (wrappedKey != nullptr)
    {
        *wrappedKey = std::move(key);
    }
    return true;
}

bool RawFileSystemManager::ReadBwdRecord(const FileId& id, FileId* parentId, std::string* nameIv,
                                         MutableBuffer* encryptedName,
                                         MutableBuffer* encryptedFwdKey)
{
    return TryGetParentKeyInfo(id, parentId, nameIv, encryptedName, encryptedFwdKey);
}

RawFileSystemManagerBase::ListChildrenResult
RawFileSystemManager::ListDirRecords(const FileId& directory) const
{
    ListChildrenResult result;
    const auto iterator = V3ReadChildren(store, directory);
    for (; iterator->IsValid(); iterator->MoveNext())
    {
        RawChildEntry entry;
        FileId id;
        PathKvHelper::ParseFwdValue(iterator->GetValue(), entry.nameIv, entry.encryptedName, id,
                                    entry.type);
        // An entry has a single id in this layout, so it serves as link id and file id alike.
        entry.linkId = id;
        entry.fileId = id;
        result.entries.push_back(std::move(entry));
    }
    return result;
}

RawFileSystemManagerBase::ListChildrenResult
RawFileSystemManager::ListChildren(const FileId& directory)
{
    return ListDirRecords(directory);
}

RawFileSystemManagerBase::FsEntryResult RawFileSystemManager::ReadFsEntry(const FileId&) const
{
    THROW_EXCEPTION(NotImplementedException());
}

bool RawFileSystemManager::TryGetFsEntryType(const FileId& id, FileId* parentId,
                                             FsEntry::Type* type) const
{
    FileId parent;
    {
        const auto bwd = V3ReadBwd(store, id);
        if (!bwd->IsValid())
        {
            return false;
        }
        std::string iv;
        MutableBuffer name;
        MutableBuffer key;
        PathKvHelper::ParseBwdValue(bwd->GetValue(), parent, iv, name, key);
    }
    *parentId = parent;
    // The parent output is already written here, so a false return after the scan leaves it set,
    // whereas a missing backward record leaves both outputs untouched.
    const auto iterator = V3ReadChildren(store, parent);
    for (; iterator->IsValid(); iterator->MoveNext())
    {
        std::string iv;
        MutableBuffer name;
        FileId entry;
        // Each pass overwrites the type output; returning at the match is what keeps the right one
        // in it.
        PathKvHelper::ParseFwdValue(iterator->GetValue(), iv, name, entry, *type);
        if (entry == id)
        {
            return true;
        }
    }
    return false;
}

bool RawFileSystemManager::GetEntryParentAndType(const FileId& id, FileId* parentId,
                                                 FsEntry::Type* type)
{
    return TryGetFsEntryType(id, parentId, type);
}

} // namespace V3
