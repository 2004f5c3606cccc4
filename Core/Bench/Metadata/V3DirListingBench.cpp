// A directory of 10,000 files of a version-3 filespace listed whole, against the raw work under
// it, alternately in one loop (see AlternatingRatio.h):
// - ours: V3::FileSystemManager::ReadDir over its version-3 directory reader; the raw manager
//   walks the directory's path records through the metadata store (the adapter over LMDB), the
//   key chain gives the directory's key and each entry's key, and each entry's name is
//   decrypted with the directory's; sizes and times come from the file system's own view. With
//   argument 0 the key chain keeps its cache between passes (a mounted client listing a
//   directory again); with 1 it starts each pass cold, so that each entry's key costs a read of
//   its backward record and a decryption;
// - raw: one LMDB read transaction whose cursor walks the same forward records, and per record
//   one AES-256-GCM decryption of the name and one HMAC-SHA1 of it with OpenSSL (a reused cipher
//   context and a reused MAC context, the directory's key at hand).
// One iteration is one whole pass over the directory on each side.

#include "Common/FileId/FileId.h"
#include "Common/FileSpace/FilespaceContext.h"
#include "Common/FileSpace/KeyStackVersion.h"
#include "Common/Log/Logger.h"
#include "Crypto/AESCrypto.h"
#include "KeyStore/Common/TupleKeyComparator.h"
#include "KeyStore/LMDBStore/LMDBStore.h"
#include "KeyStore/RawLmdbEnvironment.h"
#include "MetaStore/MetaStore/MetaStore.h"
#include "MetaStore/MetaStore/MetaStoreAdapter.h"
#include "Metadata/AlternatingRatio.h"
#include "Metadata/FileIdGeneratorBase.h"
#include "Metadata/FileSystemInternalTable.h"
#include "Metadata/FsCryptoContext.h"
#include "Metadata/KvHelpers/V3/PathKvHelper.h"
#include "Metadata/KvHelpers/V3/PathKvHelperWrapper.h"
#include "Metadata/V3/FileSystemManager.h"
#include "Metadata/V3/RawFileSystemManager.h"
#include "Metadata/V4/DirReader.h"

#include <boost/filesystem.hpp>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace V3DirListingBenchLocal {

constexpr std::uint32_t DirectoryEntries = 10000;
constexpr NodeId BenchNode{1u};

// Node 1's ids in turn.
class CountingIds : public FileIdGeneratorBase
{
public:
    void Start() override {}
    void Stop() override {}
    FileId GenerateFileId(const ::EntryKey&) override { return FileId(BenchNode, next++); }
    FileId NextFileId(const FileId& id) override
    {
        return FileId(id.GetNodeId(), id.GetCounter() + 1);
    }

private:
    std::uint64_t next = 100;
};

// What the raw side keeps of one forward record: its key, and of its value the name's IV and
// ciphertext, as the raw database holds them.
struct RawRecord
{
    std::string key;
    std::string iv;
    std::string encryptedName;
};

// The directory, written by the version-3 manager into a metadata store over LMDB, and beside it
// the same forward records in a raw LMDB environment.
class DirectoryWorld
{
public:
    DirectoryWorld()
        : folder(LmdbBench::FreshFolder("v3-dir-listing-bench"))
        , keyStore(std::make_shared<LMDBStore>(std::make_shared<TupleKeyComparator>()))
        , raw("v3-dir-listing-bench-raw")
    {
        keyStore->Open(folder, PersistentKeyStore::ResourcePolicy::Keep);
        store = std::make_unique<MetaStore>(ClientMetaStoreParams(keyStore, BenchNode, nullptr));
        store->AddStage(std::make_shared<MetaStoreAdapter>(Logger("MetaStore"), keyStore, false));
        store->LinkStages();
        store->Open();
        rawManager = std::make_unique<V3::RawFileSystemManager>(*store);

        root.id = FileId::Root();
        root.access.key = crypto.GenerateKey();
        root.access.permissions = Permissions{Permissions::Full};
        context = std::make_unique<FsCryptoContext>(std::vector<ShareAccess>{root},
                                                    std::make_unique<AESCrypto>(), 20000);
        context->SetRawFileSystemManager(rawManager.get());
        manager = std::make_unique<V3::FileSystemManager>(
            *store, context.get(),
            std::make_unique<V4::DirReader>(-1, BenchNode, context.get(), nullptr, nullptr,
                                            &fileSystem, rawManager.get(), nullptr, ActorRef()),
            BenchNode);
        manager->Start(&ids);
        Write();
    }

