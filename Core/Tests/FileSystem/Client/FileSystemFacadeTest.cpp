#include "FileSystem/Client/FileSystemFacade.h"

#include "Actors/ActorSystem.h"
#include "Actors/ThreadPoolDispatcher.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/FileId/FileId.h"
#include "Common/LogCapture.h"
#include "Common/Profile/EventTracerManager.h"
#include "Common/Time/MonotonicClock.h"
#include "FileSystem/Client/FacadeFixture.h"
#include "FileSystem/Client/FakeFileSystemActor.h"
#include "Support/Actors/ScriptedActor.h"

#include <gtest/gtest.h>

#include <any>
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace AspectsFacadeTestLocal {

using path = boost::filesystem::path;
using P = FileSystemPerformance;
using FacadeFixtureSupport::decomposedE;
using FacadeFixtureSupport::ManualClock;
using FacadeFixtureSupport::PlainMessage;
using FacadeFixtureSupport::precomposedE;
using FacadeFixtureSupport::TakeFacadeEvents;

class AspectsFacadeTest : public FacadeFixture
{};

class AspectsFacadeOneThreadTest : public FacadeFiberFixture
{};

} // namespace AspectsFacadeTestLocal

using AspectsFacadeTestLocal::AspectsFacadeOneThreadTest;
using AspectsFacadeTestLocal::AspectsFacadeTest;
namespace AspectsFacadeTestNames = AspectsFacadeTestLocal;

// The path preparation: root-point join (one separator between, an absolute caller's path stays
// under the root point) and NFD of both parts.
TEST_F(AspectsFacadeTest, PreparePath)
{
    using AspectsFacadeTestLocal::decomposedE;
    using AspectsFacadeTestLocal::precomposedE;
    struct Case
    {
        std::string rootPoint;
        bool nfd;
        std::string callerPath;
        std::string expected;
    };
    const std::vector<Case> cases{
        {"", false, "a/" + precomposedE, "a/" + precomposedE},
        {"", false, "/x", "/x"},
        {"/team", false, "2/x", "/team/2/x"},
        {"/team", false, "/x", "/team/x"},
        {"/team", false, "", "/team"},
        {"", true, "a/" + precomposedE, "a/" + decomposedE},
        {"/" + precomposedE, true, precomposedE + "/x",
         "/" + decomposedE + "/" + decomposedE + "/x"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.rootPoint + " " + c.callerPath);
        FileSystemAspects& aspects = Build(false, c.nfd);
        aspects.OnRootPointChanged(c.rootPoint);
        EXPECT_EQ(aspects.PreparePath(c.callerPath).string(), c.expected);
        aspects.FileExists(c.callerPath);
        ASSERT_EQ(ArgsOf("FileExists").size(), 1u);
        EXPECT_EQ(ArgsOf("FileExists")[0][0], c.expected);
    }
    // An empty root point clears the join.
    FileSystemAspects& aspects = Build();
    aspects.OnRootPointChanged("/team");
    aspects.OnRootPointChanged("");
    EXPECT_EQ(aspects.PreparePath("x").string(), "x");
}

// Invalid UTF-8 that NFD would change is refused before the actor is asked, and uncounted.
TEST_F(AspectsFacadeTest, InvalidUtf8IsRefusedBeforeTheActor)
{
    FileSystemAspects& aspects = Build(false, true);
    EXPECT_THROW(aspects.FileExists("\xC3\xA9\xFF"), InvalidArgumentException);
    EXPECT_TRUE(fake->Calls().empty());
    EXPECT_EQ(aspects.GetPerformance().totalOps + aspects.GetPerformance().totalOpFailures, 0u);
}

TEST_F(AspectsFacadeTest, ConstructionFailsWhenMountOptionsFail)
{
    fake->SetError("GetMountOptions", InvalidStateException("not mounted"));
    try
    {
        Build();
        FAIL() << "built";
    }
    catch (const InvalidStateException& error)
    {
        EXPECT_EQ(AspectsFacadeTestNames::PlainMessage(error), "not mounted");
    }
    EXPECT_EQ(facade, nullptr);
}

// A time-out of 0 leaves the watch off; a positive one turns it on with its quarter interval.
TEST_F(AspectsFacadeTest, TimeoutOfMountOptions)
{
    Build();
    EXPECT_FALSE(facade->GetTimeoutManager()->IsEnabled());
    MountOptions options;
    options.ioTimeout = 40000;
    fake->SetResult("GetMountOptions", options);
    Build();
    EXPECT_TRUE(facade->GetTimeoutManager()->IsEnabled());
    EXPECT_EQ(facade->GetTimeoutManager()->GetCheckInterval(), 10000);
}

