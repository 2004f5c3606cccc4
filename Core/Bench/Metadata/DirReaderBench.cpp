// A directory of 100,000 files read page by page, 1,000 entries a page, through the directory
// reader, against the raw work under it, alternately in one loop (see AlternatingRatio.h):
// - ours: ReadDirPartial from the first page to the last, called from outside the actor system
//   as a blocking external query; the "ReadDir" procedure runs in the client metadata store actor
//   (the whole client chain over LMDB, off-line) and joins each forward record with its metadata
//   and attributes; the reader asks the real key chain (a share of the root, 10,000 cached keys,
//   so that every pass meets cold keys) for each entry's key and decrypts and checks its name;
// - raw: one LMDB read transaction whose cursor walks the same forward records, a point read of
//   each entry's metadata record, and per name one HMAC-SHA1 and one AES-256-GCM decryption with
//   OpenSSL (a reused cipher context, the entry's key at hand).
// One iteration is one whole pass over the directory on each side.

#include "Actors/ActorSystem.h"
#include "Actors/ExternalQuery.h"
#include "Actors/ThreadPoolDispatcher.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/FileId/FileId.h"
#include "Common/FileSpace/FilespaceContext.h"
#include "Common/FileSpace/KeyStackVersion.h"
#include "Crypto/AESCrypto.h"
#include "FileSystem/Client/Interfaces/FileSystemInternal.h"
#include "KeyStore/Common/TupleKeyComparator.h"
#include "KeyStore/LMDBStore/LMDBStore.h"
#include "KeyStore/RawLmdbEnvironment.h"
#include "MetaStore/Common/BasicSettings.h"
#include "MetaStore/Common/IndexBuilders.h"
#include "MetaStore/Common/MetaStoreIndexControl.h"
#include "MetaStore/Common/MetaStoreProcControl.h"
#include "MetaStore/Common/SmartAwaitTupleKeyStore.h"
#include "MetaStore/MetaStore/MetaStore.h"
#include "MetaStore/MetaStoreClient/ClientMetaStoreActor.h"
#include "MetaStore/MetaStoreClient/MetaStoreBuilder.h"
#include "Metadata/AlternatingRatio.h"
#include "Metadata/DataStream/NullDataStreamReader.h"
#include "Metadata/DirReader.h"
#include "Metadata/FileSystemInternalTable.h"
#include "Metadata/FileSystemStoredProcs.h"
#include "Metadata/FsCryptoContext.h"
#include "Metadata/KvHelpers/FileAttributeKvHelperWrapper.h"
#include "Metadata/KvHelpers/FileMetadataKvHelper.h"
#include "Metadata/KvHelpers/NameIv.h"
#include "Metadata/KvHelpers/NodeFwdBase.h"
#include "Metadata/RawFileSystemManager.h"

#include <boost/filesystem.hpp>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace DirReaderBenchLocal {

constexpr std::uint32_t DirectoryEntries = 100000;
constexpr std::uint64_t PageEntries = 1000;
constexpr std::uint32_t EntriesPerCommit = 1000;
constexpr NodeId BenchNode{1u};

// What the raw side keeps of one entry: its name's key and IV and the stored bytes of its
// forward key, its encrypted name and its metadata record's key.
struct RawEntry
{
    std::string fwdKey;
    std::string metadataKey;
    std::string encryptedName;
    std::string iv;
    SecureString nameKey;
};

std::string Text(const SecureString& key)
{
    return std::string(key.data(), key.size());
}

std::string Text(const ConstTuple& tuple)
{
    return std::string(tuple.GetData(), tuple.GetSize());
}

