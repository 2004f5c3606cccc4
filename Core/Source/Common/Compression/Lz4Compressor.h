#pragma once

#include "Common/Compression/BufferCompressor.h"

#include <atomic>

// The LZ4 block format (no frames). Allocates nothing: the compression state lives on the
// calling thread's stack (about 16 KiB) and output goes straight into the caller's buffer.
class Lz4Compressor : public BufferCompressor
{
public:
    explicit Lz4Compressor(std::int32_t acceleration = 1);

    // "lz4" for acceleration 1, otherwise e.g. "lz4 (acceleration 4)".
    std::string GetName() const override;
    MemRange Compress(const Buffer& source, BasicMutableBuffer& destination,
                      std::size_t length) override;
    MemRange Decompress(const Buffer& source, BasicMutableBuffer& destination,
                        std::size_t length) override;
    std::int32_t GetAcceleration() const override;
    void SetAcceleration(std::int32_t acceleration) override;

private:
    // Changed by an owner while other threads compress with it.
    std::atomic<std::int32_t> acceleration;
};
