#include "Common/LogCapture.h"
#include "Common/ThrownMessage.h"
#include "Crypto/CryptoException.h"
#include "MetaStore/MetaStoreClient/ClientMetaStoreActor.h"
#include "Metadata/DataStream/NullDataStreamReader.h"
#include "Metadata/DirReader.h"
#include "Metadata/FileSystemInternalTable.h"
#include "Metadata/FileSystemStoredProcs.h"
#include "Metadata/FsCryptoContext.h"
#include "Metadata/KvHelpers/FileAttributeKvHelperWrapper.h"
#include "Metadata/KvHelpers/FileMetadataKvHelper.h"
#include "Metadata/V4/DirReader.h"
#include "Metadata/V4TreeTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace V4DirReaderTestLocal {

using namespace MetadataTest;

namespace {

using Type = FsEntry::Type;

constexpr NodeId OwnNode{1u};

// A version-4 tree with the reader the factory builds over the real crypto context, whose key
// chain starts from the given shares (the root's, with its true key, unless told otherwise).
class ReaderWorld
{
public:
    explicit ReaderWorld(FilespaceVersion version = FilespaceVersion::V4)
        : tree(version)
        , metadataHelper(tree.store.helper)
    {
        tree.store.client.OnActor([this](ClientMetaStoreActor& actor) {
            FileSystemStoredProcs::Register(actor, tree.store.helper, OwnNode, false);
        });
        UseShares({tree.Share(FileId::Root(), Permissions{Permissions::Full})});
    }

    void UseShares(const std::vector<ShareAccess>& shares)
    {
        reader.reset();
        attributeHelper.reset();
        context = std::make_unique<FsCryptoContext>(shares, std::make_unique<AESCrypto>(), 1000);
        context->SetRawFileSystemManager(&tree.raw);
        attributeHelper = std::make_unique<FileAttributeKvHelperWrapper>(
            context.get(), std::make_unique<NullDataStreamReader>());
        reader = CreateDirReader(-1, OwnNode, context.get(), &metadataHelper, attributeHelper.get(),
                                 &fileSystem, &tree.raw, tree.store.helper.get(),
                                 tree.store.client.actor);
    }

    // An entry the file system knows the size of, so that it lists without a metadata record.
    FileId Add(const FileId& parent, const std::string& name, Type type,
               const V4Tree::Damage& damage = {})
    {
        const FileId id = tree.Add(parent, name, type, damage);
        fileSystem.files[id] = FileMetadata{name.size(), 1, 2, {}};
        return id;
    }

    ReadDirResult Page(const FileId& directory)
    {
        return tree.store.OnOwner([&] { return reader->ReadDirPartial(directory, Tuple(), 100); });
    }

    DirListing Whole(const FileId& directory)
    {
        return tree.store.OnOwner([&] { return reader->ReadDir(directory); });
    }

    // The names in the order of their HMACs under the directory's key.
    std::vector<std::string> InHmacOrder(const FileId& directory,
                                         std::vector<std::string> names) const
    {
        std::sort(names.begin(), names.end(), [&](const std::string& a, const std::string& b) {
            return Text(tree.NameHmac(directory, a)) < Text(tree.NameHmac(directory, b));
        });
        return names;
    }

