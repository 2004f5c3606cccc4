#pragma once

#include "Actors/ActorRef.h"
#include "Common/BasicTypes/SecureString.h"
#include "Common/FileSpace/FilespaceVersion.h"
#include "Common/Log/Logger.h"
#include "FileSystem/Client/FileSystemClientBase.h"
#include "Node/NodeInfo.h"

#include <boost/uuid/uuid.hpp>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

class ActorSystem;
class BasicSettings;
class FileSystemAspects;
class HostOS;
class KeyStore;

namespace Auth::V6 {
struct PrincipalRecordLists;
} // namespace Auth::V6

namespace Poco::Util {
class LayeredConfiguration;
} // namespace Poco::Util

struct MemFileSystemClientParams
{
    // Hosts every actor of the client; not owned.
    ActorSystem* actorSystem = nullptr;
    std::string fileSystemName;
    FilespaceVersion filespaceVersion = FilespaceVersion::V10;
    // Read only for "configPath", the folder of the local settings file; not owned, may be null.
    Poco::Util::LayeredConfiguration* processConfig = nullptr;
    // The settings of the metadata store; not owned, may be null (then an empty table serves).
    BasicSettings* basicSettings = nullptr;
    // The in-memory root user's password. Empty: a new random one at every start, which
    // nothing outside the start ever sees.
    SecureString rootPassword;
    // Where the file system keeps what must outlive a restart beside the metadata (the copies
    // of conflicts' losing sides being made); empty: in memory only.
    std::filesystem::path stateFolder;
};

// A whole filespace inside the process, without hub, web service, object store or disk: the
// file-system actor over an in-memory file store and an in-memory metadata store, a user session
// with a root user made at every start (unless a variant's principal records hold one), a
// configuration manager and file locking that grants every lock. Everything it holds goes with its
// stop.
//
// Start creates, in this order: the global key store (a numbered actor), "FileStore", "OSXHost",
// "ClientConfigManager", "EmptyFileLockingClient", "IdServiceActor", "DummyService" and
// "PrincipalManagerProxyMock", "AuthInitializer" (stopped again at once), "UserSessionActor",
// "FileSystem", then the facade. Stop takes all of them down again and clears every reference,
// so a stopped client starts again; a start that fails stops what it made and rethrows.
// Filespace versions 3, 4 and 6 to 11 run; 5 is refused before any actor exists.
//
// Not thread-safe: start, stop and destruction must not overlap. Every operation runs on the
// caller's thread, outside the actor system, and blocks on the actors it asks.
class MemFileSystemClient : public FileSystemClientBase, public Logger
{
public:
    static constexpr std::uint32_t BlockSize = 0x40000;
    static constexpr std::uint64_t FileSizeLimit = std::uint64_t{1} << 50;
    static constexpr const char* RootUserName = "root";
    static constexpr const char* EncryptionMode = "encrypted";
    static constexpr std::uint64_t StopTimeoutSeconds = 300;
    // The wait for the "FileSystem" actor to start: polls every 10 ms, at most 2000 times.
    static constexpr std::int32_t StartWaitLimitMs = 20000;
    static constexpr std::int32_t StartWaitPollMs = 10;

    // The identity the client uses as its node, its filespace and its configuration scope:
    // b773ef88-5712-4d75-b7af-409400edcb7a.
    static const boost::uuids::uuid FixedIdentity;

    // Only copies the parameters: no actor is made, nothing is logged.
    explicit MemFileSystemClient(MemFileSystemClientParams params);
    // Stops the client; a failure is logged as "Failed to stop filespace client: " and never
    // leaves.
    ~MemFileSystemClient() override;

    MemFileSystemClient(const MemFileSystemClient&) = delete;
    MemFileSystemClient& operator=(const MemFileSystemClient&) = delete;

    // A password for the root user: 14 characters from A-Z, a-z and 0-9, drawn from the system's
    // cryptographic random source, with at least one upper-case letter, one lower-case letter
    // and one digit, and without "root" in any letter case, so that it meets the default
    // password rules. Throws as FillRandomBytes.
    static SecureString MakeRootPassword();

