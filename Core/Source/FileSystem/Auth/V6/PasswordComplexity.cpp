/*
 * Keeps the password rules as a minimum length and a bit mask, and checks a password against them.
 * The constructor passes the default of each setting definition through ApplySetting, so defaults
 * and later values are read the same way. ValidatePasswordComplexity then gathers the broken rules
 * into a single message and throws once at the end. Letter case is judged by comparing the
 * password with a case-mapped copy of itself.
 */
#include "FileSystem/Auth/V6/PasswordComplexity.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/Log/Logger.h"
#include "Common/Unicode/Utf8CodePointCount.h"
#include "ConfigManager/Setting.h"
#include "ConfigManager/SettingDefinition.h"
#include "FileSystem/Auth/V6/PasswordComplexitySettings.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <string_view>

namespace Auth::V6 {
namespace {

// The space and the 32 ASCII punctuation characters.
const std::string& SpecialCharacters()
{
    static const std::string characters = [] {
        std::string text;
        // Codes 32 to 126 are the 95 printable ASCII characters; without 52 letters and 10 digits,
        // 33 remain.
        for (char character = 32; character < 127; ++character)
        {
            const bool letter =
                (character >= 'a' && character <= 'z') || (character >= 'A' && character <= 'Z');
            if (!letter && !(character >= '0' && character <= '9'))
            {
                text += character;
            }
        }
        return text;
    }();
    return characters;
}

// Maps every letter of one category to its simple counterpart of the other case; every other code
// point stays, and each ill-formed sequence becomes '?', as ToLowerUtf8 reads it. Title-case
// letters and letters without case belong to neither category, so they count as neither case.
// The copy holds the password, so it lives in a wiping string.
SecureString MapLetters(std::string_view text, UCharCategory category, UChar32 (*map)(UChar32))
{
    SecureString result;
    // Just a starting size: a mapped letter can need more UTF-8 bytes than the original.
    result.reserve(text.size());
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t position = 0;
    while (position < length)
    {
        UChar32 codePoint;
        U8_NEXT(bytes, position, length, codePoint);
        if (codePoint < 0)
        {
            codePoint = '?';
        }
        else if (u_charType(codePoint) == category)
        {
            codePoint = map(codePoint);
        }
        char encoded[U8_MAX_LENGTH];
        std::int32_t encodedLength = 0;
        // The macro checks no bounds; U8_MAX_LENGTH bytes hold any code point, and negative values
        // were replaced above.
        U8_APPEND_UNSAFE(encoded, encodedLength, codePoint);
        result.append(encoded, static_cast<std::size_t>(encodedLength));
    }
    return result;
}

SecureString LowerCase(std::string_view text)
{
    return MapLetters(text, U_UPPERCASE_LETTER, &u_tolower);
}

SecureString UpperCase(std::string_view text)
{
    return MapLetters(text, U_LOWERCASE_LETTER, &u_toupper);
}

} // namespace

PasswordComplexity::PasswordComplexity()
{
    // ApplySetting ignores names it does not know, so a new definition also needs a branch there.
    for (const Config::SettingDefinition& definition : Config::GetPasswordComplexitySettings())
    {
        ApplySetting(definition.name, definition.GetDefaultSetting());
    }
}

void PasswordComplexity::ApplySetting(const std::string& name, const Config::Setting& setting)
{
    // Any value but 0 turns the rule on; the bits of the other rules stay as they are.
    const auto setFlag = [&](std::uint64_t flag) {
        if (setting.GetValue().ScalarAsUint64() != 0)
        {
            requirements |= flag;
        }
        else
        {
            requirements &= ~flag;
        }
    };
    if (name == "MinimumLength")
    {
        // No range check here; the limits 1 to 64 belong to the validator of the setting
        // definition.
        minimumLength = static_cast<std::uint32_t>(setting.GetValue().ScalarAsUint64());
    }
    else if (name == "DifferentCaseRequired")
    {
        setFlag(DifferentCase);
    }
    else if (name == "DigitRequired")
    {
        setFlag(Digit);
    }
    else if (name == "SpecialCharacterRequired")
    {
        setFlag(SpecialCharacter);
    }
    else if (name == "NotContainUsername")
    {
        setFlag(NotContainUsername);
    }
}

void PasswordComplexity::ValidatePasswordComplexity(const std::string& userName,
                                                    const SecureString& password) const
{
    const std::string_view text(password.data(), password.size());
    std::string message = "The given password should contain at least";
    bool failed = false;
    // Puts a comma before every item but the first. With the default rules and user name "bob",
    // "abc" gives "The given password should contain at least 8 characters, one uppercase
    // character, one digit."
    const auto addItem = [&](const char* item) {
        if (failed)
        {
            message += ",";
        }
        message += " ";
        message += item;
        failed = true;
    };

    // Has to stay the first check, because it appends its text without a separating comma.
    if (Utf8CodePointCount(text) < minimumLength)
    {
        message += " " + std::to_string(minimumLength) + " characters";
        failed = true;
    }
    if ((requirements & DifferentCase) != 0)
    {
        // An unchanged copy means there was no uppercase letter to map: "abc1" stays equal, while
        // "Abc1" becomes "abc1". The temporary copy lives until the comparison is done, so the
        // view on it stays valid.
        if (std::string_view(LowerCase(text)) == text)
        {
            addItem("one uppercase character");
        }
        if (std::string_view(UpperCase(text)) == text)
        {
            addItem("one lowercase character");
        }
    }
    if ((requirements & Digit) != 0 && text.find_first_of("0123456789") == std::string_view::npos)
    {
        addItem("one digit");
    }
    if ((requirements & SpecialCharacter) != 0 &&
        text.find_first_of(SpecialCharacters()) == std::string_view::npos)
    {
        addItem("one special character");
    }
    // Both sides are lower-cased, so the user name "Bob" is also found in "xBOB12345".
    if ((requirements & NotContainUsername) != 0 &&
        std::string_view(LowerCase(text)).find(LowerCase(userName)) != std::string_view::npos)
    {
        // This rule forbids something and does not fit the opening "should contain at least", so
        // it becomes a second sentence, or replaces the whole message when no other rule failed.
        if (failed)
        {
            message += ". It should also not contain the username";
        }
        else
        {
            message = "The given password should not contain the username";
        }
        failed = true;
    }
    if (!failed)
    {
        return;
    }
    message += ".";
    const Logger& log = GetDefaultLogger();
    if (log.IsEnabled(LogLevel::Error))
    {
        log.Log(LogLevel::Error, "Password validation failed. ", message);
    }
    THROW_EXCEPTION(InvalidArgumentException(message));
}

} // namespace Auth::V6
