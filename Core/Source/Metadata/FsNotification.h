#pragma once

#include "Common/FileId/FileId.h"

#include <cstdint>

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
