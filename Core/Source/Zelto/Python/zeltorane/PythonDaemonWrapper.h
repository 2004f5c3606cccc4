#pragma once

// The native object behind the Python class Daemon: it turns the settings dictionary into the
// layered process configuration, assembles the daemon with the Python build's factories, and
// keeps what authentication and linking share. Python calls reach it under the interpreter lock,
// which its methods keep for their whole run. The objects of the linked filespace (FileSystem,
// Connect, the data-stores registry and the filespace's id) are also let go from the daemon's
// deactivation notice, which a local program's unlink through the REST routes raises on a worker
// thread without the interpreter lock: those members have a mutex of their own.

#include "Common/BasicTypes/SecureString.h"
#include "Zelto/Client/LinkParams.h"
#include "Zelto/Client/ZeltoServiceBase.h"
#include "Zelto/Python/zeltorane/PythonConnectWrapper.h"
#include "Zelto/Python/zeltorane/PythonDaemon.h"
#include "Zelto/Python/zeltorane/PythonDataStoresManager.h"
#include "Zelto/Python/zeltorane/PythonFileSystemWrapper.h"
#include "Zelto/Python/zeltorane/PythonWebServiceClient.h"

#include <Poco/AutoPtr.h>

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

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

// A signed-in service account: its workspace and what linking needs of it. The secrets are
// SecureStrings, wiped when released.
struct AuthenticatedWorkspace
{
    std::string workspaceId;
    std::string workspaceName;
    std::string serviceAccountName;
    // Lower-case 8-4-4-4-12.
    std::string memberId;
    SecureString accessToken;
    ServiceAccountAuth auth;
    WorkspaceMemberKeys memberKeys;
};

struct FilespaceSummary
{
    std::string id;
    std::string name;
    std::string created;
    std::uint64_t size = 0;
};

class PythonDaemonWrapper
{
public:
    // Runs its argument with the interpreter lock released; the binding installs it so that
    // unlink and stop can wait for FileSystem calls in flight on other Python threads.
    using UnlockedRunner = std::function<void(const std::function<void()>&)>;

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

    // Starts the daemon, then builds the web-service client; with "tls.caFile" set its HTTPS
    // context also trusts that file. Throws std::runtime_error "Failed to start daemon: <cause>"
    // (a failure after the daemon started, such as an unreadable CA file, leaves it running, to
    // be stopped).
    void Start();
    // Unlinks first when linked; keeps the authentication. Returns what the unlink left not
    // uploaded (see UnlinkFilespace).
    UploadBacklog Stop();
    // Ordered keys; never throws, in every state.
    std::map<std::string, std::string> GetStatus();
    bool IsRunning() const { return running; }
    // A filespace id is kept, the daemon has a client and "fileSystemName" is not empty.
    bool IsLinked() const;

    // Signs in with a service-account token; a failure keeps an earlier sign-in. Throws
    // std::invalid_argument for an empty token, std::runtime_error "Authentication failed: ..."
    // for everything else.
    AuthenticatedWorkspace Authenticate(const std::string& token);
    std::vector<FilespaceSummary> ListFilespaces(const std::string& workspaceId);
    // Exactly one of name and id. `mode` picks the live filespace, one snapshot or all of them
    // (read-only and suspended are not taken from it). The result stays this wrapper's; Python
    // refers to it. Throws std::invalid_argument for a snapshot mode without a usable id.
    std::shared_ptr<PythonFileSystemWrapper>
    LinkFilespace(const std::string& workspaceId, const std::string& filespaceName,
                  const std::string& filespaceId, const std::string& rootPath,
                  const FileSystemModeParam& mode = FileSystemModeParam());
    // Closes the FileSystem object (waiting for its calls in flight), then unlinks. Returns the
    // data the block cache held not uploaded when the client stopped: it stays in the cache
    // folders and goes up at the next link of them. Unknown (a cache that did not answer) counts
    // as nothing, logged.
    UploadBacklog UnlinkFilespace();
    // The Connect object of the linked filespace, made at the first call after a link and then
    // handed out again until unlink, stop or the next link. Throws std::runtime_error "Connect is
    // not available: user is not an admin" for a user outside the administrators' group (the
    // filespace stays linked), and what gathering the keys throws.
    std::shared_ptr<PythonConnectWrapper> GetConnect();

    void SetUnlockedRunner(UnlockedRunner runner) { unlocked = std::move(runner); }
    // The parameters of the last link handed to the daemon, for tests.
    const std::optional<LinkToFileSystemParams>& GetLastLinkParams() const { return lastLink; }

    Poco::Util::LayeredConfiguration& GetConfiguration() { return *configuration; }
    PythonDaemon& GetDaemon() const { return *daemon; }
    // The data-stores registry of the linked filespace, made right after the link; null while
    // none is linked. Unlinking, stopping, the next link or any deactivation releases it.
    PythonDataStoresManager* GetDataStoresManager() const
    {
        std::lock_guard lock(linkedMutex);
        return dataStoresManager.get();
    }

    // Replaces the first "localhost" with "127.0.0.1" when ZELTORANE_RESOLVE_LOCALHOST was set
    // and not empty at the first call in the process.
    static std::string ResolveLocalhost(const std::string& url);

private:
    // What the wrapper holds of the linked filespace, taken out as one.
    struct LinkedObjects
    {
        std::shared_ptr<PythonConnectWrapper> connect;
        std::unique_ptr<PythonDataStoresManager> dataStoresManager;
        std::shared_ptr<PythonFileSystemWrapper> fileSystem;
    };

    Poco::AutoPtr<Poco::Util::LayeredConfiguration> configuration;
    std::unique_ptr<Config::ClientSettingsBuilder> settingsBuilder;
    std::unique_ptr<ZeltoServicePython> service;
    std::unique_ptr<PythonDaemon> daemon;
    std::unique_ptr<PythonWebServiceClient> webServiceClient;
    // The base URL the client was built with.
    std::string webServiceUrl;
    // Guards the members from here to filespaceIdentifier. Never held while the daemon mutex is
    // taken or a Shutdown waits: the deactivation notice takes it with the daemon mutex held.
    mutable std::mutex linkedMutex;
    // Shared with the Python FileSystem object, which may outlive the link: it is shut down,
    // never freed under a call.
    std::shared_ptr<PythonFileSystemWrapper> fileSystem;
    // After the daemon: it keeps the address of the daemon's actor system, so it goes first.
    std::unique_ptr<PythonDataStoresManager> dataStoresManager;
    // Shared with the Python Connect object; shut down before the registry goes.
    std::shared_ptr<PythonConnectWrapper> connect;
    std::string filespaceId;
    std::string filespaceIdentifier;
    // Counts the deactivation notices: objects made for a filespace that went meanwhile are not
    // kept.
    std::uint64_t deactivations = 0;
    std::optional<AuthenticatedWorkspace> workspace;
    bool running = false;
    UnlockedRunner unlocked;
    std::optional<LinkToFileSystemParams> lastLink;

    void RequireRunning() const;
    void RequireAuthenticated() const;
    // Takes the linked filespace's objects out (and, with `forget`, its id) under the mutex.
    LinkedObjects TakeLinkedObjects(bool forget);
    // Shuts the Connect object down, frees the registry, shuts the FileSystem object down, each
    // waiting for its calls in flight; with `fromPython`, with the interpreter lock released.
    void ShutDown(LinkedObjects objects, bool fromPython);
    // Python side: lets go of everything of the linked filespace.
    void ReleaseLinkedObjects();
    // The daemon's deactivation notice, on the deactivating thread.
    void OnFilespaceDeactivating();
};
