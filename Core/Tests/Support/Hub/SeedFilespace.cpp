#include "Support/Hub/SeedFilespace.h"

#include "Actors/ExternalQuery.h"
#include "Actors/ThreadPoolDispatcher.h"
#include "Common/ScopedFilespaceVersion.h"
#include "Common/ScopedKeyStackVersion.h"
#include "Common/Utils/Base64.h"
#include "ConfigManager/Client/ClientConfigManager.h"
#include "ConfigManager/Client/ServerCryptoConfig.h"
#include "Crypto/AESCipher.h"
#include "Crypto/RSACryptoHelper.h"
#include "FileSystem/Auth/AccessEntryKeys.h"
#include "FileSystem/Auth/AccessManager.h"
#include "FileSystem/Auth/AccessManagerTestSupport.h"
#include "FileSystem/Auth/UserSession/WebCryptoHelper.h"
#include "FileSystem/Client/ClientSettingsBuilder.h"
#include "FileSystem/Common/FileSystemInitHelper.h"
#include "FileSystem/Common/UserCrypto/UserCryptoConfig.h"
#include "KeyStore/Common/TupleKeyComparator.h"
#include "KeyStore/MemKeyStore/MemKeyStore.h"
#include "KeyStore/Wrappers/AwaitingTupleKeyStore.h"
#include "MetaStore/Common/BasicSettings.h"
#include "MetaStore/Common/MetaStoreBackup.h"
#include "MetaStore/Common/MetaStoreIndexControl.h"
#include "MetaStore/Common/SynchronizerControl.h"
#include "MetaStore/MetaStoreClient/ClientMetaStoreActor.h"
#include "MetaStore/MetaStoreClient/MetaStoreBuilder.h"
#include "MetaStore/MetaStoreProxy/MetaStoreProxy.h"
#include "Support/Hub/HubJwt.h"
#include "Support/Hub/HubKeyStoreService.h"
#include "Support/ObjectStore/Peers/AwaitingActor.h"
#include "Support/Peers/ScratchFolder.h"

#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>
#include <boost/lexical_cast.hpp>
#include <boost/uuid/uuid_io.hpp>

#include <fstream>
#include <stdexcept>

namespace HubTest {

namespace {

constexpr std::uint64_t StopSeconds = 30;
constexpr const char* SeedKeyFile = "hub-key.pem";
// The road's calls in flight at once, as the client's own proxy allows.
constexpr std::uint32_t SeedInFlightLimit = 5;

template <typename T>
T Await(std::future<T> future)
{
    if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready)
    {
        throw std::runtime_error("the seed's hub did not answer within 60 s");
    }
    return future.get();
}

std::string FixtureText(const Poco::JSON::Object::Ptr& object, const std::string& key,
                        const std::filesystem::path& file)
{
    if (!object || !object->has(key))
    {
        throw std::runtime_error("the fixture " + file.string() + " has no \"" + key + "\"");
    }
    return object->getValue<std::string>(key);
}

} // namespace

SeedFixtureKeys ReadSeedFixture(const std::filesystem::path& file, const std::string& filespaceId)
{
    std::ifstream in(file);
    if (!in)
    {
        throw std::runtime_error("cannot read the fixture " + file.string());
    }
    const auto fixture = Poco::JSON::Parser().parse(in).extract<Poco::JSON::Object::Ptr>();
    const Poco::JSON::Object::Ptr chain = fixture->getObject("chain");
    const Poco::JSON::Object::Ptr groups = fixture->getObject("groups");
    const Poco::JSON::Object::Ptr admins = groups ? groups->getObject("admins") : nullptr;
    SeedFixtureKeys keys;
    keys.filespaceId = filespaceId;
    if (keys.filespaceId.empty())
    {
        const auto filespaces = fixture->getArray("filespaces");
        if (!filespaces || filespaces->size() == 0)
        {
            throw std::runtime_error("the fixture " + file.string() + " lists no filespace");
        }
        keys.filespaceId = FixtureText(filespaces->getObject(0), "id", file);
    }
    if (FixtureText(admins, "principalId", file) != AdminGroupId)
    {
        throw std::runtime_error("the fixture " + file.string() +
                                 "'s administrators have another id");
    }
    keys.memberKey = WebCryptoHelper::ToPrivateKeyPem(
        Base64Decode<std::string>(FixtureText(chain, "memberPrivateKeyDer", file)));
    keys.commonKey = Base64Decode<SecureString>(FixtureText(chain, "workspaceCommonKey", file));
    keys.adminKey = WebCryptoHelper::ToPrivateKeyPem(
        Base64Decode<std::string>(FixtureText(admins, "privateKeyDer", file)));
    return keys;
}

