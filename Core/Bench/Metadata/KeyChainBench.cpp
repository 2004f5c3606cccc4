// The key chain and the metadata caches against the raw structures under them, each pair run
// alternately in one loop (see AlternatingRatio.h):
// - a cold key-chain lookup at depth d (a chain whose cache was just reset, one share at the
//   root, the entry d directories down) against d raw LMDB point reads (a read transaction each,
//   as the store reads without a snapshot) and d 32-byte AES-256-GCM decryptions with one reused
//   OpenSSL context; the chain reads through a metadata store of the adapter and the path index
//   over LMDB; the same at depth 8 for the key chain of filespace versions 3 and 4, whose
//   records wrap each entry's one key under its parent's the same way, and at depth 8 through
//   the client's whole metadata chain (CreateClientMetaStore, off-line) instead;
// - a warm lookup (the entry cached) against std::unordered_map;
// - the key cache and the file node manager's LRU against a std::list plus std::unordered_map
//   LRU, on one sequence of lookups with a put after every miss.

#include "Common/Containers/LruCache.h"
#include "Common/FileId/FileId.h"
#include "Common/FileSpace/FilespaceContext.h"
#include "Common/FileSpace/KeyStackVersion.h"
#include "Common/Log/Logger.h"
#include "Crypto/AESCrypto.h"
#include "KeyStore/Common/KeyRangeQuery.h"
#include "KeyStore/Common/TupleKeyComparator.h"
#include "KeyStore/LMDBStore/LMDBStore.h"
#include "KeyStore/RawLmdbEnvironment.h"
#include "MetaStore/Common/IndexBuilders.h"
#include "MetaStore/MetaStore/MetaStore.h"
#include "MetaStore/MetaStore/MetaStoreAdapter.h"
#include "MetaStore/MetaStore/MetaStoreIndex.h"
#include "Metadata/AlternatingRatio.h"
#include "Metadata/CryptoKeyCache.h"
#include "Metadata/FileNodeManagerBase.h"
#include "Metadata/FsCryptoChainCache.h"
#include "Metadata/IndexedLmdbMetaStore.h"
#include "Metadata/KvHelpers/NodeFwdBase.h"
#include "Metadata/KvHelpers/NodeKvHelper.h"
#include "Metadata/RawFileSystemManager.h"
#include "Metadata/V4/FsCryptoChainCache.h"

#include <boost/filesystem.hpp>
#include <openssl/evp.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <list>
#include <memory>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

namespace KeyChainBenchLocal {

constexpr int maxDepth = 32;

// One directory of the path: its keys and the stored bytes of its backward record.
struct Level
{
    FileId id;
    SecureString fwd;
    SecureString bwd;
    std::string iv;
    std::string encryptedFwdKey;
    std::string bwdRecordKey;
};

// A path of maxDepth directories below the root, written as forward records of the filespace
// version into a metadata store over LMDB whose path index derives the backward records, and the
// same path as raw LMDB records (the backward key, the IV and the encrypted forward key).
class KeyPath
{
public:
    explicit KeyPath(FilespaceVersion version,
                     MetadataBench::IndexedLmdbMetaStore::Chain chain =
                         MetadataBench::IndexedLmdbMetaStore::Chain::AdapterAndIndex)
        : raw("key-chain-bench-raw")
        , indexed("key-chain-bench", version, 0, chain)
        , helper(indexed.helper)
        , store(indexed.store.get())
    {
        Write();
        manager = CreateRawFileSystemManager(version, *store, *helper);
    }

    ~KeyPath() { manager.reset(); }

    ShareAccess RootShare() const
    {
        ShareAccess share;
        share.id = FileId::Root();
        share.principals.push_back({{}, Permissions{Permissions::Read}});
        share.access.key = root.fwd;
        share.access.bwdKey = root.bwd;
        share.access.permissions = Permissions{Permissions::Read};
        return share;
    }

