#pragma once

// Test support: a hub-connected filespace linked through the daemon as the Python layer links it.
// The stand-in hub runs as a process over a copy of a version 10 seed ("ram", or "s3" against a
// suite-wide s3rver with a bucket of the test's own), the web-service stand-in serves the seed's
// fixture over HTTPS with the hub's token key and names the hub as the filespace's discovery
// endpoint and data endpoint, and the daemon trusts the throw-away CA of both. The link
// parameters come from the web service as a Python link builds them (service-account login,
// member keys, BuildLinkCredentials).
//
//     HubLinkWorld world("ram");
//     world.Link();                                  // Daemon::LinkToFS(...).get()
//     FileSystem& fs = world.Facade();
//     world.Unlink();

#include "Actors/ActorSystem.h"
#include "Common/LogCapture.h"
#include "Common/PocoUtils/ConfiguredCaFile.h"
#include "Common/Utils/Base64.h"
#include "FileSystem/Client/FileSystemClient.h"
#include "Session/SessionProxy.h"
#include "Support/FileSystem/FileSystemClientHubWorld.h"
#include "Support/Hub/HubTestCertificates.h"
#include "Support/Hub/SeedFilespace.h"
#include "Support/Hub/TestHubProcess.h"
#include "Support/ObjectStore/Peers/Boto3.h"
#include "Support/ObjectStore/Peers/S3rverPeer.h"
#include "Support/Peers/ScratchFolder.h"
#include "Support/WebService/StandInWebService.h"
#include "Zelto/DaemonTestWorld.h"
#include "Zelto/Python/zeltorane/PythonWebServiceClient.h"

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace DaemonHubLinkTesting {

// Polls the condition every 50 ms until it holds or `limit` has passed; returns whether it held.
// The limit is generous on purpose: these tests run beside a dozen others on loaded machines.
inline bool WaitFor(const std::function<bool()>& condition,
                    std::chrono::milliseconds limit = std::chrono::seconds(60))
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition())
    {
        if (std::chrono::steady_clock::now() > deadline)
        {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// Every actor a filespace client makes under its name, the metadata environment's and the data
// path's.
inline std::vector<std::string> ClientActorNames()
{
    std::vector<std::string> names = FileSystemClientTesting::EnvironmentActors();
    for (const char* name : {"LogStore", "DataCache", "CryptoStore", "Compressor", "FileStore",
                             "FileSystem", "Auditor", "Preloader", "ObjectScheduler",
                             FileSystemClient::ObjectStoreName, "TimeSyncActor", "TimeSyncProxy",
                             "FileLockingClient", "EmptyFileLockingClient", "KeyRangeLockingProxy"})
    {
        names.emplace_back(name);
    }
    return names;
}

// What the suite makes once: the hub's and the web service's certificates, the web-service
// fixture every seed is made of, the s3rver the S3 seeds keep their objects in, and the "ram"
// seed. Made on first use; the peers end with the process.
class HubLinkStock
{
public:
    static HubLinkStock& Get()
    {
        static HubLinkStock stock;
        return stock;
    }

    // Made for the name a Python link gives the fixture's filespace: the daemon's transport asks
    // for "<that name>.<suffix>" and checks the hub's certificate for it.
    const HubTestCertificates& Certificates() const { return *certificates; }

    S3rverPeer& S3()
    {
        const std::lock_guard lock(mutex);
        if (!s3)
        {
            s3 = std::make_unique<S3rverPeer>();
        }
        return *s3;
    }

    // The shared "ram" seed.
    const std::filesystem::path& RamSeed()
    {
        const std::lock_guard lock(mutex);
        if (ramSeed.empty())
        {
            ramSeed = MakeSeed({"--store-type", "ram"}, "ram");
        }
        return ramSeed;
    }

    // A new S3 seed in a bucket of its own (made first: the S3 store makes none), so that no
    // test meets objects another wrote under the same names.
    std::filesystem::path S3Seed(std::string* bucket)
    {
        S3rverPeer& peer = S3();
        *bucket = S3rverPeer::FreshBucketName("hub-link");
        Boto3(peer.Url(), S3rverPeer::accessKeyId, S3rverPeer::secretKey).CreateBucket(*bucket);
        const std::lock_guard lock(mutex);
        return MakeSeed({"--store-type", "s3", "--endpoint", "http://" + peer.Endpoint(),
                         "--bucket", *bucket, "--prefix", "linked", "--access-key",
                         S3rverPeer::accessKeyId, "--secret-key", S3rverPeer::secretKey},
                        *bucket);
    }

    // A version 10 seed named `name` (unique in the suite) over the store the seed command's
    // `store` arguments give ("--store-type" ...), for a store the stock does not keep.
    std::filesystem::path Seed(const std::vector<std::string>& store, const std::string& name)
    {
        const std::lock_guard lock(mutex);
        return MakeSeed(store, name);
    }

private:
    HubLinkStock()
    {
        const StandInWebService fixtureMaker;
        std::filesystem::copy_file(fixtureMaker.FixtureFile(), fixture);
        const Poco::JSON::Object::Ptr first =
            fixtureMaker.Fixture()->getArray("filespaces")->getObject(0);
        certificates = std::make_unique<HubTestCertificates>(
            first->getValue<std::string>("legacyFilespaceName"));
    }

    // REQUIRES: the mutex is held.
    std::filesystem::path MakeSeed(const std::vector<std::string>& store, const std::string& name)
    {
        const std::filesystem::path folder = scratch.Path() / ("seed-" + name);
        std::vector<std::string> arguments = {
            "seed",      "--out", folder.string(), "--web-service-fixture", fixture.string(),
            "--version", "10"};
        // The daemons' data cache: the default of 25 GiB would give each a page file of 400 MiB.
        arguments.insert(arguments.end(), {"--cache-size-mib", "16"});
        arguments.insert(arguments.end(), store.begin(), store.end());
        const std::vector<std::string> kept = TestHubProcess::KeptPairArguments();
        arguments.insert(arguments.end(), kept.begin(), kept.end());
        std::string output;
        const int status = TestHubProcess::Run(arguments, &output);
        if (status != 0 || output != "SEED " + folder.string() + "\n")
        {
            throw std::runtime_error("the seed " + name + " failed with " + std::to_string(status) +
                                     ": " + output);
        }
        return folder;
    }

    std::mutex mutex;
    std::unique_ptr<HubTestCertificates> certificates;
    ScratchFolder scratch;
    const std::filesystem::path fixture = scratch.Path() / "fixture.json";
    std::unique_ptr<S3rverPeer> s3;
    std::filesystem::path ramSeed;
};

// The daemon with its actor system and link status setter opened to the tests.
class HubLinkDaemon : public TestDaemon
{
public:
    using TestDaemon::TestDaemon;

    std::shared_ptr<ActorSystem> GetActorSystem() const
    {
        std::lock_guard lock(mutex);
        return actorSystem;
    }
};

class HubLinkWorld;

// A filespace client whose logins wait at most `loginLimit`.
class LimitedLoginClient : public FileSystemClient
{
public:
    LimitedLoginClient(FileSystemClientParams params, std::chrono::milliseconds loginLimit)
        : FileSystemClient(std::move(params))
        , loginLimit(loginLimit)
    {}

protected:
    std::unique_ptr<Actor> MakeSessionProxy(const ActorRef& service) override
    {
        return std::make_unique<SessionProxy>(service, loginLimit);
    }

private:
    const std::chrono::milliseconds loginLimit;
};

// The daemon's client, which notes at its deletion (after the daemon stopped it, before the actor
// system goes) which of the filespace client's actors are still registered. Its filespace
// client's logins wait at most `loginLimit` when one is given.
class WatchedClient : public Client
{
public:
    WatchedClient(const SystemContext& context, MountFactory mountFactory,
                  std::function<void(std::vector<std::string>)> onDeleted,
                  std::optional<std::chrono::milliseconds> loginLimit = std::nullopt)
        : Client(context, std::move(mountFactory))
        , system(context.actorSystem)
        , onDeleted(std::move(onDeleted))
        , loginLimit(loginLimit)
    {}

    ~WatchedClient() override
    {
        std::vector<std::string> left;
        for (const std::string& name : ClientActorNames())
        {
            if (system->GetActor(name) != nullptr)
            {
                left.push_back(name);
            }
        }
        onDeleted(std::move(left));
    }

protected:
    std::unique_ptr<FileSystemClientBase>
    MakeFileSystemClient(FileSystemClientParams params) override
    {
        if (loginLimit)
        {
            return std::make_unique<LimitedLoginClient>(std::move(params), *loginLimit);
        }
        return Client::MakeFileSystemClient(std::move(params));
    }

private:
    ActorSystem* system;
    std::function<void(std::vector<std::string>)> onDeleted;
    const std::optional<std::chrono::milliseconds> loginLimit;
};

class HubLinkWorld : public DaemonTestWorld
{
public:
    // `storeType`: "ram" or "s3".
    explicit HubLinkWorld(const std::string& storeType)
        : HubLinkWorld(StockSeed(storeType))
    {}

    // Over a seed folder the caller made (HubLinkStock::Seed) whose objects are in `seedBucket`.
    HubLinkWorld(const std::filesystem::path& seedFolder, std::string seedBucket)
        : DaemonTestWorld("zt-hub-link")
        , stock(HubLinkStock::Get())
        , certificates(stock.Certificates())
        , bucket(std::move(seedBucket))
    {
        seed = HubTest::ReadSeedFolder(seedFolder);
        tokenKey = HubTest::WriteFixtureTokenKey(seed.FixtureFile(), scratch.Path());
        hubOptions = HubTest::PrepareSeededHub(seed, scratch.Path() / "hub", tokenKey);
        // The hub takes only its own server name, which the daemon's transport makes of the
        // link's filespace name.
        hubOptions.filespaceName = LinkedName();
        hub = std::make_unique<TestHubProcess>(hubOptions, certificates.Hub());
        service.emplace(certificates.WebService(), tokenKey, FixtureNamingTheHub());

        keys->setString("tls.caFile", certificates.CaFile().string());
        // The start-up guard's records are at debug level.
        keys->setString("logLevel", "debug");
        // Before the daemon's threads exist: a capture must not begin while others log.
        capture.emplace("", LogLevel::Debug);
        MakeDaemon();
        daemon->Start();
    }

    ~HubLinkWorld()
    {
        // The daemon before the capture and the peers it talks to.
        daemon.reset();
        capture.reset();
    }

    HubLinkDaemon& Daemon() { return static_cast<HubLinkDaemon&>(*daemon); }

    // The parameters the Python layer's link of the seed's filespace hands the daemon.
    LinkToFileSystemParams LinkParams() const
    {
        const PythonWebServiceClient web(service->BaseUrl(),
                                         CreateConfiguredClientContext(*configuration));
        const std::string token = service->Text("token");
        const ServiceAccountAuth auth = web.AuthenticateServiceAccount(SecureString(token.c_str()));
        const WorkspaceMemberKeys memberKeys =
            web.GetWorkspaceMemberKeys(auth.workspaceId, auth.accessToken);
        const FilespaceLinkInfo info =
            web.GetFilespaceById(auth.workspaceId, seed.filespaceId, auth.accessToken);
        const FilespaceLinkCredentials credentials =
            PythonWebServiceClient::BuildLinkCredentials(auth, memberKeys, info);

        LinkToFileSystemParams params;
        params.fileSystemName = info.legacyName.empty()
                                    ? seed.filespaceId + "." + service->Text("workspaceName")
                                    : info.legacyName;
        if (params.fileSystemName != hubOptions.filespaceName)
        {
            throw std::logic_error("the link names the filespace " + params.fileSystemName +
                                   ", the hub serves " + hubOptions.filespaceName);
        }
        params.noMount = true;
        params.rendezvousAddress = credentials.discoveryEndpoint;
        params.hubEndpoints = credentials.hubDataEndpoints;
        params.crypto.privateKey = Base64Decode<SecureString>(credentials.credentials.privateKey);
        params.crypto.secret = Base64Decode<SecureString>(credentials.credentials.secret);
        params.crypto.token = credentials.credentials.token;
        params.crypto.filespaceId = info.id;
        params.crypto.webServiceUrl = service->BaseUrl();
        return params;
    }

    // The filespace's shares are granted to the administrators' group, whose key the member
    // reaches only while the web service hands it out.
    void GrantShares() const { service->Switch(R"({"groups": ["team", "admins"]})"); }

    void Link()
    {
        daemon->SetLinkPassword("");
        daemon->LinkToFS(LinkParams()).get();
    }

    void Unlink() { daemon->UnlinkFromFS().get(); }

    FileSystemClientBase& FilespaceClient() const
    {
        Client* client = daemon->GetClient();
        if (client == nullptr || client->GetFileSystemClient() == nullptr)
        {
            throw std::logic_error("no filespace client is linked");
        }
        return *client->GetFileSystemClient();
    }

    FileSystem& Facade() const
    {
        FileSystem* facade = FilespaceClient().GetFileSystem();
        if (facade == nullptr)
        {
            throw std::logic_error("the linked filespace has no facade");
        }
        return *facade;
    }

    // Called on the linking thread once the daemon has taken a stage report in, before the link
    // goes on; set it before the link starts.
    std::function<void(FileSystemClientBase::Stage, const std::string&)> afterStage;

    // The stage reports of the clients made so far ("+" starting, "-" stopping), and forgets them.
    std::vector<std::string> TakeStages()
    {
        const std::lock_guard lock(recordMutex);
        return std::exchange(stages, {});
    }

    // The client actors still registered when the last client was deleted; absent before one was.
    std::optional<std::vector<std::string>> LeftAtDeletion()
    {
        const std::lock_guard lock(recordMutex);
        return leftAtDeletion;
    }

    // The text of the hub's records of the application key space.
    std::string HubDump() const { return hub->Command("dump"); }

    // The bodies the web service's telemetry sink received, as one JSON text each.
    std::vector<std::string> SinkBodies() const
    {
        std::vector<std::string> bodies;
        const Poco::JSON::Array::Ptr sink = service->Sink();
        for (unsigned index = 0; index < sink->size(); ++index)
        {
            std::ostringstream text;
            sink->get(index).extract<Poco::JSON::Object::Ptr>()->stringify(text);
            bodies.push_back(text.str());
        }
        return bodies;
    }

    // Whether one of the sink's bodies names the event.
    bool SinkHas(const std::string& event) const
    {
        const std::vector<std::string> bodies = SinkBodies();
        return std::any_of(bodies.begin(), bodies.end(), [&](const std::string& body) {
            return body.find("\"" + event + "\"") != std::string::npos;
        });
    }

    // Every request of the web service's log whose method and path (as received) end so.
    int WebRequests(const std::string& method, const std::string& pathEnd) const
    {
        const Poco::JSON::Array::Ptr log = service->Log();
        int count = 0;
        for (unsigned index = 0; index < log->size(); ++index)
        {
            const Poco::JSON::Object::Ptr request = log->getObject(index);
            count += request->getValue<std::string>("method") == method &&
                     request->getValue<std::string>("path").ends_with(pathEnd);
        }
        return count;
    }

    Boto3 S3Client() const
    {
        return Boto3(stock.S3().Url(), S3rverPeer::accessKeyId, S3rverPeer::secretKey);
    }

    // The objects of the test's bucket, without the marker the S3 store keeps to tell that a
    // bucket exists.
    std::map<std::string, std::string> BucketObjects() const
    {
        std::map<std::string, std::string> objects = S3Client().GetObjects(bucket);
        std::erase_if(objects, [](const auto& object) {
            return object.first.find("/.zelto_") != std::string::npos;
        });
        return objects;
    }

    HubLinkStock& stock;
    const HubTestCertificates& certificates;
    ScratchFolder scratch;
    // The S3 seed's bucket; empty for "ram".
    std::string bucket;
    HubTest::SeedFolder seed;
    std::filesystem::path tokenKey;
    TestHubOptions hubOptions;
    std::unique_ptr<TestHubProcess> hub;
    std::optional<StandInWebService> service;
    std::optional<LogCapture> capture;
    // The limit of the logins of the filespace clients linked from here on; the product's when
    // unset.
    std::optional<std::chrono::milliseconds> loginLimit;

private:
    explicit HubLinkWorld(std::pair<std::filesystem::path, std::string> seedAndBucket)
        : HubLinkWorld(seedAndBucket.first, std::move(seedAndBucket.second))
    {}

    static std::pair<std::filesystem::path, std::string> StockSeed(const std::string& storeType)
    {
        HubLinkStock& stock = HubLinkStock::Get();
        std::string bucket;
        std::filesystem::path folder = storeType == "s3" ? stock.S3Seed(&bucket) : stock.RamSeed();
        return {std::move(folder), std::move(bucket)};
    }

    // The filespace's record in the seed's fixture.
    Poco::JSON::Object::Ptr FilespaceRecord(const Poco::JSON::Object::Ptr& document) const
    {
        const Poco::JSON::Array::Ptr filespaces = document->getArray("filespaces");
        for (unsigned index = 0; index < filespaces->size(); ++index)
        {
            Poco::JSON::Object::Ptr filespace = filespaces->getObject(index);
            if (filespace->getValue<std::string>("id") == seed.filespaceId)
            {
                return filespace;
            }
        }
        throw std::runtime_error("the fixture has no filespace " + seed.filespaceId);
    }

    Poco::JSON::Object::Ptr ReadFixture() const
    {
        std::ifstream in(seed.FixtureFile());
        return Poco::JSON::Parser().parse(in).extract<Poco::JSON::Object::Ptr>();
    }

    // The name a Python link gives the filespace: its legacy name, else "<id>.<workspace>".
    std::string LinkedName() const
    {
        const Poco::JSON::Object::Ptr document = ReadFixture();
        const std::string legacy =
            FilespaceRecord(document)->optValue<std::string>("legacyFilespaceName", "");
        return legacy.empty()
                   ? seed.filespaceId + "." + document->getValue<std::string>("workspaceName")
                   : legacy;
    }

    // The seed's fixture with the filespace's record naming the hub: its discovery endpoint (the
    // daemon's rendezvous address) and its one data endpoint.
    std::filesystem::path FixtureNamingTheHub() const
    {
        const Poco::JSON::Object::Ptr document = ReadFixture();
        const std::string hubEndpoint = "127.0.0.1:" + std::to_string(hub->Port());
        Poco::JSON::Object::Ptr filespace = FilespaceRecord(document);
        filespace->set("discoveryServiceEndpoint", hubEndpoint);
        Poco::JSON::Array::Ptr endpoints = new Poco::JSON::Array;
        endpoints->add(hubEndpoint);
        filespace->set("hubDataEndpoints", endpoints);
        const std::filesystem::path file = scratch.Path() / "fixture-naming-the-hub.json";
        std::ofstream out(file);
        document->stringify(out);
        return file;
    }

    void MakeDaemon()
    {
        daemon = std::make_unique<HubLinkDaemon>(
            configuration.get(),
            [this](const SystemContext& context) -> std::unique_ptr<Client> {
                SystemContext recorded = context;
                recorded.stageCallback = [this, forward = context.stageCallback](
                                             FileSystemClientBase::Stage stage,
                                             const std::string& message) {
                    {
                        const std::lock_guard lock(recordMutex);
                        stages.push_back(
                            (stage == FileSystemClientBase::Stage::Starting ? "+" : "-") + message);
                    }
                    forward(stage, message);
                    if (afterStage)
                    {
                        afterStage(stage, message);
                    }
                };
                return std::make_unique<WatchedClient>(
                    recorded, mountFactory,
                    [this](std::vector<std::string> left) {
                        const std::lock_guard lock(recordMutex);
                        leftAtDeletion = std::move(left);
                    },
                    loginLimit);
            },
            nullptr, nullptr, CreateRestfulService, nullptr,
            [](Poco::Util::LayeredConfiguration*) {});
    }

    std::mutex recordMutex;
    std::vector<std::string> stages;
    std::optional<std::vector<std::string>> leftAtDeletion;
};

} // namespace DaemonHubLinkTesting
