/*
 * Checks that one adapter hides two versions of the file-locking actor from its caller: below
 * version 4 an operation becomes a V3 call, from 4 on a call of the newer interface. Scripted
 * fakes write each request they receive into a shared log, and the tests compare that log, with
 * the answer added, against expected text. In the fixture the adapter runs on the fiber of a
 * client actor and the system advances only when the test runs it until idle, so a call has
 * finished when OnFiber returns. Further tests cover the release of guards, errors, the lifetime
 * of the file-system reference and calls from a plain thread.
 */
#include "FileSystem/Locking/FileLockingAdapter.h"

#include "Actors/ActorSystem.h"
#include "Actors/ExternalQuery.h"
#include "Actors/ThreadPoolDispatcher.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Support/Actors/ScriptedActor.h"
#include "Support/Actors/TestActorSystem.h"
#include "Support/FileSystem/FakeLockingActors.h"

#include <gtest/gtest.h>

#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace FileLockingAdapterTestLocal {

using KeyRangeLocking::LockType;
using LockingTest::Text;

const FileId Parent(1, 2);
// Constants at namespace scope are initialized in the order they are written. This one must stay
// above ByteRange and Unlock, whose initializers call Handle().
const FileId File(1, 5);

FileHandle Handle()
{
    FileHandle handle;
    handle.fileId = File;
    handle.handleNumber = 7;
    return handle;
}

std::string Answer(bool granted)
{
    return granted ? "true" : "false";
}
// Reads through the guard without a null check, so it relies on the adapter returning a guard even
// when the lock was refused; IsLocked tells the two apart.
std::string Answer(const std::unique_ptr<FileLockingAdapter::FileLockGuard>& guard)
{
    return Text(guard->GetFileId()) + (guard->IsLocked() ? " locked" : " not locked");
}
// Gives the size of both lists but spells out the file locks only, so a wrong parent entry shows
// up here just through its count.
std::string Answer(const FileLocksInfo& info)
{
    std::string text = std::to_string(info.parentLocks.size()) + " parent, " +
                       std::to_string(info.fileLocks.size()) + " file";
    for (const FileLockEntry& entry : info.fileLocks)
    {
        text += "; " + Text(entry.fileId) + " " + Text(entry.lockType) + " " + Text(entry.owner);
    }
    return text;
}

// One adapter operation as the file system calls it, and its answer in text ("done" when it
// has none).
struct Operation
{
    std::string name;
    // Takes the adapter as an argument, so the same table serves adapters of every version and can
    // run on a fiber or on a plain thread.
    std::function<std::string(FileLockingAdapter&)> call;
    // What the locking actor of each version is asked, with the answer after " -> ".
    std::string version3;
    std::string version4;
};

const std::string HandleText = "File id: 1:5 file handle: 7";
const LockFileParams ByteRange{Handle(), 10, 20, LockFileParams::WaitType::NonBlocking,
                               LockType::Exclusive};
const std::string ByteRangeText =
    HandleText + " Offset: 10 Length: 20 WaitType: NonBlocking LockType: Exclusive";
const UnlockFileParams Unlock{Handle(), UnlockFileParams::ByteRange{10, 20}};
// The trailing space belongs to the printed form; without it the comparison with the logged call
// fails.
const std::string UnlockText = "File handle: " + HandleText + " Offset: 10 Length: 20 ";