// The directory, written as the file-system manager writes it into a client metadata store over
// LMDB whose path index derives the backward records, and beside it the same forward and
// metadata records in a raw LMDB environment.
class DirectoryWorld
{
public:
    DirectoryWorld()
        : system(std::make_unique<ClientDispatcher>(2))
        , folder(LmdbBench::FreshFolder("dir-reader-bench"))
        , keyStore(std::make_shared<LMDBStore>(std::make_shared<TupleKeyComparator>()))
        , helper(NodeKvHelper::Create(FilespaceVersion::V11))
        , metadataHelper(helper)
        , raw("dir-reader-bench-raw")
    {
        keyStore->Open(folder, PersistentKeyStore::ResourcePolicy::Keep);
        MetaStoreHashParams hash;
        hash.startWithEmptyMetadata = true;
        hash.corruptionCallback = [](KeyStoreCorruptionError, const std::string& message) {
            throw std::runtime_error("checksum: " + message);
        };
        std::shared_ptr<Settings> settings = std::make_shared<BasicSettings>();
        auto built = std::shared_ptr<std::unique_ptr<MetaStore>>(new std::unique_ptr<MetaStore>(
            CreateClientMetaStore(ClientMetaStoreParams(keyStore, BenchNode, settings, hash))));
        storeActor =
            system.CreateActorOf(system.GetDefaultDispatcher(), "ClientStore", [built, settings] {
                return std::make_unique<ClientMetaStoreActor>(std::move(*built), settings, nullptr);
            });
        MetaStoreIndexBuilder index;
        index.filter = &NodeKvHelper::BwdBase::IsBwdKey;
        index.builder = [helper = helper](const ConstKeyValue& record) {
            return helper->GetFwdHelper().MakeBwdKeyValue(record);
        };
        ExternalQuery<>::AwaitCall(0, storeActor, &MetaStoreIndexControl::RegisterIndex, index);
        using Register =
            void (MetaStoreProcControl::*)(const std::string&, const MetaStoreProcDefinition&);
        for (const auto& procedure :
             FileSystemStoredProcs::MakeProcedures(helper, BenchNode, false))
        {
            ExternalQuery<>::AwaitCall(
                0, storeActor, static_cast<Register>(&MetaStoreProcControl::RegisterProcedure),
                procedure.name, procedure.definition);
        }
        store = std::make_unique<SmartAwaitTupleKeyStore>(storeActor);
        rawManager = std::make_unique<RawFileSystemManager>(*store, *helper);
        Write();

        ShareAccess root;
        root.id = FileId::Root();
        root.access.key = rootFwd;
        root.access.bwdKey = rootBwd;
        root.access.permissions = Permissions{Permissions::Full};
        context = std::make_unique<FsCryptoContext>(std::vector<ShareAccess>{root},
                                                    std::make_unique<AESCrypto>(), 10000);
        context->SetRawFileSystemManager(rawManager.get());
        attributeHelper = std::make_unique<FileAttributeKvHelperWrapper>(
            context.get(), std::make_unique<NullDataStreamReader>());
        reader =
            CreateDirReader(-1, BenchNode, context.get(), &metadataHelper, attributeHelper.get(),
                            &fileSystem, rawManager.get(), helper.get(), storeActor);
    }

    ~DirectoryWorld()
    {
        reader.reset();
        attributeHelper.reset();
        context.reset();
        rawManager.reset();
        store.reset();
        system.StopActor(storeActor, 60);
        system.Stop(60);
        keyStore->Close();
        boost::system::error_code ignored;
        boost::filesystem::remove_all(folder, ignored);
    }

    DirectoryWorld(const DirectoryWorld&) = delete;
    DirectoryWorld& operator=(const DirectoryWorld&) = delete;

    // Our whole pass: the number of entries read.
    std::uint64_t ReadAllPages()
    {
        std::uint64_t entries = 0;
        Tuple cursor;
        do
        {
            ReadDirResult page = reader->ReadDirPartial(directory, cursor, PageEntries);
            entries += page.entries.size();
            benchmark::DoNotOptimize(page.entries.data());
            cursor = std::move(page.cursor);
        } while (!cursor.IsEmpty());
        return entries;
    }

