/*
 * Pins down how the audit log lies on disk: file names that carry a UTC second, year and month
 * directories, and the optional bundle prefix above a node's directory. The name and path tests
 * call the functions directly, while creating directories and crawling go through
 * AuditLogWorld::Inside, because that code talks to the file-system actor from the auditor's
 * fiber. Expected failures are caught by MessageOf within that fiber and come out as text, which
 * the test body compares afterwards. CrawlerTest fills one node directory in its constructor and
 * turns a crawl into a list of relative paths.
 */
#include "Audit/AuditLogWorld.h"
#include "Audit/Stores/File/Helpers/Log/AuditLogErrors.h"
#include "Audit/Stores/File/Helpers/Log/AuditLogPath.h"
#include "Audit/Stores/File/Helpers/Log/LogDirCrawler.h"
#include "Audit/Stores/File/Helpers/Log/LogDirCreator.h"
#include "Audit/Stores/File/Helpers/Log/PrefixBuilder/AuditLogBundlePrefixBuilder.h"
#include "Audit/Utils/AuditTimeUtils.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/InvalidConfigException.h"
#include "MetaStore/Common/BasicSettings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace AuditLogLayoutTestLocal {

using AuditLogTest::AuditLogWorld;
using path = boost::filesystem::path;

constexpr std::uint64_t Second = 1000000;

// Gives a time in microseconds since 1970, the unit of the log's timestamps. At(2024, 3, 5, 14, 7,
// 9) is midnight of that day plus 50829 seconds times 1000000, which is 1709647629000000.
std::uint64_t At(int year, int month, int day, int hour = 0, int minute = 0, int second = 0)
{
    return DateToTimestamp(year, month, day) +
           static_cast<std::uint64_t>(hour * 3600 + minute * 60 + second) * Second;
}

// The message of the wrapped exception the call throws, "" when it does not throw.
template <typename Exception, typename Call>
std::string MessageOf(Call call)
{
    // Only the given exception type and those derived from it are caught; another one leaves this
    // function and fails the test, so a matching message also proves the type.
    try
    {
        call();
    }
    catch (const Exception& error)
    {
        // The text is read through the wrapper base, so an exception thrown without the wrapper
        // yields "not wrapped" and cannot match an expected message by accident.
        const auto* wrapper = dynamic_cast<const ExceptionWrapperBase*>(&error);
        return wrapper != nullptr ? std::string(wrapper->GetWhat()) : "not wrapped";
    }
    return "";
}

TEST(AuditLogLayoutTest, FileNamesAndTheirTimes)
{
    EXPECT_EQ(MakeActiveLogFileName(0), "1970-01-01T00.00.00Z.log.active");
    // The 250000 microseconds after 14:07:09 are cut off, not rounded; this is why reading the
    // name back below gives a time ending in six zeros.
    EXPECT_EQ(MakeActiveLogFileName(1709647629250000), "2024-03-05T14.07.09Z.log.active");
    for (const std::string name :
         {"2024-03-05T14.07.09Z.log.active", "2024-03-05T14.07.09Z.log", "2024-03-05T14.07.09Z"})
    {
        EXPECT_EQ(LogFileNameToTime(name), 1709647629000000u) << name;
    }
    // Every name that a second gives reads back as that second.
    for (const std::uint64_t t :
         {std::uint64_t{0}, At(1999, 12, 31, 23, 59, 59), At(2024, 2, 29), At(2100, 1, 1, 0, 0, 1)})
    {
        // Adding 999999 takes the last microsecond of the second, the value that rounding up would
        // push into the next name.
        EXPECT_EQ(LogFileNameToTime(MakeActiveLogFileName(t + 999999)), t);
    }
    for (const std::string name : {"notes.txt", ".active", "2024-03-05T14.07.09.log", "", ".log"})
    {
        EXPECT_THROW(LogFileNameToTime(name), InvalidArgumentException) << name;
    }
}

