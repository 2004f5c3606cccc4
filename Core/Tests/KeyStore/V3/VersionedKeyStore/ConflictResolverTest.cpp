/*
 * Checks what a conflict resolver offers when an incoming transaction clashes with local ones: the
 * transaction ids of both sides, their updates with or without the conflicting keys, and what it
 * logs at each level. The fixture commits fixed transactions to two real stores and builds the
 * resolver from an iterator over the last one of theirs plus a hand-written list of conflicting
 * pairs. Our updates are read back from our store by the versions named in the pairs, theirs come
 * from the iterator. Expected updates are compared as texts.
 */
#include "KeyStore/V3/VersionedKeyStore/ConflictResolver.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/LogCapture.h"
#include "KeyStore/Common/KeyValue.h"
#include "KeyStore/Common/KeyValueUpdateFormat.h"
#include "KeyStore/V3/VersionedKeyStore/KeyStoreUpdateIterator.h"
#include "KeyStore/V3/VersionedKeyStore/KeyValueUpdates.h"
#include "KeyStore/V3/VersionedKeyStore/VersionedKeyLayout.h"
#include "KeyStore/V3/VersionedKeyStore/VersionedKeyStore.h"
#include "Support/V3/VersionedStoreRig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ConflictResolverTestLocal {
using namespace std::string_literals;
using ConflictTest::Texts;
using ConflictTest::Update;
using V3::ConflictResolver;
using V3::RecordKind;
using V3::VersionedKeyStore;
namespace {

Tuple Key(const std::string& name)
{
    return MakeTuple(name);
}

// The node id becomes the first half of each version the store hands out, as in 5:2 for node 5.
std::unique_ptr<VersionedKeyStore> MakeStore(V3Test::ConsistentMemStore& rig, std::uint32_t node)
{
    V3::VersionedKeyStoreParams params;
    params.keyStore = rig.store;
    params.nodeId = node;
    return std::make_unique<VersionedKeyStore>(std::move(params));
}

// One transaction of puts (a value) and deletes (no value).
using Writes = std::vector<std::pair<std::string, std::optional<std::string>>>;

// One call is one transaction and takes the node's next version, so the order and number of calls
// decide the versions that tests refer to.
void Commit(VersionedKeyStore& store, const Writes& writes)
{
    auto batch = store.CreateWriteBatch();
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
    store.Commit(batch);
}

// Describes an expected or conflicting update; it writes nothing to a store.
KeyValueUpdate Put(const std::string& name, const Version& version, const std::string& value)
{
    return Update(KeyStoreOperation::Put, name, version, value);
}

// Our store (node 5) and their store (node 7), each over its own consistent store. Ours holds
// (5:1) a, b and (5:2), which deletes a and puts x and y; theirs holds (7:1) w, (7:2) and (7:3),
// which deletes w and puts x and z.
class ConflictResolverTest : public V3Test::VersionedLayoutTest
{
protected:
    ConflictResolverTest()
        : ours(MakeStore(rig, 5))
        , theirs(MakeStore(theirRig, 7))
    {
        // The tests spell out the resulting versions, 5:1 and 5:2 here and 7:1 to 7:3 below.
        // Another commit added in this constructor would shift them.
        Commit(*ours, {{"a", "a1"}, {"b", "b1"}});
        Commit(*ours, {{"a", std::nullopt}, {"x", "our x"}, {"y", "our y"}});
        Commit(*theirs, {{"w", "w1"}});
        Commit(*theirs, {{"q", "q1"}});
        Commit(*theirs, {{"w", std::nullopt}, {"x", "their x"}, {"z", "their z"}});
    }

    // theirRig belongs to this fixture, so the base class cannot check its layout.
    void TearDown() override
    {
        VersionedLayoutTest::TearDown();
        for (const std::string& problem : theirRig.FindProblems())
        {
            ADD_FAILURE() << "their layout: " << problem;
        }
    }

    // Builds a resolver over their transaction (7:3), as the store's apply path does.
    std::unique_ptr<ConflictResolver> Make(TransactionConflicts& conflicts)
    {
        // The lower bound is exclusive and the upper inclusive, which leaves exactly the
        // transaction 7:3. The iterator is gone when this function returns, so the resolver has to
        // take their updates from it while being constructed.
        V3::KeyStoreUpdateIterator incoming(logger, *theirRig.store, {Version(7, 2)},
                                            {Version(7, 3)}, 0, 0, {}, nullptr);
        return std::make_unique<ConflictResolver>(ours.get(), &ourSyncTime, &theirSyncTime,
                                                  incoming, &conflicts);
    }

