/*
 * Checks how pre-hydration requests become starts on a preload actor, and how that actor's
 * preloaders are turned back into a list of roots with states and paths. The manager under test is
 * a plain object, so the calls that reach the preload actor run as tasks of an owning actor, and
 * the system is run until idle before results are looked at. Most tests put a recording double in
 * the preload actor's place and edit or read it from inside that actor. The last test uses the
 * real preload actor over slow fakes and moves virtual time by hand.
 */
#include "FileSystem/PreHydration/PreHydrationManager.h"

#include "Actors/CallableActor.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/FileSpace/FilespaceBlockSize.h"
#include "Common/ScopedFilespaceVersion.h"
#include "Common/ThrownMessage.h"
#include "FileSystem/Preloader/PreloadManager.h"
#include "Support/Actors/CallFromTest.h"
#include "Support/Actors/RunInActor.h"
#include "Support/Actors/ScriptedActor.h"
#include "Support/Actors/TestActorSystem.h"
#include "Support/Actors/VirtualTimeProvider.h"
#include "Support/FileSystem/PreloadFakes.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace PreHydrationManagerTestLocal {

// The second number is the counter that Text prints: A appears as 11 in the expected strings.
const FileId A(1, 11);
const FileId B(1, 12);
const FileId C(1, 13);
const FileId Gone(1, 14);

// Being noreturn, it lets overrides with a return value consist of this call alone. A call the
// manager is not expected to make thus ends in an exception instead of a made-up answer.
[[noreturn]] void NotServed()
{
    THROW_EXCEPTION(NotImplementedException());
}

// The preload actor as the pre-hydration manager uses it: it records the starts, with the
// priority they were sent at, and lists the preloaders it is given.
class ListedPreloadManager : public CallableActor<PreloadManagerBase>
{
public:
    // The priority is read while the message is being served, so it is the one the start arrived
    // with.
    void StartPreload(const FileId& id, PreloadType type) override
    {
        starts.push_back({id, type, GetCurrentPriority()});
    }
    std::vector<PreloaderInfo> GetPreloaders(PreloadGroup group) const override
    {
        groups.push_back(group);
        return listed;
    }
    void RestartParentPreloads(const FileId&) override { NotServed(); }
    void RestartRelatedPreloaders(const FileId&) override { NotServed(); }
    void RestartAllRunningPreloads() override { NotServed(); }
    void StopPreload(const FileId&) override { NotServed(); }
    void StopAllPreloads() override { NotServed(); }
    void StopPreloadsInSubtree(const FileId&) override { NotServed(); }
    std::vector<PreloadEntryState>
    GetPreloadEntryStates(const std::vector<boost::filesystem::path>&) override
    {
        NotServed();
    }
    PreloadManagerPerformance GetPerformance() const override { NotServed(); }
    void RemoveFinishedPreloaders() override { NotServed(); }

    struct Start
    {
        FileId id;
        PreloadType type;
        MessagePriority priority;
    };
    std::vector<Start> starts;
    std::vector<PreloaderInfo> listed;
    // Mutable because GetPreloaders is const and still has to record which group was asked for.
    mutable std::vector<PreloadGroup> groups;
};

// Only the id and the state are filled in; the path in a listed root comes from the resolver,
// never from here.
PreloaderInfo Info(const FileId& id, PreloaderState state)
{
    PreloaderInfo info;
    info.entry.fileId = id;
    info.state = state;
    return info;
}

// Flattens the roots to counter:state:path, separated by single spaces and in list order, so that
// one comparison covers order, states and paths. A running A at "a" gives "11:InProgress:a"; no
// roots give an empty string.
std::string Text(const std::vector<PreHydrationEntryInfo>& roots)
{
    std::string text;
    for (const PreHydrationEntryInfo& root : roots)
    {
        text += (text.empty() ? "" : " ") + std::to_string(root.fileId.GetCounter()) + ":" +
                PreHydrationStateToString(root.state) + ":" + root.path;
    }
    return text;
}

class PreHydrationManagerTest : public ::testing::Test
{
protected:
    PreHydrationManagerTest()
    {
        owner = system.CreateActorOf(system.GetDefaultDispatcher(), "FileSystem",
                                     [] { return std::make_unique<ScriptedActor>(); });
        system.RunUntilIdle();
    }
    ~PreHydrationManagerTest() override { system.Stop(10); }

    ActorRef MakeListed()
    {
        ActorRef actor = system.CreateActorOf(system.GetDefaultDispatcher(), "Preloader", [] {
            return std::make_unique<ListedPreloadManager>();
        });
        system.RunUntilIdle();
        return actor;
    }
    // The edit runs inside the actor, so its fields are not touched from outside while it handles
    // messages.
    void Listed(const ActorRef& actor, const std::function<void(ListedPreloadManager&)>& edit)
    {
        ActorsTest::RunInActor<ListedPreloadManager>(system, actor, edit);
    }

