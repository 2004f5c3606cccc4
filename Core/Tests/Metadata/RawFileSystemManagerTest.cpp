/*
 * Checks how the raw file-system manager walks, reads and purges entry records whose names stay
 * encrypted. The fixture builds a small tree by committing forward records, and the store derives
 * from them the backward records that lookups by link id read. The tests call the manager through
 * store.OnOwner and compare ids, types and hex keys with values computed by the same helpers that
 * wrote the records. Parents are named by link id while enumerated entries report file ids, a
 * difference that shows from version 11. The last test covers which class the factory builds for a
 * version.
 */
#include "Metadata/RawFileSystemManager.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/LogCapture.h"
#include "Common/ScopedFilespaceVersion.h"
#include "Common/ScopedKeyStackVersion.h"
#include "Common/ThrownMessage.h"
#include "Metadata/KvHelpers/NodeFwdBase.h"
#include "Metadata/ManagerStoreTestSupport.h"
#include "Metadata/MetadataTestSupport.h"
#include "Metadata/V4/RawFileSystemManager.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace RawFileSystemManagerTestLocal {

using namespace MetadataTest;

namespace {

constexpr auto Dir = FsEntry::Type::Directory;
constexpr auto File = FsEntry::Type::File;

// One entry of the sample tree: from version 11 its link id and file id differ.
struct Entry
{
    std::string name;
    // The id that children's forward keys and the entry's own backward record go by.
    LinkId link;
    // The id that an enumeration reports; before version 11 it equals the link id.
    FileId file;
    FsEntry::Type type;
};

// Filler of exactly 32 bytes that tells purpose and name apart: "fwd" and "a" give "fwd:a" and 27
// dots. Longer text is cut at 32 bytes, so keep names short enough to stay distinct.
std::string KeyBytes(const std::string& what, const std::string& name)
{
    std::string bytes = what + ":" + name;
    bytes.resize(32, '.');
    return bytes;
}

// The sample tree under the filespace root, in the child order of the records:
//   root / a (dir) / b (dir) / f2 (file)
//   root / a (dir) / f1 (file)
//   root / g (file)
class RawFileSystemManagerTest : public ::testing::TestWithParam<StoreLayout>
{
protected:
    // The members are built in declaration order: the filespace version is in force before the
    // store opens, and the manager gets a store that already exists.
    RawFileSystemManagerTest()
        : filespace(GetParam().version)
        , store(GetParam().version, GetParam().lmdb ? OpenLmdb(folder.Path()) : nullptr)
        , raw(store.Store(), store.Helper())
    {
        a = MakeEntry("a", 1, Dir);
        b = MakeEntry("b", 2, Dir);
        f1 = MakeEntry("f1", 3, File);
        f2 = MakeEntry("f2", 4, File);
        g = MakeEntry("g", 5, File);
        // Parents are named by link id, which is where the walks look for children. The order of
        // these puts does not matter, since children come back in key order.
        Put(FileId::Root(), a);
        Put(FileId::Root(), g);
        Put(a.link, b);
        Put(a.link, f1);
        Put(b.link, f2);
    }

    bool TwoIds() const { return GetParam().version >= FilespaceVersion::V11; }

    // The counter must be unique within a test, as it is the part of both ids that varies. For b
    // (counter 2), version 11 gives file id (3, 2) and link id (2, 2); version 10 uses (3, 2) for
    // both.
    Entry MakeEntry(const std::string& name, std::uint64_t counter, FsEntry::Type type) const
    {
        const FileId file(NodeId(3u), counter);
        return {name, TwoIds() ? LinkId(NodeId(2u), counter) : file, file, type};
    }

    Tuple FwdKey(const FileId& parent, const std::string& name) const
    {
        return NodeKvHelper::FwdBase::MakeKey(parent, Bytes(FakeNameHmac(name)));
    }

