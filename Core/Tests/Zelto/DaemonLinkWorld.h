#pragma once

// Test support: a started daemon over the in-memory filespace whose client factory can wait at a
// gate (holding a link inside its activation, with the daemon mutex held) or fail with a chosen
// error, and whose mounts record where they were asked to mount.

#include "Common/PocoUtils/ConfigProcessor.h"
#include "Zelto/DaemonTestWorld.h"

#include <Poco/Util/JSONConfiguration.h>

#include <atomic>
#include <condition_variable>
#include <exception>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace DaemonLinkSupport {

// A gate the client factory waits at, so a test can hold a link inside its activation (with
// the daemon mutex held) for as long as it needs.
class Gate
{
public:
    void WaitOpen()
    {
        std::unique_lock lock(mutex);
        ++arrivals;
        changed.notify_all();
        changed.wait(lock, [this] { return open; });
    }
    void AwaitArrivals(int count)
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return arrivals >= count; });
    }
    void Open()
    {
        std::lock_guard lock(mutex);
        open = true;
        changed.notify_all();
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    int arrivals = 0;
    bool open = false;
};

struct MountRecord
{
    std::vector<std::string> mountPoints;
};

class RecordingMount : public FilespaceMountBase
{
public:
    void Mount() override { mounted = true; }
    void Unmount() override { mounted = false; }
    bool IsMounted() override { return mounted; }
    std::string GetMountPoint() override { return ""; }
    std::string GetMountPointAlias() override { return ""; }

private:
    bool mounted = false;
};

// The daemon world with a client factory that can wait at a gate or fail, and mounts that
// record where they were asked to mount.
class LinkWorld : public DaemonTestWorld
{
public:
    explicit LinkWorld(const std::string& name)
        : DaemonTestWorld(name)
    {
        keys->setBool("memfs", true);
        keys->setString("application.executablePath", "/opt/zelto/bin/zelto");
        keys->setString("application.executableDir", "/opt/zelto/bin/");
        mountFactory = [this](const MountParams* params, ActorSystem*, FileSystemClientBase*) {
            mounts.mountPoints.push_back(params->mountPoint);
            return std::make_unique<RecordingMount>();
        };
    }

    template <typename DaemonType = TestDaemon>
    DaemonType& MakeStarted()
    {
        daemon = std::make_unique<DaemonType>(
            configuration.get(),
            [this](const SystemContext& context) -> std::unique_ptr<Client> {
                ++clientsMade;
                if (gate)
                {
                    gate->WaitOpen();
                }
                if (failure)
                {
                    std::rethrow_exception(failure);
                }
                return std::make_unique<Client>(context, mountFactory);
            },
            nullptr, nullptr, CreateRestfulService, nullptr,
            [](Poco::Util::LayeredConfiguration*) {});
        daemon->Start();
        return static_cast<DaemonType&>(*daemon);
    }

    // A key written as a caller of the daemon writes it: into its settings, in a transaction.
    void SetKey(const std::string& key, const std::string& value)
    {
        ConfigProcessor::Transaction transaction(daemon->GetConfigProcessor());
        configuration->setString(key, value);
    }

    std::string SettingsFileText() const
    {
        std::ifstream stream(ConfigDir() / "zelto-test.json");
        std::stringstream text;
        text << stream.rdbuf();
        return text.str();
    }

    std::shared_ptr<Gate> gate;
    std::exception_ptr failure;
    std::atomic<int> clientsMade{0};
    MountRecord mounts;
};

} // namespace DaemonLinkSupport