    // Runs the work as a task of the owning actor.
    void Run(const std::function<void()>& work)
    {
        // The work may capture the caller's locals by reference, because the system is run until
        // idle before Run returns.
        owner->Tell(std::make_unique<ScriptMessage>([work](ResumableActor&) { work(); }), nullptr);
        system.RunUntilIdle();
    }
    std::vector<PreHydrationEntryInfo> Roots(const PreHydrationManager::PathResolver& resolver)
    {
        std::vector<PreHydrationEntryInfo> roots;
        Run([&] { roots = manager.GetPreHydrationRoots(resolver); });
        return roots;
    }

    TestActorSystem system;
    ActorRef owner;
    PreHydrationManager manager;
};

TEST_F(PreHydrationManagerTest, WithoutAPreloadActorNothingStartsAndNoRootIsListed)
{
    // This failure is not the one that leaves a root out, so a call to the resolver would fail the
    // listing instead of passing as an empty list.
    const auto noPath = [](const FileId&) -> std::string {
        THROW_EXCEPTION(InternalErrorException());
    };
    Run([&] { manager.PreHydrate(A); });
    EXPECT_TRUE(Roots(noPath).empty());

    ActorRef listed = MakeListed();
    manager.SetPreloadManager(listed);
    // With a running root listed, an empty result below can only come from the actor being gone.
    Listed(listed, [](ListedPreloadManager& m) { m.listed = {Info(A, PreloaderState::Running)}; });
    system.StopActor(listed, 10);
    const ActorRefWeak gone = listed;
    // The test's own reference has to go first: the weak one then expires only if the manager
    // keeps no strong reference to the actor.
    listed.reset();
    ASSERT_TRUE(gone.expired());
    Run([&] { manager.PreHydrate(A); });
    EXPECT_TRUE(Roots(noPath).empty());
}

TEST_F(PreHydrationManagerTest, PreHydrateStartsAPreHydrationAtTheServedPriority)
{
    const ActorRef listed = MakeListed();
    manager.SetPreloadManager(listed);
    Run([&] {
        // As while serving a call at that priority.
        CurrentActor()->SetCurrentPriority(-3);
        manager.PreHydrate(A);
    });
    // A failed ASSERT returns from this lambda only, which is enough to keep starts[0] from being
    // read when nothing was recorded.
    Listed(listed, [](ListedPreloadManager& m) {
        ASSERT_EQ(m.starts.size(), 1u);
        EXPECT_EQ(m.starts[0].id, A);
        EXPECT_EQ(m.starts[0].type, PreloadType::PreHydration);
        EXPECT_EQ(m.starts[0].priority, -3);
    });
}

// The root's path is empty: "/"; Gone was deleted: left out.
TEST_F(PreHydrationManagerTest, RootsAreListedInOrderWithTheirStatesAndPaths)
{
    const ActorRef listed = MakeListed();
    manager.SetPreloadManager(listed);
    Listed(listed, [](ListedPreloadManager& m) {
        // An abort still under way (B) counts as InProgress; only a finished one (C) becomes
        // Failed.
        m.listed = {Info(A, PreloaderState::Running), Info(Gone, PreloaderState::Running),
                    Info(B, PreloaderState::Aborting),
                    Info(FileId::Root(), PreloaderState::Completed),
                    Info(C, PreloaderState::Aborted)};
    });
    const std::map<FileId, std::string> paths{{A, "a"}, {B, "d/b"}, {C, "c"}, {FileId::Root(), ""}};
    const auto resolver = [&](const FileId& id) {
        const auto found = paths.find(id);
        if (found == paths.end())
        {
            // This exception type is what marks an entry as deleted, and its root is skipped.
            THROW_EXCEPTION(InvalidKeyException());
        }
        return found->second;
    };
    // Five preloaders go in and four roots come out, in the order listed, with Gone missing
    // between 11 and 12.
    EXPECT_EQ(Text(Roots(resolver)), "11:InProgress:a 12:InProgress:d/b " +
                                         std::to_string(FileId::Root().GetCounter()) +
                                         ":Completed:/ 13:Failed:c");
    // One listing asks the preload actor once, and for the pre-hydration group alone.
    Listed(listed, [](ListedPreloadManager& m) {
        EXPECT_EQ(m.groups, (std::vector<PreloadGroup>{PreloadGroup::PreHydration}));
    });

    // Any other failure of the resolver, and a state out of range, fail the whole call.
    std::string failure;
    Run([&] {
        failure = ThrownMessage<InternalErrorException>([&] {
            manager.GetPreHydrationRoots(
                [](const FileId&) -> std::string { THROW_EXCEPTION(InternalErrorException()); });
        });
    });
    EXPECT_EQ(failure, InternalErrorException().what());
    // A still resolves to "a", so the failure can only come from the state.
    Listed(listed,
           [](ListedPreloadManager& m) { m.listed = {Info(A, static_cast<PreloaderState>(4))}; });
    Run([&] {
        failure = ThrownMessage<AssertionFailedException>(
            [&] { manager.GetPreHydrationRoots(resolver); });
    });
    EXPECT_EQ(failure, "Unknown PreloaderState: 4");
}

