#include "Actors/CallableActor.h"
#include "MetaStore/Common/ConflictResolvable.h"
#include "MetaStore/Common/ResolutionStrategy.h"
#include "MetaStore/MetaStore/MetaStoreActor.h"
#include "MetaStore/MetaStoreSynchronizer/SynchronizerTestSupport.h"
#include "Support/Actors/CallFromTest.h"
#include "Support/Actors/TestActorSystem.h"

#include <gtest/gtest.h>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace ResolutionWaitTestLocal {

using namespace SyncTest;

namespace {

constexpr NodeId Own = 1;
constexpr std::int64_t ThinkMs = 100;

// Takes its time, then keeps our side.
class SlowStrategy : public CallableActor<ResolutionStrategy>
{
public:
    std::vector<TransactionUpdates>
    ResolveConflict(const TransactionConflictsProvider& conflicts) override
    {
        Sleep(ThinkMs);
        return {conflicts.GetOurUpdates(true)};
    }

    std::function<bool(const ConstTuple&)> GetConflictFilter() const override { return {}; }
};

} // namespace

TEST(ResolutionWaitTest, StoreChangesWaitForAnApplyThatWaitsForItsResolution)
{
    TestActorSystem system;
    auto keyStore = std::make_shared<MemKeyStore>(std::make_shared<TupleKeyComparator>());
    auto store = std::make_unique<MetaStore>(ClientMetaStoreParams(keyStore, Own, nullptr));
    store->AddStage(std::make_shared<MetaStoreAdapter>(Logger("MetaStore"), keyStore, false));
    auto synchronizer = std::make_shared<TestSynchronizer>(Own);
    synchronizer->SetConflictPolicy(ConflictResolutionPolicy::UseDefault);
    synchronizer->detector = [](const MetaStoreUpdate& update, Version* ours) {
        if (!update.previous)
        {
            return MetaStoreSynchronizer::UpdateKeyComparison::ApplyIncoming;
        }
        *ours = *update.previous->GetMTime();
        return MetaStoreSynchronizer::UpdateKeyComparison::ConflictDetected;
    };
    for (const auto& stage : ClientChain(synchronizer, Own))
    {
        store->AddStage(stage);
    }
    store->LinkStages();
    auto holder = std::make_shared<std::unique_ptr<MetaStoreInterfaces>>(std::move(store));
    const ActorRef actor =
        system.CreateActorOf(system.GetDefaultDispatcher(), "MetaStore", [holder] {
            return std::make_unique<MetaStoreActor>(std::move(*holder), nullptr);
        });
    const ActorRef strategy = system.CreateActorOf(system.GetDefaultDispatcher(), "Strategy",
                                                   [] { return std::make_unique<SlowStrategy>(); });
    system.RunUntilIdle();
    ActorsTest::Call(system, actor, &ConflictResolvable::RegisterResolutionStrategy,
                     std::function<bool(const ConstTuple&)>([](const ConstTuple&) { return true; }),
                     std::shared_ptr<ActorRefBase>(strategy));
    const auto commit = [&](const std::string& key, const std::string& value) {
        auto batch = ActorsTest::Call(system, actor, &TupleKeyStore::CreateWriteBatch);
        batch->Put(T(key), T(value));
        return ActorsTest::SendCall(0, actor, &TupleKeyStore::Commit, batch);
    };
    auto first = commit("b", "ours");
    system.RunUntilIdle();
    first.get();

    IncomingData incoming;
    incoming.Add(Version(0, 5), "b", AppValue("theirs", Version(0, 5), Version(2, 1)));
    StageKeyRangeData data = incoming.Build(Version(0, 5), Version(0, 5));
    auto apply = ActorsTest::SendCall(0, actor, &SyncStore::ApplyData, &data,
                                      StageStoreTime{Version(), Version(0, 5), 0});
    system.RunUntilIdle();
    ASSERT_EQ(apply.wait_for(std::chrono::seconds(0)), std::future_status::timeout);

    auto change = commit("z", "later");
    auto read = ActorsTest::SendCall(0, actor, &TupleKeyStore::GetIterator,
                                     KeyRangeQuery(TupleRange(T("a"), T("zz"))));
    system.RunUntilIdle();
    EXPECT_EQ(change.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    ASSERT_EQ(read.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    EXPECT_TRUE(read.get()->IsValid());

    system.AdvanceTime(ThinkMs);
    ASSERT_EQ(apply.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    apply.get();
    ASSERT_EQ(change.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    change.get();
    system.StopActor(strategy, 10);
    system.StopActor(actor, 10);
}

} // namespace ResolutionWaitTestLocal
