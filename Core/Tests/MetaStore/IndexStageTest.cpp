#include "Common/LogCapture.h"
#include "Common/ThrownMessage.h"
#include "MetaStore/Common/BasicSettings.h"
#include "MetaStore/Common/MetaStoreCommon.h"
#include "MetaStore/MetaStore/MetaStoreIndex.h"
#include "MetaStore/StageChainTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace IndexStageTestLocal {

using namespace StageChainTest;

namespace {

bool IsRecordKey(const ConstTuple& key)
{
    return key.Count() >= 2 && key.Get(0).TextAsString() == "rec";
}

// Records "rec/<name>" = "<colour>/<size>" get the entry "idx/<colour>" = "<name>/<size>"; an
// empty colour gets none.
MetaStoreIndexBuilder ColourIndex()
{
    MetaStoreIndexBuilder index;
    index.filter = IsRecordKey;
    index.builder = [](const ConstKeyValue& record) -> KeyValue {
        if (!IsRecordKey(record.key) || record.value.Count() == 0 ||
            record.value.Get(0).TextAsString().empty())
        {
            return {};
        }
        Tuple key = T("idx");
        key.Append(record.value.Get(0));
        Tuple value = MakeTuple(record.key.Get(1));
        if (record.value.Count() > 1)
        {
            value.Append(record.value.Get(1));
        }
        return KeyValue(std::move(key), std::move(value));
    };
    return index;
}

// The index stage on the adapter, over the in-memory store and over LMDB, with the colour index.
class IndexStageTest : public ::testing::TestWithParam<bool>
{
protected:
    void Open(bool extraChecks = false)
    {
        auto settings = std::make_shared<BasicSettings>();
        settings->Set("keyStore.ExtraChecks", extraChecks);
        chain = std::make_unique<StageChain>(
            GetParam(),
            [] {
                return std::vector<std::shared_ptr<MetaStoreStage>>{
                    std::make_shared<MetaStoreIndex>(Logger("MetaStore"))};
            },
            settings);
        RegisterColourIndex();
    }

    void RegisterColourIndex() { chain->Store().RegisterIndex(ColourIndex()); }

    MetaStoreIndex& Index() { return static_cast<MetaStoreIndex&>(*chain->Stages().front()); }

    // Commits the batch, expects it to be refused as a collision and the store left as it was.
    void ExpectCollision(const Contents& puts, const std::vector<std::string>& deletes = {})
    {
        const Contents before = chain->ReadAll();
        EXPECT_EQ(ThrownMessage<IndexKeyCollision>([&] { chain->Commit(puts, deletes); }),
                  "Index key not unique!");
        EXPECT_EQ(chain->ReadAll(), before);
    }