// An overdue operation logs its code and counts one time-out, at its end.
TEST_F(AspectsFacadeTest, OverdueOperationIsReportedAndCountedOnce)
{
    MountOptions options;
    options.ioTimeout = 100;
    fake->SetResult("GetMountOptions", options);
    FileSystemAspects& aspects = Build();
    std::shared_ptr<AspectsFacadeTestNames::ManualClock> manual = clock;
    fake->SetAction("FileExists", [manual] { manual->nowMs += 250; });
    LogCapture capture("FileSystem", LogLevel::Warning);
    aspects.FileExists("slow");
    EXPECT_TRUE(
        capture.Contains(LogLevel::Warning, "opCode=FILE_EXISTS, checkPoint=exit elapsedMs=250"));
    EXPECT_EQ(aspects.GetPerformance().totalTimedoutOps, 1u);
    aspects.OnOperationTimeout(21, 7, 3, "checkTimeout");
    EXPECT_TRUE(capture.Contains(LogLevel::Warning,
                                 "Operation timeout: opId=7, opCode=<unknown>, checkPoint="
                                 "checkTimeout elapsedMs=3"));
    EXPECT_EQ(aspects.GetPerformance().totalTimedoutOps, 1u);
}

// The administrator flag follows the user's privilege: the audit directory opens and closes.
TEST_F(AspectsFacadeTest, PrivilegeChangeUpdatesTheAdministratorFlag)
{
    FileSystemAspects& aspects = Build(false);
    fake->SetResult("DirExists", true);
    EXPECT_THROW(aspects.DirExists(".zelto_audit/2026"), AuthorizationException);
    LogCapture capture("FileSystem", LogLevel::Debug);
    aspects.OnAdminStatusChanged(true);
    EXPECT_TRUE(
        capture.Contains(LogLevel::Debug, "FileSystemAspects: Admin status updated to: true"));
    EXPECT_TRUE(aspects.DirExists(".zelto_audit/2026"));
    aspects.OnAdminStatusChanged(false);
    EXPECT_THROW(aspects.IsDirEmpty(".ZELTO_AUDIT"), AuthorizationException);
    EXPECT_EQ(ArgsOf("DirExists").size(), 1u);
    EXPECT_TRUE(ArgsOf("IsDirEmpty").empty());
}

// What each lookup sends, its answer, and where it is counted.
TEST_F(AspectsFacadeTest, LookupsReachTheActorAndCountUnderTheirCodes)
{
    FileSystemAspects& aspects = Build();
    aspects.OnRootPointChanged("/team");
    FsEntry entry;
    entry.fileId = FileId(3, 9);
    for (const char* op : {"GetEntry", "GetEntryById", "GetEntryByIdOptionallyDecrypted",
                           "GetEntryWithParentIdHint"})
    {
        fake->SetResult(op, entry);
    }
    FileContext context;
    context.fileId = FileId::AuditDir();
    EXPECT_EQ(aspects.GetEntry("a", 5).fileId, entry.fileId);
    EXPECT_EQ(aspects.GetEntryById(context).fileId, entry.fileId);
    EXPECT_EQ(aspects.GetEntryByIdOptionallyDecrypted(context).fileId, entry.fileId);
    EXPECT_EQ(aspects.GetEntryWithParentIdHint(GetEntryHintParams{}).fileId, entry.fileId);
    fake->SetResult("IsInSubtree", true);
    EXPECT_TRUE(aspects.IsInSubtree(FileId(1, 2), FileId::AuditDir()));
    fake->SetResult("IsExternalFile", true);
    EXPECT_TRUE(aspects.IsExternalFile("/x/" + AspectsFacadeTestLocal::precomposedE, 4));
    // Directory and file tests answer false as the actor says, without an exception.
    EXPECT_FALSE(aspects.FileExists("a-directory"));
    EXPECT_FALSE(aspects.DirExists("a-file"));
    EXPECT_FALSE(aspects.IsDirEmpty("full"));

    EXPECT_EQ(ArgsOf("GetEntry"), (std::vector<std::vector<std::string>>{{"/team/a", "5"}}));
    EXPECT_EQ(ArgsOf("IsExternalFile"), (std::vector<std::vector<std::string>>{
                                            {"/x/" + AspectsFacadeTestLocal::precomposedE, "4"}}));
    EXPECT_EQ(ArgsOf("IsInSubtree")[0][1], FileId::AuditDir().ToString());
    EXPECT_EQ(ArgsOf("FileExists")[0][0], "/team/a-directory");
    // No by-id audit check asks the actor.
    EXPECT_TRUE(ArgsOf("GetAccessData").empty());

    const AspectsFacadeTestNames::P p = aspects.GetPerformance();
    EXPECT_EQ(p.totalGetInfos, 5u);
    EXPECT_EQ(p.totalOther, 4u);
    EXPECT_EQ(p.totalOps, 9u);
    EXPECT_EQ(p.outstandingOps, 0u);
}

