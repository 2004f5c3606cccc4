// Creating users and groups, key pairs of single sign-on principals, the administrator role and
// the master key, memberships, and opening principals' private keys for an administrator.

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/Unicode/CaseFolding.h"
#include "Crypto/AESCrypto.h"
#include "Crypto/CryptoException.h"
#include "Crypto/RSACryptoHelper.h"
#include "FileSystem/Auth/V6/ClientPrincipalCache.h"
#include "FileSystem/Auth/V6/ClientPrincipalManagerImpl.h"
#include "FileSystem/Auth/V6/PrincipalManagerHelpers/PrincipalKeyValueHelper.h"
#include "FileSystem/Auth/V6/PrincipalManagerHelpers/PrincipalManagerHelper.h"
#include "KeyStore/Common/KeyRangeQuery.h"

#include <openssl/crypto.h>

#include <utility>

namespace Auth::V6 {
namespace ClientPrincipalManagerCreationLocal {

// Must stay in lower case, because IsSsoProvider lower-cases only the provider it is given: "SSO"
// and "Sso" both match.
const char* const SsoProvider = "sso";

bool IsSsoProvider(const PrincipalKey& key)
{
    return ToLowerUtf8(key.provider) == SsoProvider;
}

// Copies the text first and wipes the source afterwards, so the caller's string keeps its length
// but holds zero bytes. OPENSSL_cleanse is used because a compiler may drop a plain memset on a
// buffer that is about to be freed.
SecureString ToSecure(std::string&& text)
{
    SecureString secure(text.data(), text.size());
    OPENSSL_cleanse(text.data(), text.size());
    return secure;
}

} // namespace ClientPrincipalManagerCreationLocal

using namespace ClientPrincipalManagerCreationLocal;

// Skips both preparatory steps of CreateUser: before the filespace's first user there is no
// logged-in administrator whose record could supply a master key to compare with.
CreatedLogin ClientPrincipalManagerImpl::CreateRootUser(const SecureString& masterKey,
                                                        const UserParams& params)
{
    return DoCreateUser(masterKey, params);
}

CreatedLogin ClientPrincipalManagerImpl::CreateUser(const SecureString& masterKey,
                                                    const UserParams& params)
{
    // Has to come first. RequireCurrentMasterKey reads the current user's record from the copy
    // without loading it, and the conflict check needs all principals rather than just the login
    // items.
    GetPrincipalCache().CheckLoaded();
    RequireCurrentMasterKey(masterKey);
    return DoCreateUser(masterKey, params);
}

CreatedLogin ClientPrincipalManagerImpl::DoCreateUser(const SecureString& masterKey,
                                                      const UserParams& params)
{
    // Tested before any key is generated, so a refusal leaves nothing behind.
    if (params.credentials.secret.empty())
    {
        THROW_EXCEPTION(CryptoException("Cryptographic exception."),
                        "Cannot create user without a password");
    }
    // Works on a copy whose kind is forced to user, whatever the caller filled in, so that
    // validation and the conflict check look at the kind that is really stored.
    PrincipalKey key = params.credentials.key;
    key.kind = UserPrincipalType;
    GetPrincipalManagerHelper().ValidateNewPrincipal(key);
    RefuseSsoProvider(key);
    ValidatePrincipalConflict(key);

    CreatedLogin created;
    created.crypto = UserCryptoConfig::WithNewUserKey(params.configKey, GetFilespaceVersion());
    const PrincipalCryptoData crypto = GetPrincipalManagerHelper().MakeUserCryptoData(
        masterKey, params, *created.crypto, GetAesCrypto());
    const Tuple loginInfo = GetPrincipalManagerHelper().MakeLoginInfoTuple(
        created.crypto.get(), params.loginInfo, key.provider);
    created.id = NewPrincipalId();
    const PrincipalKeyValueHelper& records = GetRecordHelper();
    const Tuple recordKey = records.MakePrincipalKey(created.id);
    const Tuple recordValue = records.MakePrincipalRecordValue(key.name, crypto, loginInfo,
                                                               UserPrincipalType, key.provider);
    const KeyValue scram = MakeScramRecord(created.id, params.credentials.secret);
    // A time-out here leaves open whether the user now exists at the service. The cache is
    // invalidated in that case, so the next CheckLoaded fetches the real records before a second
    // attempt is judged.
    GetPrincipalCache().CreatePrincipal(ConstKeyValue{recordKey, recordValue},
                                        ConstKeyValue{scram.key, scram.value}, GetNodeId());
    return created;
}

CreatedLogin ClientPrincipalManagerImpl::CreateGroup(const SecureString& masterKey,
                                                     const GroupParams& params)
{
    GetPrincipalCache().CheckLoaded();
    RequireCurrentMasterKey(masterKey);
    const PrincipalKey key{params.name, params.provider, GroupPrincipalType};
    GetPrincipalManagerHelper().ValidateNewPrincipal(key);
    RefuseSsoProvider(key);
    ValidatePrincipalConflict(key);

    CreatedLogin created;
    // A group has no configuration key of its own, so an empty one is passed where DoCreateUser
    // passes params.configKey.
    created.crypto = UserCryptoConfig::WithNewUserKey(SecureString(), GetFilespaceVersion());
    const PrincipalCryptoData crypto =
        GetPrincipalManagerHelper().MakeGroupCryptoData(masterKey, *created.crypto, GetAesCrypto());
    const Tuple loginInfo = GetPrincipalManagerHelper().MakeLoginInfoTuple(
        created.crypto.get(), params.loginInfo, key.provider);
    created.id = NewPrincipalId();
    const PrincipalKeyValueHelper& records = GetRecordHelper();
    const Tuple recordKey = records.MakePrincipalKey(created.id);
    const Tuple recordValue = records.MakePrincipalRecordValue(key.name, crypto, loginInfo,
                                                               GroupPrincipalType, key.provider);
    // Groups have no password, hence no SCRAM record.
    GetPrincipalCache().CreatePrincipal(ConstKeyValue{recordKey, recordValue}, ConstKeyValue{},
                                        GetNodeId());
    return created;
}

void ClientPrincipalManagerImpl::RefuseSsoProvider(const PrincipalKey& key)
{
    // A record keeps its provider lower-cased, and for "sso" every reader looks for key material
    // and login information where single sign-on principals keep them, not where this creation
    // puts them: such a principal could neither log in nor be read back.
    if (IsSsoProvider(key))
    {
        THROW_EXCEPTION(InvalidArgumentException(
                            "Principals of the provider sso are created by single sign-on"),
                        key.provider);
    }
}

// Returns a private copy of the record, and true if a new key pair was put into that copy. Nothing
// is saved here: after true, the caller must send the copy through UpdatePrincipal or the keys are
// lost. A principal of another provider gives false, an sso one without key material gives true,
// and the same one gives false once the update is stored.
std::pair<KeyValue, bool> ClientPrincipalManagerImpl::LoadRecordForUpdate(const PrincipalKey& key)
{
    const auto record = FindPrincipalRequired(key);
    // Copied out because the callers edit the value and then suspend in a remote call, during
    // which the store may be replaced.
    KeyValue copy(record->GetKey(), record->GetValue());
    const PrincipalKeyValueHelper& records = GetRecordHelper();
    if (!IsSsoProvider(key) || records.HasPrincipalRecordCrypto(copy.value))
    {
        return {std::move(copy), false};
    }
    const std::unique_ptr<UserCryptoConfig> keys =
        UserCryptoConfig::WithNewUserKey(SecureString(), GetFilespaceVersion());
    const PrincipalCryptoData crypto = MakeSsoPrincipalCryptoData(*keys);
    // The type is read from the record itself, so the same code serves users and groups.
    records.SetPrincipalRecordCrypto(
        records.MakePrincipalCryptoTuple(crypto, records.GetPrincipalRecordType(copy.value)),
        copy.value);
    return {std::move(copy), true};
}

// Can be repeated at no cost: once the record has its keys, nothing more is sent. For other
// providers it returns without looking the principal up.
void ClientPrincipalManagerImpl::EnsurePrincipalKeys(const PrincipalKey& key)
{
    GetPrincipalCache().CheckLoaded();
    if (!IsSsoProvider(key))
    {
        return;
    }
    const auto [record, added] = LoadRecordForUpdate(key);
    if (added)
    {
        GetPrincipalCache().UpdatePrincipal(ConstKeyValue{record.key, record.value},
                                            ConstKeyValue{}, GetNodeId());
    }
}

// Grants the role by encrypting the master key to the principal's own key pair, which is rebuilt
// from the escrowed private key. The principal can then recover the master key with its user key,
// as LoadMasterKeyUnchecked does. Taking the role away overwrites that field.
void ClientPrincipalManagerImpl::SetAdmin(const PrincipalKey& key, const SecureString& masterKey,
                                          bool admin)
{
    if (IsRootUser(key))
    {
        THROW_EXCEPTION(InvalidArgumentException(
            "It is not allowed to change the admin role of the root user."));
    }
    // Giving a single sign-on principal its key pair needs the single sign-on key, which this
    // session holds only once the integration's keys exist and were loaded.
    if (IsSsoProvider(key) && GetSsoCrypto() == nullptr)
    {
        THROW_EXCEPTION(InvalidStateException(SynchronizingUsers));
    }
    GetPrincipalCache().CheckLoaded();
    // With admin false, this would remove the master key from the very record from which the
    // session reads it.
    if (IsSamePrincipal(GetSessionInfo().GetPrincipal().key, key))
    {
        THROW_EXCEPTION(InvalidArgumentException(
            "It is not allowed to change the admin role of the current user."));
    }
    // Whether keys were added does not matter here, since the record is sent in either case and
    // new keys travel in the same update as the admin field.
    auto [record, added] = LoadRecordForUpdate(key);
    static_cast<void>(added);
    // A wrong master key shows up at this point, when the decrypted text is read as a key, and so
    // before the admin field is touched.
    const std::unique_ptr<RSACryptoHelper> keyPair =
        RSACryptoHelper::Create(OpenPrivateKey(record.value, masterKey), GetFilespaceVersion());
    GetRecordHelper().SetPrincipalRecordAdminField(MakeAdminField(*keyPair, masterKey, admin),
                                                   record.value);
    // The empty SCRAM pair goes with a change that does not concern the password.
    GetPrincipalCache().UpdatePrincipal(ConstKeyValue{record.key, record.value}, ConstKeyValue{},
                                        GetNodeId());
}

// Gives the field one of three forms: for an administrator the encrypted master key; otherwise, up
// to version 4, an encrypted empty text, and in later versions an empty field.
// LoadMasterKeyUnchecked turns both non-administrator forms into an empty key.
std::string ClientPrincipalManagerImpl::MakeAdminField(const RSACryptoHelper& keyPair,
                                                       const SecureString& masterKey,
                                                       bool admin) const
{
    if (admin)
    {
        return keyPair.Encrypt(std::string(masterKey.data(), masterKey.size()));
    }
    return GetPrincipalManagerHelper().IsFilespaceVersionUpToV4() ? keyPair.Encrypt(std::string())
                                                                  : std::string();
}

// The login items are deep enough, because only the current user's own record is read. An empty
// result means that this user is no administrator; it is not reported as an error.
SecureString ClientPrincipalManagerImpl::LoadMasterKey()
{
    GetPrincipalCache().CheckUnlockable();
    return LoadMasterKeyUnchecked();
}

// The separate test for an empty key matters: for a user who is no administrator the loaded key is
// empty as well, and the comparison alone would accept an empty argument.
void ClientPrincipalManagerImpl::RequireCurrentMasterKey(const SecureString& masterKey) const
{
    // A new principal's private key is escrowed under this key and nothing can tell a wrong
    // escrow from a right one later: a key other than the filespace's would leave the principal
    // one that no administrator can open.
    if (masterKey.empty() || LoadMasterKeyUnchecked() != masterKey)
    {
        THROW_EXCEPTION(UserException("The user doesn't have access to this operation!"));
    }
}

// Expects the current user's record to be in the copy already, so callers go through
// CheckUnlockable or CheckLoaded first.
SecureString ClientPrincipalManagerImpl::LoadMasterKeyUnchecked() const
{
    const std::shared_ptr<UserCryptoConfig> configuration = RequireUserCryptoConfig();
    const std::string adminField =
        GetRecordHelper().GetPrincipalRecordAdminField(LoadCurrentUserRecord());
    // Returned early because an empty field is no ciphertext and cannot be decrypted.
    if (adminField.empty())
    {
        return SecureString();
    }
    return ToSecure(configuration->DecryptWithUserKey(adminField));
}

Tuple ClientPrincipalManagerImpl::LoadCurrentUserRecord() const
{
    Tuple value;
    // The iterator is a temporary that is gone after this statement, so the value is assigned to a
    // Tuple that can outlive it.
    value.Assign(FindPrincipalRequiredById(GetSessionInfo().GetPrincipal().id)->GetValue());
    return value;
}

SecureString ClientPrincipalManagerImpl::OpenPrivateKey(const ConstTuple& value,
                                                        const SecureString& masterKey) const
{
    const PrincipalCryptoData crypto = GetRecordHelper().GetPrincipalRecordCrypto(value);
    // A principal without an escrow yields an empty key instead of an error; OpenPrincipalCrypto
    // turns that into a null pointer.
    if (crypto.escrowCipherText.GetSize() == 0)
    {
        return SecureString();
    }
    // The escrow has no authentication tag: a wrong master key gives unreadable text here, and
    // the failure comes when the text is read as a key.
    return GetAesCrypto().DecryptSecure(crypto.escrowCipherText.GetMemRange(),
                                        AESCryptoKey{masterKey, crypto.escrowIv});
}

// Null means only that the record has no escrowed key, and callers have to test for it. A wrong
// master key does not give null but fails while the key is being read.
std::unique_ptr<RSACryptoHelper>
ClientPrincipalManagerImpl::OpenPrincipalCrypto(const ConstTuple& value,
                                                const SecureString& masterKey) const
{
    const SecureString privateKey = OpenPrivateKey(value, masterKey);
    if (privateKey.empty())
    {
        return nullptr;
    }
    return RSACryptoHelper::Create(privateKey, GetFilespaceVersion());
}

std::unique_ptr<RSACryptoHelper>
ClientPrincipalManagerImpl::GetPrincipalCrypto(const SecureString& masterKey,
                                               const PrincipalKey& key)
{
    // The key may name any principal, so the login items would not be enough.
    GetPrincipalCache().CheckLoaded();
    // The temporary iterator lives until the end of the full expression, so the value stays
    // readable throughout OpenPrincipalCrypto.
    return OpenPrincipalCrypto(FindPrincipalRequired(key)->GetValue(), masterKey);
}

std::unique_ptr<RSACryptoHelper>
ClientPrincipalManagerImpl::GetPrincipalCryptoById(const SecureString& masterKey,
                                                   const boost::uuids::uuid& id)
{
    GetPrincipalCache().CheckLoaded();
    return OpenPrincipalCrypto(FindPrincipalRequiredById(id)->GetValue(), masterKey);
}

// Tries the cheaper depth first. A group of the current user is normally among the login items and
// needs no full load; for an id that is not there, a miss proves nothing yet, so
// GetPrincipalCryptoById loads everything and looks again.
std::unique_ptr<RSACryptoHelper>
ClientPrincipalManagerImpl::FindPrincipalCryptoById(const SecureString& masterKey,
                                                    const boost::uuids::uuid& id)
{
    GetPrincipalCache().CheckUnlockable();
    const auto record = FindPrincipalById(id);
    if (record->IsValid())
    {
        return OpenPrincipalCrypto(record->GetValue(), masterKey);
    }
    return GetPrincipalCryptoById(masterKey, id);
}

// A membership is more than a link: its value is the group's private key encrypted to the user's
// key pair. The master key opens both escrows here, so that later LoadGroupKeys needs only the
// user's own key.
void ClientPrincipalManagerImpl::AddUserToGroup(const SecureString& masterKey,
                                                const PrincipalKey& user,
                                                const PrincipalKey& group) const
{
    GetPrincipalCache().CheckLoaded();
    // Compares the two given keys alone, before any record is looked up or private key opened.
    if (!GetPrincipalManagerHelper().IsSameProvider(user, group))
    {
        THROW_EXCEPTION(UserException("Principal " + user.name +
                                      " cannot be part of a group with a different provider"));
    }
    const PrincipalKeyValueHelper& records = GetRecordHelper();
    const auto userRecord = FindPrincipalRequired(user);
    const boost::uuids::uuid userId = records.GetPrincipalRecordId(userRecord->GetKey());
    const auto groupRecord = FindPrincipalRequired(group);
    const boost::uuids::uuid groupId = records.GetPrincipalRecordId(groupRecord->GetKey());

    const SecureString groupKey = OpenPrivateKey(groupRecord->GetValue(), masterKey);
    const std::unique_ptr<RSACryptoHelper> userKey = RSACryptoHelper::Create(
        OpenPrivateKey(userRecord->GetValue(), masterKey), GetFilespaceVersion());
    Tuple plain = records.MakeGroupKeyTuple(groupKey);
    const Tuple value = RSACryptoBase::EncryptToTuple(*userKey, plain);
    // Wiped once the ciphertext exists and before AddMembership suspends the fiber; otherwise the
    // plain group key would stay in memory for the whole remote call.
    OPENSSL_cleanse(plain.GetBuffer().GetData(), plain.GetBuffer().GetSize());
    GetPrincipalCache().AddMembership(
        ConstKeyValue{records.MakeMembershipKey(userId, groupId), value}, GetNodeId());
}

// Reverses AddUserToGroup for the logged-in user: the membership's key gives the group id and its
// decrypted value the group's private key. An exception inside the loop leaves the method, so the
// caller gets the complete list or none.
std::vector<GroupCryptoKey> ClientPrincipalManagerImpl::LoadGroupKeys()
{
    GetPrincipalCache().CheckUnlockable();
    const Principal current = GetSessionInfo().GetPrincipal();
    // This shared pointer has to stay in scope, because userKey below is a reference obtained from
    // the configuration it holds.
    const std::shared_ptr<UserCryptoConfig> configuration = RequireUserCryptoConfig();
    const RSACryptoHelper& userKey = configuration->GetUserKey();
    const PrincipalKeyValueHelper& records = GetRecordHelper();
    std::vector<GroupCryptoKey> keys;
    for (auto membership = GetPrincipalCache().GetIterator(
             KeyRangeQuery::FromRange(records.GetUserMembershipRecordsRange(current.id)));
         membership->IsValid(); membership->MoveNext())
    {
        Tuple plain = RSACryptoBase::DecryptFromTuple(userKey, membership->GetValue());
        keys.push_back(GroupCryptoKey{records.GetMembershipGroupId(membership->GetKey()),
                                      records.GetGroupKeyFromTuple(plain)});
        OPENSSL_cleanse(plain.GetBuffer().GetData(), plain.GetBuffer().GetSize());
    }
    return keys;
}

// Differs from LoadGroupKeys in where the key lies: here it is in the group's own record,
// encrypted to the single sign-on key, so one key opens all these groups and the membership values
// are not used.
std::vector<GroupCryptoKey> ClientPrincipalManagerImpl::LoadSsoGroupKeys()
{
    GetPrincipalCache().CheckUnlockable();
    const Principal current = GetSessionInfo().GetPrincipal();
    const RSACryptoHelper* ssoKey = GetSsoCrypto();
    std::vector<GroupCryptoKey> keys;
    if (ssoKey == nullptr)
    {
        // Until the single sign-on keys reach this session no group key opens; the groups come
        // with a later load.
        return keys;
    }
    const PrincipalKeyValueHelper& records = GetRecordHelper();
    for (const boost::uuids::uuid& groupId : CommonPrincipalManager::GetGroupIds(current.id))
    {
        const auto record = FindPrincipalById(groupId);
        // A group whose record is not in the copy is left out instead of failing the whole load,
        // so the result can be shorter than the list of group ids.
        if (!record->IsValid())
        {
            continue;
        }
        const PrincipalCryptoData crypto = records.GetPrincipalRecordCrypto(record->GetValue());
        // A group is used only if it has a public key or a password-protected private key, and
        // also a part for single sign-on. With publicKey empty but the other two filled it is
        // used; with publicKey filled and ssoPrivateKey of count 0 it is skipped.
        if ((crypto.publicKey.empty() && crypto.passwordPrivateKey.empty()) ||
            crypto.ssoPrivateKey.Count() == 0)
        {
            continue;
        }
        Tuple plain = RSACryptoBase::DecryptFromTuple(*ssoKey, crypto.ssoPrivateKey);
        keys.push_back(GroupCryptoKey{groupId, records.GetSsoProtectedKeyFromTuple(plain)});
        // Wiped in each round, since plain is a new tuple for each group and the key has already
        // been taken out of it.
        OPENSSL_cleanse(plain.GetBuffer().GetData(), plain.GetBuffer().GetSize());
    }
    return keys;
}

} // namespace Auth::V6