    // Commits one forward record and nothing else; the backward record that the read tests rely on
    // comes from the store's index. The parent need not exist or be a directory, which the damaged
    // and deep trees below make use of.
    void Put(const FileId& parent, const Entry& entry)
    {
        const std::string name = "encrypted " + entry.name;
        const std::string fwdKey = KeyBytes("fwd", entry.name);
        const std::string bwdKey = KeyBytes("bwd", entry.name);
        const std::string chainKey = KeyBytes("chain", entry.name);
        // A directory's record carries a backward key and a file's carries none, which the read
        // test checks again through f1.
        const std::optional<MemRange> bwd =
            entry.type == Dir ? std::optional<MemRange>(Bytes(bwdKey)) : std::nullopt;
        const Tuple value = store.Helper().GetFwdHelper().MakeValue(FwdValueParams(
            Bytes(name), entry.link, entry.file, static_cast<std::uint8_t>(entry.type),
            Bytes(fwdKey), bwd, Bytes(chainKey), MemRange(), false));
        const Tuple key = FwdKey(parent, entry.name);
        store.OnOwner([&] {
            auto batch = store.Store().CreateWriteBatch();
            batch->Put(key, value);
            store.Store().Commit(batch);
        });
    }

    // The enumerated entries as "id type key" texts, in their order.
    static std::vector<std::string> Texts(const std::vector<SubtreeEntry>& entries)
    {
        std::vector<std::string> texts;
        for (const SubtreeEntry& entry : entries)
        {
            // An enumeration leaves the parent id and the name unset, so the text is made of the
            // id, type and key alone.
            EXPECT_TRUE(entry.parentId.IsNil());
            EXPECT_TRUE(entry.name.empty());
            // The forward record's value comes with its key (a purge reads the shared flag).
            EXPECT_FALSE(entry.value.IsEmpty());
            texts.push_back(entry.id.ToString() + " " +
                            std::to_string(static_cast<int>(entry.type)) + " " + Hex(entry.key));
        }
        return texts;
    }

    // The text that Texts() gives for this entry. It mixes the two ids: on version 11, f2 under b
    // shows file id (3, 4), while its key is built from b's link id (2, 2).
    std::string Listed(const FileId& parent, const Entry& entry) const
    {
        return entry.file.ToString() + " " + std::to_string(static_cast<int>(entry.type)) + " " +
               Hex(FwdKey(parent, entry.name));
    }

    // With a null rootParent the manager has to find the parent through the root's backward
    // record; otherwise it searches the records of the given parent.
    std::vector<SubtreeEntry> Enumerate(const FileId& root, const FileId* rootParent = nullptr)
    {
        return store.OnOwner([&] { return raw.EnumerateSubtree(root, rootParent); });
    }

    bool InSubtree(const FileId& root, const FileId& id)
    {
        return store.OnOwner([&] { return raw.IsInSubtree(root, id); });
    }

