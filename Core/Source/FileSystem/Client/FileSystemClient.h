#pragma once

#include "Actors/ActorRef.h"
#include "Audit/AuditorBase.h"
#include "Common/FileSpace/FilespaceVersion.h"
#include "Common/FileSpace/KeyStackVersion.h"
#include "Common/Log/Logger.h"
#include "FileSystem/Auth/UserStateObserver.h"
#include "FileSystem/Client/BlockStoreLayers.h"
#include "FileSystem/Client/DataPathBuilders.h"
#include "FileSystem/Client/FileSystemClientBase.h"
#include "FileSystem/Client/FileSystemClientParams.h"
#include "FileSystem/Client/FilespaceStartupGuard.h"
#include "FileSystem/Client/MetadataServicesHost.h"
#include "FileSystem/Common/FileSystemAccessMode.h"
#include "FileSystem/Common/ObjectStoreBuilder.h"
#include "FileSystem/Locking/LockLosses.h"
#include "MetaStore/Common/FetchRequest.h"
#include "Node/NodeInfo.h"
#include "ObjectStore/RemoteCache/RemoteCacheConfiguration.h"
#include "Session/Authentication/UserCredentials.h"

#include <Poco/JSON/Object.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class ActorSystem;
class FileSystemAspects;
class FileSystemInitManager;
class FsSettingsAccessor;
class HostOS;
class Node;
class Settings;
class ServerCryptoConfig;
class Tuple;
class UserCryptoConfig;
struct HubTimeInfo;

namespace Auth {
struct CryptoCredentials;
struct Principal;
} // namespace Auth

namespace Config {
class ConfigSettingsBuilder;
} // namespace Config

// One linked filespace served by a hub: it owns every actor of the filespace, sets up the
// metadata environment (web-service actors, identity, hub session and login, version checks,
// node and epochs, metadata services, configuration manager, telemetry) in one fixed order and
// takes it down in another, and creates each per-filespace actor under its fixed name.
//
// Not thread-safe: start, stop, initialisation and destruction must not overlap (the daemon
// serialises them). Every operation runs on the caller's thread, outside the actor system, and
// blocks on the actors it asks.
class FileSystemClient : public FileSystemClientBase, public Auth::UserStateObserver, public Logger
{
public:
    static constexpr std::uint64_t StopTimeoutSeconds = 300;

    // Builds the base telemetry properties and the start-up guard; creates no actor. Throws
    // std::bad_function_call without a start-up guard factory.
    explicit FileSystemClient(FileSystemClientParams params);
    // Stops the filespace and tears the metadata environment down; a failure is logged as
    // "Failed to stop filespace client: " and never leaves.
    ~FileSystemClient() override;

    FileSystemClient(const FileSystemClient&) = delete;
    FileSystemClient& operator=(const FileSystemClient&) = delete;

    // FileSystemClientBase
    FileSystem* GetFileSystem() override;
    FileSystemExtended* GetFileSystemExtended() override;
    FileSystemAudit* GetFileSystemAudit() override;
    ExternalFiles* GetExternalFiles() override;
    // The client's own fields, completed by each actor that is there: the manager's description
    // (its endpoint the scheduler's), the compressor's scheme, the web service and the login.
    FilespaceClientInfo GetFilespaceInfo() override;
    // The node's record, its index drawn first when it has none. Throws InvalidStateException
    // without a node.
    NodeInfo GetNodeIdentity() override;
    FileSystemState GetObjectStoreState() override;
    FileSystemState GetServiceState() override;
    FilespaceProperties GetFilespaceProperties() override;
    StartOptions GetStartOptions() override;
    ObjectStoreLatency GetObjectStoreLatency() override;
    bool IsVirtualRoot() override;
    std::shared_ptr<Auth::LoggedInUser> GetLoggedInUser() override;
    // Asks the user session; false without one.
    bool IsAdminUser() override;
    std::int32_t GetSyncPercentage() override;
    ShareAccessList GetShareAccesses() override;
    void GrantShareAccess(const Auth::PrincipalKey& principal, const std::string& share,
                          const Permissions& permissions) override;
    void RevokeShareAccess(const Auth::PrincipalKey& principal, const std::string& share) override;
    void RegisterFileSystemObserver(FileSystemObserver* observer) override;
    void DeregisterFileSystemObserver(FileSystemObserver* observer) override;

