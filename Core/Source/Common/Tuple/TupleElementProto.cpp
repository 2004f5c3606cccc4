/*
 * Measures, decodes, orders and writes single tuple elements in their stored form: a type code
 * byte, then a fixed-width value, or a length field and payload for texts, byte ranges and
 * sub-tuples, or nothing for markers. Comparison walks two encoded tuples side by side; each pair
 * of elements first tries a path that reads the raw bytes, then the sub-tuple shortcut, and
 * otherwise is decoded and ranked by class. Writing takes two steps: a NeededSize method gives the
 * byte count, then the Init method of the same kind (fixed or adaptive) fills a buffer of at least
 * that size. The width of a Version depends on the current key-stack version, so bytes must be
 * read under the same width they were written in.
 */
#include "Common/Tuple/TupleElementProto.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/BasicTypes/Version.h"
#include "Common/Buffers/MutableBuffer.h"
#include "Common/Log/Logger.h"
#include "Common/Tuple/AdaptiveSize.h"
#include "Common/Tuple/TupleInternal.h"
#include "Common/Unicode/CaseFolding.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <stdexcept>
#include <string_view>

using namespace TupleInternal;

namespace {
constexpr std::uint64_t UuidSize = 16;

// Both counts start at the type code, so needed includes the header. For empty input there is no
// code byte to report, and callers pass code 0 with needed 1 and available 0.
[[noreturn]] void ThrowTruncated(std::uint8_t code, std::uint64_t needed, std::uint64_t available)
{
    THROW_EXCEPTION(std::out_of_range("Tuple element runs past the end of the tuple"),
                    "type:", static_cast<unsigned>(code), "needed:", needed,
                    "available:", available);
}

// Reads a length field of `fieldSize` bytes after the type code; the trailer is the 0 byte after a
// text. A text whose length field is 0 is measured up to its first 0 byte.
std::uint64_t SizeOfLengthPrefixed(const char* element, std::uint64_t available,
                                   std::uint64_t fieldSize, std::uint64_t trailer,
                                   std::uint64_t& length)
{
    // The header is the type code plus the length field: 2, 3 or 5 bytes for fields of 1, 2 or 4.
    // It must be checked before the field is read, since the tuple may end right after the code.
    const std::uint64_t header = 1 + fieldSize;
    if (available < header)
    {
        ThrowTruncated(static_cast<std::uint8_t>(element[0]), header, available);
    }
    switch (fieldSize)
    {
    case 1:
        length = static_cast<std::uint8_t>(element[1]);
        break;
    case 2:
        length = ReadLittleEndian<std::uint16_t>(element + 1);
        break;
    default:
        length = ReadLittleEndian<std::uint32_t>(element + 1);
        break;
    }
    if (length == 0 && trailer != 0)
    {
        // The search stays inside the available bytes, so a text without a terminator throws
        // instead of running on. For the bytes 01 00 00 'h' 'i' 00 the 0 byte is found at offset 5
        // and the size is 6; a truly empty text 01 00 00 00 has size 4. The length output stays 0
        // in both cases; just the size reflects the measured bytes.
        const void* end = std::memchr(element + header, 0, available - header);
        if (end == nullptr)
        {
            ThrowTruncated(static_cast<std::uint8_t>(element[0]), available + 1, available);
        }
        return static_cast<const char*>(end) - element + 1;
    }
    // Cannot overflow: length is at most 32 bits wide.
    const std::uint64_t size = header + length + trailer;
    // The stored length excludes the terminator, which the trailer adds. A fixed text "abc" takes
    // 3 + 3 + 1 = 7 bytes, while a byte range of three bytes takes 3 + 3 + 0 = 6.
    if (size > available)
    {
        ThrowTruncated(static_cast<std::uint8_t>(element[0]), size, available);
    }
    return size;
}

// Returns the given size after checking that it fits, so that a caller can test the bounds and
// take the size in one expression before reading the payload.
std::uint64_t FixedSize(const char* element, std::uint64_t available, std::uint64_t size)
{
    if (size > available)
    {
        ThrowTruncated(static_cast<std::uint8_t>(element[0]), size, available);
    }
    return size;
}

// Folds the three length widths of texts, sub-tuples and byte ranges into one type, so code behind
// the decoder needs one case for each kind. AnySuffix has its own case, which keeps its result
// independent of where its code lies relative to FirstUnknownTupleElementCode.
TupleElementType BaseType(std::uint8_t code) noexcept
{
    switch (static_cast<TupleElementType>(code))
    {
    case TupleElementType::Text8:
    case TupleElementType::Text32:
        return TupleElementType::Text;
    case TupleElementType::Tuple8:
    case TupleElementType::Tuple32:
        return TupleElementType::Tuple;
    case TupleElementType::Bytes8:
    case TupleElementType::Bytes32:
        return TupleElementType::Bytes;
    case TupleElementType::AnySuffix:
        return TupleElementType::AnySuffix;
    default:
        return code < FirstUnknownTupleElementCode ? static_cast<TupleElementType>(code)
                                                   : TupleElementType::Invalid;
    }
}

// The comparison classes, smallest first. Any has no class: it equals everything.
constexpr std::uint8_t AnyClass = 0xFF;
// Indexed by type code, so the entries must stay in code order. A code added below
// FirstUnknownTupleElementCode without an entry here would get 0, the class of Invalid, and no
// build error. Codes that share a class are compared by value: a UInt8 7 equals a UInt64 7, and a
// Text8 can equal a Text32. Across classes the value is irrelevant, so any integer (3) sorts
// before any text (5).
constexpr std::array<std::uint8_t, FirstUnknownTupleElementCode> ClassOfCode = {
    0,        // Invalid
    5,        // Text
    3,        // UInt8
    3,        // UInt32
    3,        // UInt64
    8,        // Version
    4,        // Uuid
    6,        // Tuple
    7,        // Bytes
    AnyClass, // Any
    1,        // Min
    9,        // Max
    2,        // Empty
    5,        // Text8
    5,        // Text32
    6,        // Tuple8
    6,        // Tuple32
    7,        // Bytes8
    7,        // Bytes32
};

// A stored text up to its first 0 byte.
std::string_view UpToNul(const char* text, std::uint64_t length) noexcept
{
    // An empty decoded text has a null pointer, which must not reach memchr.
    if (length == 0)
    {
        return {};
    }
    const void* nul = std::memchr(text, 0, length);
    return {text, nul != nullptr ? static_cast<std::uint64_t>(static_cast<const char*>(nul) - text)
                                 : length};
}

// strcmp of two stored texts, each read up to its first 0 byte but never past its stored length;
// eight bytes at a time while they are equal and hold no 0 byte.
int CompareTextsUpToNul(const char* a, std::uint64_t sizeA, const char* b,
                        std::uint64_t sizeB) noexcept
{
    constexpr std::uint64_t Ones = 0x0101010101010101ULL;
    constexpr std::uint64_t HighBits = 0x8080808080808080ULL;
    const std::uint64_t common = std::min(sizeA, sizeB);
    std::uint64_t position = 0;
    while (position + 8 <= common)
    {
        const auto wordA = ReadLittleEndian<std::uint64_t>(a + position);
        const auto wordB = ReadLittleEndian<std::uint64_t>(b + position);
        // The second test is nonzero exactly when wordA holds a 0 byte: a byte 00 minus 01 borrows
        // into its top bit, while the complement mask discards bytes whose top bit was already
        // set. Testing wordA is enough, because it is evaluated only when both words are equal.
        // Breaking out without moving the position leaves the deciding byte to the loop below,
        // which finds it within eight steps.
        if (wordA != wordB || ((wordA - Ones) & ~wordA & HighBits) != 0)
        {
            break;
        }
        position += 8;
    }
    for (; position < common; ++position)
    {
        const auto byteA = static_cast<unsigned char>(a[position]);
        const auto byteB = static_cast<unsigned char>(b[position]);
        if (byteA != byteB)
        {
            return byteA < byteB ? -1 : 1;
        }
        if (byteA == 0)
        {
            return 0;
        }
    }
    // One stored text is a prefix of the other: equal when the longer one's text ends there.
    if (sizeA == sizeB)
    {
        return 0;
    }
    // With all common bytes equal and nonzero, the next byte of the longer text decides. Stored
    // "abc" (3 bytes) equals stored "abc" with its terminator counted (4 bytes), since the fourth
    // byte is 0, but sorts before "abcd". The shorter text is not read here, so its pointer may be
    // null.
    return sizeA < sizeB ? (b[common] == 0 ? 0 : -1) : (a[common] == 0 ? 0 : 1);
}

// Orders byte ranges as unsigned bytes, with a prefix before any longer range. Unlike texts, a 0
// byte is ordinary data here and does not end the comparison. Only the sign of the result has
// meaning, because memcmp may return any nonzero value.
int CompareBytes(const char* a, std::uint64_t sizeA, const char* b, std::uint64_t sizeB) noexcept
{
    const std::uint64_t common = std::min(sizeA, sizeB);
    // Empty decoded ranges carry a null pointer, and memcmp must not be given one even for a count
    // of 0.
    if (common != 0)
    {
        const int result = std::memcmp(a, b, common);
        if (result != 0)
        {
            return result;
        }
    }
    return sizeA == sizeB ? 0 : (sizeA < sizeB ? -1 : 1);
}

// Compares instead of subtracting, because the difference of two 64-bit values would not fit the
// int result: 0 against 2^32 would truncate to 0 and look equal.
template <typename T>
int CompareNumbers(T a, T b) noexcept
{
    return a == b ? 0 : (a < b ? -1 : 1);
}

// Called while sizing a fixed element, not while writing it, so measuring and then writing one
// long text or byte range warns once. The level is tested first, which skips the formatting work
// when warnings are off.
void LogCutElement(std::uint64_t length)
{
    auto& logger = GetDefaultLogger();
    if (logger.IsEnabled(LogLevel::Warning))
    {
        logger.Log(LogLevel::Warning,
                   "Trying to serialize too long element in a fixed-size tuple. Only the first",
                   MaxFixedLength, " bytes will be serialized out of", length);
    }
}

// Writes the type code, a 2-byte little-endian length, the payload and, for texts, a 0 byte that
// the length does not count. "abc" becomes 01 03 00 61 62 63 00, and 7 is returned. A payload
// above MaxFixedLength is cut to that many bytes without an error, so a caller that cannot accept
// a cut must check first. MaxFixedLength has to fit 16 bits for the length cast to keep its value.
std::uint64_t WriteFixedLengthPrefixed(char* destination, TupleElementType type,
                                       const char* payload, std::uint64_t length, bool addNul)
{
    const std::uint64_t stored = std::min(length, MaxFixedLength);
    destination[0] = static_cast<char>(type);
    WriteLittleEndian(destination + 1, static_cast<std::uint16_t>(stored));
    SafeMemcpy(destination + 3, payload, stored);
    if (addNul)
    {
        destination[3 + stored] = 0;
    }
    return 3 + stored + (addNul ? 1 : 0);
}

static_assert(Version::CounterSize(KeyStackVersion::V3) == 8 &&
                  NodeId::SerializedSize(KeyStackVersion::V3) == 4 &&
                  Version::CounterSize(KeyStackVersion::V2) == 6 &&
                  NodeId::SerializedSize(KeyStackVersion::V2) == 2,
              "the Version reader below assumes these stored widths");

// The stored form of a Version: counter, then node id, little-endian, in 8 + 4 bytes from key
// stack 3 on and 6 + 2 bytes before. Fixed-width reads keep this free of byte loops.
// REQUIRES: the payload's bytes are readable.
[[gnu::always_inline]] inline void ReadVersionPayload(const char* payload, bool wide,
                                                      std::uint64_t& counter,
                                                      std::uint32_t& nodeId) noexcept
{
    if (wide)
    {
        counter = ReadLittleEndian<std::uint64_t>(payload);
        nodeId = ReadLittleEndian<std::uint32_t>(payload + 8);
    }
    else
    {
        // The 6-byte counter is put together from a 4-byte low part and a 2-byte high part, so no
        // read goes beyond the 8-byte payload. The bytes 01 00 00 00 02 00 give 1 + 2 * 2^32 =
        // 8589934593, and the node id follows at offset 6.
        counter = ReadLittleEndian<std::uint32_t>(payload) |
                  (std::uint64_t{ReadLittleEndian<std::uint16_t>(payload + 4)} << 32);
        nodeId = ReadLittleEndian<std::uint16_t>(payload + 6);
    }
}

// The length field of a text, byte range or sub-tuple of the narrow (2-byte header) or the fixed
// (3-byte) writer. REQUIRES: `header` bytes are readable at `element`.
inline std::uint64_t ShortLength(const char* element, std::uint64_t header) noexcept
{
    return header == 2 ? static_cast<std::uint8_t>(element[1])
                       : ReadLittleEndian<std::uint16_t>(element + 1);
}

// The common cases of a key walk, decided without decoding: both elements are integers of one
// width, Versions, Uuids, byte ranges or texts with the same length field, and both fit. Returns
// false to leave every other case (and every error) to the full comparison.
[[gnu::always_inline]] inline bool CompareSameCode(const char* a, std::uint64_t availableA,
                                                   const char* b, std::uint64_t availableB,
                                                   bool caseSensitive, KeyStackVersion keyStack,
                                                   int& result, std::uint64_t& sizeA,
                                                   std::uint64_t& sizeB)
{
    const char code = a[0];
    // Different codes may still be equal, as with one number stored in two integer widths or one
    // text under two length fields, so they are left to the class-based comparison.
    if (code != b[0])
    {
        return false;
    }
    std::uint64_t valueA;
    std::uint64_t valueB;
    switch (static_cast<TupleElementType>(code))
    {
    case TupleElementType::UInt8:
        // Both elements have the same code and therefore the same width, so one size serves both
        // bounds checks. An element that does not fit returns false, and the full comparison then
        // raises the truncation error.
        sizeA = 2;
        if (availableA < sizeA || availableB < sizeA)
        {
            return false;
        }
        valueA = static_cast<std::uint8_t>(a[1]);
        valueB = static_cast<std::uint8_t>(b[1]);
        break;
    case TupleElementType::UInt32:
        sizeA = 5;
        if (availableA < sizeA || availableB < sizeA)
        {
            return false;
        }
        valueA = ReadLittleEndian<std::uint32_t>(a + 1);
        valueB = ReadLittleEndian<std::uint32_t>(b + 1);
        break;
    case TupleElementType::UInt64:
        sizeA = 9;
        if (availableA < sizeA || availableB < sizeA)
        {
            return false;
        }
        valueA = ReadLittleEndian<std::uint64_t>(a + 1);
        valueB = ReadLittleEndian<std::uint64_t>(b + 1);
        break;
    case TupleElementType::Version:
    {
        sizeA = 1 + VersionPayloadSize(keyStack);
        if (availableA < sizeA || availableB < sizeA)
        {
            return false;
        }
        std::uint32_t nodeA;
        std::uint32_t nodeB;
        ReadVersionPayload(a + 1, keyStack.HasWideIds(), valueA, nodeA);
        ReadVersionPayload(b + 1, keyStack.HasWideIds(), valueB, nodeB);
        // The node id outranks the counter: 1:900 sorts before 2:5. sizeB is not set on this
        // return, which callers must allow for by using the sizes only when the result is 0. Equal
        // nodes fall to the counter comparison after the switch.
        if (nodeA != nodeB)
        {
            result = nodeA < nodeB ? -1 : 1;
            return true;
        }
        break;
    }
    case TupleElementType::Text8:
    case TupleElementType::Text:
    {
        // Measured texts (length field 0) and anything short go the full way.
        const std::uint64_t header =
            static_cast<TupleElementType>(code) == TupleElementType::Text8 ? 2 : 3;
        if (availableA < header || availableB < header)
        {
            return false;
        }
        const std::uint64_t lengthA = ShortLength(a, header);
        const std::uint64_t lengthB = ShortLength(b, header);
        // A length of 0 may mean a text that has to be measured, so its size is not known from the
        // header. The added 1 is the terminator: a Text8 "abc" needs 2 + 3 + 1 = 6 bytes. Lengths
        // here are at most 16 bits wide, so the sums cannot overflow.
        if (lengthA == 0 || lengthB == 0 || lengthA + header + 1 > availableA ||
            lengthB + header + 1 > availableB)
        {
            return false;
        }
        if (caseSensitive)
        {
            result = CompareTextsUpToNul(a + header, lengthA, b + header, lengthB);
        }
        else
        {
            result =
                CompareIgnoreCaseUtf8(UpToNul(a + header, lengthA), UpToNul(b + header, lengthB));
        }
        sizeA = lengthA + header + 1;
        sizeB = lengthB + header + 1;
        return true;
    }
    case TupleElementType::Uuid:
        sizeA = 1 + UuidSize;
        if (availableA < sizeA || availableB < sizeA)
        {
            return false;
        }
        sizeB = sizeA;
        // Uuids order by their 16 stored bytes from first to last, the same rule the full
        // comparison uses.
        result = std::memcmp(a + 1, b + 1, UuidSize);
        return true;
    case TupleElementType::Bytes8:
    case TupleElementType::Bytes:
    {
        // Byte ranges (the name digests of most metadata keys) order as their bytes do.
        const std::uint64_t header =
            static_cast<TupleElementType>(code) == TupleElementType::Bytes8 ? 2 : 3;
        if (availableA < header || availableB < header)
        {
            return false;
        }
        const std::uint64_t lengthA = ShortLength(a, header);
        const std::uint64_t lengthB = ShortLength(b, header);
        // A length of 0 is an ordinary empty range here, with nothing to measure and no
        // terminator, so it is handled on this path too.
        if (lengthA + header > availableA || lengthB + header > availableB)
        {
            return false;
        }
        result = CompareBytes(a + header, lengthA, b + header, lengthB);
        sizeA = lengthA + header;
        sizeB = lengthB + header;
        return true;
    }
    default:
        return false;
    }
    // Reached by the integers and by Versions with equal node ids; in both cases equal codes mean
    // equal sizes.
    sizeB = sizeA;
    result = CompareNumbers(valueA, valueB);
    return true;
}

// The header size of two sub-tuples of one code (narrow or fixed writer) that both fit and lie
// above the nesting limit, so that comparing them is walking their contents; 0 to leave every
// other case (and every error) to the full comparison.
[[gnu::always_inline]] inline std::uint64_t
SameCodeSubTupleHeader(const char* a, std::uint64_t availableA, const char* b,
                       std::uint64_t availableB, unsigned depth)
{
    // Reads the first byte of both elements without a check, so each must have at least one byte
    // available. CompareTuplesAt guarantees that by testing both positions before it calls.
    const auto code = static_cast<TupleElementType>(a[0]);
    // Sub-tuples with a 4-byte length, or with two different codes, go through the decoder. At the
    // nesting limit 0 is returned as well, so that CompareAt gets the pair and throws.
    if (a[0] != b[0] || (code != TupleElementType::Tuple8 && code != TupleElementType::Tuple) ||
        depth >= MaxNesting)
    {
        return 0;
    }
    const std::uint64_t header = code == TupleElementType::Tuple8 ? 2 : 3;
    if (availableA < header || availableB < header ||
        header + ShortLength(a, header) > availableA ||
        header + ShortLength(b, header) > availableB)
    {
        return 0;
    }
    return header;
}
} // namespace

