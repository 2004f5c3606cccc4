/*
 * Pins the conversion of the access-mode setting into a mode, and of modes into text. The setting
 * accepts two numbers, 0 and 1, and a refusal must name the number it was given. The forced modes
 * are checked on the text side alone, since no number yields them.
 */
#include "FileSystem/Common/FileSystemAccessMode.h"

#include "Common/BasicTypes/Exceptions.h"
#include "Common/ThrownMessage.h"
#include "ConfigManager/Setting.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

namespace FileSystemAccessModeTestLocal {

// Wraps a number under the same setting name that the string case below uses, so that case differs
// in the type of the value alone.
Config::Setting ModeSetting(std::uint32_t value)
{
    return Config::Setting("FileSystem.FileSystemAccessMode", value);
}

TEST(FileSystemAccessModeTest, ConversionFromTheSettingAndToText)
{
    EXPECT_EQ(ToFileSystemAccessMode(ModeSetting(0)), FileSystemAccessMode::ReadWrite);
    EXPECT_EQ(ToFileSystemAccessMode(ModeSetting(1)), FileSystemAccessMode::ReadOnly);
    EXPECT_EQ(FileSystemAccessModeToString(FileSystemAccessMode::ReadWrite), "ReadWrite");
    EXPECT_EQ(FileSystemAccessModeToString(FileSystemAccessMode::ReadOnly), "ReadOnly");
    // The forced modes read as the mode they force.
    EXPECT_EQ(FileSystemAccessModeToString(FileSystemAccessMode::ForceReadWrite), "ReadWrite");
    EXPECT_EQ(FileSystemAccessModeToString(FileSystemAccessMode::ForceReadOnly), "ReadOnly");
    EXPECT_EQ(DescribeFileSystemAccessModes(), "0 = read-write mode (default), 1 = read-only mode");
}

TEST(FileSystemAccessModeTest, AnyOtherNumberIsRefusedWithTheNumber)
{
    // The forced modes (2, 3) never come from the setting.
    for (const std::uint32_t value : {2u, 3u, std::numeric_limits<std::uint32_t>::max()})
    {
        // The largest value guards the width and sign of the number: the message must end in
        // 4294967295, where a detour through a signed int would print -1.
        EXPECT_EQ(ThrownMessage<InvalidArgumentException>(
                      [&] { ToFileSystemAccessMode(ModeSetting(value)); }),
                  "Invalid value for converting to FileSystemAccessMode: " + std::to_string(value));
    }
    // A value that is no number at all is not taken for a mode either.
    EXPECT_THROW(ToFileSystemAccessMode(
                     Config::Setting("FileSystem.FileSystemAccessMode", std::string("1"))),
                 std::runtime_error);
}

} // namespace FileSystemAccessModeTestLocal
