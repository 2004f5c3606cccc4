#pragma once

#include "Common/Buffers/BasicMutableBuffer.h"
#include "Common/Buffers/Buffer.h"
#include "Common/Buffers/MemRange.h"

#include <cstddef>
#include <cstdint>
#include <string>

// Compresses one buffer into another in a single call, without framing or checksums: the caller
// keeps the uncompressed size and the scheme beside the compressed block. Implementations keep
// no state apart from their settings, so one instance may serve several threads as long as no
// one changes the settings meanwhile.
class BufferCompressor
{
public:
    virtual ~BufferCompressor() = default;

    // Text naming the algorithm and, when not the default, its acceleration.
    virtual std::string GetName() const = 0;

    // Compresses the first length bytes of source (all of it when length is 0) into destination,
    // whose whole current size is the capacity; the destination never grows. Returns the
    // compressed bytes at the destination's start, or an empty range there when they do not fit
    // (or the input is too large for one call). Throws InvalidArgumentException when length
    // exceeds the source's size.
    virtual MemRange Compress(const Buffer& source, BasicMutableBuffer& destination,
                              std::size_t length) = 0;

    // Decompresses the first length bytes of source (all of it when length is 0), one compressed
    // block, into destination, bounded by its current size. Returns the decompressed bytes at
    // the destination's start, or an empty range (null, size 0) when the block is malformed or
    // does not fit. Never reads or writes outside the two buffers. Throws
    // InvalidArgumentException when length exceeds the source's size.
    virtual MemRange Decompress(const Buffer& source, BasicMutableBuffer& destination,
                                std::size_t length) = 0;

    virtual std::int32_t GetAcceleration() const = 0;

    // Trades ratio for speed: 1 is the default, larger values compress faster and less.
    virtual void SetAcceleration(std::int32_t acceleration) = 0;
};
