#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Base64 encoding and decoding (RFC 4648) of byte strings, in the standard alphabet ("+", "/",
// "=" padding) and the URL-safe alphabet ("-", "_", no padding).
//
// Each function is a template over the string type that receives the result, so that secret
// material can be encoded or decoded straight into a wiping string type; the default is
// std::string. All functions are thread-safe.
//
// The decoders throw a wrapped Poco::DataFormatException for a character outside the alphabet,
// for text that ends inside a group, and for anything but white space after the padding.

namespace Base64Internal {
enum class Variant
{
    StandardMultiLine,  // padding, CR LF after every 72 characters
    StandardSingleLine, // padding, no line breaks
    Url                 // URL-safe alphabet, no padding, no line breaks
};

std::size_t EncodedSize(std::size_t byteCount, Variant variant);
// REQUIRES: output has room for EncodedSize(bytes.size(), variant) characters.
void Encode(std::string_view bytes, Variant variant, char* output);

// An upper bound of the decoded size of a text of textLength characters.
std::size_t MaxDecodedSize(std::size_t textLength);
// REQUIRES: output has room for MaxDecodedSize(text.size()) bytes. Returns the bytes written.
std::size_t Decode(std::string_view text, Variant variant, char* output);

template <typename Text>
Text EncodeAs(std::string_view bytes, Variant variant)
{
    Text text(EncodedSize(bytes.size(), variant), '\0');
    Encode(bytes, variant, text.data());
    return text;
}

template <typename Bytes>
Bytes DecodeAs(std::string_view text, Variant variant)
{
    Bytes bytes(MaxDecodedSize(text.size()), '\0');
    bytes.resize(Decode(text, variant, bytes.data()));
    return bytes;
}
} // namespace Base64Internal

// Standard alphabet with "=" padding and a CR LF after every 72 output characters, including
// after the last line when it is full.
template <typename Text = std::string>
Text Base64Encode(std::string_view bytes)
{
    return Base64Internal::EncodeAs<Text>(bytes, Base64Internal::Variant::StandardMultiLine);
}

// Standard alphabet with "=" padding, without line breaks.
template <typename Text = std::string>
Text Base64EncodeSingleLine(std::string_view bytes)
{
    return Base64Internal::EncodeAs<Text>(bytes, Base64Internal::Variant::StandardSingleLine);
}

// URL-safe alphabet without padding and without line breaks.
template <typename Text = std::string>
Text Base64UrlEncode(std::string_view bytes)
{
    return Base64Internal::EncodeAs<Text>(bytes, Base64Internal::Variant::Url);
}

// Standard alphabet; spaces, tabs, CR and LF anywhere are skipped; the last group must be
// complete (padded with "=").
template <typename Bytes = std::string>
Bytes Base64Decode(std::string_view text)
{
    return Base64Internal::DecodeAs<Bytes>(text, Base64Internal::Variant::StandardSingleLine);
}

// URL-safe alphabet; padding is accepted but not required; white space is an invalid character.
template <typename Bytes = std::string>
Bytes Base64UrlDecode(std::string_view text)
{
    return Base64Internal::DecodeAs<Bytes>(text, Base64Internal::Variant::Url);
}
