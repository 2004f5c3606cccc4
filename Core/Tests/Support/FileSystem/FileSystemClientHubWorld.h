#pragma once

// A filespace client against the stand-in hub and the web-service stand-in, on either road: the
// direct road with the addressing flag clear ("actor.direct://local/<id>/<service>", every message
// crossing as its bytes), or loopback TLS with the flag set ("actor.tcp", the hub's certificate
// from a throw-away CA the client trusts). The web service answers over HTTPS with the same CA,
// which the client's process configuration names in "tls.caFile", and signs the hub's tokens.
//
// The hub starts either from a seed (the start road: the version 10 "ram" seed made for the
// world, or a seed folder made earlier, whose web-service fixture the world's stand-in then
// serves: FileSystemClientHubWorld(road, dispatcher, seed.FixtureFile())) or empty with open
// sessions (the initialisation road). Shared by the end-to-end tests
// and the set-up bench; knows nothing of a test framework.
//
//     FileSystemClientHubWorld world(HubRoad::Tls);
//     world.StartSeededHub();
//     world.Client().SetupMetadataEnv(world.WebServiceCredentials(), FilespaceVersion::Unknown,
//     {});

#include "Actors/ActorSystem.h"
#include "Actors/Dispatcher.h"
#include "Actors/TcpTransport/TcpActorTransport.h"
#include "Actors/ThreadPoolDispatcher.h"
#include "Common/ScopedFilespaceVersion.h"
#include "Common/ScopedKeyStackVersion.h"
#include "ConfigManager/Client/ClientConfigManager.h"
#include "Crypto/RSACryptoHelper.h"
#include "FileSystem/Client/FileSystemClient.h"
#include "FileSystem/Client/Helpers/FileSystemActorBuilder.h"
#include "FileSystem/Client/MetadataServicesHost.h"
#include "FileSystem/Common/FileSystemInitHelper.h"
#include "MetaStore/Common/KeySpace.h"
#include "Session/Authentication/UserCredentials.h"
#include "Support/Crypto/ReusedRsaKeys.h"
#include "Support/FileSystem/HubClientParams.h"
#include "Support/Hub/HubClient.h"
#include "Support/Hub/HubJwt.h"
#include "Support/Hub/HubTestCertificates.h"
#include "Support/Hub/SeedFilespace.h"
#include "Support/Hub/TestHub.h"
#include "Support/Peers/ScratchFolder.h"
#include "Support/WebService/StandInWebService.h"

#include <Poco/AutoPtr.h>
#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>
#include <Poco/Util/LayeredConfiguration.h>
#include <Poco/Util/MapConfiguration.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace FileSystemClientTesting {

enum class HubRoad
{
    Direct,
    Tls,
};

inline std::ostream& operator<<(std::ostream& out, HubRoad road)
{
    return out << (road == HubRoad::Direct ? "Direct" : "Tls");
}

// Every actor the client makes on its own system for the metadata environment.
inline const std::vector<std::string>& EnvironmentActors()
{
    static const std::vector<std::string> names = {
        "WebServiceFetcherActor",
        "WebServiceClientActor",
        "IdServiceActor",
        "ServerSession",
        "SessionProxy",
        "AuthProxy",
        "PrincipalManagerProxy",
        "UserSessionActor",
        "RemoteAtomicCounter",
        "RemoteEpochService",
        "SnapshotProxy",
        "TelemetryActor",
        "ClientWebServiceHeaders",
        "ClientConfigManager",
        "TelemetryClient",
        MetadataServicesHost::KeyStoreName,
        MetadataServicesHost::RemoteKeyStoreName,
        FileSystemClient::ServerInfoDiscovererName,
    };
    return names;
}

// Made once for the process: every world of it serves the same hub names.
inline const HubTestCertificates& SharedCertificates()
{
    static const HubTestCertificates certificates("hub");
    return certificates;
}

// The client the world makes, or a subclass of it the caller builds from the same parameters.
using ClientMaker = std::function<std::unique_ptr<FileSystemClient>(FileSystemClientParams)>;

class FileSystemClientHubWorld
{
public:
    // The client's actor system runs on `dispatcher` (two threads unless the caller brings its
    // own, to watch the actors made on it). Starts the web-service stand-in, serving
    // `fixtureIn` (written earlier by another, with its token key) when one is given, else the
    // process's fixture (StandInWebService::ProcessFixture: its users' keys are made once, and
    // each world's hub is its own); no hub yet.
    explicit FileSystemClientHubWorld(
        HubRoad onRoad,
        std::unique_ptr<Dispatcher> dispatcher = std::make_unique<ClientDispatcher>(2),
        const std::filesystem::path& fixtureIn = {})
        : road(onRoad)
        , tokenKey(HubTest::WriteFixtureTokenKey(Served(fixtureIn), scratch.Path()))
        , service(certificates.WebService(), tokenKey, Served(fixtureIn))
        , system(std::move(dispatcher))
        , configuration(new Poco::Util::LayeredConfiguration)
        , values(new Poco::Util::MapConfiguration)
    {
        values->setString("tls.caFile", certificates.CaFile().string());
        configuration->add(values, 0, true);
        keys = HubTest::ReadSeedFixture(service.FixtureFile());
        folder = scratch.Path() / "client";
        std::filesystem::create_directories(folder);
    }

