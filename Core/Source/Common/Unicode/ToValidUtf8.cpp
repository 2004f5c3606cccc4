/*
 * Walks the text once with ICU's U8_NEXT and builds a copy.
 */
#include "Common/Unicode/ToValidUtf8.h"

#include <unicode/utf8.h>

#include <cstdint>

std::string ToValidUtf8(std::string_view text)
{
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const std::size_t length = text.size();
    std::string valid;
    // Enough for the result, since each '?' replaces at least one byte.
    valid.reserve(length);
    std::size_t position = 0;
    while (position < length)
    {
        const std::size_t start = position;
        UChar32 codePoint;
        U8_NEXT(bytes, position, length, codePoint);
        if (codePoint < 0)
        {
            valid.push_back('?');
        }
        else
        {
            // Copies the original bytes without re-encoding: "a\xFFb" becomes "a?b".
            valid.append(text.substr(start, position - start));
        }
    }
    return valid;
}
