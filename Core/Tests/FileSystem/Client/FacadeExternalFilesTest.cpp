/*
 * Drives the facade's calls for external files and direct links against a fake actor that records
 * each call and answers with the results or errors a test has set. A test builds the facade
 * through its fixture, sets the root point and the fake's answers where needed, makes the calls,
 * and then compares three records: the arguments the fake received, the facade's trace events and
 * log lines, and its performance counters. The counters only grow between two looks at them, so a
 * snapshot type folds them into sums that can be subtracted before and after a call.
 */
#include "Audit/Utils/AuditDirAccess.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/LogCapture.h"
#include "FileSystem/Client/FacadeFixture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

namespace FacadeExternalFilesTestLocal {

using FacadeFixtureSupport::decomposedE;
using FacadeFixtureSupport::EndsWith;
using FacadeFixtureSupport::precomposedE;
using FacadeFixtureSupport::Refusal;
using FacadeFixtureSupport::TakeFacadeEvents;
using FacadeFixtureSupport::Thrown;
using FacadeFixtureSupport::Tracing;
using Args = std::vector<std::vector<std::string>>;

// Operations of the create, get-info and other blocks that ended, and of every block.
struct Ended
{
    std::uint64_t create = 0;
    std::uint64_t getInfo = 0;
    std::uint64_t other = 0;
    // Read from the facade's overall counters, not added up from the blocks, so a call counted in
    // a block but not overall, or the reverse, shows as a mismatch.
    std::uint64_t all = 0;
    // Every other block together.
    std::uint64_t rest = 0;
    // Number of samples over all latency bands; one timed operation raises it by one, whichever
    // band it falls in.
    std::uint64_t getInfoBands = 0;
    std::uint64_t opsBands = 0;
    // Already part of `all`; kept apart so that a test can tell a failed operation from a
    // successful one.
    std::uint64_t failures = 0;

    // Adds successes and failures of a block, so one ended operation moves its sum by exactly one
    // however it ended. An operation still running is in none of the sums.
    explicit Ended(const FileSystemPerformance& p)
        : create(p.totalCreates + p.totalCreateFailures)
        , getInfo(p.totalGetInfos + p.totalGetInfoFailures)
        , other(p.totalOther + p.totalOtherFailures)
        , all(p.totalOps + p.totalOpFailures)
        , rest(p.totalReads + p.totalReadFailures + p.totalWrites + p.totalWriteFailures +
               p.totalOpens + p.totalOpenFailures + p.totalDeletes + p.totalDeleteFailures +
               p.totalMoves + p.totalMoveFailures + p.totalLocks + p.totalLockFailures)
        , getInfoBands(Sum(p.getInfoLatencies.GetCounts()))
        , opsBands(Sum(p.opsLatencies.GetCounts()))
        , failures(p.totalOpFailures)
    {}

    static std::uint64_t Sum(const std::vector<std::uint64_t>& counts)
    {
        // The type of the start value is the type of the running sum; a plain 0 would add up in
        // int and narrow each step.
        return std::accumulate(counts.begin(), counts.end(), std::uint64_t{0});
    }
};

class FacadeExternalFilesTest : public FacadeFixture
{};

// A suite of its own, since googletest wants all tests of one suite to share one fixture class and
// this one brings OnFiber.
class FacadeExternalFilesFiberTest : public FacadeFiberFixture
{};

} // namespace FacadeExternalFilesTestLocal

using FacadeExternalFilesTestLocal::FacadeExternalFilesFiberTest;
using FacadeExternalFilesTestLocal::FacadeExternalFilesTest;

