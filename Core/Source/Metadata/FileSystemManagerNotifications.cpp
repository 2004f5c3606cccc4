// Remote updates of other clients turned into file-system notifications.

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/Log/Logger.h"
#include "KeyStore/Common/KeyRangeQuery.h"
#include "KeyStore/Common/TupleKeyStore.h"
#include "KeyStore/Common/TupleWriteBatch.h"
#include "Metadata/FileSystemManager.h"
#include "Metadata/FileSystemManagerCommon.h"
#include "Metadata/KvHelpers/KvHelperSupport.h"
#include "Metadata/KvHelpers/MetadataKeySpaces.h"
#include "Metadata/KvHelpers/NodeAttrBase.h"
#include "Metadata/KvHelpers/NodeMetaBase.h"
#include "Metadata/KvHelpers/NodeRefHelper.h"
#include "Metadata/KvHelpers/RangeKvHelperBase.h"
#include "Metadata/KvHelpers/StatsKvHelper.h"

#include <algorithm>
#include <variant>

namespace {

constexpr std::uint8_t NotifyPutKind = 1;
constexpr std::uint8_t NotifyDeleteKind = 2;

const Logger& NotifyLogger()
{
    static const Logger logger("Metadata.FileSystemManager");
    return logger;
}

bool NotifyIsFwdPut(const MetaStoreRemoteUpdate& update)
{
    return update.kind == NotifyPutKind && NodeKvHelper::FwdBase::IsFwdKey(update.key);
}

bool NotifyIsFwdDelete(const MetaStoreRemoteUpdate& update)
{
    return update.kind == NotifyDeleteKind && NodeKvHelper::FwdBase::IsFwdKey(update.key);
}

bool NotifyIsStatsKey(const ConstTuple& key)
{
    return key.Count() > 0 && key.Get(0).GetWord() == MetadataKeySpace::Statistics;
}

// Same base pointer, as below version 11 a metadata rewrite that changes nothing of the external
// file shows: a regular file (no base pointer) never counts as unchanged.
bool NotifySameBasePointer(const ObjectLayout::BasePointer& left,
                           const ObjectLayout::BasePointer& right)
{
    if (const auto* leftSingle = std::get_if<ObjectLayout::SingleObjectPointer>(&left))
    {
        const auto* rightSingle = std::get_if<ObjectLayout::SingleObjectPointer>(&right);
        return rightSingle != nullptr && leftSingle->encryptedUrl == rightSingle->encryptedUrl &&
               leftSingle->encryptedObjectId == rightSingle->encryptedObjectId &&
               leftSingle->iv == rightSingle->iv;
    }
    return std::holds_alternative<ObjectLayout::HttpPointer>(left) &&
           std::holds_alternative<ObjectLayout::HttpPointer>(right);
}

// Runs a description of an entry whose failure must not cost the notification: the failure is
// logged and the fields filled before it stay.
template <typename Work>
void NotifyDescribeGuarded(Work&& work)
{
    try
    {
        work();
    }
    catch (const InternalErrorException& error)
    {
        NotifyLogger().Log(LogLevel::Error, "InternalErrorException: ", error.what());
        NotifyLogger().Log(LogLevel::Debug, error.what());
    }
    catch (const std::exception& error)
    {
        NotifyLogger().Log(LogLevel::Debug, error.what());
    }
}

} // namespace

std::function<bool(const ConstTuple&)> FileSystemManagerCommon::GetNotificationFilter() const
{
    const TupleRange statistics =
        KvHelperSupport::MakePrefixRange(MakeTuple(std::uint8_t{MetadataKeySpace::Statistics}));
    return [statistics](const ConstTuple& key) {
        return NodeKvHelper::FwdBase::IsFwdKey(key) ||
               NodeKvHelper::AttrBase::IsAttributeKey(key) ||
               NodeKvHelper::MetaBase::IsGlobalMetadataKey(key) ||
               (statistics.begin.Compare(key) <= 0 && key.Compare(statistics.end) <= 0);
    };
}

