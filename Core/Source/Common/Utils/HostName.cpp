#include "Common/Utils/HostName.h"

#include <unistd.h>

std::string GetHostName()
{
    char name[1024] = {};
    if (gethostname(name, sizeof(name) - 1) != 0)
    {
        return "unknown";
    }
    return std::string(name);
}
