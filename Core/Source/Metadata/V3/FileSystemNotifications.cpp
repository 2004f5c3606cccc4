/*
 * Turns a batch of remote changes to a version-3 filespace into notifications for the file system.
 * GetNotifications goes over the batch in three steps: it looks for a rename spread over several
 * records, then reports deleted backward records, then judges what is left one record at a time.
 * The first two steps remove the records they handle, so the last one does not see them.
 * GetNotificationFilter separately tells which keys are of interest. Nothing is kept between
 * calls.
 */
#include "Metadata/V3/FileSystemNotifications.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/Log/Logger.h"
#include "ConfigManager/KeyRangeQueries.h"
#include "Crypto/CryptoException.h"
#include "Metadata/KvHelpers/BasicTypes/BasicTypesKvHelperBase.h"
#include "Metadata/KvHelpers/FileMetadataKvHelperBase.h"
#include "Metadata/KvHelpers/KvHelperSupport.h"
#include "Metadata/KvHelpers/MetadataKeySpaces.h"
#include "Metadata/KvHelpers/StatsKvHelper.h"
#include "Metadata/KvHelpers/V3/PathKvHelperWrapper.h"

#include <algorithm>
#include <array>
#include <string>
#include <utility>

namespace V3 {

namespace {

constexpr std::uint8_t PutKind = 1;
constexpr std::uint8_t DeleteKind = 2;

TupleRange KeySpaceRange(std::uint8_t keySpace)
{
    return KvHelperSupport::MakePrefixRange(MakeTuple(keySpace));
}

// A tuple that is present but empty counts as no value, so callers can parse whatever passes.
bool HoldsBytes(const std::optional<Tuple>& value)
{
    return value && !value->IsEmpty();
}

// Both ends belong to the range: a key equal to end is inside.
bool InRange(const TupleRange& range, const ConstTuple& key)
{
    return range.begin.Compare(key) <= 0 && key.Compare(range.end) <= 0;
}

} // namespace

// The three pointers are stored without ownership and must outlive this object. FileSystemManager
// passes helpers that are its own members.
FileSystemNotifications::FileSystemNotifications(const PathKvHelperWrapper* pathHelper,
                                                 const FileMetadataKvHelperBase* metadataHelper,
                                                 const BasicTypesKvHelperBase* statsHelper)
    : pathHelper(pathHelper)
    , metadataHelper(metadataHelper)
    , statsHelper(statsHelper)
{}

// Passing the filter does not promise a notification, since Classify returns null for keys it has
// nothing to tell about.
std::function<bool(const ConstTuple&)> FileSystemNotifications::GetNotificationFilter() const
{
    // Asked in this order; the first test that holds decides.
    const std::array<std::function<bool(const ConstTuple&)>, 6> tests{
        MakeNotificationFilter(KeySpaceRange(MetadataKeySpace::Statistics)),
        MakeNotificationFilter(KeySpaceRange(MetadataKeySpace::V3Attributes)),
        MakeNotificationFilter(KeySpaceRange(MetadataKeySpace::V3GlobalMetadata)),
        MakeNotificationFilter(PathKvHelper::FwdSpaceRange()),
        MakeNotificationFilter(PathKvHelper::BwdSpaceRange()),
        MakeNotificationFilter(KeySpaceRange(MetadataKeySpace::ObjectRecords)),
    };
    // The array is local, so it is captured by value; a reference would dangle as soon as the
    // method returned.
    return [tests](const ConstTuple& key) {
        return std::any_of(tests.begin(), tests.end(),
                           [&key](const auto& test) { return test(key); });
    };
}

// The result lists the move first, then the deletions, then the rest in batch order. Null updates
// are refused up front because the later steps dereference every element.
std::vector<std::unique_ptr<FsNotification>>
FileSystemNotifications::GetNotifications(MetaStoreTransaction& updates) const
{
    for (const std::shared_ptr<MetaStoreRemoteUpdate>& update : updates)
    {
        if (!update)
        {
            THROW_EXCEPTION(InvalidArgumentException("Null update in a remote update list"));
        }
    }
    // Consumed on a copy: a malformed backward record ends the call with the caller's list
    // whole, so nothing of the batch goes unreported.
    MetaStoreTransaction remaining = updates;
    std::vector<std::unique_ptr<FsNotification>> notifications;
    // At most one move is recognised per call; records of a second rename in the same batch go
    // through the later steps. This has to run first, or the old name's forward deletion would be
    // told as a deleted path.
    if (auto moved = TakeMove(remaining))
    {
        notifications.push_back(std::move(moved));
    }
    // Every deleted entry is told: the file system drops what it keeps of each one, and an entry
    // left out would stay behind as a ghost.
    std::vector<std::unique_ptr<FsNotification>> deletions;
    for (const std::shared_ptr<MetaStoreRemoteUpdate>& update : remaining)
    {
        if (update->kind == DeleteKind && pathHelper->IsBwdKey(update->key))
        {
            // Only the key is parsed, so the deletion is told without reading any value of the
            // record.
            FileId entry;
            pathHelper->ParseBwdKey(update->key, entry);
            deletions.push_back(std::make_unique<FileIdDeletedNotification>(entry));
        }
    }
    std::erase_if(remaining, [this](const auto& update) {
        return update->kind == DeleteKind && pathHelper->IsBwdKey(update->key);
    });
    std::move(deletions.begin(), deletions.end(), std::back_inserter(notifications));
    updates = std::move(remaining);

    for (const std::shared_ptr<MetaStoreRemoteUpdate>& update : updates)
    {
        // The try block sits inside the loop, so one update that cannot be read costs only its own
        // notification. Access and decryption failures pass silently, while other standard
        // exceptions, such as a forward put without a value, reach the debug log.
        try
        {
            if (auto notification = Classify(*update))
            {
                notifications.push_back(std::move(notification));
            }
        }
        catch (const AuthorizationException&)
        {
            // An entry this user may not read is not told about.
        }
        catch (const CryptoException&)
        {}
        catch (const std::exception& error)
        {
            const Logger& logger = GetDefaultLogger();
            if (logger.IsEnabled(LogLevel::Debug))
            {
                logger.Log(LogLevel::Debug, error.what());
            }
        }
    }
    return notifications;
}

std::unique_ptr<FsNotification>
FileSystemNotifications::TakeMove(MetaStoreTransaction& updates) const
{
    // A rename writes the entry's backward record again and replaces its forward record: fewer
    // records are no move.
    if (updates.size() < 3)
    {
        // A share change on its own stops here: WriteSharedTo puts two records. A rename brings at
        // least three, namely the forward deletion, the forward put and the backward put.
        return nullptr;
    }
    // The previous value tells a rewritten backward record from that of a new entry, and it is
    // also the source of the old parent.
    const auto put = std::find_if(updates.begin(), updates.end(), [this](const auto& update) {
        return update->kind == PutKind && update->previousValue &&
               pathHelper->IsBwdKey(update->key);
    });
    if (put == updates.end())
    {
        return nullptr;
    }
    if (!(*put)->value)
    {
        THROW_EXCEPTION(InvalidArgumentException("A backward put without a value"),
                        (*put)->key.ToString());
    }
    FileId entry;
    pathHelper->ParseBwdKey((*put)->key, entry);
    // The new parent comes from the current value and the old one from the previous value. The
    // name stays empty and the type zero unless the old forward record can be read below.
    auto moved = std::make_unique<PathMovedNotification>(
        entry, std::string(), std::uint8_t{0}, pathHelper->BwdGetParentId(*(*put)->value),
        pathHelper->BwdGetParentId(*(*put)->previousValue));
    // Erasing invalidates the iterator, so everything needed from the record is read before this.
    updates.erase(put);

    for (auto update = updates.begin(); update != updates.end();)
    {
        const MetaStoreRemoteUpdate& current = **update;
        bool consumed = false;
        if (pathHelper->IsFwdKey(current.key))
        {
            FileId fwdEntry;
            if (current.kind == DeleteKind && HoldsBytes(current.previousValue))
            {
                pathHelper->ParseFwdValueEncrypted(*current.previousValue, fwdEntry);
                if (fwdEntry == entry)
                {
                    // Decided by the entry id before any decryption is tried. If the name then
                    // cannot be read, the record is still taken out and is not told again as a
                    // deleted path.
                    consumed = true;
                    FileId parent;
                    std::string name;
                    FsManager::EntryKey described;
                    try
                    {
                        pathHelper->ParseFwdKeyValue(current.key, *current.previousValue, parent,
                                                     name, described);
                        // Set only after the parse has succeeded. The name comes from the deleted
                        // record, so it is the old one: renaming "a" to "b" reports "a".
                        moved->name = std::move(name);
                        moved->entryType = static_cast<std::uint8_t>(described.type);
                    }
                    catch (const CryptoException&)
                    {}
                    catch (const AuthorizationException&)
                    {}
                }
            }
            else if (current.kind == PutKind && HoldsBytes(current.value))
            {
                // The put under the new name belongs to the same move. Left in the list, it would
                // produce a further PathChangedNotification for the entry.
                pathHelper->ParseFwdValueEncrypted(*current.value, fwdEntry);
                consumed = fwdEntry == entry;
            }
        }
        // Erasing yields the position of the next element, so the loop advances by exactly one
        // record either way.
        update = consumed ? updates.erase(update) : update + 1;
    }
    return moved;
}

// Null means there is nothing to tell. Exceptions are left to GetNotifications, which drops just
// the one update.
std::unique_ptr<FsNotification>
FileSystemNotifications::Classify(const MetaStoreRemoteUpdate& update) const
{
    static const TupleRange statistics = KeySpaceRange(MetadataKeySpace::Statistics);
    if (InRange(statistics, update.key))
    {
        return ClassifyStatistics(update);
    }
    if (pathHelper->IsFwdKey(update.key))
    {
        return ClassifyFwd(update);
    }
    if (metadataHelper->IsGlobalMetadataKey(update.key))
    {
        // Only a metadata record that is written is told; its removal yields nothing.
        if (update.kind == DeleteKind)
        {
            return nullptr;
        }
        return std::make_unique<MetadataNotification>(metadataHelper->GetFileId(update.key));
    }
    return nullptr;
}

std::unique_ptr<FsNotification>
FileSystemNotifications::ClassifyStatistics(const MetaStoreRemoteUpdate& update) const
{
    const ConstTuple& key = update.key;
    // A put reports the new number. A deletion has none, so the number held before it is reported.
    const std::optional<Tuple>& stored =
        update.kind == PutKind ? update.value : update.previousValue;
    // Without a value the helper's own failure on the empty value tells what was missing.
    const Tuple value = stored ? *stored : Tuple();
    // Parsing waits until the key is recognised, so a missing value under an unknown statistics
    // key does no harm.
    const auto read = [&] {
        std::uint64_t number = 0;
        statsHelper->ParseUint64Value(value, number);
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
    return nullptr;
}

std::unique_ptr<FsNotification>
FileSystemNotifications::ClassifyFwd(const MetaStoreRemoteUpdate& update) const
{
    FileId parent;
    std::string name;
    FsManager::EntryKey entry;
    if (update.kind == DeleteKind)
    {
        // Without the old value there are no ids to report, so the deletion is not told from this
        // record.
        if (!HoldsBytes(update.previousValue))
        {
            return nullptr;
        }
        // The deletion is told even when the old name cannot be read: what was read before the
        // failure (ids, type) is enough for the observers to drop the entry. The name is kept
        // only once its hash checked out: a name decrypted under a wrong key is no name, and
        // telling it would have the host drop whatever entry happens to bear it.
        try
        {
            std::string decrypted;
            pathHelper->ParseFwdKeyValue(update.key, *update.previousValue, parent, decrypted,
                                         entry);
            name = std::move(decrypted);
        }
        catch (const CryptoException&)
        {}
        catch (const AuthorizationException&)
        {}
        catch (const InvalidKeyException&)
        {}
        return std::make_unique<PathDelNotification>(entry.fileId, parent, std::move(name),
                                                     static_cast<std::uint8_t>(entry.type));
    }
    if (!update.value)
    {
        THROW_EXCEPTION(InvalidArgumentException("A forward put without a value"),
                        update.key.ToString());
    }
    // No catch here, unlike for deletions: a put that cannot be decrypted leaves the method and is
    // dropped by GetNotifications. An unreadable new entry thus goes untold, while an unreadable
    // deletion is still told.
    pathHelper->ParseFwdKeyValue(update.key, *update.value, parent, name, entry);
    return std::make_unique<PathChangedNotification>(entry.fileId,
                                                     static_cast<std::uint8_t>(entry.type));
}

} // namespace V3