std::vector<std::unique_ptr<FsNotification>>
FileSystemManagerCommon::GetNotifications(MetaStoreTransaction& updates,
                                          std::set<LinkId>* inFlightDeletions)
{
    for (const std::shared_ptr<MetaStoreRemoteUpdate>& update : updates)
    {
        if (!update)
        {
            THROW_EXCEPTION(InvalidArgumentException("Null update in a remote update list"));
        }
    }
    // The pair leaves the list only once the whole list has been read: a malformed update
    // further on ends the call with the caller's list as it was.
    std::vector<std::unique_ptr<FsNotification>> notifications;
    MovePair pair = FindMovePair(updates);
    if (pair.moved)
    {
        notifications.push_back(std::move(pair.moved));
    }
    for (const std::shared_ptr<MetaStoreRemoteUpdate>& update : updates)
    {
        if (update == pair.put || update == pair.deleted)
        {
            continue;
        }
        if (auto notification = Classify(*update, inFlightDeletions))
        {
            notifications.push_back(std::move(notification));
        }
    }
    if (pair.put)
    {
        std::erase_if(updates, [&pair](const auto& update) {
            return update == pair.put || update == pair.deleted;
        });
    }
    return notifications;
}

FileSystemManagerCommon::MovePair
FileSystemManagerCommon::FindMovePair(const MetaStoreTransaction& updates)
{
    const auto put = std::find_if(updates.begin(), updates.end(),
                                  [](const auto& update) { return NotifyIsFwdPut(*update); });
    if (put == updates.end())
    {
        return {};
    }
    if (!(*put)->value)
    {
        THROW_EXCEPTION(InvalidArgumentException("A forward put without a value"),
                        (*put)->key.ToString());
    }
    const auto& fwd = helpers->GetFwdHelper();
    const ConstTuple newValue = *(*put)->value;
    const FileId fileId = fwd.GetEntryId(newValue);
    const auto deleted =
        std::find_if(updates.begin(), updates.end(), [&fwd, &fileId](const auto& update) {
            return NotifyIsFwdDelete(*update) && update->previousValue &&
                   !update->previousValue->IsEmpty() &&
                   fwd.GetEntryId(*update->previousValue) == fileId;
        });
    if (deleted == updates.end())
    {
        return {};
    }
    // Unguarded: a move whose old place cannot be read is no move to report half of.
    FsEntry::Type type{};
    FileId oldParent;
    std::string oldName;
    GetFsEntryInfo((*deleted)->key, *(*deleted)->previousValue, &type, &oldParent, nullptr,
                   &oldName);
    const FileId newParent = NodeKvHelper::FwdBase::GetParentId((*put)->key);
    const bool sharedOnly = IsSharedFlagChange(newValue, *(*deleted)->previousValue);

    MovePair pair{nullptr, *put, *deleted};
    if (!sharedOnly)
    {
        pair.moved = std::make_unique<PathMovedNotification>(
            fileId, std::move(oldName), static_cast<std::uint8_t>(type), newParent, oldParent);
    }
    return pair;
}

bool FileSystemManagerCommon::IsSharedFlagChange(const ConstTuple& newValue,
                                                 const ConstTuple& oldValue) const
{
    const auto& fwd = helpers->GetFwdHelper();
    MutableBuffer newName;
    MutableBuffer oldName;
    FileId newId;
    FileId oldId;
    bool newShared = false;
    bool oldShared = false;
    fwd.ParseValue(newValue, FwdEntryFields(&newName, nullptr, &newId, nullptr, nullptr, nullptr));
    fwd.ParseValue(oldValue, FwdEntryFields(&oldName, nullptr, &oldId, nullptr, nullptr, nullptr));
    newShared = fwd.IsShared(newValue);
    oldShared = fwd.IsShared(oldValue);
    return newId == oldId && newShared != oldShared && newName.GetSize() == oldName.GetSize() &&
           std::equal(newName.GetData(), newName.GetData() + newName.GetSize(), oldName.GetData());
}