// A failing operation: the caller gets the actor's exception; counted as a failure, in the
// bands, with no time.
TEST_F(AspectsFacadeTest, FailingOperationCountsAsFailure)
{
    FileSystemAspects& aspects = Build();
    fake->SetError("GetEntry", InvalidArgumentException("no such entry"));
    try
    {
        aspects.GetEntry("missing", 0);
        FAIL() << "no exception";
    }
    catch (const InvalidArgumentException& error)
    {
        EXPECT_EQ(AspectsFacadeTestNames::PlainMessage(error), "no such entry");
    }
    const AspectsFacadeTestNames::P p = aspects.GetPerformance();
    EXPECT_EQ(p.totalGetInfoFailures, 1u);
    EXPECT_EQ(p.totalOpFailures, 1u);
    EXPECT_EQ(p.totalGetInfos + p.totalOps + p.totalOpTime + p.totalGetInfoTime, 0u);
    // Which band depends on how long the call took on a loaded machine; that it lands in one
    // of each histogram does not.
    std::uint64_t banded = 0;
    for (const auto& counts : {p.getInfoLatencies.GetCounts(), p.opsLatencies.GetCounts()})
    {
        for (const auto count : counts)
        {
            banded += count;
        }
    }
    EXPECT_EQ(banded, 2u);
}

// An internal error leaves exactly one error line before it reaches the caller.
TEST_F(AspectsFacadeTest, InternalErrorWritesOneErrorLine)
{
    FileSystemAspects& aspects = Build();
    fake->SetError("FileExists", InternalErrorException("store broken"));
    LogCapture capture("", LogLevel::Trace);
    EXPECT_THROW(aspects.FileExists("a"), InternalErrorException);
    int errorLines = 0;
    for (const LogCapture::Record& record : capture.GetRecords())
    {
        if (record.level == LogLevel::Error)
        {
            ++errorLines;
            EXPECT_EQ(record.text.rfind("InternalErrorException: ", 0), 0u) << record.text;
        }
    }
    EXPECT_EQ(errorLines, 1);
    EXPECT_TRUE(capture.Contains(LogLevel::Debug, "*** "));
}

// Refused and stopped calls reach no actor and change no counter.
TEST_F(AspectsFacadeTest, RefusedAndStoppedCallsChangeNoCounter)
{
    FileSystemAspects& aspects = Build();
    EXPECT_THROW(aspects.GetEntry(".zelto_audit", 0), AuthorizationException);
    EXPECT_THROW(aspects.FileExists("/.zelto_audit/x"), AuthorizationException);
    const AspectsFacadeTestNames::P before = aspects.GetPerformance();
    EXPECT_EQ(before.totalOps + before.totalOpFailures + before.opsLatencies.GetCounts()[0], 0u);
    aspects.Stop();
    for (const auto& call : std::vector<std::function<void()>>{
             [&] { aspects.FileExists("a"); }, [&] { aspects.GetEntryPath(FileId(1, 1), 0); },
             [&] { aspects.GetEntriesState({"a"}); }, [&] { aspects.GetPerformance(); },
             [&] { aspects.IsInSubtree(FileId(1, 1), FileId(1, 2)); }})
    {
        try
        {
            call();
            ADD_FAILURE() << "ran on a stopped facade";
        }
        catch (const InvalidStateException& error)
        {
            EXPECT_EQ(AspectsFacadeTestNames::PlainMessage(error),
                      "FileSystemAspects IO was already stopped.");
        }
    }
    EXPECT_EQ(ArgsOf("FileExists").size() + ArgsOf("GetEntryPath").size() +
                  ArgsOf("GetEntriesState").size() + ArgsOf("IsInSubtree").size(),
              0u);
    EXPECT_EQ(aspects.GetCallsInFlight(), 0u);
}

