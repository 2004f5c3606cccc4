/*
 * Tests the reporter that stamps audit events and posts them to an auditor actor. Events are
 * reported first, then Delivered runs the actor system until it is idle and returns what the
 * recording auditor has received. The clock is handed in by the test, so the stamps are
 * predictable and a test can see whether the clock was read at all. The last test needs no actors
 * and looks at the path handling of the audit record itself.
 */
#include "Actors/CallableActor.h"
#include "Audit/AuditFsEvent.h"
#include "Audit/AuditorBase.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/LogCapture.h"
#include "FileSystem/Client/FacadeAuditReporter.h"
#include "FileSystem/Client/RecordingAuditor.h"
#include "Support/Actors/TestActorSystem.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace FacadeAuditTestLocal {

// Holds the actor system, the recording auditor and the clock of one test. The reporters' clock
// callback captures this object, so a reporter must not outlive it; the tests keep them as locals.
class FacadeAuditTest : public ::testing::Test
{
protected:
    FacadeAuditTest()
        : logger("FileSystem")
    {
        auditorRef = system.CreateActorOf(system.GetDefaultDispatcher(), "Auditor", [this] {
            auto actor = std::make_unique<RecordingAuditor>();
            // The actor is handed over to the system, so this plain pointer is kept to read the
            // recorded events later. It is valid only while the actor lives.
            auditor = actor.get();
            return actor;
        });
    }

    // A reporter whose audit clock counts up from 1000 by one per reading.
    std::unique_ptr<FacadeAuditReporter> MakeReporter(ActorRef target)
    {
        return std::make_unique<FacadeAuditReporter>(
            std::move(target), [this] { return clock.fetch_add(1); }, logger);
    }

    // Returns the whole history since the start of the test, not just the new events. The system
    // has to run first, because posted events are still waiting until then.
    std::vector<AuditFsEvent> Delivered()
    {
        system.RunUntilIdle();
        std::lock_guard lock(auditor->mutex);
        return auditor->events;
    }

    TestActorSystem system;
    Logger logger;
    // Null until the actor's factory has run.
    RecordingAuditor* auditor = nullptr;
    ActorRef auditorRef;
    // Atomic because several threads may report at once. fetch_add returns the old value, so the
    // first stamp is 1000 and a clock still at 1000 was never read.
    std::atomic<std::uint64_t> clock{1000};
};

// The access flags travel in clientValue and the path in clientText; the path is relative, so the
// events must show it with "/" in front.
FileHandle HandleWith(std::uint16_t flags)
{
    FileHandle handle;
    handle.fileId = FileId(2, 40);
    handle.clientValue = flags;
    handle.clientText = "docs/report.txt";
    return handle;
}

} // namespace FacadeAuditTestLocal

using FacadeAuditTestLocal::FacadeAuditTest;

// Until the auditor announces recording on, nothing is posted; with no auditor nothing is posted
// and nothing fails.
TEST_F(FacadeAuditTest, NothingIsPostedWhileDisabledOrWithoutAuditor)
{
    using namespace FacadeAuditTestLocal;
    auto reporter = MakeReporter(auditorRef);
    EXPECT_FALSE(reporter->IsEnabled());
    reporter->ReportAuditEvent(AuditOperation::Type::FileCreate, FileId(1, 1), "a");
    reporter->ReportFileAccess(HandleWith(FacadeAuditReporter::HandleReadFlag));
    EXPECT_TRUE(Delivered().empty());
    // The clock was not read, so a disabled reporter gives up before stamping, not just before
    // posting.
    EXPECT_EQ(clock.load(), 1000u);

    auto withoutAuditor = MakeReporter(ActorRef());
    // Enabled, so the empty reference alone stops the event, and this does not count as a failed
    // post.
    withoutAuditor->SetEnabled(true);
    withoutAuditor->ReportAuditEvent(AuditOperation::Type::FileCreate, FileId(1, 1), "a");
    EXPECT_EQ(withoutAuditor->GetFailedPosts(), 0u);

    reporter->SetEnabled(true);
    reporter->ReportAuditEvent(AuditOperation::Type::Move, FileId(1, 9), "a/b",
                               std::string("/c/d"));
    reporter->SetEnabled(false);
    reporter->ReportAuditEvent(AuditOperation::Type::FileCreate, FileId(1, 1), "a");
    // The actors run only now, after recording was switched off, yet the Move event arrives: the
    // switch is looked at when an event is reported, not when it is delivered.
    const auto events = Delivered();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].operation, AuditOperation(AuditOperation::Type::Move, FileId(1, 9), "/a/b",
                                                  std::string("/c/d")));
    // The disabled reports took no stamp, so the first reading went to this event.
    EXPECT_EQ(events[0].timestamp, 1000u);
}

