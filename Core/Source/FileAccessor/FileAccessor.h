#pragma once

// The synchronous road to local files at byte offsets. Every failure of the system is an
// IoException, or a NotEnoughDiskSpaceException when the device is full.
//
// Calling order for one file: Create (only to make a new file, or to empty one), then Open, then
// any number of reads, writes, GetSize, SetSize and Flush, then Close. An open accessor is not
// opened again before Close.

#include "Common/Buffers/MemRange.h"

#include <cstdint>
#include <memory>
#include <string>

class MutableBufferBase;

// How Open opens a file. Any other value is refused.
enum class FileAccessMode : int
{
    ReadWrite = 0,
    ReadOnly = 1,
};

// The operations on a file as a whole. Called by one owner; not synchronised with each other.
class FileControlAccessor
{
public:
    virtual ~FileControlAccessor() = default;

    // Creates the file, or cuts an existing one to 0 bytes. Does not open it. Throws IoException
    // "Could not create file: <path>" or "Could not close file: <path>".
    virtual void Create(const std::string& path) = 0;

    // Opens an existing file (never creates one). `bufferedWrites` false makes every write
    // synchronous (O_SYNC); `systemCache` false keeps the file's data out of the system cache as
    // far as the system allows. Throws IoException "File access mode not implemented" for an
    // unknown mode and "open failed: <system text>." when the file cannot be opened; a failed
    // Open leaves the accessor closed.
    virtual void Open(const std::string& path, FileAccessMode mode, bool bufferedWrites,
                      bool systemCache) = 0;

    // Closes the file; nothing when it is not open. The accessor ends closed even when the
    // system reports a failure, which throws IoException "close failed: <system text>.".
    virtual void Close() = 0;

    // Pushes written data to stable storage. Throws IoException "flush failed: ...".
    virtual void Flush() = 0;

    // The file's size in bytes. Throws IoException "getSize failed: ...".
    virtual std::uint64_t GetSize() = 0;

    // Makes the file exactly `size` bytes long: a larger size reserves the added space first
    // (NotEnoughDiskSpaceException when it does not fit), a smaller one truncates.
    virtual void SetSize(std::uint64_t size) = 0;
};

// Reads and writes at byte offsets. Positional: requests on one accessor may run on several
// threads at once and are not ordered among themselves.
class FileDataAccessor
{
public:
    virtual ~FileDataAccessor() = default;

    // Fills the whole buffer (its GetSize bytes) from `offset`. Returns the buffer's size, or 0
    // when `offset` is at or past the end of the file (or the buffer is empty). Throws
    // IoException "Short read" when the file ends inside the requested bytes, "read failed: ..."
    // for a system failure, and InvalidArgumentException for a null buffer.
    virtual std::uint64_t Read(std::uint64_t offset, MutableBufferBase* buffer) = 0;

    // Writes all of `range` at `offset` and returns its size. Throws NotEnoughDiskSpaceException
    // "write failed: No space left on device." when the device fills up (bytes before the
    // failing one may have been written) and IoException "write failed: ..." otherwise.
    virtual std::uint64_t Write(std::uint64_t offset, const MemRange& range) = 0;
};

class FileAccessor : public FileControlAccessor, public FileDataAccessor
{};

// A new closed accessor for local files of this platform.
std::unique_ptr<FileAccessor> CreateFileAccessor();