// Each operation hands the actor the path under the root point in NFD and its other arguments
// as given (an empty size or metadata stays empty, 0 stays 0), is counted in its own block only,
// and leaves nothing in the event trace although the tracer records.
TEST_F(FacadeExternalFilesTest, OperationsPassPreparedPathAndArgumentsAndCountWithoutTrace)
{
    using namespace FacadeExternalFilesTestLocal;
    FileSystemAspects& aspects = Build(true, true);
    // Set before the first case, so every path expected below begins with "/team/".
    aspects.OnRootPointChanged("/team");
    // Holds "//" and a query, which must arrive untouched: path preparation turns "d//f" into
    // "d/f", and the same treatment would break this text.
    const std::string url = "https://host/a?X-Amz-Signature=abc";
    // Names the one block counter that a case must raise; the other two must stay.
    enum Block
    {
        Create,
        GetInfo,
        Other
    };
    // `args` is the call as the fake writes it down, in text: "none" for an empty optional,
    // "12,etag-1" for a size with a checksum.
    struct Case
    {
        const char* what;
        std::function<void()> call;
        const char* op;
        std::vector<std::string> args;
        Block block;
    };
    // The calls capture `aspects` and `url` by reference, so both must outlive this list. The
    // object key "dir/a b+%" is expected back as it is, without any escaping.
    const std::vector<Case> cases{
        {"single object without metadata",
         [&] { aspects.CreateSingleObjectFile(precomposedE, "store", "dir/a b+%", std::nullopt); },
         "CreateSingleObjectFile",
         {"/team/" + decomposedE, "store", "dir/a b+%", "none"},
         Create},
        {"single object with size and checksum",
         [&] {
             aspects.CreateSingleObjectFile("d//f", "store", "k",
                                            SingleObjectFileMetadata{12, "etag-1"});
         },
         "CreateSingleObjectFile",
         {"/team/d/f", "store", "k", "12,etag-1"},
         Create},
        {"single object with size 0 and no checksum",
         [&] {
             // Gives "0,none", while missing metadata gives just "none"; code that took size 0 for
             // "no size" would fail here.
             aspects.CreateSingleObjectFile("f", "store", "k",
                                            SingleObjectFileMetadata{0, std::nullopt});
         },
         "CreateSingleObjectFile",
         {"/team/f", "store", "k", "0,none"},
         Create},
        {"info",
         [&] { aspects.GetExternalFileInfo(precomposedE); },
         "GetExternalFileInfo",
         {"/team/" + decomposedE},
         GetInfo},
        {"http file without size",
         [&] { aspects.CreateHttpFile("h", url, std::nullopt); },
         "CreateHttpFile",
         {"/team/h", url, "none"},
         Create},
        {"http file of size 0",
         [&] { aspects.CreateHttpFile("h", url, 0); },
         "CreateHttpFile",
         {"/team/h", url, "0"},
         Create},
        {"url update without size",
         [&] { aspects.UpdateHttpFileUrl("h", url, std::nullopt); },
         "UpdateHttpFileUrl",
         {"/team/h", url, "none"},
         Other},
        {"url update of size 0",
         [&] { aspects.UpdateHttpFileUrl("h", url, 0); },
         "UpdateHttpFileUrl",
         {"/team/h", url, "0"},
         Other},
    };
    // Recording stays on while this object lives, so the empty traces below are not due to a
    // tracer that is off.
    const Tracing tracing;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Several cases share one operation name; without this, ArgsOf would also return the calls
        // of earlier cases.
        fake->ClearCalls();
        // The counters add up over all cases, so each case is judged by the difference from here.
        const Ended before(Stats());
        // The result is dropped on purpose: taking the events empties the trace, so the next take
        // shows this call alone.
        TakeFacadeEvents();
        c.call();
        EXPECT_TRUE(TakeFacadeEvents().empty());
        // One inner list means exactly one call of this operation; a repeated call would give two
        // lists and fail.
        EXPECT_EQ(ArgsOf(c.op), Args{c.args});
        const Ended after(Stats());
        // For the "info" case the three differences are 0, 1 and 0; for an HTTP file creation they
        // are 1, 0 and 0.
        EXPECT_EQ(after.create - before.create, c.block == Create ? 1u : 0u);
        EXPECT_EQ(after.getInfo - before.getInfo, c.block == GetInfo ? 1u : 0u);
        EXPECT_EQ(after.other - before.other, c.block == Other ? 1u : 0u);
        EXPECT_EQ(after.getInfoBands - before.getInfoBands, c.block == GetInfo ? 1u : 0u);
        EXPECT_EQ(after.all - before.all, 1u);
        EXPECT_EQ(after.opsBands - before.opsBands, 1u);
        EXPECT_EQ(after.rest, before.rest);
        // Compared with 0 and not with `before`, as no case in this test fails.
        EXPECT_EQ(after.failures, 0u);
    }
    // Each operation that was started has also been marked as ended.
    EXPECT_EQ(Stats().outstandingOps, 0u);
}

