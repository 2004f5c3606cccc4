#pragma once

#include "FileSystem/Auth/ShareAccess.h"
#include "FileSystem/Client/FileSystemClientRecords.h"
#include "FileSystem/Client/Interfaces/FileSystemRecords.h"
#include "Node/NodeInfo.h"
#include "Session/Authentication/UserCredentials.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

class ExternalFiles;
class FileSystem;
class FileSystemAudit;
class FileSystemExtended;
class FileSystemObserver;
class Permissions;
class SecureString;
struct UserTokens;

namespace Auth {
struct LoggedInUser;
struct PrincipalKey;
} // namespace Auth

// One linked filespace as the daemon, its REST handlers and the Python layer see it: started and
// stopped as a whole, its file system reached through the facade getters, its state and user
// asked through the queries. Implemented by the hub-connected client and by the in-memory one.
//
// Start, stop, initialisation and destruction must not overlap (the daemon serialises them); the
// queries may come from any thread outside the actor system while the filespace runs, and block
// on the actors they ask.
class FileSystemClientBase
{
public:
    // The phase a progress message of the client belongs to.
    enum class Stage
    {
        Starting = 0,
        Stopping = 1,
    };

    virtual ~FileSystemClientBase() = default;

    // The facade as each of its interfaces; null when there is no facade (before the start, after
    // the stop) or the facade does not serve the interface. Valid until the next stop.
    virtual FileSystem* GetFileSystem() = 0;
    virtual FileSystemExtended* GetFileSystemExtended() = 0;
    virtual FileSystemAudit* GetFileSystemAudit() = 0;
    virtual ExternalFiles* GetExternalFiles() = 0;

    virtual FilespaceClientInfo GetFilespaceInfo() = 0;
    virtual NodeInfo GetNodeIdentity() = 0;

    // The object store's and the hub's reachability; Deactivated when there is nothing to ask.
    virtual FileSystemState GetObjectStoreState() = 0;
    virtual FileSystemState GetServiceState() = 0;
    virtual FilespaceProperties GetFilespaceProperties() = 0;
    virtual StartOptions GetStartOptions() = 0;
    virtual ObjectStoreLatency GetObjectStoreLatency() = 0;

    virtual bool IsVirtualRoot() = 0;
    // The logged-in user; empty when nobody is.
    virtual std::shared_ptr<Auth::LoggedInUser> GetLoggedInUser() = 0;
    virtual bool IsAdminUser() = 0;
    // How far the metadata is synchronised, in percent.
    virtual std::int32_t GetSyncPercentage() = 0;
    virtual ShareAccessList GetShareAccesses() = 0;
    virtual void GrantShareAccess(const Auth::PrincipalKey& principal, const std::string& share,
                                  const Permissions& permissions) = 0;
    virtual void RevokeShareAccess(const Auth::PrincipalKey& principal,
                                   const std::string& share) = 0;
    // The observer is not owned: it must stay alive until it is deregistered.
    virtual void RegisterFileSystemObserver(FileSystemObserver* observer) = 0;
    virtual void DeregisterFileSystemObserver(FileSystemObserver* observer) = 0;

    virtual void InitializeFileSystem(const FileSystemInitParams& params) = 0;
    virtual void ChangeObjectStoreParams(const FileSystemInitParams& params) = 0;
    virtual bool IsPasswordChangeRequired() = 0;
    virtual void ChangePassword(const SecureString& oldPassword,
                                const SecureString& newPassword) = 0;
    virtual void UpdateSsoTokens(const UserTokens& tokens) = 0;

    virtual void Start(const Auth::UserCredentials& credentials, const StartOptions& options) = 0;
    virtual void Stop() = 0;
    virtual void PrepareUnmount() = 0;

    virtual MountOptions GetMountOptions() = 0;
    // The root point given, or the one of the settings when none is.
    virtual void ApplyRootPoint(const std::optional<std::string>& rootPoint) = 0;
    virtual void OnMounted(const MountOptions& options, const MountSettings& settings) = 0;
    virtual void ForwardHostNotification() = 0;
    virtual void OnUnmounted(const std::optional<MountError>& error) = 0;
    virtual FilespaceActorRefs GetActorRefs() = 0;
};
