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
