/*
 * Checks that key-chain caches return the right forward key, backward key and access data for
 * entries of a small encrypted tree. A key tree makes random keys, queues encrypted forward
 * records and commits them to a store; a chain built from some shares then has to recover the same
 * keys from those records. Answers and errors both become plain text, so one string comparison
 * covers success and failure. Records must be written before a lookup that walks them, and several
 * tests delete them afterwards to show what the cache alone still holds. The last tests cover
 * version selection, the climbing helper, the pinned access cache and the permission bits.
 */
#include "Metadata/FsCryptoChainCache.h"

#include "Common/FileSpace/FilespaceContext.h"
#include "Common/LogCapture.h"
#include "Common/ThrownMessage.h"
#include "Crypto/AESCrypto.h"
#include "Crypto/CryptoException.h"
#include "MetaStore/StageChainTestSupport.h"
#include "Metadata/CryptoKeyCache.h"
#include "Metadata/FsCryptoChainCacheHelper.h"
#include "Metadata/KvHelpers/FwdKvHelper.h"
#include "Metadata/KvHelpers/NodeFwdBase.h"
#include "Metadata/ManagerStoreTestSupport.h"
#include "Metadata/MetadataTestSupport.h"
#include "Metadata/RawFileSystemManager.h"
#include "Metadata/V4/FsCryptoChainCache.h"

#include <boost/uuid/nil_generator.hpp>
#include <boost/uuid/uuid.hpp>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace FsCryptoChainCacheTestLocal {

using namespace MetadataTest;

namespace {

using Type = FsEntry::Type;
using Principal = ShareAccess::PrincipalPermissions;

// The number goes into the last byte of an otherwise nil id, so different nonzero numbers give
// different principals and none of them equals the nil id.
boost::uuids::uuid PrincipalId(std::uint8_t number)
{
    boost::uuids::uuid id = boost::uuids::nil_uuid();
    id.data[15] = number;
    return id;
}

const boost::uuids::uuid User = PrincipalId(1);
const boost::uuids::uuid Group = PrincipalId(2);
const Permissions Read{Permissions::Read};
const Permissions Write{Permissions::Write};
const Permissions Full{Permissions::Full};

// Gives two upper-case digits a byte, high half first: the byte 0x4B becomes "4B".
std::string Hex(const std::string_view bytes)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string text;
    for (const char byte : bytes)
    {
        // The cast matters where char is signed: 0xF0 would be negative there, and its shift would
        // index before the start of the digits.
        text += digits[static_cast<unsigned char>(byte) >> 4];
        text += digits[static_cast<unsigned char>(byte) & 0xF];
    }
    return text;
}

// What a call answered: "key " and the key's bytes in hexadecimal, or "error " and the plain
// message of what it threw.
std::string KeyAnswer(const SecureString& key)
{
    // An empty key gives "key " with nothing after it, which still differs from every "error "
    // answer.
    return "key " + Hex(std::string_view(key.data(), key.size()));
}

std::string ErrorAnswer(const std::string& message)
{
    return "error " + message;
}

// Runs the call and turns a thrown ExceptionWrapperBase into an error text, so that a test can
// compare a failure like a value. An exception of another type passes through and fails the test.
template <typename Call>
std::string Answer(Call call)
{
    try
    {
        return call();
    }
    catch (const ExceptionWrapperBase& error)
    {
        return ErrorAnswer(error.GetWhat());
    }
}

// Joins the four parts of the access data into one text. A missing backward key reads the same as
// an empty one, and a missing audit flag the same as "no", so a comparison of these texts cannot
// tell those cases apart.
std::string AccessAnswer(const ShareAccess::Access& access)
{
    return KeyAnswer(access.key) + " / " + KeyAnswer(access.bwdKey.value_or(SecureString())) +
           " / permissions " + std::to_string(access.permissions.GetBits()) + " / audit " +
           (access.inAuditDir.value_or(false) ? "yes" : "no");
}

// Entries with fresh random keys, whose forward records are written as the file-system manager
// writes them: the name HMAC under the parent's forward key, and every key encrypted under the
// name IV. The store's path index derives the backward records the chain climbs.
class KeyTree
{
public:
    // The damage Link does to a forward record: the backward key left out (which changes a
    // directory's record alone, as a file's has none anyway), the forward key emptied, or the
    // forward key cut to 16 bytes. The true keys in the tree stay intact in each case.
    enum class Fault
    {
        None,
        NoDirectoryBwdKey,
        NoFwdKey,
        ShortFwdKey,
    };

    // The true keys of an entry, against which the chain's answers are compared. A file has one
    // key for both directions; a directory has two separate ones.
    struct Entry
    {
        Type type;
        SecureString fwd;
        SecureString bwd;
    };

    // The root is declared at once but gets no record, so entries can be linked under it from the
    // start.
    explicit KeyTree(AESCrypto& crypto)
        : crypto(crypto)
    {
        Declare(FileId::Root(), Type::Directory);
    }

    // An entry with keys but no record yet.
    void Declare(const FileId& id, Type type)
    {
        Entry entry{type, crypto.GenerateKey(), {}};
        // Must follow the creation of the forward key, because a file copies it as its backward
        // key.
        entry.bwd = type == Type::Directory ? crypto.GenerateKey() : entry.fwd;
        // Declaring the same id again replaces its keys, while records already linked keep the old
        // ones encrypted. Declare an id once, before any Link that names it.
        entries[id] = std::move(entry);
    }

    FileId Declare(Type type)
    {
        // The counter is raised before use, so the first id made here ends in 101. Tests can
        // therefore take small numbers such as 5 or 7 for ids that have no entry.
        const FileId id(NodeId(1u), ++counter);
        Declare(id, type);
        return id;
    }

    // A new entry under parent, its record pending.
    FileId Add(const FileId& parent, Type type, Fault fault = Fault::None)
    {
        const FileId id = Declare(type);
        Link(id, parent, fault);
        return id;
    }

