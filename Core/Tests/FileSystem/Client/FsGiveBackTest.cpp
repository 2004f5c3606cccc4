#include "Actors/CallActor.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/LogCapture.h"
#include "FileSystem/Client/FsMutationTestSupport.h"
#include "FileSystem/Client/FsOpenTestSupport.h"
#include "FileSystem/Locking/FileLockingControl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <exception>
#include <functional>
#include <string>
#include <vector>

namespace FsGiveBackTestLocal {

using FsMutationTest::CommitFailingActor;
using FsOpenTest::FsOpenWorld;
using FsOpenTest::Locking;
using FsOpenTest::Outcome;
using FsOpenTest::ProbedFileSystemActor;
using KeyRangeLocking::LockType;
using path = boost::filesystem::path;

// The four operations that take a lock or a handle before their main step, over an actor whose
// metadata commits can be made to fail and with "indd" as the locking extension.
class FsGiveBackTest : public testing::Test
{
public:
    void SetUp() override
    {
        w.w.world.options.shares = {
            FsEntriesTest::FsEntriesWorld::RootShare(Permissions{Permissions::Full})};
        ASSERT_TRUE(w.w.world.Start<CommitFailingActor>());
        w.w.world.lockingLog->fileSystem = w.w.world.actor;
        w.Do([](ProbedFileSystemActor& actor) {
            actor.lockingExtensions.SetExtensions("indd", false);
        });
    }

    void FailCommits(bool fail) { w.w.world.ActorOfHost<CommitFailingActor>().failCommits = fail; }

    std::uint64_t FailedCleanups()
    {
        return w.Do([](ProbedFileSystemActor& actor) { return actor.failedCleanups; });
    }

