#include "BlockStore/LogStore/OperationSet.h"

#include "Actors/ActorEvent.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/ThrownMessage.h"
#include "ObjectLayout/Descriptor.h"
#include "ObjectStore/Common/ObjectStoreExceptions.h"
#include "Support/Actors/RunInActor.h"
#include "Support/Actors/ScriptedActor.h"
#include "Support/Actors/TestActorSystem.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace OperationSetTestLocal {

using BlockStore::LayoutState;
using BlockStore::OperationSet;
using BlockStore::WriteOperation;
using Kind = WriteOperation::Kind;

// A pointer that names the operation which wrote it.
ObjectLayout::Pointer Tagged(int tag)
{
    boost::uuids::uuid id{};
    id.data[0] = static_cast<std::uint8_t>(tag);
    return ObjectLayout::Pointer::MakeData(id, 0, 1024, Version());
}

int TagOf(const ObjectLayout::Pointer& pointer)
{
    return pointer.IsUninitialized() ? 0 : pointer.physId.data[0];
}

// The id of the descriptor that the operation wrote into its object.
ObjectLayout::DescriptorId DescriptorOf(int tag)
{
    return {Tagged(tag).physId, 0};
}

// Each operation runs the log store's protocol on the "LogStore" actor: start and prepare under
// the file's mutex (its new root names the operation, one marker more, and one descriptor
// written as the layout helpers write them), an upload that waits
// for the test, then finish and hand over or commit. Commits are recorded; the test opens,
// fails or holds every upload and may make the commit fail.
class OperationSetTest : public ::testing::Test
{
protected:
    struct Outcome
    {
        int seededRoot = -1; // the tag of the root the new layout state started from
        std::string result;  // "" while running
    };

    struct Commit
    {
        int root;
        std::vector<int> markers;
        // The root this node's reads of the file went through while the commit was stored: 0
        // when they read the stored one.
        int readRoot = 0;
    };

    void SetUp() override
    {
        actor = system.CreateActorOf(system.GetDefaultDispatcher(), "LogStore",
                                     [] { return std::make_unique<ScriptedActor>(); });
        system.RunUntilIdle();
        ActorsTest::RunInActor<ScriptedActor>(system, actor, [this](ScriptedActor& self) {
            set = std::make_unique<OperationSet>(&self);
        });
    }

    void TearDown() override
    {
        ActorsTest::RunInActor<ScriptedActor>(system, actor, [this](ScriptedActor&) {
            uploads.clear();
            set.reset();
        });
    }

    // Starts operation `tag` of the file; it runs until its upload waits for the test.
    void Begin(int tag, Kind kind = Kind::Put, FileId file = FileId(1, 1))
    {
        actor->Tell(std::make_unique<ScriptMessage>([this, tag, kind, file](ResumableActor& self) {
                        Run(self, tag, kind, file);
                    }),
                    nullptr);
        system.RunUntilIdle();
    }

    void Run(ResumableActor& self, int tag, Kind kind, FileId file)
    {
        Outcome& outcome = outcomes[tag];
        try
        {
            WriteOperation operation(file, kind, set.get());
            operation.SetDefersCommit(deferring.contains(tag));
            try
            {
                operation.StartLocked([&] {
                    LayoutState* state = operation.GetLayoutState();
                    outcome.seededRoot = TagOf(state->rootPointer);
                    state->rootPointer = Tagged(tag);
                    state->gcMarkers.emplace(Tagged(100 + tag), file);
                    if (!state->pendingDescriptors)
                    {
                        state->pendingDescriptors = std::make_shared<BlockStore::DescriptorMap>();
                    }
                    auto descriptor = std::make_shared<const ObjectLayout::Descriptor>(1, file, 0);
                    state->pendingDescriptors->emplace(DescriptorOf(tag), descriptor);
                    state->changedDescriptors.emplace(DescriptorOf(tag), descriptor);
                    for (const int replaced : replaces[tag])
                    {
                        state->replacedDescriptors.insert(DescriptorOf(replaced));
                    }
                    states[tag] = state;
                });
                uploads[tag] = std::make_unique<ActorEvent>(ActorEvent::ForContext(&self));
                uploads[tag]->Await();
            }
            catch (const std::exception& error)
            {
                operation.Complete(error);
                throw;
            }
            operation.CommitLocked([&] {
                if (refuseCommit)
                {
                    throw std::runtime_error("commit refused");
                }
                LayoutState* state = operation.GetLayoutState();
                Commit commit{TagOf(state->rootPointer), {}};
                const LayoutState* read = set->GetReadLayout(file);
                commit.readRoot = read != nullptr ? TagOf(read->rootPointer) : 0;
                for (const auto& marker : state->gcMarkers)
                {
                    commit.markers.push_back(TagOf(marker.first));
                }
                commits.push_back(commit);
            });
            outcome.result = "ok";
        }
        catch (const DependentOperationException& error)
        {
            outcome.result = "dependent on " + ExceptionToString(error.GetDependency());
        }
        catch (const std::exception& error)
        {
            const auto* wrapped = dynamic_cast<const ExceptionWrapperBase*>(&error);
            outcome.result =
                std::string("failed: ") + (wrapped ? wrapped->GetWhat() : error.what());
        }
    }

