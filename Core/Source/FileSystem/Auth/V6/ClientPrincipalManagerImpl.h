#pragma once

#include "Actors/ActorRef.h"
#include "Common/BasicTypes/Version.h"
#include "Common/FileSpace/FilespaceVersion.h"
#include "Crypto/EncryptedData.h"
#include "Crypto/RSACryptoHelper.h"
#include "FileSystem/Auth/SessionInfoProvider.h"
#include "FileSystem/Auth/V6/CommonPrincipalManager.h"
#include "FileSystem/Auth/V6/PrincipalManagerBase.h"
#include "KeyStore/Common/KeyValue.h"
#include "KeyStore/Common/TupleWriteBatch.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

class AESCrypto;
class ServerCryptoConfig;

namespace Auth::V6 {

class ClientPrincipalCache;
class PrincipalKeyValueHelper;

// The one question the principal manager asks its owner, the user-session actor.
class PrincipalManagerOwner
{
public:
    virtual ~PrincipalManagerOwner() = default;
    // Whether the logged-in user is an administrator.
    virtual bool IsAdmin() const = 0;
};

// What the user-session actor builds its principal manager from.
struct ClientPrincipalManagerParams
{
    FilespaceVersion filespaceVersion;
    std::shared_ptr<const PrincipalKeyValueHelper> recordHelper;
    // The node id this client writes under.
    NodeId nodeId;
    // The owner's views; both outlive the manager.
    const SessionInfoProvider* sessionInfo = nullptr;
    const PrincipalManagerOwner* owner = nullptr;
    // The metadata-store actor (TupleKeyStore), the metadata store for stored procedures
    // (SyncStore), the hub session and the principal service (RemotePrincipalManager).
    ActorRef keyStore;
    ActorRef metaStore;
    ActorRef serverSession;
    ActorRef principalService;
    // Its public key encrypts the stored keys of SCRAM records.
    std::shared_ptr<const ServerCryptoConfig> serverCrypto;
    // False: no SCRAM record is written for a password.
    bool scramEnabled = true;
};

// The client's principal manager for filespaces below version 7: the one object through which
// the user session reads and changes users, groups, memberships and the logged-in user's records.
// It owns the principal cache; every operation first has the cache load all principals
// (CheckLoaded) or only the logged-in user's login items (CheckUnlockable), and every change
// reaches the hub through the cache.
//
// Not thread-safe: runs on the owning actor's fiber. An operation that waits for the hub
// suspends that fiber, and the actor may meanwhile run OnPrincipalChanged, which marks the cache
// stale: the suspended load then does not end loaded and the next operation loads again.
//
// Refusals of its own are InvalidArgumentException "Cannot rename root user" and "It is not
// allowed to delete your own user."; the lookups' and the cache's errors pass unchanged.
class ClientPrincipalManagerImpl : public PrincipalManagerBase, public CommonPrincipalManager
{
public:
    // The refusal of single sign-on operations while this session lacks the single sign-on keys.
    static constexpr const char* SynchronizingUsers =
        "System is synchronizing users. Operation failed. Please try again later.";

    using PrincipalIds = CommonPrincipalManager::PrincipalIds;

    explicit ClientPrincipalManagerImpl(const ClientPrincipalManagerParams& params);
    ~ClientPrincipalManagerImpl() override;

    // --- Crypto unlock and the filespace key entries ---
    std::unique_ptr<LoggedInUser> CryptoUnlock(const UserCredentials& credentials) const override;
    // Compares lengths, then the bytes in constant time.
    void CheckCurrentUserSsoToken(const SecureString& token) const override;

