// Two client stores and an authoritative node-0 store, synchronised both ways by calling the
// exchange operations directly, in random order and with random fetch budgets, while the
// clients write and delete keys: at the end all three hold the same live records and a sound
// layout.

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/LogCapture.h"
#include "Common/ScopedKeyStackVersion.h"
#include "Common/Tuple/Tuple.h"
#include "KeyStore/V3/VersionedKeyStore/RawRecordListIterator.h"
#include "KeyStore/V3/VersionedKeyStore/VersionedKeyLayout.h"
#include "KeyStore/V3/VersionedKeyStore/VersionedKeyStore.h"
#include "MetaStore/Common/ConflictException.h"
#include "Support/Actors/ScriptedActor.h"
#include "Support/Actors/TestActorSystem.h"
#include "Support/V3/VersionedStoreRig.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace ExchangeConvergenceTestLocal {
using namespace std::string_literals;
using namespace V3Test;
using V3::RawRecord;
using V3::VersionedKeyStore;

const std::vector<std::string> Names = {"a", "b", "c", "d", "e", "f"};

struct Node
{
    ConsistentMemStore rig;
    std::unique_ptr<VersionedKeyStore> store;
};

std::vector<RawRecord> Copy(TupleIterator& records)
{
    std::vector<RawRecord> copy;
    for (; records.IsValid(); records.MoveNext())
    {
        RawRecord& record = copy.emplace_back();
        record.key.Assign(records.GetKey());
        record.value.Assign(records.GetValue());
    }
    return copy;
}

std::vector<std::string> LiveView(VersionedKeyStore& store)
{
    KeyRangeQuery query(TupleRange(MakeTuple(TupleElement::Min()), MakeTuple(TupleElement::Max())));
    std::vector<std::string> view;
    const auto records = store.GetIterator(query);
    for (; records->IsValid(); records->MoveNext())
    {
        view.push_back(records->GetKey().ToString() + "=" + records->GetValue().ToString());
    }
    return view;
}

class ExchangeConvergenceTest : public ::testing::Test
{
protected:
    ExchangeConvergenceTest()
    {
        owner = system.CreateActorOf(system.GetDefaultDispatcher(), "Owner",
                                     [] { return std::make_unique<ScriptedActor>(); });
        system.RunUntilIdle();
    }

    ~ExchangeConvergenceTest() override
    {
        for (Node* node : {&hub, &clients[0], &clients[1]})
        {
            node->store.reset();
        }
        system.StopActor(owner, 10);
    }

    void Start(Node& node, std::uint32_t nodeId)
    {
        node.rig.Reset();
        V3::VersionedKeyStoreParams params;
        params.keyStore = node.rig.store;
        params.nodeId = nodeId;
        params.gcMarkerPrefix = MakeTuple(std::uint8_t{2}, std::uint8_t{2});
        params.gcKind = nodeId == 0 ? 0 : 1;
        params.rejectUnresolvedConflicts = nodeId == 0 ? 1 : 0;
        node.store = std::make_unique<VersionedKeyStore>(std::move(params));
        node.store->Start();
    }

    // What the synchroniser does, one direction at a time: fetch what the receiver lacks from
    // its sync time on, and apply it with the point the fetch reached. Returns false when the
    // receiver refused the batch.
    static bool Move(VersionedKeyStore& from, VersionedKeyStore& to, std::uint64_t budget)
    {
        VersionVector start = to.GetSyncTime();
        VersionVector end;
        auto batch = from.FetchUpdates(&start, &end, budget, nullptr, {});
        try
        {
            to.ApplyUpdates(batch.get(), start, end);
        }
        catch (const ConflictException&)
        {
            return false;
        }
        return true;
    }

    // Two fetches from the hub applied to the client as one batch, with `between` run after the
    // first fetch: a key written there arrives twice in the batch.
    void DoublePull(VersionedKeyStore& client, const std::function<void()>& between)
    {
        VersionVector start = client.GetSyncTime();
        VersionVector end;
        auto first = hub.store->FetchUpdates(&start, &end, 0, nullptr, {});
        std::vector<RawRecord> records = Copy(*first);
        between();
        VersionVector secondEnd;
        auto second = hub.store->FetchUpdates(&start, &secondEnd, 0, nullptr, {});
        std::vector<RawRecord> more = Copy(*second);
        records.insert(records.end(), more.begin(), more.end());
        V3::RawRecordListIterator both(std::move(records));
        client.ApplyUpdates(&both, start, secondEnd);
    }

    static void Write(VersionedKeyStore& store, const std::string& name, const std::string* value)
    {
        Write(store, {{name, value ? std::optional<std::string>(*value) : std::nullopt}});
    }

    // One local transaction of puts (a value) and deletes (no value).
    static void Write(VersionedKeyStore& store,
                      const std::vector<std::pair<std::string, std::optional<std::string>>>& writes)
    {
        auto batch = store.CreateWriteBatch();
        for (const auto& [name, value] : writes)
        {
            if (value)
            {
                batch->Put(MakeTuple(name), MakeTuple(*value));
            }
            else
            {
                batch->Delete(MakeTuple(name));
            }
        }
        store.Commit(batch);
    }