    ~FileSystemClientHubWorld()
    {
        client.reset();
        system.Stop(30);
        if (transport)
        {
            transport->Stop();
        }
    }

    FileSystemClientHubWorld(const FileSystemClientHubWorld&) = delete;
    FileSystemClientHubWorld& operator=(const FileSystemClientHubWorld&) = delete;

    HubRoad Road() const { return road; }

    // The fixture a world given `fixtureIn` serves.
    static const std::filesystem::path& Served(const std::filesystem::path& fixtureIn)
    {
        return fixtureIn.empty() ? StandInWebService::ProcessFixture() : fixtureIn;
    }

    // The start road's hub, whose sessions need a login: over a copy of the seed in
    // `seedFolder` (made earlier of the fixture the world serves), or of the version 10 "ram"
    // seed of the fixture's first filespace made now.
    void StartSeededHub(const std::filesystem::path& seedFolder = {})
    {
        if (!seedFolder.empty())
        {
            seed = HubTest::ReadSeedFolder(seedFolder);
        }
        else
        {
            HubTest::SeedFilespaceParams seedParams;
            seedParams.fixtureFile = service.FixtureFile();
            seed = HubTest::SeedFilespace(seedParams);
        }
        // The hub opens the seed's records at the key stack they were written with.
        const ScopedFilespaceVersion seedVersion(seed->version);
        const ScopedKeyStackVersion seedKeyStack(MakeKeyStackVersion(seed->version));
        StartHub(HubTest::PrepareSeededHub(*seed, scratch.Path() / "hub", tokenKey));
    }

    // The initialisation road's hub: the fixture's first filespace with nothing stored and open
    // sessions, serving the key stack `version` needs, whose directory entries have the layout of
    // `version`; its store is kept in `storeFolder` (TestHubOptions), in memory when empty.
    void StartEmptyHub(FilespaceVersion version, const std::filesystem::path& storeFolder = {})
    {
        TestHubOptions options;
        options.filespaceId = keys.filespaceId;
        options.storeFolder = storeFolder;
        options.openSession = true;
        options.tokenKeyFile = tokenKey;
        options.version = MakeKeyStackVersion(version).GetValue();
        options.filespaceVersion = version;
        StartHub(std::move(options));
    }

    // A version 6 client on an empty hub with open sessions (its store in `storeFolder`, in
    // memory when empty), set up for its filespace's initialisation as the daemon sets one up:
    // the metadata environment for `root`, the hub's public key stored as the hub side stores it
    // before the client initialises, and the user session, where nobody is logged in yet.
    // Returns the private half of the hub's key (PEM).
    std::string StartVersionSixInitialisation(const Auth::UserCredentials& root,
                                              const std::filesystem::path& storeFolder = {})
    {
        StartEmptyHub(FilespaceVersion::V6, storeFolder);
        Client().SetupMetadataEnv(root, FilespaceVersion::V6, "encrypted");
        const auto [publicKey, privateKey] = RSACryptoHelper(FilespaceVersion::V6).ExportKeys();
        FileSystemInitHelper::WriteInitSettings(system.GetActor("ClientConfigManager"),
                                                {{"serverRSAPublic", publicKey}},
                                                FilespaceVersion::V6, {});
        Client().CreateUserSessionActor(Client().CreateServerCryptoConfig());
        return privateKey;
    }

    void StartHub(TestHubOptions options)
    {
        hubOptions = std::move(options);
        hub = std::make_unique<TestHub>(hubOptions);
        if (Road() == HubRoad::Direct)
        {
            hub->AttachDirect(system, true);
        }
        else
        {
            const std::uint16_t port = hub->Listen("127.0.0.1:0", certificates.Hub());
            transport =
                HubTest::ConnectHubTransport(system, certificates, hubOptions.filespaceId, port);
        }
    }

    // A second client of the hub another world of the same fixture started, on the direct road:
    // the other world keeps the hub and must outlive this one.
    void JoinHubOf(FileSystemClientHubWorld& owner)
    {
        if (Road() != HubRoad::Direct || owner.Road() != HubRoad::Direct || !owner.hub)
        {
            throw std::logic_error("Only a started hub on the direct road can be joined");
        }
        hubOptions = owner.hubOptions;
        seed = owner.seed;
        joined = &owner;
        owner.hub->AttachDirect(system, true);
    }