    // The forward record of id under parent (both declared), pending.
    void Link(const FileId& id, const FileId& parent, Fault fault = Fault::None)
    {
        // Both lookups throw std::out_of_range for an undeclared id. The parent needs keys but no
        // record, which lets a test build orphans and loops.
        const Entry& entry = entries.at(id);
        const Entry& up = entries.at(parent);
        const std::string name = "entry " + id.ToString();
        // The HMAC has two uses: it is the record's place under the parent and the source of the
        // IV below. It depends on the parent's forward key, so the same name under another parent
        // gives another value.
        const MutableBuffer hmac = crypto.HashText(name, std::string(up.fwd.data(), up.fwd.size()));
        // The IV is the first 8 bytes of the HMAC and 4 zero bytes, 12 in all. It can be derived
        // again from the record's own key, and the helper's test below checks for this length.
        std::string iv(hmac.GetBegin(), 8);
        iv.append(4, '\0');
        const auto encrypt = [&](const SecureString& plain, const SecureString& key) {
            return crypto.EncryptSecure(plain, AESCryptoKey{key, iv}).ciphertext;
        };
        const MutableBuffer encryptedName =
            crypto.EncryptString(name, AESCryptoKey{up.fwd, iv}).ciphertext;
        // The entry's forward key is locked with the parent's forward key: this is the step down
        // the tree. Who holds a directory's forward key can open the forward keys of its children,
        // level by level.
        MutableBuffer fwdKey = encrypt(entry.fwd, up.fwd);
        if (fault == Fault::NoFwdKey)
        {
            // Cleared after encryption, so the record still has its name and its other keys and
            // differs from a sound one in this element alone.
            fwdKey.Clear();
        }
        else if (fault == Fault::ShortFwdKey)
        {
            fwdKey.SetBufferSize(16);
        }
        // Locked with the entry's own forward key, so whoever can open an entry from above also
        // gets its backward key.
        const MutableBuffer bwdKey = encrypt(entry.bwd, entry.fwd);
        // The step up the tree: the parent's backward key, locked with the child's. From a share's
        // backward key one gets that of its parent, then of the grandparent, up to the root, but
        // never a forward key of an ancestor.
        const MutableBuffer chainKey = encrypt(up.bwd, entry.bwd);
        // Stays unset for a file, whose backward key equals its forward key and need not be
        // stored. For a directory an unset element is damage.
        std::optional<MemRange> bwdElement;
        if (entry.type == Type::Directory && fault != Fault::NoDirectoryBwdKey)
        {
            bwdElement = bwdKey.GetMemRange();
        }
        // The parameters hold ranges over the buffers above, so the value has to be made while
        // those buffers are alive.
        const FwdValueParams params(encryptedName.GetMemRange(), id, id,
                                    static_cast<std::uint8_t>(entry.type), fwdKey.GetMemRange(),
                                    bwdElement, chainKey.GetMemRange(), MemRange(), false);
        // The record only waits here. Nothing reaches the store before Commit, so links can be
        // queued in any order, also a child before its parent.
        pending.push_back(KeyValue(NodeKvHelper::FwdBase::MakeKey(parent, hmac.GetMemRange()),
                                   fwd.MakeValue(params)));
        // Keeps the same stored keys, damage included, in the form a directory listing would pass
        // on. Linking an id again overwrites its row, so the row tells of the last link.
        StoredRow& row = rows[id];
        row.parent = parent;
        row.type = entry.type;
        row.iv = iv;
        row.fwdKey.assign(fwdKey.GetBegin(), fwdKey.GetSize());
        // Needed when an id is linked a second time: without it the row could keep the backward
        // key of the earlier link.
        row.bwdKey.reset();
        if (bwdElement)
        {
            row.bwdKey = std::string(bwdKey.GetBegin(), bwdKey.GetSize());
        }
    }

    // The parent and the stored keys of id's forward record, as a listing row carries them.
    struct StoredRow
    {
        FileId parent;
        Type type{};
        std::string iv;
        std::string fwdKey;
        std::optional<std::string> bwdKey;

        // The ranges point into this row's strings, so the result may be used only while the row
        // exists and is not linked anew.
        StoredEntryKeys Keys() const
        {
            StoredEntryKeys keys{type, iv, MemRange(fwdKey.data(), fwdKey.size()), std::nullopt};
            if (bwdKey)
            {
                keys.encryptedBwdKey = MemRange(bwdKey->data(), bwdKey->size());
            }
            return keys;
        }
    };
    // Throws std::out_of_range for an entry that was declared but never linked, such as the root.
    const StoredRow& Row(const FileId& id) const { return rows.at(id); }

    // Writes the pending records in one batch; on the store's owner.
    void Commit(TupleKeyStore& store)
    {
        const auto batch = store.CreateWriteBatch();
        for (const KeyValue& record : pending)
        {
            batch->Put(record.key, record.value);
            // Remembered so that DeleteAll can find the record again after the pending list is
            // emptied.
            written.push_back(record.key);
        }
        // Emptied so that a later Commit writes only what was linked after this one.
        pending.clear();
        store.Commit(batch);
    }

    // Deletes every record written; the backward records go with them.
    void DeleteAll(TupleKeyStore& store)
    {
        const auto batch = store.CreateWriteBatch();
        for (const Tuple& key : written)
        {
            batch->Delete(key);
        }
        written.clear();
        store.Commit(batch);
    }

    // Read access to the true keys; unlike the operator of std::map it adds nothing and throws for
    // an unknown id.
    const Entry& operator[](const FileId& id) const { return entries.at(id); }

    // The expected answers, in the same text form that ChainWorld gives for the chain's own.
    std::string Fwd(const FileId& id) const { return KeyAnswer(entries.at(id).fwd); }
    std::string Bwd(const FileId& id) const { return KeyAnswer(entries.at(id).bwd); }

    // The share of an entry with its true keys.
    ShareAccess Share(const FileId& id, std::vector<Principal> principals,
                      bool withBwdKey = true) const
    {
        ShareAccess share;
        share.id = id;
        share.principals = std::move(principals);
        share.access.key = entries.at(id).fwd;
        if (withBwdKey)
        {
            // Without this the share's backward key stays unset, which is how a test models a
            // share that can open entries downward but cannot give its own backward key.
            share.access.bwdKey = entries.at(id).bwd;
        }
        for (const Principal& principal : share.principals)
        {
            // The share's own permissions are the union of its principals' grants: Write for one
            // and Full for another give Write | Full. A share without principals gets none.
            share.access.permissions |= principal.permissions;
        }
        return share;
    }

private:
    // Held by reference, so the crypto object has to outlive the tree.
    AESCrypto& crypto;
    FwdKvHelper fwd;
    std::map<FileId, Entry> entries;
    std::map<FileId, StoredRow> rows;
    std::vector<KeyValue> pending;
    std::vector<Tuple> written;
    std::uint64_t counter = 100;
};

// The client store (in memory or on LMDB) with a raw manager over it and a key tree to fill it.
class ChainWorld
{
public:
    // The store gets a database in the temporary folder when lmdb is true and a null one
    // otherwise. The raw manager and the tree are then built on members made before them.
    explicit ChainWorld(bool lmdb)
        : store(FilespaceVersion::V11, lmdb ? OpenLmdb(folder.Path()) : nullptr)
        , raw(store.Store(), store.Helper())
        , tree(crypto)
    {}

    // Call it after the links are queued and before the first lookup that needs a record. It may
    // be called again for entries added later.
    void Write()
    {
        store.OnOwner([this] { tree.Commit(store.Store()); });
    }

