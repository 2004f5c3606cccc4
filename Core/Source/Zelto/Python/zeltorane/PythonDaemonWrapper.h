#pragma once

// The native object behind the Python class Daemon: it turns the settings dictionary into the
// layered process configuration, assembles the daemon with the Python build's factories, and
// keeps what authentication and linking share. It has no lock: Python calls reach it under the
// interpreter lock, which its methods keep for their whole run.

#include "Zelto/Client/ZeltoServiceBase.h"
#include "Zelto/Python/zeltorane/PythonDaemon.h"

#include <Poco/AutoPtr.h>

#include <exception>
#include <map>
#include <memory>
#include <string>

namespace Config {
class ClientSettingsBuilder;
} // namespace Config

namespace Poco::Util {
class LayeredConfiguration;
} // namespace Poco::Util

// The host environment of a daemon inside a Python program: never a system service, and never
// keeps the credentials of a link across runs.
class ZeltoServicePython : public ZeltoServiceBase
{
public:
    bool IsRunningAsService() const override { return false; }
    bool PersistCredentials() const override { return false; }
};

// The message of a failure as the Python layer's "Failed to ...: " texts carry it: a wrapped
// error's own message without its source report, else what().
std::string PythonFailureText(const std::exception& error);

class PythonDaemonWrapper
{
public:
    // The web-service base URL when neither the dictionary nor ZELTORANE_WEBSERVICE_URL names one.
    static constexpr const char* DefaultWebServiceUrl = "https://api.zeltorane.com/api/v2";

    // Lowers the soft open-files limit to 100000 when it is higher, builds the configuration
    // (the dictionary in front of the properties, but "rootPath" and "configPath" only from the
    // properties) and the daemon. Starts no thread. Throws std::runtime_error "Failed to
    // initialize daemon: <cause>".
    explicit PythonDaemonWrapper(const std::map<std::string, std::string>& config);
    // Stops a running daemon, discarding a failure.
    ~PythonDaemonWrapper();

    PythonDaemonWrapper(const PythonDaemonWrapper&) = delete;
    PythonDaemonWrapper& operator=(const PythonDaemonWrapper&) = delete;

    void Start();
    // Unlinks first when linked; keeps the authentication.
    void Stop();
    // Ordered keys; never throws, in every state.
    std::map<std::string, std::string> GetStatus();
    bool IsRunning() const { return running; }
    // A filespace id is kept, the daemon has a client and "fileSystemName" is not empty.
    bool IsLinked() const;

    Poco::Util::LayeredConfiguration& GetConfiguration() { return *configuration; }
    PythonDaemon& GetDaemon() const { return *daemon; }

    // Replaces the first "localhost" with "127.0.0.1" when ZELTORANE_RESOLVE_LOCALHOST was set
    // and not empty at the first call in the process.
    static std::string ResolveLocalhost(const std::string& url);

private:
    Poco::AutoPtr<Poco::Util::LayeredConfiguration> configuration;
    std::unique_ptr<Config::ClientSettingsBuilder> settingsBuilder;
    std::unique_ptr<ZeltoServicePython> service;
    std::unique_ptr<PythonDaemon> daemon;
    std::string filespaceId;
    std::string filespaceIdentifier;
    bool running = false;
};