    ~DirectoryWorld()
    {
        manager->Stop();
        manager.reset();
        context.reset();
        rawManager.reset();
        store.reset();
        keyStore->Close();
        boost::system::error_code ignored;
        boost::filesystem::remove_all(folder, ignored);
    }

    DirectoryWorld(const DirectoryWorld&) = delete;
    DirectoryWorld& operator=(const DirectoryWorld&) = delete;

    // Our whole pass: the number of entries listed with their key.
    std::uint64_t ReadWhole(bool cold)
    {
        if (cold)
        {
            context->UpdateShares({root});
        }
        const DirListing listing = manager->ReadDir(directory);
        std::uint64_t keyed = 0;
        for (const DirListingItem& item : listing.entries)
        {
            keyed += item.key.size() == 32 && !item.entry.name.empty() ? 1 : 0;
        }
        return keyed;
    }

    boost::filesystem::path folder;
    std::shared_ptr<LMDBStore> keyStore;
    std::unique_ptr<MetaStore> store;
    std::unique_ptr<V3::RawFileSystemManager> rawManager;
    AESCrypto crypto;
    ShareAccess root;
    std::unique_ptr<FsCryptoContext> context;
    MetadataTest::FileSystemInternalTable fileSystem;
    CountingIds ids;
    std::unique_ptr<V3::FileSystemManager> manager;
    FileId directory;
    SecureString directoryKey;
    LmdbBench::RawLmdbEnvironment raw;
    // In the key order of the forward records, which the cursor meets them in.
    std::vector<RawRecord> records;

private:
    void Write()
    {
        CreateEntryParams params;
        params.type = FsEntry::Type::Directory;
        params.parentId = FileId::Root();
        params.name = "directory";
        const FsManager::EntryKey made = manager->Create(params);
        directory = made.fileId;
        directoryKey = made.fwdKey;
        params.type = FsEntry::Type::File;
        params.parentId = directory;
        for (std::uint32_t n = 0; n < DirectoryEntries; ++n)
        {
            params.name = "file " + std::to_string(n);
            const FileId file = manager->Create(params).fileId;
            FileMetadata metadata;
            metadata.size = n;
            fileSystem.files[file] = metadata;
        }
        store->Flush();

        MDB_txn* txn = nullptr;
        mdb_txn_begin(raw.env, nullptr, 0, &txn);
        const V3::PathKvHelperWrapper path(context.get());
        const auto iterator =
            store->GetIterator(KeyRangeQuery::FromRange(path.FwdRangeOfParent(directory)));
        for (; iterator->IsValid(); iterator->MoveNext())
        {
            RawRecord record;
            MutableBuffer name;
            FileId entry;
            FsEntry::Type type{};
            V3::PathKvHelper::ParseFwdValue(iterator->GetValue(), record.iv, name, entry, type);
            const ConstTuple key = iterator->GetKey();
            record.key.assign(key.GetData(), key.GetSize());
            record.encryptedName.assign(name.GetBegin(), name.GetSize());
            MDB_val k{record.key.size(), record.key.data()};
            MDB_val v{record.encryptedName.size(), record.encryptedName.data()};
            if (mdb_put(txn, raw.dbi, &k, &v, 0) != MDB_SUCCESS)
            {
                throw std::runtime_error("raw LMDB put failed");
            }
            records.push_back(std::move(record));
        }
        mdb_txn_commit(txn);
    }
};

