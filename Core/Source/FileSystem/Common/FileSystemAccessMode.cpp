#include "FileSystem/Common/FileSystemAccessMode.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"

#include <iterator>
#include <type_traits>

namespace FileSystemAccessModeLocal {

std::string NumberText(FileSystemAccessMode mode)
{
    return std::to_string(static_cast<std::underlying_type_t<FileSystemAccessMode>>(mode));
}

} // namespace FileSystemAccessModeLocal

FileSystemAccessMode ToFileSystemAccessMode(const Config::Setting& setting)
{
    const std::uint32_t value = setting.AsUint32();
    switch (value)
    {
    case static_cast<std::uint32_t>(FileSystemAccessMode::ReadWrite):
        return FileSystemAccessMode::ReadWrite;
    case static_cast<std::uint32_t>(FileSystemAccessMode::ReadOnly):
        return FileSystemAccessMode::ReadOnly;
    default:
        THROW_EXCEPTION(InvalidArgumentException(
            "Invalid value for converting to FileSystemAccessMode: " + std::to_string(value)));
    }
}

std::string FileSystemAccessModeToString(FileSystemAccessMode mode)
{
    const bool readOnly =
        mode == FileSystemAccessMode::ReadOnly || mode == FileSystemAccessMode::ForceReadOnly;
    return readOnly ? "ReadOnly" : "ReadWrite";
}

std::string DescribeFileSystemAccessModes()
{
    using FileSystemAccessModeLocal::NumberText;
    return NumberText(FileSystemAccessMode::ReadWrite) + " = read-write mode (default), " +
           NumberText(FileSystemAccessMode::ReadOnly) + " = read-only mode";
}

FileSystemAccessMode AccessModeFromState(std::uint32_t state)
{
    static constexpr FileSystemAccessMode modes[] = {
        FileSystemAccessMode::ReadWrite, FileSystemAccessMode::ReadOnly,
        FileSystemAccessMode::ReadWrite, FileSystemAccessMode::ReadOnly};
    if (state >= std::size(modes))
    {
        THROW_EXCEPTION(InvalidStateException("Unknown FileSystemAccessMode"), state);
    }
    return modes[state];
}