// GetEntryPath under root point /sub: relative results, the root unchanged, paths outside
// refused; never counted.
TEST_F(AspectsFacadeTest, GetEntryPathIsRelativeToTheRootPoint)
{
    FileSystemAspects& aspects = Build();
    struct Case
    {
        std::string actorPath;
        std::string expected;
        bool fails;
    };
    const std::vector<Case> cases{{"/sub/a/b", "a/b", false}, {"/sub", "", false},
                                  {"/", "/", false},          {"", "", false},
                                  {"/other/c", "", true},     {"/subx/a", "", true}};
    aspects.OnRootPointChanged("/sub");
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.actorPath);
        fake->SetResult("GetEntryPath", boost::filesystem::path(c.actorPath));
        if (c.fails)
        {
            EXPECT_THROW(aspects.GetEntryPath(FileId(2, 7), 3), InvalidArgumentException);
        }
        else
        {
            EXPECT_EQ(aspects.GetEntryPath(FileId(2, 7), 3).string(), c.expected);
        }
    }
    EXPECT_EQ(ArgsOf("GetEntryPath")[0], (std::vector<std::string>{FileId(2, 7).ToString(), "3"}));
    // No root point: the actor's path as it is.
    aspects.OnRootPointChanged("");
    fake->SetResult("GetEntryPath", boost::filesystem::path("/other/c"));
    EXPECT_EQ(aspects.GetEntryPath(FileId(2, 7), 3).string(), "/other/c");
    const AspectsFacadeTestNames::P p = aspects.GetPerformance();
    EXPECT_EQ(p.totalOps + p.totalOpFailures + p.outstandingOps, 0u);
}

// GetEntriesState joins every path under the root point, in order, without NFD.
TEST_F(AspectsFacadeTest, GetEntriesStateSendsJoinedPathsWithoutNfd)
{
    using AspectsFacadeTestLocal::precomposedE;
    FileSystemAspects& aspects = Build(false, true);
    std::vector<FsEntryState> states(3);
    fake->SetResult("GetEntriesState", states);
    aspects.OnRootPointChanged("/sub");
    EXPECT_EQ(aspects.GetEntriesState({"/a", "b/c", precomposedE}).size(), 3u);
    aspects.GetEntriesState({});
    aspects.OnRootPointChanged("");
    aspects.GetEntriesState({precomposedE});
    EXPECT_EQ(ArgsOf("GetEntriesState"),
              (std::vector<std::vector<std::string>>{
                  {"/sub/a", "/sub/b/c", "/sub/" + precomposedE}, {}, {precomposedE}}));
    const AspectsFacadeTestNames::P p = aspects.GetPerformance();
    EXPECT_EQ(p.totalOps + p.totalOpFailures, 0u);
}

// GetPerformance: the facade's head with the actor's tail; itself uncounted.
TEST_F(AspectsFacadeTest, GetPerformanceCombinesHeadAndActorTail)
{
    FileSystemAspects& aspects = Build();
    actorRecord.totalOps = 1000;
    actorRecord.notifActive = 4;
    actorRecord.notifProcessedByKind[1] = 6;
    fake->SetPerformance(&actorRecord);
    aspects.FileExists("a");
    const AspectsFacadeTestNames::P first = aspects.GetPerformance();
    EXPECT_EQ(first.totalOps, 1u);
    EXPECT_EQ(first.notifActive, 4u);
    EXPECT_EQ(first.notifProcessedByKind[1], 6u);
    EXPECT_EQ(aspects.GetPerformance().totalOps, 1u);
}

