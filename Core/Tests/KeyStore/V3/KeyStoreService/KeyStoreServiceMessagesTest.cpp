/*
 * Pins the wire format of the key store's request and response messages, field by field, against
 * bytes written by hand. Two fill helpers and the shared hex constants supply the same fetch and
 * apply payloads to the tests, so a message and its expected bytes must change together. The first
 * tests check single messages: their bytes, completeness, unknown enum values, clearing and names.
 * The later ones wrap payloads as extensions of the service envelopes, parse them back in C++, and
 * finally hand them to Python's protobuf runtime, which catches an error that the C++ writer and
 * reader would share.
 */
#include "KeyStore/V3/KeyStoreService/KeyStoreServiceMessages.h"

#include "Common/Tuple/TupleTestUtils.h"
#include "KeyStore/V3/KeyStoreService/StoreRequestV3.pb.h"
#include "Support/Peers/ScratchFolder.h"
#include "Support/Service/Envelopes.h"
#include "Support/Service/PayloadDecoder.h"
#include "Support/Service/WireCases.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace KeyStoreServiceMessagesTestLocal {
namespace {

using ServiceTest::Build;
using TupleTest::FromHex;
using TupleTest::ToHex;
using V3::KeyStoreRequestMsg;
using V3::KeyStoreResponseMsg;

// The stored form of the empty version vector: a count of 0 in eight bytes.
const std::string EmptyVector(8, '\0');
// EmptyVector as hex text, for building expected bytes. Its length is also baked into the 08
// before each use, into the outer lengths 18 and 14 of the request cases, and into the sixteen
// digits the Python test expects, so a change of size touches all of them.
constexpr const char* EmptyVectorHex = "00 00 00 00 00 00 00 00";

// Sets the four fields whose bytes FetchHex spells out, which also makes the message complete.
// Callers may add to the result afterwards, as the Python test does with an optional key.
void FillFetch(V3::FetchUpdatesMsg& fetch)
{
    fetch.set_start_time(EmptyVector);
    fetch.set_end_time(EmptyVector);
    fetch.set_max_fetch_size(100);
    // The call alone marks the sub-message as present, although it holds no keys. That presence is
    // what writes the closing "22 00" (field 4, length 0); without it those two bytes would vanish
    // from FetchHex.
    fetch.mutable_optional_keys();
}

// Sets the two times and leaves pairs and the three epoch fields alone, so callers can add those
// before or after the call.
void FillApply(V3::ApplyUpdatesMsg& apply)
{
    apply.set_update_time(EmptyVector);
    apply.set_end_time(EmptyVector);
}

// Field 1 and field 2 take ten bytes each (tag, length 08, eight bytes), "18 64" is field 3 with
// 100, and "22 00" is the empty field 4: 24 bytes in all. ApplyHex starts at field 2 because field
// 1 holds the pairs, and comes to 20 bytes.
const std::string FetchHex =
    std::string("0A 08 ") + EmptyVectorHex + " 12 08 " + EmptyVectorHex + " 18 64 22 00";
const std::string ApplyHex = std::string("12 08 ") + EmptyVectorHex + " 1A 08 " + EmptyVectorHex;

TEST(KeyStoreServiceMessagesTest, MessagesGiveTheirWireBytes)
{
    // The expected strings are named locals because the cases receive their c_str() pointers,
    // which must stay valid until ExpectWireCases has run. Here "28 2A" is field 5 with 42 and "30
    // 07" is field 6 with 7.
    const std::string applyWithEpoch = ApplyHex + " 20 FF FF FF FF 0F 28 2A 30 07";
    // "08 02" is the request type, and "12 18" opens field 2 with 0x18 = 24 bytes, the size of
    // FetchHex. In the next string "1A 14" opens field 3 with 0x14 = 20 bytes, the size of
    // ApplyHex.
    const std::string fetchRequest = "08 02 12 18 " + FetchHex;
    const std::string twoPayloads = "08 03 12 18 " + FetchHex + " 1A 14 " + ApplyHex;
    const std::string startOnly = std::string("0A 08 ") + EmptyVectorHex;
    const std::string openPair = "0A 03 0A 01 6B " + ApplyHex;
    const std::string rangesHex = std::string("0A 06 0A 01 6B 12 01 76 12 08 ") + EmptyVectorHex;
    // Each case holds a label, a message, its expected bytes and a flag. The flag is false where a
    // required field is missing at some depth; the bytes are still given for such a message,
    // holding just the fields that were set.
    const std::vector<ServiceTest::WireCase> cases = {
        {"default request", Build<KeyStoreRequestMsg>([](KeyStoreRequestMsg&) {}), "", false},
        {"get sync time", Build<KeyStoreRequestMsg>([](KeyStoreRequestMsg& m) {
             m.set_request_type(KeyStoreRequestMsg::GET_SYNC_TIME_REQUEST);
         }),
         "08 01", true},
        {"get sync time inside the request envelope",
         Build<ServiceBaseProto::RequestMsg>([](ServiceBaseProto::RequestMsg& m) {
             // The extension's tag is 101 * 8 + 2 = 810, which as a varint is "AA 06"; "02" is the
             // payload's length. The flag is false although the payload has its type, since
             // nothing else in the envelope is set.
             m.MutableExtension(V3::key_store_request)
                 ->set_request_type(KeyStoreRequestMsg::GET_SYNC_TIME_REQUEST);
         }),
         "AA 06 02 08 01", false},
        {"fetch of two empty vectors, size 100, no optional keys",
         Build<V3::FetchUpdatesMsg>(FillFetch), FetchHex.c_str(), true},
        {"fetch without end time",
         Build<V3::FetchUpdatesMsg>([](V3::FetchUpdatesMsg& m) { m.set_start_time(EmptyVector); }),
         startOnly.c_str(), false},
        {"fetch request without its payload", Build<KeyStoreRequestMsg>([](KeyStoreRequestMsg& m) {
             // The type does not make its payload required: the message counts as complete without
             // fetch_updates, so completeness does not tell a reader that the payload is there.
             m.set_request_type(KeyStoreRequestMsg::FETCH_UPDATES_REQUEST);
         }),
         "08 02", true},
        {"fetch request", Build<KeyStoreRequestMsg>([](KeyStoreRequestMsg& m) {
             m.set_request_type(KeyStoreRequestMsg::FETCH_UPDATES_REQUEST);
             FillFetch(*m.mutable_fetch_updates());
         }),
         fetchRequest.c_str(), true},
        {"two payloads, both kept", Build<KeyStoreRequestMsg>([](KeyStoreRequestMsg& m) {
             // The payloads are independent fields, not alternatives: setting apply_updates leaves
             // fetch_updates in place, and both are written whatever the type says.
             m.set_request_type(KeyStoreRequestMsg::APPLY_UPDATES_REQUEST);
             FillFetch(*m.mutable_fetch_updates());
             FillApply(*m.mutable_apply_updates());
         }),
         twoPayloads.c_str(), true},
        {"apply without the epoch fields", Build<V3::ApplyUpdatesMsg>(FillApply), ApplyHex.c_str(),
         true},
        // Field 4 is an unsigned varint: five bytes for the largest node id, never the ten of a
        // negative int32.
        {"apply with the epoch fields", Build<V3::ApplyUpdatesMsg>([](V3::ApplyUpdatesMsg& m) {
             FillApply(m);
             m.set_node_id(4294967295u);
             m.set_epoch(42);
             m.set_epoch_connection(7);
         }),
         applyWithEpoch.c_str(), true},
        {"apply with a pair without value", Build<V3::ApplyUpdatesMsg>([](V3::ApplyUpdatesMsg& m) {
             // The pair is added first but could equally come last, as fields are written by
             // number. Its missing value makes the whole apply incomplete, because the check
             // descends into repeated sub-messages.
             m.add_pairs()->set_key("k");
             FillApply(m);
         }),
         openPair.c_str(), false},
        {"fetch ranges with an open range",
         Build<V3::FetchRangesMsg>([](V3::FetchRangesMsg& m) { m.add_ranges()->set_begin("a"); }),
         "0A 03 0A 01 61", false},
        {"apply ranges", Build<V3::ApplyRangesMsg>([](V3::ApplyRangesMsg& m) {
             // The pair takes six bytes, "0A 01 6B" for the key and "12 01 76" for the value,
             // hence the "0A 06" before it. The sync time follows as field 2.
             V3::KeyValuePairMsg& pair = *m.add_pairs();
             pair.set_key("k");
             pair.set_value("v");
             m.set_sync_time(EmptyVector);
         }),
         rangesHex.c_str(), true},
        {"apply ranges without sync time", Build<V3::ApplyRangesMsg>([](V3::ApplyRangesMsg&) {}),
         "", false},
        {"stored procedure", Build<KeyStoreRequestMsg>([](KeyStoreRequestMsg& m) {
             m.set_request_type(KeyStoreRequestMsg::STORED_PROC_REQUEST);
             // The name has 10 characters (0A); with its own tag and length byte the sub-message
             // takes 12 (0C).
             m.mutable_invoke_proc()->set_proc_name("GetVersion");
         }),
         "08 06 32 0C 0A 0A 47 65 74 56 65 72 73 69 6F 6E", true},
        {"stored procedure without its name", Build<KeyStoreRequestMsg>([](KeyStoreRequestMsg& m) {
             m.set_request_type(KeyStoreRequestMsg::STORED_PROC_REQUEST);
             // Creating the sub-message without a name is enough to make the request incomplete.
             // An absent payload would not, as the fetch case without one shows.
             m.mutable_invoke_proc();
         }),
         "08 06 32 00", false},
        {"empty optional keys", Build<V3::OptionalKeysMsg>([](V3::OptionalKeysMsg&) {}), "", true},
        {"empty response", Build<KeyStoreResponseMsg>([](KeyStoreResponseMsg&) {}), "", true},
        {"response of one empty pair", Build<KeyStoreResponseMsg>([](KeyStoreResponseMsg& m) {
             // Setting a field to an empty string still marks it as set, so both are written with
             // length 0 and the pair is complete. The next case leaves the key unset, which is a
             // different state: no bytes for it, and incomplete.
             V3::KeyValuePairMsg& pair = *m.add_pairs();
             pair.set_key("");
             pair.set_value("");
         }),
         "0A 04 0A 00 12 00", true},
        {"response with a pair without key",
         Build<KeyStoreResponseMsg>([](KeyStoreResponseMsg& m) { m.add_pairs()->set_value(""); }),
         "0A 02 12 00", false},
        {"response fields in number order", Build<KeyStoreResponseMsg>([](KeyStoreResponseMsg& m) {
             // Set in the reverse of their field numbers, so the expected bytes, 2 to 5 in rising
             // order, show that the order of the calls has no effect.
             m.set_proc_result("r");
             m.set_sync_time("s");
             m.set_gc_time("g");
             m.set_start_time("t");
         }),
         "12 01 74 1A 01 67 22 01 73 2A 01 72", true},
    };
    ServiceTest::ExpectWireCases(cases);
}

TEST(KeyStoreServiceMessagesTest, UnsetTypeReadsAsTheFirstValueAndUnknownTypesAreKept)
{
    KeyStoreRequestMsg request;
    EXPECT_FALSE(request.has_request_type());
    EXPECT_EQ(request.request_type(), KeyStoreRequestMsg::GET_SYNC_TIME_REQUEST);
    EXPECT_FALSE(request.IsInitialized());

    std::vector<ServiceTest::UnknownValueCase> cases;
    // Added one by one because a case owns its message through a unique_ptr, and an initializer
    // list would have to copy it.
    cases.push_back({"type 7", std::make_unique<KeyStoreRequestMsg>(), "08 07", "08 07"});
    // The unknown type comes first in the input but last in the output: a value outside the enum
    // is kept among the unknown fields, which are written after the known ones.
    cases.push_back({"type 0 before a payload", std::make_unique<KeyStoreRequestMsg>(),
                     "08 00 32 03 0A 01 70", "32 03 0A 01 70 08 00"});
    ServiceTest::ExpectUnknownValuesKept(cases);
    // Read after ExpectUnknownValuesKept, which takes the cases and their input bytes. The casts
    // are unchecked and go by index, so the order of the two cases above matters, and the
    // references last only as long as the vector.
    const auto& seven = static_cast<const KeyStoreRequestMsg&>(*cases[0].message);
    EXPECT_FALSE(seven.has_request_type());
    EXPECT_EQ(ToHex(seven.unknown_fields()), "08 07");
    const auto& zero = static_cast<const KeyStoreRequestMsg&>(*cases[1].message);
    EXPECT_EQ(zero.invoke_proc().proc_name(), "p");

    // Clear resets the type, empties the payloads and drops the kept bytes.
    auto& cleared = static_cast<KeyStoreRequestMsg&>(*cases[1].message);
    // Set to a value other than the first, so that reading GET_SYNC_TIME_REQUEST after Clear
    // proves a reset. The type was unset until here and would have read that way regardless.
    cleared.set_request_type(KeyStoreRequestMsg::APPLY_RANGES_REQUEST);
    cleared.Clear();
    EXPECT_EQ(cleared.SerializePartialAsString(), "");
    EXPECT_EQ(cleared.request_type(), KeyStoreRequestMsg::GET_SYNC_TIME_REQUEST);
    EXPECT_FALSE(cleared.has_invoke_proc());

    // A fetch's Clear empties its optional keys too.
    V3::FetchUpdatesMsg fetch;
    FillFetch(fetch);
    fetch.mutable_optional_keys()->add_keys("k");
    fetch.Clear();
    // The partial form is used because a cleared fetch lacks its required fields, which
    // SerializeAsString does not accept.
    EXPECT_EQ(fetch.SerializePartialAsString(), "");
    EXPECT_EQ(fetch.optional_keys().keys_size(), 0);
}

TEST(KeyStoreServiceMessagesTest, NamesAndEnumAreAsDefined)
{
    V3::RegisterKeyStoreServiceMessages();
    const std::vector<std::pair<std::string, std::string>> names = {
        {KeyStoreRequestMsg().GetTypeName(), "V3.KeyStoreRequestMsg"},
        {V3::KeyValuePairMsg().GetTypeName(), "V3.KeyValuePairMsg"},
        {V3::OptionalKeysMsg().GetTypeName(), "V3.OptionalKeysMsg"},
        {V3::FetchUpdatesMsg().GetTypeName(), "V3.FetchUpdatesMsg"},
        {V3::ApplyUpdatesMsg().GetTypeName(), "V3.ApplyUpdatesMsg"},
        {V3::KeyRangeMsg().GetTypeName(), "V3.KeyRangeMsg"},
        {V3::FetchRangesMsg().GetTypeName(), "V3.FetchRangesMsg"},
        {V3::ApplyRangesMsg().GetTypeName(), "V3.ApplyRangesMsg"},
        {V3::InvokeProcMsg().GetTypeName(), "V3.InvokeProcMsg"},
        {KeyStoreResponseMsg().GetTypeName(), "V3.KeyStoreResponseMsg"},
    };
    for (const auto& [actual, expected] : names)
    {
        EXPECT_EQ(actual, expected);
    }
    // Listed in numeric order from 1, so number n is found at index n - 1: 6 maps to values[5],
    // STORED_PROC_REQUEST. The checks for 0 and 7 pin both ends of the range.
    const std::vector<std::string> values = {"GET_SYNC_TIME_REQUEST", "FETCH_UPDATES_REQUEST",
                                             "APPLY_UPDATES_REQUEST", "FETCH_RANGES_REQUEST",
                                             "APPLY_RANGES_REQUEST",  "STORED_PROC_REQUEST"};
    for (int number = 1; number <= 6; ++number)
    {
        EXPECT_TRUE(V3::KeyStoreRequestMsg_RequestType_IsValid(number));
        EXPECT_EQ(V3::KeyStoreRequestMsg_RequestType_Name(
                      static_cast<KeyStoreRequestMsg::RequestType>(number)),
                  values[number - 1]);
    }
    EXPECT_FALSE(V3::KeyStoreRequestMsg_RequestType_IsValid(0));
    EXPECT_FALSE(V3::KeyStoreRequestMsg_RequestType_IsValid(7));
    // Both extensions can use 101 because they extend different envelope messages.
    EXPECT_EQ(V3::key_store_request.number(), 101);
    EXPECT_EQ(V3::key_store_response.number(), 101);
}

TEST(KeyStoreServiceMessagesTest, EnvelopesParseTheExtensionTyped)
{
    // Comes before any parsing: protobuf stores an extension it does not know as unknown fields,
    // and the checks below expect those to be empty and the payload to be readable by type.
    V3::RegisterKeyStoreServiceMessages();
    ServiceBaseProto::RequestMsg request = ServiceTest::MinimalRequestEnvelope();
    KeyStoreRequestMsg& payload = *request.MutableExtension(V3::key_store_request);
    payload.set_request_type(KeyStoreRequestMsg::FETCH_UPDATES_REQUEST);
    FillFetch(*payload.mutable_fetch_updates());
    ServiceBaseProto::RequestMsg parsedRequest;
    // Parsing fails when a required field is missing, so success also shows that the request was
    // complete. The check on IsInitialized further down therefore sees the effect of
    // clear_end_time alone.
    ASSERT_TRUE(parsedRequest.ParseFromString(request.SerializeAsString()));
    EXPECT_EQ(parsedRequest.unknown_fields(), "");
    EXPECT_EQ(parsedRequest.GetExtension(V3::key_store_request).fetch_updates().max_fetch_size(),
              100U);
    // A payload missing a required field leaves the whole envelope uninitialised.
    request.MutableExtension(V3::key_store_request)->mutable_fetch_updates()->clear_end_time();
    EXPECT_FALSE(request.IsInitialized());

    ServiceBaseProto::ResponseMsg response = ServiceTest::MinimalResponseEnvelope();
    V3::KeyValuePairMsg& pair = *response.MutableExtension(V3::key_store_response)->add_pairs();
    pair.set_key("k");
    pair.set_value("v");
    ServiceBaseProto::ResponseMsg parsedResponse;
    ASSERT_TRUE(parsedResponse.ParseFromString(response.SerializeAsString()));
    EXPECT_EQ(parsedResponse.unknown_fields(), "");
    ASSERT_TRUE(parsedResponse.HasExtension(V3::key_store_response));
    EXPECT_EQ(parsedResponse.GetExtension(V3::key_store_response).pairs(0).value(), "v");
    // An answer without the payload reads as the empty message.
    parsedResponse.ClearExtension(V3::key_store_response);
    EXPECT_FALSE(parsedResponse.HasExtension(V3::key_store_response));
    EXPECT_EQ(parsedResponse.GetExtension(V3::key_store_response).pairs_size(), 0);
}

// The Python decoder needs protoc and python3-protobuf (scripts/install-deps.sh installs both).
bool PythonDecoderAvailable()
{
    ScratchFolder folder;
    const std::filesystem::path output = folder.Path() / "probe.txt";
    return std::filesystem::exists("/usr/bin/protoc") &&
           RunProgram({"/usr/bin/python3", "-c", "import google.protobuf"}, output) == 0;
}

// Python's protobuf runtime, compiling the same schema, reads what the C++ side writes: one
// request of each type and a response with every field.
TEST(KeyStoreServiceMessagesTest, IndependentDecoderReadsEveryRequestType)
{
    // Without the tools the test is reported as skipped, not failed, so a run on such a machine
    // says nothing about the Python side.
    if (!PythonDecoderAvailable())
    {
        GTEST_SKIP() << "protoc or python3-protobuf is missing (scripts/install-deps.sh)";
    }
    // Puts the payload that fill writes into a fresh minimal envelope and returns the bytes tagged
    // "request"; the response is tagged by hand in the list below. Since it serialises in full
    // rather than partially, fill must leave the payload complete.
    auto envelopeOf = [](const std::function<void(KeyStoreRequestMsg&)>& fill) {
        ServiceBaseProto::RequestMsg request = ServiceTest::MinimalRequestEnvelope();
        fill(*request.MutableExtension(V3::key_store_request));
        return std::pair<std::string, std::string>("request", request.SerializeAsString());
    };
    ServiceBaseProto::ResponseMsg response = ServiceTest::MinimalResponseEnvelope();
    KeyStoreResponseMsg& answer = *response.MutableExtension(V3::key_store_response);
    V3::KeyValuePairMsg& pair = *answer.add_pairs();
    pair.set_key("\x01");
    pair.set_value("");
    answer.set_start_time(EmptyVector);
    answer.set_gc_time(EmptyVector);
    answer.set_sync_time(EmptyVector);
    answer.set_proc_result("\x02");

    const std::vector<std::pair<std::string, std::string>> inputs = {
        envelopeOf([](KeyStoreRequestMsg& m) {
            m.set_request_type(KeyStoreRequestMsg::GET_SYNC_TIME_REQUEST);
        }),
        envelopeOf([](KeyStoreRequestMsg& m) {
            m.set_request_type(KeyStoreRequestMsg::FETCH_UPDATES_REQUEST);
            FillFetch(*m.mutable_fetch_updates());
            // FillFetch has already created the sub-message, so this adds a key to it, and the
            // decoder shows "optional_keys={keys=03}" instead of an empty one.
            m.mutable_fetch_updates()->mutable_optional_keys()->add_keys("\x03");
        }),
        envelopeOf([](KeyStoreRequestMsg& m) {
            m.set_request_type(KeyStoreRequestMsg::APPLY_UPDATES_REQUEST);
            V3::ApplyUpdatesMsg& apply = *m.mutable_apply_updates();
            V3::KeyValuePairMsg& entry = *apply.add_pairs();
            entry.set_key("k");
            entry.set_value("v");
            FillApply(apply);
            apply.set_node_id(4294967295u);
            apply.set_epoch(42);
            apply.set_epoch_connection(7);
        }),
        envelopeOf([](KeyStoreRequestMsg& m) {
            m.set_request_type(KeyStoreRequestMsg::FETCH_RANGES_REQUEST);
            V3::KeyRangeMsg& range = *m.mutable_fetch_ranges()->add_ranges();
            range.set_begin("a");
            range.set_end("z");
        }),
        envelopeOf([](KeyStoreRequestMsg& m) {
            m.set_request_type(KeyStoreRequestMsg::APPLY_RANGES_REQUEST);
            // No pairs are added: a repeated field may be empty, and the expected text then leaves
            // it out.
            m.mutable_apply_ranges()->set_sync_time(EmptyVector);
        }),
        envelopeOf([](KeyStoreRequestMsg& m) {
            m.set_request_type(KeyStoreRequestMsg::STORED_PROC_REQUEST);
            m.mutable_invoke_proc()->set_proc_name("GetVersion");
        }),
        {"response", response.SerializeAsString()},
    };
    const std::string empty = "0000000000000000";
    // One line per input, in the same order, with fields by number. Keys, values and times appear
    // as hex (the key "k" as 6b, an empty value as nothing after the equals sign), while enum
    // values and the procedure name appear as text.
    const std::vector<std::string> expected = {
        "key_store_request={request_type=GET_SYNC_TIME_REQUEST}",
        "key_store_request={request_type=FETCH_UPDATES_REQUEST fetch_updates={start_time=" + empty +
            " end_time=" + empty + " max_fetch_size=100 optional_keys={keys=03}}}",
        "key_store_request={request_type=APPLY_UPDATES_REQUEST apply_updates={pairs={key=6b "
        "value=76} update_time=" +
            empty + " end_time=" + empty + " node_id=4294967295 epoch=42 epoch_connection=7}}",
        "key_store_request={request_type=FETCH_RANGES_REQUEST fetch_ranges={ranges={begin=61 "
        "end=7a}}}",
        "key_store_request={request_type=APPLY_RANGES_REQUEST apply_ranges={sync_time=" + empty +
            "}}",
        "key_store_request={request_type=STORED_PROC_REQUEST invoke_proc={proc_name=GetVersion}}",
        "key_store_response={pairs={key=01 value=} start_time=" + empty + " gc_time=" + empty +
            " sync_time=" + empty + " proc_result=02}",
    };
    EXPECT_EQ(
        ServiceTest::DecodeInPython("KeyStore/V3/KeyStoreService/StoreRequestV3.proto", inputs),
        expected);
}

} // namespace
} // namespace KeyStoreServiceMessagesTestLocal
