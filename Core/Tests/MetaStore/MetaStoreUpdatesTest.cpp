#include "MetaStore/Common/MetaStoreUpdates.h"

#include "Common/LogCapture.h"
#include "MetaStore/Common/Iterators/StagePersistentIterator.h"
#include "MetaStore/Common/RequestType.h"
#include "MetaStore/Common/StageKeyRangeData.h"
#include "MetaStore/Common/StageStoreTime.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <utility>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace MetaStoreUpdatesTestLocal {

namespace {

using Origin = MetaStoreUpdates::UpdateOrigin;
using Kind = MetaStoreUpdate::UpdateKind;

BoxedKey Key(const std::string& name, KeySpace space = KeySpaces::App)
{
    return BoxedKey(space, MakeTuple(name));
}

BoxedValue Value(const std::string& text)
{
    return BoxedValue::FromValue(MakeTuple(text));
}

std::vector<std::string> Keys(const MetaStoreUpdates& updates)
{
    std::vector<std::string> keys;
    for (const MetaStoreUpdate& update : updates)
    {
        keys.push_back(update.key.ToString());
    }
    return keys;
}

TEST(MetaStoreUpdatesTest, LaterUpdateOfAKeyReplacesTheEarlierOne)
{
    LogCapture capture("MetaStore", LogLevel::Debug);
    MetaStoreUpdates updates;
    updates.AddPut(Key("a"), Value("secret-file-name"), Value("old"));
    const MetaStoreUpdate& stored = updates.AddDelete(BoxedKeyValue(Key("a"), Value("gone")));
    EXPECT_EQ(updates.Size(), 1u);
    EXPECT_EQ(stored.kind, Kind::Delete);
    EXPECT_EQ(stored.value, Value("gone"));
    EXPECT_FALSE(stored.previous.has_value());

    // Below trace level the line shows keys, kinds and lengths, never the values.
    const auto records = capture.GetRecords();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, LogLevel::Debug);
    EXPECT_NE(records[0].text.find("Overwriting an existing update put: [App|1](\"a\") -> "),
              std::string::npos);
    EXPECT_NE(records[0].text.find(" with delete: [App|1](\"a\") -> "), std::string::npos);
    EXPECT_EQ(records[0].text.find("secret-file-name"), std::string::npos);
    EXPECT_NE(records[0].text.find("bytes"), std::string::npos);
}

// Keys before the first, between two, equal to the last and after it; the same text in another
// key space is another key.
TEST(MetaStoreUpdatesTest, FindsExactlyTheUpdatesOfTheSet)
{
    MetaStoreUpdates updates;
    EXPECT_EQ(updates.Find(Key("a")), nullptr);
    updates.AddPut(Key("b"), Value("1"));
    updates.AddDelete(Key("d"));
    updates.AddPut(Key("f"), Value("3"));
    for (const char* absent : {"a", "c", "e", "g"})
    {
        EXPECT_EQ(updates.Find(Key(absent)), nullptr) << absent;
    }
    EXPECT_EQ(updates.Find(Key("b", KeySpaces::Checksum)), nullptr);
    ASSERT_NE(updates.Find(Key("b")), nullptr);
    EXPECT_EQ(updates.Find(Key("b"))->value, Value("1"));
    ASSERT_NE(updates.Find(Key("d")), nullptr);
    EXPECT_EQ(updates.Find(Key("d"))->kind, Kind::Delete);

    // The update found is the one the set holds: a change through it is the set's.
    MetaStoreUpdate* last = updates.Find(Key("f"));
    ASSERT_NE(last, nullptr);
    last->value = Value("changed");
    EXPECT_EQ(std::as_const(updates).Find(Key("f"))->value, Value("changed"));
}

TEST(MetaStoreUpdatesTest, FullValuesAreLoggedOnlyAtTrace)
{
    LogCapture capture("MetaStore", LogLevel::Trace);
    MetaStoreUpdates updates;
    updates.AddPut(Key("a"), Value("first"));
    updates.AddPut(Key("a"), Value("second"));
    EXPECT_TRUE(capture.Contains(LogLevel::Trace, "\"first\""));
    EXPECT_TRUE(capture.Contains(LogLevel::Trace, "\"second\""));
}

TEST(MetaStoreUpdatesTest, UpdatesIterateInKeyOrderAndPrint)
{
    MetaStoreUpdates updates;
    updates.AddPut(Key("b", KeySpaces::VerModTime), Value("x"));
    updates.AddDelete(Key("c"));
    updates.AddPut(Key("a"), Value("v"));
    EXPECT_EQ(Keys(updates), (std::vector<std::string>{"[App|1](\"a\")", "[App|1](\"c\")",
                                                       "[VerModTime|21](\"b\")"}));
    EXPECT_TRUE(updates.ContainsAppUpdates());
    EXPECT_EQ(updates.ToString(),
              "{\n"
              "put: [App|1](\"a\") -> ((\"v\"), sTime=__not_set__, mTime=__not_set__, "
              "__not_set__) / <missing>\n"
              "delete: [App|1](\"c\") -> ((), sTime=__not_set__, mTime=__not_set__, __not_set__) / "
              "<missing>\n"
              "put: [VerModTime|21](\"b\") -> ((\"x\"), sTime=__not_set__, mTime=__not_set__, "
              "__not_set__) / <missing>\n"
              "}\n");

    updates.RemoveIf([](const MetaStoreUpdate& update) { return update.key.GetSpace() == 1; });
    EXPECT_FALSE(updates.ContainsAppUpdates());
    EXPECT_EQ(updates.Size(), 1u);
}

