/*
 * Pins down how the default policy settles conflicts. A deletion beats a put whatever the
 * versions; between two puts the higher version wins, with the node id compared before the counter
 * and a tie going to their side. Each test fills a plain provider with conflicts and updates, runs
 * the policy on it and compares texts. The result is one transaction without versions: their
 * remaining updates, then a winner for each pair.
 */
#include "KeyStore/V3/VersionedKeyStore/DefaultConflictResolver.h"

#include "Common/ScopedKeyStackVersion.h"
#include "KeyStore/V3/VersionedKeyStore/KeyValueUpdates.h"
#include "MetaStore/Common/ConflictResolver.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace DefaultConflictResolverTestLocal {
using namespace std::string_literals;
using ConflictTest::Texts;
using ConflictTest::Update;
namespace {

constexpr auto Put = KeyStoreOperation::Put;
constexpr auto Delete = KeyStoreOperation::Delete;

class DefaultConflictResolverTest : public ::testing::Test
{
protected:
    // Updates default to empty, so a test of the pairs alone gets nothing but winners back.
    std::vector<TransactionUpdates> Resolve(TransactionConflicts conflicts,
                                            TransactionUpdates theirs = {},
                                            TransactionUpdates ours = {})
    {
        ConflictResolver provider;
        provider.SetConflicts(std::move(conflicts));
        provider.SetTheirUpdates(std::move(theirs));
        provider.SetOurUpdates(std::move(ours));
        return V3::DefaultConflictResolver().ResolveConflict(provider);
    }

    ScopedKeyStackVersion keyStack{KeyStackVersion::V1};
};

TEST_F(DefaultConflictResolverTest, PicksTheWinnerOfEachPair)
{
    struct Case
    {
        const char* name;
        KeyStoreOperation ourKind;
        Version ourVersion;
        KeyStoreOperation theirKind;
        Version theirVersion;
        bool oursWins;
    };
    // 7:2 beats 5:10 because node 7 is above node 5; the counters matter only within one node, as
    // with 3:9 and 3:4. When both sides delete, ours is taken even against a higher version.
    const std::vector<Case> cases = {
        {"their node is higher", Put, {5, 10}, Put, {7, 2}, false},
        {"our counter is higher", Put, {3, 9}, Put, {3, 4}, true},
        {"their counter is higher", Put, {3, 4}, Put, {3, 9}, false},
        {"equal versions go to their side", Put, {3, 4}, Put, {3, 4}, false},
        // Node ids compare unsigned.
        {"our node id above 2^31", Put, {0x80000000u, 1}, Put, {7, 99}, true},
        {"both delete", Delete, {3, 1}, Delete, {9, 1}, true},
        {"our delete beats their later put", Delete, {3, 1}, Put, {9, 1}, true},
        {"their delete beats our later put", Put, {9, 1}, Delete, {3, 1}, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const KeyValueUpdate ours = Update(c.ourKind, "k", c.ourVersion, "ours");
        const KeyValueUpdate theirs = Update(c.theirKind, "k", c.theirVersion, "theirs");
        const auto result = Resolve({{ours, theirs}});
        ASSERT_EQ(result.size(), 1u);
        KeyValueUpdate winner = c.oursWins ? ours : theirs;
        // Winners come back without a version, so it is cleared in the expected update too.
        winner.version = Version();
        EXPECT_EQ(Texts(result[0]), Texts({winner}));
    }
}

TEST_F(DefaultConflictResolverTest, GivesTheirOtherUpdatesThenOneWinnerPerPairUnversioned)
{
    const TransactionConflicts conflicts = {
        {Update(Put, "x", {5, 10}, "our x"), Update(Put, "x", {7, 2}, "their x")},
        {Update(Delete, "y", {5, 10}), Update(Put, "y", {7, 2}, "their y")},
    };
    // Their list includes the conflicting x and y. The policy has to leave these out of the other
    // updates, or those keys would occur twice in the result.
    const TransactionUpdates theirs = {Update(Put, "a", {7, 2}, "their a"), conflicts[0].second,
                                       Update(Delete, "b", {7, 2}), conflicts[1].second};
    // c is ours alone and must not turn up in the result.
    const TransactionUpdates ours = {Update(Put, "c", {5, 10}, "our c"), conflicts[0].first,
                                     conflicts[1].first};
    const auto result = Resolve(conflicts, theirs, ours);
    ASSERT_EQ(result.size(), 1u);
    // a and b keep their order, then the pairs follow in theirs. x goes to their side, as node 7
    // is above node 5, and y stays deleted because our deletion beats their put.
    EXPECT_EQ(Texts(result[0]), Texts({Update(Put, "a", {}, "their a"), Update(Delete, "b", {}),
                                       Update(Put, "x", {}, "their x"), Update(Delete, "y", {})}));

    // Nothing to apply is still one transaction.
    const auto empty = Resolve({});
    ASSERT_EQ(empty.size(), 1u);
    EXPECT_TRUE(empty[0].empty());
}

} // namespace
} // namespace DefaultConflictResolverTestLocal