    // Declaration order matters here: destruction runs backwards, so the manager goes before the
    // store it refers to, and the store before the folder that holds its LMDB files.
    ScopedKeyStackVersion keyStack{KeyStackVersion::V3};
    ScopedFilespaceVersion filespace;
    ScopedTempFolder folder;
    ManagerStore store;
    RawFileSystemManager raw;
    Entry a, b, f1, f2, g;
};

INSTANTIATE_TEST_SUITE_P(Layouts, RawFileSystemManagerTest,
                         ::testing::Values(StoreLayout{"V10Memory", FilespaceVersion::V10, false},
                                           StoreLayout{"V11Memory", FilespaceVersion::V11, false},
                                           StoreLayout{"V11Lmdb", FilespaceVersion::V11, true}),
                         StoreLayoutName);

// From version 11 a directory's children lie under its link id; the walk finds them there. The
// subtree's root is named by its file id or its link id; without its parent, by the id that its
// backward record is keyed by (the link id).
TEST_P(RawFileSystemManagerTest, EnumeratesPostOrderWithTheRootLast)
{
    const FileId root = FileId::Root();
    // Children precede their directory: f2 closes b, then comes b's sibling f1, and a is last.
    const std::vector<std::string> underA{Listed(b.link, f2), Listed(a.link, b), Listed(a.link, f1),
                                          Listed(root, a)};
    EXPECT_EQ(Texts(Enumerate(a.link)), underA);
    EXPECT_EQ(Texts(Enumerate(a.file, &root)), underA);
    EXPECT_EQ(Texts(Enumerate(f1.link)), std::vector<std::string>{Listed(a.link, f1)});
    const std::vector<std::string> underB{Listed(b.link, f2), Listed(a.link, b)};
    EXPECT_EQ(Texts(Enumerate(b.file, &a.link)), underB);
    EXPECT_EQ(Texts(Enumerate(b.link)), underB);
    // No record of the parent carries the id.
    EXPECT_TRUE(Enumerate(f2.file, &a.link).empty());
    EXPECT_TRUE(Enumerate(FileId(NodeId(8u), 8), &root).empty());
    // The filespace root has no backward record to find its parent by.
    EXPECT_THROW(Enumerate(root), InvalidKeyException);
    EXPECT_THROW(Enumerate(FileId(NodeId(8u), 8)), InvalidKeyException);
}

TEST_P(RawFileSystemManagerTest, IsInSubtreeOnlyStrictlyBelowTheRoot)
{
    const FileId root = FileId::Root();
    // An entry is not inside itself, and asking about the filespace root gives false rather than
    // an exception, although it has no backward record.
    const struct
    {
        FileId subtree;
        FileId id;
        bool expected;
    } cases[] = {
        {a.link, a.link, false}, {root, root, false},      {b.link, root, false},
        {root, f2.link, true},   {root, g.link, true},     {a.link, f2.link, true},
        {a.link, b.link, true},  {b.link, f1.link, false}, {a.link, g.link, false},
        {b.link, a.link, false},
    };
    for (const auto& test : cases)
    {
        EXPECT_EQ(InSubtree(test.subtree, test.id), test.expected)
            << test.subtree << " " << test.id;
    }
    // An id without a record is an error, not a plain "no".
    EXPECT_EQ(ThrownMessage<InvalidKeyException>([&] { InSubtree(a.link, FileId(NodeId(8u), 8)); }),
              "Invalid key.");
}

// Damaged records: a directory that lists an ancestor, and two entries that are each other's
// parent. Both walks end.
TEST_P(RawFileSystemManagerTest, CyclesEndTheWalksWithAWarning)
{
    // A second forward record for a, placed below its own child b. Since a now has two records,
    // the walk names the parent to start from the one under the filespace root.
    Put(b.link, Entry{"loop", a.link, a.file, Dir});
    LogCapture capture;
    const FileId root = FileId::Root();
    const std::vector<std::string> texts = Texts(Enumerate(a.file, &root));
    // The repeated directory is listed as "loop" but not entered again, so b, f1 and a still
    // follow once each.
    EXPECT_EQ(texts, (std::vector<std::string>{
                         Listed(b.link, f2), Listed(b.link, {"loop", a.link, a.file, Dir}),
                         Listed(a.link, b), Listed(a.link, f1), Listed(FileId::Root(), a)}));
    EXPECT_TRUE(capture.Contains(LogLevel::Warning, "met again"));

    const Entry x = MakeEntry("x", 20, Dir);
    const Entry y = MakeEntry("y", 21, Dir);
    // x and y lie under each other and never reach the filespace root, so even the root does not
    // contain them.
    Put(y.link, x);
    Put(x.link, y);
    EXPECT_FALSE(InSubtree(a.link, x.link));
    EXPECT_FALSE(InSubtree(FileId::Root(), y.link));
    EXPECT_TRUE(capture.Contains(LogLevel::Warning, "form a cycle"));
}

// A chain of directories far deeper than a fiber's 64 KiB stack could recurse through.
TEST_P(RawFileSystemManagerTest, DeepChainsAreWalkedWithoutRecursion)
{
    constexpr std::uint64_t depth = 1000;
    std::vector<Entry> chain;
    for (std::uint64_t level = 0; level < depth; ++level)
    {
        // Counters 100 to 1099 stay clear of the sample tree's 1 to 5.
        chain.push_back(MakeEntry("d" + std::to_string(level), 100 + level, Dir));
    }
    // The chain hangs below g, which is a file; the upward walk still passes through it to the
    // filespace root.
    Put(g.link, chain[0]);
    for (std::uint64_t level = 1; level < depth; ++level)
    {
        Put(chain[level - 1].link, chain[level]);
    }
    const std::vector<SubtreeEntry> entries = Enumerate(chain[0].link);
    ASSERT_EQ(entries.size(), depth);
    // Post-order puts the deepest directory, d999, first and the chain's top, d0, last.
    EXPECT_EQ(entries.front().id, chain.back().file);
    EXPECT_EQ(entries.back().id, chain.front().file);
    EXPECT_TRUE(InSubtree(chain[0].link, chain.back().link));
    EXPECT_TRUE(InSubtree(FileId::Root(), chain.back().link));
    EXPECT_FALSE(InSubtree(a.link, chain.back().link));
}

TEST_P(RawFileSystemManagerTest, ReadsBackwardRecordsAndChildren)
{
    // The name IV is the first 8 bytes of the name's HMAC followed by 4 zero bytes, 12 in all.
    const std::string ivOfB = FakeNameHmac("b").substr(0, 8) + std::string(4, '\0');
    // A failed ASSERT returns from this lambda, not from the test, and needs the lambda to return
    // void.
    store.OnOwner([&] {
        FileId parent;
        FsEntry::Type type{};
        std::string nameIv;
        MutableBuffer name, fwdKey, bwdKey, chainKey;
        ASSERT_TRUE(raw.ReadBwdRecordFull(b.link, &parent, &type, &nameIv, &name, &fwdKey, &bwdKey,
                                          &chainKey));
        EXPECT_EQ(parent, a.link);
        EXPECT_EQ(type, Dir);
        EXPECT_EQ(nameIv, ivOfB);
        EXPECT_EQ(Text(name), "encrypted b");
        EXPECT_EQ(Text(fwdKey), KeyBytes("fwd", "b"));
        EXPECT_EQ(Text(bwdKey), KeyBytes("bwd", "b"));
        EXPECT_EQ(Text(chainKey), KeyBytes("chain", "b"));

        // A file has no backward key of its own; null outputs are skipped.
        bwdKey = MutableBuffer(Bytes("stale"));
        ASSERT_TRUE(raw.ReadBwdRecordFull(f1.link, &parent, nullptr, nullptr, nullptr, nullptr,
                                          &bwdKey, nullptr));
        EXPECT_EQ(parent, a.link);
        EXPECT_EQ(bwdKey.GetSize(), 0u);

        name = MutableBuffer();
        fwdKey = MutableBuffer();
        ASSERT_TRUE(raw.ReadBwdRecord(f2.link, &parent, &nameIv, &name, &fwdKey));
        EXPECT_EQ(parent, b.link);
        EXPECT_EQ(nameIv, FakeNameHmac("f2").substr(0, 8) + std::string(4, '\0'));
        EXPECT_EQ(Text(name), "encrypted f2");
        EXPECT_EQ(Text(fwdKey), KeyBytes("fwd", "f2"));
        EXPECT_FALSE(raw.ReadBwdRecord(FileId(NodeId(8u), 8), &parent, &nameIv, &name, &fwdKey));

        const auto entry = raw.ReadFsEntry(b.link);
        EXPECT_EQ(entry.id, b.link);
        EXPECT_EQ(entry.parentId, a.link);
        EXPECT_EQ(entry.type, Dir);
        // Here an unknown id yields nil ids and type 0, where IsInSubtree and a walk without a
        // parent throw.
        const auto missing = raw.ReadFsEntry(FileId(NodeId(8u), 8));
        EXPECT_TRUE(missing.id.IsNil());
        EXPECT_TRUE(missing.parentId.IsNil());
        EXPECT_EQ(static_cast<int>(missing.type), 0);

        FsEntry::Type gType{};
        EXPECT_TRUE(raw.GetEntryParentAndType(g.link, &parent, &gType));
        EXPECT_EQ(parent, FileId::Root());
        EXPECT_EQ(gType, File);
        EXPECT_FALSE(raw.GetEntryParentAndType(FileId(NodeId(8u), 8), &parent, &gType));

        // The listing gives both ids of a child; the link id is the one to descend with.
        const auto children = raw.ListChildren(a.link);
        ASSERT_EQ(children.entries.size(), 2u);
        EXPECT_EQ(children.entries[0].linkId, b.link);
        EXPECT_EQ(children.entries[0].fileId, b.file);
        EXPECT_EQ(children.entries[0].type, Dir);
        EXPECT_EQ(children.entries[0].nameIv, ivOfB);
        EXPECT_EQ(Text(children.entries[0].encryptedName), "encrypted b");
        EXPECT_EQ(children.entries[1].fileId, f1.file);
        EXPECT_EQ(children.entries[1].type, File);
        EXPECT_TRUE(raw.ListChildren(f1.link).entries.empty());
    });
}

// As the file-system actor purges a subtree: every enumerated record deleted in order; the
// path index drops the backward records with them.
TEST_P(RawFileSystemManagerTest, PurgingASubtreeLeavesTheRest)
{
    store.OnOwner([&] {
        // The whole list is gathered before the first delete, so the deletes do not disturb the
        // walk. The order is f2, b, f1, a: no directory's record goes before those of its
        // children.
        for (const SubtreeEntry& entry : raw.EnumerateSubtree(a.link, nullptr))
        {
            raw.DeleteSubtreeEntry(entry);
        }
        EXPECT_TRUE(raw.ListChildren(a.link).entries.empty());
        EXPECT_TRUE(raw.ListChildren(b.link).entries.empty());
        FileId parent;
        MutableBuffer name;
        // Lookups by link id go through the backward records, so these show that the index
        // followed the deletes.
        EXPECT_FALSE(raw.ReadBwdRecord(f2.link, &parent, nullptr, &name, nullptr));
        EXPECT_FALSE(raw.ReadBwdRecord(a.link, &parent, nullptr, &name, nullptr));
        const auto rest = raw.ListChildren(FileId::Root());
        ASSERT_EQ(rest.entries.size(), 1u);
        EXPECT_EQ(rest.entries[0].fileId, g.file);
        EXPECT_TRUE(raw.ReadBwdRecord(g.link, &parent, nullptr, &name, nullptr));
    });
}

TEST(RawFileSystemManagerFactoryTest, BuildsTheManagerOfVersionsFourAndAbove)
{
    ScopedKeyStackVersion keyStack{KeyStackVersion::V3};
    ManagerStore store(FilespaceVersion::V11);
    // The store is of version 11 throughout; just the class of the manager is checked, and no
    // record is read.
    EXPECT_NE(
        dynamic_cast<V4::RawFileSystemManager*>(
            CreateRawFileSystemManager(FilespaceVersion::V4, store.Store(), store.Helper()).get()),
        nullptr);
    for (const FilespaceVersion version : {FilespaceVersion::V6, FilespaceVersion::V11})
    {
        const auto raw = CreateRawFileSystemManager(version, store.Store(), store.Helper());
        EXPECT_NE(dynamic_cast<RawFileSystemManager*>(raw.get()), nullptr);
    }
    // For an unknown version the factory goes by the filespace version in force, so this scope
    // must outlive the call below.
    ScopedFilespaceVersion known(FilespaceVersion::V10);
    EXPECT_NE(
        dynamic_cast<RawFileSystemManager*>(
            CreateRawFileSystemManager(FilespaceVersion::Unknown, store.Store(), store.Helper())
                .get()),
        nullptr);
}

} // namespace
} // namespace RawFileSystemManagerTestLocal