TEST(MetaStoreUpdatesTest, MergeKeepsOwnUpdatesRangeAndOrigin)
{
    MetaStoreUpdates local(Origin::Local);
    local.AddPut(Key("shared"), Value("local"));
    local.AddPut(Key("mine"), Value("local"));
    MetaStoreUpdates remote(Origin::RemoteData);
    remote.SetRange(BoxedRange::FromTuples(MakeTuple("a"), MakeTuple("z")));
    remote.AddPut(Key("shared"), Value("remote"));
    remote.AddPut(Key("theirs"), Value("remote"));

    local.Merge(remote);
    EXPECT_TRUE(remote.IsEmpty());
    EXPECT_EQ(remote.GetOrigin(), Origin::RemoteData);
    EXPECT_TRUE(remote.GetRange().has_value());
    EXPECT_EQ(local.GetOrigin(), Origin::Local);
    EXPECT_FALSE(local.GetRange().has_value());
    ASSERT_EQ(local.Size(), 3u);
    for (const MetaStoreUpdate& update : local)
    {
        const bool fromRemote = update.key == Key("theirs");
        EXPECT_EQ(update.value, Value(fromRemote ? "remote" : "local")) << update.key;
    }

    // Moving one update skips to the next one and leaves a duplicate key to the destination.
    MetaStoreUpdates destination(Origin::ConflictResolution);
    destination.AddPut(Key("mine"), Value("kept"));
    auto position = local.MoveTo(local.begin(), destination);
    EXPECT_EQ(position->key, Key("shared"));
    EXPECT_EQ(local.Size(), 2u);
    position = local.Erase(position);
    EXPECT_EQ(position->key, Key("theirs"));
    EXPECT_EQ(local.Size(), 1u);
    EXPECT_EQ(destination.Size(), 1u);
    EXPECT_EQ(destination.begin()->value, Value("kept"));

    MetaStoreUpdates taken(Origin::Local);
    taken = std::move(remote);
    EXPECT_EQ(taken.GetOrigin(), Origin::RemoteData);
    EXPECT_TRUE(taken.GetRange().has_value());
    taken.ClearUpdates();
    EXPECT_TRUE(taken.GetRange().has_value());
}

TEST(MetaStoreUpdatesTest, FetchedDataBecomesARemoteDataSet)
{
    std::vector<BoxedKeyValue> records;
    records.push_back(BoxedKeyValue::Make(KeySpaces::App, MakeTuple("b"), MakeTuple("1")));
    records.push_back(BoxedKeyValue::Make(KeySpaces::App, MakeTuple("a"), MakeTuple("2")));
    std::size_t next = 0;
    auto iterator = std::make_unique<StagePersistentIterator>(
        [&] { return next < records.size() ? records[next++] : BoxedKeyValue(); }, nullptr);
    iterator->MoveNext(); // read from the current position on
    const BoxedRange requested = BoxedRange::FromTuples(MakeTuple("a"), MakeTuple("z"));
    StageKeyRangeData data(requested, std::move(iterator), Tuple());
    EXPECT_FALSE(data.IsPartial());

    const BoxedRange covered = BoxedRange::FromTuples(MakeTuple("a"), MakeTuple("m"));
    data.SetResultRange(covered);
    EXPECT_TRUE(data.IsPartial());
    const MetaStoreUpdates updates(data);
    EXPECT_EQ(updates.GetOrigin(), Origin::RemoteData);
    EXPECT_EQ(updates.GetRange(), covered);
    ASSERT_EQ(updates.Size(), 1u);
    EXPECT_EQ(updates.begin()->key, Key("a"));
    EXPECT_EQ(updates.begin()->kind, Kind::Put);

    // Another begin with the requested end is not partial; no iterator gives an empty set.
    StageKeyRangeData noData(requested, nullptr, MakeTuple("c"));
    noData.SetResultRange(BoxedRange::FromTuples(MakeTuple("b"), MakeTuple("z")));
    EXPECT_FALSE(noData.IsPartial());
    const MetaStoreUpdates empty(noData);
    EXPECT_TRUE(empty.IsEmpty());
    EXPECT_TRUE(empty.GetRange().has_value());
}

TEST(MetaStoreUpdatesTest, NamesOfOriginsTimesAndRequestTypes)
{
    std::ostringstream text;
    text << Origin::Local << ' ' << Origin::RemoteTime << ' ' << Origin::RemoteData << ' '
         << Origin::ConflictResolution << ' ' << static_cast<Origin>(9) << ' ';
    text << StageStoreTime{Version(1, 5), Version(2, 6), 77} << ' ';
    RequestKindName(text, RequestType::ClientRequest) << ' ';
    RequestKindName(text, static_cast<RequestType>(5));
    EXPECT_EQ(text.str(), "Local RemoteTime RemoteData ConflictResolution ConflictResolution "
                          "StoreTime(start=1:5, current=2:6) ClientRequest PrefetchRequest");
    EXPECT_STREQ(GetUpdateKindName(static_cast<Kind>(7)), "invalid");
}

} // namespace

} // namespace MetaStoreUpdatesTestLocal
