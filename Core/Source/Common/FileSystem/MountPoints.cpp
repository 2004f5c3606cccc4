#include "Common/FileSystem/MountPoints.h"

#include "Common/FileSystem/PathHelpers.h"
#include "Common/Utils/StringUtils.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace {
std::string HomeDirectoryOf(uid_t user)
{
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(user, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
        found->pw_dir == nullptr)
    {
        return {};
    }
    return found->pw_dir;
}

} // namespace

std::string GetHomeDirectory()
{
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0')
    {
        return home;
    }
    for (const uid_t user : {getuid(), geteuid()})
    {
        if (std::string home = HomeDirectoryOf(user); !home.empty())
        {
            return home;
        }
    }
    return "/";
}

std::string GetVolumesMountPoint(std::string_view name)
{
    return "/Volumes/" + std::string(name);
}

std::string GetUserHomeMountPoint(std::string_view name)
{
    return StripTrailingSeparators(StripTrailingSeparators(GetHomeDirectory()) + "/Zelto/" +
                                   std::string(name));
}

std::string GetGenericVolumeMountPoint(int hostKind, std::string_view fullName)
{
    std::string base;
    if (hostKind == 1 || hostKind == 3)
    {
        base = "/Volumes";
    }
    else if (hostKind == 2 || hostKind == 4)
    {
        base = "/media";
    }
    std::string mountPoint =
        base + "/" + TextBeforeLastDot(fullName) + "/" + TextAfterLastDot(fullName);
    if (mountPoint.back() == '/')
    {
        mountPoint.pop_back();
    }
    return mountPoint;
}