namespace {

// The root of the filespace, opened in full to whoever holds the share.
ShareAccess RootShare()
{
    ShareAccess share;
    share.id = FileId::Root();
    share.name = "/";
    share.access.key = AESCipher::GenerateKey();
    share.access.bwdKey = AESCipher::GenerateKey();
    share.access.permissions = Permissions{Permissions::Full};
    return share;
}

} // namespace

HubSettingsClient::HubSettingsClient(TestHub& hub, std::uint32_t node, const SeedFixtureKeys& keys,
                                     const std::string& serverPublicKey,
                                     const std::filesystem::path& configDirectory)
    : m_system(std::make_unique<ClientDispatcher>(2))
{
    hub.AttachDirect(m_system, false);
    const ActorRef service = m_system.GetActor(hub.DirectAddress(KeyStoreServiceName));
    m_proxy = m_system.CreateActorOf(m_system.GetDefaultDispatcher(),
                                     ClientMetaStoreActor::RemoteKeyStoreName, [service] {
                                         return std::make_unique<MetaStoreProxy>(
                                             service, ActorRef(), ActorRef(), SeedInFlightLimit);
                                     });
    auto settings = std::make_shared<BasicSettings>();
    MetaStoreHashParams hash;
    hash.startWithEmptyMetadata = true;
    hash.corruptionCallback = [](KeyStoreCorruptionError, const std::string& message) {
        throw std::runtime_error("the settings client's store is corrupt: " + message);
    };
    auto holder = std::make_shared<std::unique_ptr<MetaStore>>(CreateClientMetaStore(
        ClientMetaStoreParams(std::make_shared<MemKeyStore>(std::make_shared<TupleKeyComparator>()),
                              NodeId(node), settings, std::move(hash))));
    m_store = m_system.CreateActorOf(
        m_system.GetDefaultDispatcher(), "GlobalKeystore", [holder, settings, proxy = m_proxy] {
            return std::make_unique<ClientMetaStoreActor>(std::move(*holder), settings, proxy);
        });
    Await(ExternalQuery<>::SendCall(0, m_store, &MetaStoreIndexControl::RegisterIndex,
                                    Auth::AuthIndexBuilder::GetBuilderFunc()));
    Await(ExternalQuery<>::SendCall(0, m_store, &SynchronizerControl::ResumeSync));

    auto params = std::make_shared<Config::ConfigManagerParams>();
    params->nodeId = NodeId(node);
    params->filespaceId = boost::lexical_cast<boost::uuids::uuid>(keys.filespaceId);
    params->keyStackVersion = KeyStackVersion::V3;
    params->metaStore = m_store;
    params->synchronizer = m_store;
    params->serverCrypto =
        std::make_shared<ServerCryptoConfig>(serverPublicKey, FilespaceVersion::V10);
    params->userCrypto =
        UserCryptoConfig::FromPrivateKey(keys.commonKey, keys.memberKey, FilespaceVersion::V10);
    params->configDirectory = configDirectory.string();
    auto definitions = std::make_unique<Config::ClientSettingsBuilder>();
    definitions->RegisterDefinitionsForVersion(FilespaceVersion::V10);
    params->settingsBuilder = std::move(definitions);
    m_configManager =
        m_system.CreateActorOf(m_system.GetDefaultDispatcher(), "ClientConfigManager", [params] {
            return std::make_unique<Config::ClientConfigManager>(std::move(*params));
        });
    m_fiber = m_system.CreateActorOf(m_system.GetDefaultDispatcher(), "SettingsClientFiber",
                                     [] { return std::make_unique<AwaitingActor>(); });
}

HubSettingsClient::~HubSettingsClient()
{
    for (const ActorRef& actor : {m_fiber, m_configManager, m_store, m_proxy})
    {
        if (actor)
        {
            m_system.StopActor(actor, StopSeconds);
        }
    }
    m_system.Stop(StopSeconds);
}

