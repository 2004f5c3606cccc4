#include "Zelto/Client/Daemon.h"

#include "Actors/ActorSystem.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/ExecuteGuarded.h"
#include "Common/FileSystem/AtomicFileWriter.h"
#include "Common/FileSystem/ConfinedFolder.h"
#include "Common/PocoUtils/ConfigProcessor.h"
#include "Common/PocoUtils/SslInitialization.h"
#include "Common/Profile/EventTracerManager.h"
#include "Common/Proxy/Utils.h"
#include "DevSupport/CrashHandlers.h"
#include "DevSupport/DebugPointManager.h"
#include "DevSupport/DebugRest.h"
#include "DevSupport/ProfileRest.h"
#include "ObjectStore/Common/AwsSdkManager.h"
#include "Zelto/Client/Client.h"
#include "Zelto/Client/DaemonDirectories.h"
#include "Zelto/Client/DaemonRest.h"
#include "Zelto/Client/RestTokenFolder.h"
#include "Zelto/Client/V1Rest.h"

#include <Poco/Util/JSONConfiguration.h>
#include <Poco/Util/LayeredConfiguration.h>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <system_error>
#include <thread>

Daemon::Daemon(Poco::Util::LayeredConfiguration* configuration, const ClientFactory& clientFactory,
               ZeltoServiceBase* service, const Config::ConfigSettingsBuilder* settingsBuilder,
               const RestfulServiceFactory& restServiceFactory,
               ProxyResolverFactory proxyResolverFactory, const FileLogHook& fileLogHook)
    : Logger("Daemon")
    , service(service)
    , configuration(configuration)
    , loggersConfiguration(configuration, {"AWS", "ZeltoFSExtra"}, this,
                           [this](std::string level) {
                               std::lock_guard lock(systemInfoLock);
                               systemInfo.logLevel = std::move(level);
                           })
    , settingsBuilder(settingsBuilder)
    , portFinder(restServiceFactory)
    , clientFactory(clientFactory)
    , restServiceFactory(restServiceFactory)
    , proxyResolverFactory(std::move(proxyResolverFactory))
    , fileLogHook(fileLogHook)
    , systemInfo(ReadSystemInfo(*configuration))
{}

Daemon::~Daemon()
{
    ExecuteGuarded([this] { Stop(); },
                   [this](std::exception_ptr error) {
                       Log(LogLevel::Error, "Failed to stop the daemon: ",
                           ExceptionToString(error, "", ExceptionDetails::Brief));
                   });
    // Stop waited for the workers; this catches one requested while it ran.
    WaitForWorkers();
    linkPassword.reset();
}

bool Daemon::HasRestService() const
{
    std::lock_guard lock(mutex);
    return restService != nullptr;
}

bool Daemon::IsEphemeral() const
{
    return configuration->getBool("ephemeral", false);
}

void Daemon::Start()
{
    // What an earlier start set up would otherwise stay behind the new one: its REST service
    // keeps its port and thread, and a linked filespace keeps routes on a service that is gone.
    // The stop runs before the mutex is taken, as its route removal must (see StopProcedure).
    if (HasRestService())
    {
        Log(LogLevel::Warning, "The daemon is started already: stopping it first.");
        Stop();
    }
    std::lock_guard lock(mutex);
    SetUpConfiguration();
    ConfigProcessor::Transaction transaction(configProcessor.get());
    loggersConfiguration.Configure();
    fileLogHook(configuration);
    InitializeSsl();
    if (!objectStoreApiInUse)
    {
        AwsSdkManager::InitApi();
        objectStoreApiInUse = true;
    }
    LogSystemInfo(GetSystemInfo(), *this);
    SetUpPortFinder();
    PrepareRestService();
    SetUpDebugManager();
    RegisterRestHandlers();
    StartRestService();
    WriteRestToken();
    InstallCrashHandlers();
}

void Daemon::SetUpConfiguration()
{
    if (IsEphemeral())
    {
        return;
    }
    // The processor a failed start left behind goes first: it refuses changes outside a
    // transaction, and its layer must leave the configuration before the new one adds its own.
    configProcessor.reset();
    SetUpConfigDir(*configuration, *this);
    configProcessor = std::make_unique<ConfigProcessor>(*configuration, "Config");
    configProcessor->Load();
    rootDir = SetUpRootPath(*configuration);
}

