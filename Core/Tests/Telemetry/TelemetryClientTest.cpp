#include "Telemetry/TelemetryClient.h"

#include "Actors/CallableActor.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/FileSpace/VersionVector.h"
#include "Common/ScopedKeyStackVersion.h"
#include "KeyStore/Common/KeyRangeQuery.h"
#include "KeyStore/MemKeyStore/TupleMemKeyStore.h"
#include "KeyStore/V3/VersionedKeyStore/KeyStoreUpdater.h"
#include "MetaStore/MetaStoreProxy/MetaStoreProxy.h"
#include "MetaStore/MetaStoreProxy/MetaStoreServiceMessages.h"
#include "Support/Actors/CallFromTest.h"
#include "Support/Actors/TestActorSystem.h"
#include "Support/Hub/HubJwt.h"
#include "Support/Hub/HubKeyStoreClient.h"
#include "Support/Hub/HubKeyStoreService.h"
#include "Support/Hub/TestHub.h"
#include "Support/MetaStore/StandInHub.h"
#include "Support/Peers/ScratchFolder.h"
#include "Support/Session/ServerSessionStandIn.h"
#include "Telemetry/TelemetryKeyValueHelper.h"
#include "Telemetry/V3/TelemetryClient.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace TelemetryClientTestLocal {

