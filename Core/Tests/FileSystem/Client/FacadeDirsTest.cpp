/*
 * Runs the facade's link, delete, move, directory and listing calls against a fake actor that is
 * scripted by operation name and records its arguments as strings. The tests then compare what
 * reached the actor with the posted audit events, the counters and the traces. Scripting comes
 * after Build, and the expected counts hold only if every Build starts with an empty call record
 * and zero counters. The auditor's events are cleared by hand where a test builds and counts them
 * in a loop.
 */
#include "Common/BasicTypes/Exceptions.h"
#include "Common/LogCapture.h"
#include "Common/Profile/EventTracerManager.h"
#include "Common/Tuple/Tuple.h"
#include "FileSystem/Client/FacadeFixture.h"

#include <gtest/gtest.h>

#include <any>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace FacadeDirsTestLocal {

using FacadeFixtureSupport::decomposedE;
using FacadeFixtureSupport::EndsWith;
using FacadeFixtureSupport::PlainMessage;
using FacadeFixtureSupport::precomposedE;
using FacadeFixtureSupport::Refusal;
using FacadeFixtureSupport::TakeFacadeEvents;
using FacadeFixtureSupport::Tracing;
using Args = std::vector<std::vector<std::string>>;
using Type = AuditOperation::Type;

// Only the name and the id are set; the other fields keep their defaults, as the listing tests
// look at names alone.
FsEntry Entry(const std::string& name, const FileId& id)
{
    FsEntry entry;
    entry.name = name;
    entry.fileId = id;
    return entry;
}

// Keeps the listing's order, so comparing the result also checks the order of entries; an empty
// page gives an empty vector.
std::vector<std::string> Names(const std::vector<FsEntry>& entries)
{
    std::vector<std::string> names;
    for (const FsEntry& entry : entries)
    {
        names.push_back(entry.name);
    }
    return names;
}

class FacadeDirsTest : public FacadeFixture
{
protected:
    // Runs in the constructor, so the auditor is chosen before a test body makes its first Build.
    FacadeDirsTest() { UseAuditor(); }
};

} // namespace FacadeDirsTestLocal

using FacadeDirsTestLocal::FacadeDirsTest;

// The link's target is never joined under the root point and is in NFD exactly from filespace
// version 8 on, whatever the facade's NFD option; the link path is prepared as every path. The
// event names the prepared link and the target; the handle comes back as the actor gave it.
TEST_F(FacadeDirsTest, LinkTargetFollowsTheFilespaceVersion)
{
    using namespace FacadeDirsTestLocal;
    // One row holds the two inputs, version and NFD option, and the target and link text the actor
    // must receive for them.
    struct Case
    {
        std::uint16_t version;
        bool nfd;
        std::string target;
        std::string link;
    };
    const std::string nfc = "../" + precomposedE;
    const std::string nfdTarget = "../" + decomposedE;
    // Versions 7 and 8 stand on both sides of the limit. In the rows {7, true} and {8, false}
    // target and link must come out in different forms, so a facade that used one switch for both
    // would fail there.
    const std::vector<Case> cases{
        {7, true, nfc, "/team/l" + decomposedE},
        {7, false, nfc, "/team/l" + precomposedE},
        {8, false, nfdTarget, "/team/l" + precomposedE},
        {11, true, nfdTarget, "/team/l" + decomposedE},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.version) + (c.nfd ? " nfd" : ""));
        FileSystemAspects& aspects = Build(false, c.nfd, FilespaceVersion(c.version));
        aspects.OnRootPointChanged("/team");
        FileHandle answered;
        answered.fileId = FileId(1, 77);
        // A marker text that no path preparation could produce: it shows that the handle's text
        // was not overwritten on the way back.
        answered.clientText = "as the actor set it";
        fake->SetResult("CreateLink", answered);
        const FileHandle handle = aspects.CreateLink(nfc, "l" + precomposedE);
        EXPECT_EQ(handle.clientText, "as the actor set it");
        // The one inner list also proves that the actor was called exactly once.
        EXPECT_EQ(ArgsOf("CreateLink"), (Args{{c.target, c.link}}));
        const std::vector<AuditFsEvent> events = AuditEvents();
        ASSERT_EQ(events.size(), 1u);
        // The event takes its id from the actor's handle and names the link first, then the
        // target, the reverse of CreateLink's parameters.
        EXPECT_EQ(events[0].operation,
                  AuditOperation(Type::SymlinkCreate, FileId(1, 77), c.link, c.target));
        // Without this the next row would find two events and fail the size check.
        auditor->events.clear();
    }
}