    void ResetPrincipalCache() override;
    CreatedLogin CreateSsoUser(const SsoUserParams& params) override;
    CreatedLogin CreateSsoGroup(const GroupParams& params) override;
    // Refuses the logged-in user's own principal (names and providers ignoring case).
    void DeleteUser(const PrincipalKey& key) const override;
    // The refusal of DeleteUser for the logged-in user's own principal, for callers that must
    // know it before they change anything else: InvalidArgumentException "It is not allowed to
    // delete your own user.".
    void RefuseOwnUser(const PrincipalKey& key) const;
    void DeleteGroup(const PrincipalKey& key) const override;
    PrincipalInfoList ListUsers() const override;
    PrincipalInfoList ListGroups() const override;
    PrincipalInfo GetPrincipalInfoById(const boost::uuids::uuid& id) override;
    PrincipalInfo GetPrincipalInfo(const PrincipalKey& key) override;
    // Related ids without a record are logged as warnings and left out.
    PrincipalDetails GetPrincipalDetails(const PrincipalKey& key) override;
    // Refuses the root user (a user of the default provider named root in any letter case).
    void RenamePrincipal(const PrincipalKey& key, const std::string& newName) const override;
    boost::uuids::uuid GetPrincipalId(const PrincipalKey& key) override;
    // Answers from the login items when they hold the root user; loads everything otherwise.
    boost::uuids::uuid GetRootUserId() override;
    PrincipalKey GetPrincipalKeyById(const boost::uuids::uuid& id) override;
    void AddSsoUserToGroup(const PrincipalKey& user, const PrincipalKey& group) const override;
    void RemoveFromGroup(const PrincipalKey& user, const PrincipalKey& group) const override;
    PrincipalIds GetCurrentUserGroupIds() override;
    using CommonPrincipalManager::GetGroupIds;
    PrincipalIds GetGroupIds(const boost::uuids::uuid& userId) const override;
    // The ids of the group's members, in key order; no readiness check of its own.
    PrincipalIds GetMemberIds(const boost::uuids::uuid& groupId) override;
    std::uint8_t OnPrincipalChanged(std::uint8_t changeType, const ConstTuple& changedKey) override;
    Tuple GetCurrentUserRecord() override;

    PrincipalInfoList ListPrincipalsInfo(PrincipalType type) const override;

    // --- Creations, administrators, memberships and principals' keys ---
    // A new password user (CreateUser: by an administrator, whose master key it must be; the
    // root user: with the new filespace's master key). Refuses an empty password first
    // (CryptoException with "Cannot create user without a password"), then a name or provider
    // the rules refuse, the provider "sso" (CreateSsoUser makes those) and a name that is taken;
    // nothing is written before the hub creates the principal record and its SCRAM record.
    CreatedLogin CreateRootUser(const SecureString& masterKey, const UserParams& params) override;
    CreatedLogin CreateUser(const SecureString& masterKey, const UserParams& params) override;
    // A new group: a key pair, escrowed under the master key; no password, no SCRAM record.
    CreatedLogin CreateGroup(const SecureString& masterKey, const GroupParams& params) override;
    // Gives a single sign-on principal without keys a key pair; nothing for other principals.
    // Throws InvalidStateException "System is synchronizing users. ..." while this session holds
    // no single sign-on key.
    void EnsurePrincipalKeys(const PrincipalKey& key) override;
    // Grants or revokes the administrator role. Refuses the root user, a single sign-on
    // principal while this session holds no single sign-on key, and the logged-in user, in that
    // order; a wrong master key fails before anything is written.
    void SetAdmin(const PrincipalKey& key, const SecureString& masterKey, bool admin) override;
    // The master key the logged-in user's record holds; empty for a user who is no
    // administrator.
    SecureString LoadMasterKey() override;
    // UserException "Principal <name> cannot be part of a group with a different provider".
    void AddUserToGroup(const SecureString& masterKey, const PrincipalKey& user,
                        const PrincipalKey& group) const override;
    // The principal's key pair opened with the master key; null for a principal that has none
    // (a single sign-on principal before its first key). A wrong master key throws the crypto
    // layer's exception.
    std::unique_ptr<RSACryptoHelper> GetPrincipalCrypto(const SecureString& masterKey,
                                                        const PrincipalKey& key) override;
    std::unique_ptr<RSACryptoHelper> GetPrincipalCryptoById(const SecureString& masterKey,
                                                            const boost::uuids::uuid& id) override;
    // As GetPrincipalCryptoById, answered from the login items when they hold the principal.
    std::unique_ptr<RSACryptoHelper> FindPrincipalCryptoById(const SecureString& masterKey,
                                                             const boost::uuids::uuid& id) override;
    // The private keys of the logged-in user's groups, from the membership records.
    std::vector<GroupCryptoKey> LoadGroupKeys() override;
    // The same for a single sign-on user, through the single sign-on key; groups without keys,
    // and every group while this session holds no single sign-on key, are left out.
    std::vector<GroupCryptoKey> LoadSsoGroupKeys() override;

