#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "KeyStore/MemKeyStore/TupleMemKeyStore.h"
#include "Metadata/KvHelpers/KeyValueParseException.h"
#include "Metadata/KvHelpers/V3/PathKvHelper.h"
#include "Metadata/ManagerStoreTestSupport.h"
#include "Metadata/MetadataTestSupport.h"
#include "Metadata/RawFileSystemManager.h"
#include "Metadata/V3/RawFileSystemManager.h"
#include "Support/Actors/FiberSizedStack.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace V3RawFileSystemManagerTestLocal {

using namespace MetadataTest;

namespace {

using V3::PathKvHelper;
using Type = FsEntry::Type;
using SharedToList = PathKvHelper::SharedToList;

boost::uuids::uuid Principal(std::uint8_t fill)
{
    boost::uuids::uuid uuid;
    std::fill(uuid.begin(), uuid.end(), fill);
    return uuid;
}

FileId Id(std::uint64_t counter)
{
    return FileId(NodeId(1u), counter);
}

// A version-3 namespace written record by record as the version-3 managers write it, with
// stand-in ciphertexts: the raw manager reads no key, so the bytes need not decrypt. A name's
// hash is the name itself, so that names sort the forward records of a directory.
class V3RawTree : public ::testing::Test
{
protected:
    void PutFwd(const FileId& parent, const std::string& name, const FileId& id, Type type)
    {
        Put(PathKvHelper::MakeFwdKey(parent, Bytes(name)),
            PathKvHelper::MakeFwdValue(IvOf(name), Bytes("enc " + name), id, type));
    }

    void PutBwd(const FileId& id, const FileId& parent, const std::string& name,
                const SharedToList& sharedTo = {})
    {
        Put(PathKvHelper::MakeBwdKey(id),
            PathKvHelper::MakeBwdValue(parent, IvOf(name), Bytes("enc " + name),
                                       Bytes("key " + name), sharedTo));
    }

    // Both records, and the link record of a symbolic link.
    FileId Add(const FileId& parent, const std::string& name, Type type,
               const SharedToList& sharedTo = {})
    {
        const FileId id = Id(++counter);
        PutFwd(parent, name, id, type);
        PutBwd(id, parent, name, sharedTo);
        if (type == Type::Link)
        {
            Put(PathKvHelper::MakeLinkKey(id), PathKvHelper::MakeLinkValue("iv", Bytes("target")));
        }
        return id;
    }

    void Put(const Tuple& key, const Tuple& value)
    {
        auto batch = store.CreateWriteBatch();
        batch->Put(key, value);
        store.Commit(batch);
    }

    // Every key of the path space, in order.
    std::vector<std::string> Keys() const
    {
        std::vector<std::string> keys;
        const auto iterator =
            store.GetIterator(KeyRangeQuery::FromRange(PathKvHelper::PathSpaceRange()));
        for (; iterator->IsValid(); iterator->MoveNext())
        {
            keys.push_back(Hex(iterator->GetKey()));
        }
        return keys;
    }

    static std::string IvOf(const std::string& name) { return "iv-" + name + "-iv-iv-iv"; }

    static std::vector<FileId> IdsOf(const std::vector<SubtreeEntry>& entries)
    {
        std::vector<FileId> ids;
        for (const SubtreeEntry& entry : entries)
        {
            ids.push_back(entry.id);
        }
        return ids;
    }

