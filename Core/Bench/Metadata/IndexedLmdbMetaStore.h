#pragma once

// The metadata store the metadata benchmarks measure against: the adapter and the path index
// over LMDB with the client's environment flags, in a fresh temporary folder removed at the end,
// the path index deriving backward records as the file-system actor registers it. With the
// client's chain, the store is the one CreateClientMetaStore assembles (every stage the client
// runs, off-line: no hub link) instead of the adapter and the index alone.

#include "Common/FileSpace/FilespaceVersion.h"
#include "Common/Log/Logger.h"
#include "KeyStore/Common/TupleKeyComparator.h"
#include "KeyStore/LMDBStore/LMDBStore.h"
#include "KeyStore/RawLmdbEnvironment.h"
#include "MetaStore/Common/IndexBuilders.h"
#include "MetaStore/MetaStore/MetaStore.h"
#include "MetaStore/MetaStore/MetaStoreAdapter.h"
#include "MetaStore/MetaStore/MetaStoreIndex.h"
#include "MetaStore/MetaStoreClient/MetaStoreBuilder.h"
#include "Metadata/KvHelpers/NodeFwdBase.h"
#include "Metadata/KvHelpers/NodeKvHelper.h"

#include <boost/filesystem.hpp>

#include <memory>
#include <string>

namespace MetadataBench {

class IndexedLmdbMetaStore
{
public:
    enum class Chain
    {
        AdapterAndIndex,
        Client
    };

    IndexedLmdbMetaStore(const std::string& prefix, FilespaceVersion version, NodeId node,
                         Chain chain = Chain::AdapterAndIndex)
        : folder(LmdbBench::FreshFolder(prefix))
        // A reservation of 1 GiB instead of the client's 64 GiB: the benchmarks write far less,
        // and a profiler such as valgrind cannot map the larger one.
        , keyStore(std::make_shared<LMDBStore>(std::make_shared<TupleKeyComparator>(),
                                               LMDBStore::defaultFlags, LMDBStore::MapGrowth{},
                                               std::uint64_t{1} << 30))
        , helper(NodeKvHelper::Create(version))
    {
        keyStore->Open(folder, PersistentKeyStore::ResourcePolicy::Keep);
        if (chain == Chain::Client)
        {
            MetaStoreHashParams hash;
            hash.startWithEmptyMetadata = true;
            hash.corruptionCallback = [](KeyStoreCorruptionError, const std::string& message) {
                throw std::runtime_error("checksum: " + message);
            };
            store = CreateClientMetaStore(ClientMetaStoreParams(keyStore, node, nullptr, hash));
        }
        else
        {
            store = std::make_unique<MetaStore>(ClientMetaStoreParams(keyStore, node, nullptr));
            store->AddStage(
                std::make_shared<MetaStoreAdapter>(Logger("MetaStore"), keyStore, false));
            store->AddStage(std::make_shared<MetaStoreIndex>(Logger("MetaStore")));
            store->LinkStages();
        }
        store->Open();
        MetaStoreIndexBuilder index;
        index.filter = &NodeKvHelper::BwdBase::IsBwdKey;
        index.builder = [helper = helper](const ConstKeyValue& record) {
            return helper->GetFwdHelper().MakeBwdKeyValue(record);
        };
        store->RegisterIndex(index);
    }

    ~IndexedLmdbMetaStore()
    {
        store.reset();
        keyStore->Close();
        boost::filesystem::remove_all(folder);
    }

    IndexedLmdbMetaStore(const IndexedLmdbMetaStore&) = delete;
    IndexedLmdbMetaStore& operator=(const IndexedLmdbMetaStore&) = delete;

    boost::filesystem::path folder;
    std::shared_ptr<LMDBStore> keyStore;
    std::shared_ptr<const NodeKvHelper> helper;
    std::unique_ptr<MetaStore> store;
};

} // namespace MetadataBench