    // --- Passwords, login information, SCRAM records and the single sign-on keys ---
    // WrongCredentialsException when the password does not open the user's protected key.
    void CheckCurrentUserPassword(const SecureString& password) override;
    // Checks the old password first: a wrong one writes nothing. Clears the password-change
    // flag.
    void ChangeCurrentUserPassword(const SecureString& oldPassword,
                                   const SecureString& newPassword) override;
    void ResetUserPassword(const SecureString& masterKey, const UserCredentials& credentials,
                           bool changeRequired) override;
    PrincipalLoginInfo GetPrincipalLoginInfo(const SecureString& masterKey,
                                             const PrincipalKey& key) override;
    PrincipalLoginInfo GetCurrentUserLoginInfo() override;
    void SetPrincipalLoginInfo(const SecureString& masterKey, const PrincipalKey& key,
                               const PrincipalLoginInfo& info) override;
    // Keeps the stored password-change flag whatever `info` says.
    void SetCurrentUserLoginInfo(const PrincipalLoginInfo& info) override;
    bool IsPasswordChangeRequired() override;
    // Rewrites the principal's SCRAM record for the password: the logged-in user's only when the
    // password opens the user's key (WrongCredentialsException otherwise), another principal's
    // only for an administrator (UserException "The user doesn't have access to this
    // operation!" otherwise).
    void UpdateScramRecord(const PrincipalKey& key, const SecureString& password) override;
    // The logged-in user's single sign-on key pair, config key and single sign-on private key;
    // null or empty when the user holds none.
    const RSACryptoHelper* GetSsoCrypto() const override;
    SecureString GetConfigKey() const override;
    SecureString GetSsoPrivateKey() const override;
    // Creates the single sign-on key pair and its two records once per filespace; nothing when
    // they exist. InvalidArgumentException for an empty key.
    void CreateSsoKeys(const SecureString& configKey, const SecureString& masterKey) override;
    // Stores the single sign-on private key encrypted under the single sign-on key through the
    // hub's "SetFilespaceKey". InvalidStateException "System is synchronizing users. ..." while
    // this session holds no single sign-on private key.
    void StoreSsoFilespaceKey(const SecureString& ssoKey) override;
    // The escrowed single sign-on private key of the filespace; false when there is none yet.
    bool ReadSsoKeyRecord(EncryptedData& encryptedPrivateKey) const;

    // The SCRAM record of a principal for a password, its stored key encrypted for the hub;
    // empty when SCRAM records are off.
    virtual KeyValue MakeScramRecord(const boost::uuids::uuid& id,
                                     const SecureString& password) const;
    // The common manager's listing, with the administrator flag and the encrypted login
    // information for a logged-in administrator.
    PrincipalInfo MakePrincipalInfo(const ConstTuple& key, const ConstTuple& value) const override;

    // The root user: a user of the default provider whose name is "root" ignoring case.
    static bool IsRootUser(const PrincipalKey& key);
    // Providers, then names, equal ignoring case; the kind is not compared.
    static bool IsSamePrincipal(const PrincipalKey& first, const PrincipalKey& second);

