#pragma once

#include <cstdint>

// The per-type work of the adaptive writer: texts, sub-tuples and byte ranges take an 8-bit length
// field up to 255 bytes, a 16-bit one up to 65535 and a 32-bit one up to 4294967295.
class AdaptiveSize
{
public:
    AdaptiveSize() = delete;

    // Encoded size of a text of `length` bytes (the trailing 0 byte included).
    // Throws InvalidArgumentException "Requested too large tuple buffer" above 4294967295 bytes.
    static std::uint64_t NeededStringSizeAdaptive(std::uint64_t length);

    // Encoded size of a byte range or sub-tuple of `length` bytes; throws as above.
    static std::uint64_t NeededMemRangeSizeAdaptive(std::uint64_t length);

    // Each writes one element at destination and returns the bytes written.
    // REQUIRES: the matching Needed...SizeAdaptive bytes are writable at destination.
    // Throw InvalidArgumentException above 4294967295 bytes, before writing anything.
    static std::uint64_t InitStringAdaptive(char* destination, const char* text,
                                            std::uint64_t length);
    static std::uint64_t InitTupleAdaptive(char* destination, const char* tuple,
                                           std::uint64_t length);
    static std::uint64_t InitMemRangeAdaptive(char* destination, const char* bytes,
                                              std::uint64_t length);
};
