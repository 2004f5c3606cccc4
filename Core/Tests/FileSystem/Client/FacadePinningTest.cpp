/*
 * Checks the pinning and pre-hydration calls of the facade from the caller's path to the actor's
 * arguments, the log line, the trace and the audit event. The main test is a table with a row for
 * each operation, run on a facade built anew each time, because every round ends by stopping it.
 * Audit events lie undelivered until `AuditEvents` runs the manual dispatcher, so an empty list
 * proves that nothing was posted. The remaining tests cover root-point handling, answers returned
 * unchanged, refusals by the actor and the quoting of paths in log lines.
 */
#include "Common/BasicTypes/Exceptions.h"
#include "Common/LogCapture.h"
#include "FileSystem/Client/FacadeFixture.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace FacadePinningTestLocal {

using FacadeFixtureSupport::decomposedE;
using FacadeFixtureSupport::EndsWith;
using FacadeFixtureSupport::PlainMessage;
using FacadeFixtureSupport::precomposedE;
using FacadeFixtureSupport::Refusal;
using FacadeFixtureSupport::TakeFacadeEvents;
using FacadeFixtureSupport::Thrown;
using FacadeFixtureSupport::Tracing;
using Args = std::vector<std::vector<std::string>>;
using Type = AuditOperation::Type;
using Kind = PinnedEntryInfo::Kind;

// The two ids differ so that an audit event or line carrying the id of the wrong outcome is
// noticed.
const FileId pinnedId(5, 1);
const FileId hydratedId(9, 2);

// The texts the facade's logger wrote below warning level: the operations' own lines.
std::vector<std::string> OwnLines(const LogCapture& capture)
{
    std::vector<std::string> lines;
    for (const LogCapture::Record& record : capture.GetRecords())
    {
        // Higher level values are more verbose, so this keeps the Info and Trace lines and drops
        // warnings, such as the time-out reports that the table test provokes on purpose.
        if (record.level > LogLevel::Warning)
        {
            lines.push_back(record.text);
        }
    }
    return lines;
}

class FacadePinningTest : public FacadeFixture
{
protected:
    // The auditor has to exist before `Build`: `Params` hands its reference to the facade, and
    // `Build` switches audit events on only when that reference is set. The answers are defaults
    // that a test may replace.
    FacadePinningTest()
    {
        UseAuditor();
        fake->SetResult("Pin", PinningOutcome{pinnedId});
        fake->SetResult("Unpin", PinningOutcome{pinnedId});
        fake->SetResult("IsPinned", true);
        fake->SetResult("GetPinnedRootIds", std::vector<FileId>{pinnedId});
        fake->SetResult("PreHydrate", PreHydrationOutcome{hydratedId});
        fake->SetResult("GetPinnedRootsInfo", std::vector<PinnedEntryInfo>{});
        fake->SetResult("GetPreHydrationRoots", std::vector<PreHydrationEntryInfo>{});
    }

    // The audit events, as kind, id and path.
    std::vector<std::string> EventTexts()
    {
        std::vector<std::string> texts;
        // The recording is not consumed: each call returns every event since the last `Build`, so
        // a test interested in new ones has to compare sizes.
        for (const AuditFsEvent& event : AuditEvents())
        {
            std::ostringstream text;
            text << event.operation.type << " " << event.operation.fileId << " "
                 << event.operation.entryPath;
            texts.push_back(text.str());
        }
        return texts;
    }
};

// Has no auditor and none of the default answers above, so its tests program what they need.
class FacadePinningFiberTest : public FacadeFiberFixture
{};

} // namespace FacadePinningTestLocal

using FacadePinningTestLocal::FacadePinningFiberTest;
using FacadePinningTestLocal::FacadePinningTest;