    void SyncUntilQuiet()
    {
        for (int round = 0; round < 6; ++round)
        {
            for (Node& client : clients)
            {
                Move(*hub.store, *client.store, 0);
                Move(*client.store, *hub.store, 0);
            }
        }
        for (Node& client : clients)
        {
            Move(*hub.store, *client.store, 0);
        }
    }

    void ExpectConverged()
    {
        const std::vector<std::string> hubView = LiveView(*hub.store);
        EXPECT_EQ(LiveView(*clients[0].store), hubView);
        EXPECT_EQ(LiveView(*clients[1].store), hubView);
        for (Node* node : {&hub, &clients[0], &clients[1]})
        {
            EXPECT_EQ(node->rig.FindProblems(), std::vector<std::string>());
        }
    }

    template <typename Function>
    void OnOwner(Function function)
    {
        auto done = ActorsTest::SendScript(owner, function);
        system.RunUntilIdle();
        done.get();
    }

    ScopedKeyStackVersion keyStack{KeyStackVersion::V1};
    TestActorSystem system;
    ActorRef owner;
    Node hub;
    Node clients[2];
};

TEST_F(ExchangeConvergenceTest, AKeyWrittenTwiceInOneIncomingBatchKeepsOneRecord)
{
    OnOwner([&] {
        Start(hub, 0);
        Start(clients[0], 1);
        Start(clients[1], 2);
        const std::string first = "first";
        const std::string second = "second";
        Write(*clients[0].store, "k", &first);
        ASSERT_TRUE(Move(*clients[0].store, *hub.store, 0));
        DoublePull(*clients[1].store, [&] {
            Write(*clients[0].store, "k", &second);
            ASSERT_TRUE(Move(*clients[0].store, *hub.store, 0));
        });
        EXPECT_EQ(LiveView(*clients[1].store), std::vector<std::string>{"(\"k\")=(\"second\")"});
        SyncUntilQuiet();
        ExpectConverged();
    });
}

TEST_F(ExchangeConvergenceTest, RandomWritesAndSynchronisationsConverge)
{
    // Conflicts whose receiving side spans several of its own transactions must occur, or the
    // run does not show that they settle.
    LogCapture conflictLog("TransactionConflicts", LogLevel::Warning);
    bool sawSeveralOfOurs = false;
    for (unsigned seed = 1; seed <= 30; ++seed)
    {
        SCOPED_TRACE(seed);
        std::mt19937 random(seed);
        const auto pick = [&random](std::size_t count) {
            return std::uniform_int_distribution<std::size_t>(0, count - 1)(random);
        };
        std::size_t refusals = 0;
        OnOwner([&] {
            Start(hub, 0);
            Start(clients[0], 1);
            Start(clients[1], 2);
            for (int step = 0; step < 150; ++step)
            {
                Node& client = clients[pick(2)];
                const std::uint64_t budget = pick(3) == 0 ? 0 : 40 + pick(200);
                switch (pick(6))
                {
                case 0:
                    Move(*hub.store, *client.store, budget);
                    break;
                case 1:
                    refusals += Move(*client.store, *hub.store, budget) ? 0 : 1;
                    break;
                case 2:
                {
                    Node& other = &client == &clients[0] ? clients[1] : clients[0];
                    const std::string name = Names[pick(Names.size())];
                    const std::string value = "v" + std::to_string(step);
                    DoublePull(*client.store, [&] {
                        Write(*other.store, name, &value);
                        refusals += Move(*other.store, *hub.store, 0) ? 0 : 1;
                    });
                    break;
                }
                case 3:
                    Write(*client.store, Names[pick(Names.size())], nullptr);
                    break;
                default:
                {
                    // Up to three keys in one transaction, so that an incoming transaction can
                    // meet several of the receiver's own and the other way round.
                    std::vector<std::pair<std::string, std::optional<std::string>>> writes;
                    const std::size_t first = pick(Names.size());
                    const std::size_t count = 1 + pick(3);
                    for (std::size_t i = 0; i < count; ++i)
                    {
                        const std::string& name = Names[(first + i) % Names.size()];
                        if (pick(4) == 0)
                        {
                            writes.emplace_back(name, std::nullopt);
                        }
                        else
                        {
                            writes.emplace_back(name, "v" + std::to_string(step));
                        }
                    }
                    Write(*client.store, writes);
                }
                }
            }
            SyncUntilQuiet();
            ExpectConverged();
        });
        // The hub refuses pushes over changes the client had not seen: the runs do exercise
        // conflicts on both sides.
        if (seed == 1)
        {
            EXPECT_GT(refusals, 0u);
        }
        sawSeveralOfOurs =
            sawSeveralOfOurs || conflictLog.Contains(LogLevel::Warning, "Multiple transactions: ");
        conflictLog.Clear();
    }
    EXPECT_TRUE(sawSeveralOfOurs);
}

} // namespace ExchangeConvergenceTestLocal