// Every operation of the adapter; the fakes answer true to every bool question.
std::vector<Operation> Operations()
{
    return {
        {"LockFileOnOpen",
         [](FileLockingAdapter& adapter) {
             // The hint reaches the newer actor only. Version 3 gets the parent id instead, so
             // both must be passed whatever the version.
             return Answer(adapter.LockFileOnOpen(Handle(), LockType::ProtectedWrite, Parent,
                                                  PrelockListGen::LockableSiblings,
                                                  FileLocking::Hint::HighContention));
         },
         "V3::LockFileOnOpen(" + HandleText + ", ProtectedWrite, 1:2) -> true",
         "LockFile(" + HandleText + ", ProtectedWrite, 9x2, hint 1) -> true"},
        {"LockFileExclPerNode",
         [](FileLockingAdapter& adapter) {
             return Answer(adapter.LockFileExclPerNode(Handle(), Parent));
         },
         "V3::LockFileExclPerNode(" + HandleText + ", 1:2) -> true",
         "LockFileExclPerNode(" + HandleText + ") -> true"},
        {"ClearLocks",
         [](FileLockingAdapter& adapter) {
             // Without a return value there is nothing to compare but the call itself; "done"
             // shows that it came back without an exception.
             adapter.ClearLocks(Handle(), Parent);
             return std::string("done");
         },
         "V3::ClearAllLocksForFileHandle(" + HandleText + ", 1:2) -> done",
         "ClearLocks(" + HandleText + ") -> done"},
        {"LockByteRange",
         [](FileLockingAdapter& adapter) {
             return Answer(adapter.LockByteRange(ByteRange, Parent));
         },
         "V3::LockFile(" + ByteRangeText + ", 1:2) -> true",
         "LockByteRange(" + ByteRangeText + ") -> true"},
        {"UnlockByteRange",
         [](FileLockingAdapter& adapter) {
             adapter.UnlockByteRange(Unlock, Parent);
             return std::string("done");
         },
         "V3::UnlockFile(" + UnlockText + ", 1:2) -> done",
         "UnlockByteRange(" + UnlockText + ") -> done"},
        {"AcquireExclusive",
         [](FileLockingAdapter& adapter) { return Answer(adapter.AcquireExclusive(Parent)); },
         "V3::LockParentId(1:2) -> 1:2 locked",
         "AcquireClientLockExclusive(1:2, 8x100) -> 1:2 locked"},
        {"AcquireForDelete",
         [](FileLockingAdapter& adapter) { return Answer(adapter.AcquireForDelete(File, Parent)); },
         // Version 3 is locked only when no other node holds a lock.
         "V3::HasRemoteLocks(1:5, 1:2) -> 1:5 not locked",
         "AcquireClientLockExclusive(1:5, 8x100 9x2) -> 1:5 locked"},
        {"ListLocks",
         [](FileLockingAdapter& adapter) {
             return Answer(
                 adapter.ListLocks(ListLocksPolicy::Extended | ListLocksPolicy::ResolvePaths));
         },
         // Version 3 takes no policy.
         "V3::ListLocks() -> 1 parent, 1 file; 1:5 ProtectedRead NodeId: 4 LockId: 9",
         "ListLocks(3) -> 1 parent, 1 file; 1:5 ProtectedRead NodeId: 4 LockId: 9"},
        {"Sync",
         [](FileLockingAdapter& adapter) {
             // The expected text is the same for both versions because Sync is not one of the
             // version-specific calls.
             adapter.Sync();
             return std::string("done");
         },
         "Sync() -> done", "Sync() -> done"},
    };
}

// A reference that is no actor, to watch how long the adapter holds the file system's reference.
class WatchedRef : public ActorRefBase
{
public:
    // Drops the message. The object exists for its reference count, so nothing needs to be
    // delivered.
    void Tell(std::unique_ptr<Message>, ActorHostBase*) override {}
    std::string GetName() const override { return "Watched"; }
    ActorState GetState() const override { return ActorState::Undefined; }
};

// The locking actors of both versions, the file system their generators ask, and a client actor
// on whose fiber the adapter runs, as the file-system actor runs it.
class LockingAdapterTest : public ::testing::Test
{
protected:
    LockingAdapterTest()
    {
        // The file system is created first because its reference goes into the log that the two
        // locking fakes receive. The listing entries give ListLocks something to return: one
        // parent lock and one file lock.
        fileSystem = Create("FileSystem", [this] {
            return std::make_unique<LockingTest::FakeFileSystem>(fileSystemLog);
        });
        log->fileSystem = fileSystem;
        log->listing.parentLocks.push_back({Parent, LockType::Exclusive, {4, 0}});
        log->listing.fileLocks.push_back({File, LockType::ProtectedRead, {4, 9}});
        lockingV3 = Create("FileLockingClientV3",
                           [this] { return std::make_unique<LockingTest::FakeV3Locking>(log); });
        lockingV4 = Create("FileLockingClient",
                           [this] { return std::make_unique<LockingTest::FakeLocking>(log); });
        client = Create("Client", [] { return std::make_unique<ScriptedActor>(); });
    }

    ActorRef Create(const std::string& name, ActorBuilder builder)
    {
        ActorRef actor =
            system.CreateActorOf(system.GetDefaultDispatcher(), name, std::move(builder));
        // Lets the new actor finish starting before the next one is created or a test sends to it.
        system.RunUntilIdle();
        return actor;
    }

    FileLockingAdapter MakeAdapter(std::uint16_t version)
    {
        // Picks the actor by the same boundary that the adapter uses for its calls. The two must
        // agree; ErrorsReachTheCallerUnchanged builds a pair that does not.
        return FileLockingAdapter(version < 4 ? lockingV3 : lockingV4, FilespaceVersion(version));
    }