    // ---- Initialisation and reconfiguration (FileSystemClientInit.cpp)
    // Creates a new filespace in one self-contained run: the metadata environment for "root"
    // with the map's "password", version and "encryptionMode", the user session, the manager's
    // Init, the initial settings and one synchronisation; then the user is logged out, the
    // session stopped and the environment torn down, also when a step failed (a failing clean-up
    // is logged and swallowed, so the first error is the one passed on). Throws
    // InvalidStateException on a started client before anything is done, "The filespace is
    // already initialized!" when the object store is configured already, and what the set-up,
    // the session or the manager throw. A failed synchronisation is only a warning.
    void InitializeFileSystem(const FileSystemInitParams& params) override;
    // Hands MakeObjectStoreParams of the map to the manager's ChangeParams and synchronises; a
    // failed synchronisation is only a warning. Throws InvalidStateException "The filespace is
    // not started!" while not started, and what MakeObjectStoreParams and the manager throw.
    void ChangeObjectStoreParams(const FileSystemInitParams& params) override;
    // What the manager is given for a change: the credential ("password" below version 7, else
    // "workspaceAccessToken"; std::out_of_range "map::at:  key not found" when absent); then,
    // when the only object-store parameters given are the keys, the keys and the settings'
    // non-empty "proxy"; otherwise every object-store parameter given.
    FileSystemInitParams MakeObjectStoreParams(const FileSystemInitParams& params) const;
    // Stores the initial filespace-wide settings of a new filespace in one call; a failure is
    // logged ("Failed to set initial file system configuration! Reason: ") and not passed on.
    void WriteInitialSettings();

    // ---- Credentials (FileSystemClientCredentials.cpp)
    // False from version 7 on and while not started; else the user session's answer.
    bool IsPasswordChangeRequired() override;
    // Throws InvalidStateException "The filespace is not started!", NotImplementedException from
    // version 7 on, InvalidArgumentException "The new password cannot be blank!", and what the
    // user session throws for a password its rules refuse.
    void ChangePassword(const SecureString& oldPassword, const SecureString& newPassword) override;
    // The single sign-on login with the pair; nothing when either token is empty. Throws
    // InvalidStateException "The filespace is not started!" and what LoginGuarded throws.
    void UpdateSsoTokens(const UserTokens& tokens) override;
    // The metadata environment (once), the filespace (once), then, on every call, the pending
    // key rotation and the connection report. A snapshot mount (kind 1, one snapshot; kind 2, all
    // snapshots) starts the file system of the options' snapshots in place of the live one, with
    // no pinning or pre-hydration manager. Throws what SetupMetadataEnv and StartFileSystem
    // throw; after a failed StartFileSystem the metadata environment is torn down as well, so
    // nothing of the client is left running.
    void Start(const Auth::UserCredentials& credentials, const StartOptions& options) override;
    // StopFileSystem, then TearDownMetadataEnv, which runs after a failed StopFileSystem as well;
    // the first failure passes on.
    void Stop() override;
    // Stops the auditor, then closes the open file locks.
    void PrepareUnmount() override;
    MountOptions GetMountOptions() override;
    void ApplyRootPoint(const std::optional<std::string>& rootPoint) override;
    void OnMounted(const MountOptions& options, const MountSettings& settings) override;
    void ForwardHostNotification() override;
    void OnUnmounted(const std::optional<MountError>& error) override;
    FilespaceActorRefs GetActorRefs() override;

    // ---- Metadata environment set-up (FileSystemClientSetup.cpp)
    // Builds the metadata environment once, in the order of SetupStep; a second call does nothing.
    // The unset version means an existing filespace: the hub session is set up, the user logged
    // in and the version read from the settings. Fails before any actor exists when the start-up
    // guard refuses the local state; from then on a failure logs "Cannot set up the file metadata
    // service!", stops the heartbeat, tears down what exists and passes the same exception on.
    void SetupMetadataEnv(const Auth::UserCredentials& credentials, FilespaceVersion version,
                          const std::string& encryptionMode);
    // Whether the filespace has its object store configured (FilespaceConfig.objectStore).
    // REQUIRES: the configuration manager exists.
    bool IsFilespaceInitialized();
    // The hub's RSA key of FilespaceInit.serverRSAPublic for the filespace version set up; throws
    // InvalidStateException "Server public key not found!" when it is missing or empty.
    std::shared_ptr<ServerCryptoConfig> CreateServerCryptoConfig();