    ScopedKeyStackVersion keyStack{KeyStackVersion::V1};
    ScopedFilespaceVersion filespace{FilespaceVersion::V3};
    TupleMemKeyStore store;
    V3::RawFileSystemManager raw{store};
    std::uint64_t counter = 100;
};

using V3RawFileSystemManagerTest = V3RawTree;

// The walk reports children before their directory, in key order, the root last; each entry
// with its forward key, its parent, its backward key and its shares.
TEST_F(V3RawFileSystemManagerTest, ChildrenComeBeforeTheirDirectoryAndTheRootLast)
{
    const FileId top = Add(FileId::Root(), "top", Type::Directory, {Principal(7)});
    const FileId b = Add(top, "b", Type::File);
    const FileId sub = Add(top, "c-sub", Type::Directory);
    const FileId deep = Add(sub, "deep", Type::Link);
    const FileId empty = Add(top, "d-empty", Type::Directory);
    const FileId a = Add(top, "a", Type::File);
    Add(FileId::Root(), "sibling", Type::File);

    for (const bool withParent : {false, true})
    {
        SCOPED_TRACE(withParent);
        const FileId parent = FileId::Root();
        const std::vector<SubtreeEntry> entries =
            raw.EnumerateSubtree(top, withParent ? &parent : nullptr);
        EXPECT_EQ(IdsOf(entries), (std::vector<FileId>{a, b, deep, sub, empty, top}));
        ASSERT_EQ(entries.size(), 6u);
        const SubtreeEntry& root = entries.back();
        EXPECT_EQ(root.type, Type::Directory);
        EXPECT_EQ(root.parentId, FileId::Root());
        EXPECT_EQ(Hex(root.key), Hex(PathKvHelper::MakeFwdKey(FileId::Root(), Bytes("top"))));
        EXPECT_EQ(Hex(root.bwdKey), Hex(PathKvHelper::MakeBwdKey(top)));
        EXPECT_EQ(root.sharedTo, SharedToList{Principal(7)});
        EXPECT_TRUE(root.value.IsEmpty());
        EXPECT_EQ(entries[2].type, Type::Link);
        EXPECT_EQ(entries[2].parentId, sub);
        EXPECT_TRUE(entries[2].sharedTo.empty());
    }

    // A file alone is its own subtree.
    const std::vector<SubtreeEntry> file = raw.EnumerateSubtree(b, nullptr);
    ASSERT_EQ(file.size(), 1u);
    EXPECT_EQ(file[0].id, b);
    EXPECT_EQ(file[0].parentId, top);
    EXPECT_EQ(Hex(file[0].bwdKey), Hex(PathKvHelper::MakeBwdKey(b)));
}

// A directory moved away by another client can leave its old forward record behind: that
// record is not the entry's place and is left out, but the children it leads to are listed.
// An entry without a backward record is listed bare, and deleting it removes only what it has.
TEST_F(V3RawFileSystemManagerTest, StaleAndHalfWrittenEntriesAndWhatTheirDeletionRemoves)
{
    const FileId top = Add(FileId::Root(), "top", Type::Directory);
    const FileId elsewhere = Add(FileId::Root(), "elsewhere", Type::Directory);
    const FileId moved = Add(elsewhere, "moved", Type::Directory);
    PutFwd(top, "old-name", moved, Type::Directory);
    const FileId child = Add(moved, "child", Type::File);
    const FileId orphanLink = Id(++counter);
    PutFwd(top, "link", orphanLink, Type::Link);
    Put(PathKvHelper::MakeLinkKey(orphanLink), PathKvHelper::MakeLinkValue("iv", Bytes("t")));

    const std::vector<SubtreeEntry> entries = raw.EnumerateSubtree(top, nullptr);
    EXPECT_EQ(IdsOf(entries), (std::vector<FileId>{orphanLink, child, top}));
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_TRUE(entries[0].parentId.IsNil());
    EXPECT_TRUE(entries[0].bwdKey.IsEmpty());
    EXPECT_EQ(entries[1].parentId, moved);

    const std::vector<std::string> before = Keys();
    raw.DeleteFsEntry(entries[0]);
    std::vector<std::string> expected = before;
    std::erase(expected, Hex(PathKvHelper::MakeFwdKey(top, Bytes("link"))));
    std::erase(expected, Hex(PathKvHelper::MakeLinkKey(orphanLink)));
    EXPECT_EQ(Keys(), expected);

    // Through the interface: the forward, backward and link records of a whole link.
    const FileId link = Add(top, "whole-link", Type::Link);
    const std::vector<SubtreeEntry> whole = raw.EnumerateSubtree(link, nullptr);
    ASSERT_EQ(whole.size(), 1u);
    static_cast<RawFileSystemManagerBase&>(raw).DeleteSubtreeEntry(whole[0]);
    EXPECT_EQ(Keys(), expected);
}

// Damaged records can lead a directory back to itself or to an ancestor: the walk ends, lists
// the record that closes the loop once (when it is the entry's place) and walks nothing twice.
TEST_F(V3RawFileSystemManagerTest, ACycleOfForwardRecordsEndsTheWalk)
{
    const FileId top = Add(FileId::Root(), "top", Type::Directory);
    const FileId inner = Add(top, "inner", Type::Directory);
    const FileId file = Add(inner, "file", Type::File);
    PutFwd(inner, "back-to-top", top, Type::Directory);
    const FileId loop = Add(inner, "loop", Type::Directory);
    PutFwd(loop, "itself", loop, Type::Directory);
    PutBwd(loop, loop, "itself");

    const std::vector<SubtreeEntry> entries = raw.EnumerateSubtree(top, nullptr);
    // The record of top under inner is stale (top lives under the root) and is left out; the
    // loop's own record under itself is now its place, while the one under inner is stale.
    EXPECT_EQ(IdsOf(entries), (std::vector<FileId>{file, loop, inner, top}));
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[1].parentId, loop);
}

