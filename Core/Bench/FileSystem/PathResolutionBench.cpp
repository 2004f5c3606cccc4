// Path resolution against the key store it reads, in one run: resolving a path of depth 1, 4, 8
// and 16 (directories d0/d1/.../d<depth-1>, following the final link as an entry lookup does)
// against as many raw gets from the in-memory key store as the path has components, of the
// forward records the walk reads. Warm: the parent path is in the resolver's cache, so a lookup
// should cost about one get whatever the depth. Cold: the cache is emptied before each lookup,
// so every component is looked up. Counters: resolve_ns and raw_gets_ns per lookup, "ratio" the
// first over the second, and "ratio_to_one_get" the lookup's time over that of a single get.
//
// The manager runs over the client metadata store on the in-memory key store, with the path index
// and the file-system procedures registered, started from a share of the root, its procedures
// reached directly.

#include "Common/FileId/FileId.h"
#include "Common/FileSpace/FilespaceContext.h"
#include "Common/FileSpace/KeyStackVersion.h"
#include "Crypto/AESCrypto.h"
#include "FileSystem/Client/PathResolver.h"
#include "KeyStore/Common/TupleKeyComparator.h"
#include "KeyStore/MemKeyStore/MemKeyStore.h"
#include "MetaStore/Common/BasicSettings.h"
#include "MetaStore/Common/IndexBuilders.h"
#include "MetaStore/Common/MetaStoreBase.h"
#include "MetaStore/MetaStore/MetaStore.h"
#include "MetaStore/MetaStoreClient/MetaStoreBuilder.h"
#include "Metadata/AlternatingRatio.h"
#include "Metadata/FileSystemManager.h"
#include "Metadata/FileSystemStoredProcs.h"
#include "Metadata/FsCryptoContext.h"
#include "Metadata/KvHelpers/NodeFwdBase.h"
#include "Metadata/KvHelpers/NodeKvHelper.h"
#include "Metadata/RawFileSystemManager.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace PathResolutionBenchLocal {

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

// A V11 file-system manager over the metadata store on the in-memory key store, a resolver over
// it, and the chain d0/d1/... of the given depth with the forward-record keys of its components.
class ResolverWorld
{
public:
    explicit ResolverWorld(int depth)
        : keyStore(std::make_shared<MemKeyStore>(std::make_shared<TupleKeyComparator>()))
        , helper(NodeKvHelper::Create(FilespaceVersion::V11))
    {
        MetaStoreHashParams hash;
        hash.startWithEmptyMetadata = true;
        hash.corruptionCallback = [](KeyStoreCorruptionError, const std::string& message) {
            throw std::runtime_error("checksum: " + message);
        };
        store = CreateClientMetaStore(
            ClientMetaStoreParams(keyStore, 1, std::make_shared<BasicSettings>(), hash));
        store->Open();
        FileSystemStoredProcs::Register(*store, helper, 1, false);
        MetaStoreIndexBuilder index;
        index.filter = &NodeKvHelper::BwdBase::IsBwdKey;
        index.builder = [helper = helper](const ConstKeyValue& record) {
            return helper->GetFwdHelper().MakeBwdKeyValue(record);
        };
        store->RegisterIndex(index);
        procedures = std::make_unique<DirectProcedures>(*store);
        rawManager = std::make_unique<RawFileSystemManager>(*store, *helper);

        ShareAccess share;
        share.id = FileId::Root();
        share.access.key = crypto.GenerateKey();
        share.access.bwdKey = crypto.GenerateKey();
        share.access.permissions = Permissions{Permissions::Full};
        context = std::make_unique<FsCryptoContext>(ShareAccessList{share},
                                                    std::make_unique<AESCrypto>(), 10000);
        context->SetRawFileSystemManager(rawManager.get());
        manager = MakeFileSystemManager(FilespaceVersion::V11, *store, *procedures, 1, -1,
                                        context.get(), helper.get(), nullptr, nullptr);
        manager->Start(nullptr);
        resolver = std::make_unique<PathResolver>(manager.get(), ShareAccessList{share});

        LinkId parent = FileId::Root();
        for (int level = 0; level < depth; ++level)
        {
            CreateEntryParams params;
            params.type = FsEntry::Type::Directory;
            params.parentId = parent;
            params.name = "d" + std::to_string(level);
            const MutableBuffer hmac =
                context->ComputeNameHmac(params.name, context->GetFwdCryptoKey(parent));
            const Tuple key = NodeKvHelper::FwdBase::MakeKey(parent, hmac.GetMemRange());
            fwdKeys.emplace_back(key.GetData(), key.GetSize());
            parent = manager->Create(params).linkId;
            path += (level == 0 ? "" : "/") + params.name;
        }
        StoredKeys();
    }

