#include "Common/BasicTypes/Exceptions.h"
#include "Common/Buffers/MutableBuffer.h"
#include "Common/ScopedKeyStackVersion.h"
#include "KeyStore/SnapshotService/SnapshotProxy.h"
#include "KeyStore/V3/KeyStoreService/KeyStoreServiceMessages.h"
#include "KeyStore/V3/KeyStoreService/StoreRequestV3.pb.h"
#include "KeyStore/V3/VersionedKeyStore/VersionedKeyLayout.h"
#include "Node/Epoch.pb.h"
#include "Support/Actors/CallFromTest.h"
#include "Support/Actors/TestActorSystem.h"
#include "Support/Hub/HubCommands.h"
#include "Support/Hub/HubJwt.h"
#include "Support/Hub/HubKeyStoreServiceV3.h"
#include "Support/Hub/HubKeyStoreV3Probe.h"
#include "Support/Hub/TestHub.h"
#include "Support/Peers/ScratchFolder.h"
#include "Support/Service/CallFailure.h"
#include "Support/Service/ProbeProxy.h"
#include "Support/Session/ServerSessionStandIn.h"

#include <Poco/JSON/Parser.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace HubKeyStoreV3TestLocal {
namespace {

constexpr int Success = ServiceBaseProto::Success;
using V3::KeyStoreRequestMsg;
using V3::RecordKind;

std::string VectorBytes(const VersionVector& vector)
{
    MutableBuffer bytes;
    vector.Serialize(bytes, 0);
    return std::string(bytes.GetData(), bytes.GetSize());
}

VersionVector ReadVector(const std::string& bytes)
{
    return VersionVector::Deserialize(MemRange(bytes.data(), bytes.size()));
}

std::string Bytes(const ConstTuple& tuple)
{
    return std::string(tuple.GetData(), tuple.GetSize());
}

// One record a node pushes: a put of the value, or a delete when there is none.
struct Change
{
    Change(Tuple key, std::optional<std::string> value, Version creationTime = Version())
        : key(std::move(key))
        , value(std::move(value))
        , creationTime(creationTime)
    {}