// Each of the seven operations: its code (in the time-out line), its audit-directory rule for
// administrators and others, what its entry trace holds, its audit event and its own line with
// the level that line needs; nothing of it before the state check passes.
TEST_F(FacadePinningTest, EachOperationRunsItsRow)
{
    using namespace FacadePinningTestLocal;
    // The limit is lower than the 250 ms each first call takes on the manual clock, which forces
    // the warning that carries the operation's code.
    MountOptions options;
    options.ioTimeout = 100;
    fake->SetResult("GetMountOptions", options);
    // What the caller passes and what the actor must get: "/team" in front and the accented letter
    // decomposed. The trace is expected to hold the first form, the line and the event the second.
    const std::string callerPath = "d/" + precomposedE;
    const std::string prepared = "/team/d/" + decomposedE;
    using Call = std::function<void(FileSystemAspects&, const std::string&)>;
    struct Case
    {
        const char* op;
        // Takes the facade as an argument because each round builds a new one; a captured
        // reference would outlive its object.
        Call call;
        const char* code;
        // For a call inside the audit directory; nullptr for an operation without a path.
        const char* admin;
        // The same call after the administrator status is withdrawn.
        const char* user;
        std::string traceTail;
        // Full text as `EventTexts` writes it, or no value when the operation must leave no audit
        // event.
        std::optional<std::string> event;
        // Empty when the operation writes no line of its own.
        std::string line;
        // The most restrictive level at which the line still appears; it is tested from both
        // sides, at this level and at one below.
        LogLevel level;
    };
    const std::string quotedPrepared = "\"" + prepared + "\"";
    const std::string pinEvent = "Pin " + pinnedId.ToString() + " " + prepared;
    const std::vector<Case> cases{
        {"Pin", [](FileSystemAspects& a, const std::string& p) { a.Pin(p); }, "PIN", "passed",
         "Authorization exception.", "\"Pin\", \"" + callerPath + "\")", pinEvent,
         "Path " + quotedPrepared + " pinned.", LogLevel::Trace},
        {"Unpin", [](FileSystemAspects& a, const std::string& p) { a.Unpin(p); }, "PIN", "passed",
         "Authorization exception.", "\"Unpin\", \"" + callerPath + "\")",
         "Unpin " + pinnedId.ToString() + " " + prepared, "Path " + quotedPrepared + " unpinned.",
         LogLevel::Trace},
        {"IsPinned", [](FileSystemAspects& a, const std::string& p) { a.IsPinned(p); }, "PIN",
         "passed", "Authorization exception.", "\"IsPinned\", \"" + callerPath + "\")",
         std::nullopt, "", LogLevel::Trace},
        {"GetPinnedRootIds", [](FileSystemAspects& a, const std::string&) { a.GetPinnedRootIds(); },
         "PIN", nullptr, nullptr, ", \"GetPinnedRootIds\")", std::nullopt, "", LogLevel::Trace},
        // Refused inside the audit directory for administrators too; the path is not traced.
        {"PreHydrate", [](FileSystemAspects& a, const std::string& p) { a.PreHydrate(p); },
         "PREHYDRATE", "Authorization exception.", "Authorization exception.", ", \"PreHydrate\")",
         "PreHydrate " + hydratedId.ToString() + " " + prepared,
         "File " + hydratedId.ToString() + " pre-hydration started.", LogLevel::Info},
        {"GetPreHydrationRoots",
         [](FileSystemAspects& a, const std::string&) { a.GetPreHydrationRoots(); }, "PREHYDRATE",
         nullptr, nullptr, ", \"GetPreHydrationRoots\")", std::nullopt, "", LogLevel::Trace},
        {"GetPinnedRootsInfo",
         [](FileSystemAspects& a, const std::string&) { a.GetPinnedRootsInfo(); }, "PIN", nullptr,
         nullptr, ", \"GetPinnedRootsInfo\")", std::nullopt, "", LogLevel::Trace},
    };
    std::shared_ptr<FacadeFixtureSupport::ManualClock> manual = clock;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.op);
        // A new facade starts with zero counters, and `Build` also empties the fake's calls and
        // the recorded events. The exact counts below depend on that.
        FileSystemAspects& aspects = Build(/*isAdmin=*/true, /*nfd=*/true);
        aspects.OnRootPointChanged("/team");
        fake->SetAction(c.op, [manual] { manual->nowMs += 250; });
        {
            // Tracing and log capture end with this block, so the calls further down run without
            // either of them.
            const Tracing tracing;
            // Captures at the row's own level: the line must be visible here and gone in the
            // quieter capture below, which together fix its level exactly.
            LogCapture capture("FileSystem", c.level);
            c.call(aspects, callerPath);
            EXPECT_TRUE(capture.Contains(LogLevel::Warning,
                                         std::string("opCode=") + c.code + ", checkPoint=exit"));
            EXPECT_EQ(OwnLines(capture), c.line.empty() ? std::vector<std::string>{}
                                                        : std::vector<std::string>{c.line});
            const std::vector<std::string> traces = TakeFacadeEvents();
            // One entry and one exit event; only the entry is compared with the row.
            ASSERT_EQ(traces.size(), 2u);
            EXPECT_TRUE(EndsWith(traces[0], c.traceTail)) << traces[0];
        }
        fake->ClearAction(c.op);
        EXPECT_EQ(EventTexts(),
                  c.event ? std::vector<std::string>{*c.event} : std::vector<std::string>{});
        // Operations without a path reach the actor without one, so there is nothing to compare
        // for them.
        if (c.admin != nullptr)
        {
            EXPECT_EQ(ArgsOf(c.op), (Args{{prepared}}));
        }
        EXPECT_EQ(Stats().totalOther, 1u);

        // One level less verbose: the call succeeds without its line.
        {
            LogCapture quieter("FileSystem", static_cast<LogLevel>(static_cast<int>(c.level) - 1));
            // This second call succeeds and is counted and audited like the first, which is why
            // the checks below work with differences.
            c.call(aspects, callerPath);
            EXPECT_EQ(OwnLines(quieter), std::vector<std::string>{});
        }

        if (c.admin != nullptr)
        {
            // Without the root point, the path used below is taken from the filespace root, where
            // the audit directory lies, and not from "/team".
            aspects.OnRootPointChanged("");
            fake->ClearCalls();
            const std::size_t eventsBefore = EventTexts().size();
            const FileSystemPerformance before = Stats();
            const auto inside = [&] { c.call(aspects, ".zelto_audit/x"); };
            EXPECT_EQ(Refusal(inside), c.admin);
            // Changes the status on the running facade, so the same lambda must now be judged by
            // the new status without a rebuild.
            aspects.OnAdminStatusChanged(false);
            EXPECT_EQ(Refusal(inside), c.user);
            // A refusal reaches no actor, is not counted and leaves no event.
            const std::size_t passed =
                (std::string(c.admin) == "passed") + (std::string(c.user) == "passed");
            // `Pin` passes for the administrator only, giving 1 + 0 = 1 call at the actor;
            // `PreHydrate` is refused both times, giving 0.
            EXPECT_EQ(ArgsOf(c.op).size(), passed);
            EXPECT_EQ(Stats().totalOther, before.totalOther + passed);
            EXPECT_EQ(Stats().totalOtherFailures, 0u);
            // An accepted call adds an event only if its operation has one: `IsPinned` passes once
            // and still adds none.
            EXPECT_EQ(EventTexts().size() - eventsBefore, c.event ? passed : 0u);
        }

        fake->ClearCalls();
        // Comes last in the round because the facade refuses its operations from here on. The
        // calls are cleared first, so the empty list afterwards shows that the state check
        // precedes any question to the actor.
        aspects.Stop();
        EXPECT_EQ(Thrown<InvalidStateException>([&] { c.call(aspects, callerPath); }),
                  "FileSystemAspects IO was already stopped.");
        EXPECT_TRUE(fake->Calls().empty());
    }
}

