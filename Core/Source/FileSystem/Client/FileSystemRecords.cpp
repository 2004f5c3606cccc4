/*
 * Hands out process-wide handle numbers, prints handles and maps a numeric state to an access
 * mode.
 */
#include "FileSystem/Client/Interfaces/FileSystemRecords.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "FileSystem/Common/FileSystemAccessMode.h"

#include <atomic>
#include <cstdint>
#include <iterator>
#include <limits>

std::uint64_t FileHandle::NextHandleNumber()
{
    // Starts at 1, so 0 is not handed out before the counter wraps. Relaxed order is enough: the
    // increment is atomic, and no other data is published through it.
    static std::atomic<std::uint64_t> counter{1};
    return counter.fetch_add(1, std::memory_order_relaxed);
}

std::ostream& operator<<(std::ostream& stream, const FileHandle& handle)
{
    stream << "File id: " << handle.fileId << " file handle: " << handle.handleNumber;
    // A snapshot id is unsigned, kept in a signed field whose -1 (all bits set) means none.
    const auto snapshotId = static_cast<std::uint32_t>(handle.snapshotId);
    if (snapshotId != std::numeric_limits<std::uint32_t>::max())
    {
        stream << " (snapshot: " << snapshotId << ")";
    }
    return stream;
}

FileSystemAccessMode AccessModeFromState(std::uint32_t state)
{
    // Indexed by state: 0 and 2 give read-write, 1 and 3 read-only.
    static constexpr FileSystemAccessMode modes[] = {
        FileSystemAccessMode::ReadWrite, FileSystemAccessMode::ReadOnly,
        FileSystemAccessMode::ReadWrite, FileSystemAccessMode::ReadOnly};
    // Must precede the lookup: state 4 would read past the table.
    if (state >= std::size(modes))
    {
        THROW_EXCEPTION(InvalidStateException("Unknown FileSystemAccessMode"), state);
    }
    return modes[state];
}