void Daemon::SetUpPortFinder()
{
    const std::string text = configuration->getString("portFinderEndpoint", "127.0.0.1:7775");
    const auto endpoint = ParseIpPort(text, 0);
    // Its answers tell which local ports drive a user's filespaces: never for other machines.
    if (!endpoint.address().is_loopback())
    {
        Log(LogLevel::Error, "The port finder endpoint must be a loopback address, not ", text,
            ": the port finder does not run.");
        return;
    }
    std::optional<std::filesystem::path> tokenFolder;
    if (!IsEphemeral())
    {
        ExecuteGuarded([&] { tokenFolder = RestTokenFolder::DefaultPath(); },
                       [this](std::exception_ptr error) {
                           Log(LogLevel::Error, "The port finder's token is not published: ",
                               ExceptionToString(error, "", ExceptionDetails::Brief));
                       });
    }
    portFinder.TryStartRestServiceLoop(endpoint.address().to_string(), endpoint.port(),
                                       tokenFolder);
}

void Daemon::PrepareRestService()
{
    const auto endpoint = ParseIpPort(configuration->getString("restEndpoint", "127.0.0.1"), 0);
    restService =
        restServiceFactory(endpoint.address().to_string(), endpoint.port(), "RestfulService");
    ExecuteGuardedAndRethrow([this] { restService->Listen(); },
                             [this](const std::string& report) {
                                 Log(LogLevel::Error,
                                     "Failed to prepare the RESTful service: ", report);
                                 restService.reset();
                             });
}

void Daemon::SetUpDebugManager()
{
    if (configuration->getBool("debug", false))
    {
        DebugPointManager::Enable();
        if (restService)
        {
            restService->RegisterHandler("debug", DebugRest::Create());
            restService->RegisterHandler("profile", ProfileRest::Create());
        }
    }
}

void Daemon::RegisterRestHandlers()
{
    restService->RegisterHandler("v1", std::make_shared<V1Rest>(this));
    restService->RegisterHandler("app", std::make_shared<DaemonRest>(this));
}

void Daemon::StartRestService()
{
    ExecuteGuardedAndRethrow([this] { restService->Start(); },
                             [this](const std::string& report) {
                                 Log(LogLevel::Error,
                                     "Failed to start the RESTful service: ", report);
                                 restService.reset();
                             });
}

void Daemon::WriteRestToken()
{
    // An ephemeral daemon leaves nothing on disk: only callers inside the process reach its API.
    if (IsEphemeral())
    {
        return;
    }
    Poco::Path file(configuration->getString("configPath"));
    file.makeDirectory();
    file.setFileName(RestTokenFileName);
    AtomicFileWriter::WriteFile(file.toString(), restService->GetAccessToken(),
                                AtomicFileWriter::DefaultMode);
    restTokenFile = file;
    // Beside it, under the port in the user's token folder, for the local programs that find the
    // daemon by its port; a refused folder costs only that.
    ExecuteGuarded(
        [this] {
            const std::string endpoint = restService->GetEndpoints().front();
            const auto port =
                static_cast<uint16_t>(std::stoul(endpoint.substr(endpoint.rfind(':') + 1)));
            RestTokenFolder().Write(port, restService->GetAccessToken());
            publishedRestPort = port;
        },
        [this](std::exception_ptr error) {
            Log(LogLevel::Error, "Failed to publish the REST token by its port: ",
                ExceptionToString(error, "", ExceptionDetails::Brief));
        });
}

void Daemon::RemoveRestToken()
{
    if (!restTokenFile)
    {
        return;
    }
    std::error_code error;
    std::filesystem::remove(restTokenFile->toString(), error);
    if (error)
    {
        Log(LogLevel::Warning, "Failed to remove ", restTokenFile->toString(), ": ",
            error.message());
    }
    restTokenFile.reset();
    if (publishedRestPort)
    {
        ExecuteGuarded([this] { RestTokenFolder().Remove(*publishedRestPort); },
                       [this](std::exception_ptr error) {
                           Log(LogLevel::Warning, "Failed to remove the REST token by its port: ",
                               ExceptionToString(error, "", ExceptionDetails::Brief));
                       });
        publishedRestPort.reset();
    }
}

bool Daemon::SetLogLevel(const std::string& level, const std::string& loggerName, int flag)
{
    std::lock_guard lock(mutex);
    ConfigProcessor::Transaction transaction(configProcessor.get());
    return loggersConfiguration.SetLogLevel(level, loggerName, flag != 0);
}

void Daemon::SetLogFormat(const std::string& format)
{
    std::lock_guard lock(mutex);
    ConfigProcessor::Transaction transaction(configProcessor.get());
    loggersConfiguration.SetLogFormat(format);
}

void Daemon::Stop()
{
    // A worker left running would reach into what the stop tears down.
    WaitForWorkers();
    SetLinkStatus({LinkState::Unlinking, LinkErrorCode::None, "Stopping the client..."});
    RunLinkProcedure([this] { StopProcedure(); },
                     {LinkState::Unlinked, LinkErrorCode::None, std::string()});
    std::lock_guard lock(mutex);
    configProcessor.reset();
}

