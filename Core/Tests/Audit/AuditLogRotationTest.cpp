/*
 * Checks when an active log file is closed, that is, loses its ".active" suffix, both by the
 * running rotator and by the cleanup of files left over. RotatorTest drives a LogFileRotator on
 * virtual time: Get takes a file and its write lease, Tick moves the clock and fires timers, and
 * Release gives the leases back. Since a close waits for leases, tests that expect a wait keep a
 * future and check it with Ready instead of blocking. StaleWalkTest lays out files by hand, runs
 * the renamer once or more and compares the directory listings.
 */
#include "Actors/CallActor.h"
#include "Audit/AuditLogWorld.h"
#include "Audit/Stores/File/Helpers/Log/LogDirCreator.h"
#include "Audit/Stores/File/Helpers/Log/LogFileRotator.h"
#include "Audit/Stores/File/Helpers/Log/StaleActiveLogFileRenamer.h"
#include "Audit/Utils/AuditTimeUtils.h"
#include "Common/LogCapture.h"
#include "FileSystem/Client/Interfaces/FileSystem.h"
#include "Support/Actors/VirtualTimeProvider.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>
#include <vector>

namespace AuditLogRotationTestLocal {

using AuditLogTest::AuditLogWorld;
using path = boost::filesystem::path;
using Names = std::vector<std::string>;

constexpr std::uint64_t Minute = 60000000;

// The result is in microseconds, like the rotation time, whereas Tick takes milliseconds: fifteen
// minutes are 15 * Minute in one and 15 * 60000 in the other.
std::uint64_t Day(int month, int day, int hour = 0)
{
    return DateToTimestamp(2024, month, day) + static_cast<std::uint64_t>(hour) * 60 * Minute;
}

bool Ready(const std::future<void>& future)
{
    // A zero wait only asks for the state. A real wait would hang, since the actors run on this
    // same thread and nothing could complete the future meanwhile.
    return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

// A rotator of node 7's files in the auditor, on a timer dispatcher of the virtual clock.
class RotatorTest : public ::testing::Test
{
protected:
    RotatorTest() { world.MakeAuditDir(); }

    ~RotatorTest() override
    {
        // The leases go before the rotator, because a lease still held keeps its file from being
        // closed. Both steps run in the auditor, where the rotator was made and used.
        world.Inside([&] {
            held.clear();
            rotator.reset();
        });
    }

    void Make(std::uint64_t rotationTime = 15 * Minute)
    {
        // The rotator gets its directories from the fixture's creator through a callback that
        // holds this; creator and dispatcher are declared before rotator and so outlive it.
        world.Inside([&] {
            rotator = std::make_unique<LogFileRotator>(LogFileRotator::Params{
                "AuditorFileStore", world.fs.actor,
                [this](std::uint64_t t) { return creator.CreateLogDir(t); }, rotationTime});
            rotator->Init(&dispatcher);
        });
    }

    // Asks for the file of a record at t and keeps the answer (and its write lease) in `held`.
    bool Get(std::uint64_t t)
    {
        // Inside waits for the answer. A record that changes the month while `held` has a lease on
        // the old file would therefore block the test forever; such a call has to go through
        // Start.
        world.Inside([&] { held.push_back(rotator->GetLogFile(t)); });
        return held.back().reused;
    }

    // Moves the virtual clock on and fires the due timers in the auditor.
    std::future<void> Tick(std::int64_t ms)
    {
        // The clock moves first, because the dispatcher reads it when deciding which timers are
        // due. The future stays unready while a fired timer waits for a lease.
        world.fs.system.AdvanceTime(ms);
        return world.Start([&] { dispatcher.Advance(); });
    }

    void Release()
    {
        world.Inside([&] { held.clear(); });
    }

    Names Month(const std::string& month) { return world.Names(node / "2024" / month); }

    AuditLogWorld world;
    const path node = ".zelto_audit/7";
    LogDirCreator creator{"AuditorFileStore", world.fs.actor, node};
    TimerDispatcher dispatcher{"Auditor", std::make_unique<VirtualTimeProvider>(world.fs.system)};
    std::unique_ptr<LogFileRotator> rotator;
    std::vector<LogFileRotator::FileRef> held;
};

TEST_F(RotatorTest, FilesStartWithTheirFirstRecordAndEndAtAMonthChangeOrTheTimer)
{
    Make();
    EXPECT_FALSE(Get(Day(2, 10, 12)));
    EXPECT_TRUE(Get(Day(2, 11)));
    // A new day within the same month does not rotate: both answers refer to one file, which keeps
    // the name of its first record.
    EXPECT_EQ(held[0].context.fileId, held[1].context.fileId);
    EXPECT_EQ(Month("02"), Names{"2024-02-10T12.00.00Z.log.active"});

    // A March record while a February write is in flight: the March file is made at once, the
    // February file is closed only when that write ends.
    auto march = world.Start([&] { rotator->GetLogFile(Day(3, 1)); });
    // The answer for March is not put in `held`, so its lease ends with the lambda, and the timer
    // below can close that file with no further Release.
    EXPECT_FALSE(Ready(march));
    EXPECT_EQ(Month("03"), Names{"2024-03-01T00.00.00Z.log.active"});
    EXPECT_EQ(Month("02"), Names{"2024-02-10T12.00.00Z.log.active"});
    Release();
    ASSERT_TRUE(Ready(march));
    march.get();
    EXPECT_EQ(Month("02"), Names{"2024-02-10T12.00.00Z.log"});

    // Fifteen quiet minutes close the March file; the next record starts another.
    Tick(15 * 60000).get();
    EXPECT_EQ(Month("03"), Names{"2024-03-01T00.00.00Z.log"});
    EXPECT_FALSE(Get(Day(3, 2)));
    EXPECT_EQ(Month("03"), (Names{"2024-03-01T00.00.00Z.log", "2024-03-02T00.00.00Z.log.active"}));
}

TEST_F(RotatorTest, ANewFileRestartsTheCountdown)
{
    Make();
    Get(Day(2, 10));
    Release();
    Tick(10 * 60000).get();
    Get(Day(3, 1));
    Release();
    Tick(6 * 60000).get();
    // Sixteen minutes have passed since the February file was made but only six since the March
    // file. Had the first countdown gone on, it would have ended at minute 15 and closed this
    // file.
    EXPECT_EQ(Month("03"), Names{"2024-03-01T00.00.00Z.log.active"});
    Tick(9 * 60000).get();
    // Nine more minutes make fifteen since the March file began, and now it is closed.
    EXPECT_EQ(Month("03"), Names{"2024-03-01T00.00.00Z.log"});
}

TEST_F(RotatorTest, TheTimerClosesAFileOnlyAfterItsWritesInFlight)
{
    Make();
    Get(Day(2, 10));
    auto tick = Tick(15 * 60000);
    EXPECT_FALSE(Ready(tick));
    EXPECT_EQ(Month("02"), Names{"2024-02-10T00.00.00Z.log.active"});
    // Meanwhile the next record starts a new file: the closing one is no longer current.
    EXPECT_FALSE(Get(Day(2, 11)));
    // Gives up the lease on the new file only. The first lease is the one the timer waits for, and
    // Release below ends it.
    held.erase(held.begin() + 1);
    Release();
    ASSERT_TRUE(Ready(tick));
    tick.get();
    EXPECT_EQ(Month("02"), (Names{"2024-02-10T00.00.00Z.log", "2024-02-11T00.00.00Z.log.active"}));
}

TEST_F(RotatorTest, ARotationTimeBelowOneSecondIsRaisedToOneSecond)
{
    // The capture must exist before Make, since the warning is logged while the rotator is being
    // set up.
    LogCapture capture("AuditorFileStore", LogLevel::Warning);
    // The value is 500 microseconds, not milliseconds. Once raised, the file survives 999 ms and
    // is closed at 1000 ms.
    Make(500);
    EXPECT_EQ(rotator->GetRotationTime(), LogFileRotator::MinRotationTime);
    EXPECT_TRUE(capture.Contains(LogLevel::Warning, "below one second"));
    Get(Day(2, 10));
    Release();
    Tick(999).get();
    EXPECT_EQ(Month("02"), Names{"2024-02-10T00.00.00Z.log.active"});
    Tick(1).get();
    EXPECT_EQ(Month("02"), Names{"2024-02-10T00.00.00Z.log"});
}

TEST_F(RotatorTest, AFileRemovedBehindTheRotatorIsReplaced)
{
    Make();
    Get(Day(2, 10));
    Release();
    world.Inside([&] {
        CallActor(0, world.fs.actor, &FileSystem::Delete,
                  node / "2024/02/2024-02-10T00.00.00Z.log.active");
    });
    // This record falls in the same month and would normally reuse the file. As the file is gone,
    // a new one is made and named after this record, and the old name does not come back.
    EXPECT_FALSE(Get(Day(2, 10, 1)));
    EXPECT_EQ(Month("02"), Names{"2024-02-10T01.00.00Z.log.active"});
}

TEST_F(RotatorTest, WithoutInitNothingIsClosed)
{
    world.Inside([&] {
        // No file is requested, so the callback's empty path is not used. The point is that the
        // rotator can be destroyed without ever having been given a dispatcher.
        rotator = std::make_unique<LogFileRotator>(LogFileRotator::Params{
            "AuditorFileStore", world.fs.actor, [](std::uint64_t) { return path(); }, Minute});
        rotator.reset();
    });
}

class StaleWalkTest : public ::testing::Test
{
protected:
    StaleWalkTest() { world.MakeAuditDir(); }

    void Files(const std::vector<std::string>& files)
    {
        for (const std::string& file : files)
        {
            // The folder has to exist before MakeFile; asking again for one that is already there
            // is harmless, so several files may share a month.
            world.MakeDirs(node / path(file).parent_path());
            world.MakeFile(node / file);
        }
    }

    void CleanUp()
    {
        // The local logger is passed by pointer and stays alive long enough, because Inside
        // returns only after the cleanup has ended.
        const Logger logger("AuditorFileStore");
        world.Inside([&] { StaleActiveLogFileRenamer::CleanUp(&logger, world.fs.actor, node); });
    }

    AuditLogWorld world;
    const path node = ".zelto_audit/7";
};

TEST_F(StaleWalkTest, OnlyTheNewestActiveFileOfTheNewestMonthIsRenamed)
{
    // Four files are active, two of them in the newest month. Only the one of 5 March is renamed;
    // the one of 4 March and those in older months keep their suffix.
    Files({"2023/12/2023-12-01T00.00.00Z.log.active", "2024/02/2024-02-01T00.00.00Z.log.active",
           "2024/03/2024-03-01T08.00.00Z.log", "2024/03/2024-03-05T14.07.09Z.log.active",
           "2024/03/2024-03-04T00.00.00Z.log.active"});
    LogCapture capture("AuditorFileStore", LogLevel::Info);
    CleanUp();
    EXPECT_EQ(world.Names(node / "2024/03"),
              (Names{"2024-03-01T08.00.00Z.log", "2024-03-04T00.00.00Z.log.active",
                     "2024-03-05T14.07.09Z.log"}));
    EXPECT_EQ(world.Names(node / "2024/02"), Names{"2024-02-01T00.00.00Z.log.active"});
    EXPECT_EQ(world.Names(node / "2023/12"), Names{"2023-12-01T00.00.00Z.log.active"});
    EXPECT_TRUE(capture.Contains(LogLevel::Info, "Renamed stale audit log file: "));
}

TEST_F(StaleWalkTest, ABadNameIsWarnedAboutOnceAndTheWalkGoesOn)
{
    // "zz-notes.txt" sorts after the names that begin with a digit, so a walk from the newest name
    // meets it first. Unlike the crawler, which throws on such a name, the renamer warns and goes
    // on to the file of 1 March.
    Files({"2024/03/2024-03-01T08.00.00Z.log.active", "2024/03/zz-notes.txt",
           "2024/02/2024-02-01T00.00.00Z.log.active"});
    LogCapture capture("", LogLevel::Warning);
    CleanUp();
    EXPECT_EQ(world.Names(node / "2024/03"), (Names{"2024-03-01T08.00.00Z.log", "zz-notes.txt"}));
    EXPECT_EQ(capture.Count(LogLevel::Warning,
                            "Invalid audit log file encountered: \".zelto_audit/7/2024/03/"
                            "zz-notes.txt\""),
              1u);
}

TEST_F(StaleWalkTest, ClosedFilesOrNoFilesRenameNothing)
{
    // The node directory does not exist yet at the first call and is empty at the second; an
    // exception from either would be rethrown here and fail the test.
    CleanUp();
    world.MakeDirs(node);
    CleanUp();
    Files({"2024/03/2024-03-01T08.00.00Z.log"});
    CleanUp();
    EXPECT_EQ(world.Names(node / "2024/03"), Names{"2024-03-01T08.00.00Z.log"});
}

} // namespace AuditLogRotationTestLocal