// Fibers run on 64 KiB stacks: a tree deeper than a recursive walk could take on one is walked
// whole on such a stack.
TEST_F(V3RawFileSystemManagerTest, ADeepTreeIsWalkedOnAFibersStack)
{
    constexpr std::size_t Depth = 4000;
    const FileId top = Add(FileId::Root(), "top", Type::Directory);
    FileId current = top;
    for (std::size_t level = 0; level < Depth; ++level)
    {
        current = Add(current, "level", Type::Directory);
    }
    const FileId leaf = Add(current, "leaf", Type::File);

    const std::vector<bool> answers = ActorsTest::AnswersOnAFibersStack({[&] {
        const std::vector<SubtreeEntry> entries = raw.EnumerateSubtree(top, nullptr);
        return entries.size() == Depth + 2 && entries.front().id == leaf &&
               entries.back().id == top;
    }});
    EXPECT_EQ(answers, std::vector<bool>{true});
}

TEST_F(V3RawFileSystemManagerTest, ParentLinksListingsAndTypesReadTheStoredBytes)
{
    const FileId top = Add(FileId::Root(), "top", Type::Directory);
    const FileId file = Add(top, "file", Type::File);
    const FileId link = Add(top, "link", Type::Link);
    // An entry whose backward record carries no key.
    const FileId bare = Id(++counter);
    PutFwd(top, "bare", bare, Type::File);
    Put(PathKvHelper::MakeBwdKey(bare),
        PathKvHelper::MakeBwdValue(top, IvOf("bare"), Bytes("enc bare"), MemRange(), {}));

    FileId parent;
    std::string iv;
    MutableBuffer name;
    MutableBuffer key;
    ASSERT_TRUE(raw.TryGetParentKeyInfo(file, &parent, &iv, &name, &key));
    EXPECT_EQ(parent, top);
    EXPECT_EQ(iv, IvOf("file"));
    EXPECT_EQ(Text(name), "enc file");
    EXPECT_EQ(Text(key), "key file");
    ASSERT_TRUE(raw.ReadBwdRecord(bare, &parent, nullptr, nullptr, &key));
    EXPECT_TRUE(Text(key).empty());

    const RawFileSystemManagerBase::ListChildrenResult listing = raw.ListChildren(top);
    EXPECT_FALSE(listing.iteratorFlag);
    ASSERT_EQ(listing.entries.size(), 3u);
    const std::vector<std::tuple<std::string, FileId, Type>> expected{
        {"bare", bare, Type::File}, {"file", file, Type::File}, {"link", link, Type::Link}};
    for (std::size_t index = 0; index < expected.size(); ++index)
    {
        const auto& [childName, id, type] = expected[index];
        const RawChildEntry& entry = listing.entries[index];
        EXPECT_EQ(Text(entry.encryptedName), "enc " + childName);
        EXPECT_EQ(entry.nameIv, IvOf(childName));
        EXPECT_EQ(entry.fileId, id);
        EXPECT_EQ(entry.linkId, id);
        EXPECT_EQ(entry.type, type);
    }

    Type type{};
    ASSERT_TRUE(raw.TryGetFsEntryType(link, &parent, &type));
    EXPECT_EQ(parent, top);
    EXPECT_EQ(type, Type::Link);
}

