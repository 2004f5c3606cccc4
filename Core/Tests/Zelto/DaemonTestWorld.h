#pragma once

// Test support: a daemon over a process configuration of its own, in a private temporary folder
// that also serves as HOME, with the real REST service on a free port, the in-memory filespace
// client and a file-log hook that only counts. TestDaemon opens the daemon's inner state to the
// tests and can activate an in-memory filespace as the link would.

#include "Support/Crypto/ReusedRsaKeys.h"
#include "Zelto/Client/Client.h"
#include "Zelto/Client/Daemon.h"
#include "Zelto/ScopedTokenFolder.h"

#include <Poco/AutoPtr.h>
#include <Poco/Util/LayeredConfiguration.h>
#include <Poco/Util/MapConfiguration.h>
#include <Poco/Util/SystemConfiguration.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

class TestDaemon : public Daemon
{
public:
    using Daemon::Daemon;

    RestfulServiceBase* GetRestService() const { return restService.get(); }
    bool HasLinkPassword() const { return linkPassword != nullptr; }
    ConfigProcessor* GetConfigProcessor() const { return configProcessor.get(); }
    Client* GetClient() const { return client.get(); }
    TcpActorTransport* GetTransport() const { return transport.get(); }
    const ActorRef& GetRendezvous() const { return rendezvous; }
    bool IsPortFinderServing() const { return portFinder.IsServing(); }

    // The actor system with its transport, as an activation builds them; with the rendezvous
    // proxy when asked.
    ActorSystem& CreateEnvironment(bool withRendezvous = false)
    {
        std::lock_guard lock(mutex);
        CreateActorSystem();
        if (withRendezvous)
        {
            CreateRendezvousProxy();
        }
        return *actorSystem;
    }

    // What a successful link of an in-memory filespace leaves: keys, actor system, started
    // client and the status Linked.
    void ActivateMemFilespace(const std::string& name)
    {
        std::lock_guard lock(mutex);
        configuration->setString("fileSystemName", name);
        configuration->setBool("memfs", true);
        CreateActorSystem();
        CreateRendezvousProxy();
        client = CreateClient();
        const FileSystemModeParam mode;
        ClientStartParams params;
        params.mode = &mode;
        client->Start(params);
        SetLinkStatus({LinkState::Linked, LinkErrorCode::None, ""});
    }

    void Deactivate()
    {
        std::lock_guard lock(mutex);
        DeactivateFilespace();
    }
};

class DaemonTestWorld
{
public:
    explicit DaemonTestWorld(const std::string& name)
        : folder(std::filesystem::temp_directory_path() /
                 (name + "-" + std::to_string(::getpid()) + "-" + std::to_string(++counter)))
    {
        std::filesystem::create_directories(folder / "home");
        if (const char* home = std::getenv("HOME"))
        {
            savedHome = home;
        }
        ::setenv("HOME", (folder / "home").c_str(), 1);
        configuration->add(new Poco::Util::SystemConfiguration, 100);
        configuration->add(keys, 0, true);
        keys->setString("application.baseName", "zelto-test");
        keys->setString("configPath", ConfigDir().string() + "/");
        keys->setString("restEndpoint", "127.0.0.1");
        // The well-known port stays free for the machine's own clients.
        keys->setString("portFinderEndpoint", "127.0.0.1:0");
    }

    ~DaemonTestWorld()
    {
        daemon.reset();
        if (savedHome)
        {
            ::setenv("HOME", savedHome->c_str(), 1);
        }
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    std::filesystem::path ConfigDir() const { return folder / "config"; }

    TestDaemon& Make(RestfulServiceFactory restFactory = CreateRestfulService)
    {
        daemon = std::make_unique<TestDaemon>(
            configuration.get(),
            [this](const SystemContext& context) {
                return std::make_unique<Client>(context, mountFactory);
            },
            nullptr, settingsBuilder, restFactory, nullptr,
            [this](Poco::Util::LayeredConfiguration*) { ++fileLogCalls; });
        return *daemon;
    }

    // The published REST tokens go to a folder of the test's own.
    // A daemon's in-memory filespace makes its root in every test; the making of the root's
    // pair is the crypto tests' to check.
    const ReusedRsaKeys reusedKeys;
    ScopedTokenFolder tokenFolder;
    std::filesystem::path folder;
    std::optional<std::string> savedHome;
    Poco::AutoPtr<Poco::Util::LayeredConfiguration> configuration{
        new Poco::Util::LayeredConfiguration};
    Poco::AutoPtr<Poco::Util::MapConfiguration> keys{new Poco::Util::MapConfiguration};
    Client::MountFactory mountFactory;
    const Config::ConfigSettingsBuilder* settingsBuilder = nullptr;
    std::atomic<int> fileLogCalls{0};
    std::unique_ptr<TestDaemon> daemon;

private:
    static inline std::atomic<int> counter{0};
};