// The raw pass: the forward records by cursor, per record one AES-256-GCM decryption of the name
// and one HMAC-SHA1 of it under the directory's key. Returns the names that hash back.
class RawPass
{
public:
    explicit RawPass(DirectoryWorld& world)
        : world(world)
        , cipher(EVP_CIPHER_CTX_new())
        , mac(EVP_MAC_fetch(nullptr, "HMAC", nullptr))
        , macContext(EVP_MAC_CTX_new(mac))
        , key(world.directoryKey.data(), world.directoryKey.size())
    {
        EVP_DecryptInit_ex(cipher, EVP_aes_256_gcm(), nullptr, nullptr, nullptr);
        char digest[] = "SHA1";
        const OSSL_PARAM params[] = {
            OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
            OSSL_PARAM_construct_end()};
        if (EVP_MAC_init(macContext, reinterpret_cast<const unsigned char*>(key.data()), key.size(),
                         params) != 1)
        {
            std::abort();
        }
    }

    ~RawPass()
    {
        EVP_MAC_CTX_free(macContext);
        EVP_MAC_free(mac);
        EVP_CIPHER_CTX_free(cipher);
    }

    RawPass(const RawPass&) = delete;
    RawPass& operator=(const RawPass&) = delete;

    std::uint64_t Run()
    {
        std::uint64_t matched = 0;
        MDB_txn* txn = nullptr;
        mdb_txn_begin(world.raw.env, nullptr, MDB_RDONLY, &txn);
        MDB_cursor* cursor = nullptr;
        mdb_cursor_open(txn, world.raw.dbi, &cursor);
        const std::string& first = world.records.front().key;
        MDB_val k{first.size(), const_cast<char*>(first.data())};
        MDB_val v;
        unsigned char name[64];
        unsigned char hmac[EVP_MAX_MD_SIZE];
        std::size_t next = 0;
        for (int rc = mdb_cursor_get(cursor, &k, &v, MDB_SET_RANGE);
             rc == MDB_SUCCESS && next < world.records.size();
             rc = mdb_cursor_get(cursor, &k, &v, MDB_NEXT), ++next)
        {
            if (v.mv_size > sizeof name)
            {
                std::abort();
            }
            const RawRecord& record = world.records[next];
            int length = 0;
            EVP_DecryptInit_ex(cipher, nullptr, nullptr,
                               reinterpret_cast<const unsigned char*>(key.data()),
                               reinterpret_cast<const unsigned char*>(record.iv.data()));
            EVP_DecryptUpdate(cipher, name, &length, static_cast<const unsigned char*>(v.mv_data),
                              static_cast<int>(v.mv_size));
            // Without a key the MAC starts again under the one it was given.
            std::size_t hmacLength = 0;
            EVP_MAC_init(macContext, nullptr, 0, nullptr);
            EVP_MAC_update(macContext, name, static_cast<std::size_t>(length));
            EVP_MAC_final(macContext, hmac, &hmacLength, sizeof hmac);
            // The forward key ends with the 20 bytes of the name HMAC.
            if (k.mv_size >= 20 &&
                std::memcmp(hmac, static_cast<const char*>(k.mv_data) + k.mv_size - 20, 20) == 0)
            {
                ++matched;
            }
        }
        mdb_cursor_close(cursor);
        mdb_txn_abort(txn);
        return matched;
    }

private:
    DirectoryWorld& world;
    EVP_CIPHER_CTX* cipher;
    EVP_MAC* mac;
    EVP_MAC_CTX* macContext;
    const std::string key;
};

void V3ReadDir(benchmark::State& state)
{
    SetCurrentKeyStackVersion(KeyStackVersion::V1);
    CurrentFilespaceContext().SetFilespaceVersion(FilespaceVersion::V3);
    const bool cold = state.range(0) != 0;
    DirectoryWorld world;
    RawPass raw(world);
    if (world.ReadWhole(cold) != DirectoryEntries || raw.Run() != DirectoryEntries)
    {
        state.SkipWithError("a pass did not read back every entry");
        return;
    }
    std::uint64_t oursRead = 0;
    std::uint64_t rawRead = 0;
    MetadataBench::RunRatio(
        state, "read_dir", "raw_lmdb_openssl", [&] { oursRead += world.ReadWhole(cold); },
        [&] { rawRead += raw.Run(); });
    if (oursRead != rawRead)
    {
        state.SkipWithError("the passes read different numbers of entries");
    }
    state.counters["entries_per_pass"] = DirectoryEntries;
}

BENCHMARK(V3ReadDir)->Arg(0)->Arg(1)->Iterations(10)->Unit(benchmark::kMillisecond);

} // namespace V3DirListingBenchLocal
