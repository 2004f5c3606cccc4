#include "Metadata/FileSystemStoredProcs.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/FileSystem/FsEntry.h"
#include "Common/ThrownMessage.h"
#include "Metadata/FileSystemProcNames.h"
#include "Metadata/KvHelpers/DirListingKvHelper.h"
#include "Metadata/KvHelpers/NodeAttrBase.h"
#include "Metadata/KvHelpers/NodeBwdBase.h"
#include "Metadata/KvHelpers/NodeFwdBase.h"
#include "Metadata/KvHelpers/NodeMetaBase.h"
#include "Metadata/ManagerStoreTestSupport.h"
#include "Metadata/MetadataTestSupport.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace FileSystemStoredProcsTestLocal {

using namespace MetadataTest;

namespace {

constexpr NodeId Self = 1;
constexpr NodeId Other = 2;
constexpr std::int32_t Live = -1;

FileMetadata Meta(std::uint64_t size)
{
    return FileMetadata{size, 100 + size, 200 + size, TieringData{}};
}

// One listed entry: its row key and the texts of its four row parts.
struct Row
{
    std::string key;
    std::string fwdValue;
    std::string metadata;
    std::string ownerAndMode;
    std::string attributes;

    friend bool operator==(const Row&, const Row&) = default;
};

std::ostream& operator<<(std::ostream& stream, const Row& row)
{
    return stream << row.key << " | " << row.fwdValue << " | " << row.metadata << " | "
                  << row.ownerAndMode << " | " << row.attributes;
}

// A client store with the procedures registered for node 1, and a directory whose entries the
// tests write record by record.
class FileSystemStoredProcsTest : public ::testing::TestWithParam<StoreLayout>
{
protected:
    FileSystemStoredProcsTest()
        : filespace(GetParam().version)
        , store(GetParam().version, GetParam().lmdb ? OpenLmdb(folder.Path()) : nullptr)
    {
        store.client.OnActor([this](ClientMetaStoreActor& actor) {
            FileSystemStoredProcs::Register(actor, store.helper, Self, true);
        });
    }

    bool TwoIds() const { return GetParam().version >= FilespaceVersion::V11; }

    // A file entry of the directory with its forward record; its node records are the test's.
    FileId AddEntry(const std::string& name, std::uint64_t counter,
                    FsEntry::Type type = FsEntry::Type::File, const FileId& parent = Dir())
    {
        const FileId file(NodeId(3u), counter);
        const LinkId link = TwoIds() ? LinkId(NodeId(4u), counter) : file;
        const std::string encrypted = "encrypted " + name;
        const std::string key(32, 'k');
        const std::optional<MemRange> bwd =
            type == FsEntry::Type::Directory ? std::optional<MemRange>(Bytes(key)) : std::nullopt;
        const Tuple value = store.Helper().GetFwdHelper().MakeValue(
            FwdValueParams(Bytes(encrypted), link, file, static_cast<std::uint8_t>(type),
                           Bytes(key), bwd, Bytes(key), MemRange(), false));
        Put(FwdKey(name, parent), value);
        if (parent == Dir())
        {
            fwdValues[name] = Text(value);
        }
        return file;
    }

    FileId AddFile(const std::string& name, std::uint64_t counter)
    {
        const FileId file = AddEntry(name, counter);
        PutGlobal(file, Meta(counter));
        return file;
    }

    Tuple FwdKey(const std::string& name, const FileId& parent = Dir()) const
    {
        return NodeKvHelper::FwdBase::MakeKey(parent, Bytes(FakeNameHmac(name)));
    }

    static FileId Dir() { return FileId(NodeId(5u), 77); }

    void Put(const ConstTuple& key, const ConstTuple& value)
    {
        store.OnOwner([&] {
            auto batch = store.Store().CreateWriteBatch();
            batch->Put(key, value);
            store.Store().Commit(batch);
        });
    }

    void PutGlobal(const FileId& file, const FileMetadata& metadata)
    {
        Put(NodeKvHelper::MetaBase::MakeGlobalMetadataKey(file), MetaValue(metadata));
    }