TEST_F(PreHydrationManagerTest, StateTextsAndValuesOutOfRange)
{
    EXPECT_EQ(PreHydrationStateToString(PreHydrationState::InProgress), "InProgress");
    EXPECT_EQ(PreHydrationStateToString(PreHydrationState::Completed), "Completed");
    EXPECT_EQ(PreHydrationStateToString(PreHydrationState::Failed), "Failed");
    EXPECT_EQ(ThrownMessage<AssertionFailedException>(
                  [] { PreHydrationStateToString(static_cast<PreHydrationState>(3)); }),
              "Unknown PreHydrationState: 3");
    // The conversion is called straight from the test, without a task of the owning actor.
    EXPECT_EQ(ThrownMessage<AssertionFailedException>(
                  [&] { manager.PreloadStateToPreHydrationState(static_cast<PreloaderState>(9)); }),
              "Unknown PreloaderState: 9");
}

// Over the preload actor itself: the second pre-hydration of a root aborts the first, which
// stays listed beside it until it is removed.
TEST(PreHydrationOverThePreloadActorTest, RootPreHydratedTwiceIsListedTwice)
{
    ScopedFilespaceVersion version(FilespaceVersion::V10);
    // Set for the whole process, hence the reset to 0 at the end; the file below is ten such
    // blocks long.
    FilespaceBlockSize::Set(4096);
    TestActorSystem system;
    auto make = [&](const std::string& name, ActorBuilder builder) {
        ActorRef actor = system.CreateActorOf(system.GetDefaultDispatcher(), name, builder);
        system.RunUntilIdle();
        return actor;
    };
    const ActorRef fileSystem = make("FileSystem", [] {
        auto fs = std::make_unique<PreloadTest::FakePreloadFileSystem>();
        fs->Add(FileId(), A, "a", FsEntry::Type::File, 10 * 4096);
        return fs;
    });
    const ActorRef cache = make("DataCache", [] {
        auto slow = std::make_unique<PreloadTest::FakePreloadBlockCache>();
        // Blocks are answered after 10 s of virtual time, so the first pre-hydration is still
        // waiting for them when the second is asked for at 1 s.
        slow->answerDelayMs = 10000;
        return slow;
    });
    const ActorRef metaStore =
        make("MetaStore", [] { return std::make_unique<PreloadTest::FakePreloadMetaStore>(); });
    const ActorRef preloader = make("Preloader", [&] {
        // The preload actor takes its time from the test system, so AdvanceTime moves its clock
        // too.
        return std::make_unique<PreloadManager>(fileSystem, cache, metaStore,
                                                std::make_unique<VirtualTimeProvider>(system));
    });
    const ActorRef owner = make("Owner", [] { return std::make_unique<ScriptedActor>(); });
    PreHydrationManager manager;
    manager.SetPreloadManager(preloader);
    auto inOwner = [&](const std::function<void()>& work) {
        auto done = ActorsTest::SendScript(owner, work);
        system.RunUntilIdle();
        done.get();
    };
    const auto path = [](const FileId&) { return std::string("a"); };
    std::vector<PreHydrationEntryInfo> roots;
    inOwner([&] { manager.PreHydrate(A); });
    system.AdvanceTime(1000);
    inOwner([&] { manager.PreHydrate(A); });
    // The second start waits for the first preloader's abort, which waits for its blocks.
    system.AdvanceTime(11000);
    // Now at 12 s: the first preloader's blocks came at about 10 s and let its abort finish, while
    // those of the second, started only then, are still due.
    inOwner([&] { roots = manager.GetPreHydrationRoots(path); });
    EXPECT_EQ(Text(roots), "11:Failed:a 11:InProgress:a");
    system.AdvanceTime(20000);
    // At 32 s the second has its blocks and is complete; the aborted first one is still listed
    // ahead of it.
    inOwner([&] { roots = manager.GetPreHydrationRoots(path); });
    EXPECT_EQ(Text(roots), "11:Failed:a 11:Completed:a");
    system.AdvanceTime(300000);
    // The actors stop before the block size goes back to 0, so none of them can run with that
    // value.
    system.Stop(10);
    FilespaceBlockSize::Set(0);
}

} // namespace PreHydrationManagerTestLocal