void TupleInternal::ThrowNestedTooDeep()
{
    THROW_EXCEPTION(std::out_of_range("Tuple nested too deep"), "limit:", MaxNesting);
}

// Returns the whole encoded size, including type code, length field and terminator, without
// looking inside a sub-tuple. Throws std::out_of_range for empty or truncated input. The size of a
// Version follows the current key-stack version, so the same bytes can measure differently under
// another one.
std::uint64_t TupleElementProto::GetSize(const char* element, std::uint64_t available)
{
    std::uint64_t length;
    if (available == 0)
    {
        ThrowTruncated(0, 1, 0);
    }
    switch (static_cast<TupleElementType>(element[0]))
    {
    case TupleElementType::Text:
        return SizeOfLengthPrefixed(element, available, 2, 1, length);
    case TupleElementType::Text8:
        return SizeOfLengthPrefixed(element, available, 1, 1, length);
    case TupleElementType::Text32:
        return SizeOfLengthPrefixed(element, available, 4, 1, length);
    case TupleElementType::Tuple:
    case TupleElementType::Bytes:
        return SizeOfLengthPrefixed(element, available, 2, 0, length);
    case TupleElementType::Tuple8:
    case TupleElementType::Bytes8:
        return SizeOfLengthPrefixed(element, available, 1, 0, length);
    case TupleElementType::Tuple32:
    case TupleElementType::Bytes32:
        return SizeOfLengthPrefixed(element, available, 4, 0, length);
    case TupleElementType::UInt8:
        return FixedSize(element, available, 2);
    case TupleElementType::UInt32:
        return FixedSize(element, available, 5);
    case TupleElementType::UInt64:
        return FixedSize(element, available, 9);
    case TupleElementType::Version:
        return FixedSize(element, available, 1 + VersionPayloadSize());
    case TupleElementType::Uuid:
        return FixedSize(element, available, 1 + UuidSize);
    case TupleElementType::Any:
    case TupleElementType::Min:
    case TupleElementType::Max:
    case TupleElementType::Empty:
    case TupleElementType::AnySuffix:
        return 1;
    default:
        // An unknown code gives 0 instead of an exception. A caller stepping through a tuple must
        // treat 0 as the end, or it would stay on the same element forever.
        return 0;
    }
}

