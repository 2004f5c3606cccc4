/*
 * Keeps the directory tree of a version-3 filespace in a tuple store. An entry has a forward
 * record found by parent and name, a backward record found by its id and, for a link, a record
 * holding the target. Creations, moves, deletions and share changes each gather their operations
 * in one write batch, so an entry's records change together. Lookups by id start at the backward
 * record, which yields the parent and name needed to reach the forward one; lookups by name go
 * straight to the forward record. Start must come before any creation that lacks an explicit id.
 */
#include "Metadata/V3/FileSystemManager.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/Log/Logger.h"
#include "Common/Profile/ProfileScope.h"
#include "Common/Unicode/ToValidUtf8.h"
#include "ConfigManager/KeyRangeQueries.h"
#include "KeyStore/Common/KeyRangeQuery.h"
#include "KeyStore/Common/TupleIterator.h"
#include "KeyStore/Common/TupleKeyStore.h"
#include "KeyStore/Common/TupleWriteBatch.h"
#include "Metadata/CreationCommit.h"
#include "Metadata/FileIdGeneratorBase.h"
#include "Metadata/FsCryptoContextBase.h"
#include "Metadata/VersionFileIdGenerator.h"

#include <algorithm>
#include <optional>
#include <utility>

namespace V3 {

namespace {

// The logger is a function-local static, so it is built on first use and does not depend on the
// order in which globals are initialised.
const Logger& V3FsManagerLogger()
{
    static const Logger logger("Metadata.V3.FileSystemManager");
    return logger;
}

// The last component of a path: what follows its last '/'.
std::string V3EntryNameOfPath(const std::string& path)
{
    // "docs/a.txt" gives "a.txt", "a.txt" comes back unchanged, and "docs/" gives an empty name
    // because nothing follows the slash.
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The records of one entry as its backward record names them.
struct V3EntryRecords
{
    FsManager::EntryKey entry;
    FileId parent;
    std::string name;
};

// Statistics values of this layout are always read in key stack 1's form.
std::unique_ptr<BasicTypesKvHelperBase> MakeStatsHelper()
{
    KeyStackVersion version = KeyStackVersion::V1;
    return CreateBasicTypesKvHelper(version);
}

} // namespace

// Members are initialised in the order the class declares them, not the order written here. The
// three helpers must therefore be declared ahead of notifications, which receives their raw
// pointers and uses them for as long as the manager lives.
FileSystemManager::FileSystemManager(TupleKeyStore& store, FsCryptoContextBase* cryptoContext,
                                     std::unique_ptr<DirReaderBase> dirReader, NodeId nodeId)
    : store(store)
    , cryptoContext(cryptoContext)
    , pathHelper(cryptoContext)
    , metadataHelper(CreateFileMetadataKvHelper(FilespaceVersion::V3))
    , statsHelper(MakeStatsHelper())
    , notifications(&pathHelper, metadataHelper.get(), statsHelper.get())
    , dirReader(std::move(dirReader))
    , nodeId(nodeId)
{}

FileSystemManager::~FileSystemManager() = default;

// A generator passed in is borrowed and must stay alive until Stop; with null the manager builds
// and owns one. Pair each call with Stop, since a second Start replaces the generator in use
// without stopping it.
void FileSystemManager::Start(FileIdGeneratorBase* generator)
{
    if (generator == nullptr)
    {
        ownedIdGenerator = std::make_unique<VersionFileIdGenerator>(
            &store, nodeId, std::nullopt, std::vector<PreassignedFileId>());
        generator = ownedIdGenerator.get();
    }
    idGenerator = generator;
    idGenerator->Start();
}

// Harmless before Start or when repeated. The generator is stopped before an owned one is
// destroyed, and the pointer is cleared so that a later Generator call throws instead of reaching
// a dead object. For a borrowed generator the final reset does nothing.
void FileSystemManager::Stop()
{
    if (idGenerator == nullptr)
    {
        return;
    }
    idGenerator->Stop();
    idGenerator = nullptr;
    ownedIdGenerator.reset();
}

// Reached only from Create when no explicit id is given, so the other operations work on a manager
// that was never started.
FileIdGeneratorBase& FileSystemManager::Generator()
{
    if (idGenerator == nullptr)
    {
        THROW_EXCEPTION(InvalidStateException("The file-system manager is not started."));
    }
    return *idGenerator;
}

// A missing entry is not an error here: the iterator is simply not valid, and each caller decides.
// EntryExists and TryGetEntryInfo answer false, ShareRevoked returns quietly, and the others throw
// InvalidKeyException.
std::unique_ptr<TupleIterator> FileSystemManager::ReadBwd(const FileId& id) const
{
    return store.GetIterator(MakeSingleKeyQuery(pathHelper.MakeBwdKey(id)));
}

// Builds two records for a file or directory and three for a link, all committed at the end. A
// throw anywhere before the commit leaves the store as it was.
FsManager::EntryKey FileSystemManager::Create(const CreateEntryParams& params)
{
    switch (params.type)
    {
    case FsEntry::Type::File:
    case FsEntry::Type::Directory:
    case FsEntry::Type::Link:
        break;
    case FsEntry::Type::DataStream:
        THROW_EXCEPTION(FilespaceVersionException(
            "DataStream type is not available in filespace version <= 7"));
    // An unknown type writes nothing and does not throw; the caller gets an entry whose type is
    // the zero value.
    default:
    {
        FsManager::EntryKey none;
        none.type = FsEntry::Type{};
        return none;
    }
    }
    // Only files are timed, under the name the other clients of this layout report them by.
    static ProfileSite createFileSite("FileSystemMetadata::CreateFile");
    std::optional<ProfileScope> timing;
    if (params.type == FsEntry::Type::File)
    {
        timing.emplace(createFileSite);
    }
    const auto batch = store.CreateWriteBatch();
    FsManager::EntryKey entry;
    // An explicit id bypasses the generator, so such a creation works without Start. Both kinds of
    // id still go through the duplicate check below.
    entry.fileId = params.explicitId
                       ? *params.explicitId
                       : Generator().GenerateFileId(::EntryKey{params.parentId, params.name});
    // An entry has a single id in this layout. That is why methods taking a LinkId can hand it to
    // ReadBwd as the file id.
    entry.linkId = entry.fileId;
    entry.type = params.type;
    if (cryptoContext != nullptr)
    {
        entry.fwdKey = cryptoContext->GenerateKey();
    }
    const Tuple fwdKey = pathHelper.MakeFwdKey(params.parentId, params.name);
    // Looks up the type of the entry now holding the name. It is a callable so that the read
    // happens only when it is needed: below, when the name is not absent, or at the discretion of
    // CommitCreation.
    const auto holder = [&] { return TypeOfName(*this, params.parentId, params.name); };
    // The refusal needs both a failed absence check and a holder that the lookup can find. When
    // the lookup finds none, the creation carries on to the puts.
    if (params.refuseTakenName && !batch->RequireAbsent(fwdKey))
    {
        if (const std::optional<FsEntry::Type> taken = holder())
        {
            ThrowNameTaken(*taken);
        }
    }
    batch->Put(fwdKey, pathHelper.MakeFwdValue(params.parentId, params.name, entry));
    const Tuple bwdKey = pathHelper.MakeBwdKey(entry.fileId);
    // The backward key is made from the id alone, so a second entry with the same id would
    // overwrite the first one's parent and name. The check has to pass before the commit.
    CheckEntryAlreadyExists(bwdKey, entry);
    // The empty list at the end means that a new entry starts out shared with nobody.
    batch->Put(bwdKey, pathHelper.MakeBwdValue(entry, params.parentId, params.name, {}));
    if (params.type == FsEntry::Type::Link)
    {
        batch->Put(pathHelper.MakeLinkKey(entry.fileId, params.parentId),
                   pathHelper.MakeLinkValue(entry, params.linkTarget.value_or(std::string())));
    }
    CommitCreation(store, batch, holder);
    return entry;
}

// Reads the store, not the batch being built, so it sees only entries that are already committed.
void FileSystemManager::CheckEntryAlreadyExists(const Tuple& bwdKey,
                                                const FsManager::EntryKey& entry) const
{
    if (store.GetIterator(MakeSingleKeyQuery(bwdKey))->IsValid())
    {
        V3FsManagerLogger().Log(LogLevel::Error,
                                "File with the same id already exists: ", entry.fileId);
        THROW_EXCEPTION(InvalidStateException("Duplicating id: "), entry.fileId);
    }
}

FsManager::EntryKey FileSystemManager::CreateFromTemplate(const FileMetadataTemplate&,
                                                          const LinkId&)
{
    THROW_EXCEPTION(FilespaceVersionException(
        "This method should only be used with the latest filespace version."));
}

std::vector<KeyValue> FileSystemManager::MakeEntryRecords(const CreateEntryParams&,
                                                          const SecureString&, FsManager::EntryKey*)
{
    THROW_EXCEPTION(FilespaceVersionException(
        "This method should only be used with the latest filespace version."));
}

// The forward key needs a parent and a name, which an id does not give, so both are taken from the
// backward record. The deletions are only added to the batch and the caller commits. For a missing
// entry it throws before touching the batch.
void FileSystemManager::AddEntryDeletion(TupleWriteBatch& batch, const FileId& id,
                                         FsEntry::Type type) const
{
    PROFILE_FUNCTION();
    const auto bwd = ReadBwd(id);
    if (!bwd->IsValid())
    {
        THROW_EXCEPTION(InvalidKeyException(), id);
    }
    V3EntryRecords records;
    pathHelper.ParseBwdKeyValue(bwd->GetKey(), bwd->GetValue(), records.entry, records.parent,
                                records.name);
    batch.Delete(pathHelper.MakeFwdKey(records.parent, records.name));
    batch.Delete(bwd->GetKey());
    // The type is the caller's word and is not compared with the stored one. A link passed as
    // another type would keep its link record after its other records are gone.
    if (type == FsEntry::Type::Link)
    {
        batch.Delete(pathHelper.MakeLinkKey(id, records.parent));
    }
}

void FileSystemManager::DeleteEntry(const LinkId& id, FsEntry::Type type)
{
    PROFILE_FUNCTION();
    const auto batch = store.CreateWriteBatch();
    AddEntryDeletion(*batch, id, type);
    store.Commit(batch);
}

// True means the entry is shared and was left alone; false means it has been deleted. A missing
// entry throws from the share check, before any deletion is attempted.
bool FileSystemManager::DeleteEntryUnlessShared(const LinkId& id, FsEntry::Type type)
{
    std::vector<boost::uuids::uuid> principals;
    if (GetSharedTo(id, &principals))
    {
        return true;
    }
    DeleteEntry(id, type);
    return false;
}

void FileSystemManager::MoveEntry(const MoveEntryParams& params)
{
    PROFILE_FUNCTION();
    // The names may arrive as whole paths, but records hold only the last component. Moving
    // "docs/a.txt" to "notes/b.txt" deletes the forward key of the source parent with "a.txt" and
    // puts the one of the destination parent with "b.txt".
    const std::string srcName = V3EntryNameOfPath(params.srcName);
    const std::string dstName = V3EntryNameOfPath(params.dstName);
    // The replaced entry goes in the move's own batch: committed apart, a move that then failed
    // would leave the destination name gone and the source where it was.
    const auto batch = store.CreateWriteBatch();
    // A nil id means that the move replaces nothing.
    if (!params.replacedId.IsNil())
    {
        AddEntryDeletion(*batch, params.replacedId, params.replacedType);
    }
    // The backward record first: a missing source fails as "Invalid key." whatever the key
    // chain would answer for it.
    std::vector<boost::uuids::uuid> sharedTo;
    // The backward value is written anew below, so the current share list has to be read and
    // passed on; otherwise a move would drop the entry's shares.
    GetSharedTo(params.entryId, &sharedTo);
    FsManager::EntryKey moved;
    moved.fileId = params.entryId;
    moved.type = params.entryType;
    if (cryptoContext != nullptr)
    {
        // A move keeps the key the entry already has. A newly generated one, as in Create, would
        // not be the key the entry has been used with.
        moved.fwdKey = cryptoContext->GetAccessData(params.entryId).key;
    }
    // Holds a value only for links, and that is what later decides whether a link record is
    // written.
    std::optional<std::string> target;
    if (params.entryType == FsEntry::Type::Link)
    {
        // A link whose record is lost keeps an empty target.
        target.emplace();
        ReadLinkRecord(params.entryId, &*target);
    }
    // The replaced entry's forward record is usually the one put below: the batch keeps the last
    // operation of a key, so the deletions go first.
    batch->Delete(pathHelper.MakeFwdKey(params.srcParentId, srcName));
    // If source and destination are the same directory and name, the deletion above and this put
    // share one key. The put comes last and wins, so the entry stays in place.
    batch->Put(pathHelper.MakeFwdKey(params.dstParentId, dstName),
               pathHelper.MakeFwdValue(params.dstParentId, dstName, moved));
    // The backward key depends on the id alone and does not change in a move. The put replaces the
    // old parent and name, so no deletion is needed.
    batch->Put(pathHelper.MakeBwdKey(params.entryId),
               pathHelper.MakeBwdValue(moved, params.dstParentId, dstName, sharedTo));
    if (target)
    {
        batch->Put(pathHelper.MakeLinkKey(params.entryId, params.dstParentId),
                   pathHelper.MakeLinkValue(moved, *target));
    }
    store.Commit(batch);
}

// Either output may be null. On false neither is written, so callers must not read them then. The
// hints are ignored.
bool FileSystemManager::TryGetEntryInfo(const LinkId& id, const FsEntryHints&, FileId* parentId,
                                        std::string* name)
{
    const auto bwd = ReadBwd(id);
    if (!bwd->IsValid())
    {
        return false;
    }
    V3EntryRecords records;
    pathHelper.ParseBwdKeyValue(bwd->GetKey(), bwd->GetValue(), records.entry, records.parent,
                                records.name);
    if (parentId != nullptr)
    {
        *parentId = records.parent;
    }
    if (name != nullptr)
    {
        *name = std::move(records.name);
    }
    return true;
}

// Outputs that are null are skipped, and on false none is written. The two attribute outputs are
// unnamed here and stay unfilled.
bool FileSystemManager::TryGetEntryInfoByName(const LinkId& parent, const std::string& name,
                                              std::string* storedName, LinkId* linkId,
                                              FileId* fileId, FsEntry::Type* type,
                                              std::vector<FsEntry::Attrib>*, NamedAttributeRecords*)
{
    const Tuple key = pathHelper.MakeFwdKey(parent, name);
    const auto iterator = store.GetIterator(MakeSingleKeyQuery(key));
    // Both sides are compared in their valid UTF-8 form, so a name with malformed bytes still
    // matches its stored record. The spelling returned through storedName is the stored one and
    // may differ from the name asked for.
    const std::string sought = ToValidUtf8(name);
    std::optional<V3EntryRecords> match;
    for (; iterator->IsValid(); iterator->MoveNext())
    {
        V3EntryRecords found;
        pathHelper.ParseFwdKeyValue(iterator->GetKey(), iterator->GetValue(), found.parent,
                                    found.name, found.entry);
        // A record found under the key counts only if its own name matches too. The loop does not
        // stop at a match, so the last matching record would win.
        if (ToValidUtf8(found.name) == sought)
        {
            match = std::move(found);
        }
    }
    if (!match)
    {
        return false;
    }
    if (storedName != nullptr)
    {
        *storedName = match->name;
    }
    if (linkId != nullptr)
    {
        *linkId = match->entry.linkId;
    }
    if (fileId != nullptr)
    {
        *fileId = match->entry.fileId;
    }
    if (type != nullptr)
    {
        *type = match->entry.type;
    }
    return true;
}

// Finds the record by id without knowing the parent. On false the target is left untouched, which
// MoveEntry relies on to keep an empty target for a link whose record is lost.
bool FileSystemManager::ReadLinkRecord(const FileId& id, std::string* target)
{
    const auto iterator = store.GetIterator(MakeSingleKeyQuery(pathHelper.MakeLinkKey(id)));
    if (!iterator->IsValid())
    {
        return false;
    }
    FsManager::EntryKey entry;
    OptionalParentId parent;
    std::string text;
    pathHelper.ParseLinkKeyValue(iterator->GetKey(), iterator->GetValue(), entry, parent, text);
    *target = std::move(text);
    return true;
}

bool FileSystemManager::TryGetLinkTarget(const LinkId& id, std::string* target)
{
    return ReadLinkRecord(id, target);
}

// The directory itself is not looked up, so an id without forward records gives an empty result. A
// record that fails to parse ends the whole call, whereas ReadDirPartial leaves out an entry
// without a name.
QueryDirResult FileSystemManager::QueryDir(const LinkId& directory)
{
    PROFILE_FUNCTION();
    QueryDirResult result;
    const auto iterator =
        store.GetIterator(KeyRangeQuery::FromRange(pathHelper.FwdRangeOfParent(directory)));
    for (; iterator->IsValid(); iterator->MoveNext())
    {
        V3EntryRecords found;
        pathHelper.ParseFwdKeyValue(iterator->GetKey(), iterator->GetValue(), found.parent,
                                    found.name, found.entry);
        result.push_back(
            {std::move(found.name), found.entry.linkId, found.entry.fileId, found.entry.type});
    }
    return result;
}

ReadDirResult FileSystemManager::ReadDirPartial(const FileId& directory, Tuple cursor,
                                                std::uint64_t maxEntries)
{
    if (!dirReader)
    {
        THROW_EXCEPTION(InvalidStateException("The file-system manager has no directory reader."));
    }
    // The limit is checked for zero but does not cut the page: with a limit of 100, a directory of
    // 500 named entries still returns all 500.
    if (maxEntries == 0)
    {
        THROW_EXCEPTION(InvalidArgumentException("ReadDir needs an entry limit above 0."),
                        directory);
    }
    // No page of this layout hands out a cursor, so any cursor is foreign.
    if (!cursor.IsEmpty())
    {
        THROW_EXCEPTION(
            InvalidArgumentException("ReadDir cursor is not an entry key of the directory."),
            directory, cursor);
    }
    // The store's paging procedure walks the forward records of the later layouts, where this
    // one keeps none, and would list every directory empty: the one page is the whole
    // directory from its path records, and none follows. An entry whose name cannot be had is
    // left out, as a page leaves out a row it cannot decrypt.
    DirListing listing = dirReader->ReadDir(directory);
    ReadDirResult page;
    page.entries.reserve(listing.entries.size());
    for (DirListingItem& item : listing.entries)
    {
        if (!item.entry.name.empty())
        {
            page.entries.push_back(std::move(item.entry));
        }
    }
    return page;
}

// Passes on the reader's listing unfiltered, so entries with an empty name, which ReadDirPartial
// drops, can appear here.
DirListing FileSystemManager::ReadDir(const FileId& directory)
{
    if (!dirReader)
    {
        THROW_EXCEPTION(InvalidStateException("The file-system manager has no directory reader."));
    }
    return dirReader->ReadDir(directory);
}

// Tells whether the list is non-empty and, if asked, hands it over. For the root it returns before
// reading, leaving principals as the caller set it; otherwise the output is replaced, not appended
// to.
bool FileSystemManager::GetSharedTo(const LinkId& id, std::vector<boost::uuids::uuid>* principals)
{
    if (id.IsRoot())
    {
        return false;
    }
    const auto bwd = ReadBwd(id);
    if (!bwd->IsValid())
    {
        THROW_EXCEPTION(InvalidKeyException(), id);
    }
    std::vector<boost::uuids::uuid> list;
    pathHelper.BwdGetSharedTo(bwd->GetValue(), list);
    const bool shared = !list.empty();
    if (principals != nullptr)
    {
        *principals = std::move(list);
    }
    return shared;
}

// Rebuilds an entry's forward record starting from its backward one. Parent and name come from the
// backward record, while the ids, type and stored spelling are refreshed from the forward record.
void FileSystemManager::GetFwdKeyValue(const TupleIterator& bwd, Tuple* fwdKey, Tuple* fwdValue)
{
    V3EntryRecords records;
    pathHelper.ParseBwdKeyValue(bwd.GetKey(), bwd.GetValue(), records.entry, records.parent,
                                records.name);
    std::string storedName;
    if (!TryGetEntryInfoByName(records.parent, records.name, &storedName, &records.entry.linkId,
                               &records.entry.fileId, &records.entry.type, nullptr))
    {
        // Thrown before WriteSharedTo creates its batch, so a backward record without its forward
        // partner is not changed.
        THROW_EXCEPTION(InternalErrorException("Missing FWD key for shared entry"),
                        records.entry.fileId);
    }
    *fwdKey = pathHelper.MakeFwdKey(records.parent, records.name);
    *fwdValue = pathHelper.MakeFwdValue(records.parent, storedName, records.entry);
}

// The given list replaces the stored one as a whole, so callers must pass the full list and not
// just the change. Both records of the entry go into one commit.
void FileSystemManager::WriteSharedTo(const TupleIterator& bwd,
                                      const std::vector<boost::uuids::uuid>& list)
{
    const Tuple bwdValue = pathHelper.BwdSetSharedTo(bwd.GetValue(), list);
    Tuple fwdKey;
    Tuple fwdValue;
    GetFwdKeyValue(bwd, &fwdKey, &fwdValue);
    const auto batch = store.CreateWriteBatch();
    batch->Put(fwdKey, fwdValue);
    batch->Put(bwd.GetKey(), bwdValue);
    store.Commit(batch);
}

// Granting twice is harmless: with [A, B] stored, granting B writes nothing, while granting C
// commits [A, B, C]. The root keeps no share list here and is skipped.
void FileSystemManager::ShareGranted(const LinkId& id, const boost::uuids::uuid& principal)
{
    if (id.IsRoot())
    {
        return;
    }
    const auto bwd = ReadBwd(id);
    if (!bwd->IsValid())
    {
        THROW_EXCEPTION(InvalidKeyException(), id);
    }
    std::vector<boost::uuids::uuid> list;
    pathHelper.BwdGetSharedTo(bwd->GetValue(), list);
    if (std::find(list.begin(), list.end(), principal) != list.end())
    {
        return;
    }
    list.push_back(principal);
    WriteSharedTo(*bwd, list);
}

// Unlike a grant, a revocation for a missing entry returns quietly. With [A, B] stored, revoking A
// commits [B], and revoking C writes nothing. One occurrence is removed, which is enough because
// ShareGranted adds no duplicates.
void FileSystemManager::ShareRevoked(const LinkId& id, const boost::uuids::uuid& principal, bool)
{
    if (id.IsRoot())
    {
        return;
    }
    const auto bwd = ReadBwd(id);
    if (!bwd->IsValid())
    {
        return;
    }
    std::vector<boost::uuids::uuid> list;
    pathHelper.BwdGetSharedTo(bwd->GetValue(), list);
    const auto found = std::find(list.begin(), list.end(), principal);
    if (found == list.end())
    {
        return;
    }
    list.erase(found);
    WriteSharedTo(*bwd, list);
}

void FileSystemManager::UpdateShares(const std::vector<ShareAccess>& shares)
{
    cryptoContext->UpdateShares(shares);
}

ShareAccess::Access FileSystemManager::GetAccessData(const LinkId& id)
{
    return cryptoContext->GetAccessData(id);
}

// The root is its own parent, so a walk up the tree must stop at the root itself; waiting for a
// missing parent would loop forever.
FileId FileSystemManager::GetParentId(const LinkId& id)
{
    if (id.IsRoot())
    {
        return FileId::Root();
    }
    const auto bwd = ReadBwd(id);
    if (!bwd->IsValid())
    {
        THROW_EXCEPTION(InvalidKeyException(), id);
    }
    return pathHelper.BwdGetParentId(bwd->GetValue());
}

// An empty key and any standard exception, including the one for a missing entry, give false. The
// caller cannot tell a lack of access from a lack of the entry; only the debug log has the reason.
bool FileSystemManager::HasAccessToParent(const LinkId& id)
{
    try
    {
        return !cryptoContext->GetFwdCryptoKey(GetParentId(id)).empty();
    }
    catch (const std::exception& error)
    {
        V3FsManagerLogger().Log(LogLevel::Debug, error.what());
        return false;
    }
}

bool FileSystemManager::EntryExists(const FileId& id)
{
    return ReadBwd(id)->IsValid();
}

std::function<bool(const ConstTuple&)> FileSystemManager::GetNotificationFilter() const
{
    return notifications.GetNotificationFilter();
}

// Deletions in flight are a concern of the newer managers' link records; every deleted entry of
// this version is told by its backward delete.
std::vector<std::unique_ptr<FsNotification>>
FileSystemManager::GetNotifications(MetaStoreTransaction& updates, std::set<LinkId>*)
{
    // The list is changed by the call: records accounted for by a move or a deleted entry are
    // taken out, and the rest stay for the caller.
    return notifications.GetNotifications(updates);
}

} // namespace V3
