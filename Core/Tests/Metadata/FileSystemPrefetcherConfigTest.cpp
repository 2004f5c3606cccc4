/*
 * Checks how the prefetch limits are read from a Poco configuration and judged afterwards. Reading
 * and judging are separate steps: the reader turns text into numbers and fills in defaults, while
 * Validate compares the finished numbers with one another. Most cases feed the reader a small
 * in-memory map; the closing test puts a JSON file and a settings map behind one layered
 * configuration, lets ConfigProcessor load the file, and only then reads and validates.
 */
#include "Metadata/FileSystemPrefetcherConfig.h"

#include "Common/BasicTypes/InvalidConfigException.h"
#include "Common/PocoUtils/ConfigProcessor.h"
#include "Common/ThrownMessage.h"

#include <Poco/AutoPtr.h>
#include <Poco/Exception.h>
#include <Poco/Util/JSONConfiguration.h>
#include <Poco/Util/LayeredConfiguration.h>
#include <Poco/Util/MapConfiguration.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace FileSystemPrefetcherConfigTestLocal {
namespace {

// Builds an in-memory configuration from dotted keys. The AutoPtr takes over the reference that
// new creates, and a temporary result lives until the full expression ends, long enough for a
// reader called on it.
Poco::AutoPtr<Poco::Util::MapConfiguration>
Configuration(const std::vector<std::pair<std::string, std::string>>& values)
{
    Poco::AutoPtr<Poco::Util::MapConfiguration> configuration(new Poco::Util::MapConfiguration);
    for (const auto& [key, value] : values)
    {
        configuration->setString(key, value);
    }
    return configuration;
}

TEST(FileSystemPrefetcherConfigTest, KeysAreReadWithTheirDefaultsAndHexadecimalForm)
{
    const FileSystemPrefetcherConfig defaults = ReadFileSystemPrefetcherConfig(*Configuration({}));
    EXPECT_EQ(defaults.maxDirs, 100u);
    EXPECT_EQ(defaults.maxNodes, 1000u);
    EXPECT_EQ(defaults.maxSiblings, 100u);

    // The prefix is accepted in either case: "0x20" is 2 * 16 = 32 and "0X10" is 16, while "5000"
    // without a prefix stays decimal.
    const FileSystemPrefetcherConfig read =
        ReadFileSystemPrefetcherConfig(*Configuration({{"prefetcher.request.maxDirs", "0x20"},
                                                       {"prefetcher.request.maxNodes", "5000"},
                                                       {"prefetcher.limits.maxSiblings", "0X10"}}));
    EXPECT_EQ(read.maxDirs, 32u);
    EXPECT_EQ(read.maxNodes, 5000u);
    EXPECT_EQ(read.maxSiblings, 16u);
}

// A value that is no unsigned 32-bit number is refused with the key named, not read as a
// default.
TEST(FileSystemPrefetcherConfigTest, AValueThatIsNoNumberIsRefused)
{
    // 4294967296 is 2^32, one more than 32 bits can hold, and 0x100000000 is the same number in
    // hexadecimal, so the range limit is checked in both notations.
    for (const char* bad : {"-5", "ten", "0xZZ", "", "4294967296", "0x100000000"})
    {
        SCOPED_TRACE(bad);
        try
        {
            ReadFileSystemPrefetcherConfig(
                *Configuration({{"prefetcher.limits.maxSiblings", bad}}));
            ADD_FAILURE() << "read";
        }
        catch (const InvalidConfigException& error)
        {
            // The cast to a reference throws std::bad_cast if the exception is not wrapped, which
            // fails the test. The short text stays general; the key is looked for in the detailed
            // report.
            const auto& wrapped = dynamic_cast<const ExceptionWrapperBase&>(error);
            EXPECT_STREQ(wrapped.GetWhat(), "Invalid configuration.");
            EXPECT_NE(
                std::string(wrapped.GetDetailedReport()).find("prefetcher.limits.maxSiblings"),
                std::string::npos)
                << wrapped.GetDetailedReport();
        }
    }
}

TEST(FileSystemPrefetcherConfigTest, ValidationNeedsDirectoriesNodesAndSiblingsWithinDirectories)
{
    // The bound is inclusive: 100 siblings with 100 directories pass, 101 do not. Zero siblings
    // are valid, but zero directories or nodes are not; the case with zero directories also has
    // zero siblings, so the sibling bound cannot be what refuses it.
    const struct
    {
        FileSystemPrefetcherConfig config;
        bool valid;
    } cases[] = {
        {{100, 1000, 100}, true}, {{100, 1000, 0}, true}, {{1, 1, 1}, true},
        {{0, 1000, 0}, false},    {{100, 0, 100}, false}, {{100, 1000, 101}, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.config.maxDirs) + " " + std::to_string(c.config.maxNodes) +
                     " " + std::to_string(c.config.maxSiblings));
        if (c.valid)
        {
            EXPECT_NO_THROW(c.config.Validate());
        }
        else
        {
            EXPECT_EQ(ThrownMessage<InvalidConfigException>([&] { c.config.Validate(); }),
                      "Invalid configuration.");
        }
    }
}

// The keys reach the reader through the process configuration's layers: the settings
// dictionary and the JSON file layer that ConfigProcessor loads.
TEST(FileSystemPrefetcherConfigTest, KeysAreReadThroughTheProcessConfiguration)
{
    namespace fs = std::filesystem;
    // The process id keeps test processes that run at the same time out of each other's folder;
    // the removal below clears what an earlier process with the same id may have left.
    const fs::path folder =
        fs::temp_directory_path() / ("FileSystemPrefetcherConfigTest-" + std::to_string(getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    // The temporary stream is destroyed at the end of this statement, so the file is flushed and
    // closed before Load reads it.
    std::ofstream(folder / "zeltorane.json")
        << R"({"prefetcher": {"request": {"maxDirs": "0x20"}}})";

    Poco::AutoPtr<Poco::Util::LayeredConfiguration> process(new Poco::Util::LayeredConfiguration);
    Poco::AutoPtr<Poco::Util::MapConfiguration> daemon =
        Configuration({{"configPath", folder.string()},
                       {"application.baseName", "zeltorane"},
                       {"prefetcher.limits.maxSiblings", "7"}});
    process->add(daemon, 0, true);
    {
        // The inner block ends the processor's life before the folder it loaded from is removed.
        ConfigProcessor processor(*process, "FileSystemPrefetcherConfigTest");
        ASSERT_TRUE(processor.Load());
        const FileSystemPrefetcherConfig config = ReadFileSystemPrefetcherConfig(*process);
        // Each value has a different source: 32 from the JSON file, 1000 from the default because
        // neither layer sets it, and 7 from the settings map.
        EXPECT_EQ(config.maxDirs, 32u);
        EXPECT_EQ(config.maxNodes, 1000u);
        EXPECT_EQ(config.maxSiblings, 7u);
        EXPECT_NO_THROW(config.Validate());
    }
    fs::remove_all(folder);
}

} // namespace
} // namespace FileSystemPrefetcherConfigTestLocal
