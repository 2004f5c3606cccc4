/*
 * Keeps an owned heap block exactly as long as the buffer's size. Resizing and copy assignment
 * both allocate and fill a new block before releasing the old one, so a failed allocation leaves
 * the buffer as it was; moves only hand the pointer over.
 */
#include "Common/Buffers/MutableBuffer.h"

#include "Common/Profile/ProfileScope.h"

#include <algorithm>
#include <new>
#include <utility>

namespace {

char* Allocate(std::size_t size)
{
    return size == 0 ? nullptr : static_cast<char*>(::operator new(size));
}

} // namespace

MutableBuffer::MutableBuffer(std::size_t size)
{
    SetBufferSize(size);
}

MutableBuffer::MutableBuffer(const MemRange& source)
{
    SetBufferSize(source.GetSize());
    SafeMemcpy(data_, source.GetBegin(), size_);
}

MutableBuffer::MutableBuffer(const MutableBuffer& other)
    : MutableBuffer(other.GetMemRange())
{}

MutableBuffer::MutableBuffer(MutableBuffer&& other) noexcept
{
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
}

MutableBuffer& MutableBuffer::operator=(const MutableBuffer& other)
{
    if (this == &other || (data_ == other.data_ && size_ == other.size_))
    {
        return *this;
    }
    char* block = Allocate(other.size_);
    SafeMemcpy(block, other.data_, other.size_);
    Release();
    data_ = block;
    size_ = other.size_;
    return *this;
}

MutableBuffer& MutableBuffer::operator=(MutableBuffer&& other) noexcept
{
    if (this != &other)
    {
        Release();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

MutableBuffer::~MutableBuffer()
{
    Release();
}

void MutableBuffer::Release() noexcept
{
    ::operator delete(data_);
    // Deleting null does nothing, so releasing again, as the destructor does after Clear, is
    // harmless.
    data_ = nullptr;
    size_ = 0;
}

void MutableBuffer::Clear()
{
    Release();
}

void MutableBuffer::SetBufferSize(std::size_t size)
{
    PROFILE_FUNCTION();
    if (size == size_)
    {
        return;
    }
    char* block = Allocate(size);
    // Growing from 4 to 10 bytes copies 4 and leaves 6 uninitialised; shrinking from 10 to 4
    // copies only the first 4.
    SafeMemcpy(block, data_, std::min(size_, size));
    Release();
    data_ = block;
    size_ = size;
}