    // Runs the function on the client's fiber: its text, or "throws " and the error's text.
    std::string OnFiber(const std::function<std::string()>& function)
    {
        // Stays empty if the function never finishes, for example because a request gets no
        // answer. The test then reports "did not run" instead of an empty text that could pass for
        // a result.
        std::optional<std::string> result;
        client->Tell(std::make_unique<ScriptMessage>([&](ResumableActor&) {
                         try
                         {
                             result = function();
                         }
                         catch (const std::exception&)
                         {
                             // Caught inside the message, so that the error becomes text the test
                             // can compare and does not end in the client actor.
                             result =
                                 "throws " + CurrentExceptionToString("", ExceptionDetails::Brief);
                         }
                     }),
                     nullptr);
        // The function captures the caller's variables by reference, so the message has to be
        // handled before this method returns.
        system.RunUntilIdle();
        return result.value_or("did not run");
    }

    // What the locking actor was asked since the last call, joined by "; ".
    std::string TakeCalls()
    {
        std::string text;
        for (const std::string& call : log->calls)
        {
            text += (text.empty() ? "" : "; ") + call;
        }
        // Emptied on each read, so that a test sees only the calls made since its last look.
        // Several tests call this just to discard the calls of their preparation.
        log->calls.clear();
        return text;
    }

    TestActorSystem system;
    std::shared_ptr<LockingTest::FileSystemLog> fileSystemLog =
        std::make_shared<LockingTest::FileSystemLog>();
    // Shared by the test and both fakes: the test sets the answer, the failure flag and the
    // listing here, and the fakes add the calls and priorities they saw.
    std::shared_ptr<LockingTest::LockingLog> log = std::make_shared<LockingTest::LockingLog>();
    ActorRef fileSystem;
    ActorRef lockingV3;
    ActorRef lockingV4;
    ActorRef client;
};

TEST_F(LockingAdapterTest, DispatchTablePerOperationAndVersion)
{
    // 3 and 4 lie on the two sides of the switch; 11 shows that later versions keep using the
    // newer calls.
    for (std::uint16_t version : {3, 4, 11})
    {
        FileLockingAdapter adapter = MakeAdapter(version);
        for (const Operation& operation : Operations())
        {
            // Stored in a statement of its own because the call must have been made before
            // TakeCalls reads the log. Inside one expression the order of the two operands would
            // not be fixed.
            const std::string answer = OnFiber([&] { return operation.call(adapter); });
            EXPECT_EQ(TakeCalls() + " -> " + answer,
                      version < 4 ? operation.version3 : operation.version4)
                << operation.name << " at version " << version;
        }
    }
    // Every call went at priority 0.
    EXPECT_EQ(log->priorities, std::vector<MessagePriority>(log->priorities.size(), 0));
    // Rules out an empty or short list, which the comparison above would accept. With 9 operations
    // and 3 versions there must be 27 requests, so each operation sends exactly one, and the
    // guards dropped along the way send none.
    EXPECT_EQ(log->priorities.size(), 3 * Operations().size());
}

TEST_F(LockingAdapterTest, GuardUnlocksOnlyWhatWasGranted)
{
    struct Case
    {
        std::uint16_t version;
        bool forDelete;
        // What the fake replies, which is not always whether the lock was granted: for a version-3
        // delete the question is whether other nodes hold locks, so true leaves the guard not
        // locked.
        bool answer;
        bool locked;
        // What Unlock sends, the second Unlock nothing more; destroying the guard sends nothing
        // in every case.
        std::string unlock;
    };
    const Case cases[] = {
        {4, false, true, true, "ReleaseClientLockExclusive(1:5)"},
        {4, true, true, true, "ReleaseClientLockExclusive(1:5)"},
        {4, false, false, false, ""},
        {4, true, false, false, ""},
        // A version-3 guard has nothing to give back, granted or not.
        {3, false, true, true, ""},
        {3, false, false, false, ""},
        {3, true, false, true, ""},
        {3, true, true, false, ""},
    };
    // Each case acquires three times: once to read the state of the guard, once to unlock it
    // twice, and once to destroy it without unlocking.
    for (const Case& c : cases)
    {
        const std::string label =
            std::to_string(c.version) + (c.forDelete ? " delete " : " ") + Answer(c.answer);
        FileLockingAdapter adapter = MakeAdapter(c.version);
        log->answer = c.answer;
        auto guard = OnFiber([&] {
            return Answer(c.forDelete ? adapter.AcquireForDelete(File, Parent)
                                      : adapter.AcquireExclusive(File));
        });
        EXPECT_EQ(guard, c.locked ? "1:5 locked" : "1:5 not locked") << label;
        // Drops the acquiring call, which the dispatch test already covers.
        TakeCalls();

        OnFiber([&] {
            auto kept = c.forDelete ? adapter.AcquireForDelete(File, Parent)
                                    : adapter.AcquireExclusive(File);
            // Cleared between acquiring and unlocking, so that what remains in the log comes from
            // the two Unlock calls alone.
            TakeCalls();
            kept->Unlock();
            kept->Unlock();
            return std::string();
        });
        EXPECT_EQ(TakeCalls(), c.unlock) << label;

        OnFiber([&] {
            (c.forDelete ? adapter.AcquireForDelete(File, Parent) : adapter.AcquireExclusive(File))
                .reset();
            return std::string();
        });
        // The acquiring call is still in the log here, so the test looks for a release instead of
        // expecting an empty text.
        EXPECT_EQ(TakeCalls().find("Release"), std::string::npos) << label;
    }
}