// Inlined into the comparison, which is the hot path of every store.
[[gnu::always_inline]] inline TupleElement TupleElementProto::DecodeAt(const char* element,
                                                                       std::uint64_t available,
                                                                       std::uint64_t& encodedSize,
                                                                       KeyStackVersion keyStack)
{
    // Set up front because an unknown code falls through to the end of the function, where a size
    // of 0 together with an Invalid element reports it.
    encodedSize = 0;
    std::uint64_t length = 0;
    TupleElement result;
    if (available == 0)
    {
        ThrowTruncated(0, 1, 0);
    }
    const std::uint8_t code = static_cast<std::uint8_t>(element[0]);
    switch (static_cast<TupleElementType>(code))
    {
    case TupleElementType::Text:
    case TupleElementType::Text8:
    case TupleElementType::Text32:
    case TupleElementType::Tuple:
    case TupleElementType::Tuple8:
    case TupleElementType::Tuple32:
    case TupleElementType::Bytes:
    case TupleElementType::Bytes8:
    case TupleElementType::Bytes32:
    {
        const TupleElementType type = BaseType(code);
        // The numbers are type codes, which are also the indexes of ClassOfCode: 1, 7 and 8 are
        // the fixed text, sub-tuple and byte range with a 2-byte length, 13, 15 and 17 the forms
        // with one byte, and the remaining 14, 16 and 18 those with four.
        const std::uint64_t fieldSize = (code == 1 || code == 7 || code == 8)      ? 2
                                        : (code == 13 || code == 15 || code == 17) ? 1
                                                                                   : 4;
        encodedSize = SizeOfLengthPrefixed(element, available, fieldSize,
                                           type == TupleElementType::Text ? 1 : 0, length);
        // The payload is not copied; the pointer leads into the tuple. A length of 0 must come
        // with a null pointer, because TextLength takes a zero length with a non-null pointer as a
        // request to measure.
        result = TupleElement(type, length, length != 0 ? element + 1 + fieldSize : nullptr);
        break;
    }
    case TupleElementType::UInt8:
        encodedSize = FixedSize(element, available, 2);
        result =
            TupleElement(TupleElementType::UInt8, static_cast<std::uint8_t>(element[1]), nullptr);
        break;
    case TupleElementType::UInt32:
        encodedSize = FixedSize(element, available, 5);
        result = TupleElement(TupleElementType::UInt32,
                              ReadLittleEndian<std::uint32_t>(element + 1), nullptr);
        break;
    case TupleElementType::UInt64:
        encodedSize = FixedSize(element, available, 9);
        result = TupleElement(TupleElementType::UInt64,
                              ReadLittleEndian<std::uint64_t>(element + 1), nullptr);
        break;
    case TupleElementType::Version:
    {
        encodedSize = FixedSize(element, available, 1 + VersionPayloadSize(keyStack));
        std::uint64_t counter;
        std::uint32_t nodeId;
        ReadVersionPayload(element + 1, keyStack.HasWideIds(), counter, nodeId);
        result = TupleElement::FromNodeAndCounter(nodeId, counter);
        break;
    }
    case TupleElementType::Uuid:
        encodedSize = FixedSize(element, available, 1 + UuidSize);
        result = TupleElement(TupleElementType::Uuid, 0, nullptr);
        // The two halves are copied as raw bytes, not as little-endian numbers. InitFixed copies
        // them back the same way, so the 16 bytes survive a round trip on any byte order.
        std::memcpy(&result.m_word, element + 1, 8);
        std::memcpy(&result.m_second, element + 9, 8);
        break;
    case TupleElementType::Any:
    case TupleElementType::Min:
    case TupleElementType::Max:
    case TupleElementType::Empty:
    case TupleElementType::AnySuffix:
        encodedSize = 1;
        result = TupleElement(static_cast<TupleElementType>(code), 0, nullptr);
        break;
    default:
        break;
    }
    return result;
}

