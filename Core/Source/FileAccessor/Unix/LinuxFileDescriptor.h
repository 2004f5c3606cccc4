#pragma once

#include "FileAccessor/Unix/UnixFileDescriptor.h"

// The descriptor's hooks on Linux:
// - the system cache is never bypassed by O_DIRECT (it would demand aligned buffers and
//   offsets); a file opened without the system cache instead has its cached pages dropped when
//   it is opened and after every write (posix_fadvise POSIX_FADV_DONTNEED);
// - growing reserves the added blocks with fallocate, and only sets the size on file systems
//   that cannot reserve;
// - flushing is fdatasync, which also makes a changed size durable.
class LinuxFileDescriptor : public UnixFileDescriptor
{
public:
    // Leaves the flags as they are.
    void PrepareOpenFlags(bool systemCache, int& flags) override;
    // With `systemCache` false drops the file's cached pages; a failure closes the descriptor
    // and throws IoException "Failed to set F_NOCACHE: ...".
    void ApplyCachePolicy(bool systemCache) override;
    // Throws "getSize failed: ...", "Preallocate failed: ..." (NotEnoughDiskSpaceException when
    // the blocks do not fit) or "Expand (ftruncate) failed: ...".
    void Expand(std::uint64_t size) override;
    // Throws IoException "flush failed: ...".
    void Flush() override;
    // Drops the written pages from the system cache when the file bypasses it.
    void AfterWrite(std::uint64_t offset, std::uint64_t size) noexcept override;

private:
    bool m_bypassCache = false;
};