// A call in flight holds off the facade's destruction; calls after the stop are turned away.
TEST_F(AspectsFacadeTest, DestructionWaitsForCallsInFlight)
{
    Build();
    auto release = std::make_shared<std::promise<void>>();
    std::shared_future<void> released = release->get_future().share();
    auto entered = std::make_shared<std::promise<void>>();
    fake->SetAction("FileExists", [released, entered] {
        entered->set_value();
        released.wait();
    });
    fake->SetResult("FileExists", true);
    FileSystemAspects* aspects = facade.get();
    std::future<bool> call =
        std::async(std::launch::async, [aspects] { return aspects->FileExists("a"); });
    entered->get_future().wait();
    EXPECT_EQ(aspects->GetCallsInFlight(), 1u);
    std::future<void> destroyed = std::async(std::launch::async, [this] { facade.reset(); });
    // The destructor has stopped the facade and waits for the running call.
    while (true)
    {
        try
        {
            aspects->CheckStateValid();
        }
        catch (const InvalidStateException&)
        {
            break;
        }
        std::this_thread::yield();
    }
    EXPECT_THROW(aspects->DirExists("b"), InvalidStateException);
    EXPECT_EQ(destroyed.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    release->set_value();
    EXPECT_TRUE(call.get());
    destroyed.get();
}

// Audit events: none while off or without an auditor; the switch follows the auditor's record.
TEST_F(AspectsFacadeTest, AuditSwitchAndNoAuditor)
{
    FileSystemAspects& aspects = Build();
    EXPECT_FALSE(aspects.IsAuditEnabled());
    aspects.OnAuditSettingsChanged(true);
    EXPECT_TRUE(aspects.IsAuditEnabled());
    aspects.OnAuditSettingsChanged(std::nullopt);
    EXPECT_TRUE(aspects.IsAuditEnabled());
    // No auditor: nothing is posted and nothing fails.
    aspects.ReportAuditEvent(AuditOperation::Type::Pin, FileId(1, 1), "a");
    aspects.SyncHubTime(HubTimeInfo{1'800'000'000'000'000, 10});
    aspects.OnAuditSettingsChanged(false);
    EXPECT_FALSE(aspects.IsAuditEnabled());
}

// The entry trace records the caller's path and flags, not the prepared path; a stopped facade
// still writes entry and exit.
TEST_F(AspectsFacadeTest, TraceRecordsTheCallersArguments)
{
    FileSystemAspects& aspects = Build();
    aspects.OnRootPointChanged("/team");
    EventTracerManager::Enable();
    EventTracerManager::StartTracer("fs");
    AspectsFacadeTestNames::TakeFacadeEvents();
    aspects.GetEntry("docs/a", 5);
    aspects.Stop();
    EXPECT_THROW(aspects.FileExists("b"), InvalidStateException);
    const std::vector<std::string> events = AspectsFacadeTestNames::TakeFacadeEvents();
    EventTracerManager::Disable();
    ASSERT_EQ(events.size(), 4u);
    const auto endsWith = [](const std::string& text, const std::string& tail) {
        return text.size() >= tail.size() &&
               text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
    };
    EXPECT_TRUE(endsWith(events[0], ", \"GetEntry\", \"docs/a\", 5)")) << events[0];
    EXPECT_NE(events[1].find(", \"GetEntry exited\", "), std::string::npos) << events[1];
    EXPECT_TRUE(endsWith(events[2], ", \"FileExists\", \"b\")")) << events[2];
    EXPECT_NE(events[3].find(", \"FileExists exited\", "), std::string::npos) << events[3];
}

// From an actor's fiber on the dispatcher's only thread the facade suspends the fiber instead of
// blocking the thread the actor needs, and answers as it does on a plain thread.
TEST_F(AspectsFacadeOneThreadTest, FiberCallsOnTheOnlyThreadAnswerAsPlainCalls)
{
    FileSystemAspects& aspects = Build();
    aspects.OnRootPointChanged("/team");
    fake->SetResult("FileExists", true);
    const bool plain = aspects.FileExists("a");
    const bool onFiber = OnFiber([&aspects] { return aspects.FileExists("a"); });
    EXPECT_TRUE(plain);
    EXPECT_EQ(onFiber, plain);
    EXPECT_EQ(ArgsOf("FileExists"),
              (std::vector<std::vector<std::string>>{{"/team/a"}, {"/team/a"}}));
    fake->SetError("DirExists", InvalidArgumentException("bad name"));
    const std::string message = OnFiber([&aspects]() -> std::string {
        try
        {
            aspects.DirExists("a");
            return "no exception";
        }
        catch (const InvalidArgumentException& error)
        {
            return AspectsFacadeTestLocal::PlainMessage(error);
        }
    });
    EXPECT_EQ(message, "bad name");
    const FileSystemPerformance performance =
        OnFiber([&aspects] { return aspects.GetPerformance(); });
    EXPECT_EQ(performance.totalOther, 2u);
    EXPECT_EQ(performance.totalOtherFailures, 1u);
}
