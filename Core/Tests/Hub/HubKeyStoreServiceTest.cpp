/*
 * Checks the hub's answers to raw key store requests inside the test process, where work advances
 * only when the test runs the actor system. Each test calls Start first, which builds the hub,
 * opens a session and creates the probe that sends requests under that session. Exchange takes a
 * request through the probe and parses the answer, while Command reaches the same hub with text
 * lines, to write as another node, change a setting or dump the records. The tests then compare
 * the answer with the hub time, the counters or a dump, so that a refusal is also shown to have
 * left the store alone.
 */
#include "Support/Hub/HubKeyStoreService.h"

#include "Common/FileSpace/KeyStackVersionRecord.h"
#include "Common/ScopedKeyStackVersion.h"
#include "MetaStore/Common/BoxedValue.h"
#include "MetaStore/Common/KeySpace.h"
#include "MetaStore/MetaStoreProxy/MetaStoreServiceMessages.h"
#include "MetaStore/MetaStoreSynchronizer/SyncTimeIndex.h"
#include "Support/Actors/CallFromTest.h"
#include "Support/Actors/TestActorSystem.h"
#include "Support/Hub/HubCommands.h"
#include "Support/Hub/HubJwt.h"
#include "Support/Hub/HubKeyStoreClient.h"
#include "Support/Hub/HubKeyStoreProbe.h"
#include "Support/Hub/HubKeyStoreRequests.h"
#include "Support/Hub/TestHub.h"
#include "Support/MetaStore/StandInHub.h"
#include "Support/Peers/ScratchFolder.h"
#include "Support/Session/ServerSessionStandIn.h"

#include <Poco/JSON/Parser.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace HubKeyStoreServiceTestLocal {
namespace {

constexpr int Success = ServiceBaseProto::Success;

using HubTest::ApplyEpoch;
using HubTest::FetchRequest;
using HubTest::ProcedureRequest;
using HubTest::PushRequest;

// The number of records a "dump" line lists.
std::size_t RecordCount(const std::string& dump)
{
    // Text that is not JSON, such as an "ERR" line, makes the parser throw and so fails the test;
    // a count therefore also shows that the dump parsed.
    Poco::JSON::Parser parser;
    return parser.parse(dump).extract<Poco::JSON::Object::Ptr>()->getArray("records")->size();
}

// The in-process stand-in on the direct road (wire mode), a session of node 1 and a raw client.
class HubKeyStoreServiceTest : public ::testing::Test
{
protected:
    // Must run before any other helper, since hub and probe are empty until then. The options are
    // filled before the hub is built from them, and the token is opened before the session actor
    // that carries it. With openSession false a push needs its epoch fields; tests that push with
    // std::nullopt pass true.
    void Start(bool openSession = false)
    {
        RegisterMetaStoreServiceMessages();
        options.tokenKeyFile = HubTest::WriteHubTokenKey(folder.Path());
        options.openSession = openSession;
        hub = std::make_unique<TestHub>(options, system);
        hub->AttachDirect(system, true);
        token = hub->Sessions().Open("alice", options.filespaceId);
        // The factory captures this local by value, so the session actor gets a string of its own
        // and does not reach back into the fixture.
        const std::string sessionToken = token;
        const ActorRef session =
            system.CreateActorOf(system.GetDefaultDispatcher(), "session", [sessionToken] {
                auto standIn = std::make_unique<ServerSessionStandIn>();
                standIn->SetSessionToken(sessionToken);
                return standIn;
            });
        const ActorRef service = system.GetActor(hub->DirectAddress(HubTest::KeyStoreServiceName));
        probe = system.CreateActorOf(system.GetDefaultDispatcher(), "probe", [service, session] {
            return std::make_unique<HubTest::HubKeyStoreProbe>(service, session);
        });
        // Lets the new actors settle before a test sends its first call.
        system.RunUntilIdle();
    }

    // For calls that are answered without the clock moving: it runs the system until idle and then
    // expects the answer to be there. Tests whose calls are held back or get no answer use
    // SendCall themselves and look at the future.
    ServiceBaseProto::ResponseMsg Exchange(const MetaStoreRequestMsg& request)
    {
        // The partial form skips protobuf's check that required fields are set, so a deliberately
        // incomplete request leaves here as the test built it.
        std::future<std::string> answer = ActorsTest::SendCall(
            0, probe, &HubTest::MetaStoreExchange::Exchange, request.SerializePartialAsString());
        system.RunUntilIdle();
        // A wait of zero seconds only asks for the state. Nothing is left to run once the system
        // is idle, so a longer wait would gain nothing.
        EXPECT_EQ(answer.wait_for(std::chrono::seconds(0)), std::future_status::ready);
        ServiceBaseProto::ResponseMsg response;
        EXPECT_TRUE(response.ParseFromString(answer.get()));
        return response;
    }

