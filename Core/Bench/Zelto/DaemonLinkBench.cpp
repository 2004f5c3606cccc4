// Linking and unlinking an in-memory filespace through the daemon (worker, settings, actor
// system, client) against the bare in-memory filespace client started and stopped on an actor
// system made for it, as the activation and the deactivation make and delete theirs. One loop
// alternates both sides; the counters give each side's milliseconds and "ratio", the bare time
// divided by ours (1.0 = the daemon adds nothing).

#include "Actors/ActorSystem.h"
#include "Actors/ThreadPoolDispatcher.h"
#include "FileSystem/Client/MemFileSystemClient.h"
#include "Rest/RestfulService.h"
#include "Session/Authentication/UserCredentials.h"
#include "Zelto/Client/Client.h"
#include "Zelto/Client/Daemon.h"

#include <Poco/AutoPtr.h>
#include <Poco/Util/LayeredConfiguration.h>
#include <Poco/Util/MapConfiguration.h>
#include <Poco/Util/SystemConfiguration.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

namespace DaemonLinkBenchLocal {

using Clock = std::chrono::steady_clock;

double MillisecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// An ephemeral daemon over the in-memory filespace, its files in a private temporary HOME.
class DaemonWorld
{
public:
    DaemonWorld()
        : home(std::filesystem::temp_directory_path() /
               ("zt-link-bench-" + std::to_string(::getpid())))
    {
        std::filesystem::create_directories(home);
        ::setenv("HOME", home.c_str(), 1);
        configuration->add(new Poco::Util::SystemConfiguration, 100);
        configuration->add(keys, 0, true);
        keys->setString("application.baseName", "zelto-bench");
        keys->setString("restEndpoint", "127.0.0.1");
        keys->setBool("ephemeral", true);
        keys->setBool("memfs", true);
        daemon = std::make_unique<Daemon>(
            configuration.get(),
            [](const SystemContext& context) {
                return std::make_unique<Client>(context, Client::MountFactory());
            },
            nullptr, nullptr, CreateRestfulService, nullptr,
            [](Poco::Util::LayeredConfiguration*) {});
        daemon->Start();
    }

    ~DaemonWorld()
    {
        daemon.reset();
        std::error_code ignored;
        std::filesystem::remove_all(home, ignored);
    }

    std::filesystem::path home;
    Poco::AutoPtr<Poco::Util::LayeredConfiguration> configuration{
        new Poco::Util::LayeredConfiguration};
    Poco::AutoPtr<Poco::Util::MapConfiguration> keys{new Poco::Util::MapConfiguration};
    std::unique_ptr<Daemon> daemon;
};

void LinkUnlinkRatio(benchmark::State& state)
{
    DaemonWorld world;
    LinkToFileSystemParams params;
    params.fileSystemName = "Memory.zelto";
    params.noMount = true;

    double linkMs = 0;
    double unlinkMs = 0;
    double bareStartMs = 0;
    double bareStopMs = 0;
    for (auto _ : state)
    {
        auto start = Clock::now();
        world.daemon->LinkToFS(params).get();
        linkMs += MillisecondsSince(start);
        start = Clock::now();
        world.daemon->UnlinkFromFS().get();
        unlinkMs += MillisecondsSince(start);

        start = Clock::now();
        auto system = std::make_unique<ActorSystem>(std::make_unique<ClientDispatcher>(0));
        MemFileSystemClientParams bareParams;
        bareParams.actorSystem = system.get();
        bareParams.fileSystemName = "Memory.zelto";
        MemFileSystemClient bare(std::move(bareParams));
        bare.Start(Auth::UserCredentials(), StartOptions());
        bareStartMs += MillisecondsSince(start);
        start = Clock::now();
        bare.Stop();
        system.reset();
        bareStopMs += MillisecondsSince(start);
    }
    const double runs = static_cast<double>(state.iterations());
    state.counters["link_ms"] = linkMs / runs;
    state.counters["unlink_ms"] = unlinkMs / runs;
    state.counters["bare_start_ms"] = bareStartMs / runs;
    state.counters["bare_stop_ms"] = bareStopMs / runs;
    state.counters["ratio"] = (bareStartMs + bareStopMs) / (linkMs + unlinkMs);
}
BENCHMARK(LinkUnlinkRatio)->Unit(benchmark::kMillisecond)->Iterations(20);

} // namespace DaemonLinkBenchLocal