    // The chain gets plain pointers to this object's manager and crypto, so it must be destroyed
    // before the world is. Each call gives a chain with a cache of its own over the same records.
    std::unique_ptr<FsCryptoChainCache> MakeChain(const std::vector<ShareAccess>& shares,
                                                  std::uint32_t capacity = 10000)
    {
        return std::make_unique<FsCryptoChainCache>(shares, &raw, &crypto, capacity);
    }

    // The chain's calls run on the store's owner, as the file-system actor makes them.
    std::string Fwd(FsCryptoChain& chain, const FileId& id)
    {
        // Answer runs inside the owner's call, so a failure is already text when it leaves it.
        return store.OnOwner(
            [&] { return Answer([&] { return KeyAnswer(chain.GetFwdCryptoKey(id)); }); });
    }

    // A hint names an entry from which the chain may start its climb to id; it must not change the
    // answer where id can be opened without it.
    std::string Bwd(FsCryptoChain& chain, const FileId& id, const FsEntryHints& hints = {})
    {
        return store.OnOwner(
            [&] { return Answer([&] { return KeyAnswer(chain.GetBwdCryptoKey(id, hints)); }); });
    }

    // The backward key of id as a directory page asks for it, from id's own forward record.
    std::string Row(FsCryptoChain& chain, const FileId& id)
    {
        // The row comes from the tree and not from the store, so id must have been linked. Its
        // ranges stay valid through the call, as the tree is not changed meanwhile.
        const KeyTree::StoredRow& row = tree.Row(id);
        return store.OnOwner([&] {
            return Answer(
                [&] { return KeyAnswer(chain.GetChildBwdCryptoKey(id, row.parent, row.Keys())); });
        });
    }

    std::string Access(FsCryptoChain& chain, const FileId& id)
    {
        return store.OnOwner(
            [&] { return Answer([&] { return AccessAnswer(chain.GetAccessData(id)); }); });
    }

    // The permissions (or the error) of GetPermissions, or of GetAccessData with `viaAccess`.
    std::string Permits(FsCryptoChain& chain, const FileId& id, bool viaAccess = false)
    {
        // Both ways give the same text form, so a test can hold the short call against the full
        // access data.
        return store.OnOwner([&] {
            return Answer([&] {
                const Permissions permissions =
                    viaAccess ? chain.GetAccessData(id).permissions : chain.GetPermissions(id);
                return "permissions " + std::to_string(permissions.GetBits());
            });
        });
    }

    // The answer GetAccessData must give.
    std::string ExpectedAccess(const std::optional<FileId>& keyOf, const FileId& bwdOf,
                               const Permissions& permissions, bool audit = false,
                               bool withBwdKey = true) const
    {
        // Without keyOf the forward key stays empty, the form for an entry that is reached only
        // from a share below it. The backward key is taken from the tree unless withBwdKey is
        // false.
        ShareAccess::Access access;
        if (keyOf)
        {
            access.key = tree[*keyOf].fwd;
        }
        if (withBwdKey)
        {
            access.bwdKey = tree[bwdOf].bwd;
        }
        access.permissions = permissions;
        access.inAuditDir = audit;
        return AccessAnswer(access);
    }

    // The order of the members is part of the design: they are built from top to bottom and
    // destroyed in reverse. The versions are set before anything reads them, the folder exists
    // before the store opens in it, and the store outlives the manager.
    ScopedKeyStackVersion keyStack{KeyStackVersion::V3};
    ScopedFilespaceVersion filespace{FilespaceVersion::V11};
    ScopedTempFolder folder;
    AESCrypto crypto;
    ManagerStore store;
    RawFileSystemManager raw;
    KeyTree tree;
};

// root
// +- a
// |  +- b
// |  |  +- s          share S
// |  |  |  +- c
// |  |  |  |  +- f    (file)
// |  |  |  +- g       (file)
// |  |  +- h          (file)
// |  +- t             share T
// |     +- u          (file)
// +- x
//    +- y             (file)
struct Sample
{
    // Queues the links without writing them; a test still has to call Write.
    explicit Sample(KeyTree& tree)
        : a(tree.Add(FileId::Root(), Type::Directory))
        , b(tree.Add(a, Type::Directory))
        , s(tree.Add(b, Type::Directory))
        , c(tree.Add(s, Type::Directory))
        , f(tree.Add(c, Type::File))
        , g(tree.Add(s, Type::File))
        , h(tree.Add(b, Type::File))
        , t(tree.Add(a, Type::Directory))
        , u(tree.Add(t, Type::File))
        , x(tree.Add(FileId::Root(), Type::Directory))
        , y(tree.Add(x, Type::File))
    {}

    // Members are initialised in this order, whatever the order of the initialiser list. A parent
    // has to stand before its children, since each Add reads the id of its parent.
    FileId a, b, s, c, f, g, h, t, u, x, y;
};

// The sample tree is queued but not written, so a test can add its own entries, sound or damaged,
// before one single Write.
class FsCryptoChainCacheTest : public ::testing::Test
{
protected:
    ChainWorld world{false};
    Sample sample{world.tree};
};

// Runs a test once for each kind of store. It makes no sample tree, so a test that needs one
// builds it itself.
class FsCryptoChainCacheBackendTest : public ::testing::TestWithParam<bool>
{
protected:
    ChainWorld world{GetParam()};
};

// Bool() gives false and true: the in-memory store and the one on LMDB.
INSTANTIATE_TEST_SUITE_P(Backends, FsCryptoChainCacheBackendTest, ::testing::Bool(),
                         StageChainTest::BackendName);

// Deleting the records after one deep lookup separates what was cached from what could be read
// again. The path has ten entries: the root, eight directories and a file.
TEST_P(FsCryptoChainCacheBackendTest, ALookupAtDepthCachesEveryLevelOnTheWay)
{
    KeyTree& tree = world.tree;
    std::vector<FileId> path{FileId::Root()};
    for (int depth = 0; depth < 8; ++depth)
    {
        path.push_back(tree.Add(path.back(), Type::Directory));
    }
    path.push_back(tree.Add(path.back(), Type::File));
    // Lies under a directory on the path but is never asked for while the records exist. Its
    // failure at the end shows that the records are really gone, and thus that the other answers
    // came from the cache.
    const FileId untouched = tree.Add(path[3], Type::File);
    world.Write();
    auto chain = world.MakeChain({tree.Share(FileId::Root(), {{User, Read | Write}})});

    EXPECT_EQ(world.Fwd(*chain, path.back()), tree.Fwd(path.back()));

    // With the records gone, every level still answers: the one walk cached them all.
    world.store.OnOwner([&] { tree.DeleteAll(world.store.Store()); });
    for (const FileId& id : path)
    {
        SCOPED_TRACE(id.ToString());
        EXPECT_EQ(world.Fwd(*chain, id), tree.Fwd(id));
        EXPECT_EQ(world.Bwd(*chain, id), tree.Bwd(id));
        EXPECT_EQ(world.Access(*chain, id), world.ExpectedAccess(id, id, Read | Write));
    }
    // A file has a single key and a directory two different ones, so the loop above could not have
    // passed by mixing up the directions.
    EXPECT_EQ(tree[path.back()].fwd, tree[path.back()].bwd);
    EXPECT_NE(tree[path[1]].fwd, tree[path[1]].bwd);
    EXPECT_EQ(world.Fwd(*chain, untouched), ErrorAnswer("Invalid key."));
}

