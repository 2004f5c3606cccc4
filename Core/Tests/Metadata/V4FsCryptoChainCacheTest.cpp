#include "Common/BasicTypes/Exceptions.h"
#include "Common/LogCapture.h"
#include "Common/ThrownMessage.h"
#include "Crypto/CryptoException.h"
#include "Metadata/CryptoKeyCache.h"
#include "Metadata/V4/FsCryptoChainCache.h"
#include "Metadata/V4TreeTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace V4FsCryptoChainCacheTestLocal {

using namespace MetadataTest;

namespace {

constexpr auto Dir = FsEntry::Type::Directory;
constexpr auto File = FsEntry::Type::File;
const Permissions Full{Permissions::Full};
const Permissions Read{Permissions::Read};

// A version-4 tree and a chain over it that reads the parent links through the counting raw
// manager; the chain's calls run on the store's owner, as the file-system actor makes them.
class ChainWorld
{
public:
    ChainWorld() { UseShares({tree.Share(FileId::Root(), Full)}); }

    void UseShares(const std::vector<ShareAccess>& shares, std::uint32_t capacity = 1000)
    {
        chain = std::make_unique<V4::FsCryptoChainCache>(shares, &tree.counting, &tree.crypto,
                                                         capacity);
    }

    ShareAccess::Access Access(const FileId& id)
    {
        return tree.store.OnOwner([&] { return chain->GetAccessData(id); });
    }

    // The key of Access as text.
    std::string Key(const FileId& id) { return V4Tree::TextOf(Access(id).key); }

    // A path of `depth` directories below parent; the deepest last.
    std::vector<FileId> Path(const FileId& parent, int depth)
    {
        std::vector<FileId> path;
        FileId up = parent;
        for (int level = 1; level <= depth; ++level)
        {
            up = tree.Add(up, "level " + std::to_string(level), Dir);
            path.push_back(up);
        }
        return path;
    }

    int Reads() const { return tree.counting.reads; }
    std::uint64_t Cached() const { return chain->GetAccessCache()->GetSize(); }

