#pragma once

#include "Actors/ActorRef.h"
#include "Actors/CallableActor.h"
#include "Actors/EventHandlers.h"
#include "Actors/Mutex.h"
#include "Common/BasicTypes/SecureString.h"
#include "Common/BasicTypes/Version.h"
#include "Common/FileSpace/FilespaceVersion.h"
#include "Common/FileSpace/KeyStackVersion.h"
#include "Common/Log/Logger.h"
#include "ConfigManager/Configurable.h"
#include "FileSystem/Auth/AccessRecords.h"
#include "FileSystem/Auth/LoggedInUser.h"
#include "FileSystem/Auth/Permissions.h"
#include "FileSystem/Auth/Principal.h"
#include "FileSystem/Auth/RemoteUpdateRetry.h"
#include "FileSystem/Auth/SessionInfoProvider.h"
#include "FileSystem/Auth/ShareAccess.h"
#include "FileSystem/Auth/ShareManager.h"
#include "FileSystem/Auth/UserCryptoProvider.h"
#include "FileSystem/Auth/UserSession.h"
#include "FileSystem/Auth/UserSessionControl.h"
#include "FileSystem/Auth/UserSessionInternal.h"
#include "FileSystem/Auth/UserStateObservable.h"
#include "FileSystem/Auth/V6/AuthInitializer.h"
#include "FileSystem/Auth/V6/ClientPrincipalManager.h"
#include "FileSystem/Auth/V6/ClientPrincipalManagerImpl.h"
#include "FileSystem/Auth/V6/CurrentUserManager.h"
#include "FileSystem/Auth/V6/PasswordComplexity.h"
#include "FileSystem/Auth/V6/PrincipalManagerTypes.h"
#include "FileSystem/Auth/V6/UserSessionActorParams.h"
#include "MetaStore/Common/MetaStoreObserver.h"
#include "MetaStore/Common/MetaStoreRemoteUpdate.h"
#include "MetaStore/Common/StaleMetadataObserver.h"
#include "Session/Authentication/PrincipalKey.h"
#include "Session/Authentication/UserCredentials.h"

#include <boost/functional/hash.hpp>
#include <boost/uuid/uuid.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

class AwaitingSnapshotTupleKeyStore;
class ConstTuple;
class FileSystemConfig;
class RSACryptoBase;
class Tuple;
class UserCryptoConfig;

namespace Auth {
class AccessManager;
class UserSessionHelper;
} // namespace Auth