    void PutLocal(const FileId& file, NodeId node, const FileMetadata& metadata)
    {
        Put(NodeKvHelper::MetaBase::MakeLocalMetadataKey(file, node), MetaValue(metadata));
    }

    Tuple MetaValue(const FileMetadata& metadata) const
    {
        return store.Helper().GetMetaHelper().MakeMetadataValue(metadata);
    }

    // What a stored metadata record of these bytes reads back as.
    std::string StoredMeta(const FileId& file, NodeId node, bool local)
    {
        const Tuple key = local ? NodeKvHelper::MetaBase::MakeLocalMetadataKey(file, node)
                                : NodeKvHelper::MetaBase::MakeGlobalMetadataKey(file);
        return store.OnOwner([&] {
            auto iterator = store.Store().GetIterator(KeyRangeQuery(TupleRange(key, key)));
            return iterator->IsValid() ? Text(iterator->GetValue()) : std::string("<none>");
        });
    }

    void PutAttribute(const FileId& file, const std::string& name, AttributeVisibility visibility,
                      const std::string& bytes)
    {
        Put(NodeKvHelper::AttrBase::MakeKey(FsEntryAttribute{file, name, visibility}),
            NodeKvHelper::AttrBase::MakeValue(Bytes(bytes)));
    }

    MetaStoreProcResult Invoke(const ProcParams& params)
    {
        return store.client.Call(&MetaStoreBase::InvokeProc, params);
    }

    MetaStoreProcResult ReadPage(const ConstTuple& cursor, std::uint64_t maxEntries)
    {
        return Invoke(
            FileSystemStoredProcs::MakeReadDirParams(Dir(), Live, Self, cursor, maxEntries));
    }

    static std::vector<Row> Rows(const MetaStoreProcResult& result)
    {
        std::vector<Row> rows;
        if (result.data.empty())
        {
            return rows;
        }
        EXPECT_EQ(result.data.size(), 1u);
        TupleIterator& records = *result.data[0].data;
        for (records.MoveFirst(); records.IsValid(); records.MoveNext())
        {
            const ConstTuple value = records.GetValue();
            rows.push_back(Row{Text(records.GetKey()), Text(GetListingFwdValue(value)),
                               Text(GetListingMetadata(value)),
                               Text(GetListingSystemAttributes(value)),
                               Text(GetListingAttributes(value))});
        }
        return rows;
    }

    // The row of an entry without attributes: both attribute tuples empty.
    Row Plain(const std::string& name, const FileId& file, NodeId metaNode = 0)
    {
        return Row{Text(MakeDirListingKey(Dir(), Bytes(FakeNameHmac(name)))), fwdValues.at(name),
                   StoredMeta(file, metaNode, metaNode != 0), "()", "()"};
    }

    static std::string Text(const ConstTuple& tuple) { return tuple.ToString(); }