// The access flags of a handle give a FileRead event, then a FileWritten event, each with the
// handle's id and its path made absolute.
TEST_F(FacadeAuditTest, FileAccessGivesReadThenWritten)
{
    using namespace FacadeAuditTestLocal;
    auto reporter = MakeReporter(auditorRef);
    reporter->SetEnabled(true);
    struct Case
    {
        std::uint16_t flags;
        std::vector<AuditOperation::Type> types;
    };
    const std::vector<Case> cases = {
        {0, {}},
        {FacadeAuditReporter::HandleReadFlag, {AuditOperation::Type::FileRead}},
        {FacadeAuditReporter::HandleWrittenFlag, {AuditOperation::Type::FileWritten}},
        {0x0101, {AuditOperation::Type::FileRead, AuditOperation::Type::FileWritten}},
    };
    // Delivered returns the full history, so this marks where the events of the current case
    // begin. The cases add 0, 1, 1 and 2 events, giving totals of 0, 1, 2 and 4.
    std::size_t seen = 0;
    for (const Case& each : cases)
    {
        reporter->ReportFileAccess(HandleWith(each.flags));
        const auto events = Delivered();
        // Guards the index seen + i below.
        ASSERT_EQ(events.size(), seen + each.types.size()) << each.flags;
        for (std::size_t i = 0; i < each.types.size(); ++i)
        {
            const AuditFsEvent& event = events[seen + i];
            EXPECT_EQ(event.operation.type, each.types[i]) << each.flags;
            EXPECT_EQ(event.operation.fileId, FileId(2, 40));
            EXPECT_EQ(event.operation.entryPath, "/docs/report.txt");
            EXPECT_FALSE(event.operation.targetPath.has_value());
        }
        seen = events.size();
    }
}

// Events posted from many threads at once reach the auditor in the order of their time stamps,
// which never decrease.
TEST_F(FacadeAuditTest, EventsArriveInTimeStampOrder)
{
    using namespace FacadeAuditTestLocal;
    auto reporter = MakeReporter(auditorRef);
    reporter->SetEnabled(true);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
    {
        threads.emplace_back([&reporter, t] {
            for (int i = 0; i < 100; ++i)
            {
                // The threads share one reporter without a lock of their own. Stamping and posting
                // must therefore act as one step: otherwise one thread could take 1000, a second
                // take 1001 and post first, and the order would be broken.
                reporter->ReportAuditEvent(AuditOperation::Type::FileDelete, FileId(3, t),
                                           "/f" + std::to_string(i));
            }
        });
    }
    for (auto& thread : threads)
    {
        // All 400 events have to be posted before the system is run, and destroying a thread that
        // is still joinable would end the program.
        thread.join();
    }
    const auto events = Delivered();
    ASSERT_EQ(events.size(), 400u);
    for (std::size_t i = 1; i < events.size(); ++i)
    {
        // Strictly less, since this clock never gives the same value twice.
        ASSERT_LT(events[i - 1].timestamp, events[i].timestamp) << i;
    }
}

// A failure to stamp or post an event never reaches the caller: it is logged at error level and
// counted, and the next event goes through.
TEST_F(FacadeAuditTest, FailingPostIsLoggedAndCounted)
{
    using namespace FacadeAuditTestLocal;
    // Must exist before the failing report, and uses the same name as the fixture's logger.
    LogCapture capture("FileSystem");
    // The clock callback holds this by reference, so one reporter can fail first and work later.
    bool failClock = true;
    FacadeAuditReporter reporter(
        auditorRef,
        [&]() -> std::uint64_t {
            if (failClock)
            {
                throw std::runtime_error("hub clock unavailable");
            }
            return 5;
        },
        logger);
    reporter.SetEnabled(true);
    EXPECT_NO_THROW(reporter.ReportAuditEvent(AuditOperation::Type::Pin, FileId(1, 2), "p"));
    EXPECT_EQ(reporter.GetFailedPosts(), 1u);
    EXPECT_TRUE(capture.Contains(LogLevel::Error, "hub clock unavailable"));
    EXPECT_TRUE(Delivered().empty());

    failClock = false;
    reporter.ReportAuditEvent(AuditOperation::Type::Pin, FileId(1, 2), "p");
    const auto events = Delivered();
    // Just one event: the failed one was dropped, not kept and sent with the next.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].timestamp, 5u);
    // The count is a running total; a later success does not reset it.
    EXPECT_EQ(reporter.GetFailedPosts(), 1u);
}

// A relative path and a relative second path are recorded with a leading "/"; absolute ones
// stay as they are.
TEST(FacadeAuditRecordTest, PathsAreMadeAbsolute)
{
    using namespace FacadeAuditTestLocal;
    // The record's constructor adds the slash to both paths, so "l" and "t/x" become "/l" and
    // "/t/x" without help from the reporter.
    const AuditOperation relative(AuditOperation::Type::SymlinkCreate, FileId(1, 1), "l",
                                  std::string("t/x"));
    EXPECT_EQ(relative.entryPath, "/l");
    EXPECT_EQ(relative.targetPath, std::optional<std::string>("/t/x"));
    const AuditOperation absolute(AuditOperation::Type::FileCreate, FileId(1, 1), "/a/b",
                                  std::nullopt);
    EXPECT_EQ(absolute.entryPath, "/a/b");
    EXPECT_FALSE(absolute.targetPath.has_value());
    // An empty path also lacks the leading slash, so it becomes "/".
    EXPECT_EQ(
        AuditOperation(AuditOperation::Type::FileCreate, FileId(), "", std::nullopt).entryPath,
        "/");
}