// Accepts a null size for callers that want just the element. An unknown code gives an Invalid
// element with size 0, while truncated input throws. The element may point into the given bytes
// and must not outlive them.
TupleElement TupleElementProto::Decode(const char* element, std::uint64_t available,
                                       std::uint64_t* size)
{
    std::uint64_t encodedSize;
    const TupleElement result = DecodeAt(element, available, encodedSize, CurrentKeyStackVersion());
    if (size != nullptr)
    {
        *size = encodedSize;
    }
    return result;
}

int TupleElementProto::Compare(const char* a, std::uint64_t availableA, const char* b,
                               std::uint64_t availableB, bool caseSensitive)
{
    std::uint64_t sizeA;
    std::uint64_t sizeB;
    return CompareAt(a, availableA, b, availableB, caseSensitive, CurrentKeyStackVersion(), sizeA,
                     sizeB, 0);
}

// Orders two elements of any codes and reports their encoded sizes so the tuple walk can step over
// them. It must give the same order as CompareSameCode for every pair that function accepts, or
// the outcome would depend on the path taken.
int TupleElementProto::CompareAt(const char* a, std::uint64_t availableA, const char* b,
                                 std::uint64_t availableB, bool caseSensitive,
                                 KeyStackVersion keyStack, std::uint64_t& sizeA,
                                 std::uint64_t& sizeB, unsigned depth)
{
    if (availableA == 0 || availableB == 0)
    {
        ThrowTruncated(0, 1, 0);
    }
    const std::uint8_t codeA = static_cast<std::uint8_t>(a[0]);
    const std::uint8_t codeB = static_cast<std::uint8_t>(b[0]);
    // Must come before the ClassOfCode lookups, which would otherwise read past the table. Code 0
    // (Invalid) is below the limit and passes.
    if (codeA >= FirstUnknownTupleElementCode || codeB >= FirstUnknownTupleElementCode)
    {
        THROW_EXCEPTION(
            InvalidArgumentException("Invalid key element type"),
            static_cast<unsigned>(codeA >= FirstUnknownTupleElementCode ? codeA : codeB));
    }
    // Both elements are decoded before any result is returned, since even an equal result needs
    // both sizes. It also means that a truncated element throws even when the classes alone would
    // decide.
    const TupleElement elementA = DecodeAt(a, availableA, sizeA, keyStack);
    const TupleElement elementB = DecodeAt(b, availableB, sizeB, keyStack);
    const std::uint8_t classA = ClassOfCode[codeA];
    const std::uint8_t classB = ClassOfCode[codeB];
    // Any equals its partner whatever that is, yet both sizes are valid: Any against a UInt32 lets
    // the walk move on by 1 and by 5 bytes.
    if (classA == AnyClass || classB == AnyClass)
    {
        return 0;
    }
    if (classA != classB)
    {
        return classA < classB ? -1 : 1;
    }
    // Switching on the type of one side is enough: equal classes mean the same base type or two
    // integers, and integers were zero-extended to 64 bits when decoded.
    switch (elementA.GetType())
    {
    case TupleElementType::UInt8:
    case TupleElementType::UInt32:
    case TupleElementType::UInt64:
        return CompareNumbers(elementA.GetWord(), elementB.GetWord());
    case TupleElementType::Uuid:
        return std::memcmp(a + 1, b + 1, UuidSize);
    case TupleElementType::Text:
    {
        if (caseSensitive)
        {
            return CompareTextsUpToNul(elementA.GetPointer(), elementA.GetWord(),
                                       elementB.GetPointer(), elementB.GetWord());
        }
        return CompareIgnoreCaseUtf8(UpToNul(elementA.GetPointer(), elementA.GetWord()),
                                     UpToNul(elementB.GetPointer(), elementB.GetWord()));
    }
    case TupleElementType::Tuple:
        // Tested before the recursion, which bounds the stack depth whatever the tuple contains.
        // The fast path hands over sub-tuples at the limit, so both routes end in this exception.
        if (depth >= MaxNesting)
        {
            ThrowNestedTooDeep();
        }
        return CompareTuplesAt(elementA.GetPointer(), elementA.GetWord(), elementB.GetPointer(),
                               elementB.GetWord(), caseSensitive, depth + 1);
    case TupleElementType::Bytes:
        return CompareBytes(elementA.GetPointer(), elementA.GetWord(), elementB.GetPointer(),
                            elementB.GetWord());
    case TupleElementType::Version:
    {
        const int byNode = CompareNumbers(elementA.m_nodeId, elementB.m_nodeId);
        return byNode != 0 ? byNode : CompareNumbers(elementA.GetWord(), elementB.GetWord());
    }
    default:
        // Two markers of one code, or two Invalid elements.
        return 0;
    }
}

