/*
 * Drives the facade against the scripted fake actor and checks what reaches the actor, the caller,
 * the statistics, the tracer and the log. Slowness is simulated: an action set on the fake moves
 * the manual clock while a call is under way, so time-outs appear without real waiting. Mount
 * options have to be programmed before `Build`, and the counters are then compared as whole
 * vectors, so that a count in the wrong block shows up as well as a missing one. The fiber fixture
 * repeats some queries from inside an actor, where the caller shares its only thread with the
 * fake.
 */
#include "Common/BasicTypes/Exceptions.h"
#include "Common/Buffers/MutableBuffer.h"
#include "Common/LogCapture.h"
#include "Common/Profile/EventTracerManager.h"
#include "FileSystem/Auth/ShareAccess.h"
#include "FileSystem/Client/FacadeFixture.h"
#include "FileSystem/Locking/FileLockingRecords.h"

#include <boost/uuid/string_generator.hpp>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace FacadeInfoTestLocal {

using FacadeFixtureSupport::decomposedE;
using FacadeFixtureSupport::EndsWith;
using FacadeFixtureSupport::PlainMessage;
using FacadeFixtureSupport::precomposedE;
using FacadeFixtureSupport::TakeFacadeEvents;
using FacadeFixtureSupport::Tracing;
using Args = std::vector<std::vector<std::string>>;

// How many operations of each statistics block ended, successes and failures together.
std::vector<std::uint64_t> Ended(const FileSystemPerformance& p)
{
    // The position of each sum is its meaning: the first test indexes this vector with its `Block`
    // enum, so a sum moved or inserted here needs the same change there. Adding failures to
    // successes lets a case pass whether or not the fake's default answer makes the call fail
    // inside the facade.
    return {p.totalReads + p.totalReadFailures,     p.totalWrites + p.totalWriteFailures,
            p.totalOpens + p.totalOpenFailures,     p.totalCreates + p.totalCreateFailures,
            p.totalDeletes + p.totalDeleteFailures, p.totalGetInfos + p.totalGetInfoFailures,
            p.totalMoves + p.totalMoveFailures,     p.totalLocks + p.totalLockFailures,
            p.totalOther + p.totalOtherFailures};
}

class FacadeInfoTest : public FacadeFixture
{};

// Client and fake share one dispatcher thread here, so a facade call that blocked that thread
// instead of suspending the fiber would keep the fake from answering, and `OnFiber` would throw
// after 20 seconds.
class FacadeInfoFiberTest : public FacadeFiberFixture
{};

} // namespace FacadeInfoTestLocal

using FacadeInfoTestLocal::FacadeInfoFiberTest;
using FacadeInfoTestLocal::FacadeInfoTest;