TEST(AuditLogLayoutTest, DirectoryNumbers)
{
    EXPECT_EQ(ParseDirNumber("2024"), 2024);
    EXPECT_EQ(ParseDirNumber("03"), 3);
    // Leading digits are enough: parsing stops at the first other character, so a result does not
    // prove that the whole name was a number.
    EXPECT_EQ(ParseDirNumber("12abc"), 12);
    EXPECT_EQ(ParseDirNumber("abc"), std::nullopt);
    EXPECT_EQ(ParseDirNumber(""), std::nullopt);
    // A number that is too large throws instead of giving nullopt, so a caller has two kinds of
    // failure to deal with.
    EXPECT_THROW(ParseDirNumber("99999999999"), std::out_of_range);
}

TEST(AuditLogLayoutTest, NodeDirectoriesAndBundlePrefixes)
{
    struct Case
    {
        std::uint32_t size;
        std::uint32_t node;
        std::string dir;
    };
    // Node ids count from 1 within bundles: first is node - (node - 1) % size and last is first +
    // size - 1. For node 20001 and size 20000 the remainder is 0, giving 20001-40000; for node
    // 20000 it is 19999, giving 1-20000.
    const std::vector<Case> cases = {
        {1000, 1000, ".zelto_audit/bundles_1k/1-1000/1000"},
        {1000, 1001, ".zelto_audit/bundles_1k/1001-2000/1001"},
        {20000, 1, ".zelto_audit/bundles_20k/1-20000/1"},
        {20000, 20000, ".zelto_audit/bundles_20k/1-20000/20000"},
        {20000, 20001, ".zelto_audit/bundles_20k/20001-40000/20001"},
        // (0 - 1) mod 20000 on 32 bits is 7295: first and last wrap around.
        {20000, 0, ".zelto_audit/bundles_20k/4294960001-12704/0"},
    };
    for (const Case& c : cases)
    {
        AuditLogPathParams params{c.node, AuditLogBundlePrefixBuilder(c.size)};
        EXPECT_EQ(MakeAuditLogDirPath(params).generic_string(), c.dir) << c.size << " " << c.node;
    }
    EXPECT_EQ(MakeAuditLogDirPath({7, std::nullopt}).generic_string(), ".zelto_audit/7");
    for (const std::uint32_t size : {1500u, 0u})
    {
        // The constructor itself refuses the size, so no path can be built from a bad builder.
        EXPECT_EQ(MessageOf<InvalidConfigException>([&] { AuditLogBundlePrefixBuilder{size}; }),
                  "Invalid bundleSize value: " + std::to_string(size));
    }
}

TEST(AuditLogLayoutTest, PrefixFromTheClientConfiguration)
{
    const auto dirOf = [](const BasicSettings& settings) {
        return MakeAuditLogDirPath({21000, MakePrefixBuilderFromSettings(settings)})
            .generic_string();
    };
    BasicSettings settings;
    EXPECT_EQ(dirOf(settings), ".zelto_audit/21000");
    // Mode 0 means the same as no setting: the node directory sits right under the audit
    // directory.
    settings.Set("auditor.logPrefixMode", 0);
    EXPECT_EQ(dirOf(settings), ".zelto_audit/21000");
    // Without a bundle size the default of 20000 applies. Node 21000 leaves a remainder of 999, so
    // its bundle starts at 20001. With 5000 below the remainder is again 999, and only the end of
    // the range and the label change.
    settings.Set("auditor.logPrefixMode", 1);
    EXPECT_EQ(dirOf(settings), ".zelto_audit/bundles_20k/20001-40000/21000");
    settings.Set("auditor.bundleSize", "5000");
    EXPECT_EQ(dirOf(settings), ".zelto_audit/bundles_5k/20001-25000/21000");
    settings.Set("auditor.bundleSize", 1500);
    EXPECT_EQ(MessageOf<InvalidConfigException>([&] { dirOf(settings); }),
              "Invalid bundleSize value: 1500");
    // The invalid size 1500 is still set here, yet the error names the mode: an unsupported mode
    // is reported ahead of a bad size.
    settings.Set("auditor.logPrefixMode", 2);
    EXPECT_EQ(MessageOf<InvalidConfigException>([&] { dirOf(settings); }),
              "Unsupported AuditLogPrefixMode: 2");
}