// The cache keeps at least four entries a share besides the pinned shares, whatever capacity is
// asked for: eight levels fit with three shares, and only the last four with one.
TEST_F(FsCryptoChainCacheTest, TheCacheKeepsFourEntriesAShareAtLeast)
{
    // Worked through: three shares give room for 3 * 4 = 12 entries, more than the eight levels.
    // One share gives room for 4, so the levels 5 to 8, cached last on the way down, remain and
    // the levels 1 to 4 are lost.
    KeyTree& tree = world.tree;
    std::vector<FileId> path{FileId::Root()};
    for (int depth = 0; depth < 8; ++depth)
    {
        path.push_back(tree.Add(path.back(), Type::Directory));
    }
    world.Write();
    const ShareAccess root = tree.Share(FileId::Root(), {{User, Read}});
    // The shares of x and t lie off the path; they serve only to raise the number of shares. The
    // asked capacity is 1 for both chains.
    auto roomy = world.MakeChain({root, tree.Share(sample.x, {}), tree.Share(sample.t, {})}, 1);
    auto tight = world.MakeChain({root}, 1);
    EXPECT_EQ(world.Fwd(*roomy, path.back()), tree.Fwd(path.back()));
    EXPECT_EQ(world.Fwd(*tight, path.back()), tree.Fwd(path.back()));

    world.store.OnOwner([&] { tree.DeleteAll(world.store.Store()); });
    // Starts at 1 because the root is a share itself, hence pinned, and would answer in both
    // chains.
    for (std::size_t depth = 1; depth < path.size(); ++depth)
    {
        SCOPED_TRACE(depth);
        EXPECT_EQ(world.Fwd(*roomy, path[depth]), tree.Fwd(path[depth]));
        EXPECT_EQ(world.Fwd(*tight, path[depth]),
                  depth > 4 ? tree.Fwd(path[depth]) : ErrorAnswer("Invalid key."));
    }
}

// With a share at s alone, b, a and the root are above it, c, f and g below it, and x and y in a
// branch it has no connection with. The three groups are checked in turn.
TEST_F(FsCryptoChainCacheTest, ABackwardKeyComesUpFromAShareBelow)
{
    world.Write();
    KeyTree& tree = world.tree;
    auto chain = world.MakeChain({tree.Share(sample.s, {{User, Read}})});

    // Above the share only backward keys can be had; below it forward keys too.
    EXPECT_EQ(world.Bwd(*chain, sample.b), tree.Bwd(sample.b));
    EXPECT_EQ(world.Bwd(*chain, FileId::Root()), tree.Bwd(FileId::Root()));
    EXPECT_EQ(world.Fwd(*chain, sample.a),
              ErrorAnswer("Could not find fwd crypto key for " + sample.a.ToString()));
    EXPECT_EQ(world.Fwd(*chain, sample.f), tree.Fwd(sample.f));
    // The hint f lies below the share, which in turn lies below a, so f is a valid start for the
    // climb.
    EXPECT_EQ(world.Bwd(*chain, sample.a, {sample.f}), tree.Bwd(sample.a));

    // Neither a share above nor one below: no key, also with a cached hint elsewhere (which
    // does not lie below the entry and so cannot give its key).
    const std::string noKey = ErrorAnswer("Could not find bwd key for " + sample.y.ToString());
    EXPECT_EQ(world.Bwd(*chain, sample.y), noKey);
    EXPECT_EQ(world.Bwd(*chain, sample.y, {sample.c}), noKey);
    EXPECT_EQ(world.Bwd(*chain, sample.x, {sample.c}),
              ErrorAnswer("Could not find bwd key for " + sample.x.ToString()));
}

// An ancestor of a share can be read but not opened: its forward key is empty, its backward key is
// the true one, and its permissions are Read, even though the share below grants Read | Write. An
// entry with no share above or below it is an error.
TEST_F(FsCryptoChainCacheTest, AccessDataFallsBackToReadWithTheBackwardKeyOfAShareBelow)
{
    world.Write();
    auto chain = world.MakeChain({world.tree.Share(sample.s, {{User, Read | Write}})});

    const struct
    {
        FileId id;
        std::string expected;
    } cases[] = {
        {sample.s, world.ExpectedAccess(sample.s, sample.s, Read | Write)},
        {sample.c, world.ExpectedAccess(sample.c, sample.c, Read | Write)},
        {sample.b, world.ExpectedAccess(std::nullopt, sample.b, Read)},
        {FileId::Root(), world.ExpectedAccess(std::nullopt, FileId::Root(), Read)},
        {sample.x, ErrorAnswer("Could not find access data key for " + sample.x.ToString())},
    };
    for (const auto& check : cases)
    {
        SCOPED_TRACE(check.id.ToString());
        EXPECT_EQ(world.Access(*chain, check.id), check.expected);
    }
}

// For f the root grants User Read, while s grants User Write and Group Full. The nearer grant for
// User replaces Read, so the result is Write | Full without Read. The entry u does not pass
// through s and keeps the root's Read.
TEST_F(FsCryptoChainCacheTest, PermissionsAreTheUnionOfTheGrantsOnThePath)
{
    KeyTree& tree = world.tree;
    // The audit directory has a fixed id, so it cannot come from Add, which picks a new one.
    // Declaring and linking it by hand gives the same kind of record.
    tree.Declare(FileId::AuditDir(), Type::Directory);
    tree.Link(FileId::AuditDir(), FileId::Root());
    const FileId audited = tree.Add(FileId::AuditDir(), Type::File);
    world.Write();
    // The nearer share's grant of a principal replaces the farther one's; other principals add.
    auto chain = world.MakeChain({tree.Share(FileId::Root(), {{User, Read}}),
                                  tree.Share(sample.s, {{User, Write}, {Group, Full}})});

    const struct
    {
        FileId id;
        Permissions permissions;
        bool audit;
    } cases[] = {
        {sample.f, Write | Full, false}, {sample.s, Write | Full, false},  {sample.a, Read, false},
        {sample.u, Read, false},         {FileId::AuditDir(), Read, true}, {audited, Read, true},
    };
    for (const auto& check : cases)
    {
        SCOPED_TRACE(check.id.ToString());
        EXPECT_EQ(world.Access(*chain, check.id),
                  world.ExpectedAccess(check.id, check.id, check.permissions, check.audit));
    }

    // Entries first opened from their rows carry the same grants and audit flags.
    auto listed = world.MakeChain({tree.Share(FileId::Root(), {{User, Read}}),
                                   tree.Share(sample.s, {{User, Write}, {Group, Full}})});
    // Parents stand before their children here, as when a user opens one directory page after
    // another. All rows are read before the first access lookup, so that lookup meets entries
    // which the rows brought in.
    for (const FileId& id : {sample.a, sample.b, sample.s, sample.c, sample.f, sample.t, sample.u,
                             FileId::AuditDir(), audited})
    {
        EXPECT_EQ(world.Row(*listed, id), tree.Bwd(id));
    }
    for (const auto& check : cases)
    {
        SCOPED_TRACE("listed " + check.id.ToString());
        EXPECT_EQ(world.Access(*listed, check.id),
                  world.ExpectedAccess(check.id, check.id, check.permissions, check.audit));
    }
}

