#include "ConfigManager/FileSystemConfig.h"

#include "Common/LogCapture.h"
#include "LegacyRecordStore.h"
#include "ThrownError.h"

#include <boost/uuid/string_generator.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace ConfigManagerTest {

namespace FileSystemConfigRecord {

const boost::uuids::uuid FilespaceId =
    boost::uuids::string_generator()("6f1c2a4e-0d3b-4c5a-9e8f-112233445566");
const boost::uuids::uuid OtherFilespaceId =
    boost::uuids::string_generator()("00000000-0000-4000-8000-000000000001");

std::string Bytes(const ConstTuple& tuple)
{
    return std::string(tuple.GetData(), tuple.GetSize());
}

Tuple ExpectedKey(const boost::uuids::uuid& id, const std::string& name)
{
    return MakeTuple(std::uint8_t{1}, id, name);
}

class LegacyConfigRecordTest : public ::testing::Test
{
protected:
    FileSystemConfig MakeRecord(KeyStackVersion version)
    {
        return FileSystemConfig(FilespaceId, store.ref, version);
    }

    LegacyRecordStore store;
};

TEST_F(LegacyConfigRecordTest, KeysOfKeyStackOneAreTheFilespaceAndTheNameAsGiven)
{
    FileSystemConfig record = MakeRecord(KeyStackVersion::V1);
    for (const std::string name : {"dataLimit", "", "DataLimit", "a.b c"})
    {
        SCOPED_TRACE("'" + name + "'");
        EXPECT_TRUE(record.IsConfigKeyAllowed(name));
        EXPECT_EQ(Bytes(record.MakeConfigKey(name)), Bytes(ExpectedKey(FilespaceId, name)));
        EXPECT_EQ(Bytes(FileSystemConfig::MakeKey(FilespaceId, name)),
                  Bytes(record.MakeConfigKey(name)));
    }
    EXPECT_EQ(record.MakeConfigKey("dataLimit").ToString(),
              ExpectedKey(FilespaceId, "dataLimit").ToString());
    EXPECT_NE(Bytes(FileSystemConfig::MakeKey(OtherFilespaceId, "dataLimit")),
              Bytes(record.MakeConfigKey("dataLimit")));
}

TEST(LegacyConfigRecordWithoutStoreTest, MakesKeysAndRefusesReadsAndWrites)
{
    FileSystemConfig record(FilespaceId, ActorRef(), KeyStackVersion::V1);
    EXPECT_EQ(Bytes(record.MakeConfigKey("dataLimit")),
              Bytes(ExpectedKey(FilespaceId, "dataLimit")));
    std::string text = "untouched";
    EXPECT_THROW(record.GetText("dataLimit", text), InvalidStateException);
    EXPECT_THROW(record.StoreTexts({{"dataLimit", "1"}}, {}), InvalidStateException);
    EXPECT_EQ(text, "untouched");
}

TEST_F(LegacyConfigRecordTest, EveryOtherKeyStackRefusesEveryOperationAndWritesNothing)
{
    store.Put(ExpectedKey(FilespaceId, "bucketName"), MakeTuple(std::string("kept")));
    const std::vector<std::string> before = store.Dump();
    for (const KeyStackVersion version :
         {KeyStackVersion::V0, KeyStackVersion::V2, KeyStackVersion::V3})
    {
        FileSystemConfig record = MakeRecord(version);
        // The unchecked builder serves the configuration manager whatever the version.
        EXPECT_EQ(Bytes(FileSystemConfig::MakeKey(FilespaceId, "commonConfigKey")),
                  Bytes(ExpectedKey(FilespaceId, "commonConfigKey")));
        std::string text = "untouched";
        std::uint64_t number = 7;
        const std::vector<std::pair<std::string, std::function<void()>>> operations = {
            {"MakeConfigKey", [&] { record.MakeConfigKey("bucketName"); }},
            {"TryGetParameter", [&] { record.TryGetParameter("bucketName", text); }},
            {"GetText", [&] { record.GetText("bucketName", text); }},
            {"GetNumber", [&] { record.GetNumber("bucketName", number); }},
            {"StoreTexts",
             [&] {
                 record.StoreTexts({{"bucketName", "new"}}, {});
             }},
            {"StoreNumbers",
             [&] {
                 record.StoreNumbers({{"bucketName", 1}}, {});
             }},
            {"deletion", [&] { record.StoreTexts({}, {"bucketName"}); }},
        };
        for (const auto& [what, operation] : operations)
        {
            SCOPED_TRACE(what + " on key stack " + version.ToString());
            EXPECT_FALSE(record.IsConfigKeyAllowed("bucketName"));
            const auto refused = CatchAs<InvalidArgumentException>(operation);
            ASSERT_TRUE(refused);
            EXPECT_EQ(refused->message, "bucketName");
            EXPECT_EQ(refused->arguments,
                      std::vector<std::string>{"Legacy filespace configuration settings not "
                                               "allowed after filespace version V4!"});
        }
        EXPECT_EQ(text, "untouched");
        EXPECT_EQ(number, 7u);
    }
    EXPECT_EQ(store.Dump(), before);
    EXPECT_EQ(store.Commits(), 0);
}

TEST_F(LegacyConfigRecordTest, ValuesRoundTripInTheRawFormOfKeyStackOne)
{
    FileSystemConfig record = MakeRecord(KeyStackVersion::V1);
    record.StoreNumbers({{"dataLimit", 0x0102030405060708ull}, {"entriesLimit", 0}}, {});
    record.StoreTexts({{"bucketName", "bucket-1"}, {"BucketName", "other case"}, {"empty", ""}},
                      {});
    EXPECT_EQ(store.Commits(), 2);

    // Other clients read these bytes: a number as 8 little-endian bytes, a text as its bytes,
    // neither inside a tuple element.
    EXPECT_EQ(store.Raw(ExpectedKey(FilespaceId, "dataLimit")),
              std::string("\x08\x07\x06\x05\x04\x03\x02\x01", 8));
    EXPECT_EQ(store.Raw(ExpectedKey(FilespaceId, "bucketName")), "bucket-1");

    std::uint64_t number = 0;
    EXPECT_TRUE(record.GetNumber("dataLimit", number));
    EXPECT_EQ(number, 0x0102030405060708ull);
    EXPECT_TRUE(record.GetNumber("entriesLimit", number));
    EXPECT_EQ(number, 0u);
    std::string text;
    EXPECT_TRUE(record.GetText("bucketName", text));
    EXPECT_EQ(text, "bucket-1");
    EXPECT_TRUE(record.TryGetParameter("BucketName", text));
    EXPECT_EQ(text, "other case");
    EXPECT_TRUE(record.TryGetParameter("empty", text));
    EXPECT_EQ(text, "");

    // Absent: false and the output as it was. A name that merely begins like a stored one is
    // another parameter.
    text = "as it was";
    number = 99;
    for (const std::string name : {"bucketname", "bucket", "bucketName2"})
    {
        SCOPED_TRACE(name);
        EXPECT_FALSE(record.TryGetParameter(name, text));
        EXPECT_FALSE(record.GetText(name, text));
        EXPECT_FALSE(record.GetNumber(name, number));
    }
    EXPECT_EQ(text, "as it was");
    EXPECT_EQ(number, 99u);

    // Another filespace's record of the same store is not read.
    FileSystemConfig other(OtherFilespaceId, store.ref, KeyStackVersion::V1);
    EXPECT_FALSE(other.GetText("bucketName", text));
}

TEST_F(LegacyConfigRecordTest, OneBatchPutsAndDeletesAndAnEmptyOneWritesNothing)
{
    FileSystemConfig record = MakeRecord(KeyStackVersion::V1);
    record.StoreTexts({{"a", "1"}, {"b", "2"}, {"c", "3"}}, {});
    ASSERT_EQ(store.Commits(), 1);
    record.StoreTexts({{"d", "4"}}, {"a", "c", "never stored"});
    EXPECT_EQ(store.Commits(), 2);
    std::string text;
    EXPECT_FALSE(record.GetText("a", text));
    EXPECT_TRUE(record.GetText("b", text));
    EXPECT_FALSE(record.GetText("c", text));
    EXPECT_TRUE(record.GetText("d", text));
    record.StoreNumbers({}, {});
    record.StoreTexts({}, {});
    EXPECT_EQ(store.Commits(), 2);
}

TEST_F(LegacyConfigRecordTest, LogLinesShowKeysAndValuesAndHideTheHiddenOnes)
{
    FileSystemConfig record = MakeRecord(KeyStackVersion::V1);
    const std::string secretKey = ExpectedKey(FilespaceId, "secretKey").ToString();
    const std::string bucketKey = ExpectedKey(FilespaceId, "bucketName").ToString();
    const std::string limitKey = ExpectedKey(FilespaceId, "dataLimit").ToString();
    LogCapture capture("FileSystemConfig", LogLevel::Trace);
    record.StoreTexts({{"secretKey", "wJalrXUtnFEMI"}, {"bucketName", "bucket-1"}}, {"old"},
                      {"secretKey"});
    record.StoreNumbers({{"dataLimit", 42}}, {});
    std::string text;
    ASSERT_TRUE(record.GetText("secretKey", text, {"secretKey"}));
    ASSERT_TRUE(record.TryGetParameter("secretKey", text, {"secretKey"}));
    ASSERT_TRUE(record.GetText("bucketName", text));
    std::uint64_t number = 0;
    ASSERT_TRUE(record.GetNumber("dataLimit", number));

    const auto debug = [&](const std::string& line) {
        return capture.Count(LogLevel::Debug, line);
    };
    const auto trace = [&](const std::string& line) {
        return capture.Count(LogLevel::Trace, line);
    };
    EXPECT_EQ(debug("Storing parameter in fs config key-value store: '" + secretKey + "' == '***'"),
              1u);
    EXPECT_EQ(
        debug("Storing parameter in fs config key-value store: '" + bucketKey + "' == 'bucket-1'"),
        1u);
    EXPECT_EQ(debug("Storing parameter in fs config key-value store: '" + limitKey + "' == '42'"),
              1u);
    EXPECT_EQ(debug("Deleting parameter in fs config key-value store: '" +
                    ExpectedKey(FilespaceId, "old").ToString() + "'"),
              1u);
    EXPECT_EQ(
        trace("Retrieving required parameter from fs config key-value store: '" + secretKey + "'"),
        2u);
    EXPECT_EQ(trace("Retrieved value: '***'"), 2u);
    EXPECT_EQ(trace("Retrieved value: 'bucket-1'"), 1u);
    EXPECT_EQ(trace("Retrieved value: '42'"), 1u);
    for (const auto& line : capture.GetRecords())
    {
        EXPECT_EQ(line.text.find("wJalrXUtnFEMI"), std::string::npos) << line.text;
    }
}

TEST_F(LegacyConfigRecordTest, DamagedValuesAreRefusedAndLeftAsTheyAre)
{
    FileSystemConfig record = MakeRecord(KeyStackVersion::V1);
    // A number of key stack 1 is exactly 8 bytes.
    store.Put(ExpectedKey(FilespaceId, "dataLimit"), MakeTuple(std::string("12")));
    const std::vector<std::string> before = store.Dump();
    std::uint64_t number = 5;
    EXPECT_ANY_THROW(record.GetNumber("dataLimit", number));
    EXPECT_EQ(number, 5u);
    EXPECT_EQ(store.Dump(), before);
}

TEST(KeyRangeQueriesTest, ASingleKeyQueryReadsThatKeyAlone)
{
    LegacyRecordStore store;
    const Tuple key = ExpectedKey(FilespaceId, "name");
    for (const Tuple& stored :
         {ExpectedKey(FilespaceId, "nam"), key,
          MakeTuple(std::uint8_t{1}, FilespaceId, std::string("name"), std::uint32_t{1}),
          ExpectedKey(FilespaceId, "name2")})
    {
        store.Put(stored, MakeTuple(stored.ToString()));
    }
    const KeyRangeQuery query = MakeSingleKeyQuery(key);
    EXPECT_EQ(query.maxKeys, KeyRangeQuery::Unlimited);
    EXPECT_EQ(query.snapshotId, KeyRangeQuery::LiveSnapshot);
    const auto iterator = store.served->store.GetIterator(query);
    ASSERT_TRUE(iterator->IsValid());
    EXPECT_EQ(Bytes(iterator->GetKey()), Bytes(key));
    iterator->MoveNext();
    EXPECT_FALSE(iterator->IsValid());
}

} // namespace FileSystemConfigRecord

} // namespace ConfigManagerTest