int TupleElementProto::CompareTuples(const char* a, std::uint64_t sizeA, const char* b,
                                     std::uint64_t sizeB, bool caseSensitive)
{
    return CompareTuplesAt(a, sizeA, b, sizeB, caseSensitive, 0);
}

// Walks both tuples in step and returns at the first unequal pair; when all pairs are equal, the
// tuple that ends first is the smaller. (1) sorts before (1, 2), and an empty tuple before any
// other. The result has a meaningful sign only.
int TupleElementProto::CompareTuplesAt(const char* a, std::uint64_t sizeA, const char* b,
                                       std::uint64_t sizeB, bool caseSensitive, unsigned depth)
{
    // An empty sub-tuple decodes to a null pointer, so the sizes are tested before either pointer
    // is used.
    if (sizeA == 0)
    {
        return sizeB == 0 ? 0 : -1;
    }
    // Read once for this level and passed down to both element comparisons, so that all Versions
    // of the level are read in one width.
    const KeyStackVersion keyStack = CurrentKeyStackVersion();
    std::uint64_t positionA = 0;
    std::uint64_t positionB = 0;
    while (positionA < sizeA)
    {
        if (positionB >= sizeB)
        {
            return 1;
        }
        std::uint64_t elementSizeA;
        std::uint64_t elementSizeB;
        int fast;
        if (CompareSameCode(a + positionA, sizeA - positionA, b + positionB, sizeB - positionB,
                            caseSensitive, keyStack, fast, elementSizeA, elementSizeB))
        {
            // The sizes may be partly unset when the result is nonzero, so they are used only
            // after this test.
            if (fast != 0)
            {
                return fast;
            }
            positionA += elementSizeA;
            positionB += elementSizeB;
            continue;
        }
        // Recurses straight into the contents without building two decoded elements. The size of
        // such a sub-tuple is header plus length, as it has no terminator: a Tuple8 with 10 bytes
        // of content advances its position by 12.
        const std::uint64_t header = SameCodeSubTupleHeader(
            a + positionA, sizeA - positionA, b + positionB, sizeB - positionB, depth);
        if (header != 0)
        {
            const std::uint64_t lengthA = ShortLength(a + positionA, header);
            const std::uint64_t lengthB = ShortLength(b + positionB, header);
            const int inner =
                CompareTuplesAt(a + positionA + header, lengthA, b + positionB + header, lengthB,
                                caseSensitive, depth + 1);
            if (inner != 0)
            {
                return inner;
            }
            positionA += header + lengthA;
            positionB += header + lengthB;
            continue;
        }
        const int result =
            CompareAt(a + positionA, sizeA - positionA, b + positionB, sizeB - positionB,
                      caseSensitive, keyStack, elementSizeA, elementSizeB, depth);
        if (result != 0)
        {
            return result;
        }
        // An element of unknown code has size 0 and ends its tuple.
        positionA = elementSizeA != 0 ? positionA + elementSizeA : sizeA;
        // Size 0 comes from code 0, since CompareAt throws for the codes beyond the table. Jumping
        // to the end keeps the loop from standing still on that element.
        positionB = elementSizeB != 0 ? positionB + elementSizeB : sizeB;
    }
    return positionB < sizeB ? -1 : 0;
}

