#include "MetaStore/MetaStoreSynchronizer/MetaStoreGC.h"

#include "Actors/CallableActor.h"
#include "Common/BasicTypes/Exceptions.h"
#include "MetaStore/MetaStoreSynchronizer/MetaStoreGCTimeAccessor.h"
#include "MetaStore/MetaStoreSynchronizer/SynchronizerTestSupport.h"
#include "Support/Actors/CallFromTest.h"
#include "Support/Actors/TestActorSystem.h"

#include <gtest/gtest.h>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace MetaStoreGCTestLocal {

using namespace SyncTest;
using StageChainTest::StageChain;

namespace {

constexpr NodeId GcNode = 1;

// Commits transactions of `sizes[i]` App keys each ("t<i>/<n>"), one local commit each.
void CommitTransactions(StageChain& chain, const std::vector<std::size_t>& sizes)
{
    for (std::size_t transaction = 0; transaction < sizes.size(); ++transaction)
    {
        StageChainTest::Contents puts;
        for (std::size_t key = 0; key < sizes[transaction]; ++key)
        {
            puts.emplace("t" + std::to_string(transaction) + "/" + std::to_string(100000 + key),
                         "v");
        }
        chain.Commit(puts);
    }
}

bool AnyAppKey(const ConstBoxedKey& key, const ConstBoxedValue&)
{
    return key.GetSpace() == KeySpaces::App;
}

class MetaStoreGCTest : public ::testing::Test
{
protected:
    MetaStoreGCTest()
        : chain(false, [this] {
            synchronizer = std::make_shared<TestSynchronizer>(GcNode);
            return ClientChain(synchronizer, GcNode);
        })
    {}

    MetaStoreGCBase& GC() { return *synchronizer->GetGC(); }

    std::shared_ptr<TestSynchronizer> synchronizer;
    StageChain chain;
};

} // namespace

TEST_F(MetaStoreGCTest, WithoutFilterOnlyTheGCTimeMoves)
{
    CommitTransactions(chain, {3});
    EXPECT_EQ(GC().GetGCTime(), Version(GcNode, 0));
    EXPECT_EQ(GC().PerformGC(Version::MaxOfNode(GcNode)), 0u);
    const MetaStoreGCPerf perf = GC().GetGCPerf();
    EXPECT_EQ(perf.commits, 1u);
    EXPECT_EQ(perf.scanned, 3u);
    EXPECT_EQ(chain.ReadAll().size(), 3u);
    EXPECT_EQ(GC().GetGCTime(), Version::MaxOfNode(GcNode));

    chain.Reopen();
    EXPECT_EQ(GC().GetGCTime(), Version::MaxOfNode(GcNode));
}

TEST_F(MetaStoreGCTest, CollectsInPartsThatEndAtTransactionBoundaries)
{
    // Transactions above the part size are never split; the small one goes in the last commit.
    CommitTransactions(chain, {6000, 5001, 10});
    std::vector<Version> versions;
    for (auto entry = synchronizer->GetIterator(
             StageQuery(BoxedRange::ForKeySpace(KeySpaces::SyncTimeIndex)));
         entry->IsValid(); entry->MoveNext())
    {
        const Version version = SyncTimeIndex::GetTransactionVersion(entry->GetKey());
        if (versions.empty() || versions.back() != version)
        {
            versions.push_back(version);
        }
    }
    ASSERT_EQ(versions.size(), 3u);
    // Keys of other spaces are not the filter's; the first filter that answers true decides.
    int secondAsked = 0;
    synchronizer->RegisterGCFilter(AnyAppKey);
    synchronizer->RegisterGCFilter([&secondAsked](const ConstBoxedKey&, const ConstBoxedValue&) {
        ++secondAsked;
        return false;
    });

    EXPECT_EQ(GC().PerformGC(versions[2]), 11011u);
    const MetaStoreGCPerf perf = GC().GetGCPerf();
    EXPECT_EQ(perf.commits, 3u);
    EXPECT_EQ(perf.deleted, 11011u);
    EXPECT_EQ(perf.skipped, 0u);
    EXPECT_EQ(secondAsked, 0);
    EXPECT_TRUE(chain.ReadAll().empty());
    EXPECT_EQ(GC().GetGCTime(), versions[2]);
}

