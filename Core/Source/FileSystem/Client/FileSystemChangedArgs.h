#pragma once

#include "Common/FileId/FileId.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

// The change records the host adapter hands to its observers.

class FileSystemChangeData
{
public:
    virtual ~FileSystemChangeData() = default;
};

// An entry changed, appeared or went away at a path (relative to the mount's root; empty for the
// root).
class FileSystemFileChangeData final : public FileSystemChangeData
{
public:
    // What happened at the path. A metadata change is always sent as the pair MetadataChanged,
    // then MetadataRefreshed.
    enum Kind : std::uint8_t
    {
        Changed = 0,
        Removed = 1,
        MetadataRefreshed = 2,
        MetadataChanged = 3,
    };

    FileSystemFileChangeData(std::uint8_t kind, std::string path, const FileId& id)
        : kind(kind)
        , path(std::move(path))
        , id(id)
    {}

    std::uint8_t kind;
    std::string path;
    // The nil id for metadata changes and for changes of the visible paths.
    FileId id;
};

// One extended attribute of the entry at the path changed.
class FileSystemAttributeChangeData final : public FileSystemChangeData
{
public:
    FileSystemAttributeChangeData(std::string path, const FileId& id, std::string attributeName)
        : path(std::move(path))
        , id(id)
        , attributeName(std::move(attributeName))
    {}

    std::string path;
    FileId id;
    std::string attributeName;
};

struct FileSystemChangedArgs
{
    static constexpr std::int32_t FileChange = 1;      // data is a FileSystemFileChangeData
    static constexpr std::int32_t AttributeChange = 3; // data is a FileSystemAttributeChangeData

    std::int32_t type = FileChange;
    std::shared_ptr<FileSystemChangeData> data;
};