    Tuple key;
    std::optional<std::string> value;
    // The creation time the record carries; the zero Version: its own version.
    Version creationTime;
};

struct Epoch
{
    std::uint32_t node;
    std::uint64_t epoch;
    std::uint64_t connection;
};

// One transaction of `version` with the changes; the push reaches `version`.
KeyStoreRequestMsg Push(const Version& version, const std::vector<Change>& changes,
                        std::optional<Epoch> epoch)
{
    KeyStoreRequestMsg request;
    request.set_request_type(KeyStoreRequestMsg::APPLY_UPDATES_REQUEST);
    V3::ApplyUpdatesMsg& apply = *request.mutable_apply_updates();
    for (const Change& change : changes)
    {
        const Version created = change.creationTime == Version() ? version : change.creationTime;
        const Tuple key = V3::MakeRecordKey(change.value ? RecordKind::Live : RecordKind::Deleted,
                                            change.key, version, created);
        V3::KeyValuePairMsg& pair = *apply.add_pairs();
        pair.set_key(Bytes(key));
        pair.set_value(change.value ? Bytes(MakeTuple(*change.value)) : std::string());
    }
    const std::string reached = VectorBytes(VersionVector{version});
    apply.set_update_time(reached);
    apply.set_end_time(reached);
    if (epoch)
    {
        apply.set_node_id(epoch->node);
        apply.set_epoch(epoch->epoch);
        apply.set_epoch_connection(epoch->connection);
    }
    return request;
}

KeyStoreRequestMsg Fetch(const VersionVector& start)
{
    KeyStoreRequestMsg request;
    request.set_request_type(KeyStoreRequestMsg::FETCH_UPDATES_REQUEST);
    request.mutable_fetch_updates()->set_start_time(VectorBytes(start));
    request.mutable_fetch_updates()->set_end_time(VectorBytes(VersionVector()));
    request.mutable_fetch_updates()->set_max_fetch_size(1 << 20);
    return request;
}

KeyStoreRequestMsg Typed(KeyStoreRequestMsg::RequestType type)
{
    KeyStoreRequestMsg request;
    request.set_request_type(type);
    return request;
}

std::string MakeSnapshotKeyText(std::uint32_t id)
{
    return MakeTuple(std::uint8_t{5}, std::uint8_t{1}, id).ToString();
}

Poco::JSON::Object::Ptr Parse(const std::string& json)
{
    Poco::JSON::Parser parser;
    return parser.parse(json).extract<Poco::JSON::Object::Ptr>();
}

// The index entries of a dump that belong to snapshots, as "<snapshot>:<key>:<kind>".
std::vector<std::string> SnapshotEntries(const std::string& dump)
{
    std::vector<std::string> entries;
    const Poco::JSON::Array::Ptr index = Parse(dump)->getArray("index");
    for (std::size_t i = 0; i < index->size(); ++i)
    {
        const Poco::JSON::Object::Ptr entry = index->getObject(static_cast<unsigned>(i));
        if (entry->has("snapshot"))
        {
            entries.push_back(entry->getValue<std::string>("snapshot") + ":" +
                              entry->getValue<std::string>("key") + ":" +
                              entry->getValue<std::string>("kind"));
        }
    }
    return entries;
}

// The live user keys and values of a dump, as "<key>=<value>".
std::vector<std::string> LiveEntries(const std::string& dump)
{
    std::vector<std::string> entries;
    const Poco::JSON::Array::Ptr live = Parse(dump)->getArray("live");
    for (std::size_t i = 0; i < live->size(); ++i)
    {
        const Poco::JSON::Object::Ptr entry = live->getObject(static_cast<unsigned>(i));
        entries.push_back(entry->getValue<std::string>("key") + "=" +
                          entry->getValue<std::string>("value"));
    }
    return entries;
}

// The in-process stand-in of a version-3 filespace (key stack 1) on the direct road (wire mode),
// a session of node 1 with its epoch connection, and a raw client of "KeyStoreService".
class HubKeyStoreV3Test : public ::testing::Test
{
protected:
    HubKeyStoreV3Test() { V3::RegisterKeyStoreServiceMessages(); }

    ~HubKeyStoreV3Test() override { hub.reset(); }

    void Start(const std::filesystem::path& storeFolder = {})
    {
        options.tokenKeyFile = HubTest::WriteHubTokenKey(folder.Path());
        options.version = KeyStackVersion::V1.GetValue();
        options.storeFolder = storeFolder;
        hub = std::make_unique<TestHub>(options, system);
        hub->AttachDirect(system, true);
        token = hub->Sessions().Open("alice", options.filespaceId);
        connection = hub->Epochs().Connect(1, 5);
        hub->Sessions().BindNode(token, "1");
        ++probes;
        const std::string sessionToken = token;
        const std::string suffix = std::to_string(probes);
        const ActorRef session =
            system.CreateActorOf(system.GetDefaultDispatcher(), "session" + suffix, [sessionToken] {
                auto standIn = std::make_unique<ServerSessionStandIn>();
                standIn->SetSessionToken(sessionToken);
                return standIn;
            });
        const ActorRef service = system.GetActor(hub->DirectAddress(HubTest::KeyStoreServiceName));
        probe = system.CreateActorOf(
            system.GetDefaultDispatcher(), "probe" + suffix, [service, session] {
                return std::make_unique<HubTest::HubKeyStoreV3Probe>(service, session);
            });
        system.RunUntilIdle();
    }

