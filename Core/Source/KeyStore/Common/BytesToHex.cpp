/*
 * Turns a byte range into hexadecimal text by looking up each half of a byte in a digit table.
 */
#include "KeyStore/Common/BytesToHex.h"

std::string BytesToHex(const char* begin, const char* end, bool upperCase, char separator)
{
    static constexpr char upperDigits[] = "0123456789ABCDEF";
    static constexpr char lowerDigits[] = "0123456789abcdef";
    const char* digits = upperCase ? upperDigits : lowerDigits;
    std::string text;
    if (begin == end)
    {
        return text;
    }
    text.reserve((end - begin) * (separator != '\0' ? 3 : 2));
    for (const char* byte = begin; byte != end; ++byte)
    {
        if (byte != begin && separator != '\0')
        {
            text.push_back(separator);
        }
        // Where char is signed, 0xAF would be negative and index before the table; as unsigned it
        // gives digits 10 and 15.
        const auto value = static_cast<unsigned char>(*byte);
        text.push_back(digits[value >> 4]);
        text.push_back(digits[value & 0x0F]);
    }
    return text;
}