    void Finish(int tag)
    {
        ActorsTest::RunInActor<ScriptedActor>(system, actor,
                                              [this, tag](ScriptedActor&) { uploads[tag]->Set(); });
    }

    void Fail(int tag, const std::string& message)
    {
        ActorsTest::RunInActor<ScriptedActor>(system, actor, [this, tag, message](ScriptedActor&) {
            uploads[tag]->Fail(std::make_exception_ptr(std::runtime_error(message)));
        });
    }

    // The root of the uncommitted layout this node's reads of the file go through; 0 for none.
    int ReadRoot(FileId file = FileId(1, 1))
    {
        int root = -1;
        ActorsTest::RunInActor<ScriptedActor>(system, actor, [&](ScriptedActor&) {
            const LayoutState* read = set->GetReadLayout(file);
            root = read != nullptr ? TagOf(read->rootPointer) : 0;
        });
        return root;
    }

    // The operations whose descriptors the file's held state keeps, and those in the file's shared
    // map of uncommitted descriptors; both empty when nothing is held.
    std::pair<std::set<int>, std::set<int>> HeldDescriptors(FileId file = FileId(1, 1))
    {
        std::pair<std::set<int>, std::set<int>> tags;
        ActorsTest::RunInActor<ScriptedActor>(system, actor, [&](ScriptedActor&) {
            const LayoutState* held = set->GetHeldLayout(file);
            if (held == nullptr)
            {
                return;
            }
            for (const auto& entry : held->changedDescriptors)
            {
                tags.first.insert(entry.first.physId.data[0]);
            }
            for (const auto& entry : *held->pendingDescriptors)
            {
                tags.second.insert(entry.first.physId.data[0]);
            }
        });
        return tags;
    }

    std::vector<std::uint64_t> Counts()
    {
        std::vector<std::uint64_t> counts(3, 99);
        ActorsTest::RunInActor<ScriptedActor>(system, actor, [&](ScriptedActor&) {
            set->GetCounts(counts[0], counts[1], counts[2]);
        });
        return counts;
    }

    TestActorSystem system;
    ActorRef actor;
    std::unique_ptr<OperationSet> set;
    std::map<int, std::unique_ptr<ActorEvent>> uploads;
    std::map<int, Outcome> outcomes;
    // The layout state of each operation, valid while it runs.
    std::map<int, LayoutState*> states;
    std::vector<Commit> commits;
    bool refuseCommit = false;
    // The operations whose file has more to follow.
    std::set<int> deferring;
    // The operations whose descriptors each operation's path copies replace.
    std::map<int, std::vector<int>> replaces;
};

TEST_F(OperationSetTest, SingleOperationStartsFreshCommitsAndLeavesNoContext)
{
    Begin(1);
    EXPECT_EQ(outcomes[1].seededRoot, 0);
    EXPECT_EQ(Counts(), (std::vector<std::uint64_t>{0, 1, 0}));
    Finish(1);
    EXPECT_EQ(outcomes[1].result, "ok");
    ASSERT_EQ(commits.size(), 1u);
    EXPECT_EQ(commits[0].root, 1);
    EXPECT_EQ(commits[0].markers, std::vector<int>{101});
    EXPECT_EQ(Counts(), (std::vector<std::uint64_t>{0, 0, 0}));
    EXPECT_EQ(ThrownMessage<AssertionFailedException>([&] {
                  ActorsTest::RunInActor<ScriptedActor>(
                      system, actor, [&](ScriptedActor&) { set->GetObjectContext(FileId(1, 1)); });
              }),
              "Trying to reference the ObjectContext for non-existent operation");
}