// A zero length with a non-null pointer asks for a measurement, so the text must then be
// NUL-terminated; a null pointer is simply an empty text. An element over "abc" with length 0
// yields 3.
std::uint64_t TupleElementProto::TextLength(const TupleElement& element) noexcept
{
    if (element.m_word != 0 || element.m_pointer == nullptr)
    {
        return element.m_word;
    }
    return std::strlen(element.m_pointer);
}

// Sub-tuples over the limit are refused where texts and bytes are cut, because a cut sub-tuple
// could end in the middle of an element and no longer be decoded. The 3 added bytes are the type
// code and the 2-byte length.
std::uint64_t TupleElementProto::NeededTupleSizeFixed(std::uint64_t length)
{
    if (length > MaxFixedLength)
    {
        THROW_EXCEPTION(InvalidArgumentException(
                            "Trying to create fixed-size tuple with too large sub-tuple element"),
                        length);
    }
    return length + 3;
}

// Must agree case by case with what InitFixed writes, since the result sizes its destination. A
// text needs 4 bytes beyond its stored length (code, 2-byte length, terminator), so "abc" needs 7;
// a byte range needs 3. An Invalid element needs 0, as nothing is written for it.
std::uint64_t TupleElementProto::NeededSizeFixed(const TupleElement& element)
{
    switch (element.GetType())
    {
    case TupleElementType::Text:
    {
        const std::uint64_t length = TextLength(element);
        if (length > MaxFixedLength)
        {
            LogCutElement(length);
        }
        return std::min(length, MaxFixedLength) + 4;
    }
    case TupleElementType::Bytes:
        if (element.m_word > MaxFixedLength)
        {
            LogCutElement(element.m_word);
        }
        return std::min(element.m_word, MaxFixedLength) + 3;
    case TupleElementType::Tuple:
        return NeededTupleSizeFixed(element.m_word);
    case TupleElementType::UInt8:
        return 2;
    case TupleElementType::UInt32:
        return 5;
    case TupleElementType::UInt64:
        return 9;
    case TupleElementType::Version:
        return 1 + VersionPayloadSize();
    case TupleElementType::Uuid:
        return 1 + UuidSize;
    case TupleElementType::Any:
    case TupleElementType::Min:
    case TupleElementType::Max:
    case TupleElementType::Empty:
    case TupleElementType::AnySuffix:
        return 1;
    default:
        return 0;
    }
}