namespace {

using V6::TelemetryKey;
using V6::TelemetryKeyValueHelper;
using V6::TelemetryRecord;
using V6::TelemetryRecords;

// The raw encoding, so that a comparison also catches a difference in element types that the
// printed text might hide.
std::string Bytes(const ConstTuple& tuple)
{
    return std::string(tuple.GetData(), tuple.GetSize());
}

// "name@node=value" per record, in order.
std::vector<std::string> Describe(const std::vector<TelemetryRecord>& records)
{
    std::vector<std::string> texts;
    for (const TelemetryRecord& record : records)
    {
        texts.push_back(record.metricName + "@" + std::to_string(std::uint32_t(record.nodeId)) +
                        "=" + record.value.ToString());
    }
    return texts;
}

// Every pair of a tuple store as "key=value", in key order.
std::vector<std::string> Contents(const TupleKeyStore& store)
{
    std::vector<std::string> texts;
    // The two bounds enclose whatever the store holds, so this walks the whole store.
    for (auto entries = store.GetIterator(KeyRangeQuery(
             TupleRange(MakeTuple(TupleElement::Min()), MakeTuple(TupleElement::Max()))));
         entries->IsValid(); entries->MoveNext())
    {
        texts.push_back(entries->GetKey().ToString() + "=" + entries->GetValue().ToString());
    }
    return texts;
}

// The throw site of the AssertionFailedException the call threw, its plain message in `message`;
// null when it threw nothing.
template <typename Call>
std::optional<std::string> ThrownAssertion(Call&& call, std::string* message)
{
    // Writes to message just when the assertion is thrown, so the callers read it after a failure.
    // An exception of another type passes through and fails the test.
    try
    {
        call();
    }
    catch (const ExceptionWrapper<AssertionFailedException>& error)
    {
        *message = error.GetWhat();
        return std::string(error.function);
    }
    return std::nullopt;
}

TEST(TelemetryKeyValueHelperTest, KeysAreTheMarkTheOwnerAndTheNameInTheFixedEncoding)
{
    // 70000 does not fit into 16 bits (at most 65535), so a narrowed node id would be noticed.
    const Tuple key = TelemetryKeyValueHelper::MakeKey(NodeId(70000), "DataCache.Recovery.Status");

    EXPECT_EQ(Bytes(key), Bytes(MakeTuple(std::uint8_t{13}, std::uint32_t{70000},
                                          std::string("DataCache.Recovery.Status"))));
    ASSERT_EQ(key.Count(), 3u);
    EXPECT_EQ(key.Get(0).GetType(), TupleElementType::UInt8);
    EXPECT_EQ(key.Get(1).GetType(), TupleElementType::UInt32);
    EXPECT_EQ(key.Get(2).GetType(), TupleElementType::Text);
    EXPECT_EQ(TelemetryKeyValueHelper::GetNodeId(key), NodeId(70000));
    EXPECT_EQ(TelemetryKeyValueHelper::GetMetricName(key), "DataCache.Recovery.Status");
}

TEST(TelemetryKeyValueHelperTest, MalformedKeysFailTheAssertionAtTheirThrowSite)
{
    const std::string name = "n";
    struct Case
    {
        const char* what;
        Tuple key;
        // Separate flags, because the two getters check their own element: a 64-bit node id leaves
        // the name readable, and a missing name leaves the node id readable.
        bool nodeIdReadable;
        bool nameReadable;
    };
    Tuple corrupt;
    // A uint32 element whose four bytes are cut off.
    corrupt.Assign(ConstTuple(std::string("\x02\x0d\x03\x01", 4)));
    const std::vector<Case> cases = {
        {"empty", Tuple(), false, false},
        {"the mark only", MakeTuple(std::uint8_t{13}), false, false},
        {"a 64-bit node id", MakeTuple(std::uint8_t{13}, std::uint64_t{7}, name), false, true},
        {"no name", MakeTuple(std::uint8_t{13}, std::uint32_t{7}), true, false},
        {"a name in bytes", MakeTuple(std::uint8_t{13}, std::uint32_t{7}, MemRange("n", 1)), true,
         false},
        {"corrupt bytes", corrupt, false, false},
    };
    for (const Case& item : cases)
    {
        SCOPED_TRACE(item.what);
        std::string message;
        const auto nodeIdFailure =
            ThrownAssertion([&] { TelemetryKeyValueHelper::GetNodeId(item.key); }, &message);
        EXPECT_EQ(!nodeIdFailure, item.nodeIdReadable);
        if (nodeIdFailure)
        {
            EXPECT_EQ(message, "Assertion failed.");
            // The function at the throw site shows that the getter itself refused the key and not
            // something further down.
            EXPECT_NE(nodeIdFailure->find("GetNodeId"), std::string::npos);
        }
        const auto nameFailure =
            ThrownAssertion([&] { TelemetryKeyValueHelper::GetMetricName(item.key); }, &message);
        EXPECT_EQ(!nameFailure, item.nameReadable);
        if (nameFailure)
        {
            EXPECT_EQ(message, "Assertion failed.");
            EXPECT_NE(nameFailure->find("GetMetricName"), std::string::npos);
        }
    }
}

// The filespace's shared key store: tuples in memory, with each batch made and each commit
// journalled with the priority it was served at; commits fail while `failCommits` is set.
class JournalledTupleStore : public CallableActor<TupleKeyStore>
{
public:
    std::shared_ptr<TupleWriteBatch> CreateWriteBatch() const override
    {
        journal.push_back("create at " + std::to_string(GetCurrentPriority()));
        return store.CreateWriteBatch();
    }
    void Commit(std::shared_ptr<TupleWriteBatch> batch) override
    {
        // Checked first, so a failed commit leaves neither a journal entry nor data.
        if (failCommits)
        {
            THROW_EXCEPTION(IoException("disk failed"));
        }
        // The size is read here because the batch is moved away below.
        journal.push_back("commit " + std::to_string(batch->GetSize()) + " at " +
                          std::to_string(GetCurrentPriority()));
        store.Commit(std::move(batch));
    }
    std::unique_ptr<TupleIterator> GetIterator(const KeyRangeQuery& query) const override
    {
        return store.GetIterator(query);
    }
    void Flush() override {}

    // Mutable since CreateWriteBatch is const but has to note its call.
    mutable std::vector<std::string> journal;
    TupleMemKeyStore store;
    bool failCommits = false;
};

class TelemetryClientWriteTest : public ::testing::Test
{
protected:
    TelemetryClientWriteTest()
    {
        keyStoreRef = system.CreateActorOf(system.GetDefaultDispatcher(), "KeyStore", [this] {
            auto created = std::make_unique<JournalledTupleStore>();
            // Kept before the ownership goes to the actor system; the pointer is null until the
            // factory has run.
            keyStore = created.get();
            return created;
        });
        system.RunUntilIdle();
    }