// Under a root point, Unpin of the root path reaches the actor as given (the filespace root),
// while Pin and IsPinned of it, and Unpin of any other path, are joined.
TEST_F(FacadePinningTest, UnpinOfTheRootPathIsNotJoined)
{
    using namespace FacadePinningTestLocal;
    FileSystemAspects& aspects = Build(true, true);
    aspects.OnRootPointChanged("/r");
    aspects.Unpin("/");
    aspects.Unpin("");
    // Preparation also removes the doubled and the trailing slash: "a//é/" under "/r" becomes
    // "/r/a/é", with the letter decomposed.
    aspects.Unpin("a//" + precomposedE + "/");
    aspects.Pin("/");
    aspects.Pin("");
    aspects.IsPinned("/");
    // The two spellings of the root stay distinct at the actor, whereas `Pin` turns both into
    // "/r".
    EXPECT_EQ(ArgsOf("Unpin"), (Args{{"/"}, {""}, {"/r/a/" + decomposedE}}));
    EXPECT_EQ(ArgsOf("Pin"), (Args{{"/r"}, {"/r"}}));
    EXPECT_EQ(ArgsOf("IsPinned"), (Args{{"/r"}}));
    const std::string id = pinnedId.ToString();
    // The event names the root as "/" even where the actor was given the empty path. Six calls
    // leave five events, since `IsPinned` posts none.
    EXPECT_EQ(EventTexts(), (std::vector<std::string>{"Unpin " + id + " /", "Unpin " + id + " /",
                                                      "Unpin " + id + " /r/a/" + decomposedE,
                                                      "Pin " + id + " /r", "Pin " + id + " /r"}));
}

