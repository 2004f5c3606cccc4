#pragma once

#include "Common/Buffers/MemRange.h"
#include "Common/Utils/MemorySafety.h"

#include <cstddef>

// Root of the buffer hierarchy; lets any buffer be held and destroyed through one base.
class BufferBase
{
public:
    virtual ~BufferBase() = default;
};

// A read-only, non-owning buffer: a data pointer and a byte count. An empty buffer has a null
// data pointer and size 0. Destroying a Buffer releases nothing. Derived classes own or write
// the bytes; they keep `data_` and `size_` up to date.
class Buffer : public BufferBase
{
public:
    Buffer() = default;

    // Views `size` bytes at `data`, owned elsewhere.
    Buffer(const char* data, std::size_t size)
        : data_(const_cast<char*>(data))
        , size_(size)
    {}

    explicit Buffer(const MemRange& range)
        : Buffer(range.GetBegin(), range.GetSize())
    {}

    Buffer(const Buffer&) = default;
    Buffer& operator=(const Buffer&) = default;

    virtual const char* GetBegin() const { return data_; }
    virtual std::size_t GetSize() const { return size_; }
    virtual bool IsEmpty() const { return size_ == 0; }
    virtual MemRange GetMemRange() const { return MemRange(data_, size_); }
    virtual char* GetData() { return data_; }
    virtual const char* GetEnd() const { return data_ + size_; }

    // Three-way comparison of this buffer's bytes with `other`'s, bytes taken as unsigned.
    // Returns a negative value, 0 or a positive value (only the sign carries meaning); when one
    // is a prefix of the other the shorter one orders first (-1 or 1).
    int Compare(const MemRange& other) const;

protected:
    char* data_ = nullptr;
    std::size_t size_ = 0;
};
