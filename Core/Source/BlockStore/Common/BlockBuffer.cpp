#include "BlockStore/Common/BlockBuffer.h"

#include "BlockStore/Common/BlockBufferPool.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace BlockStore {

BlockBuffer::BlockBuffer(std::size_t dataSize)
{
    SetBufferSize(dataSize);
}

BlockBuffer::BlockBuffer(const MemRange& data, const MemRange& aux)
{
    Assign(data, aux);
}

BlockBuffer::BlockBuffer(const BlockBuffer& other)
    : BasicMutableBuffer()
{
    Assign(other.GetMemRange(), other.aux.GetMemRange());
}

BlockBuffer& BlockBuffer::operator=(const BlockBuffer& other)
{
    if (this != &other)
    {
        Assign(other.GetMemRange(), other.aux.GetMemRange());
    }
    return *this;
}

BlockBuffer::BlockBuffer(BlockBuffer&& other) noexcept
    : BasicMutableBuffer()
{
    TakeOver(other);
}

BlockBuffer& BlockBuffer::operator=(BlockBuffer&& other) noexcept
{
    if (data_ == other.data_ && size_ == other.size_)
    {
        return *this;
    }
    Free();
    TakeOver(other);
    return *this;
}

BlockBuffer::~BlockBuffer()
{
    Free();
}

void BlockBuffer::TakeOver(BlockBuffer& other) noexcept
{
    data_ = other.data_;
    size_ = other.size_;
    aux = other.aux;
    raw = other.raw;
    frontRoom = other.frontRoom;
    lender = std::move(other.lender);
    other.ResetViews();
}

void BlockBuffer::SetViews(char* allocation, std::size_t dataSize)
{
    frontRoom = BlockBufferPool::GetFrontRoom(allocation);
    char* const begin = allocation + frontRoom;
    data_ = begin + AuxBufferSize;
    size_ = dataSize;
    aux = BasicMutableBuffer(begin, AuxBufferSize);
    raw = BasicMutableBuffer(begin, AuxBufferSize + dataSize);
}

char* BlockBuffer::GetAllocation()
{
    return raw.GetData() - frontRoom;
}

void BlockBuffer::ResetViews()
{
    data_ = nullptr;
    size_ = 0;
    aux = BasicMutableBuffer();
    raw = BasicMutableBuffer();
    frontRoom = 0;
    lender = nullptr;
}

std::size_t BlockBuffer::GetBlockDataSize()
{
    return BlockBufferPool::Instance().GetDataSize();
}

std::size_t BlockBuffer::GetRawBufferSize()
{
    return GetBlockDataSize() + AuxBufferSize;
}

std::size_t BlockBuffer::MaximumDataSize() const
{
    const std::size_t blockDataSize = GetBlockDataSize();
    if (!IsAllocated() || IsBorrowed())
    {
        return blockDataSize;
    }
    // A buffer that outlived its filespace keeps its old allocation: it must never grow past it,
    // whatever block size is in force now.
    return std::min<std::size_t>(blockDataSize,
                                 BlockBufferPool::GetCapacity(raw.GetBegin() - frontRoom));
}

void BlockBuffer::ValidateSize(std::size_t requested, std::size_t maximum)
{
    if (requested > maximum)
    {
        THROW_EXCEPTION(
            InvalidArgumentException("Requested size is larger than the block data size"), maximum,
            requested);
    }
}

void BlockBuffer::Alloc(std::size_t dataSize)
{
    if (IsAllocated())
    {
        THROW_EXCEPTION(InvalidStateException(), "Already allocated!");
    }
    ValidateSize(dataSize, GetBlockDataSize());
    AllocateFrom(BlockBufferPool::Instance().Allocate(), dataSize);
}

void BlockBuffer::AllocateFrom(char* allocation, std::size_t dataSize)
{
    const std::uint64_t capacity = BlockBufferPool::GetCapacity(allocation);
    if (capacity < dataSize)
    {
        // The block data size shrank between the check and the allocation.
        BlockBufferPool::Instance().Release(allocation);
        ValidateSize(dataSize, capacity);
    }
    SetViews(allocation, dataSize);
}

bool BlockBuffer::AllocOrResize(std::size_t dataSize)
{
    OwnBorrowed();
    if (!IsAllocated())
    {
        Alloc(dataSize);
        return true;
    }
    if (dataSize != GetSize())
    {
        ValidateSize(dataSize, MaximumDataSize());
        SetViews(GetAllocation(), dataSize);
    }
    return false;
}

