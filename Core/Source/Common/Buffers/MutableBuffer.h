#pragma once

#include "Common/Buffers/BasicMutableBuffer.h"

#include <cstddef>

// An owning, growable byte buffer: the buffer behind every tuple and most results. Its heap
// block is always exactly as long as its size (no spare capacity), so every change of size
// reallocates and copies; callers that build data piece by piece size it once first.
// Not thread-safe: one user at a time.
class MutableBuffer : public BasicMutableBuffer
{
public:
    MutableBuffer() = default;

    // A buffer of `size` bytes whose content is not initialised. Throws std::bad_alloc.
    explicit MutableBuffer(std::size_t size);

    // A buffer holding a copy of `source`'s bytes. Throws std::bad_alloc.
    explicit MutableBuffer(const MemRange& source);

    MutableBuffer(const MutableBuffer& other);
    MutableBuffer(MutableBuffer&& other) noexcept;

    // Copying over a buffer that already holds the same block and size does nothing; on an
    // allocation failure the target is left as it was.
    MutableBuffer& operator=(const MutableBuffer& other);

    // Takes over `other`'s block; `other` becomes empty.
    MutableBuffer& operator=(MutableBuffer&& other) noexcept;

    ~MutableBuffer() override;

    // Releases the block; the buffer becomes empty.
    void Clear() override;

    // Reallocates to exactly `size` bytes, keeping the leading min(old, new) bytes; added bytes
    // are not initialised. Size 0 releases the block. Throws std::bad_alloc and then leaves the
    // buffer unchanged.
    void SetBufferSize(std::size_t size) override;

private:
    void Release() noexcept;
};