    // Must be declared before theirs, which is built over its store and has to be destroyed first.
    V3Test::ConsistentMemStore theirRig;
    std::unique_ptr<VersionedKeyStore> ours;
    std::unique_ptr<VersionedKeyStore> theirs;
    // Both sync times are passed by address, so a test can change them before it calls Make.
    VersionVector ourSyncTime{Version(5, 2), Version(7, 1)};
    VersionVector theirSyncTime{Version(7, 3)};
    Logger logger{"ConflictResolverTest"};
};

TEST_F(ConflictResolverTest, OnePairGivesBothWholeTransactions)
{
    TransactionConflicts conflicts = {{Put("x", {5, 2}, "our x"), Put("x", {7, 3}, "their x")}};
    const auto resolver = Make(conflicts);
    EXPECT_EQ(resolver->GetOurTxId(), Version(5, 2));
    EXPECT_EQ(resolver->GetTheirTxId(), Version(7, 3));

    // Only (5:2), in index order: (5:1) is not read back.
    const auto deleteA = Update(KeyStoreOperation::Delete, "a", {5, 2});
    const auto ourY = Put("y", {5, 2}, "our y");
    // The flag says whether updates of conflicting keys are included. With false, x drops out and
    // the order of the rest is kept.
    EXPECT_EQ(Texts(resolver->GetOurUpdates(true)), Texts({deleteA, conflicts[0].first, ourY}));
    EXPECT_EQ(Texts(resolver->GetOurUpdates(false)), Texts({deleteA, ourY}));

    // Deletions first, as their transaction was walked.
    const auto deleteW = Update(KeyStoreOperation::Delete, "w", {7, 3});
    const auto theirZ = Put("z", {7, 3}, "their z");
    EXPECT_EQ(Texts(resolver->GetTheirUpdates(true)),
              Texts({deleteW, conflicts[0].second, theirZ}));
    EXPECT_EQ(Texts(resolver->GetTheirUpdates(false)), Texts({deleteW, theirZ}));
    EXPECT_EQ(Texts({resolver->GetConflicts()[0].first}), Texts({conflicts[0].first}));
}

TEST_F(ConflictResolverTest, KeysOfEitherSideOfAnyPairAreConflicting)
{
    // A pair whose two keys differ: each counts.
    TransactionConflicts conflicts = {{Put("y", {5, 2}, "our y"), Put("z", {7, 3}, "their z")}};
    const auto resolver = Make(conflicts);
    EXPECT_TRUE(resolver->IsConflictingKey(Key("y")));
    EXPECT_TRUE(resolver->IsConflictingKey(Key("z")));
    EXPECT_FALSE(resolver->IsConflictingKey(Key("x")));
    // x is written by both transactions, yet no pair names it, so it stays among the
    // non-conflicting updates of each side. Only the pairs decide, not a comparison of the two
    // transactions.
    EXPECT_EQ(Texts(resolver->GetOurUpdates(false)),
              Texts({Update(KeyStoreOperation::Delete, "a", {5, 2}), Put("x", {5, 2}, "our x")}));
    EXPECT_EQ(Texts(resolver->GetTheirUpdates(false)),
              Texts({Update(KeyStoreOperation::Delete, "w", {7, 3}), Put("x", {7, 3}, "their x")}));
}

TEST_F(ConflictResolverTest, RecordsKeptForSnapshotsAreNoUpdatesOfOurTransaction)
{
    // x moves on to (5:3) while a snapshot keeps the copy that (5:2) wrote.
    Commit(*ours, {{"x", "our x again"}});
    // Put in by hand under a prefix of its own, with the version 5:2 that the resolver will look
    // for. Were this copy taken for an update, x would show up again in the list below.
    rig.PutRecord(MakeTuple(std::uint8_t{3}, std::uint32_t{4}, Key("x"), Version(5, 2),
                            Version(5, 2), std::uint8_t{1}),
                  MakeTuple("our x"s));
    TransactionConflicts conflicts = {{Put("y", {5, 2}, "our y"), Put("y", {7, 3}, "their y")}};
    const auto resolver = Make(conflicts);
    // The live x now belongs to 5:3, so only the deletion of a and the put of y are left of 5:2.
    EXPECT_EQ(Texts(resolver->GetOurUpdates(true)),
              Texts({Update(KeyStoreOperation::Delete, "a", {5, 2}), Put("y", {5, 2}, "our y")}));
}

TEST_F(ConflictResolverTest, TheirSideSpanningTwoTransactionsFailsAtOnce)
{
    LogCapture capture("TransactionConflicts", LogLevel::Warning);
    TransactionConflicts conflicts = {
        {Put("x", {5, 2}, "our x"), Put("x", {7, 3}, "their x")},
        {Put("y", {5, 2}, "our y"), Put("y", {7, 4}, "their y")},
        {Put("z", {5, 2}, "our z"), Put("z", {7, 5}, "their z")},
    };
    // Caught by hand rather than with EXPECT_THROW because the message, function and arguments are
    // all checked.
    try
    {
        Make(conflicts);
        FAIL() << "no exception";
    }
    catch (const ExceptionWrapper<InternalErrorException>& error)
    {
        EXPECT_STREQ(error.GetWhat(), "The conflict affects multiple transactions on their side.");
        EXPECT_STREQ(error.function, "void V3::ConflictResolver::SetUpTxIds()");
        // The first pair's version and the first one that differs from it. 7:5 is not reached.
        EXPECT_EQ(error.arguments, (std::vector<std::string>{"7:3", "7:4"}));
    }
    // The pairs up to the differing one were logged, the later one not.
    EXPECT_TRUE(capture.Contains(LogLevel::Warning,
                                 "Their key = " + FormatKeyValueUpdateBrief(conflicts[1].second)));
    EXPECT_FALSE(capture.Contains(LogLevel::Warning,
                                  "Our key = " + FormatKeyValueUpdateBrief(conflicts[2].first)));
}

TEST_F(ConflictResolverTest, OurSideSpanningSeveralTransactionsGivesTheUpdatesOfEachInVersionOrder)
{
    LogCapture capture("TransactionConflicts", LogLevel::Warning);
    // Detected out of version order, and a zero version after a real one: it counts as another
    // transaction for the log, but there is none to read back.
    TransactionConflicts conflicts = {
        {Put("x", {5, 2}, "our x"), Put("x", {7, 3}, "their x")},
        {Put("b", {5, 1}, "b1"), Put("b", {7, 3}, "their b")},
        {Put("z", {}, "our z"), Put("z", {7, 3}, "their z")},
    };
    const auto resolver = Make(conflicts);
    // The single id is that of the first pair, even though 5:1 is lower.
    EXPECT_EQ(resolver->GetOurTxId(), Version(5, 2));
    // The list is sorted, holds each transaction once and leaves out the zero version.
    EXPECT_EQ(resolver->GetOurTxIds(), (std::vector<Version>{{5, 1}, {5, 2}}));
    EXPECT_EQ(resolver->GetTheirTxId(), Version(7, 3));

    // (5:1) keeps only b, (5:2) superseded its a.
    const auto deleteA = Update(KeyStoreOperation::Delete, "a", {5, 2});
    const auto ourY = Put("y", {5, 2}, "our y");
    // The b of 5:1 comes first, followed by the updates of 5:2 in index order. The z of the third
    // pair is missing, as no transaction of ours holds it.
    EXPECT_EQ(Texts(resolver->GetOurUpdates(true)),
              Texts({conflicts[1].first, deleteA, conflicts[0].first, ourY}));
    // b and x are both conflicting, so nothing of 5:1 is left.
    EXPECT_EQ(Texts(resolver->GetOurUpdates(false)), Texts({deleteA, ourY}));

    // Each differing pair is reported against the first pair's version, not against the pair
    // before it.
    EXPECT_EQ(capture.Count(LogLevel::Warning, "Multiple transactions: 5:2<->5:1"), 1u);
    EXPECT_EQ(capture.Count(LogLevel::Warning, "Multiple transactions: 5:2<->0:0"), 1u);
    // Spanning several transactions is tolerated on our side, unlike on theirs, so nothing may be
    // logged as an error.
    for (const LogCapture::Record& record : capture.GetRecords())
    {
        EXPECT_NE(record.level, LogLevel::Error) << record.text;
    }
    // No pair stops the logging here: all three appear, once each.
    for (const TransactionConflict& pair : conflicts)
    {
        EXPECT_EQ(
            capture.Count(LogLevel::Warning, "Our key = " + FormatKeyValueUpdateBrief(pair.first)),
            1u);
        EXPECT_EQ(capture.Count(LogLevel::Warning,
                                "Their key = " + FormatKeyValueUpdateBrief(pair.second)),
                  1u);
    }
}

TEST_F(ConflictResolverTest, WholeValuesAreLoggedAtTraceOnly)
{
    // A file name in a value must not reach a log above trace level.
    Commit(*ours, {{"n", "secret-name"}});
    // Values may be printed as text or as hex digits, so both forms are searched for. Their value
    // starts with the same word, which covers both sides of the pair.
    const std::string hex = "736563726574"; // "secret"
    const KeyValueUpdate ourN = Put("n", {5, 3}, "secret-name");
    TransactionConflicts conflicts = {{ourN, Put("n", {7, 3}, "secret-name too")}};
    // The commit above took version 5:3; the sync time has to follow, since the logged line is
    // compared with it.
    ourSyncTime = {Version(5, 3), Version(7, 1)};

    struct Case
    {
        LogLevel level;
        // Lines expected at warning (key lines), debug (update lists) and trace (whole values).
        bool warning;
        bool debug;
        bool trace;
    };
    // Each level includes the lines of the less detailed ones, so the flags only ever switch on
    // down the list.
    const std::vector<Case> cases = {
        {LogLevel::Error, false, false, false}, {LogLevel::Warning, true, false, false},
        {LogLevel::Info, true, false, false},   {LogLevel::Debug, true, true, false},
        {LogLevel::Trace, true, true, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(static_cast<int>(c.level));
        LogCapture capture("TransactionConflicts", c.level);
        // The result is dropped at once, as the lines checked below are written during
        // construction.
        Make(conflicts);
        EXPECT_EQ(capture.Contains(LogLevel::Warning, "TransactionConflicts detected:"), c.warning);
        EXPECT_EQ(capture.Contains(LogLevel::Warning, "Our sync time = {5:3, 7:1}"), c.warning);
        EXPECT_EQ(capture.Contains(LogLevel::Warning, "Their sync time = {7:3}"), c.warning);
        EXPECT_EQ(
            capture.Contains(LogLevel::Warning, "Our key = " + FormatKeyValueUpdateBrief(ourN)),
            c.warning);
        // A list's lines reach the log one record each.
        EXPECT_EQ(capture.Contains(LogLevel::Debug, "Our updates:TransactionUpdates(size=1"),
                  c.debug);
        // The four leading spaces tell an entry of an update list from the key line of a pair,
        // which is logged separately.
        EXPECT_EQ(capture.Count(LogLevel::Debug, "    " + FormatKeyValueUpdateBrief(ourN)),
                  c.debug ? 1u : 0u);
        // 5:3 wrote nothing but n, which is conflicting, so our list is empty. Their 7:3 never
        // touched n and keeps all three updates: the deletion of w and the puts of x and z.
        EXPECT_EQ(capture.Contains(LogLevel::Debug, "Our non-conflicting: none."), c.debug);
        EXPECT_EQ(
            capture.Contains(LogLevel::Debug, "Their non-conflicting:TransactionUpdates(size=3"),
            c.debug);
        EXPECT_EQ(capture.Contains(LogLevel::Trace, "Our key = " + FormatKeyValueUpdateRaw(ourN)),
                  c.trace);
        EXPECT_EQ(capture.Count(LogLevel::Trace, "    " + FormatKeyValueUpdateRaw(ourN)),
                  c.trace ? 1u : 0u);
        for (const LogCapture::Record& record : capture.GetRecords())
        {
            // Trace records are the one place where whole values may appear.
            if (record.level != LogLevel::Trace)
            {
                EXPECT_EQ(record.text.find("secret"), std::string::npos) << record.text;
                EXPECT_EQ(record.text.find(hex), std::string::npos) << record.text;
            }
        }
    }
}

} // namespace
} // namespace ConflictResolverTestLocal