    V4Tree tree;
    std::unique_ptr<V4::FsCryptoChainCache> chain;
};

TEST(V4FsCryptoChainCacheTest, ShareRootsAndTheRootAnswerWithoutReadingARecord)
{
    ChainWorld world;
    const FileId shared = world.tree.Add(FileId::Root(), "shared", Dir);
    world.UseShares({world.tree.Share(shared, Read)});

    EXPECT_EQ(world.Key(shared), world.tree.KeyOf(shared));
    EXPECT_EQ(world.Access(shared).permissions, Read);
    // No share of the root: it is still known, readable and without key.
    const ShareAccess::Access root = world.Access(FileId::Root());
    EXPECT_TRUE(root.key.empty());
    EXPECT_EQ(root.permissions, Read);
    EXPECT_EQ(world.Reads(), 0);
}

// A cold lookup at depth 8 reads one link a level and keeps every level: the intermediate
// directories then cost nothing, a sibling of one of them one read. All three key operations
// give the entry's one key.
TEST(V4FsCryptoChainCacheTest, ADeepLookupCachesItsWholePath)
{
    ChainWorld world;
    const std::vector<FileId> path = world.Path(FileId::Root(), 8);
    const std::uint64_t seeded = world.Cached();

    const ShareAccess::Access deepest = world.Access(path.back());
    EXPECT_EQ(V4Tree::TextOf(deepest.key), world.tree.KeyOf(path.back()));
    EXPECT_EQ(deepest.permissions, Full);
    EXPECT_FALSE(deepest.bwdKey.has_value());
    EXPECT_EQ(world.Reads(), 8);
    EXPECT_EQ(world.Cached(), seeded + 8);

    for (const FileId& level : path)
    {
        EXPECT_EQ(world.Key(level), world.tree.KeyOf(level));
    }
    EXPECT_EQ(world.Reads(), 8);

    const FileId sibling = world.tree.Add(path[3], "sibling", File);
    world.tree.store.OnOwner([&] {
        const std::string key = world.tree.KeyOf(sibling);
        EXPECT_EQ(V4Tree::TextOf(world.chain->GetFwdCryptoKey(sibling)), key);
        EXPECT_EQ(V4Tree::TextOf(world.chain->GetBwdCryptoKey(sibling, FsEntryHints{path[0]})),
                  key);
        EXPECT_EQ(V4Tree::TextOf(world.chain->GetChildBwdCryptoKey(sibling, path[3], {})), key);
        EXPECT_EQ(V4Tree::TextOf(world.chain->GetCryptoKey(sibling)), key);
    });
    EXPECT_EQ(world.Reads(), 9);
}

// The audit mark (0x0101: set and true) comes down from the audit directory even when the share
// the keys come from lies above it without the mark; entries beside it keep the share's.
TEST(V4FsCryptoChainCacheTest, EntriesBelowTheAuditDirectoryAreMarked)
{
    ChainWorld world;
    world.tree.Link(FileId::AuditDir(), FileId::Root(), "audit", Dir);
    const FileId inside = world.tree.Add(FileId::AuditDir(), "inside", Dir);
    const FileId deeper = world.tree.Add(inside, "log", File);
    const FileId beside = world.tree.Add(FileId::Root(), "beside", File);
    ShareAccess root = world.tree.Share(FileId::Root(), Full);
    world.UseShares({root});

    EXPECT_EQ(world.Access(deeper).inAuditDir, std::optional<bool>(true));
    EXPECT_EQ(world.Access(inside).inAuditDir, std::optional<bool>(true));
    EXPECT_EQ(world.Access(FileId::AuditDir()).inAuditDir, std::optional<bool>(true));
    EXPECT_EQ(world.Access(beside).inAuditDir, std::optional<bool>(false));

    // A share that already carries the mark hands it down as it is.
    ShareAccess marked = world.tree.Share(inside, Read);
    marked.access.inAuditDir = true;
    world.UseShares({marked});
    EXPECT_EQ(world.Access(deeper).inAuditDir, std::optional<bool>(true));
    EXPECT_EQ(world.Access(deeper).permissions, Read);
}

// What stops a climb or an unwrap, and that none of it leaves anything in the cache: a link
// without wrapped key, an entry or ancestor without link, an ancestor without key.
TEST(V4FsCryptoChainCacheTest, AFailedLookupCachesNothing)
{
    ChainWorld world;
    const FileId a = world.tree.Add(FileId::Root(), "a", Dir);
    V4Tree::Damage noKey;
    noKey.wrappedKeySize = 0;
    const FileId b = world.tree.Add(a, "b", Dir, noKey);
    const FileId c = world.tree.Add(b, "c", File);
    const FileId orphan(NodeId(1u), 990);
    world.tree.entries[orphan] = V4Tree::Entry{FileId(), "", Dir, world.tree.crypto.GenerateKey()};
    const FileId belowOrphan = world.tree.Add(orphan, "below", File);
    const std::uint64_t seeded = world.Cached();

    {
        const LogCapture log("", LogLevel::Error);
        EXPECT_EQ(ThrownMessage<DataCorruptedException>([&] { world.Access(c); }),
                  "Missing crypto key !");
        EXPECT_TRUE(log.Contains(LogLevel::Error, "Missing crypto key for id:"));
    }
    EXPECT_EQ(ThrownMessage<InvalidKeyException>([&] { world.Access(FileId(NodeId(1u), 991)); }),
              "Invalid key.");
    EXPECT_EQ(ThrownMessage<InvalidKeyException>([&] { world.Access(belowOrphan); }),
              "Invalid key Inconsistent PATH_BWD keyspace chain");
    // Only the key operations turn a missing link into a crypto error.
    EXPECT_EQ(ThrownMessage<CryptoException>([&] {
                  world.tree.store.OnOwner(
                      [&] { world.chain->GetFwdCryptoKey(FileId(NodeId(1u), 991)); });
              }),
              "Invalid key.");
    EXPECT_EQ(world.Cached(), seeded);

    world.UseShares({});
    EXPECT_EQ(ThrownMessage<AuthorizationException>([&] { world.Access(a); }),
              "Cannot find a crypto key that decrypts the currently used object.");
    EXPECT_EQ(world.Cached(), world.chain->GetAccessCache()->GetPinnedCount());

    // The entries above the broken link were not kept either: a lookup reads them again.
    world.UseShares({world.tree.Share(FileId::Root(), Full)});
    const int before = world.Reads();
    EXPECT_EQ(world.Key(a), world.tree.KeyOf(a));
    EXPECT_EQ(world.Reads(), before + 1);
}

// A link whose IV is short or whose wrapped key is not 32 bytes is a damaged record: refused
// before any byte past it is read, and nothing cached. A longer IV text is cut to its 12 bytes.
TEST(V4FsCryptoChainCacheTest, MalformedLinksAreRefusedAsCorruptData)
{
    struct Case
    {
        const char* name;
        std::optional<std::size_t> wrappedKeySize;
        std::optional<std::size_t> ivSize;
        bool refused;
    };
    const Case cases[] = {
        {"IV of 8 bytes", std::nullopt, 8, true},    {"IV of 11 bytes", std::nullopt, 11, true},
        {"IV of 14 bytes", std::nullopt, 14, false}, {"key of 16 bytes", 16, std::nullopt, true},
        {"key of 31 bytes", 31, std::nullopt, true}, {"key of 40 bytes", 40, std::nullopt, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ChainWorld world;
        const FileId dir = world.tree.Add(FileId::Root(), "dir", Dir);
        V4Tree::Damage damage;
        damage.wrappedKeySize = c.wrappedKeySize;
        const FileId file = world.tree.Add(dir, "file", File, damage);
        if (c.ivSize)
        {
            // The stored IV with its tail cut off or extra bytes after it.
            std::string iv = MakeNameIv(world.tree.NameHmac(dir, "file").GetMemRange());
            iv.resize(*c.ivSize, '\x01');
            world.tree.counting.ivOverride[file] = iv;
        }
        const std::uint64_t seeded = world.Cached();
        if (c.refused)
        {
            const LogCapture log("", LogLevel::Error);
            EXPECT_EQ(ThrownMessage<DataCorruptedException>([&] { world.Access(file); }),
                      "Malformed crypto key link");
            EXPECT_TRUE(log.Contains(LogLevel::Error, "Malformed crypto key link for id:"));
            EXPECT_EQ(world.Cached(), seeded);
        }
        else
        {
            EXPECT_EQ(world.Key(file), world.tree.KeyOf(file));
        }
    }
}

// After a reset only the new shares open anything: a key derived under the old ones is derived
// again from the new ones, with their rights, or not at all.
TEST(V4FsCryptoChainCacheTest, ResetShareAccessDropsEverythingDerived)
{
    ChainWorld world;
    const std::vector<FileId> path = world.Path(FileId::Root(), 3);
    const FileId other = world.tree.Add(FileId::Root(), "other", File);
    EXPECT_EQ(world.Key(path[2]), world.tree.KeyOf(path[2]));
    EXPECT_EQ(world.Key(other), world.tree.KeyOf(other));
    EXPECT_EQ(world.Reads(), 4);

    world.chain->ResetShareAccess({world.tree.Share(path[0], Read)});
    EXPECT_EQ(world.chain->GetAccessCache()->GetSize(), 2u);
    const ShareAccess::Access again = world.Access(path[2]);
    EXPECT_EQ(V4Tree::TextOf(again.key), world.tree.KeyOf(path[2]));
    EXPECT_EQ(again.permissions, Read);
    EXPECT_EQ(world.Reads(), 6);
    // The entry that only the root's share opened has no key to come from now.
    EXPECT_THROW(world.Access(other), AuthorizationException);

    // The crypto context's name for the same operation.
    world.chain->UpdateShares({world.tree.Share(FileId::Root(), Full)});
    EXPECT_EQ(world.Access(path[2]).permissions, Full);
}

TEST(V4FsCryptoChainCacheTest, WithoutARawManagerOnlyKnownEntriesAnswer)
{
    ChainWorld world;
    const FileId dir = world.tree.Add(FileId::Root(), "dir", Dir);
    V4::FsCryptoChainCache chain({world.tree.Share(dir, Read)}, nullptr, &world.tree.crypto, 10);
    EXPECT_EQ(V4Tree::TextOf(chain.GetAccessData(dir).key), world.tree.KeyOf(dir));
    const FileId file = world.tree.Add(dir, "file", File);
    EXPECT_THROW(world.tree.store.OnOwner([&] { chain.GetAccessData(file); }),
                 InvalidStateException);
    chain.SetRawFileSystemManager(&world.tree.raw);
    EXPECT_EQ(
        world.tree.store.OnOwner([&] { return V4Tree::TextOf(chain.GetAccessData(file).key); }),
        world.tree.KeyOf(file));
}

} // namespace
} // namespace V4FsCryptoChainCacheTestLocal
