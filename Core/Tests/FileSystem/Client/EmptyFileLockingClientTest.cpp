/*
 * Sends lock, unlock and listing questions to the two EmptyFileLockingClient actors, one in
 * namespace V3 and one for later versions, and checks that locks are granted while none is listed.
 * The questions go through a FileLockingAdapter, which has to run inside an actor, so the fixture
 * tells a third actor to run them as a script and then drives the system until idle. The answers
 * are folded into one string, so one comparison covers a whole round. Other calls go straight to
 * an actor with ActorsTest::Call, to check control calls and interfaces that an actor does not
 * serve.
 */
#include "FileSystem/Client/EmptyFileLockingClient.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "FileSystem/Locking/FileLockingAdapter.h"
#include "Support/Actors/CallFromTest.h"
#include "Support/Actors/ScriptedActor.h"
#include "Support/Actors/TestActorSystem.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace EmptyFileLockingClientTestLocal {

using KeyRangeLocking::LockType;

const FileId Parent(1, 2);
const FileId File(1, 5);

FileHandle Handle()
{
    FileHandle handle;
    handle.fileId = File;
    handle.handleNumber = 7;
    return handle;
}

// An interface neither locking actor serves.
class Unserved
{
public:
    virtual ~Unserved() = default;
    virtual bool Anything() = 0;
};

// Both actors, and a client actor on whose fiber the file-system actor's locking adapter runs.
class EmptyFileLockingClientTest : public ::testing::Test
{
protected:
    EmptyFileLockingClientTest()
    {
        v3 = Create("EmptyFileLockingClientV3",
                    [] { return std::make_unique<V3::EmptyFileLockingClient>(); });
        v4 = Create("EmptyFileLockingClient",
                    [] { return std::make_unique<EmptyFileLockingClient>(); });
        client = Create("Client", [] { return std::make_unique<ScriptedActor>(); });
    }

    ActorRef Create(const std::string& name, ActorBuilder builder)
    {
        // The system is run before the reference is handed back, so the work queued by the
        // creation is done before a test sends its first call.
        ActorRef actor =
            system.CreateActorOf(system.GetDefaultDispatcher(), name, std::move(builder));
        system.RunUntilIdle();
        return actor;
    }

    // The answers of every locking question the file-system actor asks, through its adapter.
    std::string AskEverything(std::uint16_t version)
    {
        // Version 3 picks the V3 actor, 4 and 10 the other one. The adapter gets the same version,
        // because each actor answers NotImplementedException to the other's interface.
        FileLockingAdapter adapter(version < 4 ? v3 : v4, FilespaceVersion(version));
        std::optional<std::string> result;
        // The script borrows the adapter and the result by reference, so the system must run it
        // before this function returns.
        client->Tell(
            std::make_unique<ScriptMessage>([&](ResumableActor&) {
                auto yes = [](bool granted) { return granted ? "1" : "0"; };
                std::string text;
                // The answer string starts with three digits from this loop, then one for the
                // exclusive lock per node, two for the byte ranges and two for the acquired locks:
                // eight ones when everything is granted.
                for (LockType type :
                     {LockType::ProtectedRead, LockType::Exclusive, LockType::ProtectedWrite})
                {
                    text += yes(adapter.LockFileOnOpen(Handle(), type, Parent,
                                                       PrelockListGen::NoPrelock,
                                                       FileLocking::Hint::None));
                }
                text += yes(adapter.LockFileExclPerNode(Handle(), Parent));
                for (auto wait :
                     {LockFileParams::WaitType::NonBlocking, LockFileParams::WaitType::Blocking})
                {
                    text += yes(adapter.LockByteRange(
                        LockFileParams{Handle(), 0, 100, wait, LockType::Exclusive}, Parent));
                }
                auto folder = adapter.AcquireExclusive(Parent);
                auto deleted = adapter.AcquireForDelete(File, Parent);
                // Both states are read while the two locks are still held; after Unlock they would
                // say nothing about the grant.
                text += yes(folder->IsLocked());
                text += yes(deleted->IsLocked());
                folder->Unlock();
                deleted->Unlock();
                adapter.UnlockByteRange(
                    UnlockFileParams{Handle(), UnlockFileParams::ByteRange{0, 100}}, Parent);
                adapter.ClearLocks(Handle(), Parent);
                // Listed after the unlocks and ClearLocks. The text gives file locks before the
                // slash and parent locks after it, so "0/0" means both lists are empty.
                const FileLocksInfo listing = adapter.ListLocks(ListLocksPolicy::Extended);
                text += " listing " + std::to_string(listing.fileLocks.size()) + "/" +
                        std::to_string(listing.parentLocks.size());
                adapter.Sync();
                // Set as the very last step, so a script that throws or stays suspended leaves the
                // result empty and the caller sees "did not finish".
                result = text;
            }),
            nullptr);
        system.RunUntilIdle();
        return result.value_or("did not finish");
    }

