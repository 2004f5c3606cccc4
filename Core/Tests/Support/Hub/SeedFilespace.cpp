#include "Support/Hub/SeedFilespace.h"

#include "Actors/ExternalQuery.h"
#include "Actors/ThreadPoolDispatcher.h"
#include "Common/BasicTypes/ExecuteGuarded.h"
#include "Common/FileSpace/FilespaceContext.h"
#include "Common/ScopedFilespaceVersion.h"
#include "Common/ScopedKeyStackVersion.h"
#include "Common/Utils/Base64.h"
#include "ConfigManager/Client/ClientConfigManager.h"
#include "ConfigManager/Client/ServerCryptoConfig.h"
#include "ConfigManager/ConfigManagerBase.h"
#include "ConfigManager/Setting.h"
#include "Crypto/AESCipher.h"
#include "Crypto/RSACryptoHelper.h"
#include "FileSystem/Auth/AccessEntryKeys.h"
#include "FileSystem/Auth/AccessManager.h"
#include "FileSystem/Auth/AccessManagerTestSupport.h"
#include "FileSystem/Auth/UserSession/WebCryptoHelper.h"
#include "FileSystem/Client/ClientSettingsBuilder.h"
#include "FileSystem/Common/FileSystemInitHelper.h"
#include "FileSystem/Common/ObjectStoreBuilder.h"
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
#include "Support/FileSystem/FileSystemClientHubWorld.h"
#include "Support/Hub/HubClient.h"
#include "Support/Hub/HubJwt.h"
#include "Support/Hub/HubKeyStoreService.h"
#include "Support/ObjectStore/Peers/AwaitingActor.h"
#include "Support/Peers/ScratchFolder.h"

#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>
#include <boost/lexical_cast.hpp>
#include <boost/uuid/uuid_io.hpp>

#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace HubTest {