    ScopedKeyStackVersion keyStack{KeyStackVersion::V3};
    ScopedFilespaceVersion filespace;
    ScopedTempFolder folder;
    ManagerStore store;
    std::map<std::string, std::string> fwdValues;
};

INSTANTIATE_TEST_SUITE_P(Layouts, FileSystemStoredProcsTest,
                         ::testing::Values(StoreLayout{"V10Memory", FilespaceVersion::V10, false},
                                           StoreLayout{"V11Memory", FilespaceVersion::V11, false},
                                           StoreLayout{"V11Lmdb", FilespaceVersion::V11, true}),
                         StoreLayoutName);

// Pages of any size concatenate to the whole listing; each page but the last hands out the
// forward key of the next entry as its cursor, and the cursor starts the next page there.
TEST_P(FileSystemStoredProcsTest, PagesConcatenateToTheWholeDirectory)
{
    const std::vector<std::string> names{"a", "b", "c", "d", "e"};
    std::vector<Row> whole;
    for (std::uint64_t i = 0; i < names.size(); ++i)
    {
        whole.push_back(Plain(names[i], AddFile(names[i], i + 1)));
    }
    // An entry of another directory stays out of every page.
    PutGlobal(AddEntry("a", 9, FsEntry::Type::File, FileId(NodeId(5u), 78)), Meta(9));

    const struct
    {
        std::uint64_t maxEntries;
        std::vector<std::size_t> pageSizes;
    } cases[] = {{5, {5}}, {2, {2, 2, 1}}, {4, {4, 1}}, {ProcParams::Unlimited, {5}}, {9, {5}}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.maxEntries);
        std::vector<Row> joined;
        std::vector<std::size_t> sizes;
        Tuple cursor;
        do
        {
            const MetaStoreProcResult page = ReadPage(cursor, c.maxEntries);
            const std::vector<Row> rows = Rows(page);
            joined.insert(joined.end(), rows.begin(), rows.end());
            sizes.push_back(rows.size());
            cursor = FileSystemStoredProcs::GetReadDirCursor(page);
            if (!cursor.IsEmpty())
            {
                EXPECT_EQ(Text(cursor), Text(FwdKey(names[joined.size()])));
            }
        } while (!cursor.IsEmpty() && sizes.size() < 10);
        EXPECT_EQ(sizes, c.pageSizes);
        EXPECT_EQ(joined, whole);
    }
}

TEST_P(FileSystemStoredProcsTest, AnEmptyDirectoryGivesNoRowsAndNoCursor)
{
    const MetaStoreProcResult page = ReadPage(Tuple(), 10);
    EXPECT_TRUE(page.data.empty());
    EXPECT_TRUE(FileSystemStoredProcs::GetReadDirCursor(page).IsEmpty());
}

// This node's local record wins over the global one, another node's local record never counts,
// and an entry without a record that counts is left out of its page but uses up its place.
TEST_P(FileSystemStoredProcsTest, ChoosesThisNodesMetadataAndSkipsEntriesWithout)
{
    const FileId own = AddEntry("a", 1);
    PutGlobal(own, Meta(1));
    PutLocal(own, Self, Meta(11));
    const FileId foreign = AddEntry("b", 2);
    PutGlobal(foreign, Meta(2));
    PutLocal(foreign, Other, Meta(22));
    const FileId orphan = AddEntry("c", 3);
    PutLocal(orphan, Other, Meta(33));
    const FileId last = AddFile("d", 4);

    const MetaStoreProcResult first = ReadPage(Tuple(), 3);
    EXPECT_EQ(Rows(first), (std::vector<Row>{Plain("a", own, Self), Plain("b", foreign)}));
    EXPECT_EQ(Text(FileSystemStoredProcs::GetReadDirCursor(first)), Text(FwdKey("d")));
    const MetaStoreProcResult second = ReadPage(FileSystemStoredProcs::GetReadDirCursor(first), 3);
    EXPECT_EQ(Rows(second), std::vector<Row>{Plain("d", last)});
    EXPECT_TRUE(FileSystemStoredProcs::GetReadDirCursor(second).IsEmpty());
}

// The children's records are read in the order of their ids, which runs against the order of
// the names here; the rows still come in the names' order, each with its own child's records, and
// an entry without metadata in the middle is left out without shifting the others.
TEST_P(FileSystemStoredProcsTest, RowsKeepTheNamesOrderWhateverTheIdsOrder)
{
    const std::vector<std::pair<std::string, std::uint64_t>> entries{
        {"a", 50}, {"b", 30}, {"c", 10}, {"d", 40}, {"e", 20}, {"f", 5}};
    std::vector<Row> expected;
    for (const auto& [name, counter] : entries)
    {
        if (name == "c")
        {
            AddEntry(name, counter);
            continue;
        }
        expected.push_back(Plain(name, AddFile(name, counter)));
    }
    EXPECT_EQ(Rows(ReadPage(Tuple(), ProcParams::Unlimited)), expected);
    const MetaStoreProcResult first = ReadPage(Tuple(), 4);
    EXPECT_EQ(Rows(first), (std::vector<Row>{expected[0], expected[1], expected[2]}));
    EXPECT_EQ(Text(FileSystemStoredProcs::GetReadDirCursor(first)), Text(FwdKey("e")));
}