void HubSettingsClient::OnFiber(std::function<void()> body)
{
    Await(ExternalQuery<>::SendCall(0, m_fiber, &AwaitRunner::RunBody, std::move(body)));
}

void HubSettingsClient::Synchronize()
{
    Await(ExternalQuery<>::SendCall(0, m_store, &SynchronizerControl::Synchronize));
}

namespace {

void MakeSeed(const SeedFilespaceParams& params, const SeedFixtureKeys& keys,
              const std::filesystem::path& folder)
{
    const ScopedFilespaceVersion filespaceVersion(FilespaceVersion::V10);
    const ScopedKeyStackVersion keyStack(KeyStackVersion::V3);
    ScratchFolder work;
    const auto [serverPublicKey, serverPrivateKey] =
        RSACryptoHelper(FilespaceVersion::V10).ExportKeys();

    TestHubOptions options;
    options.filespaceId = keys.filespaceId;
    options.openSession = true;
    options.tokenKeyFile = WriteHubTokenKey(work.Path());
    options.storeFolder = work.Path() / "hub";
    options.filespaceVersion = FilespaceVersion::V10;
    TestHub hub(options);
    {
        std::filesystem::create_directories(work.Path() / "config");
        HubSettingsClient client(hub, SeedWriterNode, keys, serverPublicKey,
                                 work.Path() / "config");
        FileSystemInitParams init;
        init["encryptionMode"] = "encrypted";
        init["serverRSAPublic"] = serverPublicKey;
        init["objectStore"] = "ram";
        init["bucketName"] = params.bucketName;
        init["blockSize"] = std::to_string(params.blockSizeKiB);
        FileSystemInitHelper::NormalizeAndStoreParams(client.ConfigManager(), &init,
                                                      FilespaceVersion::V10);

        AccessTest::FakeCryptoProvider groupKeys;
        const auto admins = boost::lexical_cast<boost::uuids::uuid>(std::string(AdminGroupId));
        groupKeys.Add(admins, RSACryptoHelper::Create(keys.adminKey, FilespaceVersion::V10));
        const ActorRef store = client.Store();
        client.OnFiber([&] {
            AwaitingSnapshotTupleKeyStore view(store);
            Auth::AccessManager access(&groupKeys, &view);
            access.GrantAccess(admins, RootShare(), nullptr);
        });
        client.Synchronize();
    }
    std::filesystem::create_directories(folder / "meta");
    Await(ExternalQuery<>::SendCall(0, hub.KeyStore().Hub().GetActor(), &MetaStoreBackup::Backup,
                                    boost::filesystem::path((folder / "meta").string())));
    std::ofstream(folder / SeedKeyFile, std::ios::binary) << serverPrivateKey;
}

} // namespace

SeedFolder SeedFilespace(const SeedFilespaceParams& params)
{
    const SeedFixtureKeys keys = ReadSeedFixture(params.fixtureFile, params.filespaceId);
    SeedFolder seed;
    seed.folder =
        params.fixtureFile.parent_path() / (params.fixtureFile.stem().string() + ".seed-ram-v10");
    seed.filespaceId = keys.filespaceId;
    if (std::filesystem::exists(seed.folder))
    {
        throw std::runtime_error("the seed folder " + seed.folder.string() + " exists already");
    }
    try
    {
        MakeSeed(params, keys, seed.folder);
    }
    catch (...)
    {
        // Half a seed would start a hub that lacks what the next test relies on.
        std::error_code ignored;
        std::filesystem::remove_all(seed.folder, ignored);
        throw;
    }
    return seed;
}

TestHubOptions PrepareSeededHub(const SeedFolder& seed, const std::filesystem::path& storeFolder,
                                const std::filesystem::path& tokenKeyFile)
{
    if (std::filesystem::exists(storeFolder))
    {
        throw std::runtime_error("the seeded hub's folder " + storeFolder.string() +
                                 " exists already");
    }
    std::filesystem::create_directories(storeFolder);
    std::filesystem::copy(seed.folder / "meta", storeFolder / "meta",
                          std::filesystem::copy_options::recursive);
    TestHubOptions options;
    options.filespaceId = seed.filespaceId;
    options.tokenKeyFile = tokenKeyFile;
    options.storeFolder = storeFolder;
    options.filespaceVersion = FilespaceVersion::V10;
    options.serverKeyFile = seed.folder / SeedKeyFile;
    return options;
}

} // namespace HubTest
