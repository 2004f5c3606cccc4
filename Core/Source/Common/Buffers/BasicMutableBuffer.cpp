#include "Common/Buffers/BasicMutableBuffer.h"

#include "Common/BasicTypes/Exceptions.h"
#include "Common/Profile/ProfileScope.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

namespace {

// offset + length, or a wrapped std::bad_alloc when no buffer could be that long.
std::size_t CheckedEnd(std::size_t offset, std::size_t length)
{
    if (length > std::numeric_limits<std::size_t>::max() - offset)
    {
        THROW_EXCEPTION(std::bad_alloc(), offset, length);
    }
    return offset + length;
}

} // namespace

char* BasicMutableBuffer::MutableData() const
{
    // Const operations such as CopyImpl write through the buffer's data pointer by design; the
    // pointer comes from the virtual GetData so derived buffers keep control of it.
    return const_cast<BasicMutableBuffer*>(this)->GetData();
}

void BasicMutableBuffer::GrowZeroing(std::size_t newSize, std::size_t keepFrom)
{
    const std::size_t oldSize = GetSize();
    if (newSize <= oldSize)
    {
        return;
    }
    SetBufferSize(newSize);
    // A grown block holds whatever the allocator left there; never let old heap bytes show
    // through the gap.
    const std::size_t zeroEnd = std::min(keepFrom, newSize);
    if (zeroEnd > oldSize)
    {
        std::memset(GetData() + oldSize, 0, zeroEnd - oldSize);
    }
}

std::size_t BasicMutableBuffer::GetBufferPrepare(std::size_t offset, std::size_t length) const
{
    const std::size_t size = GetSize();
    if (offset > size)
    {
        THROW_EXCEPTION(std::out_of_range("The offset should not be greater than size"), offset,
                        size);
    }
    if (length == 0)
    {
        length = size - offset;
    }
    if (length > size - offset)
    {
        THROW_EXCEPTION(std::out_of_range("Offset plus len should not exceed size"), offset, length,
                        size);
    }
    return length;
}

MemRange BasicMutableBuffer::GetBuffer(std::size_t offset, std::size_t length)
{
    length = GetBufferPrepare(offset, length);
    return MemRange(GetData() + offset, length);
}

std::size_t BasicMutableBuffer::CopyPrepare(std::size_t sourceSize, std::size_t offset,
                                            std::size_t length)
{
    PROFILE_FUNCTION();
    if (length == 0)
    {
        length = sourceSize;
    }
    else if (length > sourceSize)
    {
        THROW_EXCEPTION(
            std::out_of_range("len cannot be greater than the size of the source buffer"), length,
            sourceSize);
    }
    GrowZeroing(CheckedEnd(offset, length), offset);
    return length;
}

MemRange BasicMutableBuffer::CopyImpl(const MemRange& source, std::size_t offset,
                                      std::size_t length) const
{
    PROFILE_FUNCTION();
    if (length > source.GetSize())
    {
        THROW_EXCEPTION(
            std::out_of_range("len cannot be greater than the size of the source buffer"), length,
            source.GetSize());
    }
    const std::size_t size = GetSize();
    if (offset > size || length > size - offset)
    {
        THROW_EXCEPTION(std::out_of_range("Offset plus len should not exceed size"), offset, length,
                        size);
    }
    char* destination = MutableData() + offset;
    SafeMemcpy(destination, source.GetBegin(), length);
    return MemRange(destination, length);
}

MemRange BasicMutableBuffer::Copy(const MemRange& source, std::size_t offset, std::size_t length)
{
    length = CopyPrepare(source.GetSize(), offset, length);
    return CopyImpl(source, offset, length);
}

MemRange BasicMutableBuffer::Fill(char value, std::size_t offset, std::size_t length)
{
    if (length == 0)
    {
        const std::size_t size = GetSize();
        length = offset < size ? size - offset : 0;
    }
    GrowZeroing(CheckedEnd(offset, length), offset);
    char* destination = GetData() + offset;
    if (length != 0)
    {
        std::memset(destination, static_cast<unsigned char>(value), length);
    }
    return MemRange(destination, length);
}

char* BasicMutableBuffer::At(std::size_t index)
{
    // The byte at the index is zeroed too: the caller may only read it.
    GrowZeroing(CheckedEnd(index, 1), index + 1);
    return GetData() + index;
}

void BasicMutableBuffer::Clear()
{
    data_ = nullptr;
    size_ = 0;
}

void BasicMutableBuffer::Resize(std::size_t size)
{
    SetBufferSize(size);
}

void BasicMutableBuffer::SetBufferSize(std::size_t size)
{
    const std::size_t current = GetSize();
    if (size == current)
    {
        return;
    }
    if (size > current)
    {
        THROW_EXCEPTION(std::out_of_range("This buffer cannot be expanded!"));
    }
    THROW_EXCEPTION(NotImplementedException());
}
