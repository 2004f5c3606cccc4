#pragma once

#include "Common/FileId/FileId.h"
#include "Common/Tuple/Tuple.h"
#include "Metadata/KvHelpers/LayoutInfo.h"
#include "ObjectLayout/BasePointer.h"
#include "ObjectLayout/Pointer.h"

#include <cstdint>
#include <vector>

// Reads and writes the pointers that lead to a file's data layout: the root pointer in element 0
// of the file's metadata record and the base pointer of an external file. Every operation goes
// straight to the metadata store; a write is one committed batch. A snapshot id of -1 reads the
// live data.
class FileLayoutManagerBase
{
public:
    virtual ~FileLayoutManagerBase() = default;

    // The default pointer when the file has no root pointer (or no metadata record at all).
    virtual ObjectLayout::Pointer GetRootPointer(const FileId& id,
                                                 const std::int32_t& snapshotId) const = 0;
    virtual LayoutInfo GetLayoutInfo(const FileId& id, const std::int32_t& snapshotId) const = 0;
    // Every root pointer that the stored records of the file hold, in the store's order;
    // duplicates kept, default pointers left out.
    virtual std::vector<ObjectLayout::Pointer> ListRootPointers(const FileId& id) const = 0;
    // Replaces element 0 of the metadata record only; the other elements stay as stored.
    virtual void WriteRootPointer(const FileId& id, const ObjectLayout::Pointer& pointer) const = 0;
    virtual void WriteLayoutBasePointer(const FileId& id,
                                        const ObjectLayout::BasePointer& basePointer,
                                        const ExternalFileMetadata& metadata) const = 0;
    virtual void DeleteLayout(const FileId& id) const = 0;
    // Writes the collection marker of the pointer, whatever the pointer is.
    virtual void MarkForGc(const FileId& id, const ObjectLayout::Pointer& pointer) const = 0;
    // The metadata record's value; an empty tuple when there is none.
    virtual Tuple GetLayoutValue(const FileId& id, const std::int32_t& snapshotId) const = 0;
};

// Whether two pointers lead to the same place: equal physical id, type, both fields and version.
// The no-data flag does not count.
bool PointsToSamePlace(const ObjectLayout::Pointer& left, const ObjectLayout::Pointer& right);
