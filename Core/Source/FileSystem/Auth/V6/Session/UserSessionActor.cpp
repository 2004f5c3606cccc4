/*
 * Keeps a logged-in user's session in step with changes to the principal records and hands out key
 * objects. Remote updates enter through OnRemoteUpdates, are sorted by record kind in
 * HandleRemoteUpdate and reach one handler each, which refreshes the shares, the key material or
 * the user's name and administrator flag. The handlers work on the shared currentUser, and two
 * refresh paths hold the actor mutex while they do. Changes of the administrator flag and the
 * deletion of the user go out to the registered handlers. The key lookups at the end prefer the
 * user's own key and otherwise go through the master key.
 */
#include "FileSystem/Auth/V6/UserSessionActor.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/Log/Logger.h"
#include "ConfigManager/FileSystemConfig.h"
#include "ConfigManager/Setting.h"
#include "Crypto/CryptoException.h"
#include "Crypto/RSACryptoHelper.h"
#include "FileSystem/Auth/AccessEntryKeys.h"
#include "FileSystem/Auth/AccessManager.h"
#include "FileSystem/Auth/RemoteUpdateRetry.h"
#include "FileSystem/Auth/UserSessionHelper.h"
#include "FileSystem/Auth/UserSessionStop.h"
#include "FileSystem/Auth/V6/PrincipalManagerHelpers/PrincipalKeyValueHelper.h"
#include "FileSystem/Common/UserCrypto/UserCryptoConfig.h"
#include "KeyStore/Wrappers/AwaitingTupleKeyStore.h"

#include <boost/uuid/uuid_io.hpp>
#include <openssl/crypto.h>

#include <algorithm>
#include <utility>

namespace Auth::V6 {

namespace {

// The record kinds of the principal key space whose remote changes concern the session.
constexpr std::uint8_t ShareRecordKind = 2;
constexpr std::uint8_t SsoKeyRecordKind = 4;
constexpr std::uint8_t PrincipalChangeRecordKind = 8;
// The operation byte of a remote update.
constexpr std::uint8_t WrittenRecord = 1;
constexpr std::uint8_t DeletedRecord = 2;

// Holds the actor mutex for a scope; released on every way out.
class MutexHold
{
public:
    explicit MutexHold(Mutex& mutex)
        : mutex(mutex)
    {
        mutex.Lock();
    }
    ~MutexHold() { mutex.Unlock(); }

