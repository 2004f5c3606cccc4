#pragma once

#include "ConfigManager/Setting.h"

#include <cstdint>
#include <string>

// Whether a filespace may be changed. Kept by the setting "FileSystem.FileSystemAccessMode" as
// an unsigned 32-bit number (0 or 1 only); the mount layer presents a read-only filespace as
// such. The forced modes come from the way the filespace client was started, never from the
// setting, and make the file system ignore every later change of the setting.
enum class FileSystemAccessMode : std::uint32_t
{
    ReadWrite = 0,
    ReadOnly = 1,
    ForceReadWrite = 2,
    ForceReadOnly = 3,
};
// The mount options, which see the modes by their type alone, default to ReadWrite as the mode 0.
static_assert(FileSystemAccessMode{} == FileSystemAccessMode::ReadWrite);

// The mode stored in the setting's value: 0 ReadWrite, 1 ReadOnly. Throws
// InvalidArgumentException "Invalid value for converting to FileSystemAccessMode: <number>" for
// any other number, and std::runtime_error when the value is not a number.
FileSystemAccessMode ToFileSystemAccessMode(const Config::Setting& setting);

// The access mode of an access-mode state (0 to 3): 0, 1, 0, 1. Throws InvalidStateException
// "Unknown FileSystemAccessMode" for a state above 3.
FileSystemAccessMode AccessModeFromState(std::uint32_t state);

// "ReadOnly" for ReadOnly and ForceReadOnly, "ReadWrite" for any other value.
std::string FileSystemAccessModeToString(FileSystemAccessMode mode);

// The value hint of the setting: each mode's number with what it means,
// "0 = read-write mode (default), 1 = read-only mode".
std::string DescribeFileSystemAccessModes();
