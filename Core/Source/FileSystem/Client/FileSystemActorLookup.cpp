// The file-system actor's lookups of single entries: by path, by open-file context, by id with a
// parent hint, and the completion of an entry with its file metadata and its owner and mode.

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/Log/Logger.h"
#include "Common/Profile/ProfileScope.h"
#include "Common/Utils/FsUtils.h"
#include "Common/Utils/StringUtils.h"
#include "Crypto/CryptoException.h"
#include "FileSystem/Auth/Permissions.h"
#include "FileSystem/Client/FileSystemActor.h"
#include "FileSystem/Client/FileSystemHelper.h"
#include "FileSystem/Client/FsPlatformHelperBase.h"
#include "FileSystem/Client/Helpers/FsEntryFinder.h"
#include "FileSystem/Client/PathManager.h"
#include "FileSystem/Client/UnixFsPlatformHelper.h"
#include "KeyStore/Common/KeyRangeQuery.h"
#include "Metadata/FileNodeManagerBase.h"
#include "Metadata/FileSystemManagerBase.h"
#include "Metadata/KvHelpers/NodeRefHelper.h"
#include "Metadata/RawFileSystemManagerBase.h"

#include <string>
#include <vector>

namespace FileSystemActorLookupLocal {

// Whether a path names the configured root point, however it is spelt: a trailing "/." or
// slashes, or other letter case.
bool NamesRootPoint(const boost::filesystem::path& entryPath, const std::string& rootPoint)
{
    return EqualsIgnoreCase(FsUtils::NormalizePath(entryPath).string(),
                            FsUtils::NormalizePath(rootPoint).string());
}

// The link ids of the entries of a node: a share names the node's file id, while the share flag
// lives on each entry's forward record, found by link id. From filespace version 11 the two ids
// differ and the node's link records tie them; earlier layouts have no link records and one id
// serves as both.
std::vector<LinkId> EntryLinksOf(const TupleKeyStore& store, const FileId& id)
{
    std::vector<LinkId> links;
    if (!id.IsRoot())
    {
        const auto records =
            store.GetIterator(KeyRangeQuery::FromRange(NodeKvHelper::NodeRefHelper::MakeRange(id)));
        for (; records->IsValid(); records->MoveNext())
        {
            links.push_back(records->GetKey().Get(3).AsFileId());
        }
    }
    if (links.empty())
    {
        links.push_back(LinkId(id));
    }
    return links;
}

} // namespace FileSystemActorLookupLocal

FsEntry FileSystemActor::GetEntry(const path& entryPath, GetFlags::Type flags)
{
    PROFILE_FUNCTION();
    const QueryPathFlags::Type query = QueryPathFlags::FromGetFlags(flags);
    const bool complete = (flags & GetFlags::ResolvedOnly) == 0;
    // Owner and mode come along with the name lookup, saving their own round trips to the store.
    NamedAttributeRecords readAhead = FsPlatformHelperBase::ReadAheadNames();
    FsEntry entry;
    bool atRootPoint = false;
    try
    {
        entry = pathManager->GetEntry(entryPath, query, complete ? &readAhead : nullptr);
    }
    catch (const std::exception&)
    {
        // The root point is shown as the root: a host that asks for it by its own name gets
        // the filespace root even where the folder itself is not reachable.
        if (!FileSystemActorLookupLocal::NamesRootPoint(entryPath, mountOptions.rootPoint))
        {
            throw;
        }
        atRootPoint = true;
    }
    if (atRootPoint)
    {
        entry = pathManager->GetEntry(path(), query, complete ? &readAhead : nullptr);
    }
    if (complete && !CompleteEntry(entry, &readAhead))
    {
        THROW_EXCEPTION(InvalidPathException(), entryPath.string(), static_cast<int>(flags));
    }
    return entry;
}

