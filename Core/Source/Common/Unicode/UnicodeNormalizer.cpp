/*
 * Converts the text to ICU's UTF-16 string, and only when that is not yet in NFD checks the
 * original bytes, normalises and converts back. The NFD test comes first, so ill-formed text that
 * needs no change is returned rather than refused.
 */
#include "Common/Unicode/UnicodeNormalizer.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/Unicode/UnicodeNormalizerImpl.h"

#include <unicode/utf8.h>

#include <cstdint>

namespace {

// Whether text is well-formed UTF-8 by the same rules ICU's conversion applies (no overlong
// forms, no surrogates, nothing above U+10FFFF).
bool IsValidUtf8(const std::string& text)
{
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int64_t>(text.size());
    std::int64_t offset = 0;
    while (offset < length)
    {
        UChar32 codePoint = 0;
        U8_NEXT(bytes, offset, length, codePoint);
        if (codePoint < 0)
        {
            return false;
        }
    }
    return true;
}

} // namespace

UnicodeNormalizer::UnicodeNormalizer()
    : impl(std::make_unique<Detail::UnicodeNormalizerImpl>())
{}

// Defaulted here because unique_ptr can delete the implementation only where its type is complete.
UnicodeNormalizer::~UnicodeNormalizer() = default;

std::string UnicodeNormalizer::ToNfd(const std::string& utf8) const
{
    const icu::UnicodeString text = icu::UnicodeString::fromUTF8(utf8);
    if (impl->IsNfd(text))
    {
        // Returns the input itself, since fromUTF8 has put U+FFFD for ill-formed sequences in the
        // converted text.
        return utf8;
    }
    if (!IsValidUtf8(utf8))
    {
        THROW_EXCEPTION(InvalidArgumentException("Text to normalize is not valid UTF-8"));
    }
    const icu::UnicodeString normalized = impl->Normalize(text);
    std::string result;
    // A lower bound only: a UTF-16 unit may need up to three UTF-8 bytes.
    result.reserve(static_cast<std::size_t>(normalized.length()));
    normalized.toUTF8String(result);
    return result;
}
