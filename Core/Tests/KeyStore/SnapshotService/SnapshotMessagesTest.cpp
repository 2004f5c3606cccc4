#include "KeyStore/SnapshotService/SnapshotMessages.h"

#include "Common/Tuple/TupleTestUtils.h"
#include "KeyStore/SnapshotService/SnapshotRequest.pb.h"
#include "Support/Service/Envelopes.h"
#include "Support/Service/PayloadDecoder.h"
#include "Support/Service/WireCases.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace SnapshotMessagesTestLocal {
namespace {

using ServiceTest::Build;
using TupleTest::FromHex;
using TupleTest::ToHex;

// The stored form of the empty version vector: a count of 0 in eight bytes.
const std::string EmptyVector(8, '\0');

void FillSnapshot(SnapshotMsg& snapshot)
{
    snapshot.set_id(1);
    snapshot.set_state(257);
    snapshot.set_name("a");
    snapshot.set_version(EmptyVector);
    snapshot.set_creation_time(5);
}

constexpr const char* SnapshotHex = "08 01 10 81 02 1A 01 61 22 08 00 00 00 00 00 00 00 00 28 05";

TEST(SnapshotMessagesTest, MessagesGiveTheirWireBytes)
{
    const std::vector<ServiceTest::WireCase> cases = {
        {"default request", Build<SnapshotRequestMsg>([](SnapshotRequestMsg&) {}), "", false},
        {"list", Build<SnapshotRequestMsg>([](SnapshotRequestMsg& m) {
             m.set_request_type(SnapshotRequestMsg::LIST_SNAPSHOTS_REQUEST);
         }),
         "08 03", true},
        {"list inside the request envelope",
         Build<ServiceBaseProto::RequestMsg>([](ServiceBaseProto::RequestMsg& m) {
             m.MutableExtension(snapshot_request)
                 ->set_request_type(SnapshotRequestMsg::LIST_SNAPSHOTS_REQUEST);
         }),
         "B2 06 02 08 03", false},
        {"delete snapshot 7", Build<SnapshotRequestMsg>([](SnapshotRequestMsg& m) {
             m.set_request_type(SnapshotRequestMsg::DELETE_SNAPSHOT_REQUEST);
             m.set_snapshot_id(7);
         }),
         "08 02 10 07", true},
        {"an id from 2^31 on stays an unsigned varint",
         Build<SnapshotRequestMsg>([](SnapshotRequestMsg& m) {
             m.set_request_type(SnapshotRequestMsg::DELETE_SNAPSHOT_REQUEST);
             m.set_snapshot_id(2147483648u);
         }),
         "08 02 10 80 80 80 80 08", true},
        {"the largest id", Build<SnapshotRequestMsg>([](SnapshotRequestMsg& m) {
             m.set_request_type(SnapshotRequestMsg::DELETE_SNAPSHOT_REQUEST);
             m.set_snapshot_id(4294967295u);
         }),
         "08 02 10 FF FF FF FF 0F", true},
        {"create with an empty name", Build<SnapshotRequestMsg>([](SnapshotRequestMsg& m) {
             m.set_request_type(SnapshotRequestMsg::CREATE_SNAPSHOT_REQUEST);
             m.set_name("");
         }),
         "08 01 1A 00", true},
        {"create", Build<SnapshotRequestMsg>([](SnapshotRequestMsg& m) {
             m.set_request_type(SnapshotRequestMsg::CREATE_SNAPSHOT_REQUEST);
             m.set_name("nightly");
         }),
         "08 01 1A 07 6E 69 67 68 74 6C 79", true},
        {"empty answer", Build<SnapshotResponseMsg>([](SnapshotResponseMsg&) {}), "", true},
        {"snapshot with state 257", Build<SnapshotMsg>(FillSnapshot), SnapshotHex, true},
        {"answer of one snapshot", Build<SnapshotResponseMsg>([](SnapshotResponseMsg& m) {
             FillSnapshot(*m.add_snapshots());
         }),
         "0A 14 08 01 10 81 02 1A 01 61 22 08 00 00 00 00 00 00 00 00 28 05", true},
        {"answer inside the response envelope",
         Build<ServiceBaseProto::ResponseMsg>([](ServiceBaseProto::ResponseMsg& m) {
             m.MutableExtension(snapshot_response)->add_snapshots()->set_id(2);
         }),
         "B2 06 04 0A 02 08 02", false},
    };
    ServiceTest::ExpectWireCases(cases);
}

// Every one of the five fields is required, and one incomplete record leaves the whole answer
// uninitialised.
TEST(SnapshotMessagesTest, AnswerIsInitialisedOnlyWithEveryFieldOfEverySnapshot)
{
    const std::vector<void (SnapshotMsg::*)()> clears = {
        &SnapshotMsg::clear_id, &SnapshotMsg::clear_state, &SnapshotMsg::clear_name,
        &SnapshotMsg::clear_version, &SnapshotMsg::clear_creation_time};
    for (std::size_t field = 0; field < clears.size(); ++field)
    {
        SCOPED_TRACE(field + 1);
        SnapshotResponseMsg answer;
        FillSnapshot(*answer.add_snapshots());
        FillSnapshot(*answer.add_snapshots());
        EXPECT_TRUE(answer.IsInitialized());
        (answer.mutable_snapshots(1)->*clears[field])();
        EXPECT_FALSE(answer.IsInitialized());
        // Read back, the incomplete record is still there as it was.
        SnapshotResponseMsg parsed;
        ASSERT_TRUE(parsed.ParsePartialFromString(answer.SerializePartialAsString()));
        EXPECT_FALSE(parsed.IsInitialized());
        EXPECT_EQ(parsed.snapshots_size(), 2);
    }
}

TEST(SnapshotMessagesTest, DefaultsAndClearReadAsTheSchemaSays)
{
    SnapshotRequestMsg request;
    EXPECT_FALSE(request.has_request_type());
    EXPECT_EQ(request.request_type(), SnapshotRequestMsg::CREATE_SNAPSHOT_REQUEST);
    request.set_request_type(SnapshotRequestMsg::DELETE_SNAPSHOT_REQUEST);
    request.set_snapshot_id(9);
    request.set_name("n");
    request.Clear();
    EXPECT_EQ(request.SerializePartialAsString(), "");
    EXPECT_EQ(request.request_type(), SnapshotRequestMsg::CREATE_SNAPSHOT_REQUEST);
    EXPECT_EQ(request.snapshot_id(), 0u);
    EXPECT_EQ(request.name(), "");

    SnapshotResponseMsg answer;
    FillSnapshot(*answer.add_snapshots());
    answer.Clear();
    EXPECT_EQ(answer.snapshots_size(), 0);

    RegisterSnapshotMessages();
    EXPECT_EQ(SnapshotRequestMsg_RequestType_Name(SnapshotRequestMsg::LIST_SNAPSHOTS_REQUEST),
              "LIST_SNAPSHOTS_REQUEST");
    EXPECT_FALSE(SnapshotRequestMsg_RequestType_IsValid(0));
    EXPECT_TRUE(SnapshotRequestMsg_RequestType_IsValid(3));
    EXPECT_FALSE(SnapshotRequestMsg_RequestType_IsValid(4));
    EXPECT_EQ(SnapshotRequestMsg().GetTypeName(), "SnapshotRequestMsg");
    EXPECT_EQ(SnapshotResponseMsg().GetTypeName(), "SnapshotResponseMsg");
    EXPECT_EQ(SnapshotMsg().GetTypeName(), "SnapshotMsg");
}

// A request type outside 1 to 3 is kept as an unknown varint and written back after the known
// fields; the type stays unset, so the request is not initialised. Unknown fields of a snapshot
// record travel the same way.
TEST(SnapshotMessagesTest, UnknownValuesAndFieldsAreKeptAndWrittenBack)
{
    std::vector<ServiceTest::UnknownValueCase> cases;
    cases.push_back(
        {"type 4", std::make_unique<SnapshotRequestMsg>(), "08 04 10 07", "10 07 08 04"});
    cases.push_back(
        {"type 0", std::make_unique<SnapshotRequestMsg>(), "08 00 1A 01 61", "1A 01 61 08 00"});
    ServiceTest::ExpectUnknownValuesKept(cases);
    const auto& request = static_cast<const SnapshotRequestMsg&>(*cases[0].message);
    EXPECT_FALSE(request.has_request_type());
    EXPECT_EQ(request.snapshot_id(), 7u);

    SnapshotMsg snapshot;
    ASSERT_TRUE(snapshot.ParseFromString(FromHex(std::string(SnapshotHex) + " 30 09")));
    EXPECT_EQ(ToHex(snapshot.SerializeAsString()), std::string(SnapshotHex) + " 30 09");

    // Clearing drops the kept bytes.
    cases[0].message->Clear();
    EXPECT_EQ(cases[0].message->SerializePartialAsString(), "");
}

TEST(SnapshotMessagesTest, EnvelopesParseTheExtensionTyped)
{
    RegisterSnapshotMessages();
    ServiceBaseProto::RequestMsg request = ServiceTest::MinimalRequestEnvelope();
    request.MutableExtension(snapshot_request)
        ->set_request_type(SnapshotRequestMsg::DELETE_SNAPSHOT_REQUEST);
    request.MutableExtension(snapshot_request)->set_snapshot_id(7);
    ServiceBaseProto::RequestMsg parsedRequest;
    ASSERT_TRUE(parsedRequest.ParseFromString(request.SerializeAsString()));
    EXPECT_EQ(parsedRequest.unknown_fields(), "");
    EXPECT_EQ(parsedRequest.GetExtension(snapshot_request).snapshot_id(), 7u);

    ServiceBaseProto::ResponseMsg response = ServiceTest::MinimalResponseEnvelope();
    FillSnapshot(*response.MutableExtension(snapshot_response)->add_snapshots());
    ServiceBaseProto::ResponseMsg parsedResponse;
    ASSERT_TRUE(parsedResponse.ParseFromString(response.SerializeAsString()));
    EXPECT_EQ(parsedResponse.unknown_fields(), "");
    EXPECT_EQ(parsedResponse.GetExtension(snapshot_response).snapshots(0).state(), 257u);

    // An incomplete snapshot record leaves the whole envelope uninitialised.
    response.MutableExtension(snapshot_response)->mutable_snapshots(0)->clear_version();
    EXPECT_FALSE(response.IsInitialized());
    // An answer without the payload reads as the empty list.
    response.ClearExtension(snapshot_response);
    EXPECT_EQ(response.GetExtension(snapshot_response).snapshots_size(), 0);
}

// Python's protobuf runtime, compiling the same schema, reads what the C++ side writes.
TEST(SnapshotMessagesTest, IndependentDecoderReadsEveryRequestKind)
{
    auto envelopeOf = [](const std::function<void(SnapshotRequestMsg&)>& fill) {
        ServiceBaseProto::RequestMsg request = ServiceTest::MinimalRequestEnvelope();
        fill(*request.MutableExtension(snapshot_request));
        return std::pair<std::string, std::string>("request", request.SerializeAsString());
    };
    ServiceBaseProto::ResponseMsg response = ServiceTest::MinimalResponseEnvelope();
    FillSnapshot(*response.MutableExtension(snapshot_response)->add_snapshots());
    FillSnapshot(*response.MutableExtension(snapshot_response)->add_snapshots());
    response.MutableExtension(snapshot_response)->mutable_snapshots(1)->set_id(4294967295u);

    const std::vector<std::pair<std::string, std::string>> inputs = {
        envelopeOf([](SnapshotRequestMsg& m) {
            m.set_request_type(SnapshotRequestMsg::CREATE_SNAPSHOT_REQUEST);
            m.set_name("nightly");
        }),
        envelopeOf([](SnapshotRequestMsg& m) {
            m.set_request_type(SnapshotRequestMsg::DELETE_SNAPSHOT_REQUEST);
            m.set_snapshot_id(2147483648u);
        }),
        envelopeOf([](SnapshotRequestMsg& m) {
            m.set_request_type(SnapshotRequestMsg::LIST_SNAPSHOTS_REQUEST);
        }),
        {"response", response.SerializeAsString()},
    };
    const std::string snapshot = "id=1 state=257 name=a version=0000000000000000 creation_time=5";
    const std::vector<std::string> expected = {
        "snapshot_request={request_type=CREATE_SNAPSHOT_REQUEST name=nightly}",
        "snapshot_request={request_type=DELETE_SNAPSHOT_REQUEST snapshot_id=2147483648}",
        "snapshot_request={request_type=LIST_SNAPSHOTS_REQUEST}",
        "snapshot_response={snapshots={" + snapshot + "} snapshots={id=4294967295" +
            snapshot.substr(4) + "}}",
    };

    EXPECT_EQ(ServiceTest::DecodeInPython("KeyStore/SnapshotService/SnapshotRequest.proto", inputs),
              expected);
}

} // namespace
} // namespace SnapshotMessagesTestLocal