    // This passes through the service like any other procedure, so it counts as an "InvokeProc"
    // call and can be hit by a fault rule.
    Version HubTime() { return HubTest::ResultVersion(Exchange(ProcedureRequest("GetHubTime"))); }

    // The command object lives for one line only. What a line changes, such as the reported
    // version, is kept in the hub and seen by the next line.
    std::string Command(const std::string& line)
    {
        return HubTest::HubCommands(*hub).Execute(line);
    }

    ScopedKeyStackVersion keyStack{KeyStackVersion::V3};
    ScratchFolder folder;
    TestHubOptions options;
    TestActorSystem system;
    // Declared after the actor system, so it is destroyed before the system it was built on.
    std::unique_ptr<TestHub> hub;
    std::string token;
    ActorRef probe;
};

// A rule may name a stored procedure where others name the operation: it hits that procedure
// alone, and the counters still count the operation.
TEST_F(HubKeyStoreServiceTest, AFaultRuleNamingAProcedureHitsThatProcedureOnly)
{
    Start(true);
    // The rule gives the target, the number of hits after the star, the error type and then the
    // message. With "*1" the first "GetVersion" is refused with type 4 and the second one passes.
    hub->Faults().Add("fail KeyStoreService.GetVersion*1 4 no such procedure");
    EXPECT_EQ(Exchange(ProcedureRequest("GetHubTime")).error().type(), Success);
    const ServiceBaseProto::ResponseMsg refused = Exchange(ProcedureRequest("GetVersion"));
    EXPECT_EQ(refused.error().type(), 4);
    EXPECT_EQ(refused.error().message(), "no such procedure");
    EXPECT_EQ(Exchange(ProcedureRequest("GetVersion")).error().type(), Success);
    // Three calls: "GetHubTime", the refused "GetVersion" and the one that passed. The refused
    // call counts both as a call and as a failure.
    EXPECT_EQ(hub->Counters().Get(HubTest::KeyStoreServiceName, "InvokeProc").calls, 3u);
    EXPECT_EQ(hub->Counters().Get(HubTest::KeyStoreServiceName, "InvokeProc").failures, 1u);

    // A rule for the operation still meets every procedure.
    hub->Faults().Add("fail KeyStoreService.InvokeProc*1 2");
    EXPECT_EQ(Exchange(ProcedureRequest("GetVersion")).error().type(), 2);
}

// The apply's node, connection and epoch checks, and the resent frame that commits nothing.
TEST_F(HubKeyStoreServiceTest, AppliesFollowTheEpochRulesAndCommitOnce)
{
    Start();
    // Node 1 starts at epoch 5 with this connection number; the rows below vary one of the two at
    // a time.
    const std::uint64_t connection = hub->Epochs().Connect(1, 5);
    // The session now speaks for node 1, so a push that names node 2 is refused with type 6. The
    // later rows depend on this binding, hence the ASSERT.
    ASSERT_EQ(hub->Sessions().BindNode(token, "1"), "1");
    struct Row
    {
        const char* name;
        MetaStoreRequestMsg request;
        int type;
        // The hub time's counter afterwards: each commit takes the next one.
        std::uint64_t hubTime;
    };
    // The rows run in order against one hub, and each builds on the state the ones before it left.
    // Four refusals keep the time at 1, the first push makes it 2, its resend keeps 2 and
    // transaction (1, 2) makes it 3. That push also raises the node's epoch to 6, so epoch 5, good
    // until then, is refused in the last row.
    const std::vector<Row> rows = {
        {"no epoch fields", PushRequest(1, 1, "a", "1", std::nullopt), 7, 1},
        {"another node than the session's",
         PushRequest(2, 1, "a", "1", ApplyEpoch{2, 5, connection}), 6, 1},
        {"an old connection", PushRequest(1, 1, "a", "1", ApplyEpoch{1, 5, connection + 1}), 7, 1},
        {"an epoch below E[n]", PushRequest(1, 1, "a", "1", ApplyEpoch{1, 4, connection}), 7, 1},
        {"the node's push", PushRequest(1, 1, "a", "1", ApplyEpoch{1, 5, connection}), Success, 2},
        {"the same frame again", PushRequest(1, 1, "a", "1", ApplyEpoch{1, 5, connection}), Success,
         2},
        {"the next transaction", PushRequest(1, 2, "b", "2", ApplyEpoch{1, 6, connection}), Success,
         3},
        {"the older epoch now", PushRequest(1, 3, "c", "3", ApplyEpoch{1, 5, connection}), 7, 3},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        const ServiceBaseProto::ResponseMsg response = Exchange(row.request);
        EXPECT_EQ(response.error().type(), row.type) << response.error().message();
        EXPECT_EQ(HubTime(), Version(0, row.hubTime));
        // The resent frame comes through here too: it must get the same full answer as a first
        // push, not a bare success.
        if (row.type == Success)
        {
            const MetaStoreResponseMsg& answer = response.GetExtension(meta_store_response);
            EXPECT_EQ(answer.type(), APPLY_DATA_RESPONSE);
            EXPECT_TRUE(answer.has_start_version() && answer.has_current_version());
            EXPECT_TRUE(answer.apply().has_flag());
        }
    }
    // Raised from 5 to 6 by the accepted push, and not lowered by the refused one after it.
    EXPECT_EQ(hub->Epochs().EpochOf(1), std::optional<std::uint64_t>(6));
    // The records of "a" and "b": the resend added no second "a", and the refused "c" was not
    // stored.
    EXPECT_EQ(RecordCount(Command("dump")), 2u);
    EXPECT_EQ(RecordCount(Command("dump 43")), 2u);
    EXPECT_NE(Command("dump").find("\"(\\\"a\\\")\""), std::string::npos) << Command("dump");
}

// With open sessions an apply without epoch fields passes; a phantom's write of the same key makes
// the client's push a conflict carrying the hub's pair.
TEST_F(HubKeyStoreServiceTest, APushMeetingAPhantomWriteComesBackAsTheHubsPair)
{
    Start(true);
    EXPECT_EQ(Exchange(PushRequest(1, 1, "k", "mine", std::nullopt)).error().type(), Success);
    EXPECT_EQ(Command("write-as 9 k theirs"), "OK");
    EXPECT_EQ(hub->KeyStore().Phantom(9).Read("k"), "theirs");

    // Node 1 sends its next transaction without having seen node 9's write, which came after its
    // first push of the same key.
    const ServiceBaseProto::ResponseMsg refused =
        Exchange(PushRequest(1, 2, "k", "again", std::nullopt));
    EXPECT_EQ(refused.error().type(), ServiceBaseProto::InvalidStateWithError);
    ASSERT_TRUE(refused.error().HasExtension(conflict_error));
    const ConflictErrorResponseMsg& conflict = refused.error().GetExtension(conflict_error);
    ASSERT_EQ(conflict.transactions_size(), 1);
    ASSERT_EQ(conflict.transactions(0).key_values_size(), 1);
    // Key and value travel as serialized tuples, so they are unpacked into a boxed pair before
    // they are compared.
    const BoxedKeyValue pair(ConstTuple(conflict.transactions(0).key_values(0).key()),
                             ConstTuple(conflict.transactions(0).key_values(0).value()));
    EXPECT_EQ(pair.key, BoxedKey(KeySpaces::App, MakeTuple(std::string("k"))));
    EXPECT_EQ(pair.value.GetValue().Get(0).TextAsString(), "theirs");
    // The modification time names the writer, so the client can tell that the value came from node
    // 9 and not from its own earlier push.
    EXPECT_EQ(pair.value.GetMTime()->GetNodeId(), 9u);
    EXPECT_NE(Command("dump").find("theirs"), std::string::npos);
    // The refused value was not stored beside the hub's or over it.
    EXPECT_EQ(Command("dump").find("again"), std::string::npos);
}

// A push whose pairs meet two of the hub's transactions gets each back as a transaction of its
// own, in the hub's order: a client resolves one transaction of theirs against one of its own.
TEST_F(HubKeyStoreServiceTest, APushMeetingTwoHubTransactionsGetsEachBackApart)
{
    Start(true);
    // Two separate commands make two hub transactions; the test depends on their order.
    EXPECT_EQ(Command("write-as 9 k1 theirs1"), "OK");
    EXPECT_EQ(Command("write-as 9 k2 theirs2"), "OK");
    // One batch of two transactions of node 1, 1:1 {k1} and 1:2 {k2}, on the hub's first time.
    MetaStoreRequestMsg push = PushRequest(1, 1, "k1", "mine1", std::nullopt);
    // Built only to lend its pair and the end of its range to the first push.
    const MetaStoreRequestMsg second = PushRequest(1, 2, "k2", "mine2", std::nullopt);
    *push.mutable_apply_data()->mutable_data()->add_key_values() =
        second.apply_data().data().key_values(0);
    // The range has to grow with the pairs: without this the batch would hold a pair of 1:2 while
    // claiming to end at 1:1.
    push.mutable_apply_data()->mutable_data()->mutable_range()->set_end(
        second.apply_data().data().range().end());

    const ServiceBaseProto::ResponseMsg refused = Exchange(push);
    EXPECT_EQ(refused.error().type(), ServiceBaseProto::InvalidStateWithError);
    ASSERT_TRUE(refused.error().HasExtension(conflict_error));
    const ConflictErrorResponseMsg& conflict = refused.error().GetExtension(conflict_error);
    ASSERT_EQ(conflict.transactions_size(), 2);
    std::vector<std::string> values;
    // The fixed bound relies on the ASSERT above, which stops the test unless there are exactly
    // two transactions to index.
    for (int at = 0; at < 2; ++at)
    {
        ASSERT_EQ(conflict.transactions(at).key_values_size(), 1) << "transaction " << at;
        const BoxedKeyValue pair(ConstTuple(conflict.transactions(at).key_values(0).key()),
                                 ConstTuple(conflict.transactions(at).key_values(0).value()));
        values.push_back(pair.value.GetValue().Get(0).TextAsString());
    }
    // "theirs1" comes first because it was written first.
    EXPECT_EQ(values, (std::vector<std::string>{"theirs1", "theirs2"}));
}

// Stored texts hold any bytes (a salt, a wrapped key); the dump stays one JSON line all the same,
// each ill-formed byte sequence printed as '?'.
TEST_F(HubKeyStoreServiceTest, ADumpOfRecordsHoldingAnyBytesIsJson)
{
    Start(true);
    // Byte 0xaa is a UTF-8 continuation byte with no lead before it, and 0xce is a lead byte
    // followed by '-' instead of a continuation. That makes two ill-formed sequences, so two
    // question marks are expected.
    EXPECT_EQ(Command("write-as 9 k salt\xaa\xce-end"), "OK");
    const std::string dump = Command("dump");
    EXPECT_EQ(RecordCount(dump), 1u);
    // The literal is split because two question marks followed by '-' form a trigraph, which a
    // compiler that honours trigraphs would turn into '~'.
    EXPECT_NE(dump.find("salt?"
                        "?-end"),
              std::string::npos)
        << dump;
}

// Fetches answer the store's records and cut them at the limit; the stored procedures, "GetVersion"
// and the refusals of requests the hub cannot serve.
TEST_F(HubKeyStoreServiceTest, FetchesProceduresAndRefusals)
{
    Start(true);
    // Each command is a transaction of its own, which moves the hub time from 1 to 4; the check of
    // "GetHubTime" below counts on that.
    for (const char* key : {"a", "b", "c"})
    {
        ASSERT_EQ(Command(std::string("write-as 4 ") + key + " v"), "OK");
    }
    const ServiceBaseProto::ResponseMsg all = Exchange(FetchRequest(KeySpaces::App));
    ASSERT_EQ(all.error().type(), Success) << all.error().message();
    const MetaStoreResponseMsg& fetched = all.GetExtension(meta_store_response);
    EXPECT_EQ(fetched.type(), FETCH_DATA_RESPONSE);
    EXPECT_EQ(fetched.fetch_keys().data().key_values_size(), 3);
    EXPECT_TRUE(fetched.has_start_version() && fetched.has_current_version());
    // Under the fixture's V3 key stack the times travel in the version fields, and the packed time
    // fields stay unset.
    EXPECT_FALSE(fetched.has_start_time() || fetched.has_current_time());

    // With a limit of 1 the answer must hold fewer than the three records. The exact number is
    // left open, but the answer has to show by a cursor or a result range where it stopped.
    const ServiceBaseProto::ResponseMsg cut = Exchange(FetchRequest(KeySpaces::App, 1));
    const FetchKeysResponse& part = cut.GetExtension(meta_store_response).fetch_keys();
    EXPECT_LT(part.data().key_values_size(), 3);
    EXPECT_TRUE(part.has_cursor() || part.data().has_result_range());

    const ServiceBaseProto::ResponseMsg version = Exchange(ProcedureRequest("GetVersion"));
    ASSERT_EQ(version.error().type(), Success);
    const std::string result = version.GetExtension(meta_store_response).invoke_proc().result();
    EXPECT_EQ(ParseKeyStackVersionRecord(ConstTuple(result)),
              (KeyStackVersionRecord{KeyStackVersion::V3, ExecutableVersion::SemVer(3, 7, 8299)}));
    // These commands change what "GetVersion" reports from now on: key stack 3 with 3.7.8299
    // before, key stack 2 with 3.8.12 after.
    EXPECT_EQ(Command("key-stack 2"), "OK");
    EXPECT_EQ(Command("version 3.8.12"), "OK");
    EXPECT_EQ(Command("key-stack"), "{\"keyStack\":2}");
    const ServiceBaseProto::ResponseMsg changed = Exchange(ProcedureRequest("GetVersion"));
    EXPECT_EQ(ParseKeyStackVersionRecord(
                  ConstTuple(changed.GetExtension(meta_store_response).invoke_proc().result())),
              (KeyStackVersionRecord{KeyStackVersion::V2, ExecutableVersion::SemVer(3, 8, 12)}));

    // Still 4 after the two settings were changed, so those commands took no hub time.
    const ServiceBaseProto::ResponseMsg hubTime = Exchange(ProcedureRequest("GetHubTime"));
    ASSERT_EQ(hubTime.error().type(), Success);
    EXPECT_EQ(ConstTuple(hubTime.GetExtension(meta_store_response).invoke_proc().result())
                  .Get(0)
                  .AsVersion(),
              Version(0, 4))
        << "the hub's birth time and three transactions";

    struct Refusal
    {
        const char* name;
        MetaStoreRequestMsg request;
        int type;
    };
    MetaStoreRequestMsg bodiless;
    bodiless.set_type(FETCH_DATA_REQUEST);
    // Starts from a well-formed push and spoils the value alone, so the refusal can have no other
    // cause in the request.
    MetaStoreRequestMsg malformed = PushRequest(1, 1, "x", "y", std::nullopt);
    malformed.mutable_apply_data()->mutable_data()->mutable_key_values(0)->set_value("\x05");
    // All of these end in type 4. The second row shows that procedure names are matched with their
    // case.
    const std::vector<Refusal> refusals = {
        {"an unknown procedure", ProcedureRequest("NoSuchProcedure"), 4},
        {"a procedure named in another case", ProcedureRequest("getversion"), 4},
        {"a fetch without its body", bodiless, 4},
        {"a record that is no boxed value", malformed, 4},
        {"a request without the payload", MetaStoreRequestMsg(), 4},
    };
    for (const Refusal& refusal : refusals)
    {
        SCOPED_TRACE(refusal.name);
        EXPECT_EQ(Exchange(refusal.request).error().type(), refusal.type);
    }
    // The three are "a", "b" and "c" from the start of the test; "x" of the malformed push is not
    // among them.
    EXPECT_EQ(RecordCount(Command("dump")), 3u) << "nothing was applied";
}

// Calls the store holds overlap, and "counters" reports the most one connection had at once.
TEST_F(HubKeyStoreServiceTest, CountersShowTheMostCallsInFlightPerConnection)
{
    Start(true);
    // The store now holds each call for 50 ms of the test system's time, so calls sent together
    // are in flight together.
    hub->KeyStore().Hub().Control().delayMs = 50;
    std::vector<std::future<std::string>> answers;
    for (int call = 0; call < 4; ++call)
    {
        answers.push_back(ActorsTest::SendCall(0, probe, &HubTest::MetaStoreExchange::Exchange,
                                               FetchRequest(KeySpaces::App).SerializeAsString()));
    }
    // The first run brings the four fetches to the store, so their delays begin before the clock
    // moves. The 50 ms then pass, and the second run delivers the answers.
    system.RunUntilIdle();
    system.AdvanceTime(50);
    system.RunUntilIdle();
    for (std::future<std::string>& answer : answers)
    {
        ASSERT_EQ(answer.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    }
    // Exchange does not move the clock, so with the delay still on it would find no answer.
    hub->KeyStore().Hub().Control().delayMs = 0;
    EXPECT_EQ(Exchange(ProcedureRequest("GetHubTime")).error().type(), Success);
    // The peak is kept per operation: four fetches overlapped, while the procedure was called
    // once, on its own.
    EXPECT_EQ(hub->Counters().MaxInFlight(HubTest::KeyStoreServiceName, "FetchData"), 4u);
    EXPECT_EQ(hub->Counters().MaxInFlight(HubTest::KeyStoreServiceName, "InvokeProc"), 1u);
    EXPECT_NE(Command("counters").find("\"FetchData\":{\"bytesIn\""), std::string::npos);
    EXPECT_NE(Command("counters").find("\"maxInFlight\":4"), std::string::npos)
        << Command("counters");
}

// Envelopes that do not parse whole (a missing required field, a type outside the enum) are not
// delivered to the service: the call gets no answer and nothing is applied.
TEST_F(HubKeyStoreServiceTest, RequestsThatDoNotParseWholeApplyNothing)
{
    Start(true);
    MetaStoreRequestMsg valueless = PushRequest(1, 1, "x", "y", std::nullopt);
    valueless.mutable_apply_data()->mutable_data()->mutable_key_values(0)->clear_value();
    // Field 1 (type) as the varint 9, then a whole apply body.
    std::string unknownType = PushRequest(1, 1, "x", "y", std::nullopt).SerializeAsString();
    // Byte 0 is the tag of field 1 as a varint, (1 << 3) | 0 = 0x08, and byte 1 is its value. 9
    // also fits in one byte, so the rest of the message keeps its place.
    unknownType[1] = '\x09';
    for (const std::string& bytes : {valueless.SerializePartialAsString(), unknownType})
    {
        std::future<std::string> answer =
            ActorsTest::SendCall(0, probe, &HubTest::MetaStoreExchange::Exchange, bytes);
        system.RunUntilIdle();
        // Here the timeout is the expected result: the system is idle, so no answer is still on
        // its way.
        EXPECT_EQ(answer.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    }
    EXPECT_EQ(RecordCount(Command("dump")), 0u);
    EXPECT_EQ(RecordCount(Command("dump 43")), 0u);
    // The time has not moved from its first value, and the service still answers after the two bad
    // envelopes.
    EXPECT_EQ(HubTime(), Version(0, 1));
}

// The times of the answers take the form of the process's key stack.
TEST_F(HubKeyStoreServiceTest, TimesTakeTheFormOfTheKeyStack)
{
    // Replaces the fixture's V3 for this test. It comes before Start so that the hub is already
    // built under V2.
    const ScopedKeyStackVersion packed(KeyStackVersion::V2);
    Start(true);
    // Kept as a copy, because the response is a temporary that is gone at the end of this
    // statement; a reference into it would dangle.
    const MetaStoreResponseMsg answer =
        Exchange(ProcedureRequest("GetHubTime")).GetExtension(meta_store_response);
    EXPECT_TRUE(answer.has_start_time() && answer.has_current_time());
    EXPECT_FALSE(answer.has_start_version() || answer.has_current_version());
    EXPECT_EQ(answer.current_time(), Version(0, 1).ToPackedUint64());
}

// "gc" moves the start of every answer past the hub's time; the commands refuse bad arguments.
TEST_F(HubKeyStoreServiceTest, GcAndTheCommandsArguments)
{
    Start(true);
    EXPECT_EQ(Command("write-as 3 k v"), "OK");
    EXPECT_EQ(Command("gc"), "OK");
    const MetaStoreResponseMsg answer =
        Exchange(ProcedureRequest("GetHubTime")).GetExtension(meta_store_response);
    // The write took the time from 1 to 2, and "gc" put the start just after it, at 3. The current
    // version stays 2, so the collection itself took no hub time.
    EXPECT_EQ(answer.start_version().counter(), 3u);
    EXPECT_EQ(answer.current_version().counter(), 2u);
    for (const char* bad :
         {"write-as", "write-as 3 k", "write-as 0 k v", "write-as x k v", "gc now", "dump x",
          "dump 0", "version 3.7", "version a.b.c", "key-stack 70000"})
    {
        SCOPED_TRACE(bad);
        // A search backwards from position 0 can match only at the very front, so a result of 0
        // means the reply starts with "ERR ".
        EXPECT_EQ(Command(bad).rfind("ERR ", 0), 0u) << Command(bad);
    }
}

} // namespace
} // namespace HubKeyStoreServiceTestLocal
