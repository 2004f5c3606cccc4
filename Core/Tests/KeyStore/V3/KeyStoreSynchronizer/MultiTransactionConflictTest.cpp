// Conflicts whose local side spans several local transactions: an incoming transaction that
// writes keys which two of our unsynchronised transactions wrote, and the push of such a
// transaction into node 0 over two of node 0's own.

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/ScopedKeyStackVersion.h"
#include "KeyStore/Common/TupleKeyStore.h"
#include "MetaStore/Common/SynchronizerControl.h"
#include "Support/Actors/CallFromTest.h"
#include "Support/Actors/TestActorSystem.h"
#include "Support/V3/NodeZeroRig.h"

#include <gtest/gtest.h>

#include <chrono>
#include <exception>
#include <future>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace MultiTransactionConflictTestLocal {
using V3Test::NodeZeroRig;

Tuple Key(const std::string& name)
{
    return MakeTuple(std::uint8_t(20), name);
}

// One transaction of puts (a value) and deletes (no value).
using Writes = std::vector<std::pair<std::string, std::optional<std::string>>>;

// The live view as the rig prints it, from names and values.
std::map<std::string, std::string>
View(const std::vector<std::pair<std::string, std::string>>& entries)
{
    std::map<std::string, std::string> view;
    for (const auto& [name, value] : entries)
    {
        view.emplace(Key(name).ToString(), MakeTuple(value).ToString());
    }
    return view;
}

class MultiTransactionConflictTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        for (NodeZeroRig::Node* node : {&rig.Hub(), first, second})
        {
            for (const std::string& problem : node->store.FindProblems())
            {
                ADD_FAILURE() << "node " << node->id << ": " << problem;
            }
        }
    }

    void Commit(NodeZeroRig::Node& node, const Writes& writes)
    {
        auto batch = ActorsTest::Call(system, node.keyStore, &TupleKeyStore::CreateWriteBatch);
        for (const auto& [name, value] : writes)
        {
            if (value)
            {
                batch->Put(Key(name), MakeTuple(*value));
            }
            else
            {
                batch->Delete(Key(name));
            }
        }
        ActorsTest::Call(system, node.keyStore, &TupleKeyStore::Commit, batch);
    }

    // A run of the client's synchroniser; its failure's message, empty when it succeeded.
    std::string TrySynchronize(NodeZeroRig::Node& client)
    {
        std::future<void> run =
            ActorsTest::SendCall(0, client.synchronizer, &SynchronizerControl::Synchronize);
        system.RunUntilIdle();
        return Failure(run);
    }

    static std::string Failure(std::future<void>& run)
    {
        if (run.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
        {
            return "no answer once the actors were idle";
        }
        try
        {
            run.get();
            return {};
        }
        catch (const ExceptionWrapperBase& error)
        {
            return error.GetWhat();
        }
        catch (const std::exception& error)
        {
            return error.what();
        }
    }

    // Runs both clients in turn until a round in which both succeed and all three views agree,
    // for at most `rounds` rounds; the failures met on the way, in order.
    std::vector<std::string> SyncUntilConverged(int rounds)
    {
        std::vector<std::string> failures;
        for (int round = 0; round < rounds; ++round)
        {
            bool clean = true;
            for (NodeZeroRig::Node* client : {first, second, first})
            {
                const std::string failure = TrySynchronize(*client);
                if (!failure.empty())
                {
                    clean = false;
                    failures.push_back("node " + std::to_string(client->id) + ": " + failure);
                }
            }
            if (clean && Converged())
            {
                break;
            }
        }
        return failures;
    }

    bool Converged()
    {
        const auto hubView = rig.LiveView(rig.Hub());
        return rig.LiveView(*first) == hubView && rig.LiveView(*second) == hubView;
    }

    ScopedKeyStackVersion keyStack{KeyStackVersion::V1};
    TestActorSystem system;
    NodeZeroRig rig{system};
    NodeZeroRig::Node* first = &rig.AddClient(1);
    NodeZeroRig::Node* second = &rig.AddClient(2);
};

