#pragma once

#include "FileAccessor/FileAccessor.h"
#include "FileAccessor/Unix/UnixFileDescriptor.h"

#include <memory>
#include <optional>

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

    // Read, done only when the system's cache holds every byte asked for, so that the call
    // never waits for the device. Returns the byte count, or nothing when the read would wait,
    // ends short, fails or is not offered by the system; the buffer's bytes may have changed
    // then. Never throws.
    std::optional<std::uint64_t> ReadIfCached(std::uint64_t offset,
                                              MutableBufferBase& buffer) noexcept;

private:
    std::unique_ptr<UnixFileDescriptor> m_descriptor;
};