// Texts, sub-tuples and byte ranges are sized by the adaptive helpers; all other types have one
// stored form and share the fixed sizes. The split must match InitAdaptive, or the buffer and the
// bytes written would disagree.
std::uint64_t TupleElementProto::NeededSizeAdaptive(const TupleElement& element)
{
    switch (element.GetType())
    {
    case TupleElementType::Text:
        return AdaptiveSize::NeededStringSizeAdaptive(TextLength(element));
    case TupleElementType::Tuple:
    case TupleElementType::Bytes:
        return AdaptiveSize::NeededMemRangeSizeAdaptive(element.m_word);
    default:
        return NeededSizeFixed(element);
    }
}

// Returns the number of bytes written, which equals NeededSizeFixed for the same element and
// key-stack version. There is no bounds check on the destination, so it must have that much room.
// Sub-tuples over the limit throw before a byte is written.
std::uint64_t TupleElementProto::InitFixed(char* destination, const TupleElement& element)
{
    switch (element.GetType())
    {
    case TupleElementType::Text:
        return WriteFixedLengthPrefixed(destination, TupleElementType::Text, element.m_pointer,
                                        TextLength(element), true);
    case TupleElementType::Bytes:
        return WriteFixedLengthPrefixed(destination, TupleElementType::Bytes, element.m_pointer,
                                        element.m_word, false);
    case TupleElementType::Tuple:
        // Called for its exception; the returned size is not needed. Without this call the writer
        // below would cut a long sub-tuple instead of refusing it.
        NeededTupleSizeFixed(element.m_word);
        return WriteFixedLengthPrefixed(destination, TupleElementType::Tuple, element.m_pointer,
                                        element.m_word, false);
    case TupleElementType::UInt8:
        destination[0] = static_cast<char>(TupleElementType::UInt8);
        // Keeps the low byte of the 64-bit word, which is the whole value for an element made from
        // a UInt8.
        destination[1] = static_cast<char>(element.m_word);
        return 2;
    case TupleElementType::UInt32:
        destination[0] = static_cast<char>(TupleElementType::UInt32);
        WriteLittleEndian(destination + 1, static_cast<std::uint32_t>(element.m_word));
        return 5;
    case TupleElementType::UInt64:
        destination[0] = static_cast<char>(TupleElementType::UInt64);
        WriteLittleEndian(destination + 1, element.m_word);
        return 9;
    case TupleElementType::Version:
    {
        // The serialiser may refuse a Version too wide for the current key stack; the type code
        // is written only after it succeeded, so that a refused write changes no byte.
        const std::uint64_t payload = VersionPayloadSize();
        BasicMutableBuffer target(destination + 1, payload);
        element.AsVersion().Serialize(target, 0);
        destination[0] = static_cast<char>(TupleElementType::Version);
        return 1 + payload;
    }
    case TupleElementType::Uuid:
        destination[0] = static_cast<char>(TupleElementType::Uuid);
        std::memcpy(destination + 1, &element.m_word, 8);
        std::memcpy(destination + 9, &element.m_second, 8);
        return 1 + UuidSize;
    case TupleElementType::Any:
    case TupleElementType::Min:
    case TupleElementType::Max:
    case TupleElementType::Empty:
    case TupleElementType::AnySuffix:
        destination[0] = static_cast<char>(element.GetType());
        return 1;
    default:
        return 0;
    }
}

// Mirrors NeededSizeAdaptive, which gives the room required at the destination. Texts pass through
// TextLength in both, so a text that has to be measured gets the same length when sized and when
// written, provided it does not change in between.
std::uint64_t TupleElementProto::InitAdaptive(char* destination, const TupleElement& element)
{
    switch (element.GetType())
    {
    case TupleElementType::Text:
        return AdaptiveSize::InitStringAdaptive(destination, element.m_pointer,
                                                TextLength(element));
    case TupleElementType::Tuple:
        return AdaptiveSize::InitTupleAdaptive(destination, element.m_pointer, element.m_word);
    case TupleElementType::Bytes:
        return AdaptiveSize::InitMemRangeAdaptive(destination, element.m_pointer, element.m_word);
    default:
        return InitFixed(destination, element);
    }
}
