// The borrowed kind of block buffer: the bytes of a store's object, shown in place until a
// writer needs them, when the buffer moves them into its own pooled allocation.

#include "BlockStore/Common/BlockBuffer.h"
#include "BlockStore/Common/BlockBufferPool.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"

#include <cstring>

namespace BlockStore {

BlockBuffer BlockBuffer::Borrow(std::shared_ptr<const void> lender, const MemRange& raw)
{
    if (lender == nullptr)
    {
        THROW_EXCEPTION(InvalidArgumentException("A borrowed buffer needs its lender"));
    }
    if (raw.GetSize() < AuxBufferSize)
    {
        THROW_EXCEPTION(
            InvalidArgumentException("Requested size is smaller than the block aux buffer size"),
            AuxBufferSize, raw.GetSize());
    }
    // Within what a pooled copy could hold: a writer's first step makes one.
    ValidateSize(raw.GetSize() - AuxBufferSize, GetBlockDataSize());
    BlockBuffer buffer;
    char* const begin = raw.GetData();
    buffer.data_ = begin + AuxBufferSize;
    buffer.size_ = raw.GetSize() - AuxBufferSize;
    buffer.aux = BasicMutableBuffer(begin, AuxBufferSize);
    buffer.raw = BasicMutableBuffer(begin, raw.GetSize());
    buffer.lender = std::move(lender);
    return buffer;
}

void BlockBuffer::OwnBorrowed()
{
    if (lender == nullptr)
    {
        return;
    }
    const std::size_t dataSize = size_;
    BlockBufferPool& pool = BlockBufferPool::Instance();
    char* const allocation = pool.Allocate();
    const std::uint64_t capacity = BlockBufferPool::GetCapacity(allocation);
    if (capacity < dataSize)
    {
        // The block data size shrank since the loan was taken.
        pool.Release(allocation);
        ValidateSize(dataSize, capacity);
    }
    std::memcpy(allocation + BlockBufferPool::GetFrontRoom(allocation), raw.GetBegin(),
                AuxBufferSize + dataSize);
    // Let go of only once the views have left the lent bytes.
    const std::shared_ptr<const void> lent = std::move(lender);
    SetViews(allocation, dataSize);
}

char* BlockBuffer::GetData()
{
    OwnBorrowed();
    return data_;
}

BasicMutableBuffer& BlockBuffer::GetAuxBuffer()
{
    OwnBorrowed();
    return aux;
}

BasicMutableBuffer& BlockBuffer::GetRawBuffer()
{
    OwnBorrowed();
    return raw;
}

} // namespace BlockStore
