#pragma once

#include "Common/Buffers/MutableBufferBase.h"

#include <cstddef>

// A writable buffer over memory that the caller owns and keeps alive; it never grows and
// releases nothing. It also implements the writing operations once for every derived buffer,
// in terms of GetSize, GetData and SetBufferSize, so a derived buffer that can grow only
// overrides SetBufferSize (and Clear).
class BasicMutableBuffer : public MutableBufferBase
{
public:
    BasicMutableBuffer() = default;

    // Writes go to the `size` bytes at `data`, which must stay valid while the buffer is used.
    BasicMutableBuffer(char* data, std::size_t size)
        : MutableBufferBase(data, size)
    {}

    explicit BasicMutableBuffer(const MemRange& range)
        : BasicMutableBuffer(range.GetData(), range.GetSize())
    {}

    MemRange GetBuffer(std::size_t offset, std::size_t length) override;
    MemRange Copy(const MemRange& source, std::size_t offset, std::size_t length) override;
    MemRange Fill(char value, std::size_t offset, std::size_t length) override;
    char* At(std::size_t index) override;
    void Clear() override;
    void Resize(std::size_t size) override;

    // Equal size: nothing. Throws std::out_of_range "This buffer cannot be expanded!" for a
    // larger size and NotImplementedException for a smaller one.
    void SetBufferSize(std::size_t size) override;

    // The bounds check behind GetBuffer: returns the effective length (`length` 0 means the
    // rest of the buffer). Throws std::out_of_range when `offset` is past the end or the bytes
    // do not end inside the buffer.
    std::size_t GetBufferPrepare(std::size_t offset, std::size_t length) const;

    // First half of Copy: returns the effective length (`length` 0 means `sourceSize`) and grows
    // the buffer so that it covers `offset` + that length; never shrinks it. Bytes added before
    // `offset` are set to 0. Throws std::out_of_range when `length` exceeds `sourceSize`,
    // std::bad_alloc when the end is not representable, and whatever SetBufferSize throws; on
    // failure the buffer is unchanged.
    std::size_t CopyPrepare(std::size_t sourceSize, std::size_t offset, std::size_t length);

    // Second half of Copy: copies `length` bytes of `source` to `offset` and returns them.
    // REQUIRES: CopyPrepare made room; a copy that would not fit throws std::out_of_range and
    // writes nothing.
    MemRange CopyImpl(const MemRange& source, std::size_t offset, std::size_t length) const;

private:
    // Grows the buffer to `newSize` when it is smaller and zeroes the added bytes below
    // `keepFrom`, which the caller is about to overwrite itself.
    void GrowZeroing(std::size_t newSize, std::size_t keepFrom);
    char* MutableData() const;
};
