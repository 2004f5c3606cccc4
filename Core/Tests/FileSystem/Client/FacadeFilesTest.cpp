#include "Common/BasicTypes/Exceptions.h"
#include "Common/Buffers/MemRange.h"
#include "Common/Buffers/MutableBuffer.h"
#include "Common/LogCapture.h"
#include "Common/Profile/EventTracerManager.h"
#include "FileSystem/Client/FacadeFixture.h"
#include "FileSystem/Locking/FileLockingRecords.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace FacadeFilesTestLocal {

using FacadeFixtureSupport::decomposedE;
using FacadeFixtureSupport::EndsWith;
using FacadeFixtureSupport::PlainMessage;
using FacadeFixtureSupport::precomposedE;
using FacadeFixtureSupport::TakeFacadeEvents;
using FacadeFixtureSupport::Thrown;
using FacadeFixtureSupport::Tracing;
using Args = std::vector<std::vector<std::string>>;

FileHandle Handle(std::int32_t snapshotId = -1)
{
    FileHandle handle;
    handle.fileId = FileId(1, 42);
    handle.handleNumber = 7;
    handle.snapshotId = snapshotId;
    return handle;
}

FileSystem::LockingOptions Locking()
{
    FileSystem::LockingOptions locking;
    locking.lockType = KeyRangeLocking::LockType::Exclusive;
    locking.programPath = "/usr/bin/editor";
    return locking;
}

// The facade's traced events but those of the test's own statistics reads.
std::vector<std::string> OperationEvents()
{
    std::vector<std::string> events = TakeFacadeEvents();
    std::erase_if(events, [](const std::string& event) {
        return event.find("\"GetPerformance") != std::string::npos;
    });
    return events;
}

// A traced event from its name on: what follows the operation id.
std::string FromName(const std::string& event)
{
    const std::size_t name = event.find('"');
    return name == std::string::npos ? event : event.substr(name);
}

class FacadeFilesTest : public FacadeFixture
{
protected:
    FacadeFilesTest() { UseAuditor(); }
};

class FacadeFilesFiberTest : public FacadeFiberFixture
{};

} // namespace FacadeFilesTestLocal

using FacadeFilesTestLocal::FacadeFilesFiberTest;
using FacadeFilesTestLocal::FacadeFilesTest;

// A create or open hands back the handle with the prepared path (joined, NFD), which the actor
// received too, while the trace keeps the caller's text; only a creating open, and a create,
// post FileCreate with that path.
TEST_F(FacadeFilesTest, OpenedHandleCarriesThePreparedPath)
{
    using namespace FacadeFilesTestLocal;
    FileSystemAspects& aspects = Build(false, true);
    aspects.OnRootPointChanged("/team");
    FileHandle answered = Handle();
    answered.clientText = "set by the actor";
    fake->SetResult("Create", answered);
    fake->SetResult("Open", answered);
    const std::string caller = "docs/" + precomposedE;
    const std::string prepared = "/team/docs/" + decomposedE;
    const std::string locking = "5,/usr/bin/editor,false";
    const Tracing tracing;

    EXPECT_EQ(aspects.Create(caller, Locking()).clientText, prepared);
    EXPECT_EQ(aspects.Open(caller, DesiredAccess::Read, Locking(), true).clientText, prepared);
    EXPECT_EQ(aspects.Open(caller, DesiredAccess::Read, Locking(), false).clientText, prepared);

    EXPECT_EQ(ArgsOf("Create"), (Args{{prepared, locking}}));
    EXPECT_EQ(ArgsOf("Open"),
              (Args{{prepared, "1", locking, "true"}, {prepared, "1", locking, "false"}}));
    const std::vector<std::string> events = TakeFacadeEvents();
    ASSERT_EQ(events.size(), 6u);
    const std::string traced = "\"" + caller + "\", 5, \"/usr/bin/editor\"";
    EXPECT_TRUE(EndsWith(events[0], "\"Create\", " + traced + ")")) << events[0];
    EXPECT_TRUE(EndsWith(events[2], "\"Open\", " + traced + ", 1)")) << events[2];
    EXPECT_TRUE(EndsWith(events[4], "\"Open\", " + traced + ", 0)")) << events[4];

    const std::vector<AuditFsEvent> audited = AuditEvents();
    ASSERT_EQ(audited.size(), 2u);
    for (const AuditFsEvent& event : audited)
    {
        EXPECT_EQ(event.operation, AuditOperation(AuditOperation::Type::FileCreate, FileId(1, 42),
                                                  prepared, std::nullopt));
    }
    const FileSystemPerformance stats = Stats();
    EXPECT_EQ(stats.totalCreates, 1u);
    EXPECT_EQ(stats.totalOpens, 2u);
}

