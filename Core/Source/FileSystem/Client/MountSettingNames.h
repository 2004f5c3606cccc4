#pragma once

#include <string>

// The names of the mount settings the file-system actor reads. Each platform variant is the base
// name with the platform's word appended; the Windows volume label is the Windows variant with
// "Label" appended.
namespace MountSettingNames {

// The section that holds every mount setting.
inline const std::string Section = "FileSystem";
inline const std::string MountPoint = "MountPoint";
inline const std::string MountPointLinux = MountPoint + "Linux";
inline const std::string MountPointWindows = MountPoint + "Windows";
inline const std::string MountPointOSX = MountPoint + "OSX";
inline const std::string MountPointiOS = MountPoint + "iOS";
inline const std::string MountPointAndroid = MountPoint + "Android";
inline const std::string MountPointWindowsLabel = MountPointWindows + "Label";
// The folder shown as the mount's root.
inline const std::string RootPoint = "RootPoint";
inline const std::string FuseAllowOther = "FuseAllowOther";
inline const std::string FuseAllowOtherLinux = FuseAllowOther + "Linux";

} // namespace MountSettingNames