TEST_F(MetaStoreGCTest, CollectsOnlyUpToTheGivenTransaction)
{
    CommitTransactions(chain, {2, 2});
    const auto first =
        synchronizer->GetIterator(StageQuery(BoxedRange::ForKeySpace(KeySpaces::SyncTimeIndex)));
    const Version firstVersion = SyncTimeIndex::GetTransactionVersion(first->GetKey());
    synchronizer->RegisterGCFilter(AnyAppKey);
    EXPECT_EQ(GC().PerformGC(firstVersion), 2u);
    EXPECT_EQ(chain.ReadAll(), (StageChainTest::Contents{{"t1/100000", "v"}, {"t1/100001", "v"}}));
}

TEST(MetaStoreGCTimeAccessorTest, ReadsTheTimeAndRefusesRuns)
{
    std::shared_ptr<TestSynchronizer> synchronizer;
    StageChain chain(false, [&synchronizer] {
        synchronizer = std::make_shared<TestSynchronizer>(GcNode, 1000, 1);
        return ClientChain(synchronizer, GcNode, 1);
    });
    MetaStoreGCBase& gc = *synchronizer->GetGC();
    EXPECT_NE(dynamic_cast<MetaStoreGCTimeAccessor*>(&gc), nullptr);
    EXPECT_EQ(gc.GetGCTime(), Version(GcNode, 0));
    EXPECT_THROW(gc.PerformGC(Version(GcNode, 5)), NotImplementedException);
    EXPECT_THROW(synchronizer->RegisterGCFilter(AnyAppKey), NotImplementedException);
    EXPECT_EQ(gc.GetGCPerf().commits, 0u);
}

namespace {

// Runs collections and stops the stage on an actor, so that a run pauses between parts.
class GCDriver
{
public:
    virtual ~GCDriver() = default;
    virtual std::uint64_t Collect() = 0;
    virtual void StopStage() = 0;
};

class GCDriverActor : public CallableActor<GCDriver>
{
public:
    explicit GCDriverActor(std::shared_ptr<TestSynchronizer> synchronizer)
        : synchronizer(std::move(synchronizer))
    {}

    std::uint64_t Collect() override
    {
        return synchronizer->GetGC()->PerformGC(Version::MaxOfNode(GcNode));
    }
    void StopStage() override { synchronizer->Stop(); }

private:
    std::shared_ptr<TestSynchronizer> synchronizer;
};

} // namespace

TEST_F(MetaStoreGCTest, StopWaitsForTheRunWhichEndsAfterItsPart)
{
    CommitTransactions(chain, {5000, 5000, 5000});
    synchronizer->RegisterGCFilter(AnyAppKey);
    TestActorSystem system;
    const ActorRef driver = system.CreateActorOf(system.GetDefaultDispatcher(), "GCDriver", [this] {
        return std::make_unique<GCDriverActor>(synchronizer);
    });
    system.RunUntilIdle();

    auto run = ActorsTest::SendCall(0, driver, &GCDriver::Collect);
    system.RunUntilIdle();
    ASSERT_EQ(run.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    auto stop = ActorsTest::SendCall(0, driver, &GCDriver::StopStage);
    system.RunUntilIdle();
    EXPECT_EQ(stop.wait_for(std::chrono::seconds(0)), std::future_status::timeout);

    system.AdvanceTime(MetaStoreGC::PartPauseMs);
    ASSERT_EQ(run.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    EXPECT_EQ(run.get(), 5000u);
    stop.get();
    EXPECT_EQ(chain.ReadAll().size(), 10000u);
    EXPECT_EQ(GC().GetGCPerf().commits, 1u);
    // The GC time names the first transaction not collected.
    const auto next =
        synchronizer->GetIterator(StageQuery(BoxedRange::ForKeySpace(KeySpaces::SyncTimeIndex)));
    EXPECT_EQ(GC().GetGCTime(), SyncTimeIndex::GetTransactionVersion(next->GetKey()));

    auto refused = ActorsTest::SendCall(0, driver, &GCDriver::Collect);
    system.RunUntilIdle();
    EXPECT_THROW(refused.get(), InvalidStateException);
    EXPECT_EQ(chain.ReadAll().size(), 10000u);
    system.StopActor(driver, 10);
}

} // namespace MetaStoreGCTestLocal