    FsOpenWorld w;
};

// One of the four operations: `prepare` makes its entries (and, when the body is to fail, the
// reason), `run` calls it; the entry at `kept(name)` exists afterwards exactly when `keptAfter`.
struct Operation
{
    const char* name;
    // The name the give-back is logged under.
    const char* logged;
    // The locking actor's operation that gives back.
    const char* giveBack;
    const char* bodyFailure;
    std::function<void(FsGiveBackTest&, const std::string& name, bool failBody)> prepare;
    std::function<void(FsGiveBackTest&, const std::string& name, bool failBody)> run;
    std::function<std::string(const std::string& name)> kept;
    // Whether that entry exists after a body that succeeded / failed.
    bool keptAfterSuccess;
    bool keptAfterFailure;
};

TEST_F(FsGiveBackTest, EveryOperationGivesBackOnceAfterItsBodyWhateverHappens)
{
    const std::uint64_t limit = w.Call(&FileSystem::GetParams).fileSizeLimit;
    const std::vector<Operation> operations = {
        {"create with strong consistency", "CreateFileStrongConsistency",
         "ReleaseClientLockExclusive", "There is a file already present.",
         [](FsGiveBackTest& t, const std::string& name, bool failBody) {
             if (failBody)
             {
                 t.w.Create(name + ".txt");
             }
         },
         [](FsGiveBackTest& t, const std::string& name, bool) {
             t.w.Create(name + ".txt", Locking(LockType::Exclusive, true));
         },
         [](const std::string& name) { return name + ".txt"; }, true, true},
        {"set end of file", "SetEndOfFile", "ClearLocks", "File size limit exceeded.",
         [](FsGiveBackTest& t, const std::string& name, bool) { t.w.Create(name); },
         [limit](FsGiveBackTest& t, const std::string& name, bool failBody) {
             t.w.Call(&FileSystem::SetEndOfFile, path(name), failBody ? limit : 3);
         },
         [](const std::string& name) { return name; }, true, true},
        {"delete", "Delete", "ReleaseClientLockExclusive", "Commit refused",
         [](FsGiveBackTest& t, const std::string& name, bool failBody) {
             t.w.Create(name + ".indd");
             t.FailCommits(failBody);
         },
         [](FsGiveBackTest& t, const std::string& name, bool) {
             t.w.Call(&FileSystem::Delete, path(name + ".indd"));
         },
         [](const std::string& name) { return name + ".indd"; }, false, true},
        {"move", "Move", "ReleaseClientLockExclusive", "Commit refused",
         [](FsGiveBackTest& t, const std::string& name, bool failBody) {
             t.w.Create(name + ".txt");
             t.w.w.Make(FsEntry::Type::Directory, name + "-to");
             t.FailCommits(failBody);
         },
         [](FsGiveBackTest& t, const std::string& name, bool) {
             t.w.Call(&FileSystem::Move, path(name + ".txt"), path(name + "-to/" + name + ".indd"),
                      false);
         },
         [](const std::string& name) { return name + ".txt"; }, false, true},
    };

    int round = 0;
    for (const Operation& operation : operations)
    {
        for (const bool failBody : {false, true})
        {
            for (const bool failGiveBack : {false, true})
            {
                SCOPED_TRACE(std::string(operation.name) + (failBody ? ", body fails" : "") +
                             (failGiveBack ? ", give-back fails" : ""));
                const std::string name = "e" + std::to_string(++round);
                operation.prepare(*this, name, failBody);
                w.ClearCalls();
                w.w.world.lockingLog->failing.clear();
                if (failGiveBack)
                {
                    w.w.world.lockingLog->failing = {operation.giveBack};
                }
                const std::uint64_t failedBefore = FailedCleanups();
                LogCapture capture;

                // The caller gets the body's outcome, never the give-back's.
                EXPECT_EQ(Outcome([&] { operation.run(*this, name, failBody); }),
                          failBody ? operation.bodyFailure : "ok");

                w.w.world.lockingLog->failing.clear();
                FailCommits(false);
                // Given back once, as the last thing the operation asked of the locking actor.
                const std::vector<std::string> calls = w.LockingOperations();
                EXPECT_EQ(std::count(calls.begin(), calls.end(), operation.giveBack), 1);
                ASSERT_FALSE(calls.empty());
                EXPECT_EQ(calls.back(), operation.giveBack);
                // The give-back awaits the locking actor; had it run inside a handler, that await
                // would have failed and been counted here.
                EXPECT_EQ(FailedCleanups() - failedBefore, failGiveBack ? 1u : 0u);
                EXPECT_EQ(capture.Contains(LogLevel::Warning, std::string("Giving back after ") +
                                                                  operation.logged + " failed"),
                          failGiveBack);
                EXPECT_EQ(w.FileExists(operation.kept(name)),
                          failBody ? operation.keptAfterFailure : operation.keptAfterSuccess);
            }
        }
    }
}

// The file store puts a new file's data record into the entry's batch and takes the file for made;
// when that one commit fails, nothing is stored, the file store is told to drop what it took, and
// the name is free for the next attempt, which makes a file that reads back what it is given.
TEST_F(FsGiveBackTest, ACreateWhoseCommitFailsLeavesNothingBehind)
{
    // The first create reserves file ids with a commit of its own.
    w.Create("first.txt");
    for (const bool openToCreate : {false, true})
    {
        SCOPED_TRACE(openToCreate ? "open that creates" : "create");
        const std::string name = openToCreate ? "opened.txt" : "created.txt";
        const auto create = [&] {
            return openToCreate ? w.Open(name, DesiredAccess::Read | DesiredAccess::Write,
                                         FsOpenTest::NoLocking(), true)
                                : w.Create(name);
        };
        w.ClearCalls();
        FailCommits(true);
        EXPECT_EQ(Outcome([&] { create(); }), "Commit refused");
        FailCommits(false);
        EXPECT_EQ(w.FileStoreCalls(), (std::vector<std::string>{"Create", "InvalidateCache"}));
        EXPECT_FALSE(w.FileExists(name));
        EXPECT_EQ(FailedCleanups(), 0u);

        const FileHandle handle = create();
        w.Write(handle, "data", 0);
        EXPECT_EQ(w.Read(handle, 0, 10), "data");
    }
}

TEST_F(FsGiveBackTest, TheCallerSeesTheVeryExceptionTheBodyThrew)
{
    const ActorRef locking = w.w.world.fileLocking;
    for (const bool failGiveBack : {false, true})
    {
        SCOPED_TRACE(failGiveBack ? "give-back fails" : "give-back succeeds");
        w.ClearCalls();
        w.w.world.lockingLog->failing.clear();
        if (failGiveBack)
        {
            w.w.world.lockingLog->failing = {"Sync"};
        }
        w.Do([&](ProbedFileSystemActor& actor) {
            std::exception_ptr thrown;
            std::exception_ptr caught;
            try
            {
                actor.ExecuteWithGiveBack(
                    "a test",
                    [&] {
                        try
                        {
                            THROW_EXCEPTION(InvalidStateException("body failed"));
                        }
                        catch (...)
                        {
                            thrown = std::current_exception();
                            throw;
                        }
                    },
                    // Suspends the actor until the locking actor answers.
                    [&] { CallActor(0, locking, &FileLockingControl::Sync); });
            }
            catch (...)
            {
                caught = std::current_exception();
            }
            EXPECT_TRUE(thrown);
            EXPECT_EQ(caught, thrown);
        });
        EXPECT_EQ(w.LockingOperations(), std::vector<std::string>{"Sync"});
    }
    EXPECT_EQ(FailedCleanups(), 1u);
}

} // namespace FsGiveBackTestLocal