    // The facade as each of its interfaces; null when there is no facade (not started, or
    // stopped).
    FileSystem* GetFileSystem() override;
    FileSystemExtended* GetFileSystemExtended() override;
    FileSystemAudit* GetFileSystemAudit() override;
    ExternalFiles* GetExternalFiles() override;

    // Every member empty or zero but the file size limit and the block size.
    FilespaceClientInfo GetFilespaceInfo() override;
    // Nil until the start; the fixed identity and node index 0 from then on.
    NodeInfo GetNodeIdentity() override;

    // Deactivated without an actor system or "FileSystem" actor, else the file-system actor's
    // object-store flag (blocking).
    FileSystemState GetObjectStoreState() override;
    // Connected while the "FileSystem" actor exists: there is no hub to lose.
    FileSystemState GetServiceState() override;
    // Version 0, no encryption-mode text, block size 262144.
    FilespaceProperties GetFilespaceProperties() override;
    // Live, no snapshot.
    StartOptions GetStartOptions() override;
    ObjectStoreLatency GetObjectStoreLatency() override;

    bool IsVirtualRoot() override;
    // Null: nobody but the root is ever logged in, and it is not handed out.
    std::shared_ptr<Auth::LoggedInUser> GetLoggedInUser() override;
    // True: the root user is the administrator.
    bool IsAdminUser() override;
    // 100: there is nothing to synchronise with.
    std::int32_t GetSyncPercentage() override;
    ShareAccessList GetShareAccesses() override;
    // Do nothing.
    void GrantShareAccess(const Auth::PrincipalKey& principal, const std::string& share,
                          const Permissions& permissions) override;
    void RevokeShareAccess(const Auth::PrincipalKey& principal, const std::string& share) override;
    // While "OSXHost" exists: registers (deregisters) a handler that calls the observer's
    // OnFileSystemChanged, and waits until the host has taken it, so that an observer that was
    // deregistered is called no more. Otherwise nothing.
    void RegisterFileSystemObserver(FileSystemObserver* observer) override;
    void DeregisterFileSystemObserver(FileSystemObserver* observer) override;

    // Always throws InvalidStateException "The filespace is already initialized!".
    void InitializeFileSystem(const FileSystemInitParams& params) override;
    // Do nothing, or answer false.
    void ChangeObjectStoreParams(const FileSystemInitParams& params) override;
    bool IsPasswordChangeRequired() override;
    void ChangePassword(const SecureString& oldPassword, const SecureString& newPassword) override;
    void UpdateSsoTokens(const UserTokens& tokens) override;

    // Ignores its arguments. Returns at once while started. Otherwise logs "Starting filespace in
    // memory...", creates the filespace and logs "In-memory filespace started.". A failure is
    // logged as "Cannot set up the filespace: " and its text, everything made so far is stopped
    // and the exception goes on to the caller; filespace version 5 fails before any actor
    // exists, "Timeout" when "FileSystem" is not running after 2000 polls of 10 ms.
    void Start(const Auth::UserCredentials& credentials, const StartOptions& options) override;
    // Logs "Stopping filespace.", stops every actor of the client (the file system and its
    // facade first) and clears the references, then logs "Filespace stopped.". Does not look at
    // whether the client started; an actor that does not exist is skipped.
    void Stop() override;
    // Does nothing.
    void PrepareUnmount() override;

    // Blocking calls of the "FileSystem" actor; its exceptions reach the caller.
    MountOptions GetMountOptions() override;
    // The text given, or an empty one: the client has no root-point setting to fall back to.
    void ApplyRootPoint(const std::optional<std::string>& rootPoint) override;
    // Tells the host-OS object of the mount point, nothing else.
    void OnMounted(const MountOptions& options, const MountSettings& settings) override;
    // Does nothing.
    void ForwardHostNotification() override;
    // Tells the host-OS object and a running "FileSystem" actor; logs "Unmounting with
    // outstandingReads=" at warning level while the facade still has reads or writes in flight.
    void OnUnmounted(const std::optional<MountError>& error) override;
    // The global key store (twice), "ClientConfigManager" and "FileSystem"; every other
    // reference empty.
    FilespaceActorRefs GetActorRefs() override;

protected:
    // Pauses the calling thread between two polls of the wait for the "FileSystem" actor.
    virtual void SleepBetweenPolls(std::int32_t milliseconds);