    ServiceBaseProto::ResponseMsg ExchangeBytes(const std::string& request)
    {
        std::future<std::string> answer =
            ActorsTest::SendCall(0, probe, &HubTest::KeyStoreV3Exchange::Exchange, request);
        system.RunUntilIdle();
        ServiceBaseProto::ResponseMsg response;
        if (answer.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
        {
            ADD_FAILURE() << "the hub did not answer";
            return response;
        }
        EXPECT_TRUE(response.ParsePartialFromString(answer.get()));
        return response;
    }

    ServiceBaseProto::ResponseMsg Exchange(const KeyStoreRequestMsg& request)
    {
        return ExchangeBytes(request.SerializePartialAsString());
    }

    static const V3::KeyStoreResponseMsg& Answer(const ServiceBaseProto::ResponseMsg& response)
    {
        return response.GetExtension(V3::key_store_response);
    }

    Epoch Node1() const { return Epoch{1, 5, connection}; }

    std::string Command(const std::string& line)
    {
        return HubTest::HubCommands(*hub).Execute(line);
    }

    VersionVector SyncTime()
    {
        return ReadVector(
            Answer(Exchange(Typed(KeyStoreRequestMsg::GET_SYNC_TIME_REQUEST))).sync_time());
    }

    ScopedKeyStackVersion keyStack{KeyStackVersion::V1};
    ScratchFolder folder;
    TestHubOptions options;
    TestActorSystem system;
    std::unique_ptr<TestHub> hub;
    std::string token;
    std::uint64_t connection = 0;
    ActorRef probe;
    int probes = 0;
};

const Tuple F = MakeTuple(std::uint8_t{3}, std::string("f"));
const Tuple G = MakeTuple(std::uint8_t{3}, std::string("g"));
// Key space 1 is the file system's own: no snapshot keeps it.
const Tuple H = MakeTuple(std::uint8_t{1}, std::string("h"));

// A push of node 1 reaches the store; the fetch answers carry every vector, the GC time the
// empty one before any collection, and a fetch from where the last ended has nothing more.
TEST_F(HubKeyStoreV3Test, APushIsFetchedBackWithEveryVectorFilled)
{
    Start();
    const ServiceBaseProto::ResponseMsg empty =
        Exchange(Typed(KeyStoreRequestMsg::GET_SYNC_TIME_REQUEST));
    ASSERT_EQ(empty.error().type(), Success);
    EXPECT_EQ(Answer(empty).sync_time(), std::string(8, '\0'));

    const Version v11(1, 1);
    ASSERT_EQ(Exchange(Push(v11, {{F, "1"}, {H, "x"}}, Node1())).error().type(), Success);
    EXPECT_EQ(SyncTime(), VersionVector{v11});

    const ServiceBaseProto::ResponseMsg fetched = Exchange(Fetch(VersionVector()));
    ASSERT_EQ(fetched.error().type(), Success);
    const V3::KeyStoreResponseMsg& answer = Answer(fetched);
    ASSERT_TRUE(answer.has_start_time() && answer.has_gc_time() && answer.has_sync_time());
    EXPECT_EQ(ReadVector(answer.start_time()), VersionVector{v11});
    EXPECT_EQ(ReadVector(answer.sync_time()), VersionVector{v11});
    EXPECT_EQ(answer.gc_time(), std::string(8, '\0'));
    std::vector<std::string> keys;
    for (const V3::KeyValuePairMsg& pair : answer.pairs())
    {
        keys.push_back(ConstTuple(pair.key().data(), pair.key().size()).ToString());
    }
    EXPECT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys[0], V3::MakeRecordKey(RecordKind::Live, H, v11, v11).ToString());
    EXPECT_EQ(keys[1], V3::MakeRecordKey(RecordKind::Live, F, v11, v11).ToString()) << keys[1];

    const V3::KeyStoreResponseMsg after = Answer(Exchange(Fetch(VersionVector{v11})));
    EXPECT_EQ(after.pairs_size(), 0);
    EXPECT_EQ(ReadVector(after.start_time()), VersionVector{v11});

