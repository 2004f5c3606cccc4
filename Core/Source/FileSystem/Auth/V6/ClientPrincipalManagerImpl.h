#pragma once

#include "Actors/ActorRef.h"
#include "Common/BasicTypes/Version.h"
#include "Common/FileSpace/FilespaceVersion.h"
#include "FileSystem/Auth/SessionInfoProvider.h"
#include "FileSystem/Auth/V6/CommonPrincipalManager.h"
#include "FileSystem/Auth/V6/PrincipalManagerBase.h"

#include <memory>
#include <string>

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
    using PrincipalIds = CommonPrincipalManager::PrincipalIds;

    explicit ClientPrincipalManagerImpl(const ClientPrincipalManagerParams& params);
    ~ClientPrincipalManagerImpl() override;

    void ResetPrincipalCache() override;
    CreatedLogin CreateSsoUser(const SsoUserParams& params) override;
    CreatedLogin CreateSsoGroup(const GroupParams& params) override;
    // Refuses the logged-in user's own principal (names and providers ignoring case).
    void DeleteUser(const PrincipalKey& key) const override;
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
