#pragma once

// The in-memory filespace client with its file data on the real block chain: "FileStore" (the
// memory cache inside) → "Compressor" → "CryptoStore" → "DataCache" → "LogStore" →
// "ObjectScheduler" → "ObjectStore". The metadata, the session and the file system are the
// in-memory client's own; the filespace's settings are stored and the chain is built bottom up
// once "ClientConfigManager" and the global key store exist ("ObjectStore" by the object-store
// builder from those settings: in memory, S3 or Azure), and stopped top down after the file
// system.
//
// A later client starts as the same filespace again when it is given the same global key/value
// store, configuration key, objects (the same store, or settings naming the same bucket) and
// filespace identity (principal records, server key pair, root password): it logs in to the root
// user the first one made and reads every file the earlier ones wrote, from the objects or, over
// the same cache directory (which holds the node's local settings too), from the data cache.
// Such clients run one after the other. Without an identity every start makes a new root user,
// with a new master key and share key, and a new server key pair, as the in-memory client does,
// and entries written under another start's keys stay unreadable.
//
//     auto keys = ChainFileSystemClient::MakeKeyValueStore();
//     ActorRef objects = ChainFileSystemClient::CreateMemObjectStore(system, "bucket");
//     auto identity = std::make_shared<ChainFilespaceIdentity>();
//     ChainFileSystemClient client(params);   // keyValueStore, objectStore, identity, configKey
//     client.Start(Auth::UserCredentials(), StartOptions());
//     ... client.GetFileSystem() ...

#include "Actors/ActorRef.h"
#include "ConfigManager/Setting.h"
#include "FileSystem/Client/BlockStoreLayers.h"
#include "FileSystem/Client/MemFileSystemClient.h"
#include "FileSystem/Common/FileSystemInitHelper.h"
#include "Support/FileSystem/ChainFilespaceIdentity.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class ActorSystem;
class KeyStore;

// The "FilespaceConfig" parameters of a filespace in an S3 bucket that the store reaches over
// plain HTTP at the endpoint (a peer on 127.0.0.1).
inline FileSystemInitParams S3FilespaceParams(const std::string& endpoint,
                                              const std::string& accessKeyId,
                                              const std::string& secretKey,
                                              const std::string& bucket)
{
    return {{"objectStore", "s3"},   {"protocol", "http"},         {"endpoint", endpoint},
            {"region", "us-east-1"}, {"accessKeyId", accessKeyId}, {"secretKey", secretKey},
            {"bucketName", bucket}};
}

struct ChainFileSystemClientParams
{
    MemFileSystemClientParams client;
    // The global key store's key/value store; a new empty one when null.
    std::shared_ptr<KeyStore> keyValueStore;
    // The AES-256 key of encrypted setting values, as a logged-in user holds it; a client over
    // another one's key/value store needs the same key. A new random one when empty.
    SecureString configKey;
    // The store under "ObjectScheduler", kept running at the stop. When empty the client builds
    // "ObjectStore" from the stored settings at every start, as the product does, and stops it
    // again.
    ActorRef objectStore;
    // The filespace's "FilespaceConfig" parameters, stored as the product stores a new
    // filespace's ("objectStore", "bucketName", "blockSize" in KiB, the store's "protocol",
    // "endpoint", "region", "accessKeyId", "secretKey", ...). "objectStore", "bucketName" and
    // "blockSize" default to "ram", `bucketName` and `BlockSizeKiB`.
    FileSystemInitParams filespaceParams;
    std::string bucketName = "bucket";
    // This machine's settings (the storage emulator's "AzureEmulator" coordinates, say), stored
    // before the store is built.
    Config::SettingList localSettings;
    // Where the persistent "DataCache" keeps its pages, and the configuration manager the node's
    // local settings (the data cache's id among them): a client over another one's cache
    // directory is that client's node again. Must exist.
    std::filesystem::path cacheDirectory;
    // "DataCache" settings that replace the configured ones (a small cache, a short upload
    // delay): the in-memory client has no user key to store them with.
    Config::SettingList dataCacheSettings;
    // The scheduler's retry budget in milliseconds; 0 keeps the configured one.
    std::uint64_t retryBudgetMs = 0;
    // The principal records, server key pair and root password to start with, shared by the
    // clients of one filespace; its root password replaces the one of `client`. When null, every
    // start makes its own, as the in-memory client does.
    std::shared_ptr<ChainFilespaceIdentity> identity;
    // Runs on the client's actor system at every start, before anything of the filespace
    // exists: a hub's "RemoteKeystore" made here is the one the metadata store synchronises
    // with. Nothing when empty.
    std::function<void(ActorSystem&)> beforeStart;
    // The metadata store resumes its synchronisation and runs one pass as soon as it exists,
    // before the data path and the user session read it: a client joining a filespace that
    // others run finds their settings, users and shares.
    bool synchronizeAtStart = false;
    // The node whose local settings (the data cache's id among them) the client keeps; clients
    // that run at once over one filespace need one each.
    NodeId settingsNode = NodeId(1);
    // The node index of the metadata store, the session and the file system (0: the filespace's
    // only node); clients that run at once over one hub need one each.
    NodeId nodeIndex = NodeId(0);
    // A RecordingBlockStage "RemoteCacheStage" in the slot below "DataCache", where the remote
    // cache goes: every block request the data cache sends down (a pre-hydration's among them)
    // passes it. None when false.
    bool remoteCacheStage = false;
};

