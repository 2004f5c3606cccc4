#pragma once

#include "Common/Compression/BufferCompressor.h"

#include <atomic>
#include <cstdint>
#include <memory>

class TcpMessage;

// The compression of actor-message bodies on the TCP transport: one instance serves every host of
// a transport, on every thread at once (the counters are atomic additions, the codec keeps no
// state). A compressed body travels with the frame's numericOption holding its uncompressed
// length; 0 there means the body was sent as it is.
class TcpMessageCompressor
{
public:
    TcpMessageCompressor(std::unique_ptr<BufferCompressor> codec, bool enabled);

    // Compresses the body in place when that makes it shorter: the body becomes the compressed
    // bytes (bodyLength c) and numericOption the original length. Returns whether it did; a
    // body that does not shrink, or any body while not enabled, is left as it is.
    bool Compress(TcpMessage& message);

    // Expands a compressed body (numericOption not 0) in place: bodyLength becomes numericOption
    // and numericOption 0. Returns false, leaving the message as it came and counting nothing,
    // when numericOption exceeds MaxTcpBodyLength (a peer may not make the receiver allocate
    // more than one frame may carry) or when the expansion does not give exactly numericOption
    // bytes. A body that is not compressed is counted and accepted. Works whatever `enabled`.
    bool Decompress(TcpMessage& message);

    const std::unique_ptr<BufferCompressor> codec;
    std::atomic<bool> enabled;
    std::atomic<std::uint64_t> compressedBytesIn{0};
    std::atomic<std::uint64_t> compressedBytesOut{0};
    std::atomic<std::uint64_t> uncompressedBytesIn{0};
    std::atomic<std::uint64_t> uncompressedBytesOut{0};
    std::atomic<std::uint64_t> totalBytesIn{0};
    std::atomic<std::uint64_t> totalBytesOut{0};
};
