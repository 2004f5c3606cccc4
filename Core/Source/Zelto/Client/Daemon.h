#pragma once

// The process-level object of the client: it starts and stops the process-wide services (the
// settings file, the loggers, the local REST service and its routes), keeps the link status, and
// links, unlinks, mounts and synchronises one filespace at a time. The Python binding owns one.
//
// Locks: `mutex` (recursive) serialises start, stop, the log settings, the status of a linked
// filespace and every link, unlink, mount and synchronisation operation. The link status and the
// system information each have a spin lock of their own, held only while the record is copied,
// so status readers never wait for a running link.

#include "Actors/ActorRef.h"
#include "Common/BasicTypes/SecureString.h"
#include "Common/Log/Logger.h"
#include "Common/Thread/SpinLock.h"
#include "FileSystem/Client/FileSystemClientBase.h"
#include "FileSystem/Client/Interfaces/FileSystemRecords.h"
#include "Rendezvous/RendezvousService/RegistrationInfo.h"
#include "Rest/RestfulServiceBase.h"
#include "Zelto/Client/LinkParams.h"
#include "Zelto/Client/LinkStatus.h"
#include "Zelto/Client/SystemContext.h"
#include "Zelto/Client/SystemInfo.h"
#include "Zelto/Client/ZeltoPortFinderRest.h"
#include "Zelto/Common/LoggersConfiguration.h"

#include <Poco/Path.h>

#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class ActorSystem;
class Client;
struct ActivationRequest;
class ConfigProcessor;
class ProxyResolverBase;
class TcpActorTransport;
class ZeltoServiceBase;

namespace Config {
class ConfigSettingsBuilder;
} // namespace Config

namespace Poco::Util {
class LayeredConfiguration;
} // namespace Poco::Util

// The parameters of a discovery: "fileSystemName" (required), "rendezvousAddress" and "proxy";
// other keys are ignored.
using DiscoverFilespaceParams = std::map<std::string, std::string>;

class Daemon : public Logger
{
public:
    using ClientFactory = std::function<std::unique_ptr<Client>(const SystemContext&)>;
    using ProxyResolverFactory = SystemContext::ProxyResolverFactory;
    using FileLogHook = std::function<void(Poco::Util::LayeredConfiguration*)>;

    // The file of the configuration directory that holds the REST service's access token while
    // a daemon that is not ephemeral runs (mode 0600).
    static constexpr const char* RestTokenFileName = "restToken";

    // Stores the pointers (not owned) and copies the factories; reads the system information.
    // Starts no thread and writes no file.
    Daemon(Poco::Util::LayeredConfiguration* configuration, const ClientFactory& clientFactory,
           ZeltoServiceBase* service, const Config::ConfigSettingsBuilder* settingsBuilder,
           const RestfulServiceFactory& restServiceFactory,
           ProxyResolverFactory proxyResolverFactory, const FileLogHook& fileLogHook);
    // Waits for the link and unlink workers, stops (a failure is logged, never passed on) and
    // wipes a pending link password.
    virtual ~Daemon();

    Daemon(const Daemon&) = delete;
    Daemon& operator=(const Daemon&) = delete;

    // Sets up the configuration directory and settings file (not when "ephemeral"), the loggers,
    // TLS, the object-store library, the REST service with its routes and the crash handlers.
    // Errors propagate; what was set up before stays. On a daemon that holds a REST service from
    // an earlier start, begins with Stop.
    virtual void Start();
    // Waits for the link and unlink workers, then removes the routes, deactivates the filespace,
    // stops the REST service and saves the configuration. Ends with (Unlinked, 0, "") or, on a
    // failure, records it in the link status and rethrows. Safe to call again.
    virtual void Stop();
    // Builds the system context and calls the client factory with it.
    virtual std::unique_ptr<Client> CreateClient();

    // Under the mutex and a configuration transaction. Return as LoggersConfiguration does.
    bool SetLogLevel(const std::string& level, const std::string& loggerName, int flag);
    void SetLogFormat(const std::string& format);

    // --- Link status and status report ---

