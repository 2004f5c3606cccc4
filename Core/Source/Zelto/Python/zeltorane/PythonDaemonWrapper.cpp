#include "Zelto/Python/zeltorane/PythonDaemonWrapper.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/Utils/ExecutableVersion.h"
#include "FileSystem/Client/ClientSettingsBuilder.h"
#include "Rest/RestfulServiceBase.h"
#include "Zelto/Client/Client.h"
#include "Zelto/Client/DaemonDirectories.h"

#include <Poco/Path.h>
#include <Poco/Util/LayeredConfiguration.h>
#include <Poco/Util/MapConfiguration.h>
#include <sys/resource.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <stdexcept>

namespace PythonDaemonWrapperLocal {

constexpr const char* BaseName = "PythonZeltorane";
constexpr const char* TelemetryName = "ZeltoPythonSDK";

// A process that may open more files than this gets this many: some of the libraries below
// size tables by the soft limit.
constexpr rlim_t OpenFilesCeiling = 100000;

void LowerOpenFilesLimit()
{
    rlimit limits{};
    if (::getrlimit(RLIMIT_NOFILE, &limits) != 0 || limits.rlim_cur <= OpenFilesCeiling)
    {
        return;
    }
    limits.rlim_cur = std::min(OpenFilesCeiling, limits.rlim_max);
    // A refusal leaves the limit as it was; the daemon runs with it.
    ::setrlimit(RLIMIT_NOFILE, &limits);
}

std::string DirectoryPath(const std::string& text)
{
    Poco::Path path(text);
    path.makeDirectory();
    return path.toString();
}

std::string CurrentDirectory()
{
    return std::filesystem::current_path().string();
}

} // namespace PythonDaemonWrapperLocal

using namespace PythonDaemonWrapperLocal;

std::string PythonFailureText(const std::exception& error)
{
    if (const auto* wrapped = dynamic_cast<const ExceptionWrapperBase*>(&error))
    {
        return wrapped->GetWhat();
    }
    return error.what();
}

PythonDaemonWrapper::PythonDaemonWrapper(const std::map<std::string, std::string>& config)
{
    try
    {
        LowerOpenFilesLimit();
        configuration = new Poco::Util::LayeredConfiguration;

        const std::string currentDir = CurrentDirectory();
        utsname system{};
        ::uname(&system);
        const auto fromDictionary = [&](const char* key) -> std::optional<std::string> {
            const auto found = config.find(key);
            return found == config.end() ? std::nullopt : std::optional(found->second);
        };
        std::ostringstream version;
        version << ExecutableVersion::current.version << "-beta";

        Poco::AutoPtr<Poco::Util::MapConfiguration> properties(new Poco::Util::MapConfiguration);
        properties->setString("application.baseName", BaseName);
        properties->setString("application.path", currentDir);
        properties->setString("application.executableDir", currentDir);
        properties->setString("application.executablePath", currentDir);
        properties->setString("application.executableName", BaseName);
        properties->setString("application.executableBaseName", BaseName);
        properties->setString("system.osArchitecture", system.machine);
        properties->setString("system.nodeName", system.nodename);
        properties->setString("system.currentDir", currentDir);
        properties->setString("system.pid", std::to_string(::getpid()));
        properties->setString("instanceId", "0");
        properties->setString("rootPath",
                              DirectoryPath(fromDictionary("rootPath").value_or(currentDir)));
        const std::string configPath =
            DirectoryPath(fromDictionary("configPath").value_or(currentDir));
        properties->setString("configPath", configPath);
        properties->setString("application.dir", configPath);
        properties->setString("telemetry.component", TelemetryName);
        properties->setString("telemetry.application", TelemetryName);
        properties->setString("telemetry.componentVersion", version.str());
        properties->setString("logFormat", "default");
        if (!config.contains("fs.cache.size"))
        {
            properties->setString("fs.cache.size", "1024");
        }
        if (!config.contains("webservice.url"))
        {
            const char* fromEnvironment = std::getenv("ZELTORANE_WEBSERVICE_URL");
            properties->setString("webservice.url", fromEnvironment && *fromEnvironment
                                                        ? fromEnvironment
                                                        : DefaultWebServiceUrl);
        }
        configuration->add(properties, 0, false);

        Poco::AutoPtr<Poco::Util::MapConfiguration> dictionary(new Poco::Util::MapConfiguration);
        for (const auto& [key, value] : config)
        {
            if (key != "rootPath" && key != "configPath")
            {
                dictionary->setString(key, value);
            }
        }
        configuration->addWriteable(dictionary, 0);

        settingsBuilder = std::make_unique<Config::ClientSettingsBuilder>();
        service = std::make_unique<ZeltoServicePython>();
        daemon = std::make_unique<PythonDaemon>(
            configuration.get(),
            [](const SystemContext& context) {
                return std::make_unique<Client>(context, Client::MountFactory());
            },
            service.get(), settingsBuilder.get(), CreateRestfulService,
            // No proxy support is built into this process: the clients connect directly.
            Daemon::ProxyResolverFactory(),
            [](Poco::Util::LayeredConfiguration* processConfiguration) {
                SetUpFileLog(*processConfiguration);
            });
    }
    catch (const std::exception& error)
    {
        throw std::runtime_error("Failed to initialize daemon: " + PythonFailureText(error));
    }
    catch (...)
    {
        throw std::runtime_error("Failed to initialize daemon: Unknown error");
    }
}