// A failed create or open: the actor's exception, no event, counted as a failure.
TEST_F(FacadeFilesTest, FailedCreatePostsNothing)
{
    using namespace FacadeFilesTestLocal;
    FileSystemAspects& aspects = Build();
    fake->SetError("Create", FileExistsException());
    fake->SetError("Open", InvalidPathException());
    EXPECT_THROW(aspects.Create("a", Locking()), FileExistsException);
    EXPECT_THROW(aspects.Open("a", DesiredAccess::Read, Locking(), true), InvalidPathException);
    EXPECT_TRUE(AuditEvents().empty());
    const FileSystemPerformance stats = Stats();
    EXPECT_EQ(stats.totalCreateFailures + stats.totalOpenFailures, 2u);
    EXPECT_EQ(stats.totalCreates + stats.totalOpens, 0u);
}

// The audit directory: creating there is refused for everyone; a plain open follows the read
// rule, and one that asks for writing is refused for everyone, so the audit trail cannot be
// rewritten. A refusal reaches no actor and counts nothing.
TEST_F(FacadeFilesTest, AuditDirectoryRulesOfCreateAndOpen)
{
    using namespace FacadeFilesTestLocal;
    struct Case
    {
        const char* what;
        bool isAdmin;
        std::function<void(FileSystemAspects&)> call;
        bool refused;
    };
    const std::string inside = ".zelto_audit/2026-12.log";
    const auto open = [inside](DesiredAccess::Type access, bool create) {
        return [inside, access, create](FileSystemAspects& aspects) {
            aspects.Open(inside, access, Locking(), create);
        };
    };
    const std::vector<Case> cases{
        {"create, administrator", true,
         [inside](FileSystemAspects& aspects) { aspects.Create(inside, Locking()); }, true},
        {"creating open, administrator", true, open(DesiredAccess::Read, true), true},
        {"read-only open, administrator", true, open(DesiredAccess::Read, false), false},
        {"read-only open, user", false, open(DesiredAccess::Read, false), true},
        {"writing open, administrator", true, open(DesiredAccess::Write, false), true},
        {"open for parent write, administrator", true, open(DesiredAccess::ParentWrite, false),
         true},
        {"writing open elsewhere, user", false,
         [](FileSystemAspects& aspects) {
             aspects.Open("logs/2026.log", DesiredAccess::Read | DesiredAccess::Write, Locking(),
                          false);
         },
         false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        FileSystemAspects& aspects = Build(c.isAdmin);
        const std::string thrown = Thrown<AuthorizationException>([&] { c.call(aspects); });
        EXPECT_EQ(thrown, c.refused ? "Authorization exception." : "no exception");
        EXPECT_EQ(fake->Calls().size(), c.refused ? 0u : 1u);
        const FileSystemPerformance stats = Stats();
        EXPECT_EQ(stats.totalOps + stats.totalOpFailures, c.refused ? 0u : 1u);
    }
}

// The trace-level line names the prepared path and the handle (with its snapshot); nothing is
// written at debug level.
TEST_F(FacadeFilesTest, OpenedHandleIsLoggedAtTraceLevelOnly)
{
    using namespace FacadeFilesTestLocal;
    FileSystemAspects& aspects = Build();
    aspects.OnRootPointChanged("/docs");
    fake->SetResult("Open", Handle(3));
    fake->SetResult("Create", Handle());
    {
        LogCapture capture("FileSystem", LogLevel::Trace);
        aspects.Open("report.txt", DesiredAccess::Read, Locking(), false);
        aspects.Create("new.txt", Locking());
        EXPECT_TRUE(capture.Contains(LogLevel::Trace,
                                     "FileSystemAspects::Open -> /docs/report.txt : File id: "
                                     "1:42 file handle: 7 (snapshot: 3)"));
        EXPECT_TRUE(capture.Contains(
            LogLevel::Trace, "FileSystemAspects::Create -> /docs/new.txt : File id: 1:42 file "
                             "handle: 7"));
        EXPECT_FALSE(capture.Contains(LogLevel::Trace, "(snapshot: -1)"));
    }
    LogCapture debug("FileSystem", LogLevel::Debug);
    aspects.Open("report.txt", DesiredAccess::Read, Locking(), false);
    EXPECT_TRUE(debug.GetRecords().empty());
}

// Reads land in the caller's own buffer; their counts add up in totalBytesRead, a read at the
// end adds 0, a failed read nothing; the trace holds the buffer's size before the read.
TEST_F(FacadeFilesTest, ReadsFillTheCallersBufferAndCountTheirBytes)
{
    using namespace FacadeFilesTestLocal;
    FileSystemAspects& aspects = Build();
    const FileContext context(FileId(), FileId(1, 42), -1);
    MutableBuffer buffer;
    const Tracing tracing;
    fake->SetReadData(std::string(10, 'a'));
    EXPECT_EQ(aspects.Read(context, &buffer, 0), 10u);
    fake->SetReadData(std::string(20, 'b'));
    EXPECT_EQ(aspects.Read(context, &buffer, 10), 20u);
    EXPECT_EQ(std::string(buffer.GetBegin(), 20), std::string(20, 'b'));
    fake->SetReadData("");
    EXPECT_EQ(aspects.Read(context, &buffer, 30), 0u);
    fake->SetError("Read", IoException());
    EXPECT_THROW(aspects.Read(context, &buffer, 0), IoException);

    EXPECT_EQ(fake->ReadBuffers(), (std::vector<const void*>(4, &buffer)));
    EXPECT_EQ(ArgsOf("Read")[1], (std::vector<std::string>{"1:42", "10"}));
    const std::vector<std::string> events = TakeFacadeEvents();
    const FileSystemPerformance stats = Stats();
    EXPECT_EQ(stats.totalBytesRead, 30u);
    EXPECT_EQ(stats.totalReads, 3u);
    EXPECT_EQ(stats.totalReadFailures, 1u);
    ASSERT_EQ(events.size(), 8u);
    // The second read found the 10 bytes of the first in the buffer.
    EXPECT_TRUE(EndsWith(events[2], "\"Read\", (1:42, 4294967295), 10, 10)")) << events[2];

    // A missing buffer is refused before the actor is asked.
    fake->ClearCalls();
    EXPECT_THROW(aspects.Read(context, nullptr, 0), InvalidArgumentException);
    EXPECT_TRUE(fake->Calls().empty());
}

// Writes hand over a view of the caller's bytes; their lengths add up in totalBytesWritten once
// accepted; an empty write still reaches the actor; a refused write adds nothing.
TEST_F(FacadeFilesTest, WritesPassAViewAndCountAcceptedBytes)
{
    using namespace FacadeFilesTestLocal;
    FileSystemAspects& aspects = Build();
    const FileContext context(FileId(), FileId(1, 42), 2);
    const std::string ten(10, 'x');
    const std::string twenty(20, 'y');
    const Tracing tracing;
    aspects.Write(context, MemRange(ten.data(), ten.size()), 0);
    aspects.Write(context, MemRange(twenty.data(), twenty.size()), 10);
    aspects.Write(context, MemRange(), 30);
    fake->SetError("Write", NotEnoughDiskSpaceException("cache full"));
    EXPECT_EQ(Thrown<NotEnoughDiskSpaceException>(
                  [&] { aspects.Write(context, MemRange(ten.data(), ten.size()), 0); }),
              "cache full");

    const std::vector<FakeFileSystemActor::Written> written = fake->WrittenData();
    ASSERT_EQ(written.size(), 4u);
    EXPECT_EQ(written[0].data, ten.data());
    EXPECT_EQ(written[1].data, twenty.data());
    EXPECT_EQ(written[1].bytes, twenty);
    EXPECT_EQ(written[2].bytes, "");
    EXPECT_EQ(ArgsOf("Write")[2], (std::vector<std::string>{"1:42", "0", "30"}));
    const std::vector<std::string> events = TakeFacadeEvents();
    const FileSystemPerformance stats = Stats();
    EXPECT_EQ(stats.totalBytesWritten, 30u);
    EXPECT_EQ(stats.totalWrites, 3u);
    EXPECT_EQ(stats.totalWriteFailures, 1u);
    ASSERT_EQ(events.size(), 8u);
    EXPECT_TRUE(EndsWith(events[2], "\"Write\", (1:42, 2), 10, 20)")) << events[2];
}

// A stopped facade turns every file operation away before the actor and the statistics.
TEST_F(FacadeFilesTest, StoppedFacadeTurnsEveryFileOperationAway)
{
    using namespace FacadeFilesTestLocal;
    FileSystemAspects& aspects = Build();
    const FileContext context(FileId(), FileId(1, 42), -1);
    const std::string data = "abc";
    MutableBuffer buffer;
    LockFileParams lock;
    UnlockFileParams unlock;
    aspects.Stop();
    const std::vector<std::function<void()>> calls{
        [&] { aspects.Create("a", Locking()); },
        [&] { aspects.Open("a", DesiredAccess::Read, Locking(), false); },
        [&] { aspects.Read(context, &buffer, 0); },
        [&] { aspects.Write(context, MemRange(data.data(), data.size()), 0); },
        [&] { aspects.Close(Handle()); },
        [&] { aspects.SetEndOfFile("a", 1); },
        [&] { aspects.SetEndOfFileById(context, 1); },
        [&] { aspects.FlushAll(); },
        [&] { aspects.Flush(Handle()); },
        [&] { aspects.LockByteRange(lock); },
        [&] { aspects.UnlockByteRange(unlock); },
    };
    for (std::size_t i = 0; i < calls.size(); ++i)
    {
        EXPECT_EQ(Thrown<InvalidStateException>(calls[i]),
                  "FileSystemAspects IO was already stopped.")
            << i;
    }
    EXPECT_TRUE(fake->Calls().empty());
    EXPECT_EQ(aspects.GetCallsInFlight(), 0u);
}

// Close, flush, end of file and locks: what reaches the actor, where each is counted, and a lock
// answer of false as a success.
TEST_F(FacadeFilesTest, HandleOperationsReachTheActorAndCount)
{
    using namespace FacadeFilesTestLocal;
    FileSystemAspects& aspects = Build(false, true);
    aspects.OnRootPointChanged("/team");
    const FileContext context(FileId(), FileId(1, 42), -1);
    LockFileParams lock;
    lock.handle = Handle();
    lock.offset = 100;
    lock.length = 50;
    lock.waitType = LockFileParams::WaitType::NonBlocking;
    fake->SetResult("LockByteRange", false);
    const Tracing tracing;

    aspects.Close(Handle());
    aspects.Close(Handle());
    aspects.Flush(Handle());
    aspects.FlushAll();
    aspects.SetEndOfFile(precomposedE, 12);
    aspects.SetEndOfFileById(context, 13);
    EXPECT_FALSE(aspects.LockByteRange(lock));

    EXPECT_EQ(ArgsOf("Close"), (Args{{"1:42#7"}, {"1:42#7"}}));
    EXPECT_EQ(ArgsOf("SetEndOfFile"), (Args{{"/team/" + decomposedE, "12"}}));
    EXPECT_EQ(ArgsOf("SetEndOfFileById"), (Args{{"1:42", "13"}}));
    EXPECT_EQ(ArgsOf("LockByteRange"), (Args{{"1:42#7", "100", "50", "1", "0"}}));
    const std::vector<std::string> events = TakeFacadeEvents();
    const FileSystemPerformance stats = Stats();
    EXPECT_EQ(stats.totalLocks, 1u);
    EXPECT_EQ(stats.totalLockFailures, 0u);
    EXPECT_EQ(stats.outstandingLocks, 0u);
    EXPECT_EQ(stats.totalOther, 6u);
    ASSERT_EQ(events.size(), 14u);
    EXPECT_TRUE(EndsWith(events[0], "\"Close\", (1:42, 4294967295, 7))")) << events[0];
    EXPECT_TRUE(EndsWith(events[8], "\"SetEndOfFile\", \"" + precomposedE + "\", 12)"))
        << events[8];
    EXPECT_TRUE(EndsWith(events[12], "\"LockByteRange\", (1:42, 4294967295, 7), 100, 50)"))
        << events[12];
}

// The started Flush, Close and SyncAll reach the actor as the blocking ones do, are counted and
// traced as they are, and stay in flight until their answer is taken; the actor's error reaches
// whoever takes the answer and counts as a failure; a stopped facade refuses them before the
// actor.
TEST_F(FacadeFilesTest, StartedCallsReachTheActorAndCountAsTheBlockingOnes)
{
    using namespace FacadeFilesTestLocal;
    FileSystemAspects& aspects = Build();
    struct Case
    {
        std::string op;
        std::function<void()> blocking;
        std::function<StartedFileSystemCall()> start;
    };
    const std::vector<Case> cases{
        {"Flush", [&] { aspects.Flush(Handle()); }, [&] { return aspects.StartFlush(Handle()); }},
        {"Close", [&] { aspects.Close(Handle()); }, [&] { return aspects.StartClose(Handle()); }},
        {"SyncAll", [&] { aspects.SyncAll(); }, [&] { return aspects.StartSyncAll(); }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.op);
        const Tracing tracing;
        const FileSystemPerformance before = Stats();
        c.blocking();
        const FileSystemPerformance afterBlocking = Stats();
        const std::vector<std::string> blockingEvents = OperationEvents();
        {
            StartedFileSystemCall call = c.start();
            EXPECT_EQ(aspects.GetCallsInFlight(), 1u);
            EXPECT_EQ(Stats().outstandingOps, 1u);
            call.Get();
        }
        const FileSystemPerformance afterStarted = Stats();
        EXPECT_EQ(aspects.GetCallsInFlight(), 0u);
        EXPECT_EQ(afterStarted.outstandingOps, 0u);
        EXPECT_EQ(afterBlocking.totalOps - before.totalOps, 1u);
        EXPECT_EQ(afterStarted.totalOps - afterBlocking.totalOps, 1u);
        EXPECT_EQ(afterStarted.totalOther - afterBlocking.totalOther,
                  afterBlocking.totalOther - before.totalOther);
        // The same events under the same names and with the same values, but for the operation
        // id before the name and the duration after the exit name.
        const std::vector<std::string> startedEvents = OperationEvents();
        ASSERT_EQ(startedEvents.size(), 2u);
        ASSERT_EQ(blockingEvents.size(), 2u);
        EXPECT_EQ(FromName(startedEvents[0]), FromName(blockingEvents[0]));
        EXPECT_TRUE(FromName(startedEvents[1]).starts_with("\"" + c.op + " exited\", "))
            << startedEvents[1];
        const std::vector<std::vector<std::string>> args = ArgsOf(c.op);
        ASSERT_EQ(args.size(), 2u);
        EXPECT_EQ(args[1], args[0]);

        fake->SetError(c.op, InvalidArgumentException("refused"));
        // Dropped without its answer taken: the call is waited for and counted all the same.
        c.start();
        StartedFileSystemCall failing = c.start();
        EXPECT_EQ(Thrown<InvalidArgumentException>([&] { failing.Get(); }), "refused");
        EXPECT_EQ(Stats().totalOpFailures - afterStarted.totalOpFailures, 2u);
        EXPECT_EQ(aspects.GetCallsInFlight(), 0u);
    }
    fake->ClearCalls();
    aspects.Stop();
    for (const Case& c : cases)
    {
        EXPECT_EQ(Thrown<InvalidStateException>([&] { c.start(); }),
                  "FileSystemAspects IO was already stopped.")
            << c.op;
    }
    EXPECT_TRUE(fake->Calls().empty());
    EXPECT_EQ(aspects.GetCallsInFlight(), 0u);
}

// A flush followed by its close: the close reaches the actor after the flush, failed or not,
// and is started before the flush's answer can be taken, so that it is there for the taking;
// both count as the two calls they are. A holder gone by the answer gets no close.
TEST_F(FacadeFilesTest, AFlushThenCloseSendsTheCloseAfterTheFlushHasEnded)
{
    using namespace FacadeFilesTestLocal;
    FileSystemAspects& aspects = Build();
    aspects.StartFlushThenClose(Handle(), std::weak_ptr<FileSystemCallStarts::FollowingClose>())
        .Get();
    ASSERT_EQ(fake->Calls().size(), 1u);
    EXPECT_EQ(fake->Calls()[0].op, "Flush");
    for (const bool flushFails : {false, true})
    {
        SCOPED_TRACE(flushFails);
        fake->ClearCalls();
        if (flushFails)
        {
            fake->SetError("Flush", InvalidArgumentException("refused"));
        }
        const FileSystemPerformance before = Stats();
        auto close = std::make_shared<FileSystemCallStarts::FollowingClose>();
        StartedFileSystemCall flush = aspects.StartFlushThenClose(Handle(), close);
        if (flushFails)
        {
            EXPECT_EQ(Thrown<InvalidArgumentException>([&] { flush.Get(); }), "refused");
        }
        else
        {
            EXPECT_NO_THROW(flush.Get());
        }
        ASSERT_TRUE(close->has_value()) << "the close was not started before the flush's answer";
        (*close)->Get();
        std::vector<std::string> ops;
        for (const FakeFileSystemActor::Call& call : fake->Calls())
        {
            if (call.op != "GetPerformance")
            {
                ops.push_back(call.op);
            }
        }
        EXPECT_EQ(ops, (std::vector<std::string>{"Flush", "Close"}));
        const std::vector<std::vector<std::string>> flushed = ArgsOf("Flush");
        ASSERT_EQ(flushed.size(), 1u);
        EXPECT_EQ(ArgsOf("Close"), flushed);
        const FileSystemPerformance after = Stats();
        // A failed call counts as a failure instead.
        EXPECT_EQ(after.totalOps - before.totalOps, flushFails ? 1u : 2u);
        EXPECT_EQ(after.totalOpFailures - before.totalOpFailures, flushFails ? 1u : 0u);
        EXPECT_EQ(after.outstandingOps, 0u);
        EXPECT_EQ(aspects.GetCallsInFlight(), 0u);
    }
}

// An unlock without a range traces offset and length 0 and reaches the actor as "every range";
// one with a range traces it.
TEST_F(FacadeFilesTest, UnlockTracesItsRangeOrZeros)
{
    using namespace FacadeFilesTestLocal;
    FileSystemAspects& aspects = Build();
    UnlockFileParams all;
    all.handle = Handle();
    UnlockFileParams some = all;
    some.range = UnlockFileParams::ByteRange{5, 6};
    const Tracing tracing;
    aspects.UnlockByteRange(all);
    aspects.UnlockByteRange(some);
    EXPECT_EQ(ArgsOf("UnlockByteRange"), (Args{{"1:42#7", "all"}, {"1:42#7", "5", "6"}}));
    const std::vector<std::string> events = TakeFacadeEvents();
    ASSERT_EQ(events.size(), 4u);
    EXPECT_TRUE(EndsWith(events[0], "\"UnlockByteRange\", (1:42, 4294967295, 7), 0, 0)"))
        << events[0];
    EXPECT_TRUE(EndsWith(events[2], "\"UnlockByteRange\", (1:42, 4294967295, 7), 5, 6)"))
        << events[2];
    EXPECT_EQ(Stats().totalLocks, 2u);
}

// Truncating an audit log by path is refused for everyone; by context it is not checked (the
// open that gave the context was).
TEST_F(FacadeFilesTest, SetEndOfFileInTheAuditDirectoryIsRefused)
{
    using namespace FacadeFilesTestLocal;
    FileSystemAspects& aspects = Build(true);
    EXPECT_EQ(Thrown<AuthorizationException>([&] { aspects.SetEndOfFile(".zelto_audit/a", 0); }),
              "Authorization exception.");
    EXPECT_TRUE(fake->Calls().empty());
    EXPECT_EQ(Stats().totalOther + Stats().totalOtherFailures, 0u);
}

// On an actor's fiber, on the dispatcher's only thread, reads and writes hand the caller's own
// memory to the actor as on a plain thread.
TEST_F(FacadeFilesFiberTest, ReadAndWriteOnAFiberPassTheCallersMemory)
{
    using namespace FacadeFilesTestLocal;
    FileSystemAspects& aspects = Build();
    fake->ServeFromMemory("");
    const FileContext context(FileId(), FileId(1, 42), -1);
    const std::string data = "written on a fiber";
    MutableBuffer buffer(64);
    OnFiber([&] { aspects.Write(context, MemRange(data.data(), data.size()), 4); });
    const std::size_t count = OnFiber([&] { return aspects.Read(context, &buffer, 4); });
    EXPECT_EQ(count, data.size());
    EXPECT_EQ(std::string(buffer.GetBegin(), count), data);
    const std::size_t atEnd = OnFiber([&] { return aspects.Read(context, &buffer, 100); });
    EXPECT_EQ(atEnd, 0u);
    const FileSystemPerformance stats = Stats();
    EXPECT_EQ(stats.totalBytesWritten, data.size());
    EXPECT_EQ(stats.totalBytesRead, data.size());
}