// The pinned roots at or below the root point, relative to it, in the actor's order with their
// ids and kinds; everything unchanged without a root point.
TEST_F(FacadePinningTest, PinnedRootsAreMadeRelativeToTheRootPoint)
{
    using namespace FacadePinningTestLocal;
    FileSystemAspects& aspects = Build();
    // Each entry tests one rule: "/rx/y" shares only the letters of "/r" and not a whole path
    // component, "/R/D" differs in case, and "/r" is the root point itself.
    const std::vector<PinnedEntryInfo> actorList{
        {"/r/a", FileId(1, 1), Kind::Ordinary},    {"/r/b/c", FileId(2, 1), Kind::Artificial},
        {"/x", FileId(3, 1), Kind::NotAccessible}, {"/r", FileId(4, 1), Kind::NotAccessible},
        {"/rx/y", FileId(5, 1), Kind::Ordinary},   {"/R/D", FileId(6, 1), Kind::Ordinary}};
    // "/r" becomes the empty path, and "/R/D" is matched regardless of case but keeps its own
    // spelling, "D". "/x" and "/rx/y" are left out.
    const std::vector<PinnedEntryInfo> underR{{"a", FileId(1, 1), Kind::Ordinary},
                                              {"b/c", FileId(2, 1), Kind::Artificial},
                                              {"", FileId(4, 1), Kind::NotAccessible},
                                              {"D", FileId(6, 1), Kind::Ordinary}};
    struct Case
    {
        std::string rootPoint;
        std::vector<PinnedEntryInfo> actor;
        std::vector<PinnedEntryInfo> expected;
    };
    // A trailing slash on the root point changes nothing, and a deeper one shortens further: under
    // "/r/b" the entry "/r/b/c" is the only one left, as "c".
    const std::vector<Case> cases{
        {"/r", actorList, underR},
        {"/r/", actorList, underR},
        {"", actorList, actorList},
        {"/r/b", actorList, {{"c", FileId(2, 1), Kind::Artificial}}},
        {"/elsewhere", actorList, {}},
        {"/r", {}, {}},
        {"", {}, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.rootPoint);
        // The root point changes on the same facade, so each answer has to be cut to the current
        // one and not to one remembered from an earlier round.
        aspects.OnRootPointChanged(c.rootPoint);
        fake->SetResult("GetPinnedRootsInfo", c.actor);
        EXPECT_EQ(aspects.GetPinnedRootsInfo(), c.expected);
    }
    EXPECT_EQ(Stats().totalOther, cases.size());

    // A failed query passes the actor's exception on and moves only the failure counter.
    fake->SetError("GetPinnedRootsInfo", IoException("store down"));
    EXPECT_EQ(Thrown<IoException>([&] { aspects.GetPinnedRootsInfo(); }), "store down");
    EXPECT_EQ(Stats().totalOtherFailures, 1u);
}

// The queries return the actor's answers unchanged under a root point: pre-hydration roots keep
// their filespace paths and the pinned root ids are not filtered; also from a fiber.
TEST_F(FacadePinningFiberTest, QueriesPassTheActorsAnswersUnchanged)
{
    using namespace FacadePinningTestLocal;
    FileSystemAspects& aspects = Build();
    // Set so that any filtering or shortening would show: under "/r", "/x/file" would vanish and
    // "/r/a" would become "a".
    aspects.OnRootPointChanged("/r");
    // The last entry has a bare number as its state and an empty path; both must come back as they
    // are.
    const std::vector<PreHydrationEntryInfo> hydrating{
        {FileId(1, 1), PreHydrationState::Completed, "/x/file"},
        {FileId(2, 1), PreHydrationState::Failed, "/r/a"},
        {FileId(3, 1), static_cast<PreHydrationState>(7), ""}};
    // The nil id in the middle must survive: the list is neither filtered nor compacted.
    const std::vector<FileId> ids{FileId(4, 1), FileId(), FileId(5, 2)};
    fake->SetResult("GetPreHydrationRoots", hydrating);
    fake->SetResult("GetPinnedRootIds", ids);
    fake->SetResult("IsPinned", true);
    EXPECT_EQ(aspects.GetPreHydrationRoots(), hydrating);
    EXPECT_EQ(OnFiber([&] { return aspects.GetPreHydrationRoots(); }), hydrating);
    EXPECT_EQ(aspects.GetPinnedRootIds(), ids);
    EXPECT_EQ(OnFiber([&] { return aspects.GetPinnedRootIds(); }), ids);
    EXPECT_TRUE(aspects.IsPinned("a"));
    fake->SetResult("IsPinned", false);
    EXPECT_FALSE(OnFiber([&] { return aspects.IsPinned("a"); }));
    fake->SetResult("GetPinnedRootIds", std::vector<FileId>{});
    EXPECT_TRUE(aspects.GetPinnedRootIds().empty());
    // No answer for `Pin` is programmed in this fixture, and the outcome that comes back holds a
    // nil id.
    EXPECT_EQ(OnFiber([&] { return aspects.Pin("a").fileId; }), FileId());
    // Two calls each for the pre-hydration roots, the root ids and `IsPinned`, then the empty id
    // list and `Pin`: 2 + 2 + 2 + 1 + 1 = 8.
    EXPECT_EQ(Stats().totalOther, 8u);
}