// The actor's results come back unchanged, also to a caller on an actor's fiber.
TEST_F(FacadeExternalFilesFiberTest, ResultsComeBackUnchangedOnAFiber)
{
    FileSystemAspects& aspects = Build(true);
    const ExternalFileInfo info{"dir/object", "https://store.example/dir/object", "store"};
    fake->SetResult("GetExternalFileInfo", info);
    FileHandle handle;
    // Marker values: both creating calls answer with this handle, and finding 3, 4 and 17 again
    // shows that it was passed through.
    handle.fileId = FileId(3, 4);
    handle.handleNumber = 17;
    fake->SetResult("CreateSingleObjectFile", handle);
    fake->SetResult("CreateHttpFile", handle);
    EXPECT_EQ(OnFiber([&] { return aspects.GetExternalFileInfo("f"); }), info);
    const FileHandle single =
        OnFiber([&] { return aspects.CreateSingleObjectFile("f", "s", "o", std::nullopt); });
    EXPECT_EQ(single.fileId, handle.fileId);
    EXPECT_EQ(single.handleNumber, 17u);
    EXPECT_EQ(OnFiber([&] { return aspects.CreateHttpFile("h", "http://a", 5); }).handleNumber,
              17u);
    // Returns nothing, so its proof is the entry in Ops below.
    OnFiber([&] { aspects.UpdateHttpFileUrl("h", "http://b", std::nullopt); });
    // Compares order and number too: each operation reached the actor once.
    EXPECT_EQ(fake->Ops(),
              (std::vector<std::string>{"GetExternalFileInfo", "CreateSingleObjectFile",
                                        "CreateHttpFile", "UpdateHttpFileUrl"}));
}

// With a root point, IsExternalFile asks about the caller's path as given (not joined, not NFD),
// while GetExternalFileInfo of the same path asks about the joined one.
TEST_F(FacadeExternalFilesTest, IsExternalFileSendsTheRawPathAndInfoTheJoinedOne)
{
    using namespace FacadeExternalFilesTestLocal;
    FileSystemAspects& aspects = Build(false, true);
    aspects.OnRootPointChanged("/team");
    fake->SetResult("IsExternalFile", true);
    const std::string callerPath = "docs/" + precomposedE;
    const Tracing tracing;
    EXPECT_TRUE(aspects.IsExternalFile(callerPath, 7));
    const std::vector<std::string> events = TakeFacadeEvents();
    // Stops the test here if the trace is short, since events[0] is read next.
    ASSERT_EQ(events.size(), 2u);
    // The name only: no path in the trace.
    EXPECT_TRUE(EndsWith(events[0], ", \"IsExternalFile\")")) << events[0];
    // Made after the events were taken, so it cannot disturb the check of the IsExternalFile
    // trace.
    aspects.GetExternalFileInfo(callerPath);
    EXPECT_EQ(ArgsOf("IsExternalFile"), (Args{{callerPath, "7"}}));
    EXPECT_EQ(ArgsOf("GetExternalFileInfo"), (Args{{"/team/docs/" + decomposedE}}));
    const FileSystemPerformance stats = Stats();
    // Both calls belong to the get-info block, so one of each gives 2 here and 2 overall.
    EXPECT_EQ(stats.totalGetInfos, 2u);
    EXPECT_EQ(stats.totalOps, 2u);
}

