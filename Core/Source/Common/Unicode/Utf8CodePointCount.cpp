/*
 * Steps through the text one code point at a time, with a shortcut for ASCII bytes.
 */
#include "Common/Unicode/Utf8CodePointCount.h"

#include <unicode/utf8.h>

uint64_t Utf8CodePointCount(std::string_view text)
{
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const std::size_t length = text.size();
    uint64_t count = 0;
    std::size_t position = 0;
    while (position < length)
    {
        if (bytes[position] < 0x80)
        {
            ++position;
        }
        else
        {
            UChar32 codePoint;
            // Moves position at least one byte even on ill-formed input, so the loop ends.
            U8_NEXT(bytes, position, length, codePoint);
            (void)codePoint;
        }
        ++count;
    }
    return count;
}