// Only the records that this node sees travel: visibilities -1, -2, -5 and its own node id. The
// mode ("$zr.g") and owner ("$zr.c") take their fixed places, a gap before the owner is a null
// element; every other attribute is a (name, value) pair in key order.
TEST_P(FileSystemStoredProcsTest, CarriesTheVisibleAttributesInTheirPlaces)
{
    const FileId both = AddFile("a", 1);
    PutAttribute(both, "$zr.c", Self, "owner");
    PutAttribute(both, "$zr.g", -2, "mode");
    PutAttribute(both, "user.x", -2, "x");
    PutAttribute(both, "com.apple.y", -5, "y");
    PutAttribute(both, "mine", Self, "m");
    PutAttribute(both, "plain", -1, "p");
    for (const AttributeVisibility hidden : {-3, -4, static_cast<AttributeVisibility>(Other)})
    {
        PutAttribute(both, "hidden", hidden, "h");
        PutAttribute(both, "$zr.g", hidden, "other mode");
    }
    const FileId ownerOnly = AddFile("b", 2);
    PutAttribute(ownerOnly, "$zr.c", -1, "owner");
    const FileId invisible = AddFile("c", 3);
    PutAttribute(invisible, "$zr.c", Other, "owner");
    PutAttribute(invisible, "note", -4, "n");

    const auto value = [](const std::string& bytes) {
        return NodeKvHelper::AttrBase::MakeValue(Bytes(bytes));
    };
    const auto pair = [&value](const std::string& name, const std::string& bytes) {
        return GetParam().version >= FilespaceVersion::V4 ? MakeAdaptiveTuple(name, value(bytes))
                                                          : MakeTuple(name, value(bytes));
    };
    const auto tuple = [](const auto&... elements) { return MakeAdaptiveTuple(elements...); };

    Row expectedBoth = Plain("a", both);
    expectedBoth.ownerAndMode = Text(tuple(value("mode"), value("owner")));
    expectedBoth.attributes = Text(tuple(pair("com.apple.y", "y"), pair("mine", "m"),
                                         pair("plain", "p"), pair("user.x", "x")));
    Row expectedOwner = Plain("b", ownerOnly);
    expectedOwner.ownerAndMode = Text(tuple(TupleElement::Empty(), value("owner")));
    EXPECT_EQ(Rows(ReadPage(Tuple(), 10)),
              (std::vector<Row>{expectedBoth, expectedOwner, Plain("c", invisible)}));
}

// The entry limit and the cursor come from the caller: a limit of 0 would never advance a pager,
// and a cursor that is no entry key of the directory would read other records.
TEST_P(FileSystemStoredProcsTest, RefusesALimitOfZeroAndForeignCursors)
{
    AddFile("a", 1);
    AddFile("b", 2);
    EXPECT_EQ(ThrownMessage<InvalidArgumentException>([&] { ReadPage(Tuple(), 0); }),
              "ReadDir needs an entry limit above 0.");

    const FileId other(NodeId(5u), 78);
    Tuple extended = FwdKey("a");
    extended.Append(TupleElement::FromUInt8(1));
    const Tuple cursors[] = {
        FwdKey("a", other),
        NodeKvHelper::FwdBase::MakeDirPrefix(Dir()),
        extended,
        MakeTuple(std::uint8_t{2}, Dir(), std::uint8_t{40}, std::string("a")),
        MakeTuple(std::uint8_t{2}, Dir(), std::uint8_t{30}, Bytes(FakeNameHmac("a"))),
        NodeKvHelper::MetaBase::MakeGlobalMetadataKey(Dir()),
        MakeTuple(std::uint8_t{2}),
        TupleFromHex("02 05 FF"),
    };
    for (const Tuple& cursor : cursors)
    {
        SCOPED_TRACE(Text(cursor));
        EXPECT_EQ(ThrownMessage<InvalidArgumentException>([&] { ReadPage(cursor, 1); }),
                  "ReadDir cursor is not an entry key of the directory.");
    }
    // A missing key element is the caller's fault too; the directory reads as before.
    EXPECT_THROW(Invoke(ProcParams(FileSystemProcNames::ReadDir, MakeTuple(Dir()), Tuple())),
                 std::out_of_range);
    EXPECT_EQ(Rows(ReadPage(Tuple(), 5)).size(), 2u);
}