// An operation the actor refuses reaches the caller with the actor's exception, writes no line
// of its own, posts no audit event and counts as a failure.
TEST_F(FacadePinningTest, ARefusalByTheActorLeavesNoLineAndNoEvent)
{
    using namespace FacadePinningTestLocal;
    FileSystemAspects& aspects = Build(true);
    struct Case
    {
        const char* op;
        // Wraps `Thrown` with the exception type of its row, since a template argument cannot be
        // stored in the table; a different type would escape and fail the test.
        std::function<std::string()> call;
        std::string expected;
    };
    fake->SetError("Pin", InvalidArgumentException("Restricted-view folders cannot be pinned."));
    fake->SetError("Unpin",
                   InvalidStateException("Unpinning child of a pinned entry is not allowed"));
    fake->SetError("PreHydrate", InvalidPathException());
    const std::vector<Case> cases{
        {"Pin", [&] { return Thrown<InvalidArgumentException>([&] { aspects.Pin("shares"); }); },
         "Restricted-view folders cannot be pinned."},
        {"Unpin", [&] { return Thrown<InvalidStateException>([&] { aspects.Unpin("a/b"); }); },
         "Unpinning child of a pinned entry is not allowed"},
        {"PreHydrate",
         [&] { return Thrown<InvalidPathException>([&] { aspects.PreHydrate("gone"); }); },
         "The path is invalid."},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.op);
        // All rows share one facade, so each measures its failure against the counters it found.
        const FileSystemPerformance before = Stats();
        std::vector<std::string> lines;
        {
            LogCapture capture("FileSystem", LogLevel::Trace);
            EXPECT_EQ(c.call(), c.expected);
            // Copied out while the capture is still alive; the block then ends the capture before
            // the comparison.
            lines = OwnLines(capture);
        }
        EXPECT_EQ(lines, std::vector<std::string>{});
        EXPECT_EQ(Stats().totalOtherFailures, before.totalOtherFailures + 1);
        EXPECT_EQ(Stats().totalOther, before.totalOther);
    }
    // Checked once for all rows: the recording holds every event since `Build`, so an event from
    // any of the three would appear here.
    EXPECT_EQ(EventTexts(), std::vector<std::string>{});
}

// The lines quote the prepared path, each '"' and '&' in it preceded by '&'; the actor and the
// audit event get the path itself.
TEST_F(FacadePinningTest, LinesQuoteThePathsTheyName)
{
    using namespace FacadePinningTestLocal;
    FileSystemAspects& aspects = Build(true);
    // Holds both characters that need marking. In the line, A&B becomes A&&B and each quote
    // becomes &", so the quote that closes the path can be told from one inside it.
    const std::string tricky = "/Team/A&B \"x\"";
    std::vector<std::string> lines;
    {
        LogCapture capture("FileSystem", LogLevel::Trace);
        aspects.Pin(tricky);
        aspects.Unpin(tricky);
        // A path of nothing but special characters: "&" becomes "&&" and the quote becomes "&"
        // plus the quote, so the line shows three ampersands and a quote.
        aspects.Pin("&\"");
        lines = OwnLines(capture);
    }
    EXPECT_EQ(lines, (std::vector<std::string>{"Path \"/Team/A&&B &\"x&\"\" pinned.",
                                               "Path \"/Team/A&&B &\"x&\"\" unpinned.",
                                               "Path \"&&&\"\" pinned."}));
    // The marking belongs to the log text only; the actor receives the path as the caller wrote
    // it.
    EXPECT_EQ(ArgsOf("Unpin"), (Args{{tricky}}));
    const std::string id = pinnedId.ToString();
    // The last event names the path with a leading slash, "/&" and a quote, although the line for
    // the same call shows it without one.
    EXPECT_EQ(EventTexts(),
              (std::vector<std::string>{"Pin " + id + " " + tricky, "Unpin " + id + " " + tricky,
                                        "Pin " + id + " /&\""}));
}