TEST_F(OperationSetTest, LaterPutFinishingFirstHandsOverAndWaitsForTheFirstCommit)
{
    Begin(1);
    Begin(2);
    EXPECT_EQ(outcomes[2].seededRoot, 1) << "the second builds on the first's layout";
    bool allDone = false;
    actor->Tell(std::make_unique<ScriptMessage>([&](ResumableActor&) {
                    set->AwaitAll();
                    allDone = true;
                }),
                nullptr);
    Begin(3, Kind::Put, FileId(2, 1)); // another file is not held up
    Finish(3);
    EXPECT_EQ(outcomes[3].result, "ok");

    Finish(2);
    EXPECT_EQ(outcomes[2].result, "") << "waits for its predecessor";
    EXPECT_EQ(Counts(), (std::vector<std::uint64_t>{0, 1, 1}));
    EXPECT_EQ(commits.size(), 1u);
    EXPECT_FALSE(allDone);

    Finish(1);
    EXPECT_EQ(outcomes[1].result, "ok");
    EXPECT_EQ(outcomes[2].result, "ok");
    ASSERT_EQ(commits.size(), 2u);
    EXPECT_EQ(commits[1].root, 2) << "the first commits the second's root";
    EXPECT_EQ(commits[1].markers, (std::vector<int>{101, 102}));
    EXPECT_TRUE(allDone);
    EXPECT_EQ(Counts(), (std::vector<std::uint64_t>{0, 0, 0}));
}

// A later operation builds on the descriptors of the earlier ones; one that finished and handed
// over is not committed yet, so its descriptors must stay where the later ones look first rather
// than cost a read of its object. Those of a failed operation go with it.
TEST_F(OperationSetTest, UncommittedDescriptorsStayVisibleUntilTheirOperationFails)
{
    Begin(1);
    Begin(2);
    Begin(3);
    Begin(4);
    const auto visibleTo = [this](int reader, int writer) {
        bool found = false;
        ActorsTest::RunInActor<ScriptedActor>(system, actor, [&](ScriptedActor&) {
            found = states[reader]->pendingDescriptors->contains(DescriptorOf(writer));
        });
        return found;
    };
    Finish(2);
    Finish(3);
    for (int writer : {1, 2, 3})
    {
        SCOPED_TRACE(writer);
        EXPECT_TRUE(visibleTo(4, writer));
    }
    Fail(1, "upload 1 failed");
    EXPECT_EQ(outcomes[4].result, "") << "still uploading";
    for (int writer : {1, 2, 3})
    {
        SCOPED_TRACE(writer);
        EXPECT_FALSE(visibleTo(4, writer)) << "dropped with the failed operations";
    }
    EXPECT_TRUE(visibleTo(4, 4));
    Finish(4);
    EXPECT_NE(outcomes[4].result.find("upload 1 failed"), std::string::npos);
    EXPECT_TRUE(commits.empty());
}

TEST_F(OperationSetTest, FailuresArePassedOnTransitively)
{
    // 3 hands over to 2 and 2 to 1 before 1 fails: both waiters end dependent.
    Begin(1);
    Begin(2);
    Begin(3);
    Finish(3);
    Finish(2);
    Fail(1, "upload 1 failed");
    EXPECT_EQ(outcomes[1].result, "failed: upload 1 failed");
    for (int tag : {2, 3})
    {
        SCOPED_TRACE(tag);
        EXPECT_NE(outcomes[tag].result.find("dependent on "), std::string::npos);
        EXPECT_NE(outcomes[tag].result.find("upload 1 failed"), std::string::npos);
    }
    EXPECT_TRUE(commits.empty());
    EXPECT_EQ(Counts(), (std::vector<std::uint64_t>{0, 0, 0}));
}