    // ---- Metadata environment teardown (FileSystemClientTeardown.cpp)
    // Stops what the set-up made, those that exist, and clears metadataReady. Throws
    // InvalidStateException "Filespace is still running." while started, stopping nothing.
    void TearDownMetadataEnv();
    // A live auditor gives up the audit-settings handler and closes its pipeline; any auditor is
    // then stopped and forgotten. Nothing without an auditor.
    void StopAuditor();
    // The handler through which the facade follows the auditor's switch. Two handlers made here
    // are equal, so the one subscribed is removed with a new one.
    std::shared_ptr<AuditSettingChangesHandler> MakeAuditSettingsHandler();

    // ---- Hub session, login and user session (FileSystemClientSession.cpp)
    static constexpr const char* ServerInfoDiscovererName = "ServerInfoDiscoverer";
    static constexpr const char* SsoLoginMethod = "sso";

    // The address of a hub service of this filespace: "actor.direct://local/<id>/<service>"
    // with the addressing flag clear, "<scheme>://<id>/<id>/<service>" with it set.
    std::string GetServiceAddress(const std::string& service) const;
    // "SessionProxy" over "SessionService", "AuthProxy" over "AuthService", then "ServerSession";
    // a "ServerInfoDiscoverer" actor, when there is one, follows the session's heartbeat.
    void SetupServerSession();
    void CreateSessionProxy();
    void CreateAuthProxy();
    void CreatePrincipalManagerProxy();
    // Logs in through the hub session by the first kind the credentials hold: the single sign-on
    // pair for the method "sso" (both tokens needed, or nothing happens), the web-service
    // credentials, the password. Without a hub session, or without any of them, does nothing.
    // Throws what LoginGuarded throws.
    void Login(const Auth::UserCredentials& credentials);
    void SsoLogin(const UserTokens& tokens);
    // The hub's reply replaces the login mode, even when it is empty.
    void PasswordLogin(const Auth::UserCredentials& credentials);
    void WebServiceLogin(const Auth::CryptoCredentials& credentials);
    // Runs the login step; a time-out or transport failure passes unchanged, every other failure
    // becomes WrongCredentialsException (its standard text for a refusal, else the plain message
    // of the failure, never its arguments). An empty step throws std::bad_function_call.
    void LoginGuarded(const std::function<void()>& login);
    // "UserSessionActor": below version 7 the V6 session over a new "PrincipalManagerProxy",
    // from 7 the session of the identity service. REQUIRES: the metadata environment is set up.
    void CreateUserSessionActor(const std::shared_ptr<ServerCryptoConfig>& serverCrypto);
    // The user session's login; its key material replaces the client's. In the login mode
    // "ROZO_UPGRADE" the session then rewrites the user's stored login record.
    void UserSessionLogin(const Auth::UserCredentials& credentials);
    void UserSessionLogout();
    void StopUserSession();
    // Deregisters the discoverer, then tells the hub session to stop its heartbeat without
    // waiting for it.
    void StopHeartbeat();
    void CreateKeyRangeLockingProxy();
    // "FileLockingClient": below version 4 the version-3 client over the key-range locking proxy
    // and the local key store, from version 4 on the one over the key store and its hub proxy.
    void CreateFileLockingClient();
    // False for the login modes "DEFAULT" and "ROZO_ALWAYS", whose hubs keep no SCRAM record of
    // the password; true for every other.
    static bool IsScramLoginMode(const std::string& loginMode);
    // "SCRAM" until a password login replaces it.
    const std::string& GetLoginMode() const { return authMechanism; }

    // ---- Filespace and key-stack version checks (FileSystemClientVersions.cpp)
    // Asks the hub's "KeyStoreService" for its key stack through a temporary unnamed proxy,
    // stopped before this returns on every path. A hub that refuses "GetVersion" as an invalid
    // argument runs key stack 1, unchecked. Throws InvalidArgumentException "Unsupported keystack
    // version!" above 3, what ValidateKeyStackVersion throws, and the call's own failures.
    KeyStackVersion GetRemoteKeyStackVersion(ActorSystem* system, FilespaceVersion version);
    // Throws InvalidStateException "Unknown remote key stack version!" for 0, the
    // FilespaceVersionException of MakeKeyStackVersion, and, after an error line, an
    // InvalidArgumentException "Cannot initialize filespace with version <n>" when the
    // filespace's key stack is known and not the hub's.
    void ValidateKeyStackVersion(FilespaceVersion version, KeyStackVersion remote) const;
    // Throws FilespaceVersionException "Incompatible filespace version." for a version this
    // program does not serve.
    void CheckFilespaceVersion(FilespaceVersion version) const;
    // The store's "GetVersion" record, from inside an actor or from outside: on key stack 2 and
    // up through SyncStore::InvokeStageProc, below 2 through the store's V3::StoredProcBase
    // (V3::KeyStoreProxy). Throws what the store's call throws.
    static Tuple ReadRemoteVersionRecord(KeyStackVersion keyStack, const ActorRef& store);