    ActorSystem system;
    boost::filesystem::path folder;
    std::shared_ptr<LMDBStore> keyStore;
    std::shared_ptr<const NodeKvHelper> helper;
    FileMetadataKvHelper metadataHelper;
    ActorRef storeActor;
    std::unique_ptr<SmartAwaitTupleKeyStore> store;
    std::unique_ptr<RawFileSystemManager> rawManager;
    // The file system's own view, with no files: the page path never asks it.
    MetadataTest::FileSystemInternalTable fileSystem;
    std::unique_ptr<FsCryptoContext> context;
    std::unique_ptr<FileAttributeKvHelperWrapper> attributeHelper;
    std::unique_ptr<DirReaderBase> reader;
    AESCrypto crypto;
    SecureString rootFwd;
    SecureString rootBwd;
    SecureString directoryFwd;
    const LinkId directory{NodeId(1u), 10};
    LmdbBench::RawLmdbEnvironment raw;
    std::vector<RawEntry> rawEntries;

private:
    // The directory under the root, then its files, a thousand to a commit.
    void Write()
    {
        rootFwd = crypto.GenerateKey();
        rootBwd = crypto.GenerateKey();
        directoryFwd = crypto.GenerateKey();
        const SecureString directoryBwd = crypto.GenerateKey();
        auto batch = store->CreateWriteBatch();
        Put(*batch, FileId::Root(), rootFwd, rootBwd, directory, FileId(NodeId(1u), 11),
            "directory", FsEntry::Type::Directory, directoryFwd, directoryBwd);
        store->Commit(batch);

        MDB_txn* txn = nullptr;
        mdb_txn_begin(raw.env, nullptr, 0, &txn);
        batch = store->CreateWriteBatch();
        for (std::uint32_t n = 0; n < DirectoryEntries; ++n)
        {
            const SecureString key = crypto.GenerateKey();
            const LinkId link(NodeId(1u), 1000 + 2 * std::uint64_t{n});
            const FileId file(NodeId(1u), 1001 + 2 * std::uint64_t{n});
            RawEntry entry = Put(*batch, directory, directoryFwd, directoryBwd, link, file,
                                 "file " + std::to_string(n), FsEntry::Type::File, key, key);
            FileMetadata metadata;
            metadata.size = n;
            const Tuple metadataKey = metadataHelper.MakeGlobalMetadataKey(file);
            const Tuple metadataValue = metadataHelper.MakeMetadataValue(metadata);
            batch->Put(metadataKey, metadataValue);
            entry.metadataKey = Text(metadataKey);
            RawPut(txn, entry.fwdKey, entry.encryptedName);
            RawPut(txn, entry.metadataKey, Text(metadataValue));
            rawEntries.push_back(std::move(entry));
            if ((n + 1) % EntriesPerCommit == 0)
            {
                store->Commit(batch);
                batch = store->CreateWriteBatch();
            }
        }
        store->Commit(batch);
        store->Flush();
        mdb_txn_commit(txn);
    }

    RawEntry Put(TupleWriteBatch& batch, const LinkId& parent, const SecureString& parentFwd,
                 const SecureString& parentBwd, const LinkId& link, const FileId& file,
                 const std::string& name, FsEntry::Type type, const SecureString& fwd,
                 const SecureString& bwd)
    {
        const MutableBuffer hmac = crypto.HashText(name, Text(parentFwd));
        const std::string iv = MakeNameIv(hmac.GetMemRange());
        const auto seal = [&](const SecureString& plain, const SecureString& key) {
            return crypto.EncryptSecure(plain, AESCryptoKey{key, iv}).ciphertext;
        };
        const MutableBuffer encryptedName =
            crypto.EncryptString(name, AESCryptoKey{bwd, iv}).ciphertext;
        const MutableBuffer fwdKey = seal(fwd, parentFwd);
        const MutableBuffer bwdKey = seal(bwd, fwd);
        const MutableBuffer chainKey = seal(parentBwd, bwd);
        std::optional<MemRange> bwdElement;
        if (type == FsEntry::Type::Directory)
        {
            bwdElement = bwdKey.GetMemRange();
        }
        const Tuple key = NodeKvHelper::FwdBase::MakeKey(parent, hmac.GetMemRange());
        batch.Put(key, helper->GetFwdHelper().MakeValue(
                           FwdValueParams(encryptedName.GetMemRange(), link, file,
                                          static_cast<std::uint8_t>(type), fwdKey.GetMemRange(),
                                          bwdElement, chainKey.GetMemRange(), MemRange(), false)));
        return RawEntry{
            Text(key), {}, std::string(encryptedName.GetBegin(), encryptedName.GetSize()), iv, bwd};
    }

    void RawPut(MDB_txn* txn, const std::string& key, const std::string& value)
    {
        MDB_val k{key.size(), const_cast<char*>(key.data())};
        MDB_val v{value.size(), const_cast<char*>(value.data())};
        if (mdb_put(txn, raw.dbi, &k, &v, 0) != MDB_SUCCESS)
        {
            throw std::runtime_error("raw LMDB put failed");
        }
    }
};

