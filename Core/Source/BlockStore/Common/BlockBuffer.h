#pragma once

#include "Common/Buffers/BasicMutableBuffer.h"
#include "Common/Buffers/MemRange.h"

#include <cstddef>
#include <memory>

namespace BlockStore {

// The memory of one block: one pooled allocation (BlockBufferPool) holding a fixed 1024-byte aux
// area followed by the block's data. The buffer's own view, the one every ordinary buffer
// operation sees, is the data area; the aux view and the raw view (aux area followed by the
// current data, the form in which a block is cached and uploaded) are views of the same memory.
//
// The buffer owns its allocation: copying makes a second pooled buffer, moving hands the
// allocation over (the source is left unallocated), destruction returns it to the pool. The data
// size may change freely between 0 and the block data size without moving the memory.
//
// Failures throw wrapped exceptions and leave the buffer as it was: InvalidStateException for Alloc
// on an allocated buffer, InvalidArgumentException "Requested size is larger than the block data
// size" for a data size above the block data size (or above the allocation's own capacity), and
// "Requested size is smaller than the block aux buffer size" for a raw size below 1024.
// A borrowed buffer (Borrow) shows bytes it does not own, lent by a store whose objects never
// change in place, and never writes them: every operation that may write (a non-const view,
// GetData, a size change, a clear, the aux area's writes) first moves the bytes into a pooled
// allocation of its own, so a writer only ever reaches the copy. Its const views read the lent
// bytes and must never be written through. Copying makes a pooled buffer; moving takes the loan
// along; freeing it lets go of the lender.
// Not thread-safe: one holder at a time.
class BlockBuffer : public BasicMutableBuffer
{
public:
    static constexpr std::size_t AuxBufferSize = 1024;
    // The front room of a block read back for upload: the header and descriptors of an object of
    // one block fit it unless the file's layout is unusually deep, and then the upload copies.
    static constexpr std::size_t UploadRoom = 16 * 1024;

    // Unallocated: null views, size 0.
    BlockBuffer() = default;
    // An allocated buffer of `dataSize` data bytes (not initialised) with a zeroed aux area.
    explicit BlockBuffer(std::size_t dataSize);
    // Assign(data, aux).
    BlockBuffer(const MemRange& data, const MemRange& aux);
    // A new pooled buffer with the same data and the same 1024 aux bytes.
    BlockBuffer(const BlockBuffer& other);
    BlockBuffer& operator=(const BlockBuffer& other);
    // Takes over the allocation; `other` is left unallocated.
    BlockBuffer(BlockBuffer&& other) noexcept;
    // Nothing when both already show the same memory; else returns the own allocation to the pool
    // and takes over `other`'s, leaving `other` unallocated.
    BlockBuffer& operator=(BlockBuffer&& other) noexcept;
    // Returns the allocation to the pool.
    ~BlockBuffer() override;

    // A borrowed buffer over `raw`, a block's stored image (the aux area followed by the data),
    // whose bytes `lender` keeps alive and unchanged while it lives. Throws as AllocateRawBuffer
    // for a raw size below 1024 and as Alloc for a data size above the block data size, and
    // InvalidArgumentException "A borrowed buffer needs its lender" for a null lender; nothing
    // is kept then.
    static BlockBuffer Borrow(std::shared_ptr<const void> lender, const MemRange& raw);
    // Whether the buffer shows lent bytes (see Borrow).
    bool IsBorrowed() const { return lender != nullptr; }
    // A borrowed buffer first takes its own copy, then the data area as any buffer's.
    char* GetData() override;

    // The base copy (growing the data size to offset + length); a gap between the old data size
    // and `offset` is zero-filled.
    MemRange Copy(const MemRange& source, std::size_t offset, std::size_t length) override;
    // Sets the data size; bytes added past the old size are zeroed.
    void Resize(std::size_t size) override;
    // Allocates on first use (zeroing the aux area), else changes the data size within the
    // pooled capacity. The added data bytes are not initialised.
    void SetBufferSize(std::size_t size) override;
    // An owning buffer releases its bytes: Free.
    void Clear() override;