    KeyStoreRequestMsg ranges = Typed(KeyStoreRequestMsg::FETCH_RANGES_REQUEST);
    V3::KeyRangeMsg& range = *ranges.mutable_fetch_ranges()->add_ranges();
    range.set_begin(Bytes(MakeTuple(std::uint8_t{3}, TupleElement::Min())));
    range.set_end(Bytes(MakeTuple(std::uint8_t{3}, TupleElement::Max())));
    const V3::KeyStoreResponseMsg read = Answer(Exchange(ranges));
    ASSERT_EQ(read.pairs_size(), 1);
    EXPECT_EQ(ReadVector(read.sync_time()), VersionVector{v11});
}

// The node and epoch rule of an apply; a refused one changes nothing, and the same push sent
// again after its answer was lost changes nothing either.
TEST_F(HubKeyStoreV3Test, AppliesFollowTheEpochRulesAndAResentPushChangesNothing)
{
    Start();
    struct Row
    {
        const char* name;
        std::optional<Epoch> epoch;
        int type;
    };
    const std::vector<Row> rows = {
        {"no epoch fields", std::nullopt, 7},
        {"another node than the session's", Epoch{2, 5, connection}, 6},
        {"an old connection", Epoch{1, 5, connection + 1}, 7},
        {"an epoch below E[n]", Epoch{1, 4, connection}, 7},
    };
    const Version v11(1, 1);
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(Exchange(Push(v11, {{F, "1"}}, row.epoch)).error().type(), row.type);
        EXPECT_EQ(SyncTime(), VersionVector());
    }
    ASSERT_EQ(Exchange(Push(v11, {{F, "1"}}, Node1())).error().type(), Success);
    const std::string once = Command("dump");
    ASSERT_EQ(Exchange(Push(v11, {{F, "1"}}, Node1())).error().type(), Success);
    EXPECT_EQ(Command("dump"), once);
    EXPECT_EQ(SyncTime(), VersionVector{v11});
}

// Node 2 pushes a change of a key it never saw node 1 write: the hub refuses it as type 5 and
// keeps what it holds; once node 2 has seen node 1's record, its replacement goes through.
TEST_F(HubKeyStoreV3Test, AConflictingPushIsRefusedAsType5AndChangesNothing)
{
    options.openSession = true;
    Start();
    const Version v11(1, 1);
    ASSERT_EQ(Exchange(Push(v11, {{F, "1"}}, std::nullopt)).error().type(), Success);
    const std::string before = Command("dump");

    const ServiceBaseProto::ResponseMsg refused =
        Exchange(Push(Version(2, 1), {{F, "2"}}, std::nullopt));
    EXPECT_EQ(refused.error().type(), ServiceBaseProto::InvalidStateWithError);
    EXPECT_EQ(refused.error().message(), "Conflict resolution rejected!");
    EXPECT_EQ(Command("dump"), before);

    KeyStoreRequestMsg settled = Push(Version(2, 1), {{F, "2", v11}}, std::nullopt);
    settled.mutable_apply_updates()->set_update_time(
        VectorBytes(VersionVector{v11, Version(2, 1)}));
    ASSERT_EQ(Exchange(settled).error().type(), Success);
    EXPECT_EQ(LiveEntries(Command("dump 3")), std::vector<std::string>{"(3, \"f\")=(\"2\")"});
}