    Level root;
    std::vector<Level> levels;
    AESCrypto crypto;
    std::unique_ptr<RawFileSystemManagerBase> manager;
    LmdbBench::RawLmdbEnvironment raw;

private:
    void Write()
    {
        root = Level{FileId::Root(), crypto.GenerateKey(), crypto.GenerateKey(), {}, {}, {}};
        const NodeKvHelper::FwdBase& fwd = helper->GetFwdHelper();
        const auto batch = store->CreateWriteBatch();
        for (int depth = 1; depth <= maxDepth; ++depth)
        {
            const Level& parent = levels.empty() ? root : levels.back();
            Level level{FileId(NodeId(1u), 1000 + depth),
                        crypto.GenerateKey(),
                        crypto.GenerateKey(),
                        {},
                        {},
                        {}};
            const std::string name = "directory " + std::to_string(depth);
            const MutableBuffer hmac =
                crypto.HashText(name, std::string(parent.fwd.data(), parent.fwd.size()));
            level.iv.assign(hmac.GetBegin(), 8);
            level.iv.append(4, '\0');
            const auto encrypt = [&](const SecureString& plain, const SecureString& key) {
                return crypto.EncryptSecure(plain, AESCryptoKey{key, level.iv}).ciphertext;
            };
            const MutableBuffer encryptedName =
                crypto.EncryptString(name, AESCryptoKey{parent.fwd, level.iv}).ciphertext;
            const MutableBuffer fwdKey = encrypt(level.fwd, parent.fwd);
            const MutableBuffer dirBwdKey = encrypt(level.bwd, level.fwd);
            const MutableBuffer chainKey = encrypt(parent.bwd, level.bwd);
            level.encryptedFwdKey.assign(fwdKey.GetBegin(), fwdKey.GetSize());
            const FwdValueParams params(encryptedName.GetMemRange(), level.id, level.id, 2,
                                        fwdKey.GetMemRange(), dirBwdKey.GetMemRange(),
                                        chainKey.GetMemRange(), MemRange(), false);
            const Tuple key = NodeKvHelper::FwdBase::MakeKey(parent.id, hmac.GetMemRange());
            const Tuple value = fwd.MakeValue(params);
            batch->Put(key, value);
            const Tuple bwdKey = fwd.MakeBwdKeyFromFwd(ConstKeyValue{key, value}).key;
            level.bwdRecordKey.assign(bwdKey.GetData(), bwdKey.GetSize());
            levels.push_back(std::move(level));
        }
        store->Commit(batch);
        store->Flush();

        MDB_txn* txn = nullptr;
        mdb_txn_begin(raw.env, nullptr, 0, &txn);
        for (const Level& level : levels)
        {
            const std::string value = level.iv + level.encryptedFwdKey;
            MDB_val k{level.bwdRecordKey.size(), const_cast<char*>(level.bwdRecordKey.data())};
            MDB_val v{value.size(), const_cast<char*>(value.data())};
            mdb_put(txn, raw.dbi, &k, &v, 0);
        }
        mdb_txn_commit(txn);
    }

    MetadataBench::IndexedLmdbMetaStore indexed;
    std::shared_ptr<const NodeKvHelper> helper;
    MetaStore* store;
};

// The path of the newest layouts, or with `legacy` the one of filespace version 4, or with
// `clientChain` the newest layouts in the client's whole chain.
KeyPath& GetPath(bool legacy = false, bool clientChain = false)
{
    static const bool versions = [] {
        SetCurrentKeyStackVersion(KeyStackVersion::V3);
        CurrentFilespaceContext().SetFilespaceVersion(FilespaceVersion::V11);
        return true;
    }();
    (void)versions;
    if (legacy)
    {
        static KeyPath v4(FilespaceVersion::V4);
        return v4;
    }
    if (clientChain)
    {
        static KeyPath client(FilespaceVersion::V11,
                              MetadataBench::IndexedLmdbMetaStore::Chain::Client);
        return client;
    }
    static KeyPath path(FilespaceVersion::V11);
    return path;
}

// The forward key at depth d the raw way: d point reads in their own read transactions and d
// decryptions with one reused cipher context, from the root's key down.
class RawChain
{
public:
    explicit RawChain(KeyPath& path)
        : path(path)
        , context(EVP_CIPHER_CTX_new())
    {
        EVP_DecryptInit_ex(context, EVP_aes_256_gcm(), nullptr, nullptr, nullptr);
    }

    ~RawChain() { EVP_CIPHER_CTX_free(context); }

    RawChain(const RawChain&) = delete;
    RawChain& operator=(const RawChain&) = delete;