// Which link, deletion, move and directory calls the audit directory refuses, for an
// administrator and for anyone else; a refusal reaches no actor and counts nothing.
TEST_F(FacadeDirsTest, AuditDirectoryRulesOfEntryChanges)
{
    using namespace FacadeDirsTestLocal;
    using Call = std::function<void(FileSystemAspects&)>;
    struct Case
    {
        const char* what;
        Call call;
        bool refusedForAdmin;
        bool refusedForUser;
    };
    // The helpers return closures that run long after the helper has ended, so the paths are
    // captured by value.
    const auto link = [](std::string target, std::string linkPath) -> Call {
        return [=](FileSystemAspects& aspects) { aspects.CreateLink(target, linkPath); };
    };
    const auto move = [](std::string source, std::string destination) -> Call {
        return [=](FileSystemAspects& aspects) { aspects.Move(source, destination, false); };
    };
    const auto del = [](std::string entryPath) -> Call {
        return [=](FileSystemAspects& aspects) { aspects.Delete(entryPath); };
    };
    // An administrator may delete what lies inside the audit directory, but not the directory
    // itself, and may not move or link anything in or out. The spelling "/.ZELTO_Audit/" must
    // match too, so neither letter case nor outer slashes get past the rule.
    const std::vector<Case> cases{
        {"link to a log", link(".zelto_audit/a.log", "l"), true, true},
        {"link placed inside", link("a", ".zelto_audit/l"), true, true},
        {"link elsewhere", link("../a", "docs/l"), false, false},
        {"move into", move("a", ".zelto_audit/a"), true, true},
        {"move out of", move(".zelto_audit/a.log", "a"), true, true},
        {"move within", move(".zelto_audit/a.log", ".zelto_audit/b.log"), true, true},
        {"move the directory", move(".zelto_audit", "old"), true, true},
        {"move elsewhere", move("a", "b"), false, false},
        {"delete a log", del(".zelto_audit/a.log"), false, true},
        {"delete the directory", del(".zelto_audit"), true, true},
        {"delete the directory, other case", del("/.ZELTO_Audit/"), true, true},
        {"validate deleting a log",
         [](FileSystemAspects& aspects) { aspects.ValidateDelete(".zelto_audit/a", FileId()); },
         false, true},
        {"validate deleting the directory",
         [](FileSystemAspects& aspects) { aspects.ValidateDelete(".zelto_audit", FileId()); }, true,
         true},
        {"create a directory inside",
         [](FileSystemAspects& aspects) { aspects.CreateDir(".zelto_audit/d"); }, true, true},
        {"delete a directory inside",
         [](FileSystemAspects& aspects) { aspects.DeleteDir(".zelto_audit/d"); }, false, true},
        {"delete the directory as a directory",
         [](FileSystemAspects& aspects) { aspects.DeleteDir(".Zelto_Audit"); }, true, true},
        // Reading a link follows the read rule.
        {"read a link inside",
         [](FileSystemAspects& aspects) { aspects.ReadLink(".zelto_audit/l"); }, false, true},
    };
    for (const bool isAdmin : {true, false})
    {
        for (const Case& c : cases)
        {
            SCOPED_TRACE(std::string(c.what) + (isAdmin ? ", administrator" : ", user"));
            // A new facade for every row keeps the counts below to a single call.
            FileSystemAspects& aspects = Build(isAdmin);
            const bool refused = isAdmin ? c.refusedForAdmin : c.refusedForUser;
            EXPECT_EQ(Refusal([&] { c.call(aspects); }),
                      refused ? "Authorization exception." : "passed");
            EXPECT_EQ(fake->Calls().size(), refused ? 0u : 1u);
            const FileSystemPerformance stats = Stats();
            // Successes and failures are added, so a call that passes the rule counts as one
            // however the actor answers it.
            EXPECT_EQ(stats.totalOps + stats.totalOpFailures, refused ? 0u : 1u);
            // Events are checked only for refusals, because some calls that pass, such as
            // ValidateDelete and ReadLink, post none or are not about a change.
            if (refused)
            {
                EXPECT_TRUE(AuditEvents().empty());
            }
            auditor->events.clear();
        }
    }
}