// Every operation of the facade's files, entries, attributes, metadata, queries and
// synchronisation is watched under its code (the text of the time-out line) and counted in its
// block.
TEST_F(FacadeInfoTest, EveryOperationIsWatchedAndCountedUnderItsCode)
{
    using namespace FacadeInfoTestLocal;
    // Every case below moves the clock by 250 ms, well past this limit of 100, so each operation
    // has to be reported as timed out.
    MountOptions options;
    options.ioTimeout = 100;
    fake->SetResult("GetMountOptions", options);
    FileSystemAspects& aspects = Build(true);
    // The enumerators are used as indexes into the result of `Ended`, from `Read` = 0 to `Other` =
    // 8, and must keep the order of the sums there.
    enum Block
    {
        Read,
        Write,
        Open,
        Create,
        Delete,
        GetInfo,
        Move,
        Lock,
        Other
    };
    struct Case
    {
        const char* op;
        std::function<void()> call;
        // Expected text after "opCode=" in the warning. It is independent of the block: `GetSize`
        // is reported as METADATA but counted under `Other`.
        const char* code;
        Block block;
    };
    const FileContext context;
    MutableBuffer buffer;
    const FileSystem::LockingOptions locking;
    // The lambdas hold references to `aspects`, `context`, `buffer` and `locking`, which is fine
    // as long as they run inside this test. Operations that share a code still need a row each,
    // because every facade method passes its own.
    const std::vector<Case> cases{
        {"Create", [&] { aspects.Create("a", locking); }, "CREATE", Create},
        {"Open", [&] { aspects.Open("a", DesiredAccess::Read, locking, false); }, "OPEN", Open},
        {"Read", [&] { aspects.Read(context, &buffer, 0); }, "READ", Read},
        {"Write", [&] { aspects.Write(context, MemRange(), 0); }, "WRITE", Write},
        {"Close", [&] { aspects.Close(FileHandle()); }, "CLOSE", Other},
        {"SetEndOfFile", [&] { aspects.SetEndOfFile("a", 0); }, "SET_EOF", Other},
        {"SetEndOfFileById", [&] { aspects.SetEndOfFileById(context, 0); }, "SET_EOF", Other},
        {"FlushAll", [&] { aspects.FlushAll(); }, "FLUSH", Other},
        {"Flush", [&] { aspects.Flush(FileHandle()); }, "FLUSH", Other},
        {"LockByteRange", [&] { aspects.LockByteRange(LockFileParams()); }, "LOCK", Lock},
        {"UnlockByteRange", [&] { aspects.UnlockByteRange(UnlockFileParams()); }, "LOCK", Lock},
        {"CreateLink", [&] { aspects.CreateLink("t", "l"); }, "LINK", Other},
        {"ReadLink", [&] { aspects.ReadLink("l"); }, "LINK", Other},
        {"Delete", [&] { aspects.Delete("a"); }, "DELETE", Delete},
        {"ValidateDelete", [&] { aspects.ValidateDelete("a", FileId()); }, "DELETE", Delete},
        {"Move", [&] { aspects.Move("a", "b", false); }, "MOVE", Move},
        {"CreateDir", [&] { aspects.CreateDir("d"); }, "DIR", Other},
        {"DeleteDir", [&] { aspects.DeleteDir("d"); }, "DIR", Other},
        {"ReadDir", [&] { aspects.ReadDir("d"); }, "DIR", Other},
        {"ReadDirPartial", [&] { aspects.ReadDirPartial("d", Tuple(), 1); }, "DIR", Other},
        {"ListAttributes", [&] { aspects.ListAttributes("a"); }, "ATTRIBUTES", Other},
        {"ListAttributesById", [&] { aspects.ListAttributesById(context); }, "ATTRIBUTES", Other},
        {"GetAttribute", [&] { aspects.GetAttribute("a", GetAttrParams(), &buffer); }, "ATTRIBUTES",
         Other},
        {"SetAttribute", [&] { aspects.SetAttribute("a", SetAttrParams(), MemRange()); },
         "ATTRIBUTES", Other},
        {"ValidateRemoveAttribute", [&] { aspects.ValidateRemoveAttribute("a"); }, "ATTRIBUTES",
         Other},
        {"RemoveAttribute", [&] { aspects.RemoveAttribute("a", "n"); }, "ATTRIBUTES", Other},
        {"GetSize", [&] { aspects.GetSize(); }, "METADATA", Other},
        {"GetLimits", [&] { aspects.GetLimits(); }, "OTHER", Other},
        {"GetParams", [&] { aspects.GetParams(); }, "OTHER", Other},
        {"GetStatistics", [&] { aspects.GetStatistics(); }, "OTHER", Other},
        {"SyncAll", [&] { aspects.SyncAll(); }, "SYNC", Other},
        {"Sync", [&] { aspects.Sync({}); }, "SYNC", Other},
        {"SyncFolder", [&] { aspects.SyncFolder(FileId(), FileSystem::SyncDirection::Pull); },
         "SYNC", Other},
        {"SuspendSync", [&] { aspects.SuspendSync(); }, "SYNC", Other},
        {"ResumeSync", [&] { aspects.ResumeSync(); }, "SYNC", Other},
        {"SetUpdateTime", [&] { aspects.SetUpdateTime("a", 1); }, "METADATA", Other},
        {"SetUpdateTimeById", [&] { aspects.SetUpdateTimeById(context, 1); }, "METADATA", Other},
        {"SetUnixOwner", [&] { aspects.SetUnixOwner("a", UnixPermissions::Owner()); },
         "PERMISSIONS", Other},
        {"SetUnixMode", [&] { aspects.SetUnixMode("a", 0644); }, "PERMISSIONS", Other},
        {"SetUnixModeById", [&] { aspects.SetUnixModeById(FileId(1, 2), 0644); }, "PERMISSIONS",
         Other},
    };
    // The actions get their own shared pointer to the clock, so they need neither the fixture nor
    // this scope to stay alive. The clock's value is atomic because the test thread and the
    // dispatcher threads may both touch it.
    std::shared_ptr<FacadeFixtureSupport::ManualClock> manual = clock;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.op);
        fake->SetAction(c.op, [manual] { manual->nowMs += 250; });
        // The facade is shared by all cases and its counters add up, so each case compares against
        // its own starting point.
        const std::vector<std::uint64_t> before = Ended(Stats());
        LogCapture capture("FileSystem", LogLevel::Warning);
        c.call();
        EXPECT_TRUE(capture.Contains(LogLevel::Warning,
                                     std::string("opCode=") + c.code + ", checkPoint=exit"));
        // Only the block of this case may grow, and by exactly one. From all zeros, `Create`
        // (index 3) must give {0,0,0,1,0,0,0,0,0}; a second count in `Other` would fail the
        // comparison.
        std::vector<std::uint64_t> expected = before;
        ++expected[c.block];
        EXPECT_EQ(Ended(Stats()), expected);
        // Removes the delay again, so that a later case calling the same actor operation on its
        // way is not slowed by it.
        fake->ClearAction(c.op);
    }
    // One time-out for each case in total: a call reported twice would make the sum too large even
    // though its own log check passed.
    EXPECT_EQ(Stats().totalTimedoutOps, cases.size());
    EXPECT_EQ(Stats().outstandingOps, 0u);
}

