/*
 * Turns mount settings text into enum values and back, and builds the default mount path for a
 * filespace name. The parsers accept any text by falling back to one value, while the scheme's
 * name and path functions give an empty text for a value they do not know.
 */
#include "FileSystem/Client/MountPointScheme.h"

#include "Common/FileSystem/MountPoints.h"
#include "Common/Utils/StringUtils.h"

#include <boost/filesystem/path.hpp>

std::string MountPointSchemeToString(MountPointScheme scheme)
{
    switch (scheme)
    {
    case MountPointScheme::UserHome:
        return "UserHome";
    case MountPointScheme::GenericVolume:
        return "GenericVolume";
    case MountPointScheme::SystemPath:
        return "SystemPath";
    }
    // Reached only by a number cast to the enum that matches no enumerator.
    return {};
}

MountPointScheme ParseMountPointScheme(std::string_view text)
{
    if (text == "UserHome")
    {
        return MountPointScheme::UserHome;
    }
    if (text == "GenericVolume")
    {
        return MountPointScheme::GenericVolume;
    }
    return MountPointScheme::SystemPath;
}

MountType ParseMountType(std::string_view text)
{
    return text == "smb" ? MountType::Smb : MountType::Fuse;
}

std::string MountTypeToString(MountType type)
{
    return type == MountType::Smb ? "smb" : "fuse";
}

std::string GetDefaultMountPoint(MountPointScheme scheme, std::string_view filespaceName)
{
    // Only the last dot splits: "a.b.c" gives the short name "a.b" and, under SystemPath, the
    // folder "c", so the path ends in "c/a.b".
    const std::string shortName = TextBeforeLastDot(filespaceName);
    switch (scheme)
    {
    case MountPointScheme::UserHome:
        return GetUserHomeMountPoint(shortName);
    case MountPointScheme::GenericVolume:
        return GetVolumesMountPoint(shortName);
    case MountPointScheme::SystemPath:
        // Suffix before short name, unlike GetGenericVolumeMountPoint: mounts of one domain
        // gather in one folder.
        return (boost::filesystem::path(GetSystemVolumesFolder()) /
                TextAfterLastDot(filespaceName) / shortName)
            .string();
    }
    return {};
}
