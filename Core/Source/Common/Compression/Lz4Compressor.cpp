/*
 * Runs single LZ4 blocks between caller-supplied buffers. Both directions first settle the input
 * length, then offer the destination's whole current size as capacity and turn LZ4's int result
 * into a range at its start. The acceleration is the one piece of state that calls share, held in
 * an atomic.
 */
#include "Common/Compression/Lz4Compressor.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"

#include <lz4.h>

#include <algorithm>
#include <climits>

namespace {

// For a source of 100 bytes, length 0 gives 100, length 40 gives 40 and length 101 throws.
std::size_t EffectiveLength(const Buffer& source, std::size_t length)
{
    if (length == 0)
    {
        return source.GetSize();
    }
    if (length > source.GetSize())
    {
        THROW_EXCEPTION(InvalidArgumentException(), "Length exceeds the source buffer", length,
                        source.GetSize());
    }
    return length;
}

// LZ4 counts in int; a larger destination is simply not used beyond that.
int CapacityOf(const MemRange& destination)
{
    return static_cast<int>(std::min<std::size_t>(destination.GetSize(), INT_MAX));
}

} // namespace

Lz4Compressor::Lz4Compressor(std::int32_t acceleration)
    : acceleration(acceleration)
{}

std::string Lz4Compressor::GetName() const
{
    // Loaded once, so the test and the text use the same value even if another thread changes it
    // between them.
    const std::int32_t current = acceleration.load(std::memory_order_relaxed);
    if (current == 1)
    {
        return "lz4";
    }
    return "lz4 (acceleration " + std::to_string(current) + ")";
}

MemRange Lz4Compressor::Compress(const Buffer& source, BasicMutableBuffer& destination,
                                 std::size_t length)
{
    const std::size_t inputSize = EffectiveLength(source, length);
    const MemRange output = destination.GetBuffer(0, 0);
    // A length past LZ4's limit would be truncated when narrowed to int and compress only part
    // of the input; report it as not fitting instead.
    if (inputSize > static_cast<std::size_t>(LZ4_MAX_INPUT_SIZE))
    {
        // Empty, but still pointing at the destination's start, unlike the null range that
        // Decompress returns on failure.
        return MemRange(output.GetData(), 0);
    }
    LZ4_stream_t state;
    const int written = LZ4_compress_fast_extState(&state, source.GetBegin(), output.GetData(),
                                                   static_cast<int>(inputSize), CapacityOf(output),
                                                   acceleration.load(std::memory_order_relaxed));
    // LZ4 returns 0 when the output does not fit, which becomes the empty range.
    return MemRange(output.GetData(), static_cast<std::size_t>(std::max(written, 0)));
}

MemRange Lz4Compressor::Decompress(const Buffer& source, BasicMutableBuffer& destination,
                                   std::size_t length)
{
    const std::size_t inputSize = EffectiveLength(source, length);
    if (inputSize > static_cast<std::size_t>(INT_MAX))
    {
        return MemRange();
    }
    const MemRange output = destination.GetBuffer(0, 0);
    const int written = LZ4_decompress_safe(source.GetBegin(), output.GetData(),
                                            static_cast<int>(inputSize), CapacityOf(output));
    // Negative means a malformed block or too small a destination; a block that decodes to zero
    // bytes also ends here as an empty range.
    if (written <= 0)
    {
        return MemRange();
    }
    return MemRange(output.GetData(), static_cast<std::size_t>(written));
}

std::int32_t Lz4Compressor::GetAcceleration() const
{
    return acceleration.load(std::memory_order_relaxed);
}

void Lz4Compressor::SetAcceleration(std::int32_t acceleration)
{
    // The parameter hides the member, hence this->. A compression that has already loaded the old
    // value finishes with it.
    this->acceleration.store(acceleration, std::memory_order_relaxed);
}
