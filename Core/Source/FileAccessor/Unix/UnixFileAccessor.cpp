/*
 * Carries out whole reads and writes at explicit offsets by repeating positional system calls
 * until the request is complete. The UnixFileDescriptor holds the open file and the platform's
 * hooks, and the control operations other than Create go straight to it. Write and WriteVector
 * both turn their input into iovecs for WriteVectors, which does the looping and tells the
 * descriptor once all bytes are out. ReadIfCached is a single attempt that gives up where Read
 * would wait.
 */
#include "FileAccessor/Unix/UnixFileAccessor.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/Buffers/MutableBufferBase.h"
#include "FileAccessor/Unix/IoErrors.h"
#include "FileAccessor/Unix/LinuxFileDescriptor.h"

#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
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
    // Mode "wb" both creates a missing file and empties an existing one; `m_descriptor` is not
    // involved, so Open must follow.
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
        // With 100 bytes wanted and 60 left in the file, the first call returns 60 and the second
        // 0, which is a short read. At the end of the file, or with an empty buffer, the first
        // call already returns 0 and so does Read.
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
    // The cast only satisfies iovec, which has no const form; pwritev does not change the bytes.
    iovec vector{const_cast<char*>(range.GetData()), range.GetSize()};
    return WriteVectors(offset, &vector, 1);
}

std::uint64_t UnixFileAccessor::WriteVector(std::uint64_t offset,
                                            const std::vector<MemRange>& ranges)
{
    std::vector<iovec> vectors;
    vectors.reserve(ranges.size());
    for (const MemRange& range : ranges)
    {
        // Empty ranges must not reach WriteVectors: for sizes 10 and 0, the loop there would go on
        // to the empty one after writing 10 bytes, get 0 from pwritev and report a short write.
        if (range.GetSize() != 0)
        {
            vectors.push_back(iovec{const_cast<char*>(range.GetData()), range.GetSize()});
        }
    }
    return WriteVectors(offset, vectors.data(), vectors.size());
}

std::uint64_t UnixFileAccessor::WriteVectors(std::uint64_t offset, iovec* vectors,
                                             std::size_t count)
{
    std::uint64_t size = 0;
    for (std::size_t i = 0; i < count; ++i)
    {
        size += vectors[i].iov_len;
    }
    // Leaving here keeps an empty write from looking like a short one, and keeps a size of 0 from
    // AfterWrite, where posix_fadvise would take it as "to the end of the file".
    if (size == 0)
    {
        return 0;
    }
    std::uint64_t done = 0;
    std::size_t next = 0;
    // A partial write goes on with the rest: when the device is full the next call reports
    // ENOSPC, which the caller must see as a full disk. The system takes at most IOV_MAX
    // vectors a call.
    while (next < count)
    {
        const int batch = static_cast<int>(std::min<std::size_t>(count - next, IOV_MAX));
        const ssize_t result =
            pwritev(m_descriptor->Get(), vectors + next, batch, static_cast<off_t>(offset + done));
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
            // Nothing written and no error: going on could loop for ever.
            RaiseIoError("Short write", 0);
        }
        done += static_cast<std::uint64_t>(result);
        auto left = static_cast<std::size_t>(result);
        // Consumes the written bytes from the vectors in place, so that `next` is again the first
        // unfinished one. For sizes 4 and 6 and a result of 7, the first is used up, the second
        // moves on by 3 with 3 left, and the next call writes at `offset` + 7.
        while (left != 0)
        {
            iovec& vector = vectors[next];
            const std::size_t taken = std::min(left, vector.iov_len);
            vector.iov_base = static_cast<char*>(vector.iov_base) + taken;
            vector.iov_len -= taken;
            left -= taken;
            if (vector.iov_len == 0)
            {
                ++next;
            }
        }
    }
    // Reached only when everything is written; `size` was summed beforehand because the loop has
    // cut the vector lengths down to 0.
    m_descriptor->AfterWrite(offset, size);
    return size;
}

// RWF_NOWAIT makes the call return early instead of waiting for the device. Anything but a full
// result, be it an error, the end of the file or partly cached data, gives nullopt; the buffer may
// then hold some bytes already, and the caller needs an ordinary Read to learn the real outcome.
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
