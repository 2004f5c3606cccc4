#include "FileAccessor/Unix/LinuxFileDescriptor.h"

#include "FileAccessor/Unix/IoErrors.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

void LinuxFileDescriptor::PrepareOpenFlags(bool, int&)
{}

void LinuxFileDescriptor::ApplyCachePolicy(bool systemCache)
{
    m_bypassCache = !systemCache;
    if (!m_bypassCache)
    {
        return;
    }
    const int error = posix_fadvise(m_descriptor, 0, 0, POSIX_FADV_DONTNEED);
    if (error != 0)
    {
        try
        {
            Close();
        }
        catch (...)
        {
            // The cache policy's failure is the one to report.
        }
        RaiseIoError("Failed to set F_NOCACHE", error);
    }
}

void LinuxFileDescriptor::Expand(std::uint64_t size)
{
    const std::uint64_t current = GetSize();
    if (size > current)
    {
        int result;
        do
        {
            result = fallocate(m_descriptor, 0, static_cast<off_t>(current),
                               static_cast<off_t>(size - current));
        } while (result != 0 && errno == EINTR);
        // File systems that cannot reserve blocks (some network and FUSE file systems) still
        // get the size; glibc's posix_fallocate emulation is avoided because it writes bytes
        // that concurrent writers may have written meanwhile.
        if (result != 0 && errno != EOPNOTSUPP && errno != ENOSYS)
        {
            RaiseIoError("Preallocate failed", errno);
        }
    }
    if (ftruncate(m_descriptor, static_cast<off_t>(size)) < 0)
    {
        RaiseIoError("Expand (ftruncate) failed", errno);
    }
}

void LinuxFileDescriptor::Flush()
{
    if (fdatasync(m_descriptor) == -1)
    {
        RaiseIoError("flush failed", errno);
    }
}

void LinuxFileDescriptor::AfterWrite(std::uint64_t offset, std::uint64_t size) noexcept
{
    if (m_bypassCache)
    {
        // Advice only: the bytes are written, so a refusal is no failure of the write. Dirty
        // pages are scheduled for write-back and dropped once clean.
        posix_fadvise(m_descriptor, static_cast<off_t>(offset), static_cast<off_t>(size),
                      POSIX_FADV_DONTNEED);
    }
}