    ClientPrincipalCache& GetPrincipalCache() const { return *cache; }

protected:
    FilespaceVersion GetFilespaceVersion() const { return filespaceVersion; }
    const AESCrypto& GetAesCrypto() const { return *aesCrypto; }
    const SessionInfoProvider& GetSessionInfo() const { return *sessionInfo; }
    const PrincipalManagerOwner& GetOwner() const { return *owner; }
    const std::shared_ptr<const ServerCryptoConfig>& GetServerCrypto() const
    {
        return serverCrypto;
    }
    const ActorRef& GetKeyStore() const { return keyStore; }
    const ActorRef& GetMetaStore() const { return metaStore; }
    const ActorRef& GetServerSession() const { return serverSession; }
    bool IsScramEnabled() const { return scramEnabled; }

private:
    // --- Steps of the crypto unlock ---
    std::unique_ptr<LoggedInUser> DoPasswordCryptoUnlock(const UserCredentials& credentials,
                                                         const PrincipalCryptoRecord& record) const;
    // Tries every filespace key entry; the last one that opens wins.
    std::unique_ptr<LoggedInUser> DoSsoCryptoUnlock(const UserCredentials& credentials,
                                                    const PrincipalCryptoRecord& record) const;
    std::vector<FilespaceKeyEntry> LoadFsKeyEntries() const;
    // The config key encrypted with the single sign-on public key; InvalidStateException
    // "No config key" when its record is absent.
    std::string LoadConfigKeyBySsoKey() const;
    static std::unique_ptr<LoggedInUser>
    MakeLoggedInUser(const PrincipalCryptoRecord& record, const boost::uuids::uuid& id,
                     std::unique_ptr<UserCryptoConfig> configuration);

    // --- Record builders and steps of the key and password operations ---
    CreatedLogin DoCreateUser(const SecureString& masterKey, const UserParams& params);
    // InvalidArgumentException for the provider "sso" in any letter case.
    static void RefuseSsoProvider(const PrincipalKey& key);
    // The principal record, with a new key pair for a single sign-on principal that has none
    // (second: whether one was added).
    std::pair<KeyValue, bool> LoadRecordForUpdate(const PrincipalKey& key);
    std::string MakeAdminField(const RSACryptoHelper& keyPair, const SecureString& masterKey,
                               bool admin) const;
    SecureString LoadMasterKeyUnchecked() const;
    // UserException "The user doesn't have access to this operation!" unless the key is the
    // logged-in administrator's master key.
    void RequireCurrentMasterKey(const SecureString& masterKey) const;
    Tuple LoadCurrentUserRecord() const;
    // The escrowed private key of a principal record; empty when the record has none.
    SecureString OpenPrivateKey(const ConstTuple& value, const SecureString& masterKey) const;
    std::unique_ptr<RSACryptoHelper> OpenPrincipalCrypto(const ConstTuple& value,
                                                         const SecureString& masterKey) const;
    std::shared_ptr<UserCryptoConfig> RequireUserCryptoConfig() const;
    const RSACryptoHelper& RequireSsoCrypto() const;
    PrincipalCryptoData MakeSsoPrincipalCryptoData(const UserCryptoConfig& configuration) const;
    // keyPair may be null where the login information is stored in plain.
    PrincipalLoginInfo ReadLoginInfo(const RSACryptoBase* keyPair, const ConstTuple& value) const;
    void WritePrincipalLoginInfo(const ConstTuple& key, const ConstTuple& value,
                                 const RSACryptoBase* keyPair, const PrincipalLoginInfo& info,
                                 const KeyValue& scram) const;
    void WriteLoginRecords(const PrincipalKey& key, const RSACryptoBase& keyPair,
                           const std::string& protectedPrivateKey, const SecureString& password,
                           bool changeRequired);
    std::unique_ptr<TupleIterator> ReadSsoKeyRecordIterator() const;
    void CommitWriteBatch(std::shared_ptr<TupleWriteBatch> batch) const;
    static Tuple MakeSetFilespaceKeyArgs(const ConstTuple& encryptedKey, std::uint8_t number);

    const std::unique_ptr<ClientPrincipalCache> cache;
    const FilespaceVersion filespaceVersion;
    const std::unique_ptr<AESCrypto> aesCrypto;
    const std::shared_ptr<const ServerCryptoConfig> serverCrypto;
    const SessionInfoProvider* const sessionInfo;
    const PrincipalManagerOwner* const owner;
    const ActorRef keyStore;
    const ActorRef metaStore;
    const ActorRef serverSession;
    const bool scramEnabled;
};

} // namespace Auth::V6