FsEntry FileSystemActor::GetEntryById(const FileContext& context)
{
    PROFILE_FUNCTION();
    NamedAttributeRecords readAhead = FsPlatformHelperBase::ReadAheadNames();
    FsEntry entry = pathManager->GetEntryById(context.linkId, &readAhead);
    if (!CompleteEntry(entry, &readAhead))
    {
        THROW_EXCEPTION(InvalidPathException(), entry.name, context.linkId.ToString());
    }
    return entry;
}

FsEntry FileSystemActor::GetEntryByIdOptionallyDecrypted(const FileContext& context)
{
    PROFILE_FUNCTION();
    try
    {
        return GetEntryById(context);
    }
    catch (const AuthorizationException&)
    {}
    catch (const CryptoException&)
    {}
    // Without the keys of the entry: what the raw records and the file store tell, no name.
    FileId parentId;
    FsEntry entry;
    rawFileSystemManager->GetEntryParentAndType(context.fileId, &parentId, &entry.type);
    entry.linkId = context.linkId;
    entry.fileId = context.fileId;
    entry.snapshotId = static_cast<std::int32_t>(snapshotId);
    FillMetadata(&entry);
    return entry;
}

FsEntry FileSystemActor::GetEntryWithParentIdHint(const GetEntryHintParams& params)
{
    PROFILE_FUNCTION();
    return entryFinder->Find(params);
}

FileId FileSystemActor::GetEntryId(const path& entryPath, bool followLink)
{
    PROFILE_FUNCTION();
    return pathManager->GetEntry(entryPath, followLink ? QueryPathFlags::FollowLink : 0).fileId;
}

FsEntry::Type FileSystemActor::GetEntryType(const path& entryPath, bool followLink)
{
    PROFILE_FUNCTION();
    return pathManager->GetEntry(entryPath, followLink ? QueryPathFlags::FollowLink : 0).type;
}

bool FileSystemActor::FileExists(const path& filePath)
{
    PROFILE_FUNCTION();
    return fileSystemHelper->FileExists(filePath);
}

bool FileSystemActor::DirExists(const path& dirPath)
{
    PROFILE_FUNCTION();
    return fileSystemHelper->DirExists(dirPath);
}

bool FileSystemActor::FillMetadata(FsEntry* entry) const
{
    PROFILE_FUNCTION();
    FileMetadata metadata;
    if (!GetFileStoreMetadata(entry->fileId, &metadata))
    {
        return false;
    }
    entry->size = metadata.size;
    entry->creationTime = metadata.creationTime;
    entry->updateTime = metadata.updateTime;
    return true;
}

void FileSystemActor::FillOsAttributes(FsEntry* entry) const
{
    PROFILE_FUNCTION();
    FillOsAttributesFrom(entry, nullptr);
}

void FileSystemActor::FillOsAttributesFrom(FsEntry* entry,
                                           const NamedAttributeRecords* readAhead) const
{
    PROFILE_FUNCTION();
    if (!entry->isRoot || !pathManager->IsShareOnlyView())
    {
        try
        {
            platformHelper->GetUnixPermissions(*entry, readAhead);
            platformHelper->FillPlatformAttributes(*entry);
            return;
        }
        catch (const DataCorruptedException&)
        {
            // Damaged owner or mode records must not hide the entry: it is shown with the
            // defaults of its kind.
            if (GetLogger().IsEnabled(LogLevel::Error))
            {
                GetLogger().Log(LogLevel::Error, "Failed to read attributes for entry ",
                                entry->fileId);
            }
        }
        catch (const InvalidKeyException&)
        {
            THROW_EXCEPTION(InvalidPathException(), entry->fileId.ToString());
        }
    }
    const UnixPermissions::Owner& owner = UnixFsPlatformHelper::DefaultOwner();
    entry->unixMode = UnixFsPlatformHelper::DefaultMode(entry->type);
    entry->unixUserId = owner.userId;
    entry->unixGroupId = owner.groupId;
}

