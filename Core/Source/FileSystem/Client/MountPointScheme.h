#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Where a filespace is mounted by default (setting "DefaultMountPointScheme" of section
// "FileSystem") and how ("MountType"). Stateless and thread-safe.

enum class MountPointScheme : std::uint32_t
{
    UserHome = 0,      // "UserHome": beneath the user's home directory
    GenericVolume = 1, // "GenericVolume": the user's removable-media folder
    SystemPath = 2,    // "SystemPath": the system's mount folder
};

enum class MountType : std::uint32_t
{
    Fuse = 0, // "fuse"
    Smb = 1,  // "smb"
};

// The scheme's name; the empty text for a value outside the table.
std::string MountPointSchemeToString(MountPointScheme scheme);
// Exactly "UserHome" or "GenericVolume" give their scheme (the comparison is case-sensitive);
// every other text, the empty one included, gives SystemPath. Never fails.
MountPointScheme ParseMountPointScheme(std::string_view text);

// Exactly "smb" gives Smb; every other text gives Fuse. Never fails.
MountType ParseMountType(std::string_view text);
// "smb" for Smb, "fuse" for every other value.
std::string MountTypeToString(MountType type);

// The default mount point of the filespace named filespaceName under the scheme. With the short
// name the text before the last '.' and the suffix the text after it (both the whole name when it
// has no '.'): UserHome gives the home directory joined with "Zelto" and the short name;
// GenericVolume the user's media folder joined with the short name; SystemPath the system mount
// folder joined with the suffix and then the short name; any other value the empty text.
std::string GetDefaultMountPoint(MountPointScheme scheme, std::string_view filespaceName);
