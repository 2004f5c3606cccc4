/*
 * Derives default mount paths from the environment, the password database and fixed folders. The
 * user lookups prefer an environment variable and fall back to WithPasswordEntry, and the mount
 * point functions append the filespace's name to the folder so found.
 */
#include "Common/FileSystem/MountPoints.h"

#include "Common/FileSystem/PathHelpers.h"
#include "Common/Utils/StringUtils.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace {
// The password-database entry of the user passed to `use`; false when there is none.
template <typename Use>
bool WithPasswordEntry(uid_t user, Use use)
{
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when the system states no limit; 16384 bytes are used then.
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    // An unknown user is not an error to getpwuid_r: it returns 0 and leaves found null, so both
    // are tested.
    if (getpwuid_r(user, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr)
    {
        return false;
    }
    // The entry's strings point into buffer, so use must copy what it needs before this function
    // returns.
    use(*found);
    return true;
}

std::string HomeDirectoryOf(uid_t user)
{
    std::string home;
    WithPasswordEntry(user, [&](const passwd& entry) {
        if (entry.pw_dir != nullptr)
        {
            home = entry.pw_dir;
        }
    });
    return home;
}

} // namespace

std::string GetHomeDirectory()
{
    // A HOME that is set but empty counts as unset.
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

std::string GetUserName()
{
    if (const char* user = std::getenv("USER"); user != nullptr && *user != '\0')
    {
        return user;
    }
    std::string name;
    WithPasswordEntry(getuid(), [&](const passwd& entry) {
        if (entry.pw_name != nullptr)
        {
            name = entry.pw_name;
        }
    });
    return name;
}

std::string GetSystemVolumesFolder()
{
    return "/mnt";
}

std::string GetVolumesMountPoint(std::string_view name)
{
    const std::string user = GetUserName();
    return (user.empty() ? std::string("/media/") : "/media/" + user + "/") + std::string(name);
}

std::string GetUserHomeMountPoint(std::string_view name)
{
    // The inner strip turns a home of "/" into "", giving "/Zelto/a" and not "//Zelto/a"; the
    // outer one drops the separator that an empty name leaves.
    return StripTrailingSeparators(StripTrailingSeparators(GetHomeDirectory()) + "/Zelto/" +
                                   std::string(name));
}

std::string GetGenericVolumeMountPoint(int hostKind, std::string_view fullName)
{
    std::string base;
    if (hostKind == 1 || hostKind == 3)
    {
        base = GetSystemVolumesFolder();
    }
    else if (hostKind == 2 || hostKind == 4)
    {
        base = "/media";
    }
    std::string mountPoint =
        base + "/" + TextBeforeLastDot(fullName) + "/" + TextAfterLastDot(fullName);
    // A name ending in '.' has an empty last part: kind 1 and "fs." give "/mnt/fs/", cut to
    // "/mnt/fs".
    if (mountPoint.back() == '/')
    {
        mountPoint.pop_back();
    }
    return mountPoint;
}