// The raw pass: the directory's forward records by cursor, each entry's metadata by point read,
// one HMAC-SHA1 and one AES-256-GCM decryption per name. Returns the names that hash back.
class RawPass
{
public:
    explicit RawPass(DirectoryWorld& world)
        : world(world)
        , cipher(EVP_CIPHER_CTX_new())
        , directoryKey(Text(world.directoryFwd))
    {
        EVP_DecryptInit_ex(cipher, EVP_aes_256_gcm(), nullptr, nullptr, nullptr);
        // The cursor meets the forward records in key order (the order of the name HMACs).
        for (const RawEntry& entry : world.rawEntries)
        {
            inKeyOrder.push_back(&entry);
        }
        std::sort(inKeyOrder.begin(), inKeyOrder.end(), [](const RawEntry* a, const RawEntry* b) {
            return TupleComparator::Compare(a->fwdKey.data(), a->fwdKey.size(), b->fwdKey.data(),
                                            b->fwdKey.size()) < 0;
        });
    }

    ~RawPass() { EVP_CIPHER_CTX_free(cipher); }

    RawPass(const RawPass&) = delete;
    RawPass& operator=(const RawPass&) = delete;

    std::uint64_t Run()
    {
        std::uint64_t matched = 0;
        MDB_txn* txn = nullptr;
        mdb_txn_begin(world.raw.env, nullptr, MDB_RDONLY, &txn);
        MDB_cursor* cursor = nullptr;
        mdb_cursor_open(txn, world.raw.dbi, &cursor);
        const std::string& first = inKeyOrder.front()->fwdKey;
        MDB_val k{first.size(), const_cast<char*>(first.data())};
        MDB_val v;
        unsigned char name[64];
        unsigned char hmac[EVP_MAX_MD_SIZE];
        std::size_t next = 0;
        for (int rc = mdb_cursor_get(cursor, &k, &v, MDB_SET_RANGE);
             rc == MDB_SUCCESS && next < inKeyOrder.size();
             rc = mdb_cursor_get(cursor, &k, &v, MDB_NEXT), ++next)
        {
            const RawEntry& entry = *inKeyOrder[next];
            MDB_val mk{entry.metadataKey.size(), const_cast<char*>(entry.metadataKey.data())};
            MDB_val mv;
            if (mdb_get(txn, world.raw.dbi, &mk, &mv) != MDB_SUCCESS || v.mv_size > sizeof name)
            {
                std::abort();
            }
            benchmark::DoNotOptimize(mv.mv_data);
            int length = 0;
            EVP_DecryptInit_ex(cipher, nullptr, nullptr,
                               reinterpret_cast<const unsigned char*>(entry.nameKey.data()),
                               reinterpret_cast<const unsigned char*>(entry.iv.data()));
            EVP_DecryptUpdate(cipher, name, &length, static_cast<const unsigned char*>(v.mv_data),
                              static_cast<int>(v.mv_size));
            unsigned int hmacLength = 0;
            HMAC(EVP_sha1(), directoryKey.data(), static_cast<int>(directoryKey.size()), name,
                 static_cast<std::size_t>(length), hmac, &hmacLength);
            // The forward key ends with the 20 bytes of the name HMAC.
            if (std::memcmp(hmac, static_cast<const char*>(k.mv_data) + k.mv_size - 20, 20) == 0)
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
    const std::string directoryKey;
    std::vector<const RawEntry*> inKeyOrder;
};

void ReadDirPartial(benchmark::State& state)
{
    SetCurrentKeyStackVersion(KeyStackVersion::V3);
    CurrentFilespaceContext().SetFilespaceVersion(FilespaceVersion::V11);
    DirectoryWorld world;
    RawPass raw(world);
    if (world.ReadAllPages() != DirectoryEntries || raw.Run() != DirectoryEntries)
    {
        state.SkipWithError("a pass did not read back every entry");
        return;
    }
    std::uint64_t oursRead = 0;
    std::uint64_t rawRead = 0;
    MetadataBench::RunRatio(
        state, "reader", "raw_lmdb_openssl", [&] { oursRead += world.ReadAllPages(); },
        [&] { rawRead += raw.Run(); });
    if (oursRead != rawRead)
    {
        state.SkipWithError("the passes read different numbers of entries");
    }
    state.counters["entries_per_pass"] = DirectoryEntries;
}

BENCHMARK(ReadDirPartial)->Iterations(4)->Unit(benchmark::kMillisecond);

} // namespace DirReaderBenchLocal