// Client 1 pushes one transaction over keys that client 2, offline, wrote in two transactions of
// its own; client 2's pull of it meets both. The default rule picks per key (deletes first, then
// the higher version: node 2's), and a key only one side wrote survives.
TEST_F(MultiTransactionConflictTest, APulledTransactionOverTwoLocalOnesIsSettledAndConverges)
{
    struct Case
    {
        const char* name;
        Writes base; // synchronised to every node first
        Writes firstTx;
        Writes secondTx1;
        Writes secondTx2;
        std::vector<std::pair<std::string, std::string>> expected;
    };
    const std::vector<Case> cases = {
        {"puts on both sides",
         {},
         {{"a", "one"}, {"b", "one"}},
         {{"a", "two"}},
         {{"b", "two"}},
         {{"a", "two"}, {"b", "two"}}},
        {"a local delete and a key of our own",
         {{"b", "base"}},
         {{"a", "one"}, {"b", "one"}, {"t", "one"}},
         {{"a", "two"}, {"o", "two"}},
         {{"b", std::nullopt}},
         {{"a", "two"}, {"o", "two"}, {"t", "one"}}},
        {"an incoming delete",
         {{"a", "base"}},
         {{"a", std::nullopt}, {"b", "one"}},
         {{"a", "two"}},
         {{"b", "two"}},
         {{"b", "two"}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Each case on keys of its own: a prefix keeps the cases apart in one rig.
        const std::string prefix = std::string(c.name) + "/";
        const auto named = [&prefix](const Writes& writes) {
            Writes result;
            for (const auto& [name, value] : writes)
            {
                result.emplace_back(prefix + name, value);
            }
            return result;
        };
        if (!c.base.empty())
        {
            Commit(*first, named(c.base));
            ASSERT_EQ(SyncUntilConverged(3), std::vector<std::string>());
        }
        Commit(*second, named(c.secondTx1));
        Commit(*second, named(c.secondTx2));
        Commit(*first, named(c.firstTx));
        ASSERT_EQ(TrySynchronize(*first), "");

        // One run of client 2 pulls, settles and pushes: nothing is refused on the way.
        EXPECT_EQ(TrySynchronize(*second), "");
        EXPECT_EQ(SyncUntilConverged(3), std::vector<std::string>());
        EXPECT_TRUE(Converged());
        std::map<std::string, std::string> expected;
        for (const auto& [name, value] : c.expected)
        {
            expected.emplace(Key(prefix + name).ToString(), MakeTuple(value).ToString());
        }
        std::map<std::string, std::string> actual;
        for (const auto& [key, value] : rig.LiveView(rig.Hub()))
        {
            if (key.find(prefix) != std::string::npos)
            {
                actual.emplace(key, value);
            }
        }
        EXPECT_EQ(actual, expected);
    }
}

// Both clients pull before either pushes; client 2's two transactions reach node 0 first, so
// client 1's push meets two of node 0's transactions. Node 0 refuses it as any conflicting
// push, and client 1's next pull settles it.
TEST_F(MultiTransactionConflictTest,
       APushOverTwoOfNodeZerosTransactionsIsRefusedAndSettledByThePull)
{
    Commit(*first, {{"a", "one"}, {"b", "one"}});
    Commit(*second, {{"a", "two"}});
    Commit(*second, {{"b", "two"}});
    auto run2 = ActorsTest::SendCall(0, second->synchronizer, &SynchronizerControl::Synchronize);
    auto run1 = ActorsTest::SendCall(0, first->synchronizer, &SynchronizerControl::Synchronize);
    system.RunUntilIdle();
    EXPECT_EQ(Failure(run2), "");
    EXPECT_EQ(Failure(run1), "Conflict resolution rejected!");

    EXPECT_EQ(SyncUntilConverged(3), std::vector<std::string>());
    EXPECT_TRUE(Converged());
    EXPECT_EQ(rig.LiveView(rig.Hub()), View({{"a", "two"}, {"b", "two"}}));
}

} // namespace MultiTransactionConflictTestLocal