class ChainFileSystemClient : public MemFileSystemClient
{
public:
    // "FilespaceConfig" "blockSize", in KiB, as the filespace stores it.
    static constexpr std::uint32_t BlockSizeKiB = 256;

    // The chain's actor names, bottom to top.
    static const std::array<const char*, 7> LayerNames;

    explicit ChainFileSystemClient(ChainFileSystemClientParams params);
    ~ChainFileSystemClient() override;

    ChainFileSystemClient(const ChainFileSystemClient&) = delete;
    ChainFileSystemClient& operator=(const ChainFileSystemClient&) = delete;

    // A random key for encrypted setting values.
    static SecureString MakeConfigKey();
    // An empty key/value store of the kind the global key store runs on.
    static std::shared_ptr<KeyStore> MakeKeyValueStore();
    // A new store of that kind holding every record of `source`: a client started over it goes
    // on as the filespace was, apart from clients over the source from then on. REQUIRES: no
    // client runs over `source`.
    static std::shared_ptr<KeyStore> CopyKeyValueStore(KeyStore& source);
    // A MemObjectStore actor "ObjectStore" with the bucket, on the system's default dispatcher.
    static ActorRef CreateMemObjectStore(ActorSystem& system, const std::string& bucketName);

    // The chain's actor of that position (0: the object store ... 6: "FileStore"); empty before
    // the start and after the stop.
    const ActorRef& GetLayer(std::size_t position) const
    {
        return layers.Get(static_cast<BlockStoreLayer>(position));
    }
    // The recording stage below "DataCache" (`remoteCacheStage`); empty without one, before the
    // start and after the stop.
    const ActorRef& GetRemoteCacheStage() const { return remoteCacheStage; }
    // The global key store the file system, the file store and "LogStore" share (on version 3
    // the versioned key store, which also serves KeyStoreUpdater); empty before the start and
    // after the stop.
    const ActorRef& GetMetadataStore() const { return GetGlobalKeyStore(); }

    // Claims the identity, if any, before anything of the filespace starts: throws its
    // InvalidStateException while another client holds it.
    void Start(const Auth::UserCredentials& credentials, const StartOptions& options) override;
    // Stops as the in-memory client does, then lets go of the identity.
    void Stop() override;

    // Blocks until every dirty block of the data cache reached the object store.
    void FlushDataCache();
    // Uploads the data cache's dirty blocks, then closes it and switches the file store's memory
    // cache off: from then on every read comes from the objects.
    void BypassCaches();

protected:
    ActorRef CreateFileStore() override;
    void CreateDataPath() override;
    void StopBelowFileStore() override;
    std::shared_ptr<KeyStore> MakeGlobalKeyValueStore() override;
    std::shared_ptr<Auth::V6::PrincipalRecordLists> MakePrincipalRecords() override;
    SecureString MakeServerPrivateKey() override;
    NodeId LocalSettingsNode() const override;
    NodeId NodeIndex() const override { return nodeIndex; }
    std::string LocalSettingsDirectory() const override;

private:
    void StoreSettings();
    ActorRef BuildObjectStore();

    FilespaceVersion filespaceVersion;
    std::shared_ptr<KeyStore> keyValueStore;
    SecureString configKey;
    ActorRef sharedObjectStore;
    FileSystemInitParams filespaceParams;
    std::string bucketName;
    Config::SettingList localSettings;
    std::filesystem::path cacheDirectory;
    Config::SettingList dataCacheSettings;
    std::uint64_t retryBudgetMs;
    std::shared_ptr<ChainFilespaceIdentity> identity;
    std::function<void(ActorSystem&)> beforeStart;
    bool synchronizeAtStart;
    NodeId settingsNode;
    NodeId nodeIndex;
    bool withRemoteCacheStage;
    ActorRef remoteCacheStage;
    // The store the stage passes to, stopped with it.
    ActorRef belowRemoteCacheStage;
    // The server's private key of the running start.
    SecureString startServerKey;
    bool publishedBlockSize = false;
    BlockStoreLayers layers;
};
