#pragma once

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/FileId/FileId.h"

#include <cstdint>
#include <string>
#include <utility>

// What a file-system notification tells; one byte, the values never change.
enum class FsNotificationType : std::uint8_t
{
    Metadata = 0,
    PathChanged = 1,
    PathMoved = 2,
    PathDeleted = 3,
    Attribute = 4,
    DataSizeChanged = 5,
    EntriesNumberChanged = 6,
    FileIdDeleted = 7,
    UsedStorageChanged = 8,
    ExternalFilesSizeChanged = 9,
    ExternalFilesCountChanged = 10,
};

// A change of an entry or of a filespace figure, for the host side and the file system's own
// bookkeeping. Types 0 to 4 reach the host; 5 to 10 stay inside the file system. Made on the
// heap by the metadata managers (changes found in the metadata, other clients' among them) or by
// the file-system actor, and always handed on as a std::unique_ptr<FsNotification>: whoever holds
// it last deletes it through the virtual destructor. Every field is a plain value.
class FsNotification
{
public:
    explicit FsNotification(FsNotificationType type)
        : type(type)
    {}
    virtual ~FsNotification() = default;

    FsNotificationType type;
};

// The record as the class its type byte names. A record of another class is its producer's fault
// and is refused with InvalidArgumentException rather than misread.
template <typename Record>
const Record& NotificationAs(const FsNotification& notification)
{
    const auto* record = dynamic_cast<const Record*>(&notification);
    if (record == nullptr)
    {
        THROW_EXCEPTION(InvalidArgumentException("Notification record does not match its type"),
                        static_cast<int>(notification.type));
    }
    return *record;
}

// A notification about one node. Built without an id it names the zero id until its creator
// assigns the entry's.
class FileNotification : public FsNotification
{
public:
    explicit FileNotification(FsNotificationType type)
        : FsNotification(type)
    {}
    FileNotification(FsNotificationType type, const FileId& fileId)
        : FsNotification(type)
        , fileId(fileId)
    {}

    FileId fileId;
};

// The node's global metadata changed.
class MetadataNotification : public FileNotification
{
public:
    explicit MetadataNotification(const FileId& fileId)
        : FileNotification(FsNotificationType::Metadata, fileId)
    {}
};

// An entry appeared, or its record was written again in place. `value` is the entry's type as
// the changed record holds it when the metadata managers make the notification; the file-system
// actor, which makes one for an entry it created itself, sets it to 1. Only the path is told to
// the host: nothing reads `value` on the way.
class PathChangedNotification : public FileNotification
{
public:
    PathChangedNotification()
        : FileNotification(FsNotificationType::PathChanged)
    {}
    PathChangedNotification(const FileId& fileId, std::uint8_t value)
        : FileNotification(FsNotificationType::PathChanged, fileId)
        , value(value)
    {}

    std::uint8_t value = 0;
};

// An entry left `name` under the old parent for the new parent. Both parents are the same for a
// record rewritten under its own key.
class PathMovedNotificationBase : public FileNotification
{
public:
    PathMovedNotificationBase(const FileId& fileId, std::string name, std::uint8_t entryType,
                              const FileId& newParentId, const FileId& oldParentId)
        : FileNotification(FsNotificationType::PathMoved, fileId)
        , name(std::move(name))
        , entryType(entryType)
        , newParentId(newParentId)
        , oldParentId(oldParentId)
    {}

    std::string name;
    std::uint8_t entryType;
    FileId newParentId;
    FileId oldParentId;
};

class PathMovedNotification : public PathMovedNotificationBase
{
public:
    using PathMovedNotificationBase::PathMovedNotificationBase;
};

// The entry `name` under `parentId` is gone. Fields that could not be read stay default.
class PathDelNotification : public FileNotification
{
public:
    PathDelNotification(const FileId& fileId, const FileId& parentId, std::string name,
                        std::uint8_t entryType)
        : FileNotification(FsNotificationType::PathDeleted, fileId)
        , parentId(parentId)
        , name(std::move(name))
        , entryType(entryType)
    {}

    FileId parentId;
    std::string name;
    std::uint8_t entryType;
};

// The node itself is gone.
class FileIdDeletedNotification : public FileNotification
{
public:
    explicit FileIdDeletedNotification(const FileId& fileId)
        : FileNotification(FsNotificationType::FileIdDeleted, fileId)
    {}
};

// A filespace statistic took a new value; the type tells which one.
class StatsNotification : public FsNotification
{
public:
    StatsNotification(FsNotificationType type, std::uint64_t value)
        : FsNotification(type)
        , value(value)
    {}

    std::uint64_t value;
};

template <FsNotificationType Type>
class StatsNotificationOf : public StatsNotification
{
public:
    explicit StatsNotificationOf(std::uint64_t value)
        : StatsNotification(Type, value)
    {}
};

using DataSizeChangedNotification = StatsNotificationOf<FsNotificationType::DataSizeChanged>;
using EntriesNumberChangedNotification =
    StatsNotificationOf<FsNotificationType::EntriesNumberChanged>;
using UsedStorageChangedNotification = StatsNotificationOf<FsNotificationType::UsedStorageChanged>;
using ExternalFilesSizeChangedNotification =
    StatsNotificationOf<FsNotificationType::ExternalFilesSizeChanged>;
using ExternalFilesCountChangedNotification =
    StatsNotificationOf<FsNotificationType::ExternalFilesCountChanged>;
