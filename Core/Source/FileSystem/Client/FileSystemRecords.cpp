#include "FileSystem/Client/FileSystemRecords.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"

#include <atomic>
#include <iterator>

std::uint64_t FileHandle::NextHandleNumber()
{
    static std::atomic<std::uint64_t> counter{1};
    return counter.fetch_add(1, std::memory_order_relaxed);
}

std::ostream& operator<<(std::ostream& stream, const FileHandle& handle)
{
    stream << "File id: " << handle.fileId << " file handle: " << handle.handleNumber;
    if (handle.snapshotId != -1)
    {
        stream << " (snapshot: " << handle.snapshotId << ")";
    }
    return stream;
}

FileSystemAccessMode AccessModeFromState(std::uint32_t state)
{
    static constexpr FileSystemAccessMode modes[] = {
        FileSystemAccessMode::ReadWrite, FileSystemAccessMode::ReadOnly,
        FileSystemAccessMode::ReadWrite, FileSystemAccessMode::ReadOnly};
    if (state >= std::size(modes))
    {
        THROW_EXCEPTION(InvalidStateException("Unknown FileSystemAccessMode"), state);
    }
    return modes[state];
}