// "GetVersion" answers key stack 1; what the hub does not serve and what does not parse is
// type 4 and changes nothing, not even the node's epoch.
TEST_F(HubKeyStoreV3Test, WhatTheHubDoesNotServeOrCannotReadIsType4)
{
    Start();
    KeyStoreRequestMsg version = Typed(KeyStoreRequestMsg::STORED_PROC_REQUEST);
    version.mutable_invoke_proc()->set_proc_name("GetVersion");
    const ServiceBaseProto::ResponseMsg answered = Exchange(version);
    ASSERT_EQ(answered.error().type(), Success);
    const std::string& result = Answer(answered).proc_result();
    EXPECT_EQ(ConstTuple(result.data(), result.size()).Get(1).GetWord(), 1u);

    KeyStoreRequestMsg unknown = version;
    unknown.mutable_invoke_proc()->set_proc_name("GetHubTime");
    KeyStoreRequestMsg ranges = Typed(KeyStoreRequestMsg::APPLY_RANGES_REQUEST);
    ranges.mutable_apply_ranges()->set_sync_time(VectorBytes(VersionVector()));
    // With a higher epoch than the node's: reported, it would turn the node's epoch away.
    KeyStoreRequestMsg shortVector = Push(Version(1, 1), {{F, "1"}}, Epoch{1, 6, connection});
    shortVector.mutable_apply_updates()->set_update_time("\x01\x00\x00", 3);
    KeyStoreRequestMsg tooManyEntries = Push(Version(1, 1), {{F, "1"}}, Node1());
    tooManyEntries.mutable_apply_updates()->set_end_time(std::string("\x05") +
                                                         std::string(7, '\0'));
    KeyStoreRequestMsg badFetch = Fetch(VersionVector());
    badFetch.mutable_fetch_updates()->set_start_time("");
    KeyStoreRequestMsg indexRecord = Push(Version(1, 1), {{F, "1"}}, Node1());
    indexRecord.mutable_apply_updates()->mutable_pairs(0)->set_key(
        Bytes(V3::MakeVersionIndexKey(F, Version(1, 1), Version(1, 1))));
    KeyStoreRequestMsg notATuple = Push(Version(1, 1), {{F, "1"}}, Epoch{1, 6, connection});
    notATuple.mutable_apply_updates()->mutable_pairs(0)->set_key("\x07\xff\xff");
    struct Row
    {
        const char* name;
        std::string request;
    };
    const std::vector<Row> rows = {
        {"another procedure", unknown.SerializePartialAsString()},
        {"APPLY_RANGES", ranges.SerializePartialAsString()},
        {"no payload at all", std::string()},
        {"FETCH_UPDATES without its payload",
         Typed(KeyStoreRequestMsg::FETCH_UPDATES_REQUEST).SerializePartialAsString()},
        {"APPLY_UPDATES without its payload",
         Typed(KeyStoreRequestMsg::APPLY_UPDATES_REQUEST).SerializePartialAsString()},
        {"STORED_PROC without its payload",
         Typed(KeyStoreRequestMsg::STORED_PROC_REQUEST).SerializePartialAsString()},
        {"a vector of three bytes", shortVector.SerializePartialAsString()},
        {"a vector claiming entries it lacks", tooManyEntries.SerializePartialAsString()},
        {"a fetch from no vector", badFetch.SerializePartialAsString()},
        {"an index record pushed", indexRecord.SerializePartialAsString()},
        {"a key that is no tuple", notATuple.SerializePartialAsString()},
    };
    const std::string before = Command("dump");
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        const ServiceBaseProto::ResponseMsg refused = ExchangeBytes(row.request);
        EXPECT_EQ(refused.error().type(), ServiceBaseProto::InvalidArgument)
            << refused.error().message();
        EXPECT_FALSE(refused.HasExtension(V3::key_store_response));
    }
    EXPECT_EQ(Command("dump"), before);
    // The refused pushes reported no epoch: an older one of the node still passes.
    EXPECT_EQ(hub->Epochs().Report(1, 5, connection).result, EpochResponseMsg::OK);
}

// The store in an LMDB folder: a new hub on the same folder serves what the first one held.
TEST_F(HubKeyStoreV3Test, ARestartedHubOnItsFolderKeepsTheRecords)
{
    const std::filesystem::path store = folder.Path() / "store";
    Start(store);
    ASSERT_EQ(Exchange(Push(Version(1, 1), {{F, "1"}, {G, "2"}}, Node1())).error().type(), Success);
    ASSERT_EQ(
        Exchange(Push(Version(1, 2), {{G, std::nullopt, Version(1, 1)}}, Node1())).error().type(),
        Success);
    const std::string before = Command("dump");
    hub.reset();

    Start(store);
    EXPECT_EQ(Command("dump"), before);
    EXPECT_EQ(SyncTime(), VersionVector{Version(1, 2)});
    EXPECT_EQ(LiveEntries(before), std::vector<std::string>{"(3, \"f\")=(\"1\")"});
}

