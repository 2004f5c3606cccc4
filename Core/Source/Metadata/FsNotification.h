#pragma once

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

// A change that the metadata managers found in updates from other clients and that the
// file-system actor hands to its notification consumers. Handed over as an owning pointer.
class FsNotification
{
public:
    explicit FsNotification(FsNotificationType type)
        : type(type)
    {}
    virtual ~FsNotification() = default;

    FsNotificationType type;
};

// A notification about one node.
class FileNotification : public FsNotification
{
public:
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

// An entry appeared, or its record was written again in place.
class PathChangedNotification : public FileNotification
{
public:
    PathChangedNotification(const FileId& fileId, std::uint8_t entryType)
        : FileNotification(FsNotificationType::PathChanged, fileId)
        , entryType(entryType)
    {}

    std::uint8_t entryType;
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