PythonDaemonWrapper::~PythonDaemonWrapper()
{
    if (running)
    {
        try
        {
            Stop();
        }
        catch (...)
        {
            // Python releases the object; there is nobody to tell.
        }
    }
}

void PythonDaemonWrapper::Start()
{
    if (running)
    {
        throw std::runtime_error("Daemon is already running. Call Stop() first.");
    }
    if (!daemon)
    {
        throw std::runtime_error("Daemon not initialized");
    }
    try
    {
        daemon->Start();
        running = true;
    }
    catch (const std::exception& error)
    {
        throw std::runtime_error("Failed to start daemon: " + PythonFailureText(error));
    }
}

void PythonDaemonWrapper::Stop()
{
    if (!running)
    {
        throw std::runtime_error("Daemon is not running. Call Start() first.");
    }
    try
    {
        daemon->Stop();
        running = false;
    }
    catch (const std::exception& error)
    {
        throw std::runtime_error("Failed to stop daemon: " + PythonFailureText(error));
    }
}

bool PythonDaemonWrapper::IsLinked() const
{
    return !filespaceId.empty() && daemon && daemon->GetClient() != nullptr &&
           !configuration->getString("fileSystemName", "").empty();
}

std::map<std::string, std::string> PythonDaemonWrapper::GetStatus()
{
    const auto text = [](bool value) { return value ? "true" : "false"; };
    std::map<std::string, std::string> status;
    status["running"] = text(running);
    const bool linked = IsLinked();
    status["linked"] = text(linked);
    status["authenticated"] = text(false);
    if (linked)
    {
        status["filespace_id"] = filespaceId;
        status["filespace_identifier"] = filespaceIdentifier;
        try
        {
            const DaemonStatus daemonStatus = daemon->GetStatus();
            status["user"] = daemonStatus.user;
            status["mount_point"] = daemonStatus.mountPoint;
            status["is_admin"] = text(daemonStatus.isAdmin);
        }
        catch (...)
        {
            // The status is what this wrapper knows; the daemon's part is optional.
        }
    }
    return status;
}

std::string PythonDaemonWrapper::ResolveLocalhost(const std::string& url)
{
    static const bool resolve = [] {
        const char* value = std::getenv("ZELTORANE_RESOLVE_LOCALHOST");
        return value && *value;
    }();
    std::string result = url;
    if (const auto found = result.find("localhost"); resolve && found != std::string::npos)
    {
        result.replace(found, 9, "127.0.0.1");
    }
    return result;
}
