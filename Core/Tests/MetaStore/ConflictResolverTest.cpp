/*
 * Checks how conflicting updates of two sides are filtered and then merged. The helpers build
 * updates that share one nonzero version and turn lists into text, so a single comparison covers
 * kind, key, value, version and order. The fixture fills a resolver with conflict pairs and both
 * sides' updates; its tests read the lists back or pass the resolver to the default strategy,
 * whose answer is one group of updates.
 */
#include "MetaStore/Common/ConflictResolver.h"

#include "MetaStore/Common/DefaultConflictResolver.h"
#include "MetaStore/Common/ZeroVersion.h"

#include <Poco/Logger.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace ConflictResolverTestLocal {

namespace {

// Version 3:5 differs from the zero version, so a result that prints @0:0 shows that the strategy
// replaced the version instead of passing it through.
KeyValueUpdate Update(KeyStoreOperation kind, const std::string& key, const std::string& value,
                      std::uint64_t counter = 5)
{
    return KeyValueUpdate{kind, MakeTuple(key), MakeTuple(value), Version(3, counter)};
}

KeyValueUpdate Put(const std::string& key, const std::string& value)
{
    return Update(KeyStoreOperation::Put, key, value);
}

KeyValueUpdate Delete(const std::string& key)
{
    return Update(KeyStoreOperation::Delete, key, "");
}

// Keeps the order of the updates, so comparisons also pin their sequence. A kind other than Put
// reads as "delete".
std::vector<std::string> Describe(const TransactionUpdates& updates)
{
    std::vector<std::string> texts;
    for (const KeyValueUpdate& update : updates)
    {
        texts.push_back(std::string(update.kind == KeyStoreOperation::Put ? "put " : "delete ") +
                        update.key.ToString() + "=" + update.value.ToString() + "@" +
                        update.version.ToString());
    }
    return texts;
}

class ConflictResolverTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // "both": both sides wrote; "gone": we deleted, they wrote; "ours"/"theirs" conflict with
        // different keys on each side of the pair.
        resolver.SetConflicts({{Put("both", "o"), Put("both", "t")},
                               {Delete("gone"), Put("gone", "t")},
                               {Put("ours", "o"), Put("theirs", "t")}});
        // "theirs" is on our list although our side of its pair names "ours", and their list
        // mirrors this with "ours". A filter that looked only at a side's own key would let both
        // through.
        resolver.SetOurUpdates({Put("both", "o"), Put("theirs", "o"), Put("mine", "o")});
        resolver.SetTheirUpdates(
            {Put("both", "t"), Put("gone", "t"), Put("ours", "t"), Put("extra", "t")});
    }

    ConflictResolver resolver;
};

TEST_F(ConflictResolverTest, FilteredListsLeaveOutKeysOfEitherSideOfAPair)
{
    EXPECT_EQ(Describe(resolver.GetOurUpdates(false)),
              std::vector<std::string>{"put (\"mine\")=(\"o\")@3:5"});
    EXPECT_EQ(Describe(resolver.GetTheirUpdates(false)),
              std::vector<std::string>{"put (\"extra\")=(\"t\")@3:5"});
    // With true the lists come back whole, conflicting keys included.
    EXPECT_EQ(resolver.GetOurUpdates(true).size(), 3u);
    EXPECT_EQ(resolver.GetTheirUpdates(true).size(), 4u);
    EXPECT_EQ(resolver.GetConflicts().size(), 3u);
}

TEST_F(ConflictResolverTest, DefaultResolverKeepsOurDeletesAndTheirWrites)
{
    DefaultConflictResolver strategy;
    EXPECT_EQ(strategy.GetPocoLogger().name(), "Conflicts.Default");
    const auto groups = strategy.ResolveConflict(resolver);
    ASSERT_EQ(groups.size(), 1u);
    // Their update outside the conflicts comes first, then one update per pair in pair order.
    // "mine" is absent, as is their write of "ours". The outer parentheses keep the macro from
    // splitting the list at its commas.
    EXPECT_EQ(Describe(groups[0]), (std::vector<std::string>{
                                       "put (\"extra\")=(\"t\")@0:0",
                                       "put (\"both\")=(\"t\")@0:0",
                                       "delete (\"gone\")=(\"\")@0:0",
                                       "put (\"theirs\")=(\"t\")@0:0",
                                   }));
}

TEST(DefaultConflictResolverTest, WithoutConflictsTheirUpdatesApplyAtTheZeroVersion)
{
    ConflictResolver resolver;
    resolver.SetTheirUpdates({Put("a", "1"), Delete("b")});
    resolver.SetOurUpdates({Put("c", "2")});
    DefaultConflictResolver strategy;
    const auto groups = strategy.ResolveConflict(resolver);
    ASSERT_EQ(groups.size(), 1u);
    ASSERT_EQ(groups[0].size(), 2u);
    for (const KeyValueUpdate& update : groups[0])
    {
        EXPECT_EQ(update.version, ZeroVersion);
    }
    // Their order is kept, and the delete stays a delete.
    EXPECT_EQ(groups[0][1].kind, KeyStoreOperation::Delete);

    // Empty input still gives one group, itself empty, not an empty list of groups.
    const auto none = strategy.ResolveConflict(ConflictResolver());
    ASSERT_EQ(none.size(), 1u);
    EXPECT_TRUE(none[0].empty());
}

} // namespace

} // namespace ConflictResolverTestLocal