    // ---- Telemetry (FileSystemClientTelemetry.cpp)
    // Creates "TelemetryClient" over the metadata services' stores; it writes only for a live
    // mount (every kind but 1 and 2).
    void CreateTelemetryClient();
    // Hands the event to "TelemetryActor" and returns at once, inside an actor or outside; the
    // actor's failure never reaches the caller and an absent actor drops the event.
    void SendTelemetryEvent(const std::string& name, const Poco::JSON::Object::Ptr& body,
                            const std::optional<std::string>& source = std::nullopt) const;
    // Sets the property, replacing an earlier value of the name.
    static void SetTelemetryProperty(TelemetryProperties& properties, const std::string& name,
                                     const std::string& value);
    // Whether a property of the name was there (and is now removed).
    static bool RemoveTelemetryProperty(TelemetryProperties& properties, const std::string& name);

    // ---- Queries and commands (FileSystemClientQueries.cpp)
    // Applies a pending object-store key rotation through a RemoteRekeyClient; run after every
    // start. Never throws: a failed rotation is logged and reported and the start goes on.
    virtual void RemoteRekey();
    // Stores, each through its own awaited SetLocalConfig of one "FileSystem" setting, in this
    // order: the mount point as "MountPointLinux" when not empty, the label as
    // "MountPointWindowsLabel" and the root point as "RootPoint", each when given. Nothing to
    // store sends nothing; a configuration manager's failure passes on.
    void StoreMountSettings(const MountSettings& mountSettings);
    // Reaches the members the queries read, for their tests.
    friend class FileSystemClientQueriesPeer;

    // ---- Connection telemetry (FileSystemClientConnectionTelemetry.cpp)
    // "architecture", "machineName", "hypervisorName", "hashedMachineId", "daemonInstance"
    // (a number), "applicationMode", "rootLogLevel", written in this order.
    Poco::JSON::Object::Ptr MakeEnvironmentRecord() const;
    // The environment record, then "resetLocalIndex" (the reason) when the start-up guard reset
    // the local state, "machineIdMismatch" when the node's stored machine id is not this
    // machine's, "clientStartTime" (a number) and the extra properties.
    Poco::JSON::Object::Ptr MakeConnectedEvent(std::uint64_t startDurationMs) const;
    // The base properties, "ZeltoUser", "LocalTime", "UTCTime", "ResetLocalIndex" and
    // "MachineIdMismatch" as the event has them, "ClientStartTime" ("<n>ms") and the extra
    // properties, each a one-text record (V6::TelemetryRecords).
    std::map<std::string, Tuple> MakeConnectedProperties(std::uint64_t startDurationMs);
    // The single record "LogIn": the compact JSON text of an object of the records, a text or
    // version record as its text, a record of several elements as the indented JSON text of an
    // array of their texts; a record of one element of another kind is left out.
    static std::map<std::string, Tuple>
    MakeLogInProperties(const std::map<std::string, Tuple>& records);
    // {"hashedMachineId": ...}.
    Poco::JSON::Object::Ptr MakeDisconnectEvent() const;
    // The single record "LogOut": the compact JSON text of "HashedMachineId", "LocalTime" and
    // "UTCTime".
    std::map<std::string, Tuple> MakeLogOutProperties() const;
    // The user session's principal; empty without a session or with nobody logged in.
    Auth::Principal GetLoggedInPrincipal();
    // "FilespaceDisconnected" to a starting or running "TelemetryActor" (not awaited), then
    // "LogOut" to a starting or running telemetry client (awaited; its failure passes on).
    void SendDisconnectTelemetry();
    friend class FileSystemClientConnectionTelemetryPeer;

