/*
 * Encodes strings, nested tuples and byte ranges as a one-byte type code, a length of one, two or
 * four bytes, and the payload. The Needed functions tell how much room an element takes; the Init
 * functions write it into a destination that the caller has made large enough, and return the
 * number of bytes used. Both rest on the same length thresholds, which must change together.
 */
#include "Common/Tuple/AdaptiveSize.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/Tuple/TupleElementType.h"
#include "Common/Tuple/TupleInternal.h"
#include "Common/Utils/MemorySafety.h"

using namespace TupleInternal;

namespace {
// Writes the smallest length field for `length`; the codes are those of the 8-, 16- and 32-bit
// forms of one family.
std::uint64_t WriteAdaptiveLengthPrefixed(char* destination, TupleElementType code8,
                                          TupleElementType code16, TupleElementType code32,
                                          const char* payload, std::uint64_t length, bool addNul)
{
    std::uint64_t header;
    // 255 is the last length that fits the one-byte field: it gives a two-byte header, while 256
    // needs a wider form.
    if (length <= 0xFF)
    {
        destination[0] = static_cast<char>(code8);
        // A length above 127 may turn negative as a char; the stored byte is the same, but a
        // reader must take it as unsigned.
        destination[1] = static_cast<char>(length);
        header = 2;
    }
    else if (length <= MaxFixedLength)
    {
        destination[0] = static_cast<char>(code16);
        WriteLittleEndian(destination + 1, static_cast<std::uint16_t>(length));
        header = 3;
    }
    else
    {
        destination[0] = static_cast<char>(code32);
        WriteLittleEndian(destination + 1, static_cast<std::uint32_t>(length));
        header = 5;
    }
    SafeMemcpy(destination + header, payload, length);
    if (addNul)
    {
        destination[header + length] = 0;
    }
    // The length field counts the payload alone and the terminator comes on top: "hello" as a
    // string stores 5 and takes 2 + 5 + 1 = 8 bytes.
    return header + length + (addNul ? 1 : 0);
}

// Must pick the same header as WriteAdaptiveLengthPrefixed, or the size announced differs from the
// bytes written. It refuses lengths above MaxAdaptiveLength itself, whereas the writer leaves that
// check to its callers.
std::uint64_t AdaptiveHeaderSize(std::uint64_t length)
{
    if (length <= 0xFF)
    {
        return 2;
    }
    if (length <= MaxFixedLength)
    {
        return 3;
    }
    if (length <= MaxAdaptiveLength)
    {
        return 5;
    }
    THROW_EXCEPTION(InvalidArgumentException("Requested too large tuple buffer"));
}
} // namespace

std::uint64_t AdaptiveSize::NeededStringSizeAdaptive(std::uint64_t length)
{
    return AdaptiveHeaderSize(length) + length + 1;
}

std::uint64_t AdaptiveSize::NeededMemRangeSizeAdaptive(std::uint64_t length)
{
    // No terminator is counted, so this is also the size that InitTupleAdaptive writes for the
    // same length.
    return AdaptiveHeaderSize(length) + length;
}

std::uint64_t AdaptiveSize::InitStringAdaptive(char* destination, const char* text,
                                               std::uint64_t length)
{
    // Checked before the first write, so destination is untouched when this throws.
    if (length > MaxAdaptiveLength)
    {
        THROW_EXCEPTION(
            InvalidArgumentException("Cannot create adaptive tuple - too long string element"),
            length);
    }
    return WriteAdaptiveLengthPrefixed(destination, TupleElementType::Text8, TupleElementType::Text,
                                       TupleElementType::Text32, text, length, true);
}

std::uint64_t AdaptiveSize::InitTupleAdaptive(char* destination, const char* tuple,
                                              std::uint64_t length)
{
    if (length > MaxAdaptiveLength)
    {
        THROW_EXCEPTION(
            InvalidArgumentException("Cannot create adaptive - too large tuple element"), length);
    }
    return WriteAdaptiveLengthPrefixed(destination, TupleElementType::Tuple8,
                                       TupleElementType::Tuple, TupleElementType::Tuple32, tuple,
                                       length, false);
}

std::uint64_t AdaptiveSize::InitMemRangeAdaptive(char* destination, const char* bytes,
                                                 std::uint64_t length)
{
    if (length > MaxAdaptiveLength)
    {
        THROW_EXCEPTION(
            InvalidArgumentException("Cannot create adaptive - too large MemRange element"),
            length);
    }
    return WriteAdaptiveLengthPrefixed(destination, TupleElementType::Bytes8,
                                       TupleElementType::Bytes, TupleElementType::Bytes32, bytes,
                                       length, false);
}
