/*
 * Serves pages out of one contiguous buffer in which a page begins at its number times the page
 * size. Open allocates and clears the buffer when needed, Save writes into it and grows it for
 * data past the end, and Load copies out of it. While the store is open, the page count follows
 * the buffer's size; the stored count serves while it is closed and sizes the next allocation.
 */
#pragma once

#include "BlockStore/Cache/CacheStoreBase.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/Buffers/MutableBuffer.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>

namespace BlockStore {

// The page store of an in-memory cache: the pages live in one buffer of the process, which keeps
// its bytes across Close and Open(false) and is cleared by Open(true). Nothing survives the
// process. Used from the cache actor only; every operation completes before it returns.
class MemCacheStore : public CacheStoreBase
{
public:
    MemCacheStore(CacheVersion version, std::uint64_t pageSize, std::uint64_t pageCount)
        : version(version)
        , pageSize(pageSize)
        , pageCount(pageCount)
    {
        // GetPageCount divides by the page size, so 0 is refused here.
        if (pageSize == 0)
        {
            THROW_EXCEPTION(InvalidArgumentException("The cache page size must not be 0."));
        }
    }

    CacheVersion Open(bool reset) override
    {
        if (open)
        {
            THROW_EXCEPTION(InvalidStateException("CacheStore is already opened."));
        }
        // The first Open finds an empty buffer and therefore allocates and clears even without
        // reset; a later Open(false) leaves the bytes as they are.
        if (memory.GetSize() == 0 || reset)
        {
            memory.SetBufferSize(static_cast<std::size_t>(pageCount * pageSize));
            memory.Fill(0, 0, memory.GetSize());
        }
        open = true;
        return version;
    }

    CachePageCheck OpenForRecovery() override
    {
        Open(false);
        return MakeRecoveryPageCheck(this);
    }

    void Close() override { open = false; }

    FutureRef<std::uint64_t> Save(std::uint64_t page, std::size_t offset, MemRange data) override
    {
        // The offset is not limited to the page, so data may run on into the next one. With pages
        // of 4096 bytes, page 2 and offset 100 start at byte 8292.
        const std::uint64_t start = page * pageSize + offset;
        // Empty data must neither grow the buffer nor reach memcpy, where its pointer could be
        // null.
        if (data.GetSize() != 0)
        {
            const std::uint64_t end = start + data.GetSize();
            if (end > memory.GetSize())
            {
                memory.SetBufferSize(static_cast<std::size_t>(end));
            }
            std::memcpy(memory.GetData() + start, data.GetBegin(), data.GetSize());
        }
        return MakeReadyByteCount(data.GetSize());
    }

    void Load(std::uint64_t page, std::size_t offset, MutableBufferBase* buffer) override
    {
        const std::uint64_t start = page * pageSize + offset;
        const std::uint64_t size = memory.GetSize();
        // Like the page file: a range past the end yields what lies before the end and fails.
        const std::uint64_t available = start >= size ? 0 : size - start;
        const std::uint64_t wanted = buffer->GetSize();
        // The check comes before the copy, so a failing load leaves the caller's buffer unchanged.
        // With 8192 bytes stored, 200 bytes wanted from page 1 at offset 4000 find only 96 and
        // throw.
        if (wanted > available)
        {
            THROW_EXCEPTION(IoException("Mismatch between expected and read bytes"), wanted,
                            available, page);
        }
        if (wanted != 0)
        {
            buffer->Copy(MemRange(memory.GetBegin() + start, wanted), 0, wanted);
        }
    }

    bool WasClosedGracefully() override { return true; }
    void Flush() override {}
    bool IsPersistent() override { return false; }
    std::uint64_t GetCapacity() override { return pageSize * GetPageCount(); }

    void Resize(std::uint64_t count) override
    {
        if (!open)
        {
            THROW_EXCEPTION(InvalidStateException("Cache store not opened."));
        }
        if (count == GetPageCount())
        {
            return;
        }
        memory.SetBufferSize(static_cast<std::size_t>(count * pageSize));
        // Updated last, so the old count stays if resizing the buffer throws.
        pageCount = count;
    }

    void UpdateVersion() override {}
    void SetTerminationPolicy(TerminationPolicy*) override {}

    std::uint64_t GetPageCount() override
    {
        if (!open)
        {
            return pageCount;
        }
        // Rounded up, so a partly filled last page counts: 10000 bytes in pages of 4096 give 3.
        return static_cast<std::uint64_t>(
            std::ceil(static_cast<double>(memory.GetSize()) / static_cast<double>(pageSize)));
    }

private:
    const CacheVersion version;
    const std::uint64_t pageSize;
    std::uint64_t pageCount;
    MutableBuffer memory;
    bool open = false;
};

} // namespace BlockStore