// Permissions asked alone answer as the access data would, before and after the entry is
// cached: a share not yet resolved through the path above it answers with the grants of the
// whole path, not its own alone; an entry no share opens fails as the access data fails.
TEST_F(FsCryptoChainCacheTest, PermissionsAskedAloneAnswerAsTheAccessDataDoes)
{
    KeyTree& tree = world.tree;
    const FileId broken = tree.Add(sample.x, Type::File, KeyTree::Fault::NoFwdKey);
    world.Write();
    // The two grants go to different principals, so at s they add up to Read | Full. An answer
    // from the share alone would be Full, which is the mistake this data would expose.
    const std::vector<ShareAccess> shares = {tree.Share(FileId::Root(), {{User, Read}}),
                                             tree.Share(sample.s, {{Group, Full}})};
    // Two chains with the same shares, so that asking the reference for access data does not fill
    // the cache of the chain under test.
    auto reference = world.MakeChain(shares);
    auto chain = world.MakeChain(shares);
    EXPECT_EQ(world.Permits(*reference, sample.s, true),
              "permissions " + std::to_string((Read | Full).GetBits()));
    LogCapture capture;
    // s comes first, while the chain has not yet resolved anything. The last entry cannot be
    // opened at all and has to give the same error text both ways.
    for (const FileId& id : {sample.s, sample.f, sample.b, sample.u, FileId::Root(), broken})
    {
        SCOPED_TRACE(id.ToString());
        const std::string expected = world.Permits(*reference, id, true);
        // Asked twice on purpose: the first call may have to walk the records, the second can find
        // the entry cached. The access data asked afterwards must still agree.
        EXPECT_EQ(world.Permits(*chain, id), expected);
        EXPECT_EQ(world.Permits(*chain, id), expected);
        EXPECT_EQ(world.Permits(*chain, id, true), expected);
    }
}

// Kinds of damage must stay distinguishable: a key missing from a record, a key too short, an
// entry without a record, and a chain of parents that breaks off or never ends.
TEST_F(FsCryptoChainCacheTest, DamagedRecordsFailWithTheirOwnErrors)
{
    using Fault = KeyTree::Fault;
    KeyTree& tree = world.tree;
    const FileId noBwdKey = tree.Add(sample.x, Type::Directory, Fault::NoDirectoryBwdKey);
    // Serves to reach the damaged directory from below: the walk to this sound file has to pass
    // its parent's record and fails there.
    const FileId belowNoBwdKey = tree.Add(noBwdKey, Type::File);
    const FileId noFwdKey = tree.Add(sample.x, Type::File, Fault::NoFwdKey);
    const FileId shortKey = tree.Add(sample.x, Type::File, Fault::ShortFwdKey);
    // A parent without record, and two directories that name each other as parent.
    const FileId orphanParent = tree.Declare(Type::Directory);
    // The orphan has a record, but its parent has none. Asking for the parent itself gives
    // "Invalid key.", while a walk that starts below and finds the gap on its way reports an
    // inconsistent chain.
    const FileId orphan = tree.Add(orphanParent, Type::Directory);
    const FileId belowOrphan = tree.Add(orphan, Type::File);
    const FileId loopA = tree.Declare(Type::Directory);
    const FileId loopB = tree.Add(loopA, Type::Directory);
    // Closes the loop: loopB was added under loopA, and now loopA gets its record under loopB. A
    // walk upward from either would never meet the root, so it has to be ended with an error.
    tree.Link(loopA, loopB);
    const FileId belowLoop = tree.Add(loopA, Type::File);
    world.Write();
    auto chain = world.MakeChain({tree.Share(FileId::Root(), {{User, Read}})});

    const std::string missingKey = ErrorAnswer("Missing crypto key !");
    const std::string inconsistent =
        ErrorAnswer("Invalid key Inconsistent PATH_BWD keyspace chain");
    struct Expected
    {
        FileId id;
        std::string expected;
    };
    const Expected cases[] = {
        {belowNoBwdKey, missingKey},
        {noFwdKey, missingKey},
        {shortKey, ErrorAnswer("Encrypted crypto key shorter than 32 bytes")},
        {orphanParent, ErrorAnswer("Invalid key.")},
        {belowOrphan, inconsistent},
        {belowLoop, inconsistent},
    };
    LogCapture capture;
    for (const auto& check : cases)
    {
        SCOPED_TRACE(check.id.ToString());
        // Both calls need the same walk and must fail with the same text. As the second runs after
        // the first has failed, it also shows that the failure was not cached as an answer.
        EXPECT_EQ(world.Fwd(*chain, check.id), check.expected);
        EXPECT_EQ(world.Access(*chain, check.id), check.expected);
    }
    // A row that lacks its keys or holds short ones fails as the walk over its record does.
    const Expected rows[] = {
        {noBwdKey, missingKey},
        {noFwdKey, missingKey},
        {shortKey, ErrorAnswer("Encrypted crypto key shorter than 32 bytes")},
    };
    for (const auto& check : rows)
    {
        SCOPED_TRACE("row " + check.id.ToString());
        // Here the damaged keys come with the row itself, so the directory without a backward key
        // can be checked directly and not through a file below it.
        EXPECT_EQ(world.Row(*chain, check.id), check.expected);
    }
    EXPECT_TRUE(capture.Contains(LogLevel::Error, "Missing backward crypto key for id:"));
    EXPECT_TRUE(capture.Contains(LogLevel::Error, "Missing crypto key for id:"));

    // The failures took nothing with them: the sound part of the tree still answers.
    EXPECT_EQ(world.Fwd(*chain, sample.y), world.tree.Fwd(sample.y));
    // The type of the exception is part of the contract too: a record that lacks a key counts as
    // corrupted data, and a record that does not exist as an invalid key.
    EXPECT_THROW(world.store.OnOwner([&] { chain->GetFwdCryptoKey(belowNoBwdKey); }),
                 DataCorruptedException);
    EXPECT_THROW(world.store.OnOwner([&] { chain->GetFwdCryptoKey(orphanParent); }),
                 InvalidKeyException);
}