namespace Auth::V6 {

class PrincipalKeyValueHelper;

// Throws InvalidArgumentException "Role \"<role>\" is invalid": the refusal of a role name that
// AddRole and RemoveRole do not accept.
[[noreturn]] void ThrowInvalidRole(const std::string& role);

// The user session of a filespace below version 7 ("UserSessionActor"): who is logged in and
// whether that user administers the filespace, the root user of a new filespace, the
// administration of principals and shares, the principals' RSA keys for the access manager, and
// the reaction to principal changes that other clients make.
//
// Everything runs on the actor's fiber, one message at a time; an operation that awaits another
// actor (the metadata store, the hub through the principal manager, the file-system actor) lets
// the actor serve other messages meanwhile, so operations interleave only at those awaits. The
// principal manager, the access manager and the login bookkeeping are plain objects the actor
// owns and calls directly.
//
// Gates of the operations: GetCurrentUser (LoggedOutUserException "There's no logged in user!"),
// GetMasterKey (UserException "The user doesn't have access to this operation!") and
// ProtectRootUser (UserException "It is not allowed to modify the root user.").
class UserSessionActor
    : public CallableActor<UserSession, ClientPrincipalManager, CurrentUserManager, ShareManager,
                           UserSessionControl, MetaStoreObserver, SessionInfoProvider,
                           UserSessionInternal, AuthInitializer, UserStateObservable,
                           Config::Configurable, StaleMetadataObserver>,
      public UserCryptoProvider,
      public PrincipalManagerOwner
{
public:
    // The settings section whose settings reach the password rules; compared byte for byte.
    static constexpr const char* PasswordComplexitySection = "PasswordComplexity";
    // Delays of a remote update's retry after a time-out and after a lost connection.
    static constexpr std::int64_t TimeoutRetryMs = RemoteUpdateTimeoutRetryMs;
    static constexpr std::int64_t TransportRetryMs = RemoteUpdateTransportRetryMs;

    // Throws FilespaceVersionException "Unable to construct keystack from filespace version" for
    // a version without a key stack; whatever was built is released then.
    explicit UserSessionActor(const UserSessionActorParams& params);
    ~UserSessionActor() override;

    // --- UserSession ---
    std::shared_ptr<UserCryptoConfig> Login(const UserCredentials& credentials) override;
    void Logout() override;
    ShareAccessList GetUserShares() const override;
    void CheckAdminPrivileges(const UserCredentials& credentials) const override;
    bool IsAdmin() const override;

    // --- ClientPrincipalManager ---
    boost::uuids::uuid CreateUser(const UserCredentials& credentials,
                                  const PrincipalLoginInfo& loginInfo) override;
    void DeleteUser(const PrincipalKey& key) override;
    PrincipalInfoList ListUsers() override;
    boost::uuids::uuid CreateGroup(const PrincipalKey& key,
                                   const PrincipalLoginInfo& loginInfo) override;
    void DeleteGroup(const PrincipalKey& key) override;
    PrincipalInfoList ListGroups() override;
    void AddUserToGroup(const PrincipalKey& user, const PrincipalKey& group) override;
    void RemoveFromGroup(const PrincipalKey& user, const PrincipalKey& group) override;
    void AddRole(const PrincipalKey& key, const std::string& role) override;
    void RemoveRole(const PrincipalKey& key, const std::string& role) override;
    void RenamePrincipal(const PrincipalKey& key, const std::string& newName) override;
    void SetPrincipalLoginInfo(const PrincipalKey& key,
                               const PrincipalLoginInfo& loginInfo) override;
    PrincipalLoginInfo GetPrincipalLoginInfo(const PrincipalKey& key) override;
    PrincipalInfo GetPrincipalInfoById(const boost::uuids::uuid& id) override;
    PrincipalInfo GetPrincipalInfo(const PrincipalKey& key) override;
    PrincipalDetails GetPrincipalDetails(const PrincipalKey& key) override;
    void ResetUserPassword(const UserCredentials& credentials, bool changeAtNextLogin) override;

    // --- CurrentUserManager ---
    void RenameCurrentUser(const std::string& newName) override;
    void SetCurrentUserLoginInfo(const PrincipalLoginInfo& loginInfo) override;
    PrincipalLoginInfo GetCurrentUserLoginInfo() override;
    bool IsPasswordChangeRequired() override;
    void ChangePassword(const SecureString& oldPassword, const SecureString& newPassword) override;
    void UpdateScramRecord(const UserCredentials& credentials) const override;

    // --- ShareManager ---
    void GrantAccess(const PrincipalKey& principal, const std::string& path,
                     const Permissions& permissions) override;
    void RevokeAccess(const PrincipalKey& principal, const std::string& path) override;
    ShareInfo GetShareInfo(const std::string& path) override;
    std::vector<ShareInfo> ListShares(bool asStored) override;

    // --- Actor lifecycle ---
    // Has the metadata cache fetch and pin the principal key space.
    void OnStart() override;
    // Logs out (with nobody logged in: the same steps without the log line), then stops the
    // children.
    void StopChildren() override;

    // --- UserSessionControl ---
    void SetFileSystemActor(const ActorRef& fileSystem) override;
    // Removes the entry's share records (every principal's with a null list) in one commit.
    void RevokeAccess(const FileId& entry,
                      std::unique_ptr<std::vector<boost::uuids::uuid>> principals) override;

    // --- MetaStoreObserver ---
    // Handles the updates in list order, each by HandleRemoteUpdate; the failure of one is
    // logged and the next is still handled, so a later change is never lost behind an earlier
    // failure.
    void OnRemoteUpdates(MetaStoreTransaction transaction) override;

    // --- UserStateObservable ---
    void AddUserDeletedHandler(const std::shared_ptr<EventHandlerBase<>>& handler) override;
    void RemoveUserDeletedHandler(const std::shared_ptr<EventHandlerBase<>>& handler) override;
    void AddAdminChangedHandler(const std::shared_ptr<EventHandlerBase<bool>>& handler) override;
    void RemoveAdminChangedHandler(const std::shared_ptr<EventHandlerBase<bool>>& handler) override;

    // --- StaleMetadataObserver ---
    void OnStaleMetadataDetected() override;
    // Has the metadata cache fetch the principal key space again.
    void OnStaleMetadataInvalidated() override;

    // --- SessionInfoProvider --- (each throws LoggedOutUserException while nobody is logged in)
    std::shared_ptr<LoggedInUser> GetLoggedInUser() const override;
    std::shared_ptr<UserCryptoConfig> GetUserCryptoConfig() const override;
    Principal GetPrincipal() const override;

    // --- Config::Configurable ---
    // Hands the settings of the section "PasswordComplexity" to the password rules, in list
    // order; ignores the others.
    void Reconfigure(const Config::SettingList& settings) override;
    Config::EffectiveConfigMap GetEffectiveConfig() const override;
    Config::ConfigApplyStatusList GetConfigStatus() const override;

    // --- UserSessionInternal ---
    // Routes one remote principal change by its record kind; dropped while nobody is logged in.
    // A time-out or a lost connection is logged and the update sent again to this actor after
    // TimeoutRetryMs or TransportRetryMs; other failures reach the caller.
    void HandleRemoteUpdate(const std::shared_ptr<MetaStoreRemoteUpdate>& update) override;

    // --- UserCryptoProvider ---
    // The logged-in user's own key from its key material; any other principal's opened with the
    // master key (fetched once, and only then), left out when it cannot be opened. Throws
    // LoggedOutUserException, and UserException "The user doesn't have access to this
    // operation!" when another principal is asked for by a non-administrator.
    CryptoStores GetCryptoStores(const std::vector<boost::uuids::uuid>& principals) const override;
    std::shared_ptr<RSACryptoBase> GetRootUserCrypto(const boost::uuids::uuid& id) const override;

    // --- AuthInitializer ---
    // Refuses a password that breaks the rules before anything is created, and refuses while a
    // root user exists, so a second call cannot mint a second master key.
    CreatedLogin InitRootUser(const SecureString& rootPassword) override;
    void InitSsoIntegration(const SecureString& ssoKey) const override;

protected:
    // The handlers of the principal changes other clients make, by record kind: share records
    // (kind 2), the single sign-on key record (kind 4) and principal change records (kind 8).
    virtual void HandleShareUpdate(const ConstTuple& key);
    virtual void HandleSsoKeyUpdate(std::uint8_t operation, const std::optional<Tuple>& value);
    virtual void HandlePrincipalUpdate(std::uint8_t operation, const ConstTuple& key);
    // Brings the logged-in user's name, own key and administrator flag up to date with its
    // principal record, under the actor mutex; calls the admin-changed handlers once per change
    // of the flag.
    void RefreshCurrentUser();

    // Throws LoggedOutUserException "There's no logged in user!" while nobody is logged in.
    std::shared_ptr<LoggedInUser> GetCurrentUser() const;
    // The unlock of the credentials' keys; every refusal of the principals (unknown user, wrong
    // secret, the hub's refusal) becomes WrongCredentialsException with its fixed text.
    std::unique_ptr<LoggedInUser> DoLoginUser(const UserCredentials& credentials) const;
    // The credentials name the logged-in user (provider and name ignoring case) and their secret
    // opens its keys. Throws LoggedOutUserException or WrongCredentialsException.
    void VerifyLoggedInUser(const UserCredentials& credentials) const;
    // Throws InvalidStateException "UserSessionActor was not completely initialized!" while no
    // file-system actor is set.
    ActorRef GetFileSystem() const;
    // The filespace master key through the logged-in user. Throws LoggedOutUserException while
    // nobody is logged in (before anything is read), and UserException "The user doesn't have
    // access to this operation!" for a user who holds none.
    SecureString GetMasterKey() const;
    // Throws UserException "It is not allowed to modify the root user." for a user of the
    // default provider named "root" in any letter case.
    void ProtectRootUser(const PrincipalKey& key) const;

    // ----- Shares (UserSessionActorShares.cpp) -----
    // One principal's shares, as the access manager lists them.
    using SharePermissionsList = std::vector<PrincipalAccessEntry>;
    using PrincipalInfoMap =
        std::unordered_map<boost::uuids::uuid, PrincipalInfo, boost::hash<boost::uuids::uuid>>;

    // Throws UserException "Cannot have write-only permissions!" for exactly {write}, then
    // InvalidArgumentException "Can share only directories!" for a path whose entry is not a
    // directory; the path's own lookup failures pass.
    void ValidateGrantAccessRequest(const std::string& path, const Permissions& permissions) const;
    // The display name of a new share of `directory` among the principal's shares, for the
    // path: none from filespace version 6 on; the name the principal's share of the directory
    // has (or none) on a re-grant; else GenerateUniqueShareName.
    std::optional<std::string> ChooseShareName(const FileId& directory,
                                               const SharePermissionsList& shares,
                                               const std::string& path) const;
    // The path's last element, or "<element>_<n>" with the smallest n whose text no display name
    // of the shares takes, ignoring case; "/" for the root. Throws UserException "Duplicate share
    // name detected! ..." when all 99,999 candidates are taken.
    static std::string GenerateUniqueShareName(const SharePermissionsList& shares,
                                               const std::string& path);
    // The file-system actor's share-hint calls, awaited. Its InvalidKeyException becomes
    // UserException "File not found! Trying to share a file/directory which does not exist!".
    void AwaitNotifyShareGranted(const boost::uuids::uuid& principal,
                                 const FileId& directory) const;
    void AwaitNotifyShareRevoked(const boost::uuids::uuid& principal, const FileId& directory,
                                 bool noAccessLeft) const;
    // Takes back the hint of a grant that failed after writing it; its own failure is logged.
    void UndoShareHint(const boost::uuids::uuid& principal, const FileId& directory);
    // The principals of the shares' entries by id; one that cannot be read is left out (logged).
    PrincipalInfoMap GetPrincipals(const std::vector<ShareInfo>& shares) const;
    // The share's path from the file-system actor ("/" for the root); false when it has none.
    bool TrySetShareName(ShareInfo* share) const;
    // The root user's share of the root. Throws InternalErrorException "Failed to list the user
    // shares. Please contact support." when there is none.
    ShareAccessList ConstructAdminShareList() const;

private:
    // Serves the root user's key while the root user is created, before anybody is logged in.
    class RootUserCryptoProvider : public UserCryptoProvider
    {
    public:
        RootUserCryptoProvider(const boost::uuids::uuid& id, std::shared_ptr<RSACryptoBase> key);

        // The root user's pair, whatever is asked for.
        CryptoStores
        GetCryptoStores(const std::vector<boost::uuids::uuid>& principals) const override;
        std::shared_ptr<RSACryptoBase>
        GetRootUserCrypto(const boost::uuids::uuid& id) const override;

    private:
        const boost::uuids::uuid id;
        const std::shared_ptr<RSACryptoBase> key;
    };

    // The gate of the administration operations that need no master key: a logged-in user who
    // is an administrator. Throws LoggedOutUserException, then UserException "The user doesn't
    // have access to this operation!".
    void RequireAdministrator() const;
    // DeleteUser and DeleteGroup. The principal's share records go in one batch committed before
    // the principal itself is deleted, and the file-system actor learns of each revoked share
    // only after that commit: a refusal or failure up to the commit leaves every record and hint
    // as it was; a failure after it leaves the principal, holding fewer shares, for a retry.
    void DeletePrincipal(const PrincipalKey& key, bool isUser);
    // Hands the logged-in user's shares to the file-system actor (when one is set).
    void RefreshUserShares();
    // A notice line of the actor's logger, composed only when notices are logged.
    template <typename... Parts>
    void LogNotice(const Parts&... parts) const;

    // The retry of an update whose handling timed out or lost its connection.
    void ScheduleRemoteUpdateRetry(const std::shared_ptr<MetaStoreRemoteUpdate>& update,
                                   std::int64_t delayMs, const std::exception& failure);
    // The root share: the whole filespace with full rights under the share key.
    ShareAccess MakeRootShare(const SecureString& shareKey) const;
    // A key object of its own over the user's key pair, for holders that may outlive the login.
    static std::shared_ptr<RSACryptoBase> CopyUserKey(const UserCryptoConfig& crypto,
                                                      FilespaceVersion version);

    PasswordComplexity passwordComplexity;
    std::shared_ptr<LoggedInUser> currentUser;
    std::unique_ptr<AwaitingSnapshotTupleKeyStore> keyStore;
    std::shared_ptr<PrincipalKeyValueHelper> records;
    std::unique_ptr<UserSessionHelper> sessionHelper;
    std::unique_ptr<AccessManager> accessManager;
    std::unique_ptr<ClientPrincipalManagerImpl> principalManager;
    EventHandlers<> userDeletedHandlers;
    EventHandlers<bool> adminChangedHandlers;
    std::shared_ptr<FileSystemConfig> filespaceConfig;
    ActorRef fileSystem;
    ActorRef staleMetadata;
    FilespaceVersion filespaceVersion;
    KeyStackVersion keyStackVersion;
    std::string filespaceName;
    NodeId nodeId;
    // Held by the handlers of share and principal changes for their whole run.
    Mutex mutex;
    bool isAdmin = false;
    // A login waits for the hub between its refusal of a second login and the moment its user
    // becomes current; these let it refuse a concurrent login and notice a logout meanwhile.
    bool loginInProgress = false;
    std::uint64_t logoutCount = 0;
};

template <typename... Parts>
void UserSessionActor::LogNotice(const Parts&... parts) const
{
    if (GetLogger().IsEnabled(LogLevel::Notice))
    {
        GetLogger().Log(LogLevel::Notice, parts...);
    }
}

} // namespace Auth::V6
