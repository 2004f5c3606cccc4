/*
 * Pins down the bytes that the counter and epoch messages produce and accept. The first test pairs
 * built messages with their hex text and a flag that is false when a required field is missing.
 * Others parse hand-written bytes to cover defaults, field order, repeated fields, enum values out
 * of range and unknown fields. The last carries the messages as extensions of the service
 * envelopes, which needs RegisterNodeMessages to have run.
 */
#include "Node/NodeMessages.h"

#include "Common/Tuple/TupleTestUtils.h"
#include "Node/AtomicCounter.pb.h"
#include "Node/Epoch.pb.h"
#include "Support/Service/WireCases.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace NodeMessagesTestLocal {
namespace {

using TupleTest::FromHex;
using TupleTest::ToHex;

using ServiceTest::Build;

// Sets all three fields, so the message counts as complete even with an empty name or a value of
// 0.
CounterRequestMsg Counter(CounterRequestMsg::RequestType type, const std::string& name,
                          std::int64_t value)
{
    CounterRequestMsg message;
    message.set_type(type);
    message.set_name(name);
    message.set_value(value);
    return message;
}

TEST(NodeMessagesTest, MessagesGiveTheirWireBytes)
{
    // A tag is the field number times 8 plus the wire type: 08 is field 1 and 18 field 3 as
    // varints, 12 is field 2 with a length. In the first row 09 is the length of "NodeIndex", its
    // nine characters follow, and 18 01 is the value 1.
    const std::vector<ServiceTest::WireCase> cases = {
        {"increment of NodeIndex by 1", Build<CounterRequestMsg>([](CounterRequestMsg& m) {
             m = Counter(CounterRequestMsg::INCREMENT_COUNTER, "NodeIndex", 1);
         }),
         "08 02 12 09 4E 6F 64 65 49 6E 64 65 78 18 01", true},
        {"exchange of NodeIndex to 10", Build<CounterRequestMsg>([](CounterRequestMsg& m) {
             m = Counter(CounterRequestMsg::EXCHANGE_COUNTER, "NodeIndex", 10);
         }),
         "08 01 12 09 4E 6F 64 65 49 6E 64 65 78 18 0A", true},
        {"negative value: ten bytes", Build<CounterRequestMsg>([](CounterRequestMsg& m) {
             // A negative value is written as 64 bits of two's complement. At seven bits a byte
             // that takes ten bytes: nine FF and a final 01. The empty name was set, so it still
             // appears, as 12 00.
             m = Counter(CounterRequestMsg::INCREMENT_COUNTER, "", -1);
         }),
         "08 02 12 00 18 FF FF FF FF FF FF FF FF FF 01", true},
        {"counter request without a value", Build<CounterRequestMsg>([](CounterRequestMsg& m) {
             // The value is required, so leaving it out makes the message incomplete, though the
             // fields that are set still have bytes.
             m.set_type(CounterRequestMsg::EXCHANGE_COUNTER);
             m.set_name("a");
         }),
         "08 01 12 01 61", false},
        {"default counter request", Build<CounterRequestMsg>([](CounterRequestMsg&) {}), "", false},
        {"counter answer 42",
         Build<CounterResponseMsg>([](CounterResponseMsg& m) { m.set_value(42); }), "08 2A", true},
        {"empty counter answer", Build<CounterResponseMsg>([](CounterResponseMsg&) {}), "", false},
        {"connect node 7 from 300", Build<EpochRequestMsg>([](EpochRequestMsg& m) {
             m.set_type(EpochRequestMsg::CONNECT_EPOCH);
             m.set_node_id(7);
             m.set_epoch(300);
         }),
         "08 01 10 07 18 AC 02", true},
        {"report node 7 epoch 301 on 5", Build<EpochRequestMsg>([](EpochRequestMsg& m) {
             m.set_type(EpochRequestMsg::REPORT_EPOCH);
             m.set_node_id(7);
             // 301 is 2 * 128 + 45. The low seven bits, 45 or 2D, get the continuation bit and
             // become AD, and 02 follows.
             m.set_epoch(301);
             m.set_connection(5);
         }),
         "08 02 10 07 18 AD 02 20 05", true},
        {"largest node id, never sign-extended", Build<EpochRequestMsg>([](EpochRequestMsg& m) {
             m.set_type(EpochRequestMsg::CONNECT_EPOCH);
             // The field is unsigned: 32 bits fill four groups of seven and leave four bits, hence
             // four FF and 0F. A sign-extended value would take ten bytes.
             m.set_node_id(4294967295U);
             m.set_epoch(0);
         }),
         "08 01 10 FF FF FF FF 0F 18 00", true},
        {"epoch request without an epoch", Build<EpochRequestMsg>([](EpochRequestMsg& m) {
             // The epoch is required, while the connection is not: the connect row above has none
             // and is complete.
             m.set_type(EpochRequestMsg::CONNECT_EPOCH);
             m.set_node_id(1);
         }),
         "08 01 10 01", false},
        {"connect answer", Build<EpochResponseMsg>([](EpochResponseMsg& m) {
             // OK has the number 0 and is written all the same, because the field was set.
             m.set_result(EpochResponseMsg::OK);
             m.set_connection(5);
         }),
         "08 00 18 05", true},
        {"report answer", Build<EpochResponseMsg>([](EpochResponseMsg& m) {
             // In the answer, field 2 is the previous epoch and field 3 the connection, so a
             // report's answer has tag 10 where a connect's has 18.
             m.set_result(EpochResponseMsg::OK);
             m.set_previous_epoch(300);
         }),
         "08 00 10 AC 02", true},
        {"refusal", Build<EpochResponseMsg>([](EpochResponseMsg& m) {
             // The result is the only required field of an answer, so a refusal is complete
             // without a connection or an epoch.
             m.set_result(EpochResponseMsg::ERROR_OUT_OF_DATE);
         }),
         "08 02", true},
        {"answer without a result",
         Build<EpochResponseMsg>([](EpochResponseMsg& m) { m.set_connection(5); }), "18 05", false},
    };
    ServiceTest::ExpectWireCases(cases);
}

TEST(NodeMessagesTest, ReadingTakesDefaultsAndTheLastValue)
{
    // An unset enum reads as its first value. For the counter type that is EXCHANGE_COUNTER, whose
    // number is 1, so only has_type tells an unset type from a chosen one.
    const CounterRequestMsg counter;
    EXPECT_FALSE(counter.has_type());
    EXPECT_EQ(counter.type(), CounterRequestMsg::EXCHANGE_COUNTER);
    EXPECT_EQ(counter.name(), "");
    EXPECT_EQ(counter.value(), 0);
    EXPECT_EQ(CounterResponseMsg().value(), 0);
    EXPECT_EQ(EpochRequestMsg().type(), EpochRequestMsg::CONNECT_EPOCH);
    EXPECT_EQ(EpochResponseMsg().result(), EpochResponseMsg::OK);
    EXPECT_EQ(counter.GetTypeName(), "CounterRequestMsg");
    EXPECT_EQ(CounterResponseMsg().GetTypeName(), "CounterResponseMsg");
    EXPECT_EQ(EpochRequestMsg().GetTypeName(), "EpochRequestMsg");
    EXPECT_EQ(EpochResponseMsg().GetTypeName(), "EpochResponseMsg");

    // 08 00 18 05: OK with a connection and no previous epoch; fields in any order, the last of
    // a repeated one wins, a name is replaced whole.
    EpochResponseMsg connected;
    ASSERT_TRUE(connected.ParseFromString(FromHex("08 00 18 05")));
    EXPECT_TRUE(connected.has_result());
    EXPECT_EQ(connected.connection(), 5U);
    EXPECT_FALSE(connected.has_previous_epoch());
    EpochRequestMsg reordered;
    // Holds epoch 301, node 7, type 2 and then node 9. The later node id wins, and writing puts
    // the fields back in number order.
    ASSERT_TRUE(reordered.ParseFromString(FromHex("18 AD 02 10 07 08 02 10 09")));
    EXPECT_EQ(reordered.node_id(), 9U);
    EXPECT_EQ(ToHex(reordered.SerializeAsString()), "08 02 10 09 18 AD 02");
    CounterRequestMsg renamed;
    // The name comes twice, as "abc" and as "z"; the second replaces the first and is not appended
    // to it.
    ASSERT_TRUE(renamed.ParseFromString(FromHex("08 02 12 03 61 62 63 12 01 7A 18 01")));
    EXPECT_EQ(renamed.name(), "z");

    // Clearing resets presence and the enum defaults.
    renamed.Clear();
    // The partial form is needed because the cleared message lacks its required fields.
    EXPECT_EQ(renamed.SerializePartialAsString(), "");
    EXPECT_EQ(renamed.type(), CounterRequestMsg::EXCHANGE_COUNTER);

    // Another test of the same process calls this too, so it has to bear being run more than once.
    RegisterNodeMessages();
    EXPECT_EQ(CounterRequestMsg_RequestType_Name(CounterRequestMsg::INCREMENT_COUNTER),
              "INCREMENT_COUNTER");
    EXPECT_EQ(EpochRequestMsg_RequestType_Name(EpochRequestMsg::REPORT_EPOCH), "REPORT_EPOCH");
    // Starts at a value other than the expected one, so the check below shows that parsing wrote
    // to it.
    EpochResponseMsg::ResultCode code = EpochResponseMsg::OK;
    ASSERT_TRUE(EpochResponseMsg_ResultCode_Parse("ERROR_OUT_OF_CONNECTION", &code));
    EXPECT_EQ(code, EpochResponseMsg::ERROR_OUT_OF_CONNECTION);
}

// An enum value outside its set is kept as an unknown varint and written back after the known
// fields; the field stays as it was, so a message that never had it is not initialised.
TEST(NodeMessagesTest, OutOfRangeEnumValuesAreKeptAndWrittenBack)
{
    // The first hex text is parsed, the second is what must be written back: the odd enum value
    // moves from the front to the end. Request types start at 1, so 0 is out of range for them,
    // while the result codes run from 0 to 2.
    std::vector<ServiceTest::UnknownValueCase> cases;
    cases.push_back({"counter type 0", std::make_unique<CounterRequestMsg>(),
                     "08 00 12 01 61 18 01", "12 01 61 18 01 08 00"});
    cases.push_back({"counter type 3", std::make_unique<CounterRequestMsg>(),
                     "08 03 12 01 61 18 01", "12 01 61 18 01 08 03"});
    cases.push_back({"epoch request type 3", std::make_unique<EpochRequestMsg>(),
                     "08 03 10 07 18 01", "10 07 18 01 08 03"});
    cases.push_back(
        {"epoch result 3", std::make_unique<EpochResponseMsg>(), "08 03 18 05", "18 05 08 03"});
    ServiceTest::ExpectUnknownValuesKept(cases);
    // The indexes follow the order of the push_back calls above; a row put in between would shift
    // them.
    EXPECT_FALSE(static_cast<const CounterRequestMsg&>(*cases[1].message).has_type());
    EXPECT_FALSE(static_cast<const EpochResponseMsg&>(*cases[3].message).has_result());

    // A value set earlier stays when a later one is out of range.
    CounterRequestMsg earlier = Counter(CounterRequestMsg::INCREMENT_COUNTER, "a", 1);
    // Merging keeps what the message holds, whereas ParseFromString would clear it first and lose
    // the type set above.
    ASSERT_TRUE(earlier.MergeFromString(FromHex("08 07")));
    EXPECT_EQ(earlier.type(), CounterRequestMsg::INCREMENT_COUNTER);
    EXPECT_TRUE(earlier.IsInitialized());
    EXPECT_EQ(ToHex(earlier.SerializeAsString()), "08 02 12 01 61 18 01 08 07");

    // Unknown fields travel along too.
    EpochResponseMsg extra;
    // 28 is the tag of field 5, which the answer does not declare. It came first in the input and
    // is written after the known result.
    ASSERT_TRUE(extra.ParseFromString(FromHex("28 09 08 01")));
    EXPECT_EQ(extra.result(), EpochResponseMsg::ERROR_OUT_OF_CONNECTION);
    EXPECT_EQ(ToHex(extra.SerializeAsString()), "08 01 28 09");
}

TEST(NodeMessagesTest, EnvelopesCarryBothServicesTyped)
{
    RegisterNodeMessages();
    ServiceBaseProto::RequestMsg request;
    request.set_request_id(1);
    request.set_client_major(3);
    request.set_client_minor(7);
    *request.MutableExtension(counter_request) =
        Counter(CounterRequestMsg::INCREMENT_COUNTER, "NodeIndex", 1);
    // Field 103, length-delimited, starts with BA 06.
    EXPECT_NE(ToHex(request.SerializeAsString())
                  .find("BA 06 0F 08 02 12 09 4E 6F 64 65 49 6E 64 65 78 18 01"),
              std::string::npos);
    // The copy swaps the counter payload for an epoch payload with nothing but a node id. Its tag
    // E2 0C is 1634, which is 204 * 8 + 2: field 204 with a length, here the two bytes 10 07.
    ServiceBaseProto::RequestMsg epochRequest = request;
    epochRequest.ClearExtension(counter_request);
    epochRequest.MutableExtension(epoch_request)->set_node_id(7);
    EXPECT_NE(ToHex(epochRequest.SerializePartialAsString()).find("E2 0C 02 10 07"),
              std::string::npos);
    // An uninitialised payload leaves the envelope uninitialised.
    EXPECT_FALSE(epochRequest.IsInitialized());

    ServiceBaseProto::ResponseMsg response;
    response.set_request_id(1);
    response.mutable_error()->set_type(ServiceBaseProto::Success);
    response.MutableExtension(counter_response)->set_value(42);
    response.MutableExtension(epoch_response)->set_result(EpochResponseMsg::OK);
    response.MutableExtension(epoch_response)->set_connection(5);
    ServiceBaseProto::ResponseMsg parsed;
    // Both payloads share one envelope and must survive the round trip. The parser knows them as
    // registered extensions, so none of their bytes may end up among the unknown fields.
    ASSERT_TRUE(parsed.ParsePartialFromString(response.SerializePartialAsString()));
    EXPECT_EQ(parsed.unknown_fields(), "");
    EXPECT_EQ(parsed.GetExtension(counter_response).value(), 42);
    EXPECT_EQ(parsed.GetExtension(epoch_response).connection(), 5U);

    // An answer without the payload reads as its default instance.
    parsed.ClearExtension(counter_response);
    EXPECT_FALSE(parsed.HasExtension(counter_response));
    EXPECT_EQ(parsed.GetExtension(counter_response).value(), 0);
}

} // namespace
} // namespace NodeMessagesTestLocal