    // ---- Metadata environment services (FileSystemClientServices.cpp)
    // The start-up mode the process configuration asks for; removes the reset key it acts on
    // ("syncStaleMetadata" stays).
    StartupFlag ReadStartupRecoveryRequest();
    void CreateAtomicCounterProxy();
    void CreateEpochProxy();
    // Loads or makes the node identity; one that is corrupt or refused by the epoch service is
    // made anew once.
    void CreateNode();
    // Creates "SnapshotProxy"; a one-snapshot mount must name a valid snapshot, else
    // InvalidArgumentException "Snapshot with ID <id> does not exist".
    void CreateSnapshotManager();
    void CreateMetadataServices();
    // Opens the node's epoch chain (handshake on this thread) and hands the manager to the
    // metadata services' hub proxy.
    void CreateEpochManager();
    // The initialisation manager for the filespace version set up, through
    // MakeFileSystemInitManager; replaces an earlier one. REQUIRES: the configuration manager
    // exists and the filespace properties are set.
    void CreateFileSystemInitManager();
    // Registers the metadata cache's request builders of key spaces 7, then 6.
    void RegisterRequestBuilders();
    // After the login: the node to key-range locking, the crypto configurations to the
    // configuration manager and, below filespace version 7, "PasswordComplexity" to the user
    // session.
    void InitializeSessionServices(const std::shared_ptr<ServerCryptoConfig>& serverCrypto);
    // A request builder of the key space: the whole key space when the first range begins in
    // it, else nothing (also for no range at all).
    static RequestBuilder MakeRequestBuilder(std::uint8_t keySpace);

    // ---- Object-store chain (FileSystemClientObjectStore.cpp)
    // The bottom of the block-store chain, made by the start in the order declared here. The
    // remote cache and the object store are shared by name within the actor system. What reads
    // the filespace's settings throws InvalidStateException without the configuration manager
    // (the object store's bucket name has a fallback); the log store needs the node too.
    static constexpr const char* RemoteCacheActorName = "RemoteCacheActor";
    static constexpr const char* ObjectStoreName = "ObjectStore";
    // The service name the proxy resolver of the object-store chain is made for.
    static constexpr const char* ProxyResolverName = "scheduler";
    // The proxy setting that makes a resolver connect directly.
    static constexpr const char* DirectProxySetting = "DIRECT";
    static constexpr const char* ProxySettingKey = "proxy";
    // Takes the actor system's "RemoteCacheActor" when there is one; otherwise creates it over the
    // configuration manager with the user's administrator role of this moment (false when
    // logged out). Throws what the creation throws (no configuration manager, a failed start).
    // Either way the client counts as one of its users (SharedActorUsers) until its stop.
    void CreateRemoteCacheActor();
    // The factory's resolver for "scheduler" with the settings' "proxy" when it is set; else with
    // an empty setting (the resolver discovers proxies) for an "s3" store and "DIRECT" for any
    // other. Null when the parameters have no factory. Throws InvalidKeyException without
    // FilespaceConfig.objectStore when no proxy is set.
    std::unique_ptr<ProxyResolverBase> CreateProxyResolver();
    // The proxy of "<protocol>://<endpoint>" when the resolver holds a fixed override, else (also
    // for a null resolver) the empty configuration, direct connections.
    TcpProxyConfig ResolveObjectStoreProxy(ProxyResolverBase* resolver);
    // "ObjectStore" through the builder that the client keeps until the end of the stop, with the
    // connection limits of "ObjectScheduler", read-only access for FileSystemAccessMode 1 and the
    // remote cache actor's configuration (none without that actor). An existing "ObjectStore" is
    // taken as it is: nothing is read or built. The client counts as one of the store's users
    // until its stop, as with the remote cache. Throws AssertionFailedException for an empty bucket
    // name (FilespaceConfig.bucketName, else the parameters' "objectStore.bucketName" without an
    // accessor), creating nothing.
    void CreateObjectStore(const TcpProxyConfig& proxy);
    // "ObjectScheduler" over the object store; the resolver (may be null) passes to it.
    void CreateObjectStoreScheduler(std::unique_ptr<ProxyResolverBase> resolver);
    // "LogStore" over the scheduler; logs "Using bucket with name: <bucket>".
    void CreateLogStore();
    // The object-store chain's tests reach the client's members through it.
    friend class FileSystemClientObjectStorePeer;

    // Tests reach the client's state through it (Core/Tests/FileSystem/Client).
    friend class FileSystemClientTestAccess;

