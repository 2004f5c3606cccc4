// The route "keyStore" in both its forms on the real REST service over loopback: the versioned
// key-store actor over a consistent store over LMDB (key stack 1), and the metadata-store form in
// front of a stand-in whose records come from a second LMDB store or are made up. Both render a
// record alike; only the versioned form knows "vksStats".

#include "MetaStore/MetaStore/KeyStoreRest.h"

#include "Actors/ActorSystem.h"
#include "Actors/CallableActor.h"
#include "Actors/ExternalQuery.h"
#include "Actors/ThreadPoolDispatcher.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/ScopedKeyStackVersion.h"
#include "Common/Tuple/Tuple.h"
#include "Common/Utils/ExecutableVersion.h"
#include "KeyStore/Common/TupleKeyComparator.h"
#include "KeyStore/Common/TupleKeyStore.h"
#include "KeyStore/KeyStoreTestSupport.h"
#include "KeyStore/LMDBStore/LMDBStore.h"
#include "KeyStore/V3/ConsistentKeyStore/ConsistentKeyStore.h"
#include "KeyStore/V3/VersionedKeyStore/KeyStoreActor.h"
#include "KeyStore/V3/VersionedKeyStore/KeyStoreRest.h"
#include "MetaStore/Common/MetaStoreControlInternal.h"
#include "Rest/StatisticsRoute.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace KeyStoreRestTestLocal {
namespace {

using namespace std::string_literals;

// In alphabetical order, because the tests compare the list directly with the member names of the
// reply. The name of the LMDB block counts as a member of the outer object.
const std::vector<std::string> StatsMembers = {"aborts", "commits",         "deletes",
                                               "finds",  "getIterators",    "lmdbStats",
                                               "puts",   "totalCommitTime", "totalGetIteratorTime"};
// Not in alphabetical order: mapSize comes last. A test must sort a copy before comparing it with
// the names in the reply.
const std::vector<std::string> LmdbMembers = {"branchPages", "depth",         "entries",
                                              "leafPages",   "overflowPages", "mapSize"};

// The metadata-store key store as the route sees it: the statistics come from `source`.
class MetaStoreKeyStore : public CallableActor<MetaStoreControlInternal>
{
public:
    explicit MetaStoreKeyStore(std::function<KeyStoreStats()> source)
        : source(std::move(source))
    {}

    // The route needs only the key-store statistics; the other queries throw, so a route that
    // asked for them would fail its test.
    MetaStorePerf GetPerf() override { throw InvalidStateException("not asked here"); }
    KeyStoreStats GetKeyStoreStats() const override
    {
        // Counted before the source runs, so a request is recorded even if the source throws.
        ++calls;
        return source();
    }
    MetaStoreInfo GetInfo() override { throw InvalidStateException("not asked here"); }
    IntegrityCheckData GetIntegrityCheckData() const override
    {
        throw InvalidStateException("not asked here");
    }
    void FlushAccessTimes() override {}

    // Atomic because the actor's thread increments it while the test's thread reads it, and
    // mutable because the counted getter is const.
    mutable std::atomic<int> calls{0};

private:
    std::function<KeyStoreStats()> source;
};

// Called once for each of the two forms with its own folder, so the counters of one store are not
// moved by writes to the other.
std::shared_ptr<LMDBStore> OpenLmdb(const boost::filesystem::path& folder)
{
    auto store = std::make_shared<LMDBStore>(std::make_shared<TupleKeyComparator>());
    store->Open(folder, PersistentKeyStore::ResourcePolicy::CleanUp);
    return store;
}

class KeyStoreRestTest : public ::testing::Test
{
protected:
    KeyStoreRestTest()
        : system(std::make_unique<ClientDispatcher>(2))
    {
        // The versioned form is stacked from the bottom up: the LMDB store, the consistent store
        // over it, and the versioned store created by the actor's factory. The fixture keeps its
        // own reference to the lowest layer.
        versionedLmdb = OpenLmdb(folder.Path() / "versioned");
        V3::ConsistentKeyStoreParams consistent;
        consistent.isNew = true;
        consistent.keyStore = versionedLmdb;
        consistent.version = ExecutableVersion::SemVer(1, 25, 0);
        V3::VersionedKeyStoreParams params;
        params.keyStore = std::make_shared<V3::ConsistentKeyStore>(std::move(consistent));
        params.nodeId = 7;
        versioned = system.CreateActorOf(system.GetDefaultDispatcher(), "GlobalKeystore", [&] {
            return V3::KeyStoreActor::Create(std::move(params));
        });

        metaLmdb = OpenLmdb(folder.Path() / "meta");
        metaKeyStore = system.CreateActorOf(system.GetDefaultDispatcher(), "Keystore", [this] {
            auto actor = std::make_unique<MetaStoreKeyStore>([this] {
                // The actor runs this on a dispatcher thread while a test may replace the record
                // from its own thread through Answer.
                std::lock_guard lock(recordMutex);
                // A made-up record takes precedence; until a test sets one, the figures come from
                // the live LMDB store.
                return record ? *record : metaLmdb->GetKeyStoreStats();
            });
            // The returned unique_ptr hands ownership to the actor system. The raw pointer serves
            // to read the call count and is usable only while the actor lives.
            metaActor = actor.get();
            return actor;
        });

        // Both routes carry the same name, yet each StatisticsRoute is separate, so a test picks
        // the form by picking the route object.
        versionedRoute = std::make_unique<StatisticsRoute>(
            "keyStore", std::make_shared<V3::KeyStoreRest>(versioned));
        metaRoute = std::make_unique<StatisticsRoute>("keyStore",
                                                      std::make_shared<KeyStoreRest>(metaKeyStore));
    }