    // Zeroes `length` bytes of the data area at `offset`; `length` 0 means up to the end of the
    // data capacity (block data size - offset), not only to the current size. Nothing happens
    // when the range ends past the block data size.
    virtual void ClearRange(std::size_t offset, std::size_t length);
    // Zeroes the whole aux area.
    virtual void ClearAuxBuffer();

    // Both ranges empty: Free. Otherwise makes the data size `data`'s length (allocating when
    // needed), copies a non-empty `aux` (at most 1024 bytes) to the aux area and `data` to the
    // data area. An empty `data` with a non-empty `aux` gives an allocated buffer of data size 0.
    void Assign(const MemRange& data, const MemRange& aux);

    // Takes memory from the pool for `dataSize` data bytes. Throws InvalidStateException
    // "Already allocated!" when the buffer holds memory.
    void Alloc(std::size_t dataSize);
    // Throws InvalidArgumentException when `requested` exceeds `maximum`.
    static void ValidateSize(std::size_t requested, std::size_t maximum);
    // Allocates with `dataSize` when unallocated (returns true), else changes the data size
    // (returns false).
    bool AllocOrResize(std::size_t dataSize);
    // Makes the raw buffer exactly `rawSize` bytes (data size rawSize - 1024), allocating when
    // needed; the aux area is left as the memory held it. Returns the raw view.
    BasicMutableBuffer& AllocateRawBuffer(std::size_t rawSize);
    // As AllocateRawBuffer on an unallocated buffer, from an allocation with at least
    // `frontRoom` bytes of room just before the raw view (GetFrontRoom). Throws
    // InvalidStateException "Already allocated!" when the buffer holds memory, and as
    // AllocateRawBuffer.
    BasicMutableBuffer& AllocateRawBufferWithRoom(std::size_t rawSize, std::size_t frontRoom);
    // The bytes that end where the raw view begins, free for whoever holds the buffer to write
    // what precedes the block (an object's header) so that both go out as one range; empty for
    // a buffer without room (a borrowed one has none). Its content is whatever the memory held.
    // Moving the buffer keeps it.
    BasicMutableBuffer GetFrontRoom();
    // Returns the allocation to the pool and clears all views; nothing when unallocated.
    void Free();
    bool IsAllocated() const { return raw.GetBegin() != nullptr; }

    // The 1024-byte aux view (empty when unallocated). It never grows: copying more than 1024
    // bytes into it throws std::out_of_range. The non-const views of a borrowed buffer are those
    // of its own copy, taken first.
    BasicMutableBuffer& GetAuxBuffer();
    const BasicMutableBuffer& GetAuxBuffer() const { return aux; }
    // Zeroes the aux area, then returns the aux view.
    BasicMutableBuffer& ResetAuxBuffer();
    // The raw view: aux area followed by the current data.
    BasicMutableBuffer& GetRawBuffer();
    const BasicMutableBuffer& GetRawBuffer() const { return raw; }
    // A separate view of the data area, for readers that write a block's data in place.
    BasicMutableBuffer GetDataBuffer();

    static std::size_t GetAuxBufferSize() { return AuxBufferSize; }
    // The pool's block data size.
    static std::size_t GetBlockDataSize();
    // The pool's block data size plus 1024.
    static std::size_t GetRawBufferSize();

private:
    // The largest data size this buffer may take: the block data size, and for an allocated
    // buffer also its allocation's capacity.
    std::size_t MaximumDataSize() const;
    void SetViews(char* allocation, std::size_t dataSize);
    // The allocation from the pool: the raw view's start less the front room.
    char* GetAllocation();
    void AllocateFrom(char* allocation, std::size_t dataSize);
    void ResetViews();
    void TakeOver(BlockBuffer& other) noexcept;
    // A borrowed buffer moves its bytes into a pooled allocation of its own and lets go of the
    // lender; nothing for any other. On failure it stays borrowed, as it was.
    void OwnBorrowed();

    BasicMutableBuffer aux;
    BasicMutableBuffer raw;
    std::size_t frontRoom = 0;
    // Keeps a borrowed buffer's bytes alive; null for every other.
    std::shared_ptr<const void> lender;
};

} // namespace BlockStore