// Missing records answer an empty list or false and leave the outputs; the two operations this
// layout cannot answer fail whatever they are asked.
TEST_F(V3RawFileSystemManagerTest, MissingRecordsAnswerNothingAndTwoOperationsAreRefused)
{
    const FileId top = Add(FileId::Root(), "top", Type::Directory);
    const FileId unknown = Id(999);
    const FileId other = Add(FileId::Root(), "other", Type::Directory);
    // A backward record without the forward record it names.
    const FileId lost = Id(++counter);
    PutBwd(lost, top, "lost");

    EXPECT_TRUE(raw.EnumerateSubtree(unknown, nullptr).empty());
    EXPECT_TRUE(raw.EnumerateSubtree(top, &other).empty());
    EXPECT_TRUE(raw.EnumerateSubtree(lost, nullptr).empty());
    FileId parent = other;
    std::string iv = "kept";
    EXPECT_FALSE(raw.TryGetParentKeyInfo(unknown, &parent, &iv, nullptr, nullptr));
    EXPECT_EQ(parent, other);
    EXPECT_EQ(iv, "kept");
    Type type{};
    EXPECT_FALSE(raw.TryGetFsEntryType(unknown, &parent, &type));
    EXPECT_FALSE(raw.GetEntryParentAndType(lost, &parent, &type));
    EXPECT_TRUE(raw.ListDirRecords(unknown).entries.empty());

    const auto refused = [](auto&& call) {
        try
        {
            call();
        }
        catch (const NotImplementedException& error)
        {
            return std::string(dynamic_cast<const ExceptionWrapperBase&>(error).GetWhat());
        }
        return std::string("no failure");
    };
    EXPECT_EQ(refused([&] { raw.IsInSubtree(top, other); }), "This operation is not implemented.");
    EXPECT_EQ(refused([&] { raw.ReadFsEntry(top); }), "This operation is not implemented.");
}

// A forward record that lacks elements ends the walk with the parser's error.
TEST_F(V3RawFileSystemManagerTest, AMalformedForwardRecordFailsTheWalk)
{
    const FileId top = Add(FileId::Root(), "top", Type::Directory);
    Add(top, "good", Type::File);
    Tuple shortValue;
    shortValue.Append(TupleElement::FromUInt32(1));
    Put(PathKvHelper::MakeFwdKey(top, Bytes("short")), shortValue);

    EXPECT_THROW(raw.EnumerateSubtree(top, nullptr), KeyValueParseException);
    EXPECT_THROW(raw.ListDirRecords(top), KeyValueParseException);
}

TEST(V3RawFileSystemManagerFactoryTest, VersionThreeGetsThePathRecordManager)
{
    ScopedKeyStackVersion keyStack{KeyStackVersion::V3};
    ManagerStore store(FilespaceVersion::V11);
    EXPECT_NE(
        dynamic_cast<V3::RawFileSystemManager*>(
            CreateRawFileSystemManager(FilespaceVersion::V3, store.Store(), store.Helper()).get()),
        nullptr);
    ScopedFilespaceVersion known(FilespaceVersion::V3);
    EXPECT_NE(dynamic_cast<V3::RawFileSystemManager*>(
                  CreateRawFileSystemManager(FilespaceVersion::Unknown, store.Store(),
                                             store.Helper())
                      .get()),
              nullptr);
}

} // namespace
} // namespace V3RawFileSystemManagerTestLocal
