#pragma once

#include "FileAccessor/FileAccessor.h"
#include "FileAccessor/Unix/UnixFileDescriptor.h"

#include <sys/uio.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

// The synchronous file accessor over one platform descriptor. It holds no lock: reads and writes
// are positional, so several threads may run them at once on one open file.
class UnixFileAccessor : public FileAccessor
{
public:
    explicit UnixFileAccessor(std::unique_ptr<UnixFileDescriptor> descriptor);

    void Create(const std::string& path) override;
    void Open(const std::string& path, FileAccessMode mode, bool bufferedWrites,
              bool systemCache) override;
    void Close() override;
    void Flush() override;
    std::uint64_t GetSize() override;
    void SetSize(std::uint64_t size) override;

    std::uint64_t Read(std::uint64_t offset, MutableBufferBase* buffer) override;
    std::uint64_t Write(std::uint64_t offset, const MemRange& range) override;
    // Write of the ranges one after the other from `offset`, as one request to the system where
    // it allows: returns their total size, with the outcomes of Write. Bytes up to the failing
    // one may have been written when it throws.
    std::uint64_t WriteVector(std::uint64_t offset, const std::vector<MemRange>& ranges);

    // Read, done only when the system's cache holds every byte asked for, so that the call
    // never waits for the device. Returns the byte count, or nothing when the read would wait,
    // ends short, fails or is not offered by the system; the buffer's bytes may have changed
    // then. Never throws.
    std::optional<std::uint64_t> ReadIfCached(std::uint64_t offset,
                                              MutableBufferBase& buffer) noexcept;

private:
    // Writes the vectors whole, in order, from `offset`; moves their starts on as bytes land.
    std::uint64_t WriteVectors(std::uint64_t offset, iovec* vectors, std::size_t count);

    std::unique_ptr<UnixFileDescriptor> m_descriptor;
};