bool FileSystemActor::CompleteEntry(FsEntry& entry, const NamedAttributeRecords* readAhead)
{
    fileSystemHelper->CheckPermissions(entry.linkId, Permissions{Permissions::Read});
    if (entry.isRoot)
    {
        entry.size = 0;
        entry.creationTime = 0;
        entry.updateTime = 0;
        FillOsAttributesFrom(&entry, readAhead);
        return true;
    }
    if (!FillMetadata(&entry) && !(RecordCreationCutShort(entry) && FillMetadata(&entry)))
    {
        return false;
    }
    FillOsAttributesFrom(&entry, readAhead);
    return true;
}

bool FileSystemActor::RecordCreationCutShort(const FsEntry& entry)
{
    // A creation commits the entry before the file store's record of the new node, so a process
    // killed in between leaves a name that is listed but can be neither opened nor used. Only an
    // entry of this node's own ids can be such a leftover: another node's entry may have arrived
    // before its records, and a record made here would stand beside theirs.
    if (entry.fileId.GetNodeId() != NodeId(params.nodeId) || snapshotId != LiveSnapshot)
    {
        return false;
    }
    GetLogger().Log(LogLevel::Warning, "The creation of entry ", entry.fileId, " (", entry.name,
                    ") was cut short before its data record was written: it is recorded again as "
                    "empty");
    try
    {
        AwaitCall(GetCurrentPriority(), fileStore, &FileStore::FileNodeManagerBase::Create,
                  entry.fileId);
    }
    catch (...)
    {
        GetLogger().Log(LogLevel::Warning, "Entry ", entry.fileId, ": recording its data failed: ",
                        ExceptionToString(std::current_exception(), "", ExceptionDetails::Brief));
        return false;
    }
    return true;
}

FsManager::EntryKey FileSystemActor::CreateEntryRecord(FsEntry::Type type, const path& entryPath,
                                                       const std::string& linkTarget,
                                                       const FsEntry* holder,
                                                       CreateEntryParams::AddToBatch addToBatch)
{
    fileSystemHelper->StorageAndDataLimitReachedCheck();
    fileSystemHelper->EntriesLimitReachedCheck();
    CreateEntryParams request;
    request.type = type;
    request.name = entryPath.filename().string();
    if (!linkTarget.empty())
    {
        request.linkTarget = linkTarget;
    }
    // In a holder the caller resolved, the metadata layer can refuse a taken name in the entry's
    // own commit, against the store as the commit finds it: a look-up of the name before it would
    // be a store round trip of every creation, and would not see a name made in between. A
    // virtual directory's children are not in the store, so the path resolver checks those.
    request.refuseTakenName = holder != nullptr && fileSystemManager->RefusesTakenNames() &&
                              !holder->isVirtual && !pathManager->IsVirtualDir(holder->linkId);
    request.parentId =
        holder != nullptr
            ? pathManager->PrepareCreateIn(*holder, entryPath, request.refuseTakenName)
            : pathManager->PrepareCreatePath(entryPath, false);
    request.addToBatch = std::move(addToBatch);
    return fileSystemManager->Create(request);
}

ShareAccess::Access FileSystemActor::GetAccessData(const FileId& id) const
{
    PROFILE_FUNCTION();
    // From version 11 the keys hang off the entry, whose link id differs from the node's id;
    // a node's links share its access, so the first one answers.
    return fileSystemHelper->GetAccessData(
        FileSystemActorLookupLocal::EntryLinksOf(*this, id).front());
}

LinkId FileSystemActor::FirstEntryLink(const FileId& id) const
{
    return FileSystemActorLookupLocal::EntryLinksOf(*this, id).front();
}

void FileSystemActor::ShareGranted(const FileId& id, const boost::uuids::uuid& userId)
{
    PROFILE_FUNCTION();
    for (const LinkId& link : FileSystemActorLookupLocal::EntryLinksOf(*this, id))
    {
        fileSystemManager->ShareGranted(link, userId);
    }
}

void FileSystemActor::ShareRevoked(const FileId& id, const boost::uuids::uuid& userId, bool revoked)
{
    PROFILE_FUNCTION();
    for (const LinkId& link : FileSystemActorLookupLocal::EntryLinksOf(*this, id))
    {
        fileSystemManager->ShareRevoked(link, userId, revoked);
    }
}
