/*
 * Formats a page descriptor as one line of text for logs and exception arguments; the stream
 * operator reuses ToString, so both give the same text.
 */
#include "BlockStore/Cache/PageDescriptor.h"

#include "Common/Utils/StringUtils.h"

#include <ostream>

namespace BlockStore {

std::string ToString(const PageDescriptor& page)
{
    // Unset numbers are printed as they are: a live page shows snapshotId=4294967295. The checksum
    // holds raw bytes and is therefore turned into hex.
    return "Page(objectId=" + page.objectId.ToString() +
           ", snapshotId=" + std::to_string(page.snapshotId) +
           ", pageId=" + std::to_string(page.pageId) + ", blockId=" + std::to_string(page.blockId) +
           ", storedBytes=" + std::to_string(page.storedBytes) +
           ", checksum=" + ToHexString(page.checksum) + ", version=" + page.version.ToString() +
           ", modTime=" + std::to_string(page.modTime) + ", pinned=" + (page.pinned ? "1" : "0") +
           ")";
}

std::ostream& operator<<(std::ostream& stream, const PageDescriptor& page)
{
    return stream << ToString(page);
}

} // namespace BlockStore
