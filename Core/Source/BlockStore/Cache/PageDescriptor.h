#pragma once

#include "Common/BasicTypes/Version.h"
#include "Common/FileId/FileId.h"

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

namespace BlockStore {

class BackendUpdateListener;

// The page record of the block cache: which block of which file a page of the page store holds.
// A default-built descriptor is the empty one, given for a page without record.
struct PageDescriptor
{
    static constexpr std::uint32_t unsetSize = 0xFFFFFFFFu;
    static constexpr std::uint32_t liveSnapshot = 0xFFFFFFFFu;
    static constexpr std::uint64_t noPage = 0xFFFFFFFFFFFFFFFFull;

    FileId objectId;
    std::uint32_t snapshotId = liveSnapshot;
    std::uint64_t pageId = noPage;
    std::uint32_t blockId = unsetSize;
    std::uint32_t storedBytes = unsetSize;
    std::string checksum;
    Version version;
    bool pinned = false;
    // Modification time of a dirty page; 0 when clean or not loaded.
    std::uint64_t modTime = 0;
    // Never stored in the page map's records.
    std::uint64_t reserved = 0;
    // Told when the upload of this page ends; set by the source that handed the page to the
    // write-back. Never stored.
    BackendUpdateListener* listener = nullptr;
};

using PageDescriptors = std::vector<PageDescriptor>;

// The text form used in logs and exception arguments: "Page(objectId=1:7, snapshotId=...,
// pageId=..., blockId=..., storedBytes=..., checksum=<upper-case hex>, version=..., modTime=...,
// pinned=0|1)".
std::string ToString(const PageDescriptor& page);
std::ostream& operator<<(std::ostream& stream, const PageDescriptor& page);

} // namespace BlockStore
