#include "Common/Unicode/CaseFolding.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

namespace {
constexpr uint64_t HighBits = 0x8080808080808080ULL;
constexpr uint64_t EachByte(uint8_t value)
{
    return 0x0101010101010101ULL * value;
}

inline uint8_t ToLowerAscii(uint8_t c)
{
    return static_cast<uint8_t>(c - 'A') < 26 ? static_cast<uint8_t>(c | 0x20) : c;
}

inline uint64_t LoadWord(const uint8_t* bytes)
{
    uint64_t word;
    std::memcpy(&word, bytes, sizeof(word));
    return word;
}

// Lower-cases eight ASCII bytes at once. REQUIRES: no byte of the word has its high bit set.
inline uint64_t ToLowerAsciiWord(uint64_t word)
{
    // A byte's high bit ends up set exactly when the byte lies in 'A'..'Z': adding
    // 0x80 - 'A' overflows into bit 7 from 'A' on, adding 0x80 - 'Z' - 1 from after 'Z' on.
    const uint64_t fromA = word + EachByte(0x80 - 'A');
    const uint64_t afterZ = word + EachByte(0x80 - 'Z' - 1);
    const uint64_t upper = (fromA ^ afterZ) & HighBits;
    return word | (upper >> 2);
}

#if defined(__SSE2__)
// Lower-cases sixteen ASCII bytes at once. REQUIRES: no byte has its high bit set, so that the
// signed comparisons order the bytes as characters.
inline __m128i ToLowerAsciiBlock(__m128i block)
{
    const __m128i upper = _mm_and_si128(_mm_cmpgt_epi8(block, _mm_set1_epi8('A' - 1)),
                                        _mm_cmplt_epi8(block, _mm_set1_epi8('Z' + 1)));
    return _mm_or_si128(block, _mm_and_si128(upper, _mm_set1_epi8(0x20)));
}
#endif

// Reads the code point at position, moves position past it and returns it lower-cased; an
// ill-formed sequence gives '?'.
inline UChar32 NextLowerCodePoint(const uint8_t* text, size_t& position, size_t length)
{
    UChar32 codePoint;
    U8_NEXT(text, position, length, codePoint);
    return codePoint < 0 ? UChar32{'?'} : u_tolower(codePoint);
}

int CompareFrom(const uint8_t* a, size_t aLength, const uint8_t* b, size_t bLength, size_t position)
{
    size_t aPosition = position;
    size_t bPosition = position;
    while (aPosition < aLength && bPosition < bLength)
    {
        const UChar32 aCodePoint = NextLowerCodePoint(a, aPosition, aLength);
        const UChar32 bCodePoint = NextLowerCodePoint(b, bPosition, bLength);
        if (aCodePoint != bCodePoint)
        {
            return aCodePoint < bCodePoint ? -1 : 1;
        }
    }
    if (aPosition < aLength)
    {
        return 1;
    }
    return bPosition < bLength ? -1 : 0;
}
} // namespace

std::string ToLowerUtf8(std::string_view text)
{
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const size_t length = text.size();
    std::string result;
    result.reserve(length);

    size_t position = 0;
    while (position < length && bytes[position] < 0x80)
    {
        result.push_back(static_cast<char>(ToLowerAscii(bytes[position])));
        ++position;
    }
    while (position < length)
    {
        const UChar32 codePoint = NextLowerCodePoint(bytes, position, length);
        char encoded[U8_MAX_LENGTH];
        size_t encodedLength = 0;
        U8_APPEND_UNSAFE(encoded, encodedLength, codePoint);
        result.append(encoded, encodedLength);
    }
    return result;
}

int CompareIgnoreCaseUtf8(std::string_view aText, std::string_view bText)
{
    const auto* a = reinterpret_cast<const uint8_t*>(aText.data());
    const auto* b = reinterpret_cast<const uint8_t*>(bText.data());
    const size_t common = std::min(aText.size(), bText.size());

    // ASCII fast path, sixteen bytes at a time where the processor allows, then eight; a last
    // block that would reach past the shorter text is moved back to overlap bytes already found
    // equal. Any non-ASCII byte hands over to the full path, since a non-ASCII character may
    // lower-case to an ASCII one (KELVIN SIGN to 'k').
    size_t position = 0;
#if defined(__SSE2__)
    constexpr size_t BlockSize = sizeof(__m128i);
    while (position < common && common >= BlockSize)
    {
        const size_t blockPosition = std::min(position, common - BlockSize);
        const __m128i aBlock = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + blockPosition));
        const __m128i bBlock = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + blockPosition));
        if (_mm_movemask_epi8(_mm_or_si128(aBlock, bBlock)) != 0)
        {
            break;
        }
        const auto equal = static_cast<unsigned>(_mm_movemask_epi8(
            _mm_cmpeq_epi8(ToLowerAsciiBlock(aBlock), ToLowerAsciiBlock(bBlock))));
        if (equal != 0xffff)
        {
            const size_t offset = blockPosition + static_cast<size_t>(std::countr_zero(~equal));
            return ToLowerAscii(a[offset]) < ToLowerAscii(b[offset]) ? -1 : 1;
        }
        position = blockPosition + BlockSize;
    }
#endif
    while (position < common && common >= sizeof(uint64_t))
    {
        const size_t wordPosition = std::min(position, common - sizeof(uint64_t));
        const uint64_t aWord = LoadWord(a + wordPosition);
        const uint64_t bWord = LoadWord(b + wordPosition);
        if (((aWord | bWord) & HighBits) != 0)
        {
            break;
        }
        if (aWord != bWord)
        {
            const uint64_t difference = ToLowerAsciiWord(aWord) ^ ToLowerAsciiWord(bWord);
            if (difference != 0)
            {
                // The first differing byte decides; it lies at the lowest address.
                const int bit = std::endian::native == std::endian::little
                                    ? std::countr_zero(difference)
                                    : std::countl_zero(difference);
                const size_t offset = wordPosition + static_cast<size_t>(bit / 8);
                return ToLowerAscii(a[offset]) < ToLowerAscii(b[offset]) ? -1 : 1;
            }
        }
        position = wordPosition + sizeof(uint64_t);
    }
    for (; position < common; ++position)
    {
        if ((a[position] | b[position]) >= 0x80)
        {
            return CompareFrom(a, aText.size(), b, bText.size(), position);
        }
        const uint8_t aByte = ToLowerAscii(a[position]);
        const uint8_t bByte = ToLowerAscii(b[position]);
        if (aByte != bByte)
        {
            return aByte < bByte ? -1 : 1;
        }
    }
    // One text is a prefix of the other in ASCII; the longer one's rest may still be ill-formed
    // or non-ASCII, which only matters for which one is longer: any code point follows nothing.
    if (aText.size() == bText.size())
    {
        return 0;
    }
    return aText.size() < bText.size() ? -1 : 1;
}