    // The steps a variant replaces to serve file data otherwise. CreateFileStore makes the
    // actor the file system takes as its file store (the in-memory file store by default; may
    // be empty when CreateDataPath sets it). CreateDataPath runs once "ClientConfigManager"
    // exists, before "EmptyFileLockingClient"; StopBelowFileStore runs at the stop once
    // "FileStore" is stopped, before "ClientConfigManager" and the global key store are. Both
    // do nothing by default.
    virtual ActorRef CreateFileStore();
    virtual void CreateDataPath() {}
    virtual void StopBelowFileStore() {}
    // The key/value store under the global key store; a new empty one by default.
    virtual std::shared_ptr<KeyStore> MakeGlobalKeyValueStore();
    // The steps a variant replaces to start the same filespace again. MakePrincipalRecords gives
    // the lists "PrincipalManagerProxyMock" serves: new empty ones by default. The root user is
    // made only when they hold no principal named "root"; otherwise the start logs in to the one
    // they hold, with the root password of the parameters. MakeServerPrivateKey gives the PEM
    // text of the server side's private key: a new 2048-bit key by default, which never leaves
    // the process.
    virtual std::shared_ptr<Auth::V6::PrincipalRecordLists> MakePrincipalRecords();
    virtual SecureString MakeServerPrivateKey();
    // Where "ClientConfigManager" keeps the node's own settings (the data cache's id among
    // them): the node whose local scope it keeps, and the directory of its local settings file.
    // Node 0 and the process configuration's "configPath" by default: node 0 names the
    // filespace-wide scope, so the local settings land among the global ones in the key/value
    // store. Without "configPath" (or a process configuration) the directory is empty, and the
    // manager takes the working directory for the file.
    virtual NodeId LocalSettingsNode() const { return NodeId(0); }
    // The node index of the metadata store, the user session and the file system: 0, the
    // filespace's only node, by default. Clients that run at once over one hub need one each,
    // or the hub takes them for one node and their new entries' ids collide.
    virtual NodeId NodeIndex() const { return NodeId(0); }
    virtual std::string LocalSettingsDirectory() const;

    void SetFileStore(ActorRef actor) { fileStore = std::move(actor); }
    ActorSystem& GetActorSystem() const { return *actorSystem; }
    const ActorRef& GetGlobalKeyStore() const { return globalKeyStore; }
    const ActorRef& GetConfigManager() const { return configManager; }

private:
    void SetFilespaceContext();
    void CreateGlobalKeyStore();
    void CreateGlobalKeyStoreV3();
    void CreateHostOS();
    void CreateFilespaceServices();
    void CreateConfigManager();
    void CreateFileLockingClient();
    // Stops the actor (when the reference is set) and clears the reference.
    void StopAndClear(ActorRef& actor);
    bool IsFileSystemRunning() const;

    ActorSystem* actorSystem;
    std::string fileSystemName;
    FilespaceVersion filespaceVersion;
    Poco::Util::LayeredConfiguration* processConfig;
    BasicSettings* basicSettings;
    SecureString rootPassword;
    std::filesystem::path stateFolder;
    bool started = false;
    NodeInfo nodeInfo;
    std::shared_ptr<BasicSettings> settings;
    ActorRef globalKeyStore;
    ActorRef fileStore;
    std::shared_ptr<HostOS> hostOs;
    ActorRef hostOsActor;
    ActorRef fileSystem;
    ActorRef configManager;
    ActorRef fileLocking;
    ActorRef userSession;
    // The actors the user session works with; the file-system context takes the first.
    ActorRef idService;
    ActorRef principalManager;
    ActorRef dummyService;
    std::unique_ptr<FileSystemAspects> facade;
};