    // ---- Actor creators (FileSystemClientCreators.cpp)
    // Each creator makes its actor under its fixed name and keeps the reference; a creator that
    // fails (the name taken, a builder's exception) leaves the reference it held before.
    // The nearest block store below the level, empty when none.
    ActorRef GetLowerBlockStore(BlockStoreLayer level) const;
    // How "DataCache" is to be made: memory-only when the parameters' settings say
    // "cache.inmemory" (the process key "requireCacheDirExists" is then left alone); else the
    // persistent cache, requiring its folder when "requireCacheDirExists" is true (the key is
    // removed, so it holds for one creation), opened anew at a cache-location reset
    // (ResetLocation), emptied when the parameters recreate the local state or the start-up
    // guard recycled it (ResetCache), kept otherwise.
    DataPath::DataCacheSetup ReadCacheSetup();
    // What every data-path stage is built from. Throws InvalidStateException without a node.
    DataPath::DataPathInputs GetDataPathInputs();
    void CreateCache();
    void CreateCryptoStore();
    void CreateCompressor();
    ActorRef CreateTimeSyncProxy();
    void CreateTimeSyncActor();
    void CreateFileStoreActor();
    // Throws NoFilespacePermissionsException from version 7 on when the user reaches no share,
    // creating nothing; below 7 an empty share list is served.
    void CreateFileSystemActor();
    void CreateAuditor();
    // Throws AssertionFailedException without "DataCache", creating nothing.
    void CreatePreloadManager();
    void CreateFileSystemAspects();
    // Always from version 7 on, without asking; below, the "ForcePathsNfdForm" setting.
    bool IsNfdFormForced();

    // ---- Wiring, user-state reactions and stop steps (FileSystemClientWiring.cpp,
    //      FileSystemClientUserState.cpp, FileSystemClientStopSteps.cpp)
    // Auth::UserStateObserver, called on the user session's thread. A deleted user logs
    // "The currently logged in user was deleted by administrator. Stopping the process..." at
    // fatal level and asks once per process for the process to end (TerminateProcessOnce); the
    // client stops nothing itself. A privilege change logs "User privilege changed. New status: "
    // and "admin" or "regular user" at notice level and, while there is a facade, sets its
    // administrator flag. Throws what the termination request throws.
    void OnUserDeleted() override;
    void OnPrivilegesChanged(bool isAdmin) override;

    // The connections between the actors of a start, each made for the actors the client holds;
    // an observable's failure passes. Registering one again leaves one handler: every handler
    // made here equals the one made before for the same targets.
    // "ObjectScheduler"'s connection state to "FileSystem".
    void ConnectSchedulerEvents();
    // "DataCache"'s enabled state to "FileSystem".
    void ConnectCacheEvents();
    // "FileSystem" to the file store's prefetching; not for an all-snapshots mount.
    void GiveFileSystemToFileStore();
    void GiveFileSystemToUserSession();
    // The auditor's switch to the facade (MakeAuditSettingsHandler).
    void ConnectAuditSettings();
    // Hub time from "TimeSyncActor" to the facade. REQUIRES: the facade exists.
    void ConnectHubTime();
    // "FileSystem"'s root point to the facade; not for an all-snapshots mount. REQUIRES: the
    // facade exists.
    void ConnectRootPoint();
    // The remote cache's configuration to the scheduler, when the client holds both.
    void ConnectRemoteCacheConfig();
    // The client's two reactions to the user session, and the remote cache's when it holds one.
    void ConnectUserState();
    // The removals of the stop; each asks only actors that are starting or running.
    void DisconnectUserState();
    void DisconnectRemoteCacheConfig();

    // The stop steps, each safe after a partial start: an actor that does not exist is skipped.
    // Every stop waits up to StopTimeoutSeconds.
    //
    // One last synchronisation pass, so that what the stop itself wrote ("LogOut" above all)
    // reaches the hub now rather than at a next link that may never come. Waits up to
    // LastPushSeconds: an unreachable hub cannot hold the stop. Never throws; a failure is logged.
    void PushLastChanges();
    static constexpr std::int64_t LastPushSeconds = 10;
    void StopPreloader();
    // Flushes through the facade while the object store is connected (a failure is logged and
    // swallowed), cuts the connections into "FileSystem" and into the facade, stops the facade,
    // stops "FileSystem" (its reference stays) and destroys the facade. The hub-time handler goes
    // whenever "TimeSyncActor" runs and the root-point handler whenever "FileSystem" does, so no
    // handler reaches the freed facade, whichever of them failed.
    void StopFileSystemActor();
    void StopFileLocking();
    // "OSXHost" stops at priority 10; the host-OS object becomes a NullHostOS.
    void StopHostOS();
    void StopTimeSync();
    // "TelemetryActor", then "ClientWebServiceHeaders" (whose reference stays).
    void StopTelemetryActors();

    // The wiring tests reach the references and the facade through it.
    friend class FileSystemClientWiringPeer;

