#include "FileAccessor/Unix/UnixFileAccessor.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/Buffers/MutableBufferBase.h"
#include "FileAccessor/Unix/IoErrors.h"
#include "FileAccessor/Unix/LinuxFileDescriptor.h"

#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

std::unique_ptr<FileAccessor> CreateFileAccessor()
{
    return std::make_unique<UnixFileAccessor>(std::make_unique<LinuxFileDescriptor>());
}

UnixFileAccessor::UnixFileAccessor(std::unique_ptr<UnixFileDescriptor> descriptor)
    : m_descriptor(std::move(descriptor))
{}

void UnixFileAccessor::Create(const std::string& path)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
    {
        THROW_EXCEPTION(IoException("Could not create file: " + path));
    }
    if (std::fclose(file) != 0)
    {
        THROW_EXCEPTION(IoException("Could not close file: " + path));
    }
}

void UnixFileAccessor::Open(const std::string& path, FileAccessMode mode, bool bufferedWrites,
                            bool systemCache)
{
    m_descriptor->Open(path, mode, bufferedWrites, systemCache);
}

void UnixFileAccessor::Close()
{
    m_descriptor->Close();
}

void UnixFileAccessor::Flush()
{
    m_descriptor->Flush();
}

std::uint64_t UnixFileAccessor::GetSize()
{
    return m_descriptor->GetSize();
}

void UnixFileAccessor::SetSize(std::uint64_t size)
{
    m_descriptor->SetSize(size);
}

std::uint64_t UnixFileAccessor::Read(std::uint64_t offset, MutableBufferBase* buffer)
{
    if (buffer == nullptr)
    {
        THROW_EXCEPTION(InvalidArgumentException(), "Null read buffer");
    }
    char* destination = buffer->GetData();
    const std::uint64_t count = buffer->GetSize();
    std::uint64_t done = 0;
    // A single pread may return fewer bytes than asked without reaching the end (Linux moves at
    // most about 2 GiB a call), so only a read that returns nothing ends the loop early.
    for (;;)
    {
        const ssize_t result = pread(m_descriptor->Get(), destination + done, count - done,
                                     static_cast<off_t>(offset + done));
        if (result < 0)
        {
            if (errno == EINTR)
            {
                continue;
            }
            RaiseIoError("read failed", errno);
        }
        if (result == 0)
        {
            if (done == 0)
            {
                return 0;
            }
            RaiseIoError("Short read", 0);
        }
        done += static_cast<std::uint64_t>(result);
        if (done == count)
        {
            return count;
        }
    }
}

std::uint64_t UnixFileAccessor::Write(std::uint64_t offset, const MemRange& range)
{
    const char* source = range.GetData();
    const std::uint64_t size = range.GetSize();
    std::uint64_t done = 0;
    // A partial write goes on with the rest: when the device is full the next call reports
    // ENOSPC, which the caller must see as a full disk.
    for (;;)
    {
        const ssize_t result = pwrite(m_descriptor->Get(), source + done, size - done,
                                      static_cast<off_t>(offset + done));
        if (result < 0)
        {
            if (errno == EINTR)
            {
                continue;
            }
            RaiseIoError("write failed", errno);
        }
        if (result == 0)
        {
            if (size == 0)
            {
                return 0;
            }
            // Nothing written and no error: going on could loop for ever.
            RaiseIoError("Short write", 0);
        }
        done += static_cast<std::uint64_t>(result);
        if (done == size)
        {
            m_descriptor->AfterWrite(offset, size);
            return size;
        }
    }
}

std::optional<std::uint64_t> UnixFileAccessor::ReadIfCached(std::uint64_t offset,
                                                            MutableBufferBase& buffer) noexcept
{
#ifdef RWF_NOWAIT
    iovec vector{buffer.GetData(), buffer.GetSize()};
    ssize_t result;
    do
    {
        result = preadv2(m_descriptor->Get(), &vector, 1, static_cast<off_t>(offset), RWF_NOWAIT);
    } while (result < 0 && errno == EINTR);
    if (result >= 0 && static_cast<std::uint64_t>(result) == buffer.GetSize())
    {
        return buffer.GetSize();
    }
#else
    (void)offset;
    (void)buffer;
#endif
    return std::nullopt;
}