TEST_F(OperationSetTest, FailureReachesTheNextRunningOperationAndThoseHandingOverToIt)
{
    // 2 was seeded from 1; 1 fails while 2 still runs; 3 had handed over to 2.
    Begin(1);
    Begin(2);
    Begin(3);
    Finish(3);
    Fail(1, "upload 1 failed");
    EXPECT_EQ(outcomes[3].result, "") << "3 waits for 2";
    Finish(2);
    for (int tag : {2, 3})
    {
        SCOPED_TRACE(tag);
        EXPECT_NE(outcomes[tag].result.find("upload 1 failed"), std::string::npos)
            << outcomes[tag].result;
    }
    EXPECT_TRUE(commits.empty());

    // A later operation that started after everything ended is not touched.
    Begin(4);
    Finish(4);
    EXPECT_EQ(outcomes[4].result, "ok");
    EXPECT_EQ(outcomes[4].seededRoot, 0);
}

TEST_F(OperationSetTest, DeleteStartsEmptyAndSeedsTheNextPut)
{
    Begin(1);
    Begin(2, Kind::Delete);
    Begin(3);
    EXPECT_EQ(outcomes[2].seededRoot, 0) << "a delete never builds on a running operation";
    EXPECT_EQ(outcomes[3].seededRoot, 2);
    for (int tag : {1, 2, 3})
    {
        Finish(tag);
    }
    EXPECT_EQ(commits.size(), 3u);
}

TEST_F(OperationSetTest, CommitFailureReachesTheOperationsThatHandedOver)
{
    Begin(1);
    Begin(2);
    Finish(2);
    refuseCommit = true;
    Finish(1);
    EXPECT_EQ(outcomes[1].result, "failed: commit refused");
    EXPECT_NE(outcomes[2].result.find("dependent on "), std::string::npos) << outcomes[2].result;
    EXPECT_NE(outcomes[2].result.find("commit refused"), std::string::npos);

    refuseCommit = false;
    Begin(3);
    EXPECT_EQ(outcomes[3].seededRoot, 0);
    Finish(3);
    EXPECT_EQ(outcomes[3].result, "ok");
}

// Puts whose file has more to follow leave no commit behind them: the file's next committing
// operation stores all their changes at once, whichever of the running ones finishes first.
TEST_F(OperationSetTest, DeferredChangesAreHeldAndCommittedInOneStepWithTheFilesNextCommit)
{
    deferring = {1, 2, 4, 6, 7};
    Begin(1);
    Finish(1);
    Begin(2);
    EXPECT_EQ(outcomes[2].seededRoot, 1) << "starts from the held layout";
    ASSERT_TRUE(states[2]->pendingDescriptors);
    EXPECT_TRUE(states[2]->pendingDescriptors->contains(DescriptorOf(1)))
        << "held descriptors stay where later operations look first";
    EXPECT_EQ(ReadRoot(), 1) << "this node reads what is held, not what is still uploading";
    Finish(2);
    EXPECT_EQ(outcomes[1].result, "ok");
    EXPECT_EQ(outcomes[2].result, "ok");
    EXPECT_TRUE(commits.empty());
    EXPECT_EQ(Counts(), (std::vector<std::uint64_t>{0, 0, 0}));
    EXPECT_EQ(ReadRoot(), 2);

    Begin(3, Kind::Put, FileId(2, 1)); // another file holds nothing and commits alone
    EXPECT_EQ(outcomes[3].seededRoot, 0);
    Finish(3);
    ASSERT_EQ(commits.size(), 1u);
    EXPECT_EQ(commits[0].root, 3);
    EXPECT_EQ(commits[0].readRoot, 0);

    // A committing put that finishes first makes the deferring one before it commit for both.
    Begin(4);
    Begin(5);
    EXPECT_EQ(outcomes[4].seededRoot, 2);
    Finish(5);
    EXPECT_EQ(commits.size(), 1u);
    Finish(4);
    ASSERT_EQ(commits.size(), 2u);
    EXPECT_EQ(commits[1].root, 5);
    EXPECT_EQ(commits[1].markers, (std::vector<int>{101, 102, 104, 105}));
    EXPECT_EQ(commits[1].readRoot, 5) << "reads fell back to the old root while it was stored";
    EXPECT_EQ(ReadRoot(), 0) << "the committed layout is read from the store";
    EXPECT_EQ(outcomes[5].result, "ok");

    // Two deferring ones finishing in reverse order are held together.
    Begin(6);
    Begin(7);
    Finish(7);
    Finish(6);
    EXPECT_EQ(commits.size(), 2u);
    Begin(8, Kind::Truncate);
    EXPECT_EQ(outcomes[8].seededRoot, 7);
    Finish(8);
    ASSERT_EQ(commits.size(), 3u);
    EXPECT_EQ(commits[2].root, 8);
    EXPECT_EQ(commits[2].markers, (std::vector<int>{106, 107, 108}));
    EXPECT_EQ(commits[2].readRoot, 8);
    EXPECT_EQ(ReadRoot(), 0);
}

