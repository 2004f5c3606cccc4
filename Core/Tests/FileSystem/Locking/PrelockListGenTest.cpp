/*
 * Runs the prelock list generators against a fake file system actor and compares both the list
 * that comes back and the requests the fake logged. A generator that asks the file system has to
 * wait for the answer, so it is called inside a message that the client actor handles. The test
 * thread queues that message, runs the system until idle, and only then reads what the lambda
 * stored. The last test instead sends a call to a fake locking actor, to see at which priority the
 * requests arrive.
 */
#include "FileSystem/Locking/PrelockListGen.h"

#include "Actors/CallableActor.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Support/Actors/CallFromTest.h"
#include "Support/Actors/ScriptedActor.h"
#include "Support/Actors/TestActorSystem.h"
#include "Support/FileSystem/FakeLockingActors.h"

#include <gtest/gtest.h>

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace PrelockListGenTestLocal {

using LockingTest::Describe;

class LockingPrelockTest : public ::testing::Test
{
protected:
    LockingPrelockTest()
    {
        // The factory reads fileSystemLog through this; the member initializers have run before
        // the constructor body, so the log exists by then.
        fileSystem = system.CreateActorOf(system.GetDefaultDispatcher(), "FileSystem", [this] {
            return std::make_unique<LockingTest::FakeFileSystem>(fileSystemLog);
        });
        client = system.CreateActorOf(system.GetDefaultDispatcher(), "Client",
                                      [] { return std::make_unique<ScriptedActor>(); });
        // Works off what creating the actors queued, so each test starts from an idle system.
        system.RunUntilIdle();
    }

    // Runs the generator on the client actor's fiber; the list's description, or "throws " and
    // the error's text.
    std::string OnFiber(const PrelockListGen::Func& generator, const FileId& id)
    {
        // Stays empty if the message is never handled, which gives "did not run" instead of
        // passing for an empty list, "none". The lambda writes it by reference, so the system has
        // to run before this function returns.
        std::optional<std::string> result;
        client->Tell(std::make_unique<ScriptMessage>([&](ResumableActor&) {
                         try
                         {
                             result = Describe(generator(fileSystem, id));
                         }
                         catch (const std::exception&)
                         {
                             // Turning the error into text on the fiber lets one string comparison
                             // cover lists and failures alike, as in "throws Invalid key."
                             result =
                                 "throws " + CurrentExceptionToString("", ExceptionDetails::Brief);
                         }
                     }),
                     nullptr);
        system.RunUntilIdle();
        return result.value_or("did not run");
    }

    // Declared first, so destroyed last: the actor references below are released before the
    // system.
    TestActorSystem system;
    std::shared_ptr<LockingTest::FileSystemLog> fileSystemLog =
        std::make_shared<LockingTest::FileSystemLog>();
    ActorRef fileSystem;
    ActorRef client;
};

TEST_F(LockingPrelockTest, EachGeneratorAsksWhatItShould)
{
    struct Case
    {
        const PrelockListGen::Func* generator;
        std::uint64_t counter;
        // The number after the x is the count: "8x100" stands for the hundred ids of
        // GenerateFutureFileIds(100). A part without ids is left out, and "none" is the empty
        // list.
        std::string list;
        std::vector<std::string> asked;
    };
    const Case cases[] = {
        {&PrelockListGen::NoPrelock, 5, "none", {}},
        {&PrelockListGen::LockableSiblings, 5, "9x2", {"ListLockableSiblings(1:5)"}},
        {&PrelockListGen::LockableSiblings,
         LockingTest::LoneCounter,
         "none",
         {"ListLockableSiblings(1:100)"}},
        {&PrelockListGen::FutureFileIds, 5, "8x100", {"GenerateFutureFileIds(100)"}},
        // Future ids first, then the siblings.
        {&PrelockListGen::FutureFileIdsAndSiblings,
         5,
         "8x100 9x2",
         {"GenerateFutureFileIds(100)", "ListLockableSiblings(1:5)"}},
        {&PrelockListGen::FutureFileIdsAndSiblings,
         LockingTest::LoneCounter,
         "8x100",
         {"GenerateFutureFileIds(100)", "ListLockableSiblings(1:100)"}},
    };
    for (const Case& c : cases)
    {
        // All cases share one log; without this the third case would still find
        // ListLockableSiblings(1:5) ahead of its own request.
        fileSystemLog->calls.clear();
        EXPECT_EQ(OnFiber(*c.generator, FileId(1, c.counter)), c.list) << c.list;
        EXPECT_EQ(fileSystemLog->calls, c.asked) << c.list;
    }
}

TEST_F(LockingPrelockTest, FutureIdsAreTheSameHundredForAnyFile)
{
    std::vector<PrelockListGen::FilePrelockList> lists;
    client->Tell(std::make_unique<ScriptMessage>([&](ResumableActor&) {
                     lists.push_back(PrelockListGen::FutureFileIds(fileSystem, FileId(1, 5)));
                     lists.push_back(PrelockListGen::FutureFileIds(fileSystem, FileId(2, 77)));
                 }),
                 nullptr);
    system.RunUntilIdle();
    // ASSERT leaves the test here, since indexing lists or calling front() and back() on an empty
    // list would be undefined.
    ASSERT_EQ(lists.size(), 2u);
    ASSERT_EQ(lists[0].size(), 100u);
    EXPECT_EQ(lists[0], lists[1]);
    EXPECT_EQ(lists[0].front(), FileId(LockingTest::FutureNode, 1));
    EXPECT_EQ(lists[0].back(), FileId(LockingTest::FutureNode, 100));
}

TEST_F(LockingPrelockTest, FailuresReachTheCallerWithoutAPartialList)
{
    const FileId failing(1, LockingTest::FailingCounter);
    // The combined generator already has its future ids when the sibling request fails; the
    // expected text is the error alone, so those ids are dropped.
    EXPECT_EQ(OnFiber(PrelockListGen::FutureFileIdsAndSiblings, failing), "throws Invalid key.");
    EXPECT_EQ(OnFiber(PrelockListGen::LockableSiblings, failing), "throws Invalid key.");

    // Outside an actor there is no fiber to wait on.
    fileSystemLog->calls.clear();
    try
    {
        PrelockListGen::LockableSiblings(fileSystem, FileId(1, 5));
        FAIL() << "a generator asked the file system from a plain thread";
    }
    catch (const InternalErrorException& error)
    {
        // Casting to a reference throws std::bad_cast if the error is no wrapper, which fails the
        // test too.
        EXPECT_EQ(dynamic_cast<const ExceptionWrapperBase&>(error).GetWhat(),
                  std::string("Async/Await call outside the context of a resumable actor."));
    }
    // NoPrelock needs neither an actor nor a file system.
    EXPECT_TRUE(PrelockListGen::NoPrelock(nullptr, FileId(1, 5)).empty());
    // Covers the refused call and NoPrelock together, as the log was last cleared before both.
    EXPECT_TRUE(fileSystemLog->calls.empty());

    // A locking actor not yet given the file system gets an error, not a crash.
    client->Tell(std::make_unique<ScriptMessage>([&](ResumableActor&) {
                     // Called on the fiber, so that the null reference is the cause of the error
                     // and not a missing actor context.
                     EXPECT_THROW(PrelockListGen::FutureFileIds(nullptr, FileId(1, 5)),
                                  InvalidArgumentException);
                 }),
                 nullptr);
    system.RunUntilIdle();
}

TEST_F(LockingPrelockTest, AsksAtThePriorityOfTheMessageBeingServed)
{
    auto lockingLog = std::make_shared<LockingTest::LockingLog>();
    lockingLog->fileSystem = fileSystem;
    ActorRef locking =
        system.CreateActorOf(system.GetDefaultDispatcher(), "FileLockingClient", [&] {
            return std::make_unique<LockingTest::FakeLocking>(lockingLog);
        });
    system.RunUntilIdle();
    // The generator travels as an argument and runs while the locking actor serves this call, sent
    // at priority -3.
    auto answer = ActorsTest::SendCall(-3, locking, &FileLocking::AcquireClientLockExclusive,
                                       FileId(1, 5), PrelockListGen::FutureFileIdsAndSiblings);
    system.RunUntilIdle();
    EXPECT_TRUE(answer.get());
    EXPECT_EQ(lockingLog->calls,
              (std::vector<std::string>{"AcquireClientLockExclusive(1:5, 8x100 9x2)"}));
    // One entry for each request, the future ids and then the siblings, both at the -3 of the
    // call.
    EXPECT_EQ(fileSystemLog->priorities, (std::vector<MessagePriority>{-3, -3}));
}

} // namespace PrelockListGenTestLocal