    ActorRef Client(const std::string& name, bool writeEnabled)
    {
        const ActorRef keyStoreTarget = keyStoreRef;
        const ActorRef client = system.CreateActorOf(
            system.GetDefaultDispatcher(), name, [keyStoreTarget, writeEnabled] {
                // The own node is 7, which the expected keys show. The reference for reading is
                // empty, as these tests just write.
                return std::make_unique<V6::TelemetryClient>(NodeId(7), keyStoreTarget, ActorRef(),
                                                             writeEnabled);
            });
        system.RunUntilIdle();
        return client;
    }

    // UpdateRecords at the priority; rethrows what the client threw.
    void Update(const ActorRef& client, const TelemetryRecords& records,
                MessagePriority priority = 0)
    {
        auto done = ActorsTest::SendCall(priority, client, &V6::TelemetryClientBase::UpdateRecords,
                                         records);
        system.RunUntilIdle();
        // The future is ready once the system is idle; without the check a call that got no answer
        // would block get() for good.
        ASSERT_EQ(done.wait_for(std::chrono::seconds(0)), std::future_status::ready);
        done.get();
    }

    TestActorSystem system;
    ActorRef keyStoreRef;
    JournalledTupleStore* keyStore = nullptr;
};

// One batch per call, at the caller's priority, under the own node; a name written again keeps
// the later value.
TEST_F(TelemetryClientWriteTest, WritesOneBatchUnderTheOwnNodeAtTheCallersPriority)
{
    const ActorRef client = Client("TelemetryClient", true);

    Update(client, {{"a", MakeTuple(std::uint32_t{1})}, {"b", MakeTuple(std::string("x"))}}, 3);
    EXPECT_EQ(keyStore->journal, (std::vector<std::string>{"create at 3", "commit 2 at 3"}));
    // Names a alone, so b keeps the value of the first call and a changes from 1 to 2.
    Update(client, {{"a", MakeTuple(std::uint32_t{2})}});
    EXPECT_EQ(Contents(keyStore->store),
              (std::vector<std::string>{"(13, 7, \"a\")=(2)", "(13, 7, \"b\")=(\"x\")"}));
}

TEST_F(TelemetryClientWriteTest, AnEmptySetCommitsAnEmptyBatchAndADisabledClientWritesNothing)
{
    Update(Client("TelemetryClient", true), {});
    // An empty set is no shortcut: the client still makes and commits a batch of size 0.
    EXPECT_EQ(keyStore->journal, (std::vector<std::string>{"create at 0", "commit 0 at 0"}));

    keyStore->journal.clear();
    // A client with writing disabled returns normally, so a caller cannot tell the two apart by an
    // exception.
    EXPECT_NO_THROW(Update(Client("ReadOnly", false), {{"a", MakeTuple(std::uint32_t{1})}}));
    EXPECT_TRUE(keyStore->journal.empty()) << "not even a batch";
    EXPECT_TRUE(Contents(keyStore->store).empty());
}

TEST_F(TelemetryClientWriteTest, AFailedCommitReachesTheCallerAndWritesNothing)
{
    keyStore->failCommits = true;
    // The exception thrown inside the store passes through the client and its future back to this
    // call.
    EXPECT_THROW(Update(Client("TelemetryClient", true), {{"a", MakeTuple(std::uint32_t{1})}}),
                 IoException);
    EXPECT_TRUE(Contents(keyStore->store).empty());
}

// The stand-in hub in the test's process on the direct road: its "KeyStoreService" behind the
// real metadata-store proxy, which the reading client uses; writers publish through phantom
// client stores of the hub, which push to it.
class TelemetryClientReadTest : public ::testing::Test
{
protected:
    // The order matters: the options are complete before the hub is made from them, and the hub is
    // attached to the system before its service is looked up by address. The proxy gets that
    // service, and the reader gets the proxy.
    TelemetryClientReadTest()
    {
        RegisterMetaStoreServiceMessages();
        options.tokenKeyFile = HubTest::WriteHubTokenKey(folder.Path());
        options.openSession = true;
        hub = std::make_unique<TestHub>(options, system);
        hub->AttachDirect(system, true);
        const ActorRef session =
            system.CreateActorOf(system.GetDefaultDispatcher(), "ServerSession",
                                 [] { return std::make_unique<ServerSessionStandIn>(); });
        const ActorRef service = system.GetActor(hub->DirectAddress(HubTest::KeyStoreServiceName));
        proxy = system.CreateActorOf(
            system.GetDefaultDispatcher(), "KeyStoreService", [service, session] {
                return std::make_unique<MetaStoreProxy>(service, session, session, 5);
            });
        const ActorRef syncStore = proxy;
        reader =
            system.CreateActorOf(system.GetDefaultDispatcher(), "TelemetryClient", [syncStore] {
                // No key store of its own, since it just reads; the records come through the
                // proxy.
                return std::make_unique<V6::TelemetryClient>(NodeId(2), ActorRef(), syncStore,
                                                             true);
            });
        system.RunUntilIdle();
    }