// The forward value of the one entry, and with attributes wanted those this node sees, read at
// the request's snapshot.
TEST_P(FileSystemStoredProcsTest, GetEntryInfoAnswersTheEntryAndItsVisibleAttributes)
{
    const FileId file = AddFile("a", 1);
    PutAttribute(file, "plain", -1, "p");
    PutAttribute(file, "plain", Other, "theirs");
    PutAttribute(file, "user.x", -2, "x");
    PutAttribute(file, "zz", -3, "z");
    PutAttribute(file, "zz", Self, "mine");
    const auto info = [this](const std::string& name, bool attributes) {
        return Invoke(
            FileSystemStoredProcs::MakeGetEntryInfoParams(FwdKey(name), Live, attributes));
    };

    const MetaStoreProcResult plain = info("a", false);
    ASSERT_TRUE(FileSystemStoredProcs::GetEntryInfoValue(plain));
    EXPECT_EQ(Text(*FileSystemStoredProcs::GetEntryInfoValue(plain)), fwdValues.at("a"));
    EXPECT_TRUE(plain.data.empty());

    const MetaStoreProcResult full = info("a", true);
    EXPECT_EQ(Text(*FileSystemStoredProcs::GetEntryInfoValue(full)), fwdValues.at("a"));
    ASSERT_EQ(full.data.size(), 1u);
    std::vector<std::string> attributes;
    TupleIterator& records = *full.data[0].data;
    for (records.MoveFirst(); records.IsValid(); records.MoveNext())
    {
        FsEntryAttribute parsed;
        NodeKvHelper::AttrBase::ParseKey(records.GetKey(), parsed);
        EXPECT_EQ(parsed.fileId, file);
        attributes.push_back(parsed.name + "@" + std::to_string(parsed.visibility));
    }
    EXPECT_EQ(attributes, (std::vector<std::string>{"plain@-1", "user.x@-2", "zz@1"}));

    const MetaStoreProcResult absent = info("b", true);
    EXPECT_FALSE(FileSystemStoredProcs::GetEntryInfoValue(absent));
    EXPECT_TRUE(absent.data.empty());
    EXPECT_THROW(Invoke(ProcParams(FileSystemProcNames::GetEntryInfo,
                                   MakeTuple(std::uint32_t{1}, std::uint32_t{2},
                                             std::uint32_t{0xFFFFFFFF}, std::uint8_t{0}),
                                   Tuple())),
                 InvalidArgumentException);
}

TEST_P(FileSystemStoredProcsTest, NamesStayRegisteredAndRefreshIsOnlyForTheLiveStore)
{
    EXPECT_EQ(ThrownMessage<InternalErrorException>([this] {
                  store.client.OnActor([this](ClientMetaStoreActor& actor) {
                      FileSystemStoredProcs::Register(actor, store.helper, Self, false);
                  });
              }),
              "A procedure with this name is already registered.");
    const std::vector<FileSystemStoredProcs::NamedProcedure> snapshotSet =
        FileSystemStoredProcs::MakeProcedures(store.helper, Self, false);
    ASSERT_EQ(snapshotSet.size(), 2u);
    EXPECT_EQ(snapshotSet[0].name, "GetEntryInfo");
    EXPECT_EQ(snapshotSet[1].name, "ReadDir");
    EXPECT_EQ(FileSystemStoredProcs::MakeProcedures(store.helper, Self, true).back().name,
              "RefreshDir");
}

} // namespace
} // namespace FileSystemStoredProcsTestLocal