// Each successful change posts its event with the prepared paths; a failed one and a
// ValidateDelete post nothing. The entry traces hold the caller's text.
TEST_F(FacadeDirsTest, ChangesPostTheirEvents)
{
    using namespace FacadeDirsTestLocal;
    FileSystemAspects& aspects = Build(false, true);
    aspects.OnRootPointChanged("/team");
    fake->SetResult("Delete", DeleteOutcome{FileId(1, 5)});
    fake->SetResult("DeleteDir", DeleteOutcome{FileId(1, 6)});
    fake->SetResult("Move", MoveOutcome{FileId(1, 7)});
    FileHandle dir;
    dir.fileId = FileId(1, 8);
    fake->SetResult("CreateDir", dir);
    const std::string prepared = "/team/" + decomposedE;
    // Made after the set-up, just before the calls whose events are counted below.
    const Tracing tracing;

    EXPECT_EQ(aspects.Delete(precomposedE).fileId, FileId(1, 5));
    aspects.ValidateDelete(precomposedE, FileId(1, 5));
    EXPECT_EQ(aspects.Move(precomposedE, "b", true).fileId, FileId(1, 7));
    // The scripted handle was given no client text, yet the returned one holds the prepared path;
    // CreateLink, by contrast, leaves the actor's text alone.
    EXPECT_EQ(aspects.CreateDir(precomposedE).clientText, prepared);
    EXPECT_EQ(aspects.DeleteDir(precomposedE).fileId, FileId(1, 6));
    // Set only now, so the earlier Move and Delete succeed and the next ones fail.
    fake->SetError("Move", FileExistsException());
    fake->SetError("Delete", IsDirException());
    EXPECT_THROW(aspects.Move("a", "b", false), FileExistsException);
    EXPECT_THROW(aspects.Delete("d"), IsDirException);

    // The failed Move is recorded as well: it reached the actor with prepared paths and was
    // refused there.
    EXPECT_EQ(ArgsOf("Move"),
              (Args{{prepared, "/team/b", "true"}, {"/team/a", "/team/b", "false"}}));
    EXPECT_EQ(ArgsOf("ValidateDelete"), (Args{{prepared, "1:5"}}));
    const std::vector<AuditFsEvent> events = AuditEvents();
    // Seven calls leave four events: ValidateDelete and the two failures add nothing.
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0].operation, AuditOperation(Type::FileDelete, FileId(1, 5), prepared, {}));
    EXPECT_EQ(events[1].operation,
              AuditOperation(Type::Move, FileId(1, 7), prepared, std::string("/team/b")));
    EXPECT_EQ(events[2].operation,
              AuditOperation(Type::DirectoryCreate, FileId(1, 8), prepared, {}));
    EXPECT_EQ(events[3].operation,
              AuditOperation(Type::DirectoryDelete, FileId(1, 6), prepared, {}));

    const std::vector<std::string> traces = TakeFacadeEvents();
    // Seven calls give two events each, failed ones included, and the one with the arguments comes
    // first. Call number n, counted from 0, is therefore at index 2n: ValidateDelete at 2, the
    // first Move at 4, the failed Move at 10.
    ASSERT_EQ(traces.size(), 14u);
    EXPECT_TRUE(EndsWith(traces[2], "\"ValidateDelete\", \"" + precomposedE + "\")")) << traces[2];
    // The trace writes the flag as 1 or 0, while the fake records it as "true" or "false".
    EXPECT_TRUE(EndsWith(traces[4], "\"Move\", \"" + precomposedE + "\", \"b\", 1)")) << traces[4];
    EXPECT_TRUE(EndsWith(traces[10], "\"Move\", \"a\", \"b\", 0)")) << traces[10];
    const FileSystemPerformance stats = Stats();
    EXPECT_EQ(stats.totalDeletes, 2u);
    EXPECT_EQ(stats.totalDeleteFailures, 1u);
    EXPECT_EQ(stats.totalMoves, 1u);
    EXPECT_EQ(stats.totalMoveFailures, 1u);
    EXPECT_EQ(stats.totalOther, 2u);
}

