#pragma once

#include "FileAccessor/FileAccessor.h"

#include <cstdint>
#include <string>

// The owner of one POSIX file descriptor (-1 while closed). The system-specific parts (open
// flags, cache policy, growing a file, flushing) are hooks that each platform's descriptor fills
// in. Failures throw what HandleIoError gives. Not synchronised: one owner calls the operations,
// while reads and writes through Get() may run on any thread.
class UnixFileDescriptor
{
public:
    UnixFileDescriptor() = default;
    // Closes an open descriptor; a failure is logged, never thrown.
    virtual ~UnixFileDescriptor();

    UnixFileDescriptor(const UnixFileDescriptor&) = delete;
    UnixFileDescriptor& operator=(const UnixFileDescriptor&) = delete;

    // Opens an existing file; see FileControlAccessor::Open. REQUIRES: closed.
    void Open(const std::string& path, FileAccessMode mode, bool bufferedWrites, bool systemCache);

    // Nothing when closed. Otherwise closes the descriptor, which ends -1 whatever the outcome;
    // throws IoException "close failed: ..." when the system reports a failure.
    void Close();

    // Throws IoException "getSize failed: ...".
    std::uint64_t GetSize() const;

    // Grows the file through Expand, or truncates it (equal size included): throws
    // "getSize failed: ..." or "Truncate failed: ...", and what Expand throws.
    void SetSize(std::uint64_t size);

    int Get() const { return m_descriptor; }

    // Lets the open flags be changed before the file is opened.
    virtual void PrepareOpenFlags(bool systemCache, int& flags) = 0;
    // Runs on the freshly opened descriptor. A failure closes the descriptor before it throws.
    virtual void ApplyCachePolicy(bool systemCache) = 0;
    // Grows the file to exactly `size` bytes, reserving their space where the file system can.
    virtual void Expand(std::uint64_t size) = 0;
    // Pushes written data to stable storage.
    virtual void Flush() = 0;
    // Runs after `size` bytes were written at `offset`; never throws.
    virtual void AfterWrite(std::uint64_t offset, std::uint64_t size) noexcept = 0;

protected:
    int m_descriptor = -1;
};