// A snapshot is a record of the hub's store at its sync time; the writes after it keep, once
// per key, the replaced and deleted records it shows, but not those of keys it does not keep;
// deleting the snapshot removes them. A restarted hub goes on keeping for its snapshots.
TEST_F(HubKeyStoreV3Test, ASnapshotKeepsWhatLaterWritesReplaceUntilItIsDeleted)
{
    const std::filesystem::path store = folder.Path() / "store";
    Start(store);
    const Version v11(1, 1);
    ASSERT_EQ(Exchange(Push(v11, {{F, "1"}, {G, "g"}, {H, "h"}}, Node1())).error().type(), Success);
    const std::vector<HubTest::HubSnapshot> created = hub->Snapshots().Create("first");
    ASSERT_EQ(created.size(), 1u);
    EXPECT_EQ(created[0].id, 1u);
    EXPECT_EQ(created[0].state, 1u);
    EXPECT_EQ(created[0].version, VersionVector{v11});
    EXPECT_EQ(LiveEntries(Command("dump 5")).size(), 2u) << "the record and the id counter";

    ASSERT_EQ(Exchange(Push(Version(1, 2), {{F, "2", v11}, {G, std::nullopt, v11}, {H, "i", v11}},
                            Node1()))
                  .error()
                  .type(),
              Success);
    const std::vector<std::string> kept = {"1:(3, \"f\"):1", "1:(3, \"g\"):1"};
    EXPECT_EQ(SnapshotEntries(Command("dump")), kept);

    // A second change of f replaces a record the snapshot does not show.
    hub.reset();
    Start(store);
    ASSERT_EQ(Exchange(Push(Version(1, 3), {{F, "3", v11}}, Node1())).error().type(), Success);
    EXPECT_EQ(SnapshotEntries(Command("dump")), kept);
    // A snapshot taken now (the hub's sync time holds its own commit of the first record) keeps
    // f's current record when it is replaced.
    EXPECT_EQ(hub->Snapshots().Create("second").back().version,
              (VersionVector{Version(0, 1), Version(1, 3)}));
    ASSERT_EQ(Exchange(Push(Version(1, 4), {{F, "4", v11}}, Node1())).error().type(), Success);
    EXPECT_EQ(SnapshotEntries(Command("dump")),
              (std::vector<std::string>{"1:(3, \"f\"):1", "1:(3, \"g\"):1", "2:(3, \"f\"):1"}));

    const std::vector<HubTest::HubSnapshot> left = hub->Snapshots().Delete(1);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].id, 2u);
    EXPECT_EQ(SnapshotEntries(Command("dump")), std::vector<std::string>{"2:(3, \"f\"):1"});
    EXPECT_THROW(hub->Snapshots().Delete(1), InvalidArgumentException);
}

// Through the snapshot proxy: a creation is a record of the hub's store at its sync time, which
// a fetch of updates hands on to the clients; a deletion removes the record, and a second one of
// the same id is refused.
TEST_F(HubKeyStoreV3Test, TheSnapshotServiceWritesAndReadsTheRecordsOfTheStore)
{
    Start();
    ASSERT_EQ(Exchange(Push(Version(1, 1), {{F, "1"}}, Node1())).error().type(), Success);
    const ActorRef session = system.CreateActorOf(
        system.GetDefaultDispatcher(), "SnapshotSession", [sessionToken = token] {
            auto standIn = std::make_unique<ServerSessionStandIn>();
            standIn->SetSessionToken(sessionToken);
            return standIn;
        });
    const ActorRef service = system.GetActor(hub->DirectAddress(HubTest::SnapshotServiceName));
    const ActorRef proxy =
        system.CreateActorOf(system.GetDefaultDispatcher(), "SnapshotProxy", [service, session] {
            return std::make_unique<ServiceTest::OnVirtualClock<SnapshotProxy>>(service, session);
        });
    system.RunUntilIdle();
    const auto call = [&](auto method, auto... args) {
        std::future<SnapshotList> future = ActorsTest::SendCall(0, proxy, method, args...);
        system.RunUntilIdle();
        return future;
    };

    const std::int64_t now = hub->Clock().NowMicroseconds();
    const SnapshotList created =
        call(&SnapshotManagerBase::CreateSnapshot, std::string("daily")).get();
    ASSERT_EQ(created.size(), 1u);
    EXPECT_EQ(created[0].id, 1u);
    EXPECT_EQ(created[0].state, SnapshotState::Valid);
    EXPECT_EQ(created[0].name, "daily");
    EXPECT_EQ(created[0].version, VersionVector{Version(1, 1)});
    EXPECT_EQ(created[0].creationTime, static_cast<std::uint64_t>(now) * 1000);
    EXPECT_EQ(call(&SnapshotManagerBase::ListSnapshots).get(), created);

    bool pulled = false;
    const ServiceBaseProto::ResponseMsg fetched = Exchange(Fetch(VersionVector{Version(1, 1)}));
    for (const V3::KeyValuePairMsg& pair : Answer(fetched).pairs())
    {
        const ConstTuple key(pair.key().data(), pair.key().size());
        pulled = pulled || V3::GetRecordUserKey(key).ToString() == MakeSnapshotKeyText(1);
    }
    EXPECT_TRUE(pulled) << "the clients pull the snapshot's record";

    EXPECT_TRUE(call(&SnapshotManagerBase::DeleteSnapshot, std::uint32_t{1}).get().empty());
    std::future<SnapshotList> again = call(&SnapshotManagerBase::DeleteSnapshot, std::uint32_t{1});
    EXPECT_NE(ServiceTest::FailureOf<InvalidArgumentException>(again).find("No snapshot 1"),
              std::string::npos);
    EXPECT_EQ(call(&SnapshotManagerBase::CreateSnapshot, std::string("next")).get().back().id, 2u)
        << "an id is never given twice";
}