TEST_F(LockingAdapterTest, ExclusiveHoldKeepsTheFileSystemUntilTheAnswer)
{
    auto watched = std::make_shared<WatchedRef>();
    // The fake appends the reference count of this object to the calls it logs. The final count of
    // 1 shows that the log itself does not own it.
    log->watched = watched;
    for (std::uint16_t version : {3, 4})
    {
        FileLockingAdapter adapter = MakeAdapter(version);
        // The first call runs before SetFileSystem and gives the baseline count of 1; the same
        // call afterwards must show 2.
        OnFiber([&] { return Answer(adapter.AcquireExclusive(Parent)); });
        adapter.SetFileSystem(watched);
        OnFiber([&] { return Answer(adapter.AcquireExclusive(Parent)); });
        // Back to a count of 1 although the file system is set: the adapter owns no reference
        // between calls, and the extra one belongs to the AcquireExclusive request.
        OnFiber([&] { return Answer(adapter.AcquireForDelete(File, Parent)); });
    }
    // Only version 4 holds it, only for AcquireExclusive, and only once it is set; the test's own
    // reference is the other one.
    EXPECT_EQ(TakeCalls(), "V3::LockParentId(1:2); V3::LockParentId(1:2); "
                           "V3::HasRemoteLocks(1:5, 1:2); "
                           "AcquireClientLockExclusive(1:2, 8x100, file system held 1); "
                           "AcquireClientLockExclusive(1:2, 8x100, file system held 2); "
                           "AcquireClientLockExclusive(1:5, 8x100 9x2, file system held 1)");
    // No request may keep its reference once it has been answered, or the file system would
    // outlive its last real user.
    EXPECT_EQ(watched.use_count(), 1);
}

TEST_F(LockingAdapterTest, ErrorsReachTheCallerUnchanged)
{
    log->fail = true;
    for (std::uint16_t version : {3, 4})
    {
        FileLockingAdapter adapter = MakeAdapter(version);
        for (const Operation& operation : Operations())
        {
            // The caller sees the text the fake raised, without anything added by the adapter, in
            // both versions and for operations with and without a result.
            EXPECT_EQ(OnFiber([&] { return operation.call(adapter); }), "throws Retry operation.")
                << operation.name << " at version " << version;
        }
    }
    log->fail = false;
    FileLockingAdapter adapter = MakeAdapter(4);
    // Kept outside the functions run on the fiber, because the guard is acquired in one message
    // and unlocked in later ones.
    auto guard = std::make_shared<std::unique_ptr<FileLockingAdapter::FileLockGuard>>();
    OnFiber([&] {
        *guard = adapter.AcquireExclusive(File);
        return std::string();
    });
    log->fail = true;
    const auto unlock = [&] {
        return OnFiber([&] {
            (*guard)->Unlock();
            return std::string("done");
        });
    };
    EXPECT_EQ(unlock(), "throws Retry operation.");
    // A release that failed still holds the lock: the next Unlock tries again, and only once.
    log->fail = false;
    // Discards the acquiring call and the failed release, so that the log below holds only the
    // retry.
    TakeCalls();
    EXPECT_EQ(unlock(), "done");
    EXPECT_EQ(unlock(), "done");
    // Two successful Unlock calls give one release: the first frees the lock, the second finds
    // nothing held.
    EXPECT_EQ(TakeCalls(), "ReleaseClientLockExclusive(1:5)");

    // A version-4 call to a version-3 actor is not served.
    FileLockingAdapter mismatched(lockingV3, FilespaceVersion(4));
    log->fail = false;
    EXPECT_EQ(OnFiber([&] { return Answer(mismatched.LockByteRange(ByteRange, Parent)); }),
              "throws This operation is not implemented.");

    // A file system without a locking actor gets an error, not a crash.
    FileLockingAdapter without(nullptr, FilespaceVersion(4));
    EXPECT_EQ(OnFiber([&] {
                  without.Sync();
                  return std::string("done");
              }),
              "throws The file system has no file-locking actor.");
}