    // Declared before the references, so it is destroyed after them.
    TestActorSystem system;
    ActorRef v3;
    ActorRef v4;
    ActorRef client;
};

TEST_F(EmptyFileLockingClientTest, EveryLockIsGrantedAndNothingIsListed)
{
    for (std::uint16_t version : {3, 4, 10})
    {
        EXPECT_EQ(AskEverything(version), "11111111 listing 0/0") << version;
    }
    // Nobody else can hold a lock.
    EXPECT_FALSE(ActorsTest::Call(system, v3, &V3::FileLocking::HasRemoteLocks, File, Parent));
    EXPECT_TRUE(ActorsTest::Call(system, v3, &V3::FileLocking::LockParentId, Parent));
    EXPECT_TRUE(ActorsTest::Call(system, v4, &FileLocking::AcquireClientLockExclusive, Parent,
                                 PrelockListGen::Func(PrelockListGen::NoPrelock)));
}

TEST_F(EmptyFileLockingClientTest, ShutdownChangesNoAnswer)
{
    for (const ActorRef& actor : {v3, v4})
    {
        ActorsTest::Call(system, actor, &FileLockingControl::Initialize,
                         std::shared_ptr<ActorRefBase>(client));
        ActorsTest::Call(system, actor, &FileLockingControl::Shutdown);
    }
    // ReleaseLoop is sent to one actor and OnConfigChanged to the other. The calls have no result
    // to compare; they only have to complete without an exception.
    ActorsTest::Call(system, v4, &FileLockingInternal::ReleaseLoop);
    ActorsTest::Call(system, v3, &Config::ConfigObserver::OnConfigChanged, Config::SettingList{});
    for (std::uint16_t version : {3, 4})
    {
        EXPECT_EQ(AskEverything(version), "11111111 listing 0/0") << version;
    }
}

TEST_F(EmptyFileLockingClientTest, UnservedInterfaceIsNotImplementedBeforeAndAfterShutdown)
{
    for (const ActorRef& actor : {v3, v4})
    {
        // Round 0 asks before Shutdown and round 1 after it. The Shutdown that ends round 1 is the
        // second for that actor and must succeed as well.
        for (int round = 0; round < 2; ++round)
        {
            try
            {
                ActorsTest::Call(system, actor, &Unserved::Anything);
                FAIL() << "an unserved interface was answered";
            }
            catch (const NotImplementedException& error)
            {
                // A cast to a reference throws std::bad_cast when the error is not also an
                // ExceptionWrapperBase, so the test fails in that case too.
                EXPECT_EQ(std::string(dynamic_cast<const ExceptionWrapperBase&>(error).GetWhat()),
                          "This operation is not implemented.");
            }
            ActorsTest::Call(system, actor, &FileLockingControl::Shutdown);
        }
    }
    // The version-4 actor does not serve the version-3 interface, nor the reverse.
    EXPECT_THROW(ActorsTest::Call(system, v4, &V3::FileLocking::HasRemoteLocks, File, Parent),
                 NotImplementedException);
    EXPECT_THROW(
        ActorsTest::Call(system, v3, &FileLocking::LockByteRange,
                         LockFileParams{Handle(), 0, 1, LockFileParams::WaitType::NonBlocking,
                                        LockType::ProtectedRead}),
        NotImplementedException);
}

} // namespace EmptyFileLockingClientTestLocal