// "gc <retention>" runs one iteration of the collector: a deletion goes once a marker saved after
// it, by an earlier gc, is older than the retention, and the fetches then carry the GC time. The
// markers carry the hub's clock, which here only the test moves: a marker never grows old within
// the iteration that saved it, however long that iteration takes.
TEST_F(HubKeyStoreV3Test, GcCollectsADeletionOnceAMarkerAfterItIsOldEnough)
{
    Start();
    const Version v11(1, 1);
    ASSERT_EQ(Exchange(Push(v11, {{G, "g"}}, Node1())).error().type(), Success);
    ASSERT_EQ(Exchange(Push(Version(1, 2), {{G, std::nullopt, v11}}, Node1())).error().type(),
              Success);
    const auto indexed = [this] { return Parse(Command("dump 3"))->getArray("index")->size(); };
    ASSERT_EQ(indexed(), 1u) << "the deletion record";

    ASSERT_EQ(Command("gc 2"), "OK");
    EXPECT_EQ(indexed(), 1u) << "no marker is older than the retention yet";
    ASSERT_EQ(Command("clock 3"), "OK");
    ASSERT_EQ(Command("gc 2"), "OK");
    EXPECT_EQ(indexed(), 0u);
    EXPECT_EQ(ReadVector(Answer(Exchange(Fetch(VersionVector()))).gc_time()),
              VersionVector{Version(1, 2)});
}

// The injections on the version-3 store, and their refusals of bad arguments.
TEST_F(HubKeyStoreV3Test, TheCommandsActOnTheVersion3Store)
{
    options.openSession = true;
    Start();
    ASSERT_EQ(Exchange(Push(Version(1, 1), {{MakeTuple(std::uint8_t{1}, std::string("k")), "a"}},
                            std::nullopt))
                  .error()
                  .type(),
              Success);
    EXPECT_EQ(Command("write-as 7 k b"), "OK");
    EXPECT_EQ(LiveEntries(Command("dump 1")), std::vector<std::string>{"(1, \"k\")=(\"b\")"});
    EXPECT_EQ(SyncTime(), (VersionVector{Version(1, 1), Version(7, 1)}));
    EXPECT_EQ(Command("gc 0"), "OK");
    EXPECT_EQ(Command("gc 100000"), "OK");
    for (const char* bad : {"write-as 0 k v", "write-as 7 k", "gc", "gc 1", "gc x", "dump 256"})
    {
        SCOPED_TRACE(bad);
        EXPECT_EQ(Command(bad).rfind("ERR ", 0), 0u);
    }
    EXPECT_EQ(LiveEntries(Command("dump 1")), std::vector<std::string>{"(1, \"k\")=(\"b\")"});
}

} // namespace
} // namespace HubKeyStoreV3TestLocal