    // Node `node` publishes the records through its phantom store, pushed to the hub.
    void Publish(std::uint32_t node, const TelemetryRecords& records)
    {
        // Writes into the node's own store first; the records are at the hub after Synchronize,
        // and a read before it would not find them there.
        HubTest::HubKeyStoreClient& phantom = hub->KeyStore().Phantom(node);
        const ActorRef store = phantom.Actor();
        const ActorRef syncStore = proxy;
        const ActorRef writer = system.CreateActorOf(
            system.GetDefaultDispatcher(), "Writer" + std::to_string(node),
            [store, node, syncStore] {
                return std::make_unique<V6::TelemetryClient>(NodeId(node), store, syncStore, true);
            });
        system.RunUntilIdle();
        ActorsTest::Call(system, writer, &V6::TelemetryClientBase::UpdateRecords, records);
        phantom.Synchronize();
    }

    std::future<std::vector<TelemetryRecord>> Read(std::vector<TelemetryKey> keys)
    {
        // Returns the future and not the records, because a delayed answer needs the test to
        // advance the time first.
        auto answer =
            ActorsTest::SendCall(0, reader, &V6::TelemetryClientBase::GetRecords, std::move(keys));
        system.RunUntilIdle();
        return answer;
    }

    std::uint64_t Fetches() const
    {
        // A running total of the hub, so the tests compare it with an earlier value.
        return hub->Counters().Get(HubTest::KeyStoreServiceName, "FetchData").calls;
    }