namespace {

constexpr std::uint64_t StopSeconds = 30;
constexpr const char* SeedDescriptionFile = "seed.json";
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

std::filesystem::path WriteFixtureTokenKey(const std::filesystem::path& fixtureFile,
                                           const std::filesystem::path& folder)
{
    std::ifstream in(fixtureFile);
    if (!in)
    {
        throw std::runtime_error("cannot read the fixture " + fixtureFile.string());
    }
    const auto fixture = Poco::JSON::Parser().parse(in).extract<Poco::JSON::Object::Ptr>();
    return WriteHubTokenKey(
        folder, Base64Decode<std::string>(FixtureText(fixture, "tokenKey", fixtureFile)));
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
                                     const std::filesystem::path& configDirectory, SeedRoad road)
    : m_system(std::make_unique<ClientDispatcher>(2))
{
    std::string address = hub.DirectAddress(KeyStoreServiceName);
    if (road == SeedRoad::Tls)
    {
        m_certificates = std::make_unique<HubTestCertificates>("hub");
        const std::uint16_t port = hub.Listen("127.0.0.1:0", m_certificates->Hub());
        const std::string& filespace = hub.Options().filespaceId;
        m_transport = ConnectHubTransport(m_system, *m_certificates, filespace, port);
        address = "actor.tcp://" + filespace + "/" + hub.ActorName(KeyStoreServiceName);
    }
    else
    {
        hub.AttachDirect(m_system, false);
    }
    const ActorRef service = m_system.GetActor(address);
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
    const FilespaceVersion version = CurrentFilespaceContext().GetFilespaceVersion();
    params->serverCrypto = std::make_shared<ServerCryptoConfig>(serverPublicKey, version);
    params->userCrypto = UserCryptoConfig::FromPrivateKey(keys.commonKey, keys.memberKey, version);
    params->configDirectory = configDirectory.string();
    auto definitions = std::make_unique<Config::ClientSettingsBuilder>();
    definitions->RegisterDefinitionsForVersion(version);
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
    if (m_transport)
    {
        m_transport->Stop();
    }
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

std::string StoreTypeOf(const SeedFilespaceParams& params)
{
    const std::string& type = params.storeType;
    if (type != "ram" && type != "s3" && type != "azure")
    {
        throw std::invalid_argument("no seed is made of the object-store type \"" + type +
                                    "\" (ram, s3, azure)");
    }
    const bool cloud = type != "ram";
    for (const auto& [name, value] :
         {std::pair<const char*, const std::string&>{"endpoint", params.endpoint},
          {"access key id", params.accessKeyId},
          {"secret key", params.secretKey}})
    {
        if (cloud && value.empty())
        {
            throw std::invalid_argument("the " + type + " seed needs its " + name);
        }
        if (!cloud && !value.empty())
        {
            throw std::invalid_argument(std::string("the ram seed takes no ") + name);
        }
    }
    if (cloud && params.bucketName.empty())
    {
        throw std::invalid_argument("the " + type + " seed needs its bucket");
    }
    return type;
}

// The object-store parameters of an S3 or Azure seed, as an initialisation receives them.
void AddCloudParams(const SeedFilespaceParams& params, FileSystemInitParams* init)
{
    std::string endpoint = params.endpoint;
    std::string protocol = "https";
    for (const char* scheme : {"http", "https"})
    {
        const std::string prefix = std::string(scheme) + "://";
        if (endpoint.starts_with(prefix))
        {
            protocol = scheme;
            endpoint.erase(0, prefix.size());
        }
    }
    (*init)["protocol"] = protocol;
    (*init)["endpoint"] = endpoint;
    (*init)["objectPrefix"] = params.objectPrefix;
    (*init)["accessKeyId"] = params.accessKeyId;
    (*init)["secretKey"] = params.secretKey;
}

// Creates or checks the bucket and proves the credentials in it, on a store built as a client
// builds its own from what the seed stored (the stored credentials decrypted on the way). The
// settings are written first: should the proof fail, the whole seed goes with them.
void ProveBucket(HubSettingsClient& client, const SeedFilespaceParams& params,
                 const std::string& filespaceId)
{
    ObjectStoreBuilderParams builderParams;
    builderParams.actorSystem = &client.System();
    builderParams.actorName = "TemporaryObjectStore";
    builderParams.configManager = client.ConfigManager();
    ObjectStoreBuilder builder(std::move(builderParams));
    const ActorRef store = builder.BuildFromSettings({1, 1}, ObjectStoreAccess::Full, std::nullopt);
    const FileSystemInitParams bucket = {{"bucketName", params.bucketName},
                                         {"objectPrefix", params.objectPrefix}};
    ExecuteWithAwaitingCleanup(
        [&] {
            FileSystemInitHelper::CreateBucket(
                bucket, store, boost::lexical_cast<boost::uuids::uuid>(filespaceId),
                FileSystemInitHelper::IsListBucketPermissionRequired(client.ConfigManager()));
        },
        [&] { client.System().StopActor(store, StopSeconds); });
}

// A sibling of the seed folder that no other seed run uses.
std::filesystem::path StagingFolder(const std::filesystem::path& folder)
{
    std::random_device random;
    return folder.parent_path() /
           ("." + folder.filename().string() + ".partial-" + std::to_string(random()));
}

void WriteFile(const std::filesystem::path& file, const std::string& text)
{
    std::ofstream out(file, std::ios::binary);
    out << text;
    out.close();
    if (!out)
    {
        throw std::runtime_error("cannot write " + file.string());
    }
}

void WriteDescription(const SeedFolder& seed, const SeedFilespaceParams& params,
                      const std::filesystem::path& staging)
{
    Poco::JSON::Object description;
    description.set("filespaceId", seed.filespaceId);
    description.set("filespaceVersion", static_cast<int>(seed.version.GetValue()));
    description.set("keyStack", static_cast<int>(MakeKeyStackVersion(seed.version).GetValue()));
    description.set("storeType", seed.storeType);
    description.set("bucketName", params.bucketName);
    if (!seed.rootPassword.empty())
    {
        description.set("rootPassword", seed.rootPassword);
    }
    std::ostringstream text;
    description.stringify(text);
    WriteFile(staging / SeedDescriptionFile, text.str());
}

// What the hub side stores when it makes a filespace, through a configuration manager of the
// seed's on the hub link: the hub key's public half as "serverRSAPublic" and, for version 10,
// everything else the filespace is made with (a version 6 filespace's client makes the rest).
void StoreHubSide(TestHub& hub, const SeedFilespaceParams& params, const SeedFixtureKeys& keys,
                  const std::string& serverPublicKey, const std::filesystem::path& work,
                  SeedRoad road)
{
    const ScopedFilespaceVersion filespaceVersion(params.version);
    const ScopedKeyStackVersion keyStack(MakeKeyStackVersion(params.version));
    std::filesystem::create_directories(work / "config");
    HubSettingsClient client(hub, SeedWriterNode, keys, serverPublicKey, work / "config", road);
    if (params.version < FilespaceVersion::V7)
    {
        FileSystemInitHelper::WriteInitSettings(
            client.ConfigManager(), {{"serverRSAPublic", serverPublicKey}}, params.version, {});
        client.Synchronize();
        return;
    }
    FileSystemInitParams init;
    init["encryptionMode"] = "encrypted";
    init["serverRSAPublic"] = serverPublicKey;
    init["objectStore"] = params.storeType;
    init["bucketName"] = params.bucketName;
    init["blockSize"] = std::to_string(params.blockSizeKiB);
    if (params.storeType != "ram")
    {
        AddCloudParams(params, &init);
    }
    FileSystemInitHelper::NormalizeAndStoreParams(client.ConfigManager(), &init, params.version);
    if (params.storeType != "ram")
    {
        ProveBucket(client, params, keys.filespaceId);
    }
    if (params.cacheSizeMiB)
    {
        // As an administrator stores it, encrypted for the filespace's members.
        ExternalQuery<>::AwaitCall(
            0, client.ConfigManager(), &ConfigManagerBase::SetGlobalConfig,
            Config::SettingList{Config::Setting("DataCache.Size", *params.cacheSizeMiB)},
            ConfigManagerBase::CallerKind::Administrator);
    }

    AccessTest::FakeCryptoProvider groupKeys;
    const auto admins = boost::lexical_cast<boost::uuids::uuid>(std::string(AdminGroupId));
    groupKeys.Add(admins, RSACryptoHelper::Create(keys.adminKey, params.version));
    const ActorRef store = client.Store();
    client.OnFiber([&] {
        AwaitingSnapshotTupleKeyStore view(store);
        Auth::AccessManager access(&groupKeys, &view);
        access.GrantAccess(admins, RootShare(), nullptr);
    });
    client.Synchronize();
}

// A version 6 filespace's own initialisation, as its first client runs it: the client's own
// initialisation road (the metadata set-up without a hub session, the root user and the object
// store through the initialisation manager, the initial settings, a synchronisation, the
// teardown).
void InitializeAsClient(FileSystemClientTesting::FileSystemClientHubWorld& world,
                        const SeedFilespaceParams& params)
{
    FileSystemInitParams init;
    init["objectStore"] = params.storeType;
    init["password"] = SeedRootPassword;
    init["encryptionMode"] = "encrypted";
    init["filespaceVersion"] = params.version.ToString();
    init["bucketName"] = params.bucketName;
    init["blockSize"] = std::to_string(params.blockSizeKiB);
    if (params.storeType != "ram")
    {
        AddCloudParams(params, &init);
    }
    world.Client().InitializeFileSystem(init);
}

void BackUpHubStore(TestHub& hub, const std::filesystem::path& staging)
{
    std::filesystem::create_directories(staging / "store" / "meta");
    Await(
        ExternalQuery<>::SendCall(0, hub.KeyStore().Hub().GetActor(), &MetaStoreBackup::Backup,
                                  boost::filesystem::path((staging / "store" / "meta").string())));
    // The node indices the seed's own client drew stay taken: a served copy that handed one out
    // again would take the new node's writes for re-sent ones of the old.
    hub.KeyStore().BackUpKept(staging / "store" / "epochs");
}

// Makes the filespace on a hub of `work` and backs the hub's store up into `staging`, beside the
// hub's key pair and the fixture.
void MakeSeed(const SeedFilespaceParams& params, const SeedFixtureKeys& keys,
              const std::filesystem::path& work, const std::filesystem::path& staging)
{
    const auto [serverPublicKey, serverPrivateKey] = RSACryptoHelper(params.version).ExportKeys();
    WriteFile(staging / "hub-key.pem", serverPrivateKey);
    WriteFile(staging / "hub-public.pem", serverPublicKey);

    TestHubOptions options;
    options.filespaceId = keys.filespaceId;
    options.openSession = true;
    options.storeFolder = work / "hub";
    options.filespaceVersion = params.version;
    options.version = MakeKeyStackVersion(params.version).GetValue();
    options.serverKeyFile = staging / "hub-key.pem";
    if (params.version >= FilespaceVersion::V7)
    {
        options.tokenKeyFile = WriteHubTokenKey(work);
        const ScopedFilespaceVersion filespaceVersion(params.version);
        const ScopedKeyStackVersion keyStack(MakeKeyStackVersion(params.version));
        TestHub hub(options);
        StoreHubSide(hub, params, keys, serverPublicKey, work, params.road);
        BackUpHubStore(hub, staging);
    }
    else
    {
        FileSystemClientTesting::FileSystemClientHubWorld world(
            params.road == SeedRoad::Tls ? FileSystemClientTesting::HubRoad::Tls
                                         : FileSystemClientTesting::HubRoad::Direct,
            std::make_unique<ClientDispatcher>(2), params.fixtureFile);
        options.tokenKeyFile = world.tokenKey;
        world.StartHub(options);
        // The world's client takes the hub's TLS listener, if any: the hub side comes directly.
        StoreHubSide(*world.hub, params, keys, serverPublicKey, work, SeedRoad::Direct);
        InitializeAsClient(world, params);
        BackUpHubStore(*world.hub, staging);
    }
    std::filesystem::copy_file(params.fixtureFile, staging / "web-service-fixture.json");
}

} // namespace

SeedFolder ReadSeedFolder(const std::filesystem::path& folder)
{
    std::ifstream in(folder / SeedDescriptionFile);
    if (!in)
    {
        throw std::runtime_error(folder.string() + " holds no seed (no " + SeedDescriptionFile +
                                 ")");
    }
    SeedFolder seed;
    seed.folder = folder;
    try
    {
        const auto description = Poco::JSON::Parser().parse(in).extract<Poco::JSON::Object::Ptr>();
        seed.filespaceId = description->getValue<std::string>("filespaceId");
        seed.version = FilespaceVersion(description->getValue<std::uint16_t>("filespaceVersion"));
        seed.storeType = description->getValue<std::string>("storeType");
        seed.rootPassword = description->optValue<std::string>("rootPassword", "");
    }
    catch (const Poco::Exception& error)
    {
        throw std::runtime_error("the seed description in " + folder.string() +
                                 " is unreadable: " + error.displayText());
    }
    for (const std::filesystem::path& part :
         {seed.StoreFolder() / "meta", seed.ServerKeyFile(), seed.FixtureFile()})
    {
        if (!std::filesystem::exists(part))
        {
            throw std::runtime_error("the seed in " + folder.string() + " lacks " + part.string());
        }
    }
    return seed;
}

SeedFolder SeedFilespace(const SeedFilespaceParams& params)
{
    if (params.version != FilespaceVersion::V10 && params.version != FilespaceVersion::V6)
    {
        throw std::invalid_argument("no seed is made of filespace version " +
                                    params.version.ToString() + " (6, 10)");
    }
    if (params.cacheSizeMiB && params.version != FilespaceVersion::V10)
    {
        throw std::invalid_argument("a cache size is seeded for filespace version 10 only");
    }
    SeedFolder seed;
    seed.version = params.version;
    seed.storeType = StoreTypeOf(params);
    // The caller may start from this value rather than read the folder again: without the
    // password its root start would log nobody in and reach the hub without a session.
    if (seed.version < FilespaceVersion::V7)
    {
        seed.rootPassword = SeedRootPassword;
    }
    // "DIR/" names DIR: its staging folder must be a sibling, not a child.
    seed.folder = params.folder.lexically_normal();
    if (!seed.folder.empty() && !seed.folder.has_filename())
    {
        seed.folder = seed.folder.parent_path();
    }
    if (seed.folder.empty())
    {
        seed.folder = params.fixtureFile.parent_path() /
                      (params.fixtureFile.stem().string() + ".seed-" + params.storeType + "-v" +
                       params.version.ToString());
    }
    if (std::filesystem::exists(seed.folder))
    {
        throw std::invalid_argument("the seed folder " + seed.folder.string() + " exists already");
    }
    const SeedFixtureKeys keys = ReadSeedFixture(params.fixtureFile, params.filespaceId);
    seed.filespaceId = keys.filespaceId;
    const std::filesystem::path staging = StagingFolder(seed.folder);
    try
    {
        std::filesystem::create_directories(staging);
        ScratchFolder work;
        MakeSeed(params, keys, work.Path(), staging);
        WriteDescription(seed, params, staging);
        // Half a seed would start a hub that lacks what the next test relies on: the seed
        // appears whole or not at all.
        std::filesystem::rename(staging, seed.folder);
    }
    catch (...)
    {
        std::error_code ignored;
        std::filesystem::remove_all(staging, ignored);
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
    std::filesystem::create_directories(storeFolder.parent_path());
    std::filesystem::copy(seed.StoreFolder(), storeFolder,
                          std::filesystem::copy_options::recursive);
    TestHubOptions options;
    options.filespaceId = seed.filespaceId;
    options.tokenKeyFile = tokenKeyFile;
    options.storeFolder = storeFolder;
    options.filespaceVersion = seed.version;
    options.version = MakeKeyStackVersion(seed.version).GetValue();
    options.serverKeyFile = seed.ServerKeyFile();
    return options;
}

} // namespace HubTest