// The queries' records reach the caller unchanged, from a plain thread and from a fiber; the
// parameters' text arrives intact.
TEST_F(FacadeInfoFiberTest, QueriesReturnTheActorsRecords)
{
    using namespace FacadeInfoTestLocal;
    FileSystemAspects& aspects = Build();
    // Every number in these records is different, so two fields swapped on the way would break the
    // equality.
    FsSize size{1, 2, 3, 4, 5, {6, 7, 8, 9}};
    FsLimits limits{10, 11, 12, 13, 14, 15};
    FsStats stats{20, 21, 22, size};
    FileSystemParams params;
    // 100 letters and one two-byte character make 102 bytes, so a text cut short or split inside
    // its last character would not compare equal.
    params.filespaceName = std::string(100, 'n') + precomposedE;
    params.filespaceId = boost::uuids::string_generator()("0f8fad5b-d9cb-469f-a165-70867728950e");
    fake->SetResult("GetSize", size);
    fake->SetResult("GetLimits", limits);
    fake->SetResult("GetStatistics", stats);
    fake->SetResult("GetParams", params);
    EXPECT_EQ(aspects.GetSize(), size);
    EXPECT_EQ(aspects.GetLimits(), limits);
    EXPECT_EQ(aspects.GetStatistics(), stats);
    EXPECT_EQ(aspects.GetParams(), params);
    EXPECT_EQ(OnFiber([&] { return aspects.GetParams(); }), params);
    EXPECT_EQ(OnFiber([&] { return aspects.GetSize(); }), size);
}