// After the switch from the root to s, the cached key of y must be gone, since no remaining share
// opens it. The entry f is open under both sets, but its permissions have to change from Read to
// Write and back again, so stale access data would show.
TEST_F(FsCryptoChainCacheTest, UpdateSharesForgetsWhatTheOldSharesOpened)
{
    world.Write();
    KeyTree& tree = world.tree;
    auto chain = world.MakeChain({tree.Share(FileId::Root(), {{User, Read}})});
    EXPECT_EQ(world.Fwd(*chain, sample.y), tree.Fwd(sample.y));
    EXPECT_EQ(world.Fwd(*chain, sample.f), tree.Fwd(sample.f));

    world.store.OnOwner([&] { chain->UpdateShares({tree.Share(sample.s, {{User, Write}})}); });
    EXPECT_EQ(world.Fwd(*chain, sample.y),
              ErrorAnswer("Could not find fwd crypto key for " + sample.y.ToString()));
    EXPECT_EQ(world.Access(*chain, sample.f), world.ExpectedAccess(sample.f, sample.f, Write));

    world.store.OnOwner([&] { chain->UpdateShares({tree.Share(FileId::Root(), {{User, Read}})}); });
    EXPECT_EQ(world.Fwd(*chain, sample.y), tree.Fwd(sample.y));
    EXPECT_EQ(world.Access(*chain, sample.f), world.ExpectedAccess(sample.f, sample.f, Read));
}

// One question to a chain and its answer. The chain is a parameter of the call, so the same lookup
// can be run on many fresh chains.
struct Lookup
{
    std::string name;
    std::function<std::string(FsCryptoChain&)> call;
    // Worked out when the lookup is made, from the tree's true keys or a given error, never from a
    // chain.
    std::string expected;
};

// The lookups of a key tree's entries and the answers they must give.
class Lookups
{
public:
    explicit Lookups(ChainWorld& world)
        : world(world)
    {}

    // The error is the beginning of a message, and the id is added to it: "Could not find fwd
    // crypto key for " is followed by the id's text. Without an error the entry's true forward key
    // is expected.
    Lookup Fwd(const char* name, const FileId& id, std::optional<std::string> error = {}) const
    {
        // The lambda captures the world itself and not this object, so a lookup stays usable after
        // the Lookups object is gone, as long as the world lives.
        return {std::string("fwd ") + name,
                [&world = world, id](FsCryptoChain& chain) { return world.Fwd(chain, id); },
                error ? ErrorAnswer(*error + id.ToString()) : world.tree.Fwd(id)};
    }

    Lookup Bwd(const char* name, const FileId& id, std::optional<FileId> hint,
               std::optional<std::string> error = {}) const
    {
        return {std::string("bwd ") + name,
                [&world = world, id, hint](FsCryptoChain& chain) {
                    // An empty hint is passed on as it is and means a lookup without one.
                    return world.Bwd(chain, id, {hint});
                },
                error ? ErrorAnswer(*error + id.ToString()) : world.tree.Bwd(id)};
    }

    // The answer of a page's row is the answer of a backward lookup without hint.
    Lookup Row(const char* name, const FileId& id, std::optional<std::string> error = {}) const
    {
        return {std::string("row ") + name,
                [&world = world, id](FsCryptoChain& chain) { return world.Row(chain, id); },
                error ? ErrorAnswer(*error + id.ToString()) : world.tree.Bwd(id)};
    }

    // Takes the whole expected answer, because permissions and missing keys depend on the shares,
    // which the tree does not know.
    Lookup Access(const char* name, const FileId& id, std::string expected) const
    {
        return {std::string("access ") + name,
                [&world = world, id](FsCryptoChain& chain) { return world.Access(chain, id); },
                std::move(expected)};
    }

private:
    ChainWorld& world;
};

// Runs the lookups in several orders, each on a fresh chain over the same records: as listed;
// the first one, then the rest from last to first; all from last to first; four shuffles; each
// with the asked capacity and with the least one (which evicts on the way).
void ExpectTheSameAnswersInAnyOrder(ChainWorld& world, const std::vector<ShareAccess>& shares,
                                    const std::vector<Lookup>& lookups)
{
    // Each order is a list of indices into the lookups: three fixed ones and four shuffles. With
    // two capacities this makes 14 runs, each over the full list.
    std::vector<std::vector<std::size_t>> orders;
    std::vector<std::size_t> order(lookups.size());
    std::iota(order.begin(), order.end(), 0);
    orders.push_back(order);
    // Needs at least one lookup, since the range starts behind the first. Each reversal works on
    // the order left by the one before: with four lookups, 0 1 2 3 becomes 0 3 2 1 and then 1 2 3
    // 0, so the third order ends with the lookup that the first two begin with.
    std::reverse(order.begin() + 1, order.end());
    orders.push_back(order);
    std::reverse(order.begin(), order.end());
    orders.push_back(order);
    // The fixed seed makes the shuffles repeat from run to run, so a failure can be reproduced.
    std::mt19937 random(21);
    for (int shuffle = 0; shuffle < 4; ++shuffle)
    {
        std::shuffle(order.begin(), order.end(), random);
        orders.push_back(order);
    }
    // A request for 0 still leaves four entries a share, as the capacity test above shows: few
    // enough that entries are dropped and have to be walked again.
    for (const std::uint32_t capacity : {10000u, 0u})
    {
        for (const auto& sequence : orders)
        {
            // A new chain for each order, so nothing cached by one sequence can help or spoil the
            // next.
            auto chain = world.MakeChain(shares, capacity);
            for (const std::size_t index : sequence)
            {
                // The name and capacity tell which lookup failed; the records and shares are the
                // same in all runs.
                SCOPED_TRACE(lookups[index].name + ", capacity " + std::to_string(capacity));
                EXPECT_EQ(lookups[index].call(*chain), lookups[index].expected);
            }
        }
    }
}

