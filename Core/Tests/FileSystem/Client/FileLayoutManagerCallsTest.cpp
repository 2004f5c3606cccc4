/*
 * Checks by means of a call log which metadata store calls a layout manager makes, at which
 * priority, and for how long it keeps its reference to the store. The fixture starts a recording
 * store and a scripted user actor on a test actor system. Work passed to OnUser runs inside the
 * user actor, and the tests then compare what the store logged. Manager calls made straight from a
 * test body are expected to throw, so calls that should reach the store have to go through OnUser.
 */
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/ScopedFilespaceVersion.h"
#include "Common/ThrownMessage.h"
#include "Metadata/FileLayoutManager.h"
#include "Metadata/KvHelpers/LayoutKvHelperBase.h"
#include "Support/Actors/ScriptedActor.h"
#include "Support/Actors/TestActorSystem.h"
#include "Support/FileSystem/RecordingMetaStore.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace FileLayoutManagerCallsTestLocal {

using Calls = std::vector<std::string>;

// A layout manager made over the recording metadata store, used from a scripted actor that
// serves a call at priority 5 meanwhile.
class FileLayoutManagerCallsTest : public ::testing::Test
{
protected:
    FileLayoutManagerCallsTest()
        : log(std::make_shared<CallLog>())
    {
        // The store actor shares the log with the fixture, so a test can read the entries directly
        // once the system is idle.
        metaStore = system.CreateActorOf(system.GetDefaultDispatcher(), "MetaStore", [this] {
            return std::make_unique<RecordingMetaStore>(log);
        });
        user = system.CreateActorOf(system.GetDefaultDispatcher(), "User",
                                    [] { return std::make_unique<ScriptedActor>(); });
        system.RunUntilIdle();
    }

    ~FileLayoutManagerCallsTest() override
    {
        system.StopActor(user, 10);
        system.StopActor(metaStore, 10);
    }

    // Runs the work on the user actor's fiber while it serves a call at priority 5.
    void OnUser(std::function<void()> work)
    {
        // The script captures this flag and the work by reference, so it must have run before
        // OnUser returns. RunUntilIdle sees to that, and the flag proves it.
        bool ran = false;
        user->Tell(std::make_unique<ScriptMessage>([&](ResumableActor& self) {
                       // Priority 5 differs from the 0 and 3 given to the managers, so a call that
                       // took over the actor's own priority would show up as "@5".
                       self.SetCurrentPriority(5);
                       work();
                       ran = true;
                   }),
                   nullptr);
        system.RunUntilIdle();
        ASSERT_TRUE(ran);
    }

    // Declared first, so the version is in force before the actors are made and stays so until
    // they are gone.
    ScopedFilespaceVersion version{FilespaceVersion::V11};
    std::shared_ptr<CallLog> log;
    TestActorSystem system;
    ActorRef metaStore;
    ActorRef user;
};

TEST_F(FileLayoutManagerCallsTest, EveryKeyStoreAndReaderCallTravelsAtTheGivenPriority)
{
    const FileId file(NodeId(2u), 7);
    for (const MessagePriority priority : {MessagePriority{0}, MessagePriority{3}})
    {
        SCOPED_TRACE(static_cast<int>(priority));
        log->entries.clear();
        const auto helper = CreateLayoutKvHelper(FilespaceVersion::V11);
        // The Unknown argument is accepted here because the fixture's scope already sets V11.
        const auto manager =
            CreateFileLayoutManager(metaStore, priority, *helper, FilespaceVersion::Unknown);
        OnUser([&] {
            manager->WriteRootPointer(file, ObjectLayout::Pointer());
            manager->GetLayoutInfo(file, -1);
            manager->ListRootPointers(file);
            manager->DeleteLayout(file);
        });
        const std::string at = "@" + std::to_string(priority);
        // The order counts too: a batch and its commit come first and last, with the two iterator
        // calls between them. For priority 3 the second entry is "MetaStore.Commit@3".
        EXPECT_EQ(log->CallsAt(),
                  (Calls{"MetaStore.CreateWriteBatch" + at, "MetaStore.Commit" + at,
                         "MetaStore.GetIterator" + at, "MetaStore.GetPhysicalSnapshotIterator" + at,
                         "MetaStore.CreateWriteBatch" + at, "MetaStore.Commit" + at}));
    }
}

TEST_F(FileLayoutManagerCallsTest, TheManagerHoldsTheStoreReferenceUntilItIsDestroyed)
{
    // The fixture already holds a reference, so the counts are compared with this starting value
    // and not with a fixed number.
    const long before = metaStore.use_count();
    const auto helper = CreateLayoutKvHelper(FilespaceVersion::V11);
    auto manager = CreateFileLayoutManager(metaStore, 0, *helper, FilespaceVersion::V10);
    EXPECT_GT(metaStore.use_count(), before);
    manager.reset();
    EXPECT_EQ(metaStore.use_count(), before);
}

TEST_F(FileLayoutManagerCallsTest, CallsOutsideAnActorAndAnUnknownVersionAreRefused)
{
    const auto helper = CreateLayoutKvHelper(FilespaceVersion::V11);
    const auto manager = CreateFileLayoutManager(metaStore, 0, *helper, FilespaceVersion::V11);
    EXPECT_EQ(ThrownMessage<InternalErrorException>(
                  [&] { manager->ListRootPointers(FileId(NodeId(2u), 7)); }),
              "Async/Await call outside the context of a resumable actor.");
    EXPECT_EQ(ThrownMessage<InternalErrorException>(
                  [&] { manager->WriteRootPointer(FileId(NodeId(2u), 7), {}); }),
              "Async/Await call outside the context of a resumable actor.");
    EXPECT_TRUE(log->entries.empty());

    // This inner scope hides the fixture's V11, so an Unknown argument has no version to fall back
    // on.
    ScopedFilespaceVersion unknown(FilespaceVersion::Unknown);
    const long before = metaStore.use_count();
    EXPECT_EQ(ThrownMessage<AssertionFailedException>([&] {
                  CreateFileLayoutManager(metaStore, 0, *helper, FilespaceVersion::Unknown);
              }),
              "Querying the filespace version before it is known.");
    // The failed creation must not leave a store reference behind.
    EXPECT_EQ(metaStore.use_count(), before);
}

} // namespace FileLayoutManagerCallsTestLocal
