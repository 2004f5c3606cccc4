#pragma once

#include "Common/Buffers/Buffer.h"

#include <cstddef>

// The writing interface of a buffer into which a callee puts a result whose size the caller
// does not know in advance. Whether and how far a buffer can grow depends on the implementation:
// a MutableBuffer grows without limit, a BasicMutableBuffer never grows.
class MutableBufferBase : public Buffer
{
public:
    using Buffer::Buffer;

    // The `length` bytes at `offset` (with `length` 0: the rest of the buffer); never grows.
    // Throws std::out_of_range when they do not lie inside the buffer.
    virtual MemRange GetBuffer(std::size_t offset, std::size_t length) = 0;

    // Copies `length` bytes of `source` (with `length` 0: all of it) to `offset`, growing the
    // buffer when the copy ends past its end; bytes between the old end and `offset` become 0.
    // Returns the written bytes. Throws std::out_of_range when `length` exceeds the source, and
    // whatever growing throws; on failure nothing is written. `source` must not lie inside this
    // buffer when the copy grows it: growing may move the bytes.
    virtual MemRange Copy(const MemRange& source, std::size_t offset, std::size_t length) = 0;

    // Sets `length` bytes at `offset` to `value` (with `length` 0: up to the end), growing the
    // buffer when they end past its end; bytes between the old end and `offset` become 0.
    // Returns the filled bytes.
    virtual MemRange Fill(char value, std::size_t offset, std::size_t length) = 0;

    // Writable pointer to the byte at `index`; grows the buffer to `index` + 1 bytes when the
    // index lies at or past the end, with every added byte 0.
    virtual char* At(std::size_t index) = 0;

    // Forgets (or, when owned, releases) the bytes; the buffer becomes empty.
    virtual void Clear() = 0;

    // Changes the size to `size` (through SetBufferSize).
    virtual void Resize(std::size_t size) = 0;

    // Changes the size to `size`, keeping the leading bytes; added bytes are not initialised.
    // On failure the buffer is left as it was.
    virtual void SetBufferSize(std::size_t size) = 0;
};