void Daemon::StopProcedure()
{
    // Routes whose requests take the daemon mutex go first: a request waiting for the mutex
    // would otherwise keep its route's removal, and so the stop, waiting for ever. "app" stays
    // to answer "status" and "info" until the filespace is gone; it refuses everything else
    // from here on, and the request it may be running ends before the mutex is taken.
    UnregisterV1Handler();
    DrainAppHandler();

    // What waits for requests to end (a route's removal, a server's stop) runs without the
    // mutex: a "status" request that found the filespace linked may be waiting for the mutex
    // while it holds its route, and would wait for ever behind a stop that holds the mutex.
    std::shared_ptr<RestfulServiceBase> stopping;
    {
        std::lock_guard lock(mutex);
        ConfigProcessor::Transaction transaction(configProcessor.get());
        Log(LogLevel::Info, "Stopping daemon...");
        while (IsDebugConditionSet("SlowDownDaemonStop"))
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        UnregisterDebugHandlers();
        DeactivateFilespace();
        stopping = std::move(restService);
    }
    UnregisterAppHandler(stopping.get());
    portFinder.Stop();
    {
        std::lock_guard lock(mutex);
        // Withdrawn while the port is still held, so a service that takes it over next keeps
        // its own.
        RemoveRestToken();
    }
    if (stopping)
    {
        stopping->Stop();
        stopping.reset();
    }

    std::lock_guard lock(mutex);
    if (objectStoreApiInUse)
    {
        AwsSdkManager::ShutdownApi();
        objectStoreApiInUse = false;
    }
    DumpEventTraces();
    Log(LogLevel::Info, "Daemon stopped.");
    MarkExpectedExit();
}

void Daemon::UnregisterV1Handler()
{
    if (restService)
    {
        restService->UnregisterHandler("v1");
        restService->SetHandlersExiting();
    }
}

void Daemon::DrainAppHandler()
{
    if (!restService)
    {
        return;
    }
    const auto handlers = restService->GetHandlers();
    if (const auto found = handlers.find("app"); found != handlers.end())
    {
        if (auto* app = dynamic_cast<DaemonRest*>(found->second.get()))
        {
            app->AwaitRequestInProgress();
        }
    }
}

void Daemon::UnregisterAppHandler(RestfulServiceBase* service)
{
    if (service != nullptr && service->GetHandlers().contains("app"))
    {
        service->UnregisterHandler("app");
    }
}

void Daemon::UnregisterDebugHandlers()
{
    if (!restService || !configuration->getBool("debug", false))
    {
        return;
    }
    for (const char* route : {"debug", "profile"})
    {
        if (restService->GetHandlers().contains(route))
        {
            restService->UnregisterHandler(route);
        }
    }
}

void Daemon::DumpEventTraces()
{
    if (!EventTracerManager::GetState().enabled)
    {
        return;
    }
    // A failed dump must not keep the stop from its end and the expected-exit mark.
    ExecuteSafe([this] {
        const auto seconds = static_cast<std::int64_t>(std::time(nullptr));
        if (!IsEphemeral() && configuration->has("configPath"))
        {
            const std::string path = EventTracerManager::MakeStopDumpPath(
                configuration->getString("configPath"), seconds);
            Log(LogLevel::Warning, "Dumping event traces to ", path, "...");
            EventTracerManager::DumpTraceEvents("all", path);
            return;
        }
        // Without a configuration directory of its own the dump goes to a fresh private folder,
        // never to a fixed name in a folder other users can write to.
        std::string folderTemplate =
            (std::filesystem::temp_directory_path() / "zelto-events-XXXXXX").string();
        if (::mkdtemp(folderTemplate.data()) == nullptr)
        {
            THROW_EXCEPTION(IoException("Cannot create a folder for the event traces"));
        }
        const ConfinedFolder folder(folderTemplate);
        const std::string name = "events-" + std::to_string(seconds) + ".log";
        Log(LogLevel::Warning, "Dumping event traces to ", folder.PathOf(name).string(), "...");
        EventTracerManager::DumpTraceEvents("all", folder, name);
    });
}

std::shared_future<void> Daemon::StartWorker(std::function<void()> work)
{
    std::lock_guard lock(workersMutex);
    std::erase_if(workers, [](const std::shared_future<void>& worker) {
        return worker.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    });
    workers.push_back(std::async(std::launch::async, std::move(work)).share());
    return workers.back();
}

void Daemon::WaitForWorkers()
{
    std::vector<std::shared_future<void>> pending;
    {
        std::lock_guard lock(workersMutex);
        pending.swap(workers);
    }
    for (const auto& worker : pending)
    {
        worker.wait();
    }
}