TEST_F(LockingAdapterTest, SyncReturnsAfterWhatTheMailboxHeldBeforeIt)
{
    for (std::uint16_t version : {3, 4})
    {
        FileLockingAdapter adapter = MakeAdapter(version);
        // Queued ahead of the adapter's call and not yet handled.
        auto queued =
            ExternalQuery<>::SendCall(0, version < 4 ? lockingV3 : lockingV4,
                                      &FileLockingControl::Initialize, ActorRef(fileSystem));
        // The log is read on the fiber directly after Sync returns. Read after OnFiber, it would
        // also contain Initialize if that had been handled too late.
        EXPECT_EQ(OnFiber([&] {
                      adapter.Sync();
                      return TakeCalls();
                  }),
                  "Initialize(); Sync()");
        // Does not have to wait, since OnFiber has already run the system until idle. It also
        // checks that Initialize itself did not fail.
        EXPECT_NO_THROW(queued.get());
    }
}

// The same adapter call made from an actor's fiber and from a plain thread, in an actor system
// with threads: the same answers and the same calls.
TEST(LockingAdapterThreadsTest, PlainThreadAndActorFiberGetTheSameAnswers)
{
    // This system runs on its own threads, so nobody has to advance it, and a plain thread can
    // wait for an answer that another thread produces.
    ActorSystem system(std::make_unique<ClientDispatcher>(2));
    auto fileSystemLog = std::make_shared<LockingTest::FileSystemLog>();
    auto log = std::make_shared<LockingTest::LockingLog>();
    log->listing.fileLocks.push_back({File, LockType::Exclusive, {4, 9}});
    log->fileSystem = system.CreateActorOf(system.GetDefaultDispatcher(), "FileSystem", [&] {
        return std::make_unique<LockingTest::FakeFileSystem>(fileSystemLog);
    });
    ActorRef lockingV3 = system.CreateActorOf(system.GetDefaultDispatcher(), "LockingV3", [&] {
        return std::make_unique<LockingTest::FakeV3Locking>(log);
    });
    ActorRef lockingV4 = system.CreateActorOf(system.GetDefaultDispatcher(), "LockingV4", [&] {
        return std::make_unique<LockingTest::FakeLocking>(log);
    });
    ActorRef client = system.CreateActorOf(system.GetDefaultDispatcher(), "Client",
                                           [] { return std::make_unique<ScriptedActor>(); });

    for (std::uint16_t version : {3, 4})
    {
        FileLockingAdapter adapter(version < 4 ? lockingV3 : lockingV4, FilespaceVersion(version));
        // Joins the answers in table order. Each operation returns only after its answer has
        // arrived, so the logged calls have the same order on both paths.
        auto runAll = [&adapter] {
            std::string text;
            for (const Operation& operation : Operations())
            {
                text += operation.call(adapter) + "; ";
            }
            return text;
        };
        log->calls.clear();
        const std::string fromThread = runAll();
        // Copied before the log is cleared for the second run.
        const std::vector<std::string> threadCalls = log->calls;

        log->calls.clear();
        // Carries the result from the fiber to this thread. An exception has to travel the same
        // way, since without a value or an error the future below would report the wrong failure
        // or none.
        std::promise<std::string> fromFiber;
        client->Tell(std::make_unique<ScriptMessage>([&](ResumableActor&) {
                         try
                         {
                             fromFiber.set_value(runAll());
                         }
                         catch (...)
                         {
                             fromFiber.set_exception(std::current_exception());
                         }
                     }),
                     nullptr);
        // Waits for the fiber to finish, and therefore has to come before the log is read and
        // before the captured variables go out of scope.
        EXPECT_EQ(fromFiber.get_future().get(), fromThread) << version;
        EXPECT_EQ(log->calls, threadCalls) << version;
        // Two empty logs would also be equal; this makes sure that all 9 operations reached the
        // actor.
        EXPECT_EQ(threadCalls.size(), Operations().size()) << version;
    }
    system.StopActor(client, 30);
}

} // namespace FileLockingAdapterTestLocal
