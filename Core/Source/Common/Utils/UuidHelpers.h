#pragma once

#include <boost/uuid/uuid.hpp>

#include <cstddef>
#include <iterator>
#include <string>
#include <string_view>

// Writes each byte of [first, last) as two hexadecimal digits (capital letters when uppercase),
// with separator between consecutive bytes unless separator is '\0'.
template <typename ByteIterator>
std::string BytesToHex(ByteIterator first, ByteIterator last, bool uppercase, char separator)
{
    const char* digits = uppercase ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string text;
    for (ByteIterator it = first; it != last; ++it)
    {
        if (it != first && separator != '\0')
        {
            text.push_back(separator);
        }
        const auto byte = static_cast<unsigned char>(*it);
        text.push_back(digits[byte >> 4]);
        text.push_back(digits[byte & 0x0F]);
    }
    return text;
}

// The 16 bytes as capital hexadecimal pairs joined by "-" (47 characters): the text form of
// 16-byte checksums.
std::string UuidToString(const boost::uuids::uuid& value);

// The MD5 digest (RFC 1321) of length bytes at bytes, through OpenSSL. Throws
// InternalErrorException when OpenSSL cannot compute it.
boost::uuids::uuid Md5Digest(const void* bytes, std::size_t length);

// UuidToString of the MD5 digest of length bytes at bytes.
std::string NameToUuidString(const void* bytes, std::size_t length);

// value ^= MD5 digest of name. Mixing each item of a set once gives a checksum of the set that
// does not depend on the order; mixing an item a second time removes it again.
void MixUuid(std::string_view name, boost::uuids::uuid& value);