    V4Tree tree;
    FileMetadataKvHelper metadataHelper;
    FileSystemInternalTable fileSystem;
    std::unique_ptr<FsCryptoContext> context;
    std::unique_ptr<FileAttributeKvHelperWrapper> attributeHelper;
    std::unique_ptr<DirReaderBase> reader;
};

std::size_t RecordsWith(const LogCapture& log, LogLevel level, const std::string& fragment)
{
    const auto records = log.GetRecords();
    return static_cast<std::size_t>(
        std::count_if(records.begin(), records.end(), [&](const auto& r) {
            return r.level == level && r.text.find(fragment) != std::string::npos;
        }));
}

std::vector<std::string> Names(const std::vector<FsEntry>& entries)
{
    std::vector<std::string> names;
    for (const FsEntry& entry : entries)
    {
        names.push_back(entry.name);
    }
    return names;
}

// Both listings decrypt every name with the directory's key, in the order of the name HMACs,
// with the entry id as both ids; the whole listing carries each entry's key as the chain
// derives it from the directory's.
TEST(V4DirReaderTest, NamesDecryptWithTheParentKeyInNameHmacOrder)
{
    {
        ReaderWorld world;
        ASSERT_NE(dynamic_cast<V4::DirReader*>(world.reader.get()), nullptr);
        const FileId dir = world.Add(FileId::Root(), "docs", Type::Directory);
        std::map<std::string, std::pair<FileId, Type>> added;
        for (const auto& [name, type] :
             {std::pair{"alpha.txt", Type::File}, std::pair{"beta", Type::Directory},
              std::pair{"gamma", Type::Link}, std::pair{"delta", Type::File},
              std::pair{"epsilon", Type::File}})
        {
            added[name] = {world.Add(dir, name, type), type};
        }
        std::vector<std::string> names;
        for (const auto& [name, entry] : added)
        {
            names.push_back(name);
        }
        const std::vector<std::string> expected = world.InHmacOrder(dir, names);

        const ReadDirResult page = world.Page(dir);
        EXPECT_EQ(Names(page.entries), expected);
        for (const FsEntry& entry : page.entries)
        {
            SCOPED_TRACE(entry.name);
            EXPECT_EQ(entry.fileId, added.at(entry.name).first);
            EXPECT_EQ(entry.linkId, entry.fileId);
            EXPECT_EQ(entry.type, added.at(entry.name).second);
            EXPECT_EQ(entry.size, entry.name.size());
        }

        const DirListing whole = world.Whole(dir);
        ASSERT_EQ(whole.entries.size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i)
        {
            const DirListingItem& item = whole.entries[i];
            SCOPED_TRACE(expected[i]);
            EXPECT_EQ(item.entry.name, expected[i]);
            EXPECT_EQ(item.entry.fileId, added.at(expected[i]).first);
            EXPECT_EQ(V4Tree::TextOf(item.key), world.tree.KeyOf(item.entry.fileId));
        }
    }
}

// Without a tag nothing tells a wrong key from the right one: the listing shows what the name
// decrypts to, and the entry is neither skipped nor failed.
TEST(V4DirReaderTest, ANameEncryptedUnderAnotherKeyListsGarbled)
{
    ReaderWorld world;
    V4Tree::Damage damage;
    damage.nameKey = world.tree.crypto.GenerateKey();
    const FileId odd = world.Add(FileId::Root(), "readable name", Type::File, damage);
    world.Add(FileId::Root(), "plain", Type::File);

    for (const std::vector<FsEntry>& entries : {world.Page(FileId::Root()).entries, [&] {
                                                    std::vector<FsEntry> listed;
                                                    for (const DirListingItem& item :
                                                         world.Whole(FileId::Root()).entries)
                                                    {
                                                        listed.push_back(item.entry);
                                                    }
                                                    return listed;
                                                }()})
    {
        ASSERT_EQ(entries.size(), 2u);
        const auto garbled =
            std::find_if(entries.begin(), entries.end(),
                         [&](const FsEntry& entry) { return entry.fileId == odd; });
        ASSERT_NE(garbled, entries.end());
        EXPECT_NE(garbled->name, "readable name");
        EXPECT_EQ(garbled->name.size(), std::string("readable name").size());
        EXPECT_EQ(std::count_if(entries.begin(), entries.end(),
                                [](const FsEntry& entry) { return entry.name == "plain"; }),
                  1);
    }
}

// The roads of a directory whose key does not open its rows: a key the chain holds empty skips
// every row (the authorisation error), a directory the chain cannot reach and a key the cipher
// refuses fail the page, and a row too short for its layout is skipped alone.
TEST(V4DirReaderTest, RowsThatCannotBeOpenedAreSkippedOrFailThePage)
{
    {
        // No share: the root is readable but has no key.
        ReaderWorld world;
        world.Add(FileId::Root(), "one", Type::File);
        world.Add(FileId::Root(), "two", Type::Directory);
        world.UseShares({});
        const LogCapture log("Metadata.DirReader", LogLevel::Debug);
        EXPECT_TRUE(world.Page(FileId::Root()).entries.empty());
        EXPECT_EQ(RecordsWith(log, LogLevel::Debug, "Failed to decrypt entry in dir "), 2u);
        EXPECT_TRUE(log.Contains(LogLevel::Debug,
                                 "Cannot find a crypto key that decrypts the currently used "
                                 "object."));
    }
    {
        // A directory with rows but without a link to any known entry.
        ReaderWorld world;
        const FileId orphan(NodeId(1u), 900);
        world.tree.entries[orphan] =
            V4Tree::Entry{FileId(), "", Type::Directory, world.tree.crypto.GenerateKey()};
        world.Add(orphan, "lost", Type::File);
        EXPECT_EQ(ThrownMessage<CryptoException>([&] { world.Page(orphan); }), "Invalid key.");
    }
    {
        // A share whose key is not an AES-256 key.
        ReaderWorld world;
        const FileId dir = world.Add(FileId::Root(), "dir", Type::Directory);
        world.Add(dir, "inside", Type::File);
        ShareAccess share = world.tree.Share(dir, Permissions{Permissions::Read});
        share.access.key = SecureString(16, 'x');
        world.UseShares({share});
        EXPECT_EQ(ThrownMessage<CryptoException>([&] { world.Page(dir); }), "Invalid AES key size");
    }
    {
        ReaderWorld world;
        const FileId dir = world.Add(FileId::Root(), "dir", Type::Directory);
        world.Add(dir, "good", Type::File);
        world.tree.Put(NodeKvHelper::FwdBase::MakeKey(dir, Bytes(std::string(20, 'h'))),
                       MakeAdaptiveTuple(Bytes("a name"), FileId(NodeId(1u), 901),
                                         static_cast<std::uint8_t>(Type::File)));
        // Known to the file system, so that only the reader can leave it out.
        world.fileSystem.files[FileId(NodeId(1u), 901)] = FileMetadata{1, 1, 2, {}};
        const LogCapture log("Metadata.DirReader", LogLevel::Warning);
        EXPECT_EQ(Names(world.Page(dir).entries), std::vector<std::string>{"good"});
        EXPECT_EQ(RecordsWith(log, LogLevel::Warning, "Skipping dir entry in dir "), 1u);
        EXPECT_EQ(RecordsWith(log, LogLevel::Warning, "Unreadable forward record"), 1u);
    }
}

// The whole listing keeps an entry whose key the chain refuses (a damaged link) with its name and
// an empty key, beside the others, instead of failing for all of them.
TEST(V4DirReaderTest, TheWholeListingKeepsAnEntryWithADamagedKeyWithoutKey)
{
    ReaderWorld world;
    const FileId dir = world.Add(FileId::Root(), "dir", Type::Directory);
    const FileId good = world.Add(dir, "good", Type::File);
    V4Tree::Damage damage;
    damage.wrappedKeySize = 16;
    const FileId damaged = world.Add(dir, "damaged", Type::File, damage);

    const DirListing listing = world.Whole(dir);
    ASSERT_EQ(listing.entries.size(), 2u);
    for (const DirListingItem& item : listing.entries)
    {
        if (item.entry.fileId == good)
        {
            EXPECT_EQ(item.entry.name, "good");
            EXPECT_EQ(V4Tree::TextOf(item.key), world.tree.KeyOf(good));
        }
        else
        {
            EXPECT_EQ(item.entry.fileId, damaged);
            EXPECT_EQ(item.entry.name, "damaged");
            EXPECT_TRUE(item.key.empty());
        }
    }
}

TEST(V4DirReaderTest, TryDecryptWithKeyNeedsAKeyAndLeavesTheOutputAloneWithout)
{
    ReaderWorld world;
    auto& reader = dynamic_cast<V4::DirReader&>(*world.reader);
    const SecureString key = world.tree.crypto.GenerateKey();
    const std::string iv(12, '\x07');
    const MutableBuffer target =
        world.tree.crypto.EncryptString("../target", AESCryptoKey{key, iv}).ciphertext;

    std::string plain = "untouched";
    EXPECT_FALSE(reader.TryDecryptWithKey(FileId(NodeId(1u), 5), target.GetMemRange(), iv,
                                          SecureString(), &plain));
    EXPECT_EQ(plain, "untouched");
    EXPECT_TRUE(
        reader.TryDecryptWithKey(FileId(NodeId(1u), 5), target.GetMemRange(), iv, key, &plain));
    EXPECT_EQ(plain, "../target");
}

} // namespace
} // namespace V4DirReaderTestLocal
