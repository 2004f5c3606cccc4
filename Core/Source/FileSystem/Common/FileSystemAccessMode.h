#pragma once

#include "ConfigManager/Setting.h"

#include <cstdint>
#include <string>

// Whether a filespace may be changed. Kept by the setting "FileSystem.FileSystemAccessMode" as
// an unsigned 32-bit number; the mount layer presents a read-only filespace as such.
enum class FileSystemAccessMode : std::uint32_t
{
    ReadWrite = 0,
    ReadOnly = 1,
};

// The mode stored in the setting's value: 0 ReadWrite, 1 ReadOnly. Throws
// InvalidArgumentException "Invalid value for converting to FileSystemAccessMode: <number>" for
// any other number, and std::runtime_error when the value is not a number.
FileSystemAccessMode ToFileSystemAccessMode(const Config::Setting& setting);

// "ReadOnly" or "ReadWrite" (any value other than ReadOnly).
std::string FileSystemAccessModeToString(FileSystemAccessMode mode);

// The value hint of the setting: each mode's number with what it means,
// "0 = read-write mode (default), 1 = read-only mode".
std::string DescribeFileSystemAccessModes();
