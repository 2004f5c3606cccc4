#include "Metadata/KvHelpers/NodeBwdBase.h"
#include "Metadata/V4/RawFileSystemManager.h"
#include "Metadata/V4TreeTestSupport.h"

#include <gtest/gtest.h>

#include <string>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace V4RawFileSystemManagerTestLocal {

using namespace MetadataTest;

namespace {

constexpr auto Dir = FsEntry::Type::Directory;
constexpr auto File = FsEntry::Type::File;

// What TryGetParentKeyInfo gave, with the buffers as text.
struct ParentLink
{
    bool found = false;
    FileId parent;
    std::string iv;
    std::string encryptedName;
    std::string wrappedKey;
};

ParentLink ReadLink(V4Tree& tree, const FileId& id)
{
    return tree.store.OnOwner([&] {
        ParentLink link;
        MutableBuffer name;
        MutableBuffer key;
        link.found = tree.raw.TryGetParentKeyInfo(id, &link.parent, &link.iv, &name, &key);
        link.encryptedName = Text(name);
        link.wrappedKey = Text(key);
        return link;
    });
}

// The link of an entry as the managers write it opens with its parent's key and IV: the name
// and the wrapped key decrypt to the entry's own.
TEST(V4RawFileSystemManagerTest, TheParentLinkCarriesTheNameAndTheKeyWrappedUnderTheParent)
{
    V4Tree tree;
    const FileId dir = tree.Add(FileId::Root(), "docs", Dir);
    const FileId file = tree.Add(dir, "notes.txt", File);

    for (const auto& [id, parent, name] :
         {std::tuple{dir, FileId::Root(), "docs"}, std::tuple{file, dir, "notes.txt"}})
    {
        SCOPED_TRACE(name);
        const ParentLink link = ReadLink(tree, id);
        ASSERT_TRUE(link.found);
        EXPECT_EQ(link.parent, parent);
        const MutableBuffer hmac = tree.NameHmac(parent, name);
        EXPECT_EQ(link.iv, std::string(hmac.GetBegin(), 8) + std::string(4, '\0'));
        const AESCryptoKey opening{tree.entries.at(parent).key, link.iv};
        EXPECT_EQ(tree.crypto.DecryptBlob(Bytes(link.encryptedName), opening), name);
        EXPECT_EQ(V4Tree::TextOf(tree.crypto.DecryptSecure(Bytes(link.wrappedKey), opening)),
                  tree.KeyOf(id));
    }
}

TEST(V4RawFileSystemManagerTest, AnEntryWithoutBackwardRecordLeavesTheOutputsAlone)
{
    V4Tree tree;
    tree.store.OnOwner([&] {
        FileId parent(NodeId(9u), 9);
        std::string iv = "kept";
        MutableBuffer name(Bytes("kept name"));
        MutableBuffer key(Bytes("kept key"));
        EXPECT_FALSE(
            tree.raw.TryGetParentKeyInfo(FileId(NodeId(1u), 555), &parent, &iv, &name, &key));
        EXPECT_EQ(parent, FileId(NodeId(9u), 9));
        EXPECT_EQ(iv, "kept");
        EXPECT_EQ(Text(name), "kept name");
        EXPECT_EQ(Text(key), "kept key");
        // The chain's helper reads through the common slot, which is the same read.
        EXPECT_FALSE(
            tree.raw.ReadBwdRecord(FileId(NodeId(1u), 555), &parent, &iv, nullptr, nullptr));
    });
}

// An entry linked from two directories has two backward records: the one whose key sorts first
// (the smaller parent) answers, whichever was written first.
TEST(V4RawFileSystemManagerTest, OfTwoBackwardRecordsTheFirstInKeyOrderAnswers)
{
    V4Tree tree;
    const FileId first = tree.Add(FileId::Root(), "first", Dir);
    const FileId second = tree.Add(FileId::Root(), "second", Dir);
    const FileId file = tree.Add(second, "shared", File);
    tree.Link(file, first, "also", File);

    const ParentLink link = ReadLink(tree, file);
    ASSERT_TRUE(link.found);
    EXPECT_EQ(link.parent, first);
    const MutableBuffer hmac = tree.NameHmac(first, "also");
    EXPECT_EQ(link.iv.substr(0, 8), std::string(hmac.GetBegin(), 8));
}

// The IV text is the key's name bytes over 12 zero bytes: shorter elements are padded, a longer
// one is kept whole.
TEST(V4RawFileSystemManagerTest, TheIvTextWidensTheStoredNameBytes)
{
    struct Case
    {
        std::string stored;
        std::string iv;
    };
    const std::string z(1, '\0');
    const Case cases[] = {
        {"12345678", "12345678" + z + z + z + z},
        {"abc", "abc" + std::string(9, '\0')},
        {"", std::string(12, '\0')},
        {"0123456789abcd", "0123456789abcd"},
    };
    V4Tree tree;
    std::uint64_t counter = 700;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.stored.size());
        const FileId id(NodeId(1u), ++counter);
        tree.Put(MakeAdaptiveTuple(std::uint8_t{2}, id, std::uint8_t{30}, FileId::Root(),
                                   Bytes(c.stored)),
                 tree.store.Helper().GetFwdHelper().GetBwdHelper().MakeValue(
                     BwdValueParams(Bytes("name"), static_cast<std::uint8_t>(File),
                                    Bytes(std::string(32, 'k')), std::nullopt, MemRange())));
        const ParentLink link = ReadLink(tree, id);
        ASSERT_TRUE(link.found);
        EXPECT_EQ(link.iv, c.iv);
        EXPECT_EQ(link.encryptedName, "name");
        EXPECT_EQ(link.wrappedKey, std::string(32, 'k'));
    }
}

} // namespace
} // namespace V4RawFileSystemManagerTestLocal