// Links: the target and link traced as given; ReadLink's answer unchanged; the trace-level lines
// only at trace level.
TEST_F(FacadeDirsTest, LinkTracesAndLogLines)
{
    using namespace FacadeDirsTestLocal;
    FileSystemAspects& aspects = Build(false, false, FilespaceVersion(11));
    aspects.OnRootPointChanged("/team");
    // The answer is decomposed and carries the root point although the facade's NFD option is off,
    // so any rewriting of it would show.
    fake->SetResult("ReadLink", boost::filesystem::path("/team/" + decomposedE));
    fake->SetResult("CreateDir", FileHandle());
    const Tracing tracing;
    {
        // The inner block ends this capture before the debug-level one starts.
        LogCapture capture("FileSystem", LogLevel::Trace);
        aspects.CreateLink("t", "l");
        EXPECT_EQ(aspects.ReadLink("l").string(), "/team/" + decomposedE);
        aspects.CreateDir("d");
        EXPECT_TRUE(capture.Contains(LogLevel::Trace, "CreateLink completed."));
        EXPECT_TRUE(capture.Contains(LogLevel::Trace, "ReadLink returned /team/" + decomposedE));
        EXPECT_TRUE(capture.Contains(LogLevel::Trace,
                                     "FileSystemAspects::CreateDir -> /team/d : File id: <nil> "
                                     "file handle: 0"));
    }
    LogCapture debug("FileSystem", LogLevel::Debug);
    aspects.CreateLink("t", "l");
    aspects.ReadLink("l");
    aspects.CreateDir("d");
    EXPECT_TRUE(debug.GetRecords().empty());
    const std::vector<std::string> traces = TakeFacadeEvents();
    ASSERT_GE(traces.size(), 2u);
    EXPECT_TRUE(EndsWith(traces[0], "\"CreateLink\", \"t\", \"l\")")) << traces[0];
    // Three calls made twice; all of them count as other operations.
    EXPECT_EQ(Stats().totalOther, 6u);
}