    const unsigned char* Lookup(int depth)
    {
        std::memcpy(key, path.root.fwd.data(), sizeof key);
        for (int level = 0; level < depth; ++level)
        {
            const std::string& recordKey = path.levels[level].bwdRecordKey;
            MDB_txn* txn = nullptr;
            mdb_txn_begin(path.raw.env, nullptr, MDB_RDONLY, &txn);
            MDB_val k{recordKey.size(), const_cast<char*>(recordKey.data())};
            MDB_val v;
            if (mdb_get(txn, path.raw.dbi, &k, &v) != MDB_SUCCESS || v.mv_size != 44)
            {
                std::abort();
            }
            const auto* stored = static_cast<const unsigned char*>(v.mv_data);
            int length = 0;
            EVP_DecryptInit_ex(context, nullptr, nullptr, key, stored);
            EVP_DecryptUpdate(context, key, &length, stored + 12, 32);
            mdb_txn_abort(txn);
        }
        return key;
    }

private:
    KeyPath& path;
    EVP_CIPHER_CTX* context;
    unsigned char key[32];
};

void ColdKeyChainLookupIn(benchmark::State& state, KeyPath& path)
{
    const int depth = static_cast<int>(state.range(0));
    const std::vector<ShareAccess> shares{path.RootShare()};
    FsCryptoChainCache chain(shares, path.manager.get(), &path.crypto, 10000);
    RawChain raw(path);
    const FileId target = path.levels[depth - 1].id;
    const SecureString& expected = path.levels[depth - 1].fwd;
    if (chain.GetFwdCryptoKey(target) != expected ||
        std::memcmp(raw.Lookup(depth), expected.data(), 32) != 0)
    {
        state.SkipWithError("the lookups disagree with the written keys");
        return;
    }
    MetadataBench::RunRatio(
        state, "chain", "raw",
        [&] {
            chain.UpdateShares(shares);
            benchmark::DoNotOptimize(chain.GetFwdCryptoKey(target));
        },
        [&] { benchmark::DoNotOptimize(raw.Lookup(depth)); });
}

void ColdKeyChainLookup(benchmark::State& state)
{
    ColdKeyChainLookupIn(state, GetPath());
}

void ColdKeyChainLookupThroughClientChain(benchmark::State& state)
{
    ColdKeyChainLookupIn(state, GetPath(false, true));
}

void ColdV4KeyChainLookup(benchmark::State& state)
{
    const int depth = static_cast<int>(state.range(0));
    KeyPath& path = GetPath(true);
    const std::vector<ShareAccess> shares{path.RootShare()};
    V4::FsCryptoChainCache chain(shares, path.manager.get(), &path.crypto, 10000);
    RawChain raw(path);
    const FileId target = path.levels[depth - 1].id;
    const SecureString& expected = path.levels[depth - 1].fwd;
    if (chain.GetCryptoKey(target) != expected ||
        std::memcmp(raw.Lookup(depth), expected.data(), 32) != 0)
    {
        state.SkipWithError("the lookups disagree with the written keys");
        return;
    }
    MetadataBench::RunRatio(
        state, "chain", "raw",
        [&] {
            chain.ResetShareAccess(shares);
            benchmark::DoNotOptimize(chain.GetCryptoKey(target));
        },
        [&] { benchmark::DoNotOptimize(raw.Lookup(depth)); });
}

void WarmKeyChainLookup(benchmark::State& state)
{
    KeyPath& path = GetPath();
    FsCryptoChainCache chain({path.RootShare()}, path.manager.get(), &path.crypto, 10000);
    std::unordered_map<FileId, SecureString> map;
    for (const Level& level : path.levels)
    {
        chain.GetFwdCryptoKey(level.id);
        map.emplace(level.id, level.fwd);
    }
    std::size_t next = 0;
    MetadataBench::RunRatio(
        state, "chain", "unordered_map",
        [&] { benchmark::DoNotOptimize(chain.GetFwdCryptoKey(path.levels[next].id)); },
        [&] {
            SecureString key = map.find(path.levels[next].id)->second;
            benchmark::DoNotOptimize(key);
            next = (next + 1) % path.levels.size();
        });
}

// The plain LRU the caches are measured against.
template <typename Value>
class ListMapLru
{
public:
    explicit ListMapLru(std::size_t capacity)
        : capacity(capacity)
    {}

