/*
 * Checks the rules that guard the audit directory at two levels. The pure checks on paths, ids and
 * listings are called directly and compared with tables, while the awaiting functions run against
 * a fake file-system actor whose answers each test scripts. Because an awaiting call blocks until
 * the actor replies, the fixture moves it to a helper thread and keeps running the actor system on
 * the test thread. Refusals arrive as exceptions, which one helper turns into short strings so
 * that a table row can state its expected outcome. The fake also records the operations it
 * receives, which lets the tests pin the order and number of requests as well as the results.
 */
#include "Audit/Utils/AuditDirAccess.h"

#include "Actors/ActorStoppedException.h"
#include "Audit/Utils/AuditFsHelpers.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/LogCapture.h"
#include "FileSystem/Client/FakeFileSystemActor.h"
#include "Support/Actors/CallFromTest.h"
#include "Support/Actors/TestActorSystem.h"

#include <gtest/gtest.h>

#include <future>
#include <optional>
#include <string>
#include <vector>

namespace AuditDirAccessTestLocal {

using path = boost::filesystem::path;
using Type = AuditRestrictType;

// "pass", "refused" (AuthorizationException "Authorization exception.") or "not implemented".
template <typename Check>
std::string Outcome(Check check)
{
    // Only the two exception types below become strings. Anything else leaves the helper, so an
    // unexpected failure shows up as an exception in the test and not as an ordinary mismatch.
    try
    {
        check();
        return "pass";
    }
    catch (const AuthorizationException& error)
    {
        // The text is read through the wrapper base, reached by a cast across from the caught
        // type. The pointer form of the cast gives null when the thrown object is not wrapped, and
        // that case ends in the "without the text" string, which matches no table row.
        const auto* wrapper = dynamic_cast<const ExceptionWrapperBase*>(&error);
        return wrapper != nullptr && std::string(wrapper->GetWhat()) == "Authorization exception."
                   ? "refused"
                   : "refused without the text";
    }
    catch (const NotImplementedException& error)
    {
        // Same scheme as above: the right type with the wrong message yields a different string,
        // so a row expecting "not implemented" checks both type and text.
        const auto* wrapper = dynamic_cast<const ExceptionWrapperBase*>(&error);
        return wrapper != nullptr &&
                       std::string(wrapper->GetWhat()) == "This operation is not implemented."
                   ? "not implemented"
                   : "not implemented without the text";
    }
}

// Fills in only the name and the id, which is all the filter and status tests look at; the other
// fields keep their defaults.
FsEntry Entry(const std::string& name, const FileId& id)
{
    FsEntry entry;
    entry.name = name;
    entry.fileId = id;
    return entry;
}

// The system runs a fake file-system actor; the test thread calls through CallActor while a
// helper thread lets the actors run.
class AuditDirActorTest : public ::testing::Test
{
protected:
    AuditDirActorTest()
    {
        // The raw pointer is taken inside the factory, before ownership leaves with the returned
        // unique_ptr. The tests use it right after construction without a null check, so they rely
        // on the factory having run by then.
        fileSystem = system.CreateActorOf(system.GetDefaultDispatcher(), "FileSystem", [this] {
            auto actor = std::make_unique<FakeFileSystemActor>();
            fake = actor.get();
            return actor;
        });
    }