    // Thread-safe; never waits for the mutex.
    void SetLinkStatus(LinkStatus status);
    LinkStatus GetLinkStatus() const;
    // Runs the procedure; stores `finalStatus` on success, (Unlinked, code of the failure's
    // type, the failure's own message) on a standard error, which is rethrown. A final state of
    // Linked or Unlinked wipes the link password in both outcomes. A link or unlink worker calls
    // it holding the mutex, so that a request queued behind it cannot have its final status
    // overwritten.
    void RunLinkProcedure(const std::function<void()>& procedure, const LinkStatus& finalStatus);
    // The stage callback of the client: stage Starting gives Linking, any other Unlinking.
    void OnClientStage(FileSystemClientBase::Stage stage, const std::string& message);
    // Replaces the pending link password (the old one is wiped).
    void SetLinkPassword(const std::string& password);
    // Takes the mutex only while the status reads Linked.
    DaemonStatus GetStatus();
    // All zero without a linked filespace. Query the "FileSystem" actor outside the mutex on
    // references that keep it and the actor system alive meanwhile.
    FsSize GetFsSize();
    FsLimits GetFsLimits();
    SystemInfo GetSystemInfo() const;

    // --- Linking and unlinking ---

    // Sets (Linking, 0, "Setting up the link procedure...") and runs the link on a worker the
    // daemon owns; the future carries the end of the work or its exception.
    std::shared_future<void> LinkToFS(const LinkToFileSystemParams& params);
    // Sets (Unlinking, 0, "Unlinking from the Filespace...") and runs the unlink on a worker.
    std::shared_future<void> UnlinkFromFS();

    // --- Mount, unmount and synchronisation ---

    void MountFS(const MountParamsBase& params);
    void UnmountFS();
    void SyncFS();
    void SuspendFSSync();
    void ResumeFSSync();
    void ReconfigureObjectStore(const FileSystemInitParams& params);
    // Ends the process once (later requests send nothing).
    void RequestTermination();
    // Whether the hosting service object says the process runs as a system service.
    bool IsRunningAsService() const;

    // --- Filespace discovery ---

    // The registration the rendezvous service keeps for params["fileSystemName"], asked through
    // the linked filespace's environment or, while none is linked, a temporary one that is torn
    // down again, with the keys "fileSystemName", "proxy" and "rendezvousAddress" put back as
    // they were. Holds the mutex throughout. Throws InvalidArgumentException "Filesystem name
    // must be passed" without the name, std::runtime_error "There is currently no active
    // Filespace registered by this name." for an empty registration, and what the environment or
    // the query throws (logged as "Failed to discover filespace <name>: <text>").
    RegistrationInfo DiscoverFilespace(const DiscoverFilespaceParams& params);
    // Throws InvalidArgumentException "Invalid mount point drive label." for a label the
    // "FileSystem.MountPointWindowsLabel" setting refuses; an absent label passes.
    void ValidateMountPointDriveLabel(const std::optional<std::string>& label) const;
    // Removes "mountPoint", "fuseAllowOther", "skipAddToFavorites" and "mountType".
    // REQUIRES: a configuration transaction is open.
    void ClearMountSettings();

protected:
    // --- Filespace runtime environment (REQUIRES: the mutex is held) ---

    // Creates the actor system and ends with CreateTcpTransport; an existing one is kept with its
    // transport.
    void CreateActorSystem();
    // Builds the transport to the filespace's hub ("<fileSystemName>.<hub domain suffix>",
    // verified by that name and sent as the TLS server name) and registers it with the actor
    // system, which starts it, then registers the route "net" over it when there is a REST
    // service. Throws the configuration's error when "fileSystemName" is
    // missing, or "proxy" or the configured CA file cannot be read; the actor system then stays
    // without a transport.
    void CreateTcpTransport();
    // Creates the actor "RendezvousProxy" in the actor system for "rendezvousAddress" (default:
    // GetDefaultDiscoveryEndpoint) and keeps its reference, dropping an earlier one. Throws what
    // RendezvousHelper::CreateRendezvous throws. REQUIRES: the actor system exists.
    void CreateRendezvousProxy();
    // Tells the rendezvous proxy that the hub connection is lost (its calls in flight fail and
    // later ones are refused), stops and deletes the client, resets the activation mode, stops
    // the rendezvous proxy and deletes the actor system. A failing step ends the deactivation
    // with its exception.
    void DeactivateFilespace();
    void LinkToFSInternal(const LinkToFileSystemParams& params);
    void UnlinkFromFSInternal();
    // Root directory, actor system, rendezvous proxy, client, client start; on a failure
    // deactivates and rethrows. REQUIRES: the mutex and a configuration transaction are held.
    void ActivateFilespace(const ActivationRequest& request);
    // The live filespace, one snapshot or all snapshots, from "fileSystemMode" and "snapshotId".
    FileSystemModeParam ReadFileSystemModeParam() const;
    // Validates the label and normalises the mount point.
    std::unique_ptr<MountParams> MakeMountParams(const MountParamsBase& params);