    bool Get(const FileId& id, Value* out)
    {
        const auto found = index.find(id);
        if (found == index.end())
        {
            return false;
        }
        entries.splice(entries.begin(), entries, found->second);
        *out = found->second->second;
        return true;
    }

    void Put(const FileId& id, const Value& value)
    {
        entries.emplace_front(id, value);
        index[id] = entries.begin();
        if (index.size() > capacity)
        {
            index.erase(entries.back().first);
            entries.pop_back();
        }
    }

private:
    std::size_t capacity;
    std::list<std::pair<FileId, Value>> entries;
    std::unordered_map<FileId, typename std::list<std::pair<FileId, Value>>::iterator> index;
};

constexpr std::size_t lruCapacity = 2048;
constexpr std::size_t lruBatch = 1024;

// Ids drawn from twice the capacity, so that about half the lookups miss and put.
const std::vector<FileId>& LruIds()
{
    static const std::vector<FileId> ids = [] {
        std::mt19937 random(5);
        std::uniform_int_distribution<std::uint64_t> counter(1, 2 * lruCapacity);
        std::vector<FileId> made;
        for (std::size_t n = 0; n < 64 * lruBatch; ++n)
        {
            made.emplace_back(NodeId(1u), counter(random));
        }
        return made;
    }();
    return ids;
}

// Runs lruBatch lookups of the id sequence from *next on, with a put after each miss.
template <typename Get, typename Put>
void LruBatch(std::size_t* next, Get get, Put put)
{
    const std::vector<FileId>& ids = LruIds();
    for (std::size_t n = 0; n < lruBatch; ++n)
    {
        const FileId& id = ids[(*next + n) % ids.size()];
        if (!get(id))
        {
            put(id);
        }
    }
    *next = (*next + lruBatch) % ids.size();
}

void KeyCacheAgainstListMapLru(benchmark::State& state)
{
    SetCurrentKeyStackVersion(KeyStackVersion::V3);
    CryptoKeyCache<SecureString> cache(lruCapacity);
    ListMapLru<SecureString> plain(lruCapacity);
    const SecureString value(32, 'k');
    SecureString out;
    std::size_t oursNext = 0;
    std::size_t rawNext = 0;
    MetadataBench::RunRatio(
        state, "key_cache", "list_map",
        [&] {
            LruBatch(
                &oursNext, [&](const FileId& id) { return cache.TryGetCryptoKey(id, &out); },
                [&](const FileId& id) { cache.PutCryptoKey(id, value, false); });
        },
        [&] {
            LruBatch(
                &rawNext, [&](const FileId& id) { return plain.Get(id, &out); },
                [&](const FileId& id) { plain.Put(id, value); });
        });
}

void FileNodeLruAgainstListMapLru(benchmark::State& state)
{
    SetCurrentKeyStackVersion(KeyStackVersion::V3);
    LruCache<FileId, FileNodeMetadataRecords> cache(lruCapacity);
    ListMapLru<FileNodeMetadataRecords> plain(lruCapacity);
    FileNodeMetadataRecords value;
    value.globalMetadata.size = 4096;
    value.localRecords.push_back({NodeId(2u), value.globalMetadata});
    FileNodeMetadataRecords out;
    std::size_t oursNext = 0;
    std::size_t rawNext = 0;
    MetadataBench::RunRatio(
        state, "file_node_lru", "list_map",
        [&] {
            LruBatch(
                &oursNext,
                [&](const FileId& id) {
                    auto* found = cache.Find(id);
                    if (found == nullptr)
                    {
                        return false;
                    }
                    cache.Touch(*found);
                    out = found->second;
                    return true;
                },
                [&](const FileId& id) { cache.Put(id, value); });
        },
        [&] {
            LruBatch(
                &rawNext, [&](const FileId& id) { return plain.Get(id, &out); },
                [&](const FileId& id) { plain.Put(id, value); });
        });
}

BENCHMARK(ColdKeyChainLookup)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Arg(16)->Arg(32);
BENCHMARK(ColdKeyChainLookupThroughClientChain)->Arg(8);
BENCHMARK(ColdV4KeyChainLookup)->Arg(8);
BENCHMARK(WarmKeyChainLookup);
BENCHMARK(KeyCacheAgainstListMapLru);
BENCHMARK(FileNodeLruAgainstListMapLru);

} // namespace KeyChainBenchLocal
