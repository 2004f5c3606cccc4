/*
 * Sets up a filespace's folders on disk and runs a chain client over them, with an LMDB metadata
 * store and a file-backed object store. The folders and the identity belong to the filespace and
 * outlast a node, while the actor system, stores and client belong to one node. The constructor
 * starts the client last, once everything it refers to exists, and the destructor takes things
 * down in the opposite direction.
 */
#include "Support/FileSystem/DiskChainNode.h"

#include "Actors/ThreadPoolDispatcher.h"
#include "ConfigManager/Setting.h"
#include "KeyStore/Common/TupleKeyComparator.h"
#include "KeyStore/LMDBStore/LMDBStore.h"

#include <unistd.h>

#include <iostream>
#include <string>
#include <utility>

namespace DiskChainNodeLocal {

constexpr const char* Bucket = "bucket";

} // namespace DiskChainNodeLocal

// Deletes whatever is below `root`, so construct this once for a filespace and hand the same
// object to each node that should find the earlier data.
DiskChainPaths::DiskChainPaths(const std::filesystem::path& root)
    : metadata(root / "metadata")
    , objects(root / "objects")
    , cache(root / "cache")
{
    std::filesystem::remove_all(root);
    for (const auto& folder : {metadata, objects, cache})
    {
        std::filesystem::create_directories(folder);
    }
}

DiskChainFilespace::DiskChainFilespace(const std::string& name)
    : identity(std::make_shared<ChainFilespaceIdentity>())
    , configKey(ChainFileSystemClient::MakeConfigKey())
    , root(std::filesystem::temp_directory_path() / (name + "-" + std::to_string(::getpid())))
    , paths(root)
{}

DiskChainFilespace::~DiskChainFilespace()
{
    std::error_code ignored;
    // The error_code overload reports a failed removal through `ignored`, where the other would
    // throw out of the destructor.
    std::filesystem::remove_all(root, ignored);
}

DiskChainNode::DiskChainNode(const DiskChainPaths& paths,
                             const std::shared_ptr<ChainFilespaceIdentity>& identity,
                             const SecureString& configKey, std::uint32_t uploadDelayMs)
    : metadata(std::make_shared<LMDBStore>(std::make_shared<TupleIKeyComparator>()))
    , system(std::make_unique<ClientDispatcher>(4))
    , objects(system, std::make_shared<StandInObjectStorage>(paths.objects), "ObjectStore",
              DiskChainNodeLocal::Bucket)
{
    metadata->Open(paths.metadata.string(), PersistentKeyStore::ResourcePolicy::Keep);
    ChainFileSystemClientParams params;
    params.client.actorSystem = &system;
    params.client.fileSystemName = "Chain.zelto";
    params.client.filespaceVersion = FilespaceVersion::V10;
    params.keyValueStore = metadata;
    params.configKey = configKey;
    params.identity = identity;
    params.cacheDirectory = paths.cache;
    params.client.stateFolder = paths.cache;
    params.objectStore = objects.GetActor();
    params.bucketName = DiskChainNodeLocal::Bucket;
    // The interval follows the delay only above 1000 ms: a delay of 10 or 1000 gives 500, and one
    // of 5000 gives 5000.
    params.dataCacheSettings = {Config::Setting("DataCache.Size", std::uint32_t{64}),
                                Config::Setting("DataCache.UploadDelay", uploadDelayMs),
                                Config::Setting("DataCache.ScheduleUploadInterval",
                                                uploadDelayMs > 1000 ? uploadDelayMs : 500u)};
    client = std::make_unique<ChainFileSystemClient>(std::move(params));
    client->Start(Auth::UserCredentials(), StartOptions());
}

std::uint64_t DiskChainNode::MetadataCommits() const
{
    return metadata->GetKeyStoreStats().commits;
}

std::uint64_t DiskChainNode::MetadataSyncs() const
{
    return metadata->GetSyncCount();
}

bool DiskChainNode::MetadataUnsynced() const
{
    return metadata->MayHaveWritesToFlush();
}

DiskChainNode::~DiskChainNode()
{
    // An exception leaving a destructor would terminate the process; caught here, it lets the
    // remaining shutdown steps run.
    try
    {
        client->Stop();
    }
    catch (const std::exception& error)
    {
        std::cerr << "stopping the chain failed: " << error.what() << std::endl;
    }
    // The client was given the system's address and the object store's actor, so it is destroyed
    // before either is stopped.
    client.reset();
    system.StopActor(objects.GetActor(), 30);
    system.Stop(30);
}
