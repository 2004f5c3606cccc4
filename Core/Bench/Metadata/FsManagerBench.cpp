// The file-system manager's changes against LMDB's commit rate, each pair run alternately in one
// loop (see AlternatingRatio.h), one LMDB transaction per operation on both sides:
// - creating a file (its name HMAC, fresh keys, four encryptions, and one commit of the forward
//   record, its link record and the backward record the path index derives) against one raw
//   transaction that puts a record of the forward record's size;
// - renaming a file (one point read, the key chain's keys from its cache, the decryptions and
//   the checks, five encryptions, one commit that deletes and puts) against one raw transaction
//   that deletes a record and puts another.
// The manager runs over a metadata store of the adapter and the path index over LMDB, with the
// environment flags the client uses; the raw side opens LMDB with the same flags.

#include "Common/FileId/FileId.h"
#include "Common/FileSpace/FilespaceContext.h"
#include "Common/FileSpace/KeyStackVersion.h"
#include "Crypto/AESCrypto.h"
#include "KeyStore/RawLmdbEnvironment.h"
#include "MetaStore/Common/MetaStoreBase.h"
#include "MetaStore/MetaStore/MetaStore.h"
#include "Metadata/AlternatingRatio.h"
#include "Metadata/FileSystemManager.h"
#include "Metadata/FsCryptoContext.h"
#include "Metadata/IndexedLmdbMetaStore.h"
#include "Metadata/KvHelpers/NodeFwdBase.h"
#include "Metadata/KvHelpers/NodeKvHelper.h"
#include "Metadata/RawFileSystemManager.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace FsManagerBenchLocal {
namespace {

// The store's procedures, reached directly as the metadata store actor would run them.
class DirectProcedures : public MetaStoreBase
{
public:
    explicit DirectProcedures(MetaStoreStoredProc& store)
        : store(store)
    {}

    MetaStoreProcResult InvokeProc(const ProcParams& params) override
    {
        return store.InvokeProc(params);
    }

private:
    MetaStoreStoredProc& store;
};

// A V11 file-system manager over a metadata store over LMDB, started from a share of the root,
// and a raw LMDB environment beside it.
class ManagerWorld
{
public:
    ManagerWorld()
        : raw("fs-manager-bench-raw")
        , indexed("fs-manager-bench", FilespaceVersion::V11, 1)
        , store(*indexed.store)
    {
        procedures = std::make_unique<DirectProcedures>(store);
        rawManager = std::make_unique<RawFileSystemManager>(store, *indexed.helper);

        ShareAccess share;
        share.id = FileId::Root();
        share.access.key = crypto.GenerateKey();
        share.access.bwdKey = crypto.GenerateKey();
        share.access.permissions = Permissions{Permissions::Full};
        context = std::make_unique<FsCryptoContext>(std::vector<ShareAccess>{share},
                                                    std::make_unique<AESCrypto>(), 10000);
        context->SetRawFileSystemManager(rawManager.get());
        manager = MakeFileSystemManager(FilespaceVersion::V11, store, *procedures, 1, -1,
                                        context.get(), indexed.helper.get(), nullptr, nullptr);
        manager->Start(nullptr);
    }

    ~ManagerWorld()
    {
        manager->Stop();
        manager.reset();
        context.reset();
        rawManager.reset();
    }

    // One raw transaction: the deletion of `removed` when not empty, then the put.
    void RawCommit(const std::string& removed, const std::string& key, const std::string& value)
    {
        MDB_txn* txn = nullptr;
        mdb_txn_begin(raw.env, nullptr, 0, &txn);
        if (!removed.empty())
        {
            MDB_val k{removed.size(), const_cast<char*>(removed.data())};
            mdb_del(txn, raw.dbi, &k, nullptr);
        }
        MDB_val k{key.size(), const_cast<char*>(key.data())};
        MDB_val v{value.size(), const_cast<char*>(value.data())};
        mdb_put(txn, raw.dbi, &k, &v, 0);
        mdb_txn_commit(txn);
    }

    AESCrypto crypto;
    LmdbBench::RawLmdbEnvironment raw;
    MetadataBench::IndexedLmdbMetaStore indexed;
    MetaStore& store;
    std::unique_ptr<DirectProcedures> procedures;
    std::unique_ptr<RawFileSystemManager> rawManager;
    std::unique_ptr<FsCryptoContext> context;
    std::unique_ptr<FileSystemManagerBase> manager;
};

void SetVersions()
{
    SetCurrentKeyStackVersion(KeyStackVersion::V3);
    CurrentFilespaceContext().SetFilespaceVersion(FilespaceVersion::V11);
}

// A raw record the size of a file's forward record: a forward key (the raw environment keeps the
// tuple key order) and a value of the encrypted name, two ids, the type, two 32-byte keys and the
// flag.
std::string RawKey(std::uint64_t number)
{
    std::string hmac(20, 'h');
    hmac.replace(0, 8, reinterpret_cast<const char*>(&number), 8);
    const Tuple key =
        NodeKvHelper::FwdBase::MakeKey(FileId::Root(), MemRange(hmac.data(), hmac.size()));
    return std::string(key.GetData(), key.GetSize());
}

const std::string RawValue(150, 'v');

// Operations per second of each side, from the times RunRatio measured.
void AddRates(benchmark::State& state, const std::string& ours)
{
    state.counters[ours + "_per_s"] = 1e9 / state.counters[ours + "_ns"].value;
    state.counters["lmdb_commits_per_s"] = 1e9 / state.counters["lmdb_commit_ns"].value;
}

void CreateFile(benchmark::State& state)
{
    SetVersions();
    ManagerWorld world;
    std::uint64_t created = 0;
    std::uint64_t rawCreated = 0;
    MetadataBench::RunRatio(
        state, "create", "lmdb_commit",
        [&] {
            CreateEntryParams params;
            params.type = FsEntry::Type::File;
            params.parentId = FileId::Root();
            params.name = "file " + std::to_string(++created);
            benchmark::DoNotOptimize(world.manager->Create(params));
        },
        [&] { world.RawCommit(std::string(), RawKey(++rawCreated), RawValue); });
    AddRates(state, "create");
}

void RenameFile(benchmark::State& state)
{
    SetVersions();
    ManagerWorld world;
    CreateEntryParams params;
    params.type = FsEntry::Type::File;
    params.parentId = FileId::Root();
    params.name = "name 0";
    world.manager->Create(params);
    world.RawCommit(std::string(), RawKey(0), RawValue);
    std::uint64_t renamed = 0;
    std::uint64_t rawRenamed = 0;
    MetadataBench::RunRatio(
        state, "rename", "lmdb_commit",
        [&] {
            FileSystemManagerBase::MoveEntryParams move;
            move.srcParentId = FileId::Root();
            move.dstParentId = FileId::Root();
            move.srcName = "name " + std::to_string(renamed);
            move.dstName = "name " + std::to_string(++renamed);
            world.manager->MoveEntry(move);
        },
        [&] {
            const std::string from = RawKey(rawRenamed);
            world.RawCommit(from, RawKey(++rawRenamed), RawValue);
        });
    AddRates(state, "rename");
}

BENCHMARK(CreateFile);
BENCHMARK(RenameFile);

} // namespace
} // namespace FsManagerBenchLocal