    // First member, so the version is set before the others are made and lasts until they are
    // destroyed.
    ScopedKeyStackVersion keyStack{KeyStackVersion::V3};
    ScratchFolder folder;
    TestHubOptions options;
    // Declared before the hub, which is built on it, so the hub is destroyed first.
    TestActorSystem system;
    std::unique_ptr<TestHub> hub;
    ActorRef proxy;
    ActorRef reader;
};

// Found records come in the order asked for, missing ones are left out, a key asked twice is
// answered twice, each with its owner's node id; all fetches of one call are at the hub together.
TEST_F(TelemetryClientReadTest, ReadsTheRecordsOfAnyNodeWithAllFetchesInFlightTogether)
{
    Publish(4, {{"Status", MakeTuple(std::string("Completed"))}});
    Publish(9, {{"Conflict", MakeTuple(std::string("t"), std::string("k"))}});

    const std::uint64_t before = Fetches();
    auto none = Read({});
    ASSERT_EQ(none.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    EXPECT_TRUE(none.get().empty());
    EXPECT_EQ(Fetches(), before) << "no keys, no fetch";

    // Holds the answers back so that the requests overlap. One step of 50 ms must then do for all
    // five; one after another they would take 5 * 50 = 250 ms.
    hub->KeyStore().Hub().Control().delayMs = 50;
    // Five keys, of which Status of node 2 and Missing of node 4 do not exist, and Status of node
    // 4 comes twice: 5 - 2 = 3 records.
    auto found = Read({{"Conflict", NodeId(9)},
                       {"Status", NodeId(4)},
                       {"Status", NodeId(2)},
                       {"Missing", NodeId(4)},
                       {"Status", NodeId(4)}});
    system.AdvanceTime(50);
    hub->KeyStore().Hub().Control().delayMs = 0;
    ASSERT_EQ(found.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    EXPECT_EQ(Describe(found.get()),
              (std::vector<std::string>{"Conflict@9=(\"t\", \"k\")", "Status@4=(\"Completed\")",
                                        "Status@4=(\"Completed\")"}));
    // Missing and repeated keys cost a fetch too: nothing is merged or skipped beforehand.
    EXPECT_EQ(Fetches(), before + 5);
    EXPECT_EQ(hub->Counters().MaxInFlight(HubTest::KeyStoreServiceName, "FetchData"), 5u);
}

TEST_F(TelemetryClientReadTest, AFailedFetchFailsTheWholeCall)
{
    Publish(4, {{"Status", MakeTuple(std::string("Completed"))}});
    // The record asked for exists, so the exception comes from the fault: a key that is not found
    // would just be left out.
    hub->Faults().Add("fail KeyStoreService.FetchData*1 6 go away");

    auto answer = Read({{"Status", NodeId(4)}, {"Status", NodeId(4)}});
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    EXPECT_ANY_THROW(answer.get());
}

// The hub's version-3 key-store service as the client sees it: FetchRanges answers the pairs
// of `store` (raw keys, in the store's order) and journals each call with its ranges, its
// option and its priority.
class ScriptedKeyStoreUpdater : public CallableActor<V3::KeyStoreUpdater>
{
public:
    VersionVector GetSyncTime() override { return {}; }
    std::unique_ptr<TupleIterator> FetchUpdates(VersionVector*, VersionVector*, std::uint64_t,
                                                VersionVector*,
                                                const V3::FetchUpdatesOptions&) override
    {
        THROW_EXCEPTION(NotImplementedException());
    }
    std::uint64_t ApplyUpdates(TupleIterator*, const VersionVector&, const VersionVector&) override
    {
        THROW_EXCEPTION(NotImplementedException());
    }
    std::unique_ptr<TupleIterator> FetchRanges(const std::vector<TupleRange>& ranges,
                                               VersionVector* syncTime,
                                               const V3::FetchRangesOptions& options) override
    {
        // The journal text: with no ranges it is "fetch at 5 alt", with ranges " begin..end"
        // follows for each.
        std::string call = "fetch at " + std::to_string(GetCurrentPriority()) +
                           (options.useAltSkippedPrefixes ? " alt" : " plain");
        for (const TupleRange& range : ranges)
        {
            call += " " + range.begin.ToString() + ".." + range.end.ToString();
        }
        calls.push_back(call);
        *syncTime = VersionVector{Version(0, 8)};
        // Answers with all of the store whatever the ranges are, so a test adds just what it wants
        // returned. This also lets malformed keys reach the client.
        return store.GetIterator(KeyRangeQuery(
            TupleRange(MakeTuple(TupleElement::Min()), MakeTuple(TupleElement::Max()))));
    }
    void ApplyRanges(TupleIterator*, const VersionVector&) override
    {
        THROW_EXCEPTION(NotImplementedException());
    }

    // Puts the pair straight into the store, with no call to the actor and so none in the journal.
    void Add(const Tuple& rawKey, const Tuple& value)
    {
        auto batch = store.CreateWriteBatch();
        batch->Put(rawKey, value);
        store.Commit(batch);
    }

    std::vector<std::string> calls;
    TupleMemKeyStore store;
};

class TelemetryClientV3Test : public ::testing::Test
{
protected:
    TelemetryClientV3Test()
    {
        updaterRef = system.CreateActorOf(system.GetDefaultDispatcher(), "KeyStoreService", [this] {
            auto created = std::make_unique<ScriptedKeyStoreUpdater>();
            updater = created.get();
            return created;
        });
        const ActorRef syncStore = updaterRef;
        client =
            system.CreateActorOf(system.GetDefaultDispatcher(), "TelemetryClient", [syncStore] {
                return std::make_unique<V3::TelemetryClient>(NodeId(2), ActorRef(), syncStore,
                                                             true);
            });
        system.RunUntilIdle();
    }

    std::vector<TelemetryRecord> Read(std::vector<TelemetryKey> keys)
    {
        // The V3 client is called through the V6 base, as both clients share that interface.
        return ActorsTest::Call(system, client, &V6::TelemetryClientBase::GetRecords,
                                std::move(keys));
    }

    TestActorSystem system;
    ActorRef updaterRef;
    ScriptedKeyStoreUpdater* updater = nullptr;
    ActorRef client;
};

// One call for all keys (none too), every range the exact key; the answer in the store's order,
// the stored key found at element 2 behind kind 3 and at element 1 behind any other kind.
TEST_F(TelemetryClientV3Test, OneFetchOfAllKeysAnsweredInTheStoresOrder)
{
    EXPECT_TRUE(Read({}).empty());
    // Even without keys one fetch goes out, with no range behind it.
    EXPECT_EQ(updater->calls, std::vector<std::string>{"fetch at 5 alt"});

    updater->Add(MakeTuple(std::uint8_t{1}, TelemetryKeyValueHelper::MakeKey(NodeId(9), "b")),
                 MakeTuple(std::string("live")));
    // Kind 3 has a version between the kind and the telemetry key, which moves the key to element
    // 2.
    updater->Add(
        MakeTuple(std::uint8_t{3}, Version(4, 2), TelemetryKeyValueHelper::MakeKey(NodeId(4), "a")),
        MakeTuple(std::string("kept")));
    updater->calls.clear();

    // Asked for a, then b; the answer starts with b, because its raw key begins with 1 and sorts
    // before the 3 of a.
    EXPECT_EQ(Describe(Read({{"a", NodeId(4)}, {"b", NodeId(9)}})),
              (std::vector<std::string>{"b@9=(\"live\")", "a@4=(\"kept\")"}));
    // Here the ranges keep the order asked for. The two literals join into one entry, so this is
    // still a single call.
    EXPECT_EQ(updater->calls,
              std::vector<std::string>{"fetch at 5 alt (13, 4, \"a\")..(13, 4, \"a\") "
                                       "(13, 9, \"b\")..(13, 9, \"b\")"});
}

TEST_F(TelemetryClientV3Test, AStoredKeyWithoutTheTelemetryLayoutFailsTheCall)
{
    // In turn: element 1 is a text and not a tuple; kind 3 without an element 2; a telemetry key
    // with a text where the node id belongs.
    const std::vector<Tuple> rawKeys = {
        MakeTuple(std::uint8_t{1}, std::string("not a sub-tuple")),
        MakeTuple(std::uint8_t{3}, MakeTuple(std::uint8_t{13})),
        MakeTuple(std::uint8_t{1}, MakeTuple(std::uint8_t{13}, std::string("no node"))),
    };
    for (const Tuple& rawKey : rawKeys)
    {
        SCOPED_TRACE(rawKey.ToString());
        // Without this the malformed key of the previous round would still be answered, and it
        // could cause the failure on its own.
        updater->store.DeleteAll();
        updater->Add(rawKey, MakeTuple(std::string("v")));
        // The key asked for is well formed; the failure comes from what the store returned.
        EXPECT_THROW(Read({{"a", NodeId(4)}}), AssertionFailedException);
    }
}

} // namespace

} // namespace TelemetryClientTestLocal
