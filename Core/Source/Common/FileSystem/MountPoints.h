#pragma once

#include <string>
#include <string_view>

// Where a filespace is mounted by default; the filespace lifecycle chooses among the three by
// the kind of mount point. Stateless and thread-safe (GetUserHomeMountPoint reads the
// environment and the password database).

// The user's home directory: HOME, else that of the real user in the password database, else
// that of the effective user, else "/".
std::string GetHomeDirectory();

// The login name of the user: USER, else the name of the real user in the password database,
// else the empty text.
std::string GetUserName();

// The folder under which system-wide mounts are placed: "/mnt".
std::string GetSystemVolumesFolder();

// The removable-media folder of the user followed by name: "/media/<user>/" + name, or
// "/media/" + name when the user's name is unknown.
std::string GetVolumesMountPoint(std::string_view name);

// The user's home directory, "Zelto" and name joined by "/", without trailing separators. The
// home directory is HOME, else that of the real user in the password database, else that of the
// effective user, else "/".
std::string GetUserHomeMountPoint(std::string_view name);

// The base of the host kind (GetSystemVolumesFolder for 1 and 3, "/media" for 2 and 4, none
// otherwise), the text of fullName before its last '.', and the text after it, joined by "/",
// with one trailing "/" removed: kind 1 and "fs.example" give "/mnt/fs/example". A name without '.'
// gives its whole text for both parts; without a base the text begins with "/".
std::string GetGenericVolumeMountPoint(int hostKind, std::string_view fullName);