// The actor's refusals reach the caller with their own type and text; the facade logs them and
// counts a failure in the operation's block, and retries nothing.
TEST_F(FacadeExternalFilesTest, ActorFailuresPassUnchangedAndCountAsFailures)
{
    using namespace FacadeExternalFilesTestLocal;
    FileSystemAspects& aspects = Build(true);
    fake->SetError("GetExternalFileInfo",
                   InvalidArgumentException("File is not a single-object external file"));
    fake->SetError("UpdateHttpFileUrl",
                   InvalidArgumentException("The URL must use the http:// or https:// scheme"));
    fake->SetError("CreateHttpFile",
                   InvalidStateException("External files feature is not enabled"));
    // Starts before the failing calls and at the lowest level, so that their lines are caught
    // whatever level they are logged at.
    LogCapture capture("", LogLevel::Trace);
    EXPECT_EQ(Thrown<InvalidArgumentException>([&] { aspects.GetExternalFileInfo("f"); }),
              "File is not a single-object external file");
    EXPECT_EQ(
        Thrown<InvalidArgumentException>([&] { aspects.UpdateHttpFileUrl("h", "ftp://x", 3); }),
        "The URL must use the http:// or https:// scheme");
    EXPECT_EQ(Thrown<InvalidStateException>([&] { aspects.CreateHttpFile("h", "http://x", 3); }),
              "External files feature is not enabled");
    EXPECT_EQ(fake->Ops(), (std::vector<std::string>{"GetExternalFileInfo", "UpdateHttpFileUrl",
                                                     "CreateHttpFile"}));
    std::size_t logged = 0;
    for (const LogCapture::Record& record : capture.GetRecords())
    {
        // rfind with position 0 matches only at the start of the text, so "*** " further inside a
        // line is not counted.
        logged += record.text.rfind("*** ", 0) == 0 ? 1 : 0;
    }
    EXPECT_EQ(logged, 3u);
    const FileSystemPerformance stats = Stats();
    EXPECT_EQ(stats.totalGetInfoFailures, 1u);
    EXPECT_EQ(stats.totalOtherFailures, 1u);
    EXPECT_EQ(stats.totalCreateFailures, 1u);
    EXPECT_EQ(stats.totalOpFailures, 3u);
    // The counters are unsigned, so a sum of 0 proves that each one is 0: a failed call is not
    // also counted as a success.
    EXPECT_EQ(stats.totalOps + stats.totalGetInfos + stats.totalOther + stats.totalCreates, 0u);
}

// GetDirectLink hands the actor the prepared path and the version, returns its text unchanged
// and traces the caller's path, but is neither counted nor logged, also when the actor fails.
TEST_F(FacadeExternalFilesTest, GetDirectLinkCallsTheActorDirectly)
{
    using namespace FacadeExternalFilesTestLocal;
    FileSystemAspects& aspects = Build(true, true);
    aspects.OnRootPointChanged("/team");
    fake->SetResult("GetDirectLink", std::string("zeltorane://link/1/abc"));
    const Tracing tracing;
    EXPECT_EQ(aspects.GetDirectLink(precomposedE, 1), "zeltorane://link/1/abc");
    const std::vector<std::string> events = TakeFacadeEvents();
    ASSERT_EQ(events.size(), 2u);
    // The trace keeps the precomposed spelling the caller used, while the actor receives the
    // decomposed one under "/team/".
    EXPECT_NE(events[0].find(precomposedE), std::string::npos) << events[0];
    EXPECT_EQ(ArgsOf("GetDirectLink"), (Args{{"/team/" + decomposedE, "1"}}));

    // From here on the fake throws for this operation instead of returning the link set above.
    fake->SetError("GetDirectLink",
                   InvalidArgumentException("Requested Unsupported direct link version: 2"));
    LogCapture capture("", LogLevel::Trace);
    EXPECT_EQ(Thrown<InvalidArgumentException>([&] { aspects.GetDirectLink("f", 2); }),
              "Requested Unsupported direct link version: 2");
    for (const LogCapture::Record& record : capture.GetRecords())
    {
        // Looks anywhere in the line, not only at its start, so no form of the failure mark gets
        // by.
        EXPECT_EQ(record.text.find("*** "), std::string::npos) << record.text;
    }
    const FileSystemPerformance stats = Stats();
    // Covers both calls above, the one that succeeded and the one that threw.
    EXPECT_EQ(stats.totalOps + stats.totalOpFailures + stats.outstandingOps, 0u);
    EXPECT_EQ(Ended::Sum(stats.opsLatencies.GetCounts()), 0u);
}