    // The metadata store's stages keep each record under a key of their own making around the
    // record's tuple: find the byte key-store key that holds each forward record.
    void StoredKeys()
    {
        std::vector<std::string> stored;
        const auto iterator = keyStore->GetIterator(KeyRange{});
        for (iterator->MoveFirst(); iterator->IsValid(); iterator->MoveNext())
        {
            const MemRange key = iterator->GetKey();
            stored.emplace_back(key.GetBegin(), key.GetSize());
        }
        for (std::string& fwdKey : fwdKeys)
        {
            const auto found =
                std::find_if(stored.begin(), stored.end(), [&](const std::string& candidate) {
                    return candidate.find(fwdKey) != std::string::npos;
                });
            if (found == stored.end())
            {
                throw std::runtime_error("a forward record is not in the key store");
            }
            fwdKey = *found;
        }
    }

    ~ResolverWorld()
    {
        resolver.reset();
        manager->Stop();
        manager.reset();
        context.reset();
        rawManager.reset();
        procedures.reset();
        store.reset();
    }

    void Resolve()
    {
        FsPath::EntryKey key;
        if (!resolver->ResolvePath(path, QueryPathFlags::FollowLink, &key))
        {
            throw std::runtime_error("the benchmark's path did not resolve");
        }
        benchmark::DoNotOptimize(key);
    }

    void RawGets()
    {
        for (const std::string& key : fwdKeys)
        {
            benchmark::DoNotOptimize(keyStore->Get(MemRange(key.data(), key.size()), &out));
        }
    }

    AESCrypto crypto;
    std::shared_ptr<MemKeyStore> keyStore;
    std::shared_ptr<const NodeKvHelper> helper;
    std::unique_ptr<MetaStore> store;
    std::unique_ptr<DirectProcedures> procedures;
    std::unique_ptr<RawFileSystemManager> rawManager;
    std::unique_ptr<FsCryptoContext> context;
    std::unique_ptr<FileSystemManagerBase> manager;
    std::unique_ptr<PathResolver> resolver;
    std::vector<std::string> fwdKeys;
    std::string path;
    MutableBuffer out;
};

void SetVersions()
{
    SetCurrentKeyStackVersion(KeyStackVersion::V3);
    CurrentFilespaceContext().SetFilespaceVersion(FilespaceVersion::V11);
}

void Resolution(benchmark::State& state, bool warm)
{
    SetVersions();
    const int depth = static_cast<int>(state.range(0));
    ResolverWorld world(depth);
    world.Resolve();
    MetadataBench::RunRatio(
        state, "resolve", "raw_gets",
        [&] {
            if (!warm)
            {
                world.resolver->ClearPathCache();
            }
            world.Resolve();
        },
        [&] { world.RawGets(); });
    state.counters["ratio_to_one_get"] = state.counters["ratio"].value * depth;
    state.counters["cache_hits"] = static_cast<double>(world.resolver->GetPathCacheStats().hits);
}

void WarmResolution(benchmark::State& state)
{
    Resolution(state, true);
}

void ColdResolution(benchmark::State& state)
{
    Resolution(state, false);
}

BENCHMARK(WarmResolution)->Arg(1)->Arg(4)->Arg(8)->Arg(16);
BENCHMARK(ColdResolution)->Arg(1)->Arg(4)->Arg(8)->Arg(16);

} // namespace PathResolutionBenchLocal
