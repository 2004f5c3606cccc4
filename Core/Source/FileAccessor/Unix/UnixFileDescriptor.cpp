/*
 * Opens, closes, measures and resizes a file through plain POSIX calls, and hands errno to
 * RaiseIoError as soon as a call fails, before another call can overwrite it. The platform hooks
 * run at fixed points: the flags are completed before open, the cache policy is applied to the new
 * descriptor, and growth is left to Expand. The descriptor number is the state that all methods
 * share.
 */
#include "FileAccessor/Unix/UnixFileDescriptor.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/Log/Logger.h"
#include "FileAccessor/Unix/IoErrors.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {
const Logger& GetFileLogger()
{
    static const Logger logger("FileAccessor");
    return logger;
}
} // namespace

// The derived part of the object is already gone here, so no platform hook may be called; Close
// uses none. An exception that left a destructor would end the program.
UnixFileDescriptor::~UnixFileDescriptor()
{
    try
    {
        Close();
    }
    catch (...)
    {
        const Logger& logger = GetFileLogger();
        if (logger.IsEnabled(LogLevel::Warning))
        {
            logger.Log(LogLevel::Warning, CurrentExceptionToString("Closing a file failed: "));
        }
    }
}

void UnixFileDescriptor::Open(const std::string& path, FileAccessMode mode, bool bufferedWrites,
                              bool systemCache)
{
    int flags = 0;
    switch (mode)
    {
    case FileAccessMode::ReadWrite:
        flags = O_RDWR;
        break;
    case FileAccessMode::ReadOnly:
        flags = O_RDONLY;
        break;
    default:
        // No system call failed: a left-over errno must not colour the error (ENOSPC would
        // pass for a full disk).
        RaiseIoError("File access mode not implemented", 0);
    }
    if (!bufferedWrites)
    {
        flags |= O_SYNC;
    }
    PrepareOpenFlags(systemCache, flags);
    m_descriptor = open(path.c_str(), flags);
    if (m_descriptor == -1)
    {
        RaiseIoError("open failed", errno);
    }
    ApplyCachePolicy(systemCache);
}

void UnixFileDescriptor::Close()
{
    if (m_descriptor == -1)
    {
        return;
    }
    // Linux releases the descriptor even when close reports an error; retrying could close a
    // descriptor another thread has just been given.
    const int result = close(m_descriptor);
    // Cleared before the result is examined, so that a Close after a failed one, such as the
    // destructor's, returns at once.
    m_descriptor = -1;
    if (result < 0)
    {
        RaiseIoError("close failed", errno);
    }
}

std::uint64_t UnixFileDescriptor::GetSize() const
{
    struct stat status;
    if (fstat(m_descriptor, &status) != 0)
    {
        RaiseIoError("getSize failed", errno);
    }
    return static_cast<std::uint64_t>(status.st_size);
}

void UnixFileDescriptor::SetSize(std::uint64_t size)
{
    if (GetSize() < size)
    {
        Expand(size);
        return;
    }
    if (ftruncate(m_descriptor, static_cast<off_t>(size)) < 0)
    {
        RaiseIoError("Truncate failed", errno);
    }
}
