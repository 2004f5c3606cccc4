#pragma once

#include <cstdint>
#include <string>

namespace Auth {

// The identifying part of a principal; its text form in log lines is the name.
struct PrincipalKey
{
    std::string name;
    // The identity provider.
    std::string provider;
    // 0 user, 1 group.
    uint8_t kind = 0;
};

} // namespace Auth