    // Runs `work` as a task the daemon owns; Stop and the destructor wait for it.
    std::shared_future<void> StartWorker(std::function<void()> work);
    void WaitForWorkers();

    // Whether "fileSystemName" is set and a client exists. REQUIRES: the mutex is held.
    bool IsLinked() const;
    // Told, with the mutex held, before a deactivation takes the linked filespace's client and
    // actors away, so that an embedder drops what it keeps of them. Must not throw (a failure is
    // logged and the deactivation goes on) and must not wait for anything that needs the mutex.
    virtual void OnFilespaceDeactivating() {}

    // --- Start-up and stop steps ---

    void SetUpConfiguration();
    // Starts the port finder at "portFinderEndpoint" (default 127.0.0.1:7775), which must be a
    // loopback address: another one is refused with an error line and no port finder, and the
    // start goes on. Throws ParseIpPort's error for a malformed endpoint.
    void SetUpPortFinder();
    void PrepareRestService();
    void SetUpDebugManager();
    void RegisterRestHandlers();
    void StartRestService();
    void WriteRestToken();
    void RemoveRestToken();
    void UnregisterV1Handler();
    void UnregisterDebugHandlers();
    void UnregisterAppHandler(RestfulServiceBase* service);
    // Waits for the request "app" may be running; see DaemonRest::AwaitRequestInProgress.
    void DrainAppHandler();
    void StopProcedure();
    void DumpEventTraces();
    bool IsEphemeral() const;
    bool HasRestService() const;

    ZeltoServiceBase* service;
    Poco::Util::LayeredConfiguration* configuration;
    LoggersConfiguration loggersConfiguration;
    const Config::ConfigSettingsBuilder* settingsBuilder;
    Poco::Path rootDir;
    std::shared_ptr<RestfulServiceBase> restService;
    ZeltoPortFinderRest portFinder;
    // Shared so that a size query in flight keeps it alive through an unlink or a stop.
    std::shared_ptr<ActorSystem> actorSystem;
    // The transport of the latest activation; stopped with its actor system, replaced by the
    // next activation.
    std::shared_ptr<TcpActorTransport> transport;
    // The actor "RendezvousProxy" of the actor system, while a filespace is active.
    ActorRef rendezvous;
    ClientFactory clientFactory;
    RestfulServiceFactory restServiceFactory;
    ProxyResolverFactory proxyResolverFactory;
    FileLogHook fileLogHook;
    std::unique_ptr<ConfigProcessor> configProcessor;
    std::unique_ptr<Client> client;
    mutable std::recursive_mutex mutex;
    FileSystemModeParam activationMode;
    mutable SpinLock systemInfoLock;
    SystemInfo systemInfo;
    mutable SpinLock linkStatusLock;
    LinkStatus linkStatus;
    std::unique_ptr<SecureString> linkPassword;
    // The token file written by the start, removed by the stop.
    std::optional<Poco::Path> restTokenFile;
    // The REST service's port under which the start published its token in the user's
    // RestTokenFolder.
    std::optional<uint16_t> publishedRestPort;
    // Whether this daemon holds a use of the object-store library: a second stop must not
    // release a use that another owner holds.
    bool objectStoreApiInUse = false;

    // The link and unlink tasks not yet waited for.
    std::mutex workersMutex;
    std::vector<std::shared_future<void>> workers;
};
