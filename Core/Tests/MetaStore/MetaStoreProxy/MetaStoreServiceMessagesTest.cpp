/*
 * Checks the wire format of the MetaStoreService messages as fixed bytes, so that a change to a
 * field number, type or default shows up as a failing comparison. Small fill helpers build
 * messages whose bytes are compared alone, then nested as extensions of the request and response
 * envelopes, and finally as text from a Python decoder. Further tests cover defaults, clearing and
 * the keeping of unknown fields. Tests that touch the extensions first call
 * RegisterMetaStoreServiceMessages.
 */
#include "MetaStore/MetaStoreProxy/MetaStoreServiceMessages.h"

#include "Common/BasicTypes/Version.h"
#include "Common/ScopedKeyStackVersion.h"
#include "Common/Tuple/TupleTestUtils.h"
#include "MetaStore/MetaStoreProxy/MetaStoreService.pb.h"
#include "Support/Service/PayloadDecoder.h"
#include "Support/Service/WireCases.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace MetaStoreServiceMessagesTestLocal {
namespace {

using ServiceTest::Build;
using TupleTest::FromHex;
using TupleTest::ToHex;

// Sets both bounds even when they are empty, because presence counts: an empty range is written as
// 0A 00 12 00, while a range whose end was not set is incomplete. A literal passed here ends at
// its first zero byte, so "\x00" would arrive as an empty bound.
void SetRange(KeyRangeMsg& range, const std::string& begin, const std::string& end)
{
    range.set_begin(begin);
    range.set_end(end);
}

// The fetch of the range with empty bounds, no limits and no cursor at node 7, counter 1000, in
// the form the key stack chooses.
void FillFetch(MetaStoreRequestMsg& message, KeyStackVersion keyStack)
{
    // Node and counter match the wide branch below, so both forms name the same moment and differ
    // in encoding alone.
    const Version time = Version::FromNodeAndCounter(NodeId(7), 1000);
    // FETCH_DATA_REQUEST is also the default of an unset type, but setting it marks the field as
    // present, which is what puts 08 01 into the bytes.
    message.set_type(FETCH_DATA_REQUEST);
    // One of the two time fields is filled and the other stays absent: V3 takes this branch and
    // writes time_version, V2 takes the other and writes the packed time.
    if (keyStack.HasWideIds())
    {
        message.mutable_time_version()->set_node_id(7);
        message.mutable_time_version()->set_counter(1000);
    }
    else
    {
        // Must stand before the packing, which is done under the key stack the caller asked for.
        // The object lives until the end of this branch.
        const ScopedKeyStackVersion scoped(keyStack);
        message.set_time(time.ToPackedUint64());
    }
    SetRange(*message.mutable_fetch_keys()->mutable_range(), "", "");
}

// Gives the nine values the distinct numbers 1 to 9, so two swapped fields cannot produce the same
// bytes. The times go into the packed fields, leaving start_version and current_version absent.
// The type belongs to the enclosing request, so a caller that wraps this in one sets
// APPLY_DATA_REQUEST itself.
void FillApply(ApplyDataMsg& message)
{
    KeyRangeDataMsg& data = *message.mutable_data();
    SetRange(*data.mutable_range(), "\x01", "\x02");
    ServiceBaseProto::KeyValueMsg& entry = *data.add_key_values();
    entry.set_key("\x03");
    entry.set_value("\x04");
    message.set_start_time(5);
    message.set_current_time(6);
    message.set_node_id(7);
    message.set_epoch(8);
    message.set_connection(9);
}

// The node sits above the low 48 bits that hold the counter: 7 * 2^48 + 1000 = 1970324836975592,
// the same number the decoder test expects as text. The shift starts from a 64-bit 7, since
// shifting a plain int by 48 would be undefined.
TEST(MetaStoreServiceMessagesTest, PackedTimeIsTheNarrowVersionReadAsOneNumber)
{
    const ScopedKeyStackVersion scoped(KeyStackVersion::V2);
    const Version time = Version::FromNodeAndCounter(NodeId(7), 1000);
    EXPECT_EQ(time.ToPackedUint64(), (std::uint64_t{7} << 48) + 1000);
}

// A row holds a title, the built message, its expected bytes in hex and a flag that is false where
// a required field is left out. Repeated fields may be empty, so the conflict without transactions
// still counts as complete and has no bytes at all. A tag byte is the field number times 8 plus
// the wire type: 1A is field 3, length-delimited.
TEST(MetaStoreServiceMessagesTest, MessagesGiveTheirWireBytes)
{
    const std::vector<ServiceTest::WireCase> cases = {
        {"fetch at key stack 2", Build<MetaStoreRequestMsg>([](MetaStoreRequestMsg& m) {
             // After tag 10 the packed time is a varint, lowest seven bits first: E8 87 carries
             // the 1000, four 80 bytes carry zero bits, and C0 03 carries the node 7 from bit 48
             // upwards.
             FillFetch(m, KeyStackVersion::V2);
         }),
         "08 01 10 E8 87 80 80 80 80 C0 03 1A 06 0A 04 0A 00 12 00", true},
        {"fetch at key stack 3", Build<MetaStoreRequestMsg>([](MetaStoreRequestMsg& m) {
             // FillFetch sets time_version before the range, yet the range (1A, field 3) comes
             // first and the version (32, field 6) last, because fields are written by number and
             // not in the order they were set.
             FillFetch(m, KeyStackVersion::V3);
         }),
         "08 01 1A 06 0A 04 0A 00 12 00 32 05 08 07 10 E8 07", true},
        {"fetch with limits 0 and 5 and a cursor", Build<FetchKeysMsg>([](FetchKeysMsg& m) {
             SetRange(*m.mutable_range(), "", "");
             // A limit of 0 that was set is still written, as 10 00, and so stays distinct from a
             // limit that is absent.
             m.set_max_size(0);
             m.set_max_keys(5);
             m.set_cursor("\x01");
         }),
         "0A 04 0A 00 12 00 10 00 18 05 22 01 01", true},
        {"apply with packed times and epoch",
         Build<ApplyDataMsg>([](ApplyDataMsg& m) { FillApply(m); }),
         "0A 10 0A 06 0A 01 01 12 01 02 12 06 0A 01 03 12 01 04 10 05 18 06 20 07 28 08 30 09",
         true},
        {"apply with VersionMsg times", Build<ApplyDataMsg>([](ApplyDataMsg& m) {
             SetRange(*m.mutable_data()->mutable_range(), "", "");
             // The version forms of the two times are fields 7 and 8 (tags 3A and 42), separate
             // from the packed fields 3 and 4 that FillApply uses.
             m.mutable_start_version()->set_node_id(7);
             m.mutable_start_version()->set_counter(5);
             m.mutable_current_version()->set_node_id(7);
             m.mutable_current_version()->set_counter(6);
         }),
         "0A 06 0A 04 0A 00 12 00 3A 04 08 07 10 05 42 04 08 07 10 06", true},
        {"GetVersion with empty params", Build<InvokeProcMsg>([](InvokeProcMsg& m) {
             m.set_name("GetVersion");
             m.set_params("");
         }),
         "0A 0A 47 65 74 56 65 72 73 69 6F 6E 12 00", true},
        {"procedure answer with result, cursor and data",
         Build<MetaStoreResponseMsg>([](MetaStoreResponseMsg& m) {
             m.set_type(INVOKE_PROCEDURE_RESPONSE);
             InvokeProcResponse& answer = *m.mutable_invoke_proc();
             answer.set_result("\x01");
             answer.set_cursor("\x02");
             SetRange(*answer.add_data()->mutable_range(), "\x01", "\x02");
         }),
         "08 03 2A 10 0A 01 01 12 01 02 1A 08 0A 06 0A 01 01 12 01 02", true},
        {"apply answer with flag", Build<ApplyResponse>([](ApplyResponse& m) { m.set_flag(true); }),
         "08 01", true},
        {"conflict with one transaction",
         Build<ConflictErrorResponseMsg>([](ConflictErrorResponseMsg& m) {
             ServiceBaseProto::KeyValueMsg& entry = *m.add_transactions()->add_key_values();
             entry.set_key("\x03");
             entry.set_value("\x04");
         }),
         "0A 08 0A 06 0A 01 03 12 01 04", true},
        {"conflict without transactions",
         Build<ConflictErrorResponseMsg>([](ConflictErrorResponseMsg&) {}), "", true},
        {"VersionMsg without counter", Build<VersionMsg>([](VersionMsg& m) { m.set_node_id(7); }),
         "08 07", false},
        {"range without end", Build<KeyRangeMsg>([](KeyRangeMsg& m) { m.set_begin(""); }), "0A 00",
         false},
        {"key/value without value", Build<KeyRangeDataMsg>([](KeyRangeDataMsg& m) {
             SetRange(*m.mutable_range(), "", "");
             m.add_key_values()->set_key("\x03");
         }),
         "0A 04 0A 00 12 00 12 03 0A 01 03", false},
        {"fetch answer without data",
         Build<FetchKeysResponse>([](FetchKeysResponse& m) { m.set_cursor(""); }), "12 00", false},
        {"response without type",
         Build<MetaStoreResponseMsg>([](MetaStoreResponseMsg& m) { m.set_start_time(1); }), "10 01",
         false},
    };
    ServiceTest::ExpectWireCases(cases);
}

// Tags above 15 take more than one byte: CA 0C is 1610 = 201 * 8 + 2, so the payload is extension
// 201 of either envelope, and A2 06 is 802 = 100 * 8 + 2, so the conflict details are extension
// 100 of the error.
TEST(MetaStoreServiceMessagesTest, EnvelopesCarryThePayloadsUnderTheirTags)
{
    // Several tests make this call and gtest runs them in one process by default, so the
    // registration has to tolerate being repeated.
    RegisterMetaStoreServiceMessages();
    ServiceBaseProto::RequestMsg request;
    FillFetch(*request.MutableExtension(meta_store_request), KeyStackVersion::V3);
    // The envelope's own fields, such as request_id, are unset here, hence the partial form, which
    // skips the check for required fields. The length 11 is hex for the 17 payload bytes.
    EXPECT_EQ(ToHex(request.SerializePartialAsString()),
              "CA 0C 11 08 01 1A 06 0A 04 0A 00 12 00 32 05 08 07 10 E8 07");

    ServiceBaseProto::ResponseMsg response;
    response.mutable_error()->set_type(ServiceBaseProto::InvalidStateWithError);
    // A transaction with nothing in it still takes two bytes, 0A 00, and is counted as one entry
    // after parsing.
    response.mutable_error()->MutableExtension(conflict_error)->add_transactions();
    response.MutableExtension(meta_store_response)->set_type(APPLY_DATA_RESPONSE);
    EXPECT_EQ(ToHex(response.SerializePartialAsString()),
              "12 07 08 05 A2 06 02 0A 00 CA 0C 02 08 02");

    ServiceBaseProto::ResponseMsg parsed;
    ASSERT_TRUE(parsed.ParsePartialFromString(response.SerializePartialAsString()));
    // Empty unknown fields show that the parser recognised the payload as an extension instead of
    // setting its bytes aside.
    EXPECT_EQ(parsed.unknown_fields(), "");
    EXPECT_EQ(parsed.GetExtension(meta_store_response).type(), APPLY_DATA_RESPONSE);
    EXPECT_EQ(parsed.error().GetExtension(conflict_error).transactions_size(), 1);

    // An answer without the payload reads as the default one: type 1 and nothing else.
    parsed.ClearExtension(meta_store_response);
    EXPECT_EQ(parsed.GetExtension(meta_store_response).type(), FETCH_DATA_RESPONSE);
    EXPECT_FALSE(parsed.GetExtension(meta_store_response).has_fetch_keys());
    EXPECT_EQ(parsed.GetExtension(meta_store_response).fetch_keys().data().key_values_size(), 0);
}

TEST(MetaStoreServiceMessagesTest, DefaultsNamesAndClear)
{
    RegisterMetaStoreServiceMessages();
    EXPECT_EQ(MetaStoreRequestMsg().type(), FETCH_DATA_REQUEST);
    EXPECT_EQ(MetaStoreResponseMsg().type(), FETCH_DATA_RESPONSE);
    EXPECT_FALSE(ApplyResponse().flag());
    EXPECT_EQ(MetaStoreRequestMsg().GetTypeName(), "MetaStoreRequestMsg");
    EXPECT_EQ(ConflictErrorResponseMsg().GetTypeName(), "ConflictErrorResponseMsg");
    EXPECT_EQ(MetaStoreRequestType_Name(INVOKE_PROCEDURE_REQUEST), "INVOKE_PROCEDURE_REQUEST");
    EXPECT_EQ(MetaStoreResponseType_Name(APPLY_DATA_RESPONSE), "APPLY_DATA_RESPONSE");
    // 0 and 4 lie just outside the values 1 to 3 in use, one on either side.
    EXPECT_FALSE(MetaStoreRequestType_IsValid(0));
    EXPECT_FALSE(MetaStoreResponseType_IsValid(4));

    MetaStoreRequestMsg message;
    // Type 3, time 5 and a field 15 the message does not know. The empty output after Clear shows
    // that the unknown bytes are dropped along with the known fields.
    ASSERT_TRUE(message.ParsePartialFromString(FromHex("08 03 10 05 78 01")));
    EXPECT_EQ(message.type(), INVOKE_PROCEDURE_REQUEST);
    message.Clear();
    EXPECT_FALSE(message.has_type());
    EXPECT_EQ(message.type(), FETCH_DATA_REQUEST);
    EXPECT_EQ(message.SerializePartialAsString(), "");
}

// A reader keeps what it does not know and writes it back after the known fields, in every
// message of the nesting; an enum value outside its set leaves `type` absent.
TEST(MetaStoreServiceMessagesTest, UnknownFieldsAndEnumValuesAreKept)
{
    std::vector<ServiceTest::UnknownValueCase> cases;
    cases.push_back(
        {"request type 4", std::make_unique<MetaStoreRequestMsg>(), "08 04 10 05", "10 05 08 04"});
    cases.push_back(
        {"request type 0", std::make_unique<MetaStoreRequestMsg>(), "08 00 10 05", "10 05 08 00"});
    cases.push_back({"response type 0", std::make_unique<MetaStoreResponseMsg>(),
                     "08 00 10 01 18 02", "10 01 18 02 08 00"});
    ServiceTest::ExpectUnknownValuesKept(cases);
    // The cast holds because the first case was created as a MetaStoreRequestMsg; putting the
    // response case first would break it.
    EXPECT_FALSE(static_cast<const MetaStoreRequestMsg&>(*cases[0].message).has_type());

    // Field 15 inside the range data and field 16 in the answer, both met before known fields.
    FetchKeysResponse answer;
    ASSERT_TRUE(answer.ParseFromString(FromHex("80 01 07 0A 08 78 01 0A 04 0A 00 12 00 12 01 05")));
    EXPECT_TRUE(answer.IsInitialized());
    EXPECT_EQ(answer.cursor(), "\x05");
    // Both unknown fields move behind the known ones of their own message: 78 01 goes to the end
    // of the range data, whose length stays 8, and 80 01 07 to the end of the answer.
    EXPECT_EQ(ToHex(answer.SerializeAsString()), "0A 08 0A 04 0A 00 12 00 78 01 12 01 05 80 01 07");
    // And inside an envelope's conflict details.
    ServiceBaseProto::ResponseError error;
    // Comes before the parse because protobuf treats an extension it has no registration for as an
    // unknown field, and GetExtension would then find no transactions.
    RegisterMetaStoreServiceMessages();
    ASSERT_TRUE(error.ParsePartialFromString(FromHex("08 05 A2 06 04 0A 02 70 2A")));
    EXPECT_EQ(ToHex(error.GetExtension(conflict_error).transactions(0).unknown_fields()), "70 2A");
    EXPECT_EQ(ToHex(error.SerializePartialAsString()), "08 05 A2 06 04 0A 02 70 2A");
}

// Each request kind, as the client writes it into its envelope, read back by the protobuf
// runtime of another language over the same schema files.
TEST(MetaStoreServiceMessagesTest, AnIndependentDecoderReadsEachRequestKind)
{
    RegisterMetaStoreServiceMessages();
    // Wraps a payload in an envelope with fixed id and client version and labels the bytes as a
    // request. It uses the full serialization, so the fill function has to set the required fields
    // of its payload.
    const auto envelope = [](const std::function<void(MetaStoreRequestMsg&)>& fill) {
        ServiceBaseProto::RequestMsg request;
        request.set_request_id(1);
        request.set_client_major(3);
        request.set_client_minor(7);
        fill(*request.MutableExtension(meta_store_request));
        return std::pair<std::string, std::string>("request", request.SerializeAsString());
    };
    // The order matters: the decoded lines are joined and compared as one text, four requests and
    // then the response.
    std::vector<std::pair<std::string, std::string>> input;
    input.push_back(envelope([](MetaStoreRequestMsg& m) { FillFetch(m, KeyStackVersion::V2); }));
    input.push_back(envelope([](MetaStoreRequestMsg& m) { FillFetch(m, KeyStackVersion::V3); }));
    input.push_back(envelope([](MetaStoreRequestMsg& m) {
        m.set_type(APPLY_DATA_REQUEST);
        FillApply(*m.mutable_apply_data());
    }));
    input.push_back(envelope([](MetaStoreRequestMsg& m) {
        m.set_type(INVOKE_PROCEDURE_REQUEST);
        // A node id of 0 that was set explicitly must still appear in the decoded text, as
        // node_id: 0.
        m.mutable_time_version()->set_node_id(0);
        m.mutable_time_version()->set_counter(9);
        InvokeProcMsg& call = *m.mutable_invoke_proc();
        call.set_name("GetVersion");
        call.set_params("");
        call.set_max_keys(2);
        call.set_max_size(3);
        call.set_cursor("\x04");
    }));
    // An error response carries its conflict details inside the error and has no
    // meta_store_response payload.
    ServiceBaseProto::ResponseMsg response;
    response.set_request_id(1);
    response.mutable_error()->set_type(ServiceBaseProto::InvalidStateWithError);
    response.set_server_major(3);
    response.set_server_minor(7);
    ServiceBaseProto::KeyValueMsg& entry = *response.mutable_error()
                                                ->MutableExtension(conflict_error)
                                                ->add_transactions()
                                                ->add_key_values();
    entry.set_key("\x03");
    entry.set_value("\x04");
    input.emplace_back("response", response.SerializeAsString());

    std::string decoded;
    for (const std::string& line :
         ServiceTest::DecodeWholeInPython("MetaStore/MetaStoreProxy/MetaStoreService.proto", input))
    {
        decoded += line + "\n";
    }
    const std::string head =
        "request_id: 1 client_major: 3 client_minor: 7 [meta_store_request] { ";
    // One comparison of the whole text also catches a missing or extra line. Extensions appear by
    // name in square brackets, and the byte \x03 appears as the octal escape \003.
    EXPECT_EQ(
        decoded,
        head +
            "type: FETCH_DATA_REQUEST time: 1970324836975592 fetch_keys { range { begin: \"\" "
            "end: \"\" } } }\n" +
            head +
            "type: FETCH_DATA_REQUEST fetch_keys { range { begin: \"\" end: \"\" } } time_version "
            "{ node_id: 7 counter: 1000 } }\n" +
            head +
            "type: APPLY_DATA_REQUEST apply_data { data { range { begin: \"\\001\" end: \"\\002\" "
            "} key_values { key: \"\\003\" value: \"\\004\" } } start_time: 5 current_time: 6 "
            "node_id: 7 epoch: 8 connection: 9 } }\n" +
            head +
            "type: INVOKE_PROCEDURE_REQUEST invoke_proc { name: \"GetVersion\" params: \"\" "
            "max_keys: 2 max_size: 3 cursor: \"\\004\" } time_version { node_id: 0 counter: 9 } "
            "}\n"
            "request_id: 1 error { type: InvalidStateWithError [conflict_error] { transactions { "
            "key_values { key: \"\\003\" value: \"\\004\" } } } } server_major: 3 server_minor: "
            "7\n");
}

} // namespace
} // namespace MetaStoreServiceMessagesTestLocal