    // The address of one of the hub's services on the world's road. REQUIRES: a started hub.
    std::string ServiceAddress(const std::string& serviceName) const
    {
        if (Road() == HubRoad::Direct)
        {
            return (hub ? *hub : *joined->hub).DirectAddress(serviceName);
        }
        return "actor.tcp://" + hubOptions.filespaceId + "/" + hubOptions.filespaceId + "/" +
               serviceName;
    }

    // What the daemon hands a client of this filespace, on the world's road.
    FileSystemClientParams Params()
    {
        FileSystemClientParams params = HubClientParams(system, folder, hubOptions.filespaceId,
                                                        configuration.get(), mutex, statusMessages);
        if (Road() == HubRoad::Tls)
        {
            params.remoteAddressing = 1;
            params.transport = transport.get();
        }
        params.configManagerFactory = [](Config::ConfigManagerParams managerParams) {
            return std::unique_ptr<Actor>(
                Config::CreateClientConfigManager(std::move(managerParams)));
        };
        params.telemetryActorFactory = DefaultTelemetryActorBuilder;
        params.fileSystemActorFactory = DefaultFileSystemActorBuilder;
        return params;
    }

    FileSystemClient& Client(const ClientMaker& make = {})
    {
        if (!client)
        {
            client = make ? make(Params()) : std::make_unique<FileSystemClient>(Params());
        }
        return *client;
    }

    // What the web service hands the fixture's administrator: its service-account token and the
    // member's keys.
    Auth::UserCredentials WebServiceCredentials() const
    {
        Auth::UserCredentials credentials;
        credentials.crypto.privateKey = keys.memberKey;
        credentials.crypto.secret = keys.commonKey;
        credentials.crypto.token = SecureString(service.Text("accessToken").c_str());
        credentials.crypto.filespaceId = hubOptions.filespaceId;
        credentials.crypto.webServiceUrl = service.BaseUrl();
        return credentials;
    }

    // The application records of the hub's store, key to value, as its dump prints them
    // (HubKeyStore.h). REQUIRES: a started hub.
    std::map<std::string, std::string> HubRecords() const
    {
        const Poco::JSON::Array::Ptr list = Poco::JSON::Parser()
                                                .parse(hub->KeyStore().Dump(KeySpaces::App))
                                                .extract<Poco::JSON::Object::Ptr>()
                                                ->getArray("records");
        std::map<std::string, std::string> records;
        for (unsigned index = 0; index < list->size(); ++index)
        {
            const Poco::JSON::Object::Ptr record = list->getObject(index);
            records.emplace(record->getValue<std::string>("key"),
                            record->getValue<std::string>("value"));
        }
        return records;
    }

    // The stored value of a global setting among HubRecords, whatever its kind, as the dump
    // prints it: "((<value>), sTime=..., LIVE)"; empty when there is none.
    static std::string HubSetting(const std::map<std::string, std::string>& records,
                                  const std::string& section, const std::string& name)
    {
        const std::string suffix = ", 0, \"" + section + "\", \"" + name + "\")";
        for (const auto& [key, value] : records)
        {
            if (key.starts_with("(7, ") && key.ends_with(suffix))
            {
                return value;
            }
        }
        return {};
    }

    std::vector<std::string> TakeStatus()
    {
        const std::lock_guard lock(mutex);
        return std::exchange(statusMessages, {});
    }

    // The client's environment actors still registered under their names.
    std::vector<std::string> LeftRunning()
    {
        std::vector<std::string> running;
        std::copy_if(EnvironmentActors().begin(), EnvironmentActors().end(),
                     std::back_inserter(running),
                     [this](const std::string& name) { return system.GetActor(name) != nullptr; });
        return running;
    }

    // The client's root and users are made in every test; their pairs' making is the crypto
    // tests' to check.
    const ReusedRsaKeys reusedKeys;
    const HubRoad road;
    ScratchFolder scratch;
    ScopedKeyStackVersion keyStack{KeyStackVersion::V3};
    ScopedFilespaceVersion filespaceVersion{FilespaceVersion::Unknown};
    const HubTestCertificates& certificates = SharedCertificates();
    std::filesystem::path tokenKey;
    StandInWebService service;
    HubTest::SeedFixtureKeys keys;
    TestHubOptions hubOptions;
    ActorSystem system;
    Poco::AutoPtr<Poco::Util::LayeredConfiguration> configuration;
    Poco::AutoPtr<Poco::Util::MapConfiguration> values;
    std::unique_ptr<TestHub> hub;
    // The world whose hub this one joined (JoinHubOf).
    FileSystemClientHubWorld* joined = nullptr;
    // The seed the hub serves, once StartSeededHub has run.
    std::optional<HubTest::SeedFolder> seed;
    std::shared_ptr<TcpActorTransport> transport;
    std::filesystem::path folder;
    std::unique_ptr<FileSystemClient> client;
    std::mutex mutex;
    std::vector<std::string> statusMessages;
};

} // namespace FileSystemClientTesting