// Synchronisation: every call reaches the actor as given, paired or not, and counts once; the
// list is traced as one text, the folder call by its name only.
TEST_F(FacadeInfoTest, SynchronisationPassesThroughAndTracesTheList)
{
    using namespace FacadeInfoTestLocal;
    FileSystemAspects& aspects = Build();
    // Started after `Build`, and its constructor drops what the tracer held, so the event indexes
    // below begin with the first `Sync`.
    const Tracing tracing;
    aspects.Sync({});
    aspects.Sync({FileId(1, 5), FileId(), FileId(1, 6)});
    // The direction is a bare number cast to the enum; the actor must see the same 7, neither
    // checked nor replaced.
    aspects.SyncFolder(FileId(1, 9), static_cast<FileSystem::SyncDirection>(7));
    // Resuming before any suspension and suspending twice show that the facade keeps no state of
    // its own here and drops no call as redundant.
    aspects.ResumeSync();
    aspects.SuspendSync();
    aspects.SuspendSync();
    aspects.SyncAll();
    EXPECT_EQ(fake->Ops(), (std::vector<std::string>{"Sync", "Sync", "SyncFolder", "ResumeSync",
                                                     "SuspendSync", "SuspendSync", "SyncAll"}));
    // An empty list arrives as a call without arguments, and a nil id inside a list keeps its
    // place as "<nil>".
    EXPECT_EQ(ArgsOf("Sync"), (Args{{}, {"1:5", "<nil>", "1:6"}}));
    EXPECT_EQ(ArgsOf("SyncFolder"), (Args{{"1:9", "7"}}));
    const std::vector<std::string> traces = TakeFacadeEvents();
    // Each of the seven calls leaves two events, with its entry at the even index: call 0 at 0,
    // call 1 at 2 and call 2 at 4.
    ASSERT_EQ(traces.size(), 14u);
    EXPECT_TRUE(EndsWith(traces[0], "\"Sync\", \"[]\")")) << traces[0];
    EXPECT_TRUE(EndsWith(traces[2], "\"Sync\", \"[ 1:5 <nil> 1:6]\")")) << traces[2];
    EXPECT_TRUE(EndsWith(traces[4], ", \"SyncFolder\")")) << traces[4];
    EXPECT_EQ(Stats().totalOther, 7u);

    // Programmed only after the seven successes were counted, so the next call adds to the
    // failures alone.
    fake->SetError("SyncAll", RetryOperationException("hub unreachable"));
    try
    {
        aspects.SyncAll();
        FAIL() << "no exception";
    }
    catch (const RetryOperationException& error)
    {
        // Reached only if the exception kept its type across the actor boundary; any other type
        // leaves the test as an unexpected exception.
        EXPECT_EQ(PlainMessage(error), "hub unreachable");
    }
    EXPECT_EQ(Stats().totalOtherFailures, 1u);
}

// The remote upload state: the prepared path goes to the actor; no audit-directory check, no
// counter, no time-out report, also when the actor fails or is slow; the trace holds no path.
TEST_F(FacadeInfoTest, RemoteUploadStateIsNeitherCountedNorWatched)
{
    using namespace FacadeInfoTestLocal;
    // The same limit and delay that produce time-out reports in the first test, so their absence
    // here means that the call is not watched.
    MountOptions options;
    options.ioTimeout = 100;
    fake->SetResult("GetMountOptions", options);
    FileSystemAspects& aspects = Build(false, true);
    aspects.OnRootPointChanged("/team");
    fake->SetResult("GetRemoteUploadState", static_cast<FsEntryState::RemoteData>(2));
    std::shared_ptr<FacadeFixtureSupport::ManualClock> manual = clock;
    fake->SetAction("GetRemoteUploadState", [manual] { manual->nowMs += 250; });
    const Tracing tracing;
    LogCapture capture("", LogLevel::Trace);
    // The caller is no administrator and the path names the audit directory, yet the call must
    // return the actor's answer.
    EXPECT_EQ(aspects.GetRemoteUploadState(".zelto_audit/" + precomposedE),
              static_cast<FsEntryState::RemoteData>(2));
    fake->SetError("GetRemoteUploadState", IoException("store down"));
    EXPECT_THROW(aspects.GetRemoteUploadState("a"), IoException);
    // The first call's path shows both preparation steps: "/team" is put in front, and the
    // accented letter is decomposed because the facade was built with `nfd` on.
    EXPECT_EQ(ArgsOf("GetRemoteUploadState")[0],
              (std::vector<std::string>{"/team/.zelto_audit/" + decomposedE}));
    const std::vector<std::string> traces = TakeFacadeEvents();
    // Two calls with two events each: the failing call closes its trace as well.
    ASSERT_EQ(traces.size(), 4u);
    EXPECT_TRUE(EndsWith(traces[0], ", \"GetRemoteUploadState\")")) << traces[0];
    for (const LogCapture::Record& record : capture.GetRecords())
    {
        EXPECT_EQ(record.text.find("Operation timeout"), std::string::npos) << record.text;
        EXPECT_EQ(record.text.find("*** "), std::string::npos) << record.text;
    }
    // A single copy serves both checks. The nine sums cover each block's successes and failures,
    // and the overall totals would reveal a count that belongs to no block.
    const FileSystemPerformance stats = Stats();
    EXPECT_EQ(Ended(stats), std::vector<std::uint64_t>(9, 0));
    EXPECT_EQ(stats.totalOps + stats.totalOpFailures + stats.totalTimedoutOps, 0u);
}