TEST(AuditLogLayoutTest, MonthDirectoriesAreMadeOnlyInThePresentAuditDirectory)
{
    AuditLogWorld world;
    LogDirCreator creator("AuditorFileStore", world.fs.actor, ".zelto_audit/bundles_1k/1-1000/7");
    std::string missing;
    world.Inside([&] {
        // MessageOf sits inside the fiber's work; outside it, the exception would be rethrown by
        // Inside and end the test body.
        missing = MessageOf<MissingAuditDirectory>([&] { creator.CreateLogDir(At(2024, 1, 2)); });
    });
    EXPECT_EQ(missing, "Audit directory is not present, retry after a while.");
    // The root is still empty, so the refused call left no partial directories behind.
    EXPECT_TRUE(world.Names("").empty());

    world.MakeAuditDir();
    std::vector<path> made;
    world.Inside([&] {
        made.push_back(creator.CreateLogDir(At(2024, 1, 2)));
        // The last microsecond of the year still belongs to 2024/12; the next call, one
        // microsecond later, opens 2025/01.
        made.push_back(creator.CreateLogDir(At(2024, 12, 31, 23, 59, 59) + 999999));
        made.push_back(creator.CreateLogDir(At(2025, 1, 1)));
    });
    EXPECT_EQ(made, (std::vector<path>{".zelto_audit/bundles_1k/1-1000/7/2024/01",
                                       ".zelto_audit/bundles_1k/1-1000/7/2024/12",
                                       ".zelto_audit/bundles_1k/1-1000/7/2025/01"}));
    EXPECT_EQ(world.Names(".zelto_audit/bundles_1k/1-1000/7/2024"),
              (std::vector<std::string>{"01", "12"}));
}

TEST(AuditLogLayoutTest, AUsersOwnFolderUnderTheAuditName)
{
    AuditLogWorld world;
    world.MakeDirs("mine");
    // Creating a directory under the audit name would give it the reserved id. Moving an ordinary
    // folder there keeps the folder's own id, which is what the creator has to notice: the name
    // alone is not enough.
    world.Inside([&] { AwaitMove(world.fs.actor, "mine", ".zelto_audit", false); });
    LogDirCreator creator("AuditorFileStore", world.fs.actor, ".zelto_audit/7");
    std::string refused;
    world.Inside([&] {
        refused = MessageOf<InvalidAuditDirId>([&] { creator.CreateLogDir(At(2024, 1, 2)); });
    });
    EXPECT_EQ(refused, "Directory .zelto_audit has invalid id.");
    EXPECT_TRUE(world.Names(".zelto_audit").empty());
}

// A node directory with the years 2023 and 2024; 2024/03 holds files of 10:00 and 14:00 on the
// 5th.
class CrawlerTest : public ::testing::Test
{
protected:
    CrawlerTest()
    {
        // The audit directory comes first, so that the node's folders are made beneath the one
        // with the reserved id.
        world.MakeAuditDir();
        for (const std::string file :
             {"2023/11/2023-11-20T08.00.00Z.log", "2023/12/2023-12-01T00.00.00Z.log",
              "2024/03/2024-03-05T10.00.00Z.log", "2024/03/2024-03-05T14.00.00Z.log.active"})
        {
            world.MakeDirs(node / path(file).parent_path());
            world.MakeFile(node / file);
        }
    }