    // Runs the blocking call on another thread while the test thread runs the actors.
    template <typename Function>
    auto Run(Function function) -> decltype(function())
    {
        // The async policy is required. With a deferred task wait_for would report deferred and
        // never ready, so the loop below would spin forever without the function having started.
        auto future = std::async(std::launch::async, function);
        // A zero timeout only polls. Waiting here for any real time would stall the actors, and
        // with them the call the helper thread is blocked on.
        while (future.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
        {
            // The system can be idle before the helper has sent its next request, so one pass is
            // not enough; a call that sends several requests in turn needs the actors run again
            // after each reply.
            system.RunUntilIdle();
            std::this_thread::yield();
        }
        // get() hands over the value or rethrows the helper's exception on the test thread. That
        // is what lets Outcome and EXPECT_THROW wrap a Run call.
        return future.get();
    }

    // Declared ahead of the actor reference, so it is destroyed after it: members go in reverse
    // order of declaration.
    TestActorSystem system;
    // Not owned; valid only while the actor behind it is alive.
    FakeFileSystemActor* fake = nullptr;
    ActorRef fileSystem;
};

} // namespace AuditDirAccessTestLocal

using AuditDirAccessTestLocal::AuditDirActorTest;

TEST(AuditDirAccessTest, PathPredicates)
{
    using namespace AuditDirAccessTestLocal;
    // isDir means the path names the directory itself, inside means the directory or something
    // below it. A row with isDir true therefore has inside true as well.
    struct Case
    {
        const char* path;
        bool isDir;
        bool inside;
    };
    // The rows fix how paths are matched. Letter case, a leading slash, a trailing slash and a
    // trailing "/." make no difference. The name must match as a whole component, so
    // ".zelto_audit_old" is outside although it begins with the same text, and it must be the
    // first component, so "docs/.zelto_audit" is outside too.
    const std::vector<Case> cases = {
        {".zelto_audit", true, true},
        {"/.zelto_audit", true, true},
        {".zelto_audit/", true, true},
        {"/.zelto_audit/.", true, true},
        {".ZELTO_AUDIT", true, true},
        {"/.Zelto_Audit/2024/01", false, true},
        {"/.ZELTO_AUDIT/x", false, true},
        {".zelto_audit/x", false, true},
        {".zelto_audit_old", false, false},
        {".zelto_audit_old/x", false, false},
        {"docs/.zelto_audit", false, false},
        {"/docs/.zelto_audit/x", false, false},
        {"", false, false},
        {"/", false, false},
        {".", false, false},
        {"zelto_audit", false, false},
    };
    for (const Case& each : cases)
    {
        EXPECT_EQ(IsAuditDirPath(each.path), each.isDir) << each.path;
        EXPECT_EQ(IsInsideAuditDirPath(each.path), each.inside) << each.path;
    }
}

// One table over restrict type, administrator or not, and path.
TEST(AuditDirAccessTest, RuleTable)
{
    using namespace AuditDirAccessTestLocal;
    // The spellings vary on purpose: with and without leading slash, with trailing slash, in upper
    // and mixed case. The same rule is thus tried on each form, not only on the plain one.
    const char* root = "/";
    const char* dir = "/.zelto_audit";
    const char* dirUpper = ".ZELTO_AUDIT/";
    const char* month = "/.zelto_audit/2024/01";
    const char* monthMixed = ".Zelto_Audit/2024/01/log.json";
    const char* old = ".zelto_audit_old";
    const char* nested = "docs/.zelto_audit";
    struct Case
    {
        Type type;
        bool isAdmin;
        const char* path;
        const char* outcome;
    };
    // The loops and the literal rows add up to 99 cases: 4 types × 2 users × 7 paths = 56, then 3
    // types × (4 inside paths × 2 users + 3 outside paths) = 33, then 10 written out.
    std::vector<Case> cases;
    // Refused inside for everyone.
    for (Type type : {Type::Create, Type::WriteAttributes, Type::GetDirectLink, Type::PreHydrate})
    {
        for (bool admin : {true, false})
        {
            cases.push_back({type, admin, dir, "refused"});
            cases.push_back({type, admin, dirUpper, "refused"});
            cases.push_back({type, admin, month, "refused"});
            cases.push_back({type, admin, monthMixed, "refused"});
            cases.push_back({type, admin, old, "pass"});
            cases.push_back({type, admin, nested, "pass"});
            cases.push_back({type, admin, root, "pass"});
        }
    }
    // Administrators pass, others are refused inside.
    for (Type type : {Type::Read, Type::ReadAttributes, Type::Pin})
    {
        for (const char* inside : {dir, dirUpper, month, monthMixed})
        {
            cases.push_back({type, true, inside, "pass"});
            cases.push_back({type, false, inside, "refused"});
        }
        // Outside paths are tried only for the user with fewer rights, as the stricter of the two
        // cases.
        for (const char* outside : {old, nested, root})
        {
            cases.push_back({type, false, outside, "pass"});
        }
    }
    // Administrators may delete below the directory, not the directory itself.
    cases.insert(cases.end(), {
                                  {Type::Delete, true, dir, "refused"},
                                  {Type::Delete, true, dirUpper, "refused"},
                                  {Type::Delete, true, month, "pass"},
                                  {Type::Delete, true, monthMixed, "pass"},
                                  {Type::Delete, false, dir, "refused"},
                                  {Type::Delete, false, month, "refused"},
                                  {Type::Delete, false, old, "pass"},
                                  {Type::Delete, true, nested, "pass"},
                                  {static_cast<Type>(10), false, month, "pass"},
                                  {static_cast<Type>(255), false, dir, "pass"},
                              });
    // The last two rows above use type values made by a cast. They expect a pass inside the
    // directory even without administrator rights, which pins that such values are let through and
    // not refused by default.
    for (const Case& each : cases)
    {
        // The type is printed as a number so that a failing row can be found, including one whose
        // value came from a cast.
        EXPECT_EQ(Outcome([&] { CheckAuditDirAccess(each.type, each.isAdmin, each.path); }),
                  each.outcome)
            << static_cast<int>(each.type) << " admin=" << each.isAdmin << " " << each.path;
    }
}

// Move and CreateLink are refused when either path is inside, for administrators as well.
TEST(AuditDirAccessTest, MoveAndLinkCheckBothPaths)
{
    using namespace AuditDirAccessTestLocal;
    struct Case
    {
        Type type;
        const char* first;
        // Empty when the operation is given a single path, as in the Move row with nullopt, which
        // passes because its only path is outside.
        std::optional<path> second;
        const char* outcome;
    };
    const std::vector<Case> cases = {
        {Type::Move, "/a", path("/.zelto_audit/a"), "refused"},
        {Type::Move, "/.zelto_audit/a", path("/b"), "refused"},
        {Type::Move, "/.ZELTO_AUDIT", path("/b"), "refused"},
        {Type::Move, "/a", path("/b"), "pass"},
        {Type::Move, "/a", path("docs/.zelto_audit"), "pass"},
        {Type::Move, "/.zelto_audit_old/a", std::nullopt, "pass"},
        {Type::CreateLink, ".zelto_audit/x", path("/l"), "refused"},
        {Type::CreateLink, "/t", path(".zelto_audit/l"), "refused"},
        {Type::CreateLink, "/t", path("/l"), "pass"},
    };
    for (const Case& each : cases)
    {
        // The expected outcome is the same for both values, so being an administrator must not
        // change any row.
        for (bool admin : {true, false})
        {
            EXPECT_EQ(
                Outcome([&] { CheckAuditDirAccess(each.type, admin, each.first, each.second); }),
                each.outcome)
                << static_cast<int>(each.type) << " " << each.first;
        }
    }
    // Other types never consult the second path.
    EXPECT_EQ(Outcome([] { CheckAuditDirAccess(Type::Create, false, "/a", path(".zelto_audit")); }),
              "pass");
}

// The id form: the entry is inside when the answer says so (empty: outside), and it is the
// directory itself when its id is the reserved one.
TEST(AuditDirAccessTest, ByIdForm)
{
    using namespace AuditDirAccessTestLocal;
    // The reserved id and an ordinary one. Telling them apart matters only for Delete in this
    // table, where an administrator may remove entries below the directory but not the directory.
    const FileId auditDir = FileId::AuditDir();
    const FileId other(4, 99);
    struct Case
    {
        // Three states: true is inside, false is outside, and an empty value counts as outside as
        // well.
        std::optional<bool> inside;
        Type type;
        bool isAdmin;
        FileId id;
        const char* outcome;
    };
    // The two rows with an empty answer, Delete and the reserved id show the order of the rule.
    // For an administrator the id alone leads to refusal, while for another user only the inside
    // answer counts, so the same id passes. Move and CreateLink are not supported in this form and
    // throw whether the answer is true or false.
    const std::vector<Case> cases = {
        {true, Type::Read, false, other, "refused"},
        {true, Type::Read, true, other, "pass"},
        {std::nullopt, Type::Read, false, other, "pass"},
        {false, Type::WriteAttributes, true, other, "pass"},
        {true, Type::WriteAttributes, true, other, "refused"},
        {true, Type::Delete, true, other, "pass"},
        {std::nullopt, Type::Delete, true, auditDir, "refused"},
        {true, Type::Delete, false, other, "refused"},
        {std::nullopt, Type::Delete, false, auditDir, "pass"},
        {true, Type::Move, true, other, "not implemented"},
        {false, Type::CreateLink, false, other, "not implemented"},
        {true, static_cast<Type>(12), false, auditDir, "pass"},
    };
    for (const Case& each : cases)
    {
        EXPECT_EQ(Outcome([&] {
                      CheckAuditDirAccessById(each.inside, each.type, each.isAdmin, each.id);
                  }),
                  each.outcome)
            << static_cast<int>(each.type) << " admin=" << each.isAdmin;
    }
}

// The listing filter removes the audit directory and keeps the order of the rest.
TEST(AuditDirAccessTest, ListingFilterKeepsTheOrder)
{
    using namespace AuditDirAccessTestLocal;
    // Two entries carry the same name but different ids, so a filter that went by name would drop
    // both and fail the comparison below.
    std::vector<FsEntry> entries = {
        Entry("b", FileId(1, 5)), Entry(".zelto_audit", FileId::AuditDir()),
        Entry("a", FileId(1, 3)), Entry(".zelto_audit", FileId(1, 8)), Entry("c", FileId(1, 4))};
    RemoveAuditDirEntry(entries);
    std::vector<std::string> names;
    for (const FsEntry& entry : entries)
    {
        // Name and id are joined, for example "b=1:5", so one comparison covers which entries
        // remain, their ids and their order.
        names.push_back(entry.name + "=" + entry.fileId.ToString());
    }
    // A user's folder of that name with an ordinary id is not the audit directory.
    EXPECT_EQ(names, (std::vector<std::string>{"b=1:5", "a=1:3", ".zelto_audit=1:8", "c=1:4"}));
    // An empty listing must stay empty and not fail.
    std::vector<FsEntry> none;
    RemoveAuditDirEntry(none);
    EXPECT_TRUE(none.empty());
}

// The parent, name and id are compared one by one, since together they tie the reserved id to its
// place in the tree.
TEST(AuditDirAccessTest, ReservedEntryNamesTheDirectoryUnderTheRoot)
{
    using namespace AuditDirAccessTestLocal;
    const ReservedEntry entry = MakeAuditDirReservedEntry();
    EXPECT_EQ(entry.parentId, FileId::Root());
    EXPECT_EQ(entry.name, ".zelto_audit");
    EXPECT_EQ(entry.id, FileId::AuditDir());
}

// The directory status asks whether ".zelto_audit" exists, then its id.
TEST_F(AuditDirActorTest, CreationStatus)
{
    using namespace AuditDirAccessTestLocal;
    // A scripted result stays in force until it is replaced, which later steps use by changing
    // only the GetEntry answer.
    fake->SetResult("DirExists", false);
    EXPECT_EQ(Run([this] { return AwaitGetAuditDirCreationStatus(fileSystem); }),
              AuditDirCreationStatus::Missing);
    // A single operation shows that a missing directory ends the query; no entry is requested for
    // it.
    EXPECT_EQ(fake->Ops(), std::vector<std::string>{"DirExists"});

    fake->SetResult("DirExists", true);
    // The name exists but with an ordinary id, so the status must be InvalidId and not Present.
    fake->SetResult("GetEntry", Entry(".zelto_audit", FileId(1, 77)));
    EXPECT_EQ(Run([this] { return AwaitGetAuditDirCreationStatus(fileSystem); }),
              AuditDirCreationStatus::InvalidId);
    fake->SetResult("GetEntry", Entry(".zelto_audit", FileId::AuditDir()));
    EXPECT_EQ(Run([this] { return AwaitGetAuditDirCreationStatus(fileSystem); }),
              AuditDirCreationStatus::Present);
    const auto calls = fake->Calls();
    // One call from the first query and two from each of the next two: 1 + 2 + 2 = 5. This is an
    // ASSERT because the indexing below would run past the end of a shorter list.
    ASSERT_EQ(calls.size(), 5u);
    EXPECT_EQ(calls[1].args, std::vector<std::string>{".zelto_audit"});
    // Index 2 is the second query's GetEntry; its arguments are recorded as text, the path
    // followed by the flags value 0.
    EXPECT_EQ(calls[2].args, (std::vector<std::string>{".zelto_audit", "0"}));

    // The actor's failure passes unchanged.
    fake->SetError("GetEntry", InvalidArgumentException("vanished"));
    EXPECT_THROW(Run([this] { return AwaitGetAuditDirCreationStatus(fileSystem); }),
                 InvalidArgumentException);
}

// The awaited id check asks the actor first, for every type, then applies the rule to its
// answer; Move is refused as not implemented only after the answer, and the actor's failure wins.
TEST_F(AuditDirActorTest, AwaitedIdCheck)
{
    using namespace AuditDirAccessTestLocal;
    // Only the inAuditDir flag is set, the part of the answer that these checks depend on.
    ShareAccess::Access inside;
    inside.inAuditDir = true;
    fake->SetResult("GetAccessData", inside);
    EXPECT_EQ(Outcome([this] {
                  Run([this] {
                      AwaitCheckAuditDirAccessById(fileSystem, Type::WriteAttributes, true,
                                                   FileId(1, 2));
                  });
              }),
              "refused");
    // The scripted answer is unchanged, so only the type differs from the check before: an
    // administrator may read inside but not write attributes.
    EXPECT_EQ(Outcome([this] {
                  Run([this] {
                      AwaitCheckAuditDirAccessById(fileSystem, Type::Read, true, FileId(1, 2));
                  });
              }),
              "pass");
    EXPECT_EQ(Outcome([this] {
                  Run([this] {
                      AwaitCheckAuditDirAccessById(fileSystem, Type::Move, true, FileId(1, 2));
                  });
              }),
              "not implemented");
    // Three checks, three requests. The Move check is counted too, which proves it asked the actor
    // before it was refused.
    EXPECT_EQ(fake->Ops().size(), 3u);

    // A default answer stands for an entry outside. WriteAttributes is refused to everyone inside,
    // so a pass for a non-administrator can only come from the new answer.
    fake->SetResult("GetAccessData", ShareAccess::Access());
    EXPECT_EQ(Outcome([this] {
                  Run([this] {
                      AwaitCheckAuditDirAccessById(fileSystem, Type::WriteAttributes, false,
                                                   FileId(1, 2));
                  });
              }),
              "pass");

    // Move is used again because it would otherwise end as not implemented; seeing
    // InvalidArgumentException instead shows that the request's failure comes first.
    fake->SetError("GetAccessData", InvalidArgumentException("unknown id"));
    EXPECT_THROW(
        Run([this] { AwaitCheckAuditDirAccessById(fileSystem, Type::Move, true, FileId(1, 2)); }),
        InvalidArgumentException);
    const auto calls = fake->Calls();
    EXPECT_EQ(calls.back().args, std::vector<std::string>{"1:2"});
}

// Directories along a path are made shallowest first and only where missing; a failing Close
// after a made directory is logged and reaches the caller, and the walk stops there.
TEST_F(AuditDirActorTest, CreateDirectoriesMakesOnlyWhatIsMissing)
{
    using namespace AuditDirAccessTestLocal;
    // The answer depends on the path asked for, and only the top directory exists. The explicit
    // std::any return type is needed because the comparison yields a bool, which would otherwise
    // be the lambda's type.
    fake->SetAnswer("DirExists", [](const std::vector<std::string>& args) -> std::any {
        return args[0] == ".zelto_audit";
    });
    Run([this] {
        AwaitCreateDirectories(fileSystem, ".zelto_audit/2024/05");
        return 0;
    });
    // The top level costs one DirExists; each of the two missing levels costs DirExists, CreateDir
    // and Close, so 1 + 3 + 3 = 7. The handle from CreateDir is closed before the next level is
    // looked at. The CreateDir calls therefore sit at indexes 2 and 5, which the argument checks
    // below use.
    EXPECT_EQ(fake->Ops(), (std::vector<std::string>{"DirExists", "DirExists", "CreateDir", "Close",
                                                     "DirExists", "CreateDir", "Close"}));
    const auto calls = fake->Calls();
    EXPECT_EQ(calls[2].args, std::vector<std::string>{".zelto_audit/2024"});
    EXPECT_EQ(calls[5].args, std::vector<std::string>{".zelto_audit/2024/05"});

    // Forgets the seven recorded calls, so that the next comparison sees only the second walk.
    fake->ClearCalls();
    fake->SetAnswer("DirExists", [](const std::vector<std::string>&) -> std::any { return true; });
    Run([this] {
        AwaitCreateDirectories(fileSystem, ".zelto_audit/2024/05");
        return 0;
    });
    // With every level present there is one question per level and nothing is created or closed.
    EXPECT_EQ(fake->Ops(), (std::vector<std::string>{"DirExists", "DirExists", "DirExists"}));

    fake->ClearCalls();
    fake->SetAnswer("DirExists", [](const std::vector<std::string>&) -> std::any { return false; });
    fake->SetError("Close", InvalidArgumentException("close failed"));
    // Has to exist before the call below, since it can only collect what is logged during its
    // lifetime.
    LogCapture capture("", LogLevel::Fatal);
    EXPECT_THROW(Run([this] {
                     AwaitCreateDirectories(fileSystem, "a/b");
                     return 0;
                 }),
                 InvalidArgumentException);
    // The message names "a", the level whose Close failed, and not the full path that was
    // requested.
    EXPECT_TRUE(capture.Contains(LogLevel::Fatal, "Failed to create directory \"a\": "));
    // No second DirExists appears, so "a/b" was never looked at after the failure on "a".
    EXPECT_EQ(fake->Ops(), (std::vector<std::string>{"DirExists", "CreateDir", "Close"}));
}
