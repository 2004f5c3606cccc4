#pragma once

#include "Common/FileId/FileId.h"

#include <compare>
#include <cstdint>
#include <iosfwd>
#include <string>

// The identity of the file data that a block request addresses: a file and, optionally, one of
// its snapshots. The block cache keys its pages with it. A plain value.
class ExtendedObjectId
{
public:
    // The snapshot id of the live file.
    static constexpr std::int32_t LiveSnapshotId = -1;

    // The nil file id, live.
    ExtendedObjectId() = default;
    // The live file.
    explicit ExtendedObjectId(const FileId& fileId)
        : fileId(fileId)
    {}
    ExtendedObjectId(const FileId& fileId, std::int32_t snapshotId)
        : fileId(fileId)
        , snapshotId(snapshotId)
    {}

    // True for the nil file id with snapshot id -1.
    bool IsNil() const { return fileId.IsNil() && snapshotId == LiveSnapshotId; }
    bool IsLive() const { return snapshotId == LiveSnapshotId; }

    // "(" file id ")" for the live file, "(" file id ", snap" snapshot id ")" for a snapshot:
    // "(1:7)", "(1:7, snap3)".
    void Print(std::ostream& stream) const;
    std::string ToString() const;

    friend bool operator==(const ExtendedObjectId&, const ExtendedObjectId&) = default;
    // Equal only to the live form of the same file: a snapshot never equals a plain file id.
    friend bool operator==(const ExtendedObjectId& left, const FileId& right)
    {
        return left.fileId == right && left.snapshotId == LiveSnapshotId;
    }
    // By file id (node id first, then counter), then by snapshot id: live (-1) before snapshot 0.
    friend std::strong_ordering operator<=>(const ExtendedObjectId& left,
                                            const ExtendedObjectId& right)
    {
        if (auto order = left.fileId <=> right.fileId; order != 0)
        {
            return order;
        }
        return left.snapshotId <=> right.snapshotId;
    }

    FileId fileId;
    std::int32_t snapshotId = LiveSnapshotId;
};

std::ostream& operator<<(std::ostream& stream, const ExtendedObjectId& id);

template <>
struct std::hash<ExtendedObjectId>
{
    std::size_t operator()(const ExtendedObjectId& id) const
    {
        return id.fileId.Hash() ^
               (static_cast<std::size_t>(static_cast<std::uint32_t>(id.snapshotId)) *
                0x9e3779b97f4a7c15ULL);
    }
};