std::unique_ptr<FsNotification>
FileSystemManagerCommon::Classify(const MetaStoreRemoteUpdate& update,
                                  std::set<LinkId>* inFlightDeletions)
{
    const ConstTuple key = update.key;
    const bool isPut = update.kind == NotifyPutKind;
    if (NotifyIsStatsKey(key))
    {
        if (key.Count() < 3)
        {
            return nullptr;
        }
        const std::optional<Tuple>& value = isPut ? update.value : update.previousValue;
        if (!value)
        {
            return nullptr;
        }
        const auto read = [&] {
            std::uint64_t number = 0;
            basicTypes.ParseUint64Value(*value, number);
            return number;
        };
        if (StatsKvHelper::IsDataSizeKey(key))
        {
            return std::make_unique<DataSizeChangedNotification>(read());
        }
        if (StatsKvHelper::IsEntriesNumberKey(key))
        {
            return std::make_unique<EntriesNumberChangedNotification>(read());
        }
        if (StatsKvHelper::IsUsedStorageKey(key))
        {
            return std::make_unique<UsedStorageChangedNotification>(read());
        }
        if (StatsKvHelper::IsExternalFilesCountKey(key))
        {
            return std::make_unique<ExternalFilesCountChangedNotification>(read());
        }
        if (StatsKvHelper::IsExternalFilesSizeKey(key))
        {
            return std::make_unique<ExternalFilesSizeChangedNotification>(read());
        }
        return nullptr;
    }
    if (NodeKvHelper::MetaBase::IsGlobalMetadataKey(key))
    {
        if (isPut && QuietOnSameBasePointer() && update.value && update.previousValue)
        {
            const auto& meta = helpers->GetMetaHelper();
            if (NotifySameBasePointer(meta.ParseBasePointer(*update.previousValue),
                                      meta.ParseBasePointer(*update.value)))
            {
                return nullptr;
            }
        }
        const FileId fileId = NodeKvHelper::MetaBase::GetFileId(key);
        if (isPut)
        {
            return std::make_unique<MetadataNotification>(fileId);
        }
        CleanUpDeletedNode(fileId);
        return std::make_unique<FileIdDeletedNotification>(fileId);
    }
    if (NodeKvHelper::FwdBase::IsFwdKey(key))
    {
        return GetPathNotificationData(update, inFlightDeletions);
    }
    // Longer metadata keys (local records), attributes (their manager reports those) and
    // everything else.
    return nullptr;
}

