#pragma once

#include "Common/BasicTypes/SecureString.h"

#include <cstdint>
#include <string>

namespace Config {
class Setting;
}

namespace Auth::V6 {

// The rules a password of the filespace's own users must meet, from the settings section
// "PasswordComplexity". A plain value owned by the user session; no locks.
class PasswordComplexity
{
public:
    enum Requirement : std::uint64_t
    {
        DifferentCase = 1,
        Digit = 2,
        SpecialCharacter = 4,
        NotContainUsername = 8,
    };

    // Holds the settings' defaults: at least 8 characters, both letter cases, a digit, and not
    // the user name; no special character.
    PasswordComplexity();

    // Takes the value of the setting named `name` (without its section; compared exactly). Other
    // names change nothing.
    void ApplySetting(const std::string& name, const Config::Setting& setting);

    // Returns when the password meets every rule that is on. Otherwise logs "Password validation
    // failed. " and the message at error level and throws InvalidArgumentException whose message
    // names every broken rule in a fixed order. Length counts code points (an ill-formed UTF-8
    // sequence as one); letter case counts only upper- and lower-case letters; digits and special
    // characters are ASCII only. The password never appears in the message.
    void ValidatePasswordComplexity(const std::string& userName,
                                    const SecureString& password) const;

    std::uint32_t GetMinimumLength() const { return minimumLength; }
    std::uint64_t GetRequirements() const { return requirements; }

private:
    std::uint32_t minimumLength = 0;
    std::uint64_t requirements = 0;
};

} // namespace Auth::V6