// The audit directory leaves every listing of a user who is not an administrator: the whole list,
// and each page, where the page that held it comes back empty with the actor's continuation.
TEST_F(FacadeDirsTest, ListingsHideTheAuditDirectoryFromUsers)
{
    using namespace FacadeDirsTestLocal;
    const std::vector<FsEntry> root{Entry("a", FileId(1, 10)),
                                    Entry(".zelto_audit", FileId::AuditDir()),
                                    Entry("b", FileId(1, 11)), Entry("c", FileId(1, 12))};
    // The continuation of the page that ends before entry i is a tuple whose size tells i; the
    // last page's is empty.
    std::map<std::string, std::size_t> nextOf{{"0", 0}};
    std::vector<Tuple> cursors{Tuple()};
    for (std::size_t i = 1; i < root.size(); ++i)
    {
        // A string of i characters gives each cursor a size of its own, which keeps the map's keys
        // distinct.
        cursors.push_back(MakeTuple(std::string(i, 'x')));
        nextOf[std::to_string(cursors.back().GetSize())] = i;
    }
    // cursors[4] follows the last entry. It is empty like the first one, so a caller that went on
    // with it would start the listing again.
    cursors.push_back(Tuple());
    for (const bool isAdmin : {false, true})
    {
        SCOPED_TRACE(isAdmin ? "administrator" : "user");
        Build(isAdmin);
        fake->SetResult("ReadDir", root);
        fake->SetAnswer("ReadDirPartial", [&](const std::vector<std::string>& args) -> std::any {
            // An unknown cursor makes at() throw, so a continuation changed by the facade cannot
            // pass unnoticed.
            const std::size_t at = nextOf.at(args[1]);
            return ReadDirResult{{root[at]}, cursors[at + 1]};
        });
        std::vector<std::string> expected{"a", ".zelto_audit", "b", "c"};
        if (!isAdmin)
        {
            expected.erase(expected.begin() + 1);
        }
        EXPECT_EQ(Names(facade->ReadDir("")), expected);

        std::vector<std::string> paged;
        std::vector<std::size_t> pageSizes;
        Tuple cursor;
        // The empty cursor means both start and end, so the test for it must come after the first
        // read.
        do
        {
            ReadDirResult page = facade->ReadDirPartial("/", cursor, 1);
            pageSizes.push_back(page.entries.size());
            for (const std::string& name : Names(page.entries))
            {
                paged.push_back(name);
            }
            cursor = page.cursor;
        } while (cursor.GetSize() != 0);
        EXPECT_EQ(paged, expected);
        // The user's second page is empty but not the last: a caller must stop on the cursor,
        // never on an empty page.
        EXPECT_EQ(pageSizes, (isAdmin ? std::vector<std::size_t>{1, 1, 1, 1}
                                      : std::vector<std::size_t>{1, 0, 1, 1}));
        // Four reads for a user too: the facade does not ask the actor again to fill the emptied
        // page.
        EXPECT_EQ(ArgsOf("ReadDirPartial").size(), 4u);
        EXPECT_EQ(ArgsOf("ReadDirPartial")[0], (std::vector<std::string>{"/", "0", "1"}));
    }
}

// Listing inside the audit directory: refused for a user before any actor call, given to an
// administrator; the trace holds the caller's path and neither the cursor nor the count.
TEST_F(FacadeDirsTest, ListingInsideTheAuditDirectory)
{
    using namespace FacadeDirsTestLocal;
    FileSystemAspects& user = Build(false);
    EXPECT_EQ(Refusal([&] { user.ReadDir(".zelto_audit"); }), "Authorization exception.");
    EXPECT_EQ(Refusal([&] { user.ReadDirPartial(".zelto_audit/2026", Tuple(), 5); }),
              "Authorization exception.");
    // Checked before the next Build, while the fake still belongs to the user's facade.
    EXPECT_TRUE(fake->Calls().empty());
    EXPECT_EQ(Stats().totalOther + Stats().totalOtherFailures, 0u);

    FileSystemAspects& admin = Build(true);
    admin.OnRootPointChanged("/team");
    fake->SetResult("ReadDir", std::vector<FsEntry>{Entry("2026.log", FileId(1, 3))});
    const Tracing tracing;
    EXPECT_EQ(Names(admin.ReadDir(".zelto_audit")), (std::vector<std::string>{"2026.log"}));
    admin.ReadDirPartial("x", MakeTuple(std::string("abc")), 9);
    EXPECT_EQ(ArgsOf("ReadDir"), (Args{{"/team/.zelto_audit"}}));
    const std::vector<std::string> traces = TakeFacadeEvents();
    ASSERT_EQ(traces.size(), 4u);
    // The match includes the closing bracket right after the path, which proves that nothing
    // follows it; the path lacks the "/team" that the actor received.
    EXPECT_TRUE(EndsWith(traces[0], "\"ReadDir\", \".zelto_audit\")")) << traces[0];
    EXPECT_TRUE(EndsWith(traces[2], "\"ReadDirPartial\", \"x\")")) << traces[2];
}
