#include "FileSystem/Auth/ServiceAccountCredentials.h"

namespace Auth {

bool IsServiceAccountCredentials(std::string_view userName, std::string_view password)
{
    if (!userName.empty())
    {
        return false;
    }
    // A scan rather than a regular expression: the standard matcher recurses once per character,
    // and a password of a few hundred characters overflows an actor's 64 KiB fiber stack.
    const std::size_t first = password.find(':');
    if (first == std::string_view::npos || first == 0)
    {
        return false;
    }
    const std::size_t second = password.find(':', first + 1);
    return second != std::string_view::npos && second != first + 1 &&
           second + 1 != password.size() &&
           password.find(':', second + 1) == std::string_view::npos;
}

} // namespace Auth