    // The files visited from `from`, as "<year>/<month>/<name>"; the callback stops after
    // `limit` of them.
    std::vector<std::string> Crawl(std::uint64_t from, std::size_t limit = 100)
    {
        std::vector<std::string> visited;
        // The second argument lies one second after the start, but it does not end the visit: a
        // crawl from 2020 still reaches the files of 2024. Only the callback's answer cuts a crawl
        // short.
        world.Inside([&] {
            LogDirCrawler(world.fs.actor, node)
                .Crawl(from, from + Second, [&](const path& file, const FsEntry& entry) {
                    EXPECT_EQ(file.filename().string(), entry.name);
                    visited.push_back(file.lexically_relative(node).generic_string());
                    // The file is counted before the test, so a limit of 1 records one file and
                    // then returns false.
                    return visited.size() < limit;
                });
        });
        return visited;
    }

    AuditLogWorld world;
    const path node = ".zelto_audit/7";
};

TEST_F(CrawlerTest, StartsAtTheFileThatCanHoldTheStart)
{
    const std::vector<std::string> all = {
        "2023/11/2023-11-20T08.00.00Z.log", "2023/12/2023-12-01T00.00.00Z.log",
        "2024/03/2024-03-05T10.00.00Z.log", "2024/03/2024-03-05T14.00.00Z.log.active"};
    EXPECT_EQ(Crawl(At(2020, 1, 1)), all);
    // A name tells only when a file starts. The newest file starting before 2030 may hold later
    // records, so it is visited even though its start is years earlier.
    EXPECT_EQ(Crawl(At(2030, 1, 1)), std::vector<std::string>{all[3]});
    // Noon falls between the files of 10:00 and 14:00, so the crawl begins with the 10:00 file. A
    // start of exactly 14:00 skips it, as the next line shows.
    EXPECT_EQ(Crawl(At(2024, 3, 5, 12)), (std::vector<std::string>{all[2], all[3]}));
    EXPECT_EQ(Crawl(At(2024, 3, 5, 14)), std::vector<std::string>{all[3]});
    // The start need not have a file in its own part of the month: the file of 1 December covers
    // the 15th, and the crawl then crosses into 2024.
    EXPECT_EQ(Crawl(At(2023, 12, 15)), (std::vector<std::string>{all[1], all[2], all[3]}));
    // Stopping on the first file ends every level: nothing of 2024 is listed.
    EXPECT_EQ(Crawl(At(2020, 1, 1), 1), std::vector<std::string>{all[0]});
}

TEST_F(CrawlerTest, BadNamesFailTheCrawl)
{
    // A name that is not a year fails the whole crawl rather than being skipped, even beside valid
    // years.
    world.MakeDirs(node / "tmp");
    std::string year;
    world.Inside([&] {
        year = MessageOf<InvalidArgumentException>([&] {
            LogDirCrawler(world.fs.actor, node).Crawl(At(2030, 1, 1), 0, [](auto&, auto&) {
                return true;
            });
        });
    });
    EXPECT_EQ(year, "Invalid audit log directory year's name: tmp");

    // A second world is used because the tmp directory in the first one already makes a crawl fail
    // at the year level.
    AuditLogWorld other;
    other.MakeDirs(".zelto_audit/7/2024/03");
    other.MakeFile(".zelto_audit/7/2024/03/notes.txt");
    std::string file;
    other.Inside([&] {
        file = MessageOf<InvalidArgumentException>([&] {
            LogDirCrawler(other.fs.actor, ".zelto_audit/7").Crawl(0, 0, [](auto&, auto&) {
                return true;
            });
        });
    });
    EXPECT_EQ(file, "Invalid audit log filename: notes.txt");
}

TEST(AuditLogCrawlerTest, AbsentOrEmptyNodeDirectoryVisitsNothing)
{
    AuditLogWorld world;
    int calls = 0;
    const auto crawl = [&] {
        world.Inside([&] {
            LogDirCrawler(world.fs.actor, ".zelto_audit/7").Crawl(0, 0, [&](auto&, auto&) {
                ++calls;
                return true;
            });
        });
    };
    // The first crawl finds no node directory and the second an empty one. Inside rethrows, so the
    // test also shows that neither case is an error.
    crawl();
    world.MakeDirs(".zelto_audit/7");
    crawl();
    EXPECT_EQ(calls, 0);
}

} // namespace AuditLogLayoutTestLocal