// A deferring put that fails holds nothing; the held changes before it survive and commit with
// the next put.
TEST_F(OperationSetTest, AFailedDeferringPutLeavesTheHeldChangesAsTheyWere)
{
    deferring = {1, 2};
    Begin(1);
    Finish(1);
    Begin(2);
    Fail(2, "store away");
    EXPECT_EQ(outcomes[2].result, "failed: store away");
    Begin(3);
    EXPECT_EQ(outcomes[3].seededRoot, 1);
    Finish(3);
    ASSERT_EQ(commits.size(), 1u);
    EXPECT_EQ(commits[0].root, 3);
    EXPECT_EQ(commits[0].markers, (std::vector<int>{101, 103}));
}

// A descriptor that a later put's copies replaced leaves memory only with the hand-over into the
// state that wrote it, which then takes the later root: until then that state's root, which this
// node's reads go through, still reaches it. A commit that fails holds the earlier changes again,
// their descriptors where the next put looks first.
TEST_F(OperationSetTest, ReplacedDescriptorsLeaveWithTheHandOverIntoTheStateThatWroteThem)
{
    using Tags = std::pair<std::set<int>, std::set<int>>;
    deferring = {1, 2, 3};
    replaces = {{2, {1}}, {3, {2}}, {4, {3}}};
    Begin(1);
    Finish(1);
    EXPECT_EQ(HeldDescriptors(), (Tags{{1}, {1}}));
    Begin(2);
    Begin(3);
    Finish(3);
    EXPECT_EQ(ReadRoot(), 1);
    EXPECT_EQ(HeldDescriptors(), (Tags{{1}, {1, 3}}))
        << "the second one's went with the third's hand-over, the held one's stays";
    Finish(2);
    EXPECT_EQ(ReadRoot(), 3);
    EXPECT_EQ(HeldDescriptors(), (Tags{{3}, {3}}));

    refuseCommit = true;
    Begin(4);
    Finish(4);
    EXPECT_EQ(outcomes[4].result, "failed: commit refused");
    EXPECT_EQ(ReadRoot(), 3);
    EXPECT_EQ(HeldDescriptors(), (Tags{{3}, {3}})) << "held again as they were";

    refuseCommit = false;
    Begin(5);
    EXPECT_EQ(outcomes[5].seededRoot, 3);
    Finish(5);
    ASSERT_EQ(commits.size(), 1u);
    EXPECT_EQ(commits[0].root, 5);
    EXPECT_EQ(commits[0].markers, (std::vector<int>{101, 102, 103, 105}));
    EXPECT_EQ(HeldDescriptors(), Tags());
}

TEST_F(OperationSetTest, CountsOverFilesAndAwaitingAFileWithoutOperations)
{
    EXPECT_EQ(Counts(), (std::vector<std::uint64_t>{0, 0, 0}));
    ActorsTest::RunInActor<ScriptedActor>(system, actor, [&](ScriptedActor&) {
        WriteOperation queued(FileId(1, 1), Kind::Put, set.get());
        WriteOperation running(FileId(2, 1), Kind::Truncate, set.get());
        WriteOperation alsoRunning(FileId(2, 1), Kind::Put, set.get());
        WriteOperation finished(FileId(1, 1), Kind::Put, set.get());
        running.Start();
        alsoRunning.Start();
        finished.Start();
        finished.Complete();
        std::uint64_t counts[3];
        set->GetCounts(counts[0], counts[1], counts[2]);
        EXPECT_EQ(counts[0], 1u);
        EXPECT_EQ(counts[1], 2u);
        EXPECT_EQ(counts[2], 1u);
        EXPECT_EQ(alsoRunning.GetPreviousRunning(), &running);
        EXPECT_EQ(running.GetPreviousRunning(), nullptr);
        EXPECT_EQ(queued.GetPreviousRunning(), nullptr);
        set->AwaitFile(FileId(3, 1)); // returns at once
    });
    EXPECT_EQ(Counts(), (std::vector<std::uint64_t>{0, 0, 0}));
}

} // namespace OperationSetTestLocal