// The root's share carries no backward key, so asking for the root's backward key with a share
// below as hint climbs up from that share and caches its ancestors with backward keys only,
// before any forward lookup reached them (the first lookup; the second order then looks below
// the share before its ancestors).
TEST_P(FsCryptoChainCacheBackendTest, TheAnswersDoNotDependOnTheOrderOfLookups)
{
    KeyTree& tree = world.tree;
    const Sample sample(tree);
    world.Write();
    const Lookups lookup(world);
    // The shares' grants go to User at the root and to Group at s and t, so below s they add to
    // Read | Full and below t to Read | Write. The root's access data has to show no backward key,
    // even after the first lookup has found that key from below. The hint y does not lie below a,
    // yet a must still answer, because the root's share opens it from above.
    ExpectTheSameAnswersInAnyOrder(
        world,
        {tree.Share(FileId::Root(), {{User, Read}}, false), tree.Share(sample.s, {{Group, Full}}),
         tree.Share(sample.t, {{Group, Write}})},
        {
            lookup.Bwd("root, hint s", FileId::Root(), sample.s),
            lookup.Fwd("a", sample.a),
            lookup.Fwd("b", sample.b),
            lookup.Fwd("f", sample.f),
            lookup.Fwd("u", sample.u),
            lookup.Fwd("y", sample.y),
            lookup.Bwd("root", FileId::Root(), std::nullopt),
            lookup.Bwd("b, hint f", sample.b, sample.f),
            lookup.Bwd("a, hint y", sample.a, sample.y),
            lookup.Bwd("h", sample.h, std::nullopt),
            lookup.Row("a", sample.a),
            lookup.Row("b", sample.b),
            lookup.Row("s, a share", sample.s),
            lookup.Row("c, below a share", sample.c),
            lookup.Row("f", sample.f),
            lookup.Row("t, a share", sample.t),
            lookup.Row("u", sample.u),
            lookup.Row("y", sample.y),
            lookup.Access("root", FileId::Root(),
                          world.ExpectedAccess(FileId::Root(), FileId::Root(), Read, false, false)),
            lookup.Access("a", sample.a, world.ExpectedAccess(sample.a, sample.a, Read)),
            lookup.Access("s", sample.s, world.ExpectedAccess(sample.s, sample.s, Read | Full)),
            lookup.Access("f", sample.f, world.ExpectedAccess(sample.f, sample.f, Read | Full)),
            lookup.Access("u", sample.u, world.ExpectedAccess(sample.u, sample.u, Read | Write)),
            lookup.Access("y", sample.y, world.ExpectedAccess(sample.y, sample.y, Read)),
        });
}

// Without a share of the root, the ancestors of the shares are reached upward only, and the
// entries beside them not at all; the failures are the same in any order too.
TEST_P(FsCryptoChainCacheBackendTest, TheFailuresDoNotDependOnTheOrderOfLookups)
{
    KeyTree& tree = world.tree;
    const Sample sample(tree);
    world.Write();
    const Lookups lookup(world);
    const std::string noFwdKey = "Could not find fwd crypto key for ";
    const std::string noBwdKey = "Could not find bwd key for ";
    // Only s and t are shares here, so a and the root have backward keys but no forward ones, and
    // x and y have neither. The permissions at s are Full alone, as no grant comes from above. The
    // hint c is open through s but does not lie below x, so it must not turn the failure into an
    // answer.
    ExpectTheSameAnswersInAnyOrder(
        world, {tree.Share(sample.s, {{Group, Full}}), tree.Share(sample.t, {{Group, Write}})},
        {
            lookup.Bwd("root", FileId::Root(), std::nullopt),
            lookup.Fwd("a", sample.a, noFwdKey),
            lookup.Fwd("f", sample.f),
            lookup.Fwd("u", sample.u),
            lookup.Bwd("a", sample.a, std::nullopt),
            lookup.Bwd("b, hint f", sample.b, sample.f),
            lookup.Bwd("x, hint c", sample.x, sample.c, noBwdKey),
            lookup.Bwd("y", sample.y, std::nullopt, noBwdKey),
            lookup.Row("a, above a share", sample.a),
            lookup.Row("s, a share below no forward key", sample.s),
            lookup.Row("c", sample.c),
            lookup.Row("f", sample.f),
            lookup.Row("g", sample.g),
            lookup.Row("u", sample.u),
            lookup.Row("x", sample.x, noBwdKey),
            lookup.Row("y", sample.y, noBwdKey),
            lookup.Access("root", FileId::Root(),
                          world.ExpectedAccess(std::nullopt, FileId::Root(), Read)),
            lookup.Access("a", sample.a, world.ExpectedAccess(std::nullopt, sample.a, Read)),
            lookup.Access("s", sample.s, world.ExpectedAccess(sample.s, sample.s, Full)),
            lookup.Access("c", sample.c, world.ExpectedAccess(sample.c, sample.c, Full)),
            lookup.Access("u", sample.u, world.ExpectedAccess(sample.u, sample.u, Write)),
            lookup.Access("x", sample.x,
                          ErrorAnswer("Could not find access data key for " + sample.x.ToString())),
        });
}

// The share is declared but never linked, and no store exists, so correct answers can come only
// from the shares given to the chain.
TEST(FsCryptoChainCacheAloneTest, SharesAnswerFromTheCacheWithoutARawManager)
{
    ScopedKeyStackVersion keyStack{KeyStackVersion::V3};
    ScopedFilespaceVersion filespace{FilespaceVersion::V11};
    AESCrypto crypto;
    KeyTree tree(crypto);
    const FileId share = tree.Declare(Type::Directory);
    // The null pointer is the raw manager. The chain accepts it and complains only when a lookup
    // has to walk.
    auto chain = MakeFsCryptoChain({tree.Share(share, {{User, Read}})}, nullptr, &crypto, 10);
    ASSERT_NE(dynamic_cast<FsCryptoChainCache*>(chain.get()), nullptr);

    EXPECT_EQ(KeyAnswer(chain->GetFwdCryptoKey(share)), tree.Fwd(share));
    EXPECT_EQ(KeyAnswer(chain->GetBwdCryptoKey(share, {})), tree.Bwd(share));
    // A lookup that needs a walk says why it cannot take one.
    EXPECT_EQ(ThrownMessage<InvalidStateException>(
                  [&] { chain->GetFwdCryptoKey(FileId(NodeId(1u), 5)); }),
              "The key chain has no raw file-system manager to walk the backward records with");

    // The root needs no walk: without a share of it or below it, it is readable without keys.
    chain->UpdateShares({});
    // The expected values are, in order, the key, the backward key, the permissions and the audit
    // flag: no keys, Read, and not in the audit directory.
    EXPECT_EQ(AccessAnswer(chain->GetAccessData(FileId::Root())),
              AccessAnswer({{}, SecureString(), Read, false}));
    EXPECT_EQ(ThrownMessage<CryptoException>([&] { chain->GetFwdCryptoKey(FileId::Root()); }),
              "Could not find fwd crypto key for " + FileId::Root().ToString());
}