    // A copy would unlock the same mutex a second time when it is destroyed, so copying is ruled
    // out.
    MutexHold(const MutexHold&) = delete;
    MutexHold& operator=(const MutexHold&) = delete;

private:
    Mutex& mutex;
};

// Asks for the user key and takes a CryptoException as the answer no; any other exception passes
// through to the caller.
bool HoldsOwnKey(const UserCryptoConfig& crypto)
{
    try
    {
        crypto.GetUserKey();
        return true;
    }
    catch (const CryptoException&)
    {
        return false;
    }
}

ClientPrincipalManagerParams
MakeManagerParams(const UserSessionActorParams& params,
                  std::shared_ptr<const PrincipalKeyValueHelper> records,
                  const SessionInfoProvider* session, const PrincipalManagerOwner* owner)
{
    ClientPrincipalManagerParams managerParams;
    managerParams.filespaceVersion = params.filespaceVersion;
    managerParams.recordHelper = std::move(records);
    managerParams.nodeId = params.nodeId;
    managerParams.sessionInfo = session;
    managerParams.owner = owner;
    managerParams.keyStore = params.keyStore;
    managerParams.metaStore = params.metaStore;
    managerParams.serverSession = params.serverSession;
    managerParams.principalService = params.principalService;
    managerParams.serverCrypto = params.serverCrypto;
    managerParams.scramEnabled = params.scramEnabled;
    return managerParams;
}

} // namespace

// Builds a separate key object by exporting the user's key as text and reading that text back in,
// so the caller does not share the object held in the session's key material.
std::shared_ptr<RSACryptoBase> UserSessionActor::CopyUserKey(const UserCryptoConfig& crypto,
                                                             FilespaceVersion version)
{
    auto [publicKey, privateKeyText] = crypto.GetUserKey().ExportKeys();
    const SecureString privateKey(privateKeyText.data(), privateKeyText.size());
    // The exported text is an ordinary buffer, so it is wiped as soon as the SecureString has its
    // contents; the wipe has to come after that construction.
    OPENSSL_cleanse(privateKeyText.data(), privateKeyText.size());
    return RSACryptoHelper::Create(privateKey, version);
}

void ThrowInvalidRole(const std::string& role)
{
    THROW_EXCEPTION(InvalidArgumentException("Role \"" + role + "\" is invalid"));
}

// Members are initialised in the order the class declares them, not in the order of this list. The
// initialisers depend on it: records must come before sessionHelper and principalManager, and
// keyStore before accessManager. The principal manager receives this actor twice, as session and
// as owner.
UserSessionActor::UserSessionActor(const UserSessionActorParams& params)
    : keyStore(std::make_unique<AwaitingSnapshotTupleKeyStore>(params.keyStore))
    , records(std::make_shared<PrincipalKeyValueHelper>())
    , sessionHelper(std::make_unique<UserSessionHelper>(
          *this, params.keyStore, params.staleMetadata, records->GetPrincipalSpaceRange(),
          params.filespaceVersion))
    , accessManager(std::make_unique<AccessManager>(this, keyStore.get()))
    , principalManager(std::make_unique<ClientPrincipalManagerImpl>(
          MakeManagerParams(params, records, this, this)))
    , staleMetadata(params.staleMetadata)
    , filespaceVersion(params.filespaceVersion)
    , keyStackVersion(MakeKeyStackVersion(params.filespaceVersion))
    , filespaceName(params.filespaceName)
    , nodeId(params.nodeId)
    , mutex(this)
{
    if (filespaceVersion < FilespaceVersion::V4)
    {
        // Only filespaces below V4 get this object; from V4 on filespaceConfig keeps its initial
        // state.
        filespaceConfig = std::make_shared<FileSystemConfig>(params.filespaceId, params.keyStore,
                                                             keyStackVersion);
    }
}

// Defined here because destroying the unique_ptr members needs their complete types, which the
// includes above supply.
UserSessionActor::~UserSessionActor() = default;

void UserSessionActor::OnStart()
{
    sessionHelper->Start();
}

void UserSessionActor::StopChildren()
{
    // The logout runs while the child actors have not yet been stopped; the base class call that
    // stops them has to stay last.
    LogoutAtStop(GetLogger(), [this] { Logout(); });
    CallableActor::StopChildren();
}

void UserSessionActor::RevokeAccess(const FileId& entry,
                                    std::unique_ptr<std::vector<boost::uuids::uuid>> principals)
{
    accessManager->RevokeFileAccess(entry, std::move(principals));
}

void UserSessionActor::OnRemoteUpdates(MetaStoreTransaction transaction)
{
    for (const std::shared_ptr<MetaStoreRemoteUpdate>& update : transaction)
    {
        // The try sits inside the loop so that one failing update is logged and the remaining
        // updates of the transaction are still handled.
        try
        {
            HandleRemoteUpdate(update);
        }
        catch (const std::exception& error)
        {
            GetLogger().Log(LogLevel::Error, "Failed to handle a remote update of key ",
                            update->key.ToString(), ": ", error.what());
        }
    }
}

void UserSessionActor::HandleRemoteUpdate(const std::shared_ptr<MetaStoreRemoteUpdate>& update)
{
    // With nobody logged in, the update is dropped and not kept for a later login.
    if (!currentUser)
    {
        return;
    }
    // The handlers may await; a logout meanwhile must not free the user they work for.
    const std::shared_ptr<LoggedInUser> user = currentUser;
    try
    {
        records->GetKeySpace(update->key);
        switch (records->GetKeyKind(update->key))
        {
        case ShareRecordKind:
            HandleShareUpdate(update->key);
            break;
        case SsoKeyRecordKind:
            HandleSsoKeyUpdate(update->kind, update->value);
            break;
        case PrincipalChangeRecordKind:
            HandlePrincipalUpdate(update->kind, update->key);
            break;
        default:
            break;
        }
    }
    catch (const LoggedOutUserException&)
    {}
    catch (const TimeoutException& error)
    {
        // Timeouts and transport failures are put off and tried again, each with its own delay. A
        // logout during the handling ends it silently, and every other exception goes up to
        // OnRemoteUpdates, which logs it without a retry.
        ScheduleRemoteUpdateRetry(update, TimeoutRetryMs, error);
    }
    catch (const TransportException& error)
    {
        ScheduleRemoteUpdateRetry(update, TransportRetryMs, error);
    }
}

void UserSessionActor::ScheduleRemoteUpdateRetry(
    const std::shared_ptr<MetaStoreRemoteUpdate>& update, std::int64_t delayMs,
    const std::exception& failure)
{
    // The qualification is needed: an unqualified call would find this member function and not the
    // free function of the same name.
    Auth::ScheduleRemoteUpdateRetry(*this, update, delayMs, failure);
}

void UserSessionActor::HandleShareUpdate(const ConstTuple& key)
{
    // Held until the method returns, so the shares are refreshed under the mutex as well.
    const MutexHold hold(mutex);
    const bool tracing = GetLogger().IsEnabled(LogLevel::Trace);
    if (tracing)
    {
        GetLogger().Log(LogLevel::Trace, "Handleshare Begin");
    }
    const boost::uuids::uuid principal = GetKeyPrincipalId(key);
    // The user's own id is compared first; the group ids are looked up only when it differs. A
    // share record for a principal that is neither the user nor one of its groups causes no
    // refresh.
    bool concernsUser = principal == GetCurrentUser()->principal.id;
    if (!concernsUser)
    {
        const ClientPrincipalManagerImpl::PrincipalIds groups =
            principalManager->GetCurrentUserGroupIds();
        concernsUser = std::find(groups.begin(), groups.end(), principal) != groups.end();
    }
    if (concernsUser)
    {
        RefreshUserShares();
    }
    if (tracing)
    {
        GetLogger().Log(LogLevel::Trace, "Handleshare End");
    }
}

void UserSessionActor::HandleSsoKeyUpdate(std::uint8_t operation, const std::optional<Tuple>& value)
{
    // Only a written record that carries a value is used. A deletion, or an update without a
    // value, leaves the loaded key as it is.
    if (operation != WrittenRecord || !value)
    {
        return;
    }
    const std::shared_ptr<LoggedInUser> user = GetCurrentUser();
    const SecureString masterKey = GetMasterKey();
    const EncryptedData privateKey = records->GetSsoKeyRecordPrivateKey(*value);
    if (!user->cryptoConfig)
    {
        THROW_EXCEPTION(InvalidStateException("The logged in user has no key material"));
    }
    user->cryptoConfig->LoadFilespaceKey(masterKey, privateKey, filespaceVersion);
}

// The principal manager judges what the change means for the session. NoChange ends here,
// CurrentUserChanged refreshes the user and then the shares, and any other result refreshes the
// shares alone. For example, operation 2 with CurrentUserChanged notifies the deletion handlers
// and refreshes nothing, while operation 1 with the same result runs both refreshes.
void UserSessionActor::HandlePrincipalUpdate(std::uint8_t operation, const ConstTuple& key)
{
    const std::uint8_t change = principalManager->OnPrincipalChanged(operation, key);
    if (change == ClientPrincipalManagerImpl::NoChange)
    {
        return;
    }
    if (change == ClientPrincipalManagerImpl::CurrentUserChanged)
    {
        if (operation == DeletedRecord)
        {
            // The user stays logged in: what follows is the handlers' owner's decision.
            LogNotice("The current user was deleted by an administrator!");
            userDeletedHandlers.Notify();
            return;
        }
        RefreshCurrentUser();
    }
    RefreshUserShares();
}

// Brings the session's copy of the user up to date in three steps: name, missing key pair,
// administrator flag. The mutex is released on return, so the share refresh that
// HandlePrincipalUpdate runs next is outside it.
void UserSessionActor::RefreshCurrentUser()
{
    const MutexHold hold(mutex);
    const Tuple record = principalManager->GetCurrentUserRecord();
    const std::shared_ptr<LoggedInUser> user = GetCurrentUser();

    const std::string name = records->GetPrincipalRecordName(record);
    if (name != user->principal.key.name)
    {
        user->principal.key.name = name;
        LogNotice("The current user was renamed to ", name, " by an administrator!");
    }

    // A single sign-on user who logged in before it had a key pair gets it here, opened with the
    // single sign-on key its key material holds.
    if (user->cryptoConfig && !HoldsOwnKey(*user->cryptoConfig) &&
        records->HasPrincipalRecordCrypto(record))
    {
        const PrincipalCryptoData crypto = records->GetPrincipalRecordCrypto(record);
        user->cryptoConfig->LoadUserKeyFromBlocks(crypto.ssoPrivateKey, filespaceVersion);
    }

    // The flag is derived from the master key: a non-empty one means administrator. If isAdmin is
    // false and a key is now found, admin becomes true and the handlers receive true; if both
    // agree, the method ends without a notice.
    const bool admin = !principalManager->LoadMasterKey().empty();
    if (admin == isAdmin)
    {
        return;
    }
    // Stored before the handlers run, so one that reads the flag during the notification finds the
    // new value.
    isAdmin = admin;
    LogNotice(admin ? "The current user was promoted to an administrator!"
                    : "The current user was demoted to a regular user!");
    adminChangedHandlers.Notify(admin);
}

void UserSessionActor::RefreshUserShares()
{
    // Passes on the complete result of GetUserShares, not just the entry that changed.
    sessionHelper->NotifyAccessChange(GetUserShares());
}

void UserSessionActor::AddUserDeletedHandler(const std::shared_ptr<EventHandlerBase<>>& handler)
{
    userDeletedHandlers.Add(handler);
}

void UserSessionActor::RemoveUserDeletedHandler(const std::shared_ptr<EventHandlerBase<>>& handler)
{
    userDeletedHandlers.Remove(handler);
}

void UserSessionActor::AddAdminChangedHandler(
    const std::shared_ptr<EventHandlerBase<bool>>& handler)
{
    adminChangedHandlers.Add(handler);
}

void UserSessionActor::RemoveAdminChangedHandler(
    const std::shared_ptr<EventHandlerBase<bool>>& handler)
{
    adminChangedHandlers.Remove(handler);
}

// Detection alone changes nothing here; the session reacts in OnStaleMetadataInvalidated by
// fetching the authorisation range again.
void UserSessionActor::OnStaleMetadataDetected()
{}

void UserSessionActor::OnStaleMetadataInvalidated()
{
    sessionHelper->FetchAuthRange();
}

void UserSessionActor::Reconfigure(const Config::SettingList& settings)
{
    // Settings are applied in list order, and those of other sections are skipped without an
    // error.
    for (const Config::Setting& setting : settings)
    {
        if (setting.section == PasswordComplexitySection)
        {
            passwordComplexity.ApplySetting(setting.name, setting);
        }
    }
}

Config::EffectiveConfigMap UserSessionActor::GetEffectiveConfig() const
{
    return {};
}

Config::ConfigApplyStatusList UserSessionActor::GetConfigStatus() const
{
    return {};
}

// Returns id and key pairs in the order of the request, but possibly fewer than were asked for, so
// callers must match by id and not by position.
UserCryptoProvider::CryptoStores
UserSessionActor::GetCryptoStores(const std::vector<boost::uuids::uuid>& principals) const
{
    const std::shared_ptr<LoggedInUser> user = GetCurrentUser();
    CryptoStores stores;
    std::optional<SecureString> masterKey;
    for (const boost::uuids::uuid& id : principals)
    {
        if (id == user->principal.id && user->cryptoConfig)
        {
            stores.emplace_back(id, CopyUserKey(*user->cryptoConfig, filespaceVersion));
            continue;
        }
        // Fetched on first need and then reused. For the user's own id followed by two groups, the
        // first comes from the session's key, the second loads the master key and the third reuses
        // it; a request for the own id alone does not need it when key material is present.
        if (!masterKey)
        {
            masterKey = GetMasterKey();
        }
        // A UserException costs only this one id. The master key is fetched outside the try, so a
        // failure there ends the whole call.
        try
        {
            stores.emplace_back(id, principalManager->GetPrincipalCryptoById(*masterKey, id));
        }
        catch (const UserException&)
        {
            if (GetLogger().IsEnabled(LogLevel::Debug))
            {
                GetLogger().Log(LogLevel::Debug, "Unable to get crypto for principal id ",
                                boost::uuids::to_string(id));
            }
        }
    }
    return stores;
}

std::shared_ptr<RSACryptoBase>
UserSessionActor::GetRootUserCrypto(const boost::uuids::uuid& id) const
{
    // Fetched on every call, even when the id is the current user's own; there is no shortcut as
    // in GetCryptoStores.
    const SecureString masterKey = GetMasterKey();
    return principalManager->FindPrincipalCryptoById(masterKey, id);
}

UserSessionActor::RootUserCryptoProvider::RootUserCryptoProvider(const boost::uuids::uuid& id,
                                                                 std::shared_ptr<RSACryptoBase> key)
    : id(id)
    , key(std::move(key))
{}

UserCryptoProvider::CryptoStores UserSessionActor::RootUserCryptoProvider::GetCryptoStores(
    const std::vector<boost::uuids::uuid>&) const
{
    // The requested ids are not looked at: the answer is the one pair given at construction.
    return {{id, key}};
}

std::shared_ptr<RSACryptoBase> UserSessionActor::RootUserCryptoProvider::GetRootUserCrypto(
    const boost::uuids::uuid& principal) const
{
    // Taking the front is valid because GetCryptoStores returns exactly one pair; the key is the
    // same whichever principal is asked for.
    return GetCryptoStores({principal}).front().second;
}

} // namespace Auth::V6