    // ---- Start and stop (FileSystemClientStart.cpp)
    // The data part of the start: every actor of the running filespace in its fixed order, wired,
    // the local cache recovered under the start-up guard's "cache recovery" and metadata
    // synchronisation started. Does nothing while started. Throws InvalidStateException "The
    // file metadata service is not started." without the metadata environment, and "The
    // filespace is not initialized!" without an object store configured, both before any actor
    // of the data path exists; any later failure is logged at debug level, stops what was made
    // (StopFileSystem) and passes on unchanged.
    void StartFileSystem(const Auth::UserCredentials& credentials);
    // Takes the running filespace down from the top of the stack to the bottom, each actor
    // within StopTimeoutSeconds; safe in any state (an actor never made is skipped). Leaves the
    // metadata environment ready: the configuration manager keeps running without the session's
    // crypto configurations, for the next start or the teardown. The shared "RemoteCacheActor"
    // and "ObjectStore" stop only with their last user. A failing step does not end the stop:
    // every later step runs, the client is no longer started, and the first failure passes on.
    void StopFileSystem();
    // Has a live file-locking client release every lock it holds; nothing without one.
    void CloseActiveFileLocks();

private:
    std::shared_ptr<EventHandlerBase<bool>> MakeSchedulerEventsHandler() const;
    std::shared_ptr<EventHandlerBase<bool>> MakeCacheEventsHandler() const;
    std::shared_ptr<EventHandlerBase<const HubTimeInfo&>> MakeHubTimeHandler() const;
    std::shared_ptr<EventHandlerBase<>> MakeUserDeletedHandler();
    std::shared_ptr<EventHandlerBase<bool>> MakePrivilegesHandler();
    std::shared_ptr<EventHandlerBase<bool>> MakeRemoteCachePrivilegesHandler() const;
    std::shared_ptr<EventHandlerBase<const std::optional<RemoteCacheConfiguration>&>>
    MakeRemoteCacheConfigHandler() const;

    // The root-point handler (a RootPointChangedEvent::Handler) subscribed with "FileSystem",
    // which finds a handler again only by this very pointer; empty while none is subscribed.
    std::shared_ptr<const std::function<void(const std::string&)>> rootPointHandler;

protected:
    // ---- Overridable steps: metadata set-up
    // The steps of SetupMetadataEnv, in the order it runs them (those it runs only in some cases
    // included), and the heartbeat stop of its failure path.
    enum class SetupStep
    {
        StartupRequest,
        WebServiceFetcher,
        WebServiceClient,
        IdService,
        ServerSession,
        Login,
        AtomicCounter,
        KeyStackVersion,
        EpochProxy,
        Node,
        SnapshotManager,
        MetadataServices,
        TelemetryActor,
        EpochManager,
        DeleteLocalMetadata,
        PreparePrincipalRecords,
        ConfigManager,
        RegisterDefinitions,
        CheckFilespaceVersion,
        OpenMetaStore,
        ConfigureMetaStore,
        CheckDatabaseSize,
        TelemetryClient,
        FileSystemInitManager,
        RequestBuilders,
        ServerVersionProvider,
        StopHeartbeat,
    };
    // Runs one step's work; a subclass may watch or replace the steps here.
    virtual void RunSetupStep(SetupStep step, const std::function<void()>& work);

    // "WebServiceFetcherActor" with the settings' "proxy" (direct connections when empty).
    virtual void CreateWebServiceFetcherActor();
    // "WebServiceClientActor" over the fetcher.
    virtual void CreateWebServiceClientActor();
    virtual std::unique_ptr<Config::ConfigSettingsBuilder> CreateSettingsBuilder();
    // "IdServiceActor" over the web-service client.
    void CreateIdServiceActor();
    // "ClientConfigManager" through the parameters' factory, and the settings accessor over it.
    void CreateConfigManager();
    // New properties (block size 0) and the process-wide filespace version.
    void SetFilespaceProperties(FilespaceVersion version, const std::string& encryptionMode);