std::unique_ptr<FsNotification>
FileSystemManagerCommon::GetPathNotificationData(const MetaStoreRemoteUpdate& update,
                                                 std::set<LinkId>* inFlightDeletions)
{
    const auto& fwd = helpers->GetFwdHelper();
    if (update.kind == NotifyDeleteKind)
    {
        if (!update.previousValue)
        {
            return nullptr;
        }
        if (!update.previousState)
        {
            THROW_EXCEPTION(InvalidArgumentException("A forward deletion without its state"),
                            update.key.ToString());
        }
        // The record this deletion removed was itself a deletion: nothing left to report.
        if (*update.previousState != 0)
        {
            return nullptr;
        }
        const ConstTuple oldValue = *update.previousValue;
        std::uint8_t typeByte = 0;
        fwd.ParseValue(oldValue,
                       FwdEntryFields(nullptr, nullptr, nullptr, &typeByte, nullptr, nullptr));
        if (typeByte == static_cast<std::uint8_t>(FsEntry::Type::Directory) &&
            inFlightDeletions != nullptr)
        {
            const LinkId linkId = fwd.GetLinkId(oldValue);
            if (NotifyLogger().IsEnabled(LogLevel::Trace))
            {
                NotifyLogger().Log(LogLevel::Trace, "Removing in flight deletion for ", linkId);
            }
            inFlightDeletions->erase(linkId);
        }
        const FileId parent = NodeKvHelper::FwdBase::GetParentId(update.key);
        if (inFlightDeletions != nullptr && inFlightDeletions->count(parent) != 0)
        {
            if (NotifyLogger().IsEnabled(LogLevel::Trace))
            {
                NotifyLogger().Log(LogLevel::Trace, "Skipping ", update.key,
                                   " because parent is deleted.");
            }
            return nullptr;
        }
        FsEntry::Type type{};
        FileId parentId;
        FileId fileId;
        std::string name;
        NotifyDescribeGuarded([&] {
            TryGetDecryptedEntryInfo(update.key, oldValue, &type, &parentId, &fileId, &name);
        });
        return std::make_unique<PathDelNotification>(fileId, parentId, std::move(name),
                                                     static_cast<std::uint8_t>(type));
    }

    if (!update.value)
    {
        THROW_EXCEPTION(InvalidArgumentException("A forward put without a value"),
                        update.key.ToString());
    }
    const ConstTuple newValue = *update.value;
    const FileId fileId = fwd.GetEntryId(newValue);
    const auto changed = [&] {
        std::uint8_t typeByte = 0;
        fwd.ParseValue(newValue,
                       FwdEntryFields(nullptr, nullptr, nullptr, &typeByte, nullptr, nullptr));
        return std::make_unique<PathChangedNotification>(fileId, typeByte);
    };
    if (!update.previousValue || update.previousValue->IsEmpty() ||
        update.previousValue->Compare(newValue) == 0)
    {
        return changed();
    }
    const ConstTuple oldValue = *update.previousValue;
    if (IsSharedFlagChange(newValue, oldValue))
    {
        return nullptr;
    }
    FsEntry::Type type{};
    FileId oldParent;
    std::string name;
    NotifyDescribeGuarded(
        [&] { TryGetDecryptedEntryInfo(update.key, oldValue, &type, &oldParent, nullptr, &name); });
    return std::make_unique<PathMovedNotification>(
        fileId, std::move(name), static_cast<std::uint8_t>(type), oldParent, oldParent);
}

void FileSystemManagerCommon::CleanUpDeletedNode(const FileId& fileId)
{
    // The link records are among the node's records: read them before the batch drops them.
    const std::vector<LinkId> linkIds = GetNodeLinkIds(fileId);
    const auto batch = store.CreateWriteBatch();
    AddRangeDeletion(*batch, helpers->GetRangeHelper().MakeNodeRecordsRange(fileId));
    for (const LinkId& linkId : linkIds)
    {
        AddChildrenDeletion(*batch, linkId);
    }
    store.Commit(batch);
}

void FileSystemManagerCommon::AddRangeDeletion(TupleWriteBatch& batch, const TupleRange& range)
{
    // Key by key: the batch's range statement only drops the cache's record of the range, and
    // the range stays correctly registered as held locally once its keys are gone.
    const auto records = store.GetIterator(KeyRangeQuery::FromRange(range));
    for (; records->IsValid(); records->MoveNext())
    {
        batch.Delete(records->GetKey());
    }
}

std::vector<LinkId> FileSystemManagerCommon::GetNodeLinkIds(const FileId& fileId)
{
    return {fileId};
}

std::vector<LinkId> FileSystemManager::GetNodeLinkIds(const FileId& fileId)
{
    std::vector<LinkId> linkIds;
    const auto records = GetStore().GetIterator(
        KeyRangeQuery::FromRange(NodeKvHelper::NodeRefHelper::MakeRange(fileId)));
    for (; records->IsValid(); records->MoveNext())
    {
        linkIds.push_back(records->GetKey().Get(3).AsFileId());
    }
    return linkIds;
}
