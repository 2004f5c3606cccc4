#pragma once

#include <cstdint>
#include <string>

namespace Auth {

// The kind of a principal as its records store it. AnyPrincipalType stands for either kind in
// searches and never occurs in a record.
using PrincipalType = std::uint8_t;
inline constexpr PrincipalType UserPrincipalType = 0;
inline constexpr PrincipalType GroupPrincipalType = 1;
inline constexpr PrincipalType AnyPrincipalType = 255;

// The identifying part of a principal; its text form in log lines is the name.
struct PrincipalKey
{
    std::string name;
    // The identity provider.
    std::string provider;
    // 0 user, 1 group.
    PrincipalType kind = UserPrincipalType;
};

} // namespace Auth

namespace Auth {

// "user" for a user, "group" for a group, else the kind's decimal number.
inline std::string PrincipalTypeToString(PrincipalType kind)
{
    switch (kind)
    {
    case UserPrincipalType:
        return "user";
    case GroupPrincipalType:
        return "group";
    default:
        return std::to_string(static_cast<unsigned>(kind));
    }
}

// The key's name, " [", its kind word and "]": "bob [group]".
inline std::string PrincipalKeyToString(const PrincipalKey& key)
{
    return key.name + " [" + PrincipalTypeToString(key.kind) + "]";
}

} // namespace Auth