    // ---- Overridable steps: creators
    virtual std::unique_ptr<MetadataServicesHost>
    MakeMetadataServicesHost(const MetadataServicesParams& params);
    virtual std::unique_ptr<FileSystemInitManager>
    MakeFileSystemInitManager(ActorSystem* system, const ActorRef& configManager,
                              const boost::uuids::uuid& filespaceId, FilespaceVersion version);
    virtual void CreateTelemetryActor();
    virtual void CreateHostOS();
    virtual std::unique_ptr<Actor> CreateFileSystemActor(const FileSystemContext& context,
                                                         const FileSystemParams& params,
                                                         const ShareAccessList& shares);
    virtual std::unique_ptr<Actor> MakeFileStore(std::uint32_t snapshotId);
    // Creates "DataCache" as ReadCacheSetup says, over the nearest store below it.
    virtual ActorRef MakeCacheAdapter();
    // The file-system actor's context: the read-only start flag forces read-only, else the
    // given mode; no "FileStore" for an all-snapshots mount.
    FileSystemContext MakeFileSystemContext(FileSystemAccessMode accessMode) const;
    NodeInfo CurrentNodeInfo();
    // The stored "FileSystem"."FileSystemAccessMode", through the configuration manager; throws
    // what ToFileSystemAccessMode throws for a value other than 0 or 1.
    FileSystemAccessMode ReadFileSystemAccessMode() const;
    // Reaches the references that set-up and start would give, for the creators' tests.
    friend class FileSystemClientCreatorsPeer;

    // ---- Overridable steps: hub session
    // The "SessionProxy" actor over the hub's session service `service`.
    virtual std::unique_ptr<Actor> MakeSessionProxy(const ActorRef& service);
    // The "ServerSession" actor over the proxies made just before; `discoverer` may be empty.
    virtual std::unique_ptr<Actor> MakeServerSession(const ActorRef& discoverer);

    ActorSystem& System() const;
    // The status callback of the parameters; std::bad_function_call when it is empty.
    void Status(Stage stage, const std::string& text) const;

private:
    // The tests' view of the members.
    friend class FileSystemClientProbe;

    // ---- Metadata environment set-up and teardown
    // The set-up after the start-up check; SetupMetadataEnv's failure path wraps it.
    void DoSetupMetadataEnv(const Auth::UserCredentials& credentials, FilespaceVersion version,
                            const std::string& encryptionMode);
    void OnAuditSettingChanges(const AuditSettingChanges& changes);

    // ---- Data (the order of release matters: the facade goes before the references it uses)
    FileSystemClientParams params;
    bool metadataReady = false;
    bool started = false;
    // The parameters' settings, or a static empty table answering every lookup with its default.
    const Settings* settings = nullptr;

    ActorRef sessionProxy;
    ActorRef authProxy;
    ActorRef webServiceFetcher;
    ActorRef webServiceClient;
    ActorRef webServiceHeaders;
    ActorRef idService;
    ActorRef serverSession;
    std::unique_ptr<Node> node;
    ActorRef snapshotManager;
    std::unique_ptr<MetadataServicesHost> metadataServices;
    // Reads and writes the filespace's settings through "ClientConfigManager".
    std::unique_ptr<FileSystemInitManager> initManager;
    ActorRef telemetryClient;
    ActorRef telemetryActor;
    // Object store, "ObjectScheduler", "LogStore", "DataCache", "CryptoStore", "Compressor",
    // "FileStore".
    BlockStoreLayers layers;
    // Made with the object store, kept until the end of the stop.
    std::unique_ptr<ObjectStoreBuilder> objectStoreBuilder;
    ActorRef remoteCache;
    // Whether this client holds a use of the shared remote cache and object store.
    bool remoteCacheUsed = false;
    bool objectStoreUsed = false;
    ActorRef atomicCounter;
    ActorRef epochService;
    ActorRef hostOsActor;
    std::shared_ptr<HostOS> hostOs;
    ActorRef fileSystem;
    ActorRef preloader;
    ActorRef keyRangeLocking;
    ActorRef fileLockingClient;
    // Counted by a "FileLockingClient" of version 4 and later and read by the file system's
    // handles; null for version 3.
    std::shared_ptr<LockLosses> lockLosses;
    ActorRef configManager;
    ActorRef principalManagerProxy;
    ActorRef userSession;
    ActorRef auditor;
    ActorRef timeSyncProxy;
    ActorRef timeSyncActor;

    std::unique_ptr<FileSystemAspects> facade;
    FilespaceProperties properties;
    std::shared_ptr<UserCryptoConfig> userCrypto;
    std::unique_ptr<FsSettingsAccessor> settingsAccessor;
    StartOptions startOptions;
    std::uint64_t fileSizeLimit = 0;
    TelemetryProperties baseTelemetryProperties;
    TelemetryProperties extraTelemetryProperties;
    std::unique_ptr<FilespaceStartupGuard> startupGuard;
    // "SCRAM" at construction; a password login's reply replaces it.
    std::string authMechanism = "SCRAM";

    // ---- Metadata environment services
    // What the metadata services host reads of this client; it outlives the host.
    MetadataServicesEnvironment metadataEnvironment;
};