// The factory picks the class by the file-space version that is in force when it is called: the V4
// class for V3 and V4, the common one from V6 on.
TEST(FsCryptoChainCacheAloneTest, VersionsFourAndBelowGetTheirOwnChain)
{
    ScopedKeyStackVersion keyStack{KeyStackVersion::V3};
    AESCrypto crypto;
    // The first element names std::pair so that the type of the list can be deduced; the others
    // are then converted to it.
    for (const auto& [version, own] : {std::pair{FilespaceVersion::V3, true},
                                       {FilespaceVersion::V4, true},
                                       {FilespaceVersion::V6, false},
                                       {FilespaceVersion::V10, false},
                                       {FilespaceVersion::V11, false},
                                       {FilespaceVersion::V12, false}})
    {
        SCOPED_TRACE(version.ToString());
        // Lives for one round of the loop. It has to stand before the factory call, which reads
        // the version.
        ScopedFilespaceVersion filespace{version};
        const std::unique_ptr<FsCryptoChain> chain = MakeFsCryptoChain({}, nullptr, &crypto, 10);
        EXPECT_EQ(dynamic_cast<V4::FsCryptoChainCache*>(chain.get()) != nullptr, own);
        EXPECT_EQ(dynamic_cast<FsCryptoChainCache*>(chain.get()) != nullptr, !own);
    }
    ScopedFilespaceVersion unknown{FilespaceVersion::Unknown};
    EXPECT_THROW(MakeFsCryptoChain({}, nullptr, &crypto, 10), AssertionFailedException);
}

// Follows the parent links from f without any share or key; the helper hands out the encrypted
// keys and leaves their decryption to the caller.
TEST_F(FsCryptoChainCacheTest, TheHelperClimbsTheForwardKeysUntilToldToStop)
{
    world.Write();
    FsCryptoChainCacheHelper helper(&world.raw);
    // Collects the entries in the order of the climb and stops it once the parent equals stopAt.
    const auto climb = [&](const FileId& start, const FileId& stopAt) {
        std::vector<FileId> visited;
        world.store.OnOwner([&] {
            helper.IterateParentKeys(start, [&](const FileId& entry, const FileId& parent,
                                                const std::string& nameIv,
                                                const MutableBuffer& encryptedFwdKey) {
                // 12 is the 8 bytes of the HMAC and the 4 zero bytes that KeyTree::Link puts
                // together.
                EXPECT_EQ(nameIv.size(), 12u);
                EXPECT_EQ(encryptedFwdKey.GetSize(), 32u);
                visited.push_back(entry);
                // False ends the climb after the current entry. With stopAt = s the visit to c
                // returns false, because the parent of c is s, and so s itself is not visited.
                return parent != stopAt;
            });
        });
        return visited;
    };
    // No parent equals the nil id, so the climb goes to the top. It ends with a, the last entry
    // that has a record; the root is not reported.
    EXPECT_EQ(climb(sample.f, FileId::Nil()),
              (std::vector<FileId>{sample.f, sample.c, sample.s, sample.b, sample.a}));
    EXPECT_EQ(climb(sample.f, sample.s), (std::vector<FileId>{sample.f, sample.c}));
    EXPECT_EQ(ThrownMessage<InvalidKeyException>([&] { climb(FileId(NodeId(1u), 5), {}); }),
              "Invalid key.");
}

// Three entries are pinned for two shares, since the root is added when no share names it. It then
// has no keys, the permission Read and an audit flag of false.
TEST(FsCryptoChainCacheHelperTest, TheAccessCacheHoldsTheSharesAndTheRootPinned)
{
    ScopedKeyStackVersion keyStack{KeyStackVersion::V3};
    ShareAccess shared;
    shared.id = FileId(NodeId(1u), 7);
    shared.access.key = "shared key";
    shared.access.permissions = Write;
    ShareAccess audit;
    audit.id = FileId::AuditDir();
    audit.access.permissions = Read;

    auto cache = FsCryptoChainCacheHelper::MakeAccessCache({shared, audit}, 3);
    EXPECT_EQ(cache->GetCapacity(), 3u);
    EXPECT_EQ(cache->GetPinnedCount(), 3u);
    ShareAccess::Access found;
    ASSERT_TRUE(cache->TryGetCryptoKey(FileId::Root(), &found));
    EXPECT_TRUE(found.key.empty());
    EXPECT_FALSE(found.bwdKey.has_value());
    EXPECT_EQ(found.permissions, Read);
    EXPECT_EQ(found.inAuditDir, std::optional<bool>(false));
    ASSERT_TRUE(cache->TryGetCryptoKey(FileId::AuditDir(), &found));
    EXPECT_EQ(found.inAuditDir, std::optional<bool>(true));
    ASSERT_TRUE(cache->TryGetCryptoKey(shared.id, &found));
    EXPECT_EQ(found.key, "shared key");
    // Whether an ordinary share lies in the audit directory is not known from the share alone, so
    // the flag stays unset, unlike for the root and the audit directory, whose ids settle it.
    EXPECT_FALSE(found.inAuditDir.has_value());

    // A share of the root is kept as given, with its key.
    ShareAccess root;
    root.id = FileId::Root();
    root.access.key = "root key";
    cache = FsCryptoChainCacheHelper::MakeAccessCache({root}, 3);
    // The given share takes the place of the added root, so one entry is pinned and not two. Its
    // key is kept, and its audit flag is filled in as false.
    EXPECT_EQ(cache->GetPinnedCount(), 1u);
    ASSERT_TRUE(cache->TryGetCryptoKey(FileId::Root(), &found));
    EXPECT_EQ(found.key, "root key");
    EXPECT_EQ(found.inAuditDir, std::optional<bool>(false));
}

// Read and Write take the bit positions 1 and 2, so their union is 0b110, which is 6.
TEST(PermissionsTest, FlagsUnionsAndTheirStoredBits)
{
    EXPECT_EQ((Read | Write).GetBits(), 0b110u);
    EXPECT_TRUE((Read | Full).Has(Permissions::Full));
    EXPECT_FALSE(Read.Has(Permissions::Write));
    // Asking for a position outside the eight bits answers false and does not throw.
    EXPECT_FALSE(Read.Has(200));
    EXPECT_TRUE(Permissions().IsEmpty());
    // 0x1FF has nine bits set, the positions 0 to 8. The ninth is dropped and the eight lower ones
    // remain, so this conversion accepts too large a number without an error.
    EXPECT_EQ(Permissions::FromBits(0x1FF), Permissions({0, 1, 2, 3, 4, 5, 6, 7}));
    // Building from a list of positions is stricter than FromBits: position 8 is the first outside
    // the range and throws.
    EXPECT_EQ(ThrownMessage<std::out_of_range>([] {
                  (void)Permissions({1, 8});
              }),
              "bitset set argument out of range");
}

} // namespace

} // namespace FsCryptoChainCacheTestLocal