    std::unique_ptr<StageChain> chain;
};

INSTANTIATE_TEST_SUITE_P(Backends, IndexStageTest, ::testing::Bool(), BackendName);

TEST_P(IndexStageTest, EntriesFollowTheirRecordsInTheSameBatch)
{
    Open();
    const struct
    {
        Contents puts;
        std::vector<std::string> deletes;
        Contents expected;
    } steps[] = {
        // A new record gets its entry.
        {{{"rec/a", "red/1"}, {"other/x", "red"}},
         {},
         {{"rec/a", "red/1"}, {"idx/red", "a/1"}, {"other/x", "red"}}},
        // A changed colour moves the entry.
        {{{"rec/a", "blue/1"}}, {}, {{"rec/a", "blue/1"}, {"idx/blue", "a/1"}, {"other/x", "red"}}},
        // The same colour with another size replaces the entry's value.
        {{{"rec/a", "blue/2"}}, {}, {{"rec/a", "blue/2"}, {"idx/blue", "a/2"}, {"other/x", "red"}}},
        // A value without an entry removes it.
        {{{"rec/a", "/2"}}, {}, {{"rec/a", "/2"}, {"other/x", "red"}}},
        {{{"rec/a", "green"}, {"rec/b", "blue"}},
         {},
         {{"rec/a", "green"},
          {"rec/b", "blue"},
          {"idx/green", "a"},
          {"idx/blue", "b"},
          {"other/x", "red"}}},
        // Deleting a record deletes its entry.
        {{}, {"rec/a", "other/x"}, {{"rec/b", "blue"}, {"idx/blue", "b"}}},
    };
    for (const auto& step : steps)
    {
        chain->Commit(step.puts, step.deletes);
        EXPECT_EQ(chain->ReadAll(), step.expected);
    }
}

TEST_P(IndexStageTest, RecordsExchangeIndexKeysInOneBatch)
{
    Open();
    chain->Commit({{"rec/a", "red"}, {"rec/b", "blue"}, {"rec/c", "green"}});

    chain->Commit({{"rec/a", "blue"}, {"rec/b", "red"}});
    EXPECT_EQ(chain->Read(TupleRange(T("idx"), T("idx/~"))),
              (Contents{{"idx/blue", "a"}, {"idx/red", "b"}, {"idx/green", "c"}}));

    // A rotation of three, and a record that takes over the key another one gives up.
    chain->Commit({{"rec/a", "red"}, {"rec/b", "green"}, {"rec/c", "blue"}});
    chain->Commit({{"rec/d", "green"}}, {"rec/b"});
    EXPECT_EQ(chain->ReadAll(), (Contents{{"rec/a", "red"},
                                          {"rec/c", "blue"},
                                          {"rec/d", "green"},
                                          {"idx/red", "a"},
                                          {"idx/blue", "c"},
                                          {"idx/green", "d"}}));
}

TEST_P(IndexStageTest, TwoRecordsClaimingOneIndexKeyAreRefused)
{
    Open();
    chain->Commit({{"rec/a", "red/1"}, {"rec/z", "blue/1"}});
    // Two new records.
    ExpectCollision({{"rec/b", "red/1"}, {"rec/c", "red/1"}});
    // A new record and one that keeps the key, in both orders of their keys.
    ExpectCollision({{"rec/0", "red/1"}, {"rec/a", "red/2"}});
    ExpectCollision({{"rec/z", "blue/2"}, {"rec/zz", "blue/1"}});
    // Two records that take the key a third gives up.
    ExpectCollision({{"rec/a", "green"}, {"rec/b", "red"}, {"rec/c", "red"}});

    // The refused batches left the index usable.
    chain->Commit({{"rec/b", "red/3"}}, {"rec/a"});
    EXPECT_EQ(
        chain->ReadAll(),
        (Contents{
            {"rec/b", "red/3"}, {"rec/z", "blue/1"}, {"idx/red", "b/3"}, {"idx/blue", "z/1"}}));
}

TEST_P(IndexStageTest, ExtraChecksRefuseAKeyStoredForAnotherRecord)
{
    for (const bool extraChecks : {false, true})
    {
        SCOPED_TRACE(extraChecks);
        Open(extraChecks);
        chain->Commit({{"rec/a", "red"}, {"rec/b", "blue"}});
        // Exchanges and replacements carry the stored entry as previous value and pass.
        chain->Commit({{"rec/a", "blue"}, {"rec/b", "red"}});
        chain->Commit({{"rec/a", "blue/2"}});
        if (extraChecks)
        {
            ExpectCollision({{"rec/c", "red"}});
        }
        else
        {
            // Without the checks the stored entry is overwritten.
            chain->Commit({{"rec/c", "red"}});
            EXPECT_EQ(chain->Read(TupleRange(T("idx/red"), T("idx/red"))),
                      (Contents{{"idx/red", "c"}}));
        }
    }
}

TEST_P(IndexStageTest, TheCallersOwnUpdateOfAnIndexKeyWins)
{
    Open();
    chain->Commit({{"rec/a", "red"}, {"idx/red", "by hand"}});
    EXPECT_EQ(chain->ReadAll(), (Contents{{"rec/a", "red"}, {"idx/red", "by hand"}}));
}

TEST_P(IndexStageTest, EntriesSurviveAReopenAndFollowLaterChanges)
{
    Open();
    chain->Commit({{"rec/a", "red"}, {"rec/b", "blue"}});
    chain->Reopen();
    RegisterColourIndex();
    EXPECT_EQ(chain->ReadAll(),
              (Contents{{"rec/a", "red"}, {"rec/b", "blue"}, {"idx/red", "a"}, {"idx/blue", "b"}}));
    chain->Commit({{"rec/a", "green"}}, {"rec/b"});
    EXPECT_EQ(chain->ReadAll(), (Contents{{"rec/a", "green"}, {"idx/green", "a"}}));
}

TEST_P(IndexStageTest, DropKeysRemovesTheRangeWithItsEntries)
{
    Open();
    chain->Commit({{"rec/a", "red"}, {"rec/b", "blue"}, {"other/x", "red"}});
    LogCapture capture("MetaStore", LogLevel::Info);

    const auto DropKeys = [this](const char* begin, const char* end) {
        chain->Store().DropKeys(KeyRangeQuery(TupleRange(T(begin), T(end))));
    };
    DropKeys("none", "none/~");
    EXPECT_TRUE(capture.GetRecords().empty());

    DropKeys("rec", "rec/~");
    EXPECT_EQ(chain->ReadAll(), (Contents{{"other/x", "red"}}));
    EXPECT_TRUE(capture.Contains(LogLevel::Info, "Dropping keys in range: "));
}

TEST_P(IndexStageTest, IndexRangesAreThoseBothBoundsOfWhichAnIndexAccepts)
{
    Open();
    MetaStoreIndex bare(Logger("MetaStore"));
    const BoxedRange records = BoxedRange::FromTuples(T("rec/a"), T("rec/z"));
    EXPECT_FALSE(bare.IsIndexRange(records));
    EXPECT_TRUE(Index().IsIndexRange(records));
    EXPECT_FALSE(Index().IsIndexRange(BoxedRange::FromTuples(T("rec/a"), T("recs/z"))));
    // The stage interface answers the same for the stages that find the index stage through it.
    StageIndexControl& control = Index();
    EXPECT_TRUE(control.IsIndexedRange(records));
    EXPECT_FALSE(control.IsIndexedRange(BoxedRange::FromTuples(T("rec/a"), T("recs/z"))));
    // The store's translation keeps other key spaces out of the user's index.
    EXPECT_FALSE(Index().IsIndexRange(BoxedRange(BoxedKey(KeySpaces::VerModTime, T("rec/a")),
                                                 BoxedKey(KeySpaces::VerModTime, T("rec/z")))));
}

TEST_P(IndexStageTest, AFailingIndexBuilderWritesNothing)
{
    Open();
    MetaStoreIndexBuilder failing = ColourIndex();
    failing.builder = [](const ConstKeyValue& record) -> KeyValue {
        if (record.value.Count() > 0 && record.value.Get(0).TextAsString() == "bad")
        {
            throw std::runtime_error("cannot index");
        }
        return {};
    };
    chain->Store().RegisterIndex(failing);
    chain->Commit({{"rec/a", "red"}});
    EXPECT_THROW(chain->Commit({{"rec/a", "bad"}, {"rec/b", "blue"}}), std::runtime_error);
    EXPECT_EQ(chain->ReadAll(), (Contents{{"rec/a", "red"}, {"idx/red", "a"}}));
}

// Records of space 81 get an entry in space 82 keyed by their value; the index names its space.
StageIndexBuilder ValueIndexOfSpace81()
{
    StageIndexBuilder index;
    index.filter = [](const ConstBoxedKey& key) { return key.GetSpace() == KeySpaces::Floating; };
    index.builder = [](const ConstBoxedKey& key, const ConstBoxedValue& value) {
        if (key.GetSpace() != KeySpaces::CacheRange)
        {
            return BoxedKeyValue();
        }
        return BoxedKeyValue(BoxedKey(KeySpaces::Floating, value.GetValue()),
                             BoxedValue::FromValue(key.GetKey()));
    };
    index.sourceSpaces = StageIndexBuilder::Spaces({KeySpaces::CacheRange});
    return index;
}

// Every record of space 21 gets an entry in space 44; the index names no space.
StageIndexBuilder CopyIndexOfSpace21()
{
    StageIndexBuilder index;
    index.filter = [](const ConstBoxedKey& key) { return key.GetSpace() == KeySpaces::GcTime; };
    index.builder = [](const ConstBoxedKey& key, const ConstBoxedValue& value) {
        if (key.GetSpace() != KeySpaces::VerModTime)
        {
            return BoxedKeyValue();
        }
        return BoxedKeyValue(BoxedKey(KeySpaces::GcTime, key.GetKey()), BoxedValue(value));
    };
    return index;
}

std::string Bytes(const ConstTuple& tuple)
{
    const MemRange bytes = tuple.GetMemRange();
    return std::string(reinterpret_cast<const char*>(bytes.GetBegin()), bytes.GetSize());
}

// Kind, key, value and previous value of every update, as bytes.
std::vector<std::string> Written(const MetaStoreUpdates& set)
{
    std::vector<std::string> written;
    for (const MetaStoreUpdate& update : set)
    {
        written.push_back(std::to_string(static_cast<int>(update.kind)) + "|" +
                          Bytes(update.key.GetBoxedKey()) + "|" +
                          Bytes(update.value.GetBoxedValue()) + "|" +
                          (update.previous ? Bytes(update.previous->GetBoxedValue()) : "-"));
    }
    return written;
}

// Indexes that name the spaces of their records are asked only about those records: the index
// updates of a set that mixes records of every kind are byte for byte those of the same indexes
// asked about every record.
TEST(IndexStageSpacesTest, NamedSpacesLeaveTheIndexUpdatesAsTheyWere)
{
    const std::vector<StageIndexBuilder> named{
        MetaStoreCommon::CreateStageIndexBuilder(ColourIndex()), ValueIndexOfSpace81(),
        CopyIndexOfSpace21()};
    std::vector<StageIndexBuilder> unnamed = named;
    for (StageIndexBuilder& index : unnamed)
    {
        index.sourceSpaces.reset();
    }
    ASSERT_TRUE(named[0].sourceSpaces && named[1].sourceSpaces);

    const auto value = [](const std::string& text) { return BoxedValue::FromValue(T(text)); };
    const auto key = [](KeySpace space, const std::string& text) {
        return BoxedKey(space, T(text));
    };
    // One update of each kind: new, changed (moved entry, same entry key, entry lost), deleted,
    // for App records, the other indexes' records and records no index reads.
    const auto makeSet = [&] {
        MetaStoreUpdates set;
        set.Add(MetaStoreUpdate::MakePut(key(KeySpaces::App, "rec/a"), value("red/1")));
        set.Add(MetaStoreUpdate::MakePut(key(KeySpaces::App, "rec/b"), value("blue/1"),
                                         value("green/1")));
        set.Add(MetaStoreUpdate::MakePut(key(KeySpaces::App, "rec/c"), value("pink/2"),
                                         value("pink/1")));
        set.Add(
            MetaStoreUpdate::MakePut(key(KeySpaces::App, "rec/d"), value("/1"), value("grey/1")));
        set.Add(MetaStoreUpdate::MakeDelete(key(KeySpaces::App, "rec/e"), BoxedValue(),
                                            value("white")));
        set.Add(MetaStoreUpdate::MakePut(key(KeySpaces::App, "other/x"), value("red")));
        set.Add(MetaStoreUpdate::MakePut(key(KeySpaces::CacheRange, "range/1"), value("t5"),
                                         value("t4")));
        set.Add(MetaStoreUpdate::MakePut(key(KeySpaces::CacheRange, "range/2"), value("t6")));
        set.Add(MetaStoreUpdate::MakeDelete(key(KeySpaces::CacheRange, "range/3"), BoxedValue(),
                                            value("t1")));
        set.Add(MetaStoreUpdate::MakePut(key(KeySpaces::VerModTime, "rec/a"), value("v2"),
                                         value("v1")));
        set.Add(
            MetaStoreUpdate::MakePut(key(KeySpaces::Counters, "count"), value("7"), value("6")));
        set.Add(MetaStoreUpdate::MakePut(key(KeySpaces::Checksum, "sum"), value("x")));
        return set;
    };
    const auto indexed = [&](const std::vector<StageIndexBuilder>& indexes) {
        MetaStoreIndex stage(Logger("MetaStore"));
        stage.Init();
        for (const StageIndexBuilder& index : indexes)
        {
            stage.RegisterIndex(index);
        }
        MetaStoreUpdates set = makeSet();
        stage.CommitUpdates({&set});
        return Written(set);
    };

    const std::vector<std::string> expected = indexed(unnamed);
    EXPECT_EQ(indexed(named), expected);
    // Every index added updates of its own, and the set holds more than the records.
    const std::size_t records = makeSet().Size();
    EXPECT_EQ(expected.size(), records + 11);
}

} // namespace

} // namespace IndexStageTestLocal
