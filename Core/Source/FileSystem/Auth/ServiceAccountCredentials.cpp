#include "FileSystem/Auth/ServiceAccountCredentials.h"

#include <regex>

namespace Auth {

bool IsServiceAccountCredentials(std::string_view userName, std::string_view password)
{
    if (!userName.empty())
    {
        return false;
    }
    static const std::regex tokenForm("^[^:]+:[^:]+:[^:]+$");
    return std::regex_match(password.begin(), password.end(), tokenForm);
}

} // namespace Auth
