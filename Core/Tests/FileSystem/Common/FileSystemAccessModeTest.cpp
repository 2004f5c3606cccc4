#include "FileSystem/Common/FileSystemAccessMode.h"

#include "Common/BasicTypes/Exceptions.h"
#include "ConfigManager/Setting.h"
#include "Common/ThrownMessage.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

namespace FileSystemAccessModeTestLocal {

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
    EXPECT_EQ(DescribeFileSystemAccessModes(), "0 = read-write mode (default), 1 = read-only mode");
}

TEST(FileSystemAccessModeTest, AnyOtherNumberIsRefusedWithTheNumber)
{
    for (const std::uint32_t value : {2u, std::numeric_limits<std::uint32_t>::max()})
    {
        EXPECT_EQ(ThrownMessage<InvalidArgumentException>(
                      [&] { ToFileSystemAccessMode(ModeSetting(value)); }),
                  "Invalid value for converting to FileSystemAccessMode: " +
                      std::to_string(value));
    }
    // A value that is no number at all is not taken for a mode either.
    EXPECT_THROW(
        ToFileSystemAccessMode(Config::Setting("FileSystem.FileSystemAccessMode", std::string("1"))),
        std::runtime_error);
}

} // namespace FileSystemAccessModeTestLocal