void BlockBuffer::SetBufferSize(std::size_t size)
{
    if (AllocOrResize(size))
    {
        ClearAuxBuffer();
    }
}

void BlockBuffer::Resize(std::size_t size)
{
    const std::size_t oldSize = GetSize();
    SetBufferSize(size);
    if (oldSize < size)
    {
        ClearRange(oldSize, size - oldSize);
    }
}

MemRange BlockBuffer::Copy(const MemRange& source, std::size_t offset, std::size_t length)
{
    // The base copy grows through SetBufferSize and zeroes the gap between the old end and the
    // offset itself, so pooled memory of an earlier block never shows through.
    return BasicMutableBuffer::Copy(source, offset, length);
}

void BlockBuffer::Clear()
{
    Free();
}

void BlockBuffer::ClearRange(std::size_t offset, std::size_t length)
{
    if (!IsAllocated())
    {
        return;
    }
    OwnBorrowed();
    const std::size_t capacity = MaximumDataSize();
    if (offset > capacity)
    {
        return;
    }
    if (length == 0)
    {
        length = capacity - offset;
    }
    if (length > capacity - offset)
    {
        return;
    }
    std::memset(raw.GetData() + AuxBufferSize + offset, 0, length);
}

void BlockBuffer::ClearAuxBuffer()
{
    if (IsAllocated())
    {
        OwnBorrowed();
        std::memset(raw.GetData(), 0, AuxBufferSize);
    }
}

BasicMutableBuffer& BlockBuffer::ResetAuxBuffer()
{
    ClearAuxBuffer();
    return aux;
}

void BlockBuffer::Assign(const MemRange& data, const MemRange& auxBytes)
{
    if (data.IsEmpty() && auxBytes.IsEmpty())
    {
        Free();
        return;
    }
    // Refused before anything changes, with the error the fixed aux view gives.
    if (auxBytes.GetSize() > AuxBufferSize)
    {
        THROW_EXCEPTION(std::out_of_range("This buffer cannot be expanded!"), auxBytes.GetSize());
    }
    ValidateSize(data.GetSize(), MaximumDataSize());
    // A borrowed buffer takes its own memory on the way: `data` and `auxBytes` may be the lent
    // bytes, which must outlive the copy.
    const std::shared_ptr<const void> lent = lender;
    SetBufferSize(data.GetSize());
    if (!auxBytes.IsEmpty())
    {
        aux.Copy(auxBytes, 0, 0);
    }
    if (!data.IsEmpty())
    {
        raw.Copy(data, AuxBufferSize, 0);
    }
}

BasicMutableBuffer& BlockBuffer::AllocateRawBuffer(std::size_t rawSize)
{
    if (rawSize < AuxBufferSize)
    {
        THROW_EXCEPTION(
            InvalidArgumentException("Requested size is smaller than the block aux buffer size"),
            AuxBufferSize, rawSize);
    }
    AllocOrResize(rawSize - AuxBufferSize);
    return raw;
}

BasicMutableBuffer& BlockBuffer::AllocateRawBufferWithRoom(std::size_t rawSize, std::size_t room)
{
    if (IsAllocated())
    {
        THROW_EXCEPTION(InvalidStateException(), "Already allocated!");
    }
    if (rawSize < AuxBufferSize)
    {
        THROW_EXCEPTION(
            InvalidArgumentException("Requested size is smaller than the block aux buffer size"),
            AuxBufferSize, rawSize);
    }
    ValidateSize(rawSize - AuxBufferSize, GetBlockDataSize());
    AllocateFrom(BlockBufferPool::Instance().AllocateWithRoom(room), rawSize - AuxBufferSize);
    return raw;
}

BasicMutableBuffer BlockBuffer::GetFrontRoom()
{
    if (!IsAllocated() || IsBorrowed())
    {
        return BasicMutableBuffer();
    }
    return BasicMutableBuffer(GetAllocation(), frontRoom);
}

void BlockBuffer::Free()
{
    if (!IsAllocated())
    {
        return;
    }
    if (IsBorrowed())
    {
        ResetViews();
        return;
    }
    BlockBufferPool::Instance().Release(GetAllocation());
    ResetViews();
}

BasicMutableBuffer BlockBuffer::GetDataBuffer()
{
    if (!IsAllocated())
    {
        return BasicMutableBuffer();
    }
    OwnBorrowed();
    return BasicMutableBuffer(raw.GetData() + AuxBufferSize, raw.GetSize() - AuxBufferSize);
}

} // namespace BlockStore
