/*
 * Copies a text to a stream byte by byte, replacing each control byte with a four-character
 * escape.
 */
#include "Common/Log/EscapedText.h"

#include <ostream>

std::ostream& operator<<(std::ostream& stream, EscapedText escaped)
{
    static constexpr char digits[] = "0123456789abcdef";
    for (const char character : escaped.text)
    {
        // Unsigned, because a negative char would pass the 0x20 test and index digits wrongly.
        const auto byte = static_cast<unsigned char>(character);
        if (byte < 0x20 || byte == 0x7F)
        {
            const char code[] = {'\\', 'x', digits[byte >> 4], digits[byte & 0x0F]};
            stream.write(code, sizeof(code));
        }
        else
        {
            stream.put(character);
        }
    }
    return stream;
}
