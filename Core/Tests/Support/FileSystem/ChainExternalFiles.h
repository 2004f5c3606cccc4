#pragma once

// External files on a started chain client over S3, for its tests and benchmarks: the chain
// gives its file system no object scheduler and its root user no key of the administrators'
// group, so the creator is installed here with a key of the caller's; data stores are
// registered with their secret encrypted for that key (the key-id record, the hub's elsewhere,
// written beside); and the hub-only switch is handed to the file system and the HTTP stores as
// the configuration manager hands them a hub change. Each throws std::runtime_error when the
// chain lacks what it needs.
//
//     auto adminKey = std::make_shared<RSACryptoHelper>(FilespaceVersion::V10);
//     ChainExternalFiles::InstallCreator(client, adminKey);
//     ChainExternalFiles::SetEnabled(system, client, 1);
//     ChainExternalFiles::RegisterDataStore(client, *adminKey, "lake", store, secretKey);

#include "Actors/ActorSystem.h"
#include "Actors/ExternalQuery.h"
#include "Common/Tuple/Tuple.h"
#include "ConfigManager/CommonConfigKeyHelper.h"
#include "ConfigManager/ConfigManagerBase.h"
#include "ConfigManager/ConfigObserver.h"
#include "ConfigManager/Configurable.h"
#include "ConfigManager/Setting.h"
#include "Crypto/RSACryptoBase.h"
#include "Crypto/RSACryptoHelper.h"
#include "FileSystem/Client/ExternalFiles/ExternalFilesCreator.h"
#include "FileSystem/Client/FileSystemActor.h"
#include "FileSystem/Common/AdminCryptoConfig.h"
#include "MetaStore/Common/BlockingTupleKeyStore.h"
#include "Metadata/ExternalFiles/ClientDataStoresManager.h"
#include "Metadata/KvHelpers/DataStore.h"
#include "Metadata/KvHelpers/ExternalFilesKvHelper.h"
#include "ObjectStore/PresignedUrl/PresignedUrlHelper.h"
#include "Support/Actors/RunInActor.h"
#include "Support/FileSystem/ChainFileSystemClient.h"

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace ChainExternalFiles {

// Reaches the actor's creator and scheduler, which only the actor's own code may see.
struct CreatorSlot : FileSystemActor
{
    static std::unique_ptr<ExternalFilesCreator>& Of(FileSystemActor& actor)
    {
        return actor.*(&CreatorSlot::externalFilesCreator);
    }
    static ActorRef ObjectStoreOf(FileSystemActor& actor)
    {
        return actor.*(&CreatorSlot::objectScheduler);
    }
};

// Gives the file system a creator whose user holds `adminKey` as the administrators' group
// key, or, when it is null, holds none (a member). REQUIRES: the filespace's common
// configuration key exists (made by an earlier start).
inline void InstallCreator(ChainFileSystemClient& client,
                           const std::shared_ptr<RSACryptoHelper>& adminKey)
{
    Config::Setting stored;
    if (!ExternalQuery<>::AwaitCall(0, client.GetActorRefs().configManager,
                                    &ConfigManagerBase::GetSetting,
                                    std::string(Config::CommonConfigKeyHelper::BootstrapSection),
                                    std::string(Config::CommonConfigKeyHelper::CommonConfigKeyName),
                                    ConfigManagerBase::GetSettingScope::Global, &stored))
    {
        throw std::runtime_error("the filespace has no common configuration key yet");
    }
    const MemRange bytes = stored.GetValue().AsMemRange();
    auto keyHelper = std::make_unique<Config::CommonConfigKeyHelper>();
    keyHelper->SetCommonConfigKey(SecureString(bytes.GetBegin(), bytes.GetSize()));
    const auto adminCrypto = adminKey ? std::make_shared<AdminCryptoConfig>(adminKey) : nullptr;
    ActorsTest::RunInActor<FileSystemActor>(
        client.GetActorRefs().fileSystem, [&](FileSystemActor& actor) {
            auto urls = std::make_unique<PresignedUrlHelper>(
                nullptr, std::move(keyHelper),
                std::make_unique<ClientDataStoresManager>(static_cast<TupleKeyStore&>(actor)),
                MakeAdminSecretReader(adminCrypto));
            // The chain's scheduler is the one the filespace client would give.
            ActorRef objects = CreatorSlot::ObjectStoreOf(actor);
            if (!objects)
            {
                objects = client.GetLayer(1);
            }
            CreatorSlot::Of(actor) =
                std::make_unique<ExternalFilesCreator>(adminCrypto, std::move(urls), objects);
        });
}

// "FileSystem.ExternalFilesEnabled" at `value` for the file system and both HTTP stores.
inline void SetEnabled(ActorSystem& system, ChainFileSystemClient& client, std::uint32_t value)
{
    const Config::SettingList settings{Config::Setting("FileSystem.ExternalFilesEnabled", value)};
    ExternalQuery<>::AwaitCall(0, client.GetActorRefs().fileSystem,
                               &Config::Configurable::Reconfigure, settings);
    for (const char* store : {"HttpObjectStore.Direct", "HttpObjectStore.Cache"})
    {
        const ActorRef http = system.GetActor(store);
        if (!http)
        {
            throw std::runtime_error(std::string("no actor ") + store);
        }
        ExternalQuery<>::AwaitCall(0, http, &Config::ConfigObserver::OnConfigChanged, settings);
    }
}

// Registers `store` under `name` as an administrator does, its secret encrypted for `adminKey`
// (also as the hub's copy, which nothing here opens), and writes the key id's record.
inline DataStoreKeyId RegisterDataStore(ChainFileSystemClient& client,
                                        const RSACryptoBase& adminKey, const std::string& name,
                                        S3DataStore store, std::string_view secretKey)
{
    const Tuple secret = MakeAdaptiveTuple(secretKey);
    store.hubSecretKey = RSACryptoBase::EncryptToTuple(adminKey, secret);
    store.adminSecretKey = RSACryptoBase::EncryptToTuple(adminKey, secret);
    BlockingTupleKeyStore keys(client.GetMetadataStore(), 0);
    const DataStoreKeyId id = ClientDataStoresManager(keys).Add(name, store).keyId;
    auto batch = keys.CreateWriteBatch();
    batch->Put(ExternalFilesKvHelper::DataStoreIds::MakeKey(id),
               MakeAdaptiveTuple(std::string_view(name)));
    keys.Commit(batch);
    return id;
}

} // namespace ChainExternalFiles
