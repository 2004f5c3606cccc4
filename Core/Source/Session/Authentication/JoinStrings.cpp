#include "Session/Authentication/JoinStrings.h"

std::string JoinStrings(const std::vector<std::string>& parts, const char* separator)
{
    std::string joined;
    for (std::size_t index = 0; index < parts.size(); ++index)
    {
        if (index > 0)
        {
            joined += separator;
        }
        joined += parts[index];
    }
    return joined;
}
