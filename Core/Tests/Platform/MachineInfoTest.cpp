#include "Platform/Unix/MachineInfo.h"

#include "Common/BasicTypes/Exceptions.h"
#include "Common/LogCapture.h"
#include "Platform/Unix/LocalTime.h"
#include "Platform/Unix/PlatformUnix.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

namespace {
class MachineInfoTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        folder = std::filesystem::temp_directory_path() /
                 ("MachineInfoTest-" + std::to_string(getpid()));
        std::filesystem::create_directories(folder);
    }
    void TearDown() override { std::filesystem::remove_all(folder); }

    std::string Write(const std::string& content)
    {
        const auto path = folder / ("file" + std::to_string(++files));
        std::ofstream(path) << content;
        return path.string();
    }

    std::filesystem::path folder;
    int files = 0;
};

TEST_F(MachineInfoTest, OsVersionIsThePlainVersionIdOrUnknown)
{
    struct Case
    {
        std::string content;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\nID=debian\n", "12"},
        {"VERSION_ID='22.04'", "22.04"},
        {"  VERSION_ID=3.19.1  \n", "3.19.1"},
        {"VERSION_ID=\"12\"\r\n", "12"},
        {"NAME=Arch\nBUILD_ID=rolling\n", "unknown"},
        {"VERSION_ID=\"12 beta\"\n", "unknown"},
        {"VERSION_ID=\"$(reboot)\"\n", "unknown"},
        {"VERSION_ID=\n", "unknown"},
        {"", "unknown"},
    };
    for (const auto& testCase : cases)
    {
        EXPECT_EQ(ReadOsReleaseVersion(Write(testCase.content)), testCase.expected)
            << testCase.content;
    }
    EXPECT_EQ(ReadOsReleaseVersion((folder / "missing").string()), "unknown");

    LogCapture capture;
    ReadOsReleaseVersion(Write("VERSION_ID=\"12 beta\"\n"));
    EXPECT_TRUE(capture.Contains(LogLevel::Warning, "Failed to parse OS version: 12 beta"));
}

TEST_F(MachineInfoTest, PlatformUuidIsTheMachineIdInUuidForm)
{
    EXPECT_EQ(ReadPlatformUuid(Write("0123456789abcdef0123456789ABCDEF\n")),
              "01234567-89AB-CDEF-0123-456789ABCDEF");
    EXPECT_EQ(ReadPlatformUuid(Write("0123456789abcdef0123456789abcde\n")), "");
    EXPECT_EQ(ReadPlatformUuid(Write("0123456789abcdef0123456789abcdeg\n")), "");
    EXPECT_EQ(ReadPlatformUuid(Write("")), "");
    EXPECT_EQ(ReadPlatformUuid((folder / "missing").string()), "");

    const std::string uuid = GetPlatformUuid();
    if (std::filesystem::exists("/etc/machine-id") && !uuid.empty())
    {
        EXPECT_TRUE(
            std::regex_match(uuid, std::regex("[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}")));
    }
}

TEST(MachineInfoQueriesTest, AnswersHaveTheirDocumentedForm)
{
    const std::string vendor = GetHypervisorVendor();
    EXPECT_TRUE(vendor.empty() || vendor.size() == 12u) << vendor;
    for (const auto& address : GetLocalIPv4Addresses())
    {
        EXPECT_FALSE(address.is_loopback()) << address.to_string();
    }
    EXPECT_TRUE(
        std::regex_match(CurrentLocalTimeText(),
                         std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}(Z|[+-]\d\d:\d\d))")))
        << CurrentLocalTimeText();
}

TEST(LocalTimeTest, OffsetIsZOrSignedHoursAndMinutes)
{
    const char* saved = std::getenv("TZ");
    const std::string previous = saved != nullptr ? saved : "";
    // 2024-03-01T12:00:00 UTC.
    constexpr std::time_t moment = 1709294400;
    setenv("TZ", "UTC0", 1);
    EXPECT_EQ(LocalTimeText(moment, 7), "2024-03-01T12:00:00.007Z");
    setenv("TZ", "IST-5:30", 1);
    EXPECT_EQ(LocalTimeText(moment, 999), "2024-03-01T17:30:00.999+05:30");
    setenv("TZ", "EST5", 1);
    EXPECT_EQ(LocalTimeText(moment, 0), "2024-03-01T07:00:00.000-05:00");
    if (saved != nullptr)
    {
        setenv("TZ", previous.c_str(), 1);
    }
    else
    {
        unsetenv("TZ");
    }
}

TEST(PlatformUnixTest, SetEnvironmentValueSetsAndRefusesBadNames)
{
    SetEnvironmentValue("ZELTORANE_PLATFORM_TEST", "a value");
    ASSERT_NE(std::getenv("ZELTORANE_PLATFORM_TEST"), nullptr);
    EXPECT_STREQ(std::getenv("ZELTORANE_PLATFORM_TEST"), "a value");
    SetEnvironmentValue("ZELTORANE_PLATFORM_TEST", "");
    EXPECT_STREQ(std::getenv("ZELTORANE_PLATFORM_TEST"), "");
    EXPECT_THROW(SetEnvironmentValue("", "x"), InvalidArgumentException);
    EXPECT_THROW(SetEnvironmentValue("A=B", "x"), InvalidArgumentException);
}
} // namespace