    ~KeyStoreRestTest() override
    {
        versionedRoute.reset();
        metaRoute.reset();
        system.StopActor(versioned, 30);
        system.StopActor(metaKeyStore, 30);
    }

    void CommitToVersioned(const std::string& name)
    {
        // AwaitCall blocks until the actor has answered, so the commit is done when this helper
        // returns and its effect shows in the next statistics.
        auto batch = ExternalQuery<>::AwaitCall(0, versioned, &TupleKeyStore::CreateWriteBatch);
        batch->Put(MakeTuple(name), MakeTuple("value"s));
        ExternalQuery<>::AwaitCall(0, versioned, &TupleKeyStore::Commit, batch);
    }

    KeyStoreStats StatsOfVersioned()
    {
        return ExternalQuery<>::AwaitCall(0, versioned, &V3::KeyStoreControl::GetStats);
    }

    // Makes the stand-in answer this record instead of the LMDB store's.
    void Answer(const KeyStoreStats& made)
    {
        std::lock_guard lock(recordMutex);
        record = made;
    }

    // Members are destroyed in reverse order. The key stack version is therefore set before any
    // store opens and restored last, and the temporary folder outlives the stores that have files
    // in it.
    ScopedKeyStackVersion keyStack{KeyStackVersion::V1};
    ScopedTempFolder folder;
    ActorSystem system;
    std::shared_ptr<LMDBStore> versionedLmdb;
    std::shared_ptr<LMDBStore> metaLmdb;
    ActorRef versioned;
    ActorRef metaKeyStore;
    MetaStoreKeyStore* metaActor = nullptr;
    // Guards record, which the test's thread and the actor's thread share.
    std::mutex recordMutex;
    std::optional<KeyStoreStats> record;
    std::unique_ptr<StatisticsRoute> versionedRoute;
    std::unique_ptr<StatisticsRoute> metaRoute;
};

TEST_F(KeyStoreRestTest, VersionedStatsAreTheLmdbStoreFiguresWithItsBlock)
{
    CommitToVersioned("a");
    CommitToVersioned("b");
    // The store's flush cycle may write between the looks: the reply lies between them.
    const KeyStoreStats before = StatsOfVersioned();
    const RestReply reply = versionedRoute->Send("GET", "/keyStore/stats");
    const KeyStoreStats after = StatsOfVersioned();
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(MemberNames(reply.body), StatsMembers) << reply.body;
    // The expected list is sorted in a copy, since the names in the reply come in alphabetical
    // order.
    std::vector<std::string> sortedLmdb = LmdbMembers;
    std::sort(sortedLmdb.begin(), sortedLmdb.end());
    EXPECT_EQ(MemberNames(reply.body, 2), sortedLmdb) << reply.body;

    const Poco::JSON::Object::Ptr document = ParseReply(reply.body);
    // Both bounds are inclusive: if no flush wrote between the two looks, low, value and high are
    // equal. The name labels a failure.
    const auto expectBetween = [](std::uint64_t value, std::uint64_t low, std::uint64_t high,
                                  const char* name) {
        EXPECT_LE(low, value) << name;
        EXPECT_LE(value, high) << name;
    };
    expectBetween(document->getValue<std::uint64_t>("commits"), before.commits, after.commits,
                  "commits");
    expectBetween(document->getValue<std::uint64_t>("puts"), before.puts, after.puts, "puts");
    // Each of the two commits above reached LMDB as at least one commit. A flush may add more, so
    // the figure is a lower bound.
    EXPECT_GE(before.commits, 2u);
    // Stops the test here if either block is missing, because the lines below dereference both.
    ASSERT_TRUE(before.lmdbStats && after.lmdbStats);
    const Poco::JSON::Object::Ptr lmdb = document->getObject("lmdbStats");
    expectBetween(lmdb->getValue<std::uint64_t>("mapSize"), before.lmdbStats->mapSize,
                  after.lmdbStats->mapSize, "mapSize");
    expectBetween(lmdb->getValue<std::uint64_t>("entries"), before.lmdbStats->entries,
                  after.lmdbStats->entries, "entries");
    EXPECT_GT(before.lmdbStats->mapSize, 0u);
    EXPECT_GT(before.lmdbStats->entries, 0u);
    // A record carries the block of the engine it came from, and this one came from LMDB.
    EXPECT_FALSE(document->has("wiredTigerStats"));
}

TEST_F(KeyStoreRestTest, VersionedStoreCountersUnderVksStats)
{
    CommitToVersioned("a");
    const RestReply reply = versionedRoute->Send("GET", "/keyStore/vksStats");
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(
        MemberNames(reply.body),
        (std::vector<std::string>{"commits", "flushes", "getIterators", "outstandingFlushes",
                                  "totalCommitTime", "totalFlushTime", "totalGetIteratorTime"}));
    // Taken after the reply; only the flush cycle can have moved on meanwhile.
    const V3::VersionedKeyStoreStats direct =
        ExternalQuery<>::AwaitCall(0, versioned, &V3::KeyStoreControl::GetVersionedStats);
    const Poco::JSON::Object::Ptr document = ParseReply(reply.body);
    EXPECT_EQ(document->getValue<std::uint64_t>("commits"), direct.commits);
    // Exactly one: the flush cycle is not counted among the commits of the versioned store, unlike
    // in the LMDB figures of the other test.
    EXPECT_EQ(document->getValue<std::uint64_t>("commits"), 1u);
    EXPECT_LE(document->getValue<std::uint64_t>("flushes"), direct.flushes);
}

TEST_F(KeyStoreRestTest, MetaStoreFormRendersTheRecordAsTheVersionedFormDoes)
{
    metaLmdb->Put(MakeTuple("k"s).GetMemRange(), MakeTuple("v"s).GetMemRange());
    // The query string names the other statistics on purpose: the path alone selects what is
    // returned, so the reply must still hold the members of "stats".
    const RestReply meta = metaRoute->Send("GET", "/keyStore/stats?stats=vksStats");
    ASSERT_EQ(meta.status, 200) << meta.body;
    const RestReply versionedReply = versionedRoute->Send("GET", "/keyStore/stats");
    EXPECT_EQ(MemberNames(meta.body), MemberNames(versionedReply.body));
    EXPECT_EQ(MemberNames(meta.body, 2), MemberNames(versionedReply.body, 2));
    const Poco::JSON::Object::Ptr document = ParseReply(meta.body);
    EXPECT_EQ(document->getValue<std::uint64_t>("puts"), 1u);
    EXPECT_EQ(document->getObject("lmdbStats")->getValue<std::uint64_t>("entries"), 1u);
    // One request costs one call to the store; the route neither polls nor asks twice.
    EXPECT_EQ(metaActor->calls, 1);
}

// Distinct figures catch a member that reads the wrong field; a WiredTiger figure is signed.
TEST_F(KeyStoreRestTest, AMadeUpRecordShowsEveryFieldAndOnlyTheBlocksItCarries)
{
    KeyStoreStats made;
    made.aborts = 1;
    made.commits = 2;
    made.deletes = 3;
    made.finds = 4;
    made.getIterators = 5;
    made.puts = 6;
    made.totalCommitTime = 7;
    made.totalGetIteratorTime = 8;
    WiredTigerStats wiredTiger;
    wiredTiger.depth = 11;
    wiredTiger.branchPages = 12;
    wiredTiger.leafPages = 13;
    wiredTiger.overflowPages = 14;
    wiredTiger.entries = 15;
    wiredTiger.fileSize = 16;
    // The largest unsigned value, 2^64 - 1, has all 64 bits set and reads as -1 when taken as a
    // signed number, which is what the reply must show.
    wiredTiger.cacheSizeInUse = std::numeric_limits<std::uint64_t>::max();
    wiredTiger.cacheSizeMax = 18;
    made.wiredTigerStats = wiredTiger;
    Answer(made);

    const RestReply reply = metaRoute->Send("GET", "/keyStore/stats");
    ASSERT_EQ(reply.status, 200) << reply.body;
    // The whole text is compared, which fixes the alphabetical order and the indentation of four
    // spaces as well as the values. There is no lmdbStats member because the record carries only
    // the WiredTiger block.
    EXPECT_EQ(reply.body, "{\n"
                          "    \"aborts\": 1,\n"
                          "    \"commits\": 2,\n"
                          "    \"deletes\": 3,\n"
                          "    \"finds\": 4,\n"
                          "    \"getIterators\": 5,\n"
                          "    \"puts\": 6,\n"
                          "    \"totalCommitTime\": 7,\n"
                          "    \"totalGetIteratorTime\": 8,\n"
                          "    \"wiredTigerStats\": {\n"
                          "        \"branchPages\": 12,\n"
                          "        \"cacheSizeInUse\": -1,\n"
                          "        \"cacheSizeMax\": 18,\n"
                          "        \"depth\": 11,\n"
                          "        \"entries\": 15,\n"
                          "        \"fileSize\": 16,\n"
                          "        \"leafPages\": 13,\n"
                          "        \"overflowPages\": 14\n"
                          "    }\n"
                          "}");

    // A default record has neither engine block, so only the eight plain counters remain; an
    // absent block is left out rather than shown empty.
    Answer(KeyStoreStats{});
    EXPECT_EQ(MemberNames(metaRoute->Send("GET", "/keyStore/stats").body),
              (std::vector<std::string>{"aborts", "commits", "deletes", "finds", "getIterators",
                                        "puts", "totalCommitTime", "totalGetIteratorTime"}));
}

TEST_F(KeyStoreRestTest, OtherPathsAndVerbsAreRefusedWithoutAskingTheStore)
{
    struct Case
    {
        // Borrowed from the fixture, which owns both routes for the whole test.
        StatisticsRoute* route;
        const char* method;
        const char* uri;
    };
    // The rows cover a name known only to the other form, names that differ in case, an extra path
    // segment, a missing name, and known names with other verbs.
    const Case cases[] = {
        // The metadata-store form knows only "stats".
        {metaRoute.get(), "GET", "/keyStore/vksStats"},
        {metaRoute.get(), "GET", "/keyStore/Stats"},
        {metaRoute.get(), "GET", "/keyStore/perf"},
        {metaRoute.get(), "PUT", "/keyStore/stats"},
        {metaRoute.get(), "POST", "/keyStore/stats"},
        {metaRoute.get(), "DELETE", "/keyStore/stats"},
        {versionedRoute.get(), "GET", "/keyStore/VksStats"},
        {versionedRoute.get(), "GET", "/keyStore/stats/x"},
        {versionedRoute.get(), "GET", "/keyStore"},
        {versionedRoute.get(), "PUT", "/keyStore/vksStats"},
        {versionedRoute.get(), "POST", "/keyStore/stats"},
        {versionedRoute.get(), "DELETE", "/keyStore/vksStats"},
    };
    for (const Case& item : cases)
    {
        const RestReply reply = item.route->Send(item.method, item.uri);
        // An unknown path gets the same 405 as an unsupported verb, not a 404.
        EXPECT_EQ(reply.status, 405) << item.method << " " << item.uri;
        EXPECT_NE(reply.body.find("This operation is not implemented."), std::string::npos)
            << item.method << " " << item.uri << ": " << reply.body;
    }
    metaRoute->ExpectGuarded("GET", "/keyStore/stats");
    versionedRoute->ExpectGuarded("GET", "/keyStore/vksStats");
    EXPECT_EQ(metaActor->calls, 0);

    // Has to come last for this route: once stopped, its handler answers 400 even to the request
    // it would otherwise serve.
    metaRoute->handler->Stop();
    const RestReply stopped = metaRoute->Send("GET", "/keyStore/stats");
    EXPECT_EQ(stopped.status, 400);
    EXPECT_NE(stopped.body.find("Calling a stopped handler"), std::string::npos) << stopped.body;
    EXPECT_EQ(metaActor->calls, 0);
}

} // namespace
} // namespace KeyStoreRestTestLocal
