/*
 * Pins the stored form of the external-file records: the helper builds key and value tuples, which
 * are compared with literal hex and parsed back. One sample key id and one sample store feed the
 * tests, so the expected bytes depend on them. Beyond the round trip, the tests cover values that
 * must be refused, and check key ranges against keys that belong in them and keys that do not.
 */
#include "Common/ThrownMessage.h"
#include "Metadata/KvHelpers/ExternalFilesKvHelper.h"
#include "Metadata/MetadataTestSupport.h"

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace ExternalFilesRecordsTestLocal {

using namespace MetadataTest;
namespace Kv = ExternalFilesKvHelper;

namespace {

const DataStoreKeyId KeyId{{0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B,
                            0x0C, 0x0D, 0x0E, 0x0F}};
// The same id as a tuple element: the byte 06, then the sixteen bytes of KeyId in order. The two
// constants must change together.
constexpr std::string_view KeyIdHex = "06 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F";

// The endpoint and the URL expiry are left at their defaults, and the expected data-store value
// includes both, so a changed default breaks that case. The two secrets hold different text, so
// swapping them would show.
S3DataStore SampleStore()
{
    S3DataStore store;
    store.accessKeyId = "a";
    store.hubSecretKey = MakeAdaptiveTuple(Bytes("h"));
    store.adminSecretKey = MakeAdaptiveTuple(Bytes("a"));
    store.bucketName = "b";
    store.region = "r";
    store.useHttps = 1;
    store.useVirtualAddressing = true;
    return store;
}

using ExternalFilesRecordsTest = ::MetadataTest::MetadataTest;

// A string element shows as 0D, its length, its bytes and a closing 00, so "ds" becomes 0D 02 64
// 73 00. Numbers are stored low byte first: 4320 is hex 10E0 and appears as E0 10 00 00. A change
// that alters these bytes no longer matches records written before it.
TEST_F(ExternalFilesRecordsTest, RecordsHaveTheirStoredBytes)
{
    const struct
    {
        const char* what;
        Tuple tuple;
        // Pending and completed rekeys share one shape, a time and a second element. The pending
        // one has time 0 and the string "AK", the completed one has time 5 and FF in place of the
        // string.
        std::string expected;
    } cases[] = {
        {"data-store key", Kv::DataStores::MakeKey("ds"), Golden("02 12 02 01 0D 02 64 73 00")},
        {"data-store value", Kv::DataStores::MakeValue(KeyId, SampleStore()),
         Join({"02 00", "0F 14 0D 01 62 00 0D 01 72 00 0D 00 00 02 01 02 01 03 60 27 00 00",
               "0F 1F", KeyIdHex, "0D 01 61 00 0F 03 11 01 68 0F 03 11 01 61"})},
        {"key-id key", Kv::DataStoreIds::MakeKey(KeyId), Join({"02 12 02 0A", KeyIdHex})},
        {"rekey key", Kv::Rekeys::MakeKey({KeyId, "ds"}),
         Join({"02 12 02 02 0D 02 64 73 00", KeyIdHex})},
        {"pending rekey", Kv::Rekeys::MakePendingValue("AK"),
         Golden("04 00 00 00 00 00 00 00 00 0D 02 41 4B 00")},
        {"completed rekey", Kv::Rekeys::MakeCompletedValue(5),
         Golden("04 05 00 00 00 00 00 00 00 FF")},
        {"linked file", Kv::LinkedFiles::MakeKey(KeyId, F), Join({"02 12 02 0B", KeyIdHex, FHex})},
        {"single-object file", Kv::SingleObjectFiles::MakeKey(0, F),
         Join({"02 12 02 14 04 00 00 00 00 00 00 00 00", FHex})},
        {"name payload", Kv::Telemetry::MakeNamePayload("ds"), Golden("0D 02 64 73 00")},
        {"add payload", Kv::Telemetry::MakeAddPayload("ds", 4320),
         Golden("0D 02 64 73 00 03 E0 10 00 00")},
    };
    for (const auto& testCase : cases)
    {
        SCOPED_TRACE(testCase.what);
        EXPECT_EQ(Hex(testCase.tuple), testCase.expected);
    }
    // Linked and single-object files say everything in the key, so their values are empty tuples.
    EXPECT_TRUE(Kv::LinkedFiles::MakeValue().IsEmpty());
    EXPECT_TRUE(Kv::SingleObjectFiles::MakeValue().IsEmpty());
}

TEST_F(ExternalFilesRecordsTest, RecordsReadBackWhatWasWritten)
{
    S3DataStore store = SampleStore();
    // Gives the two fields that SampleStore leaves alone values of their own, so the comparison
    // would notice if either were dropped.
    store.endpoint = "minio.local:9000";
    store.urlExpirationMinutes = 4320;
    const Tuple value = Kv::DataStores::MakeValue(KeyId, store);
    // std::get throws if the parsed variant holds another alternative, so this checks the kind of
    // store as well as its fields.
    EXPECT_EQ(std::get<S3DataStore>(Kv::DataStores::ParseValue(value)), store);
    EXPECT_EQ(Kv::DataStores::ParseKeyId(value), KeyId);
    EXPECT_EQ(Kv::DataStores::ParseName(Kv::DataStores::MakeKey("ds")), "ds");
    EXPECT_EQ(Kv::DataStoreIds::ParseValue(MakeAdaptiveTuple(std::string_view("ds"))), "ds");
    EXPECT_EQ(Kv::Rekeys::ParseKey(Kv::Rekeys::MakeKey({KeyId, "ds"})),
              (DataStoreRekeyKey{KeyId, "ds"}));
    EXPECT_EQ(Kv::Rekeys::ParseCompletionTime(Kv::Rekeys::MakePendingValue("AK")), 0u);
    // 1700000000000 does not fit in 32 bits, so a narrowed time would come back different.
    EXPECT_EQ(Kv::Rekeys::ParseCompletionTime(Kv::Rekeys::MakeCompletedValue(1700000000000)),
              1700000000000u);

    // Flags are read by value, not by kind: 2 is true and stays 2.
    const Tuple settings =
        MakeAdaptiveTuple(std::string_view("b"), std::string_view("r"), std::string_view(""),
                          std::uint8_t{2}, std::uint8_t{2}, std::uint32_t{5000});
    const Tuple credentials = MakeAdaptiveTuple(KeyId, std::string_view("a"), Tuple(), Tuple());
    const S3DataStore odd = std::get<S3DataStore>(Kv::DataStores::ParseValue(
        MakeAdaptiveTuple(std::uint8_t{0}, static_cast<const ConstTuple&>(settings),
                          static_cast<const ConstTuple&>(credentials))));
    EXPECT_EQ(odd.useHttps, 2);
    EXPECT_TRUE(odd.useVirtualAddressing);
    EXPECT_EQ(odd.urlExpirationMinutes, 5000u);
}

TEST_F(ExternalFilesRecordsTest, UnknownKindsAndShortValuesAreRefused)
{
    const Tuple value = Kv::DataStores::MakeValue(KeyId, SampleStore());
    // Element 0 is the kind. Only that element changes, from 0 to 1, so the refusal can come from
    // nothing else.
    Tuple otherKind = value;
    otherKind.SetAdaptive(0, TupleElement::FromUInt8(1));
    EXPECT_EQ(
        ThrownMessage<NotImplementedException>([&] { Kv::DataStores::ParseValue(otherKind); }),
        "This operation is not implemented.");
    // The kind is valid but nothing follows it, so reading the settings or the key id runs past
    // the end of the tuple.
    EXPECT_THROW(Kv::DataStores::ParseValue(MakeAdaptiveTuple(std::uint8_t{0})), std::out_of_range);
    EXPECT_THROW(Kv::DataStores::ParseKeyId(MakeAdaptiveTuple(std::uint8_t{0})), std::out_of_range);
    // A data-store key ends after its name, where a rekey key goes on with the key id.
    EXPECT_THROW(Kv::Rekeys::ParseKey(Kv::DataStores::MakeKey("ds")), std::out_of_range);
}

TEST_F(ExternalFilesRecordsTest, RangesHoldExactlyTheirRecords)
{
    // Both ends count as inside, which a range with equal begin and end needs in order to hold its
    // one key.
    const auto inRange = [](const TupleRange& range, const Tuple& key) {
        return range.begin.Compare(key) <= 0 && key.Compare(range.end) <= 0;
    };
    const TupleRange ab = Kv::Rekeys::MakeRange("ab");
    EXPECT_TRUE(inRange(ab, Kv::Rekeys::MakeKey({KeyId, "ab"})));
    // "abc" starts with "ab" but is another name. Names compare as whole elements, so the range
    // for one name does not take in a longer one.
    EXPECT_FALSE(inRange(ab, Kv::Rekeys::MakeKey({KeyId, "abc"})));
    EXPECT_TRUE(inRange(Kv::Rekeys::MakeRange(), Kv::Rekeys::MakeKey({KeyId, "abc"})));
    // Rekey and data-store keys part at their second element, 02 against 01, so even the range
    // over all rekeys stops short of data stores.
    EXPECT_FALSE(inRange(Kv::Rekeys::MakeRange(), Kv::DataStores::MakeKey("ab")));
    EXPECT_TRUE(inRange(Kv::DataStores::MakeRange(), Kv::DataStores::MakeKey("")));
    EXPECT_LT(Kv::DataStores::MakeKey("").Compare(Kv::DataStores::MakeKey("a")), 0);
    EXPECT_TRUE(inRange(Kv::SingleObjectFiles::MakeRange(), Kv::SingleObjectFiles::MakeKey(0, F)));
    const TupleRange single = Kv::SingleObjectFiles::MakeKeyRange(0, F);
    EXPECT_EQ(Hex(single.begin), Hex(single.end));
    EXPECT_EQ(Hex(single.begin), Hex(Kv::SingleObjectFiles::MakeKey(0, F)));
}

} // namespace

} // namespace ExternalFilesRecordsTestLocal