// A direct link into the audit directory is refused for everyone, administrators included,
// before the actor is asked, and is not counted; a name that only looks like it passes.
TEST_F(FacadeExternalFilesTest, GetDirectLinkIntoTheAuditDirectoryIsRefusedForEveryone)
{
    using namespace FacadeExternalFilesTestLocal;
    for (const bool admin : {true, false})
    {
        SCOPED_TRACE(admin);
        // Each round builds anew and counts on an empty call record: the first round leaves two
        // calls behind, yet the checks below expect none and then two again.
        FileSystemAspects& aspects = Build(admin);
        // The directory itself, a path below it, and a spelling with a leading separator and
        // capitals: neither of these two differences may get around the refusal.
        for (const std::string target :
             {".zelto_audit", ".zelto_audit/2026/log", "/.ZELTO_AUDIT/x"})
        {
            EXPECT_EQ(Refusal([&] { aspects.GetDirectLink(target, 1); }),
                      "Authorization exception.")
                << target;
        }
        // Has to stand before the next two calls, which do reach the actor.
        EXPECT_TRUE(fake->Calls().empty());
        // The name is reserved only directly under the root; one level down, in "docs", it is an
        // ordinary entry.
        EXPECT_EQ(Refusal([&] { aspects.GetDirectLink("docs/.zelto_audit", 1); }), "passed");
        // The whole first component must match; sharing the beginning ".zelto_audit" is not
        // enough.
        EXPECT_EQ(Refusal([&] { aspects.GetDirectLink(".zelto_audit_old", 1); }), "passed");
        EXPECT_EQ(ArgsOf("GetDirectLink").size(), 2u);
        const FileSystemPerformance stats = Stats();
        EXPECT_EQ(stats.totalOps + stats.totalOpFailures, 0u);
    }
}

// A stopped facade refuses all six before the actor is asked.
TEST_F(FacadeExternalFilesTest, StoppedFacadeRefusesEveryOperation)
{
    using namespace FacadeExternalFilesTestLocal;
    FileSystemAspects& aspects = Build(true);
    aspects.Stop();
    // The arguments are ones the other tests use with success or close to them, and the facade is
    // an administrator's, so the stop is what is left to cause the refusal.
    const std::vector<std::function<void()>> calls{
        [&] { aspects.CreateSingleObjectFile("f", "s", "o", std::nullopt); },
        [&] { aspects.GetExternalFileInfo("f"); },
        [&] { aspects.CreateHttpFile("h", "http://a", std::nullopt); },
        [&] { aspects.UpdateHttpFileUrl("h", "http://a", 1); },
        [&] { aspects.GetDirectLink("f", 1); },
        [&] { aspects.IsExternalFile("f", 0); },
    };
    for (const std::function<void()>& call : calls)
    {
        EXPECT_EQ(Thrown<InvalidStateException>(call), "FileSystemAspects IO was already stopped.");
    }
    // Checked after all six calls, so a single one that slipped through to the actor would show.
    EXPECT_TRUE(fake->Calls().empty());
}
