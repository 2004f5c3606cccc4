// Passwords, login information, SCRAM records and the single sign-on key pair of the filespace.

#include "Actors/Actor.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Crypto/AESCrypto.h"
#include "Crypto/RSACryptoHelper.h"
#include "FileSystem/Auth/V6/ClientPrincipalCache.h"
#include "FileSystem/Auth/V6/ClientPrincipalManagerImpl.h"
#include "FileSystem/Auth/V6/PrincipalManagerHelpers/PrincipalKeyValueHelper.h"
#include "FileSystem/Auth/V6/PrincipalManagerHelpers/PrincipalManagerHelper.h"
#include "KeyStore/Common/KeyRangeQuery.h"
#include "KeyStore/Common/TupleKeyStore.h"
#include "MetaStore/Common/ProcParams.h"
#include "MetaStore/Common/StageProcResult.h"
#include "MetaStore/Common/SyncStore.h"

#include <openssl/crypto.h>

namespace Auth::V6 {
namespace ClientPrincipalManagerPasswordsLocal {

const char* const SetFilespaceKeyProcedure = "SetFilespaceKey";
constexpr std::uint8_t SsoFilespaceKeyNumber = 1;

} // namespace ClientPrincipalManagerPasswordsLocal

using namespace ClientPrincipalManagerPasswordsLocal;

std::shared_ptr<UserCryptoConfig> ClientPrincipalManagerImpl::RequireUserCryptoConfig() const
{
    std::shared_ptr<UserCryptoConfig> configuration = GetSessionInfo().GetUserCryptoConfig();
    if (!configuration)
    {
        THROW_EXCEPTION(InvalidStateException("The logged-in user holds no key material"));
    }
    return configuration;
}

const RSACryptoHelper& ClientPrincipalManagerImpl::RequireSsoCrypto() const
{
    const RSACryptoHelper* ssoKey = GetSsoCrypto();
    if (ssoKey == nullptr)
    {
        THROW_EXCEPTION(InvalidStateException(SynchronizingUsers));
    }
    return *ssoKey;
}

PrincipalLoginInfo ClientPrincipalManagerImpl::ReadLoginInfo(const RSACryptoBase* keyPair,
                                                             const ConstTuple& value) const
{
    const PrincipalKeyValueHelper& records = GetRecordHelper();
    if (!GetPrincipalManagerHelper().IsLoginInfoEncrypted(
            records.GetPrincipalRecordProvider(value)))
    {
        return records.DecodeLoginInfo(records.GetPrincipalRecordPlainLoginInfo(value));
    }
    if (keyPair == nullptr)
    {
        THROW_EXCEPTION(InvalidStateException("The principal has no key pair"));
    }
    Tuple plain =
        RSACryptoBase::DecryptFromTuple(*keyPair, records.GetPrincipalRecordLoginInfo(value));
    PrincipalLoginInfo info = records.DecodeLoginInfo(plain);
    OPENSSL_cleanse(plain.GetBuffer().GetData(), plain.GetBuffer().GetSize());
    return info;
}

void ClientPrincipalManagerImpl::WriteLoginRecords(const PrincipalKey& key,
                                                   const RSACryptoBase& keyPair,
                                                   const std::string& protectedPrivateKey,
                                                   const SecureString& password,
                                                   bool changeRequired)
{
    const PrincipalKeyValueHelper& records = GetRecordHelper();
    const auto record = FindPrincipalRequired(key);
    const boost::uuids::uuid id = records.GetPrincipalRecordId(record->GetKey());
    Tuple value;
    value.Assign(record->GetValue());
    records.SetPrincipalRecordPasswordKey(protectedPrivateKey, value);
    PrincipalLoginInfo info = ReadLoginInfo(&keyPair, value);
    info.passwordChangeRequired = changeRequired;
    const KeyValue scram = MakeScramRecord(id, password);
    WritePrincipalLoginInfo(record->GetKey(), value, &keyPair, info, scram);
}

void ClientPrincipalManagerImpl::CheckCurrentUserPassword(const SecureString& password)
{
    GetPrincipalCache().CheckUnlockable();
    const std::shared_ptr<UserCryptoConfig> configuration = RequireUserCryptoConfig();
    const PrincipalCryptoData crypto =
        GetRecordHelper().GetPrincipalRecordCrypto(LoadCurrentUserRecord());
    configuration->CheckPassword(password, crypto.passwordPrivateKey);
}

void ClientPrincipalManagerImpl::ChangeCurrentUserPassword(const SecureString& oldPassword,
                                                           const SecureString& newPassword)
{
    GetPrincipalCache().CheckUnlockable();
    CheckCurrentUserPassword(oldPassword);
    const Principal current = GetSessionInfo().GetPrincipal();
    const std::shared_ptr<UserCryptoConfig> configuration = RequireUserCryptoConfig();
    const std::string protectedKey = configuration->ExportProtectedPrivateKey(&newPassword);
    WriteLoginRecords(current.key, configuration->GetUserKey(), protectedKey, newPassword, false);
}

void ClientPrincipalManagerImpl::ResetUserPassword(const SecureString& masterKey,
                                                   const UserCredentials& credentials,
                                                   bool changeRequired)
{
    GetPrincipalCache().CheckLoaded();
    const std::unique_ptr<RSACryptoHelper> keyPair = RSACryptoHelper::Create(
        OpenPrivateKey(FindPrincipalRequired(credentials.key)->GetValue(), masterKey),
        GetFilespaceVersion());
    const std::string protectedKey = keyPair->ExportKeysProtected(credentials.secret).second;
    WriteLoginRecords(credentials.key, *keyPair, protectedKey, credentials.secret, changeRequired);
}

PrincipalLoginInfo ClientPrincipalManagerImpl::GetPrincipalLoginInfo(const SecureString& masterKey,
                                                                     const PrincipalKey& key)
{
    GetPrincipalCache().CheckLoaded();
    const auto record = FindPrincipalRequired(key);
    const ConstTuple value = record->GetValue();
    // Single sign-on principals keep theirs in plain and may have no key pair at all.
    const std::unique_ptr<RSACryptoHelper> keyPair =
        GetPrincipalManagerHelper().IsLoginInfoEncrypted(
            GetRecordHelper().GetPrincipalRecordProvider(value))
            ? RSACryptoHelper::Create(OpenPrivateKey(value, masterKey), GetFilespaceVersion())
            : nullptr;
    return ReadLoginInfo(keyPair.get(), value);
}

PrincipalLoginInfo ClientPrincipalManagerImpl::GetCurrentUserLoginInfo()
{
    GetPrincipalCache().CheckUnlockable();
    const std::shared_ptr<UserCryptoConfig> configuration = GetSessionInfo().GetUserCryptoConfig();
    const Tuple value = LoadCurrentUserRecord();
    return ReadLoginInfo(configuration ? &configuration->GetUserKey() : nullptr, value);
}

bool ClientPrincipalManagerImpl::IsPasswordChangeRequired()
{
    const PrincipalLoginInfo info = GetCurrentUserLoginInfo();
    return info.passwordChangeRequired.value_or(false);
}

void ClientPrincipalManagerImpl::SetPrincipalLoginInfo(const SecureString& masterKey,
                                                       const PrincipalKey& key,
                                                       const PrincipalLoginInfo& info)
{
    const std::unique_ptr<RSACryptoHelper> keyPair = GetPrincipalCrypto(masterKey, key);
    const auto record = FindPrincipalRequired(key);
    WritePrincipalLoginInfo(record->GetKey(), record->GetValue(), keyPair.get(), info, KeyValue());
}

void ClientPrincipalManagerImpl::SetCurrentUserLoginInfo(const PrincipalLoginInfo& info)
{
    GetPrincipalCache().CheckUnlockable();
    const Principal current = GetSessionInfo().GetPrincipal();
    const std::shared_ptr<UserCryptoConfig> configuration = GetSessionInfo().GetUserCryptoConfig();
    const RSACryptoBase* keyPair = configuration ? &configuration->GetUserKey() : nullptr;
    const auto record = FindPrincipalRequired(current.key);
    // Users may change their own texts, not escape a password change an administrator asked for:
    // only a new password clears that flag.
    PrincipalLoginInfo kept = info;
    kept.passwordChangeRequired = ReadLoginInfo(keyPair, record->GetValue()).passwordChangeRequired;
    WritePrincipalLoginInfo(record->GetKey(), record->GetValue(), keyPair, kept, KeyValue());
}

void ClientPrincipalManagerImpl::UpdateScramRecord(const PrincipalKey& key,
                                                   const SecureString& password)
{
    GetPrincipalCache().CheckUnlockable();
    const std::shared_ptr<UserCryptoConfig> configuration = RequireUserCryptoConfig();
    // The record lets the hub accept the password at login: only the user who knows the current
    // password, or an administrator, may set it.
    if (IsSamePrincipal(GetSessionInfo().GetPrincipal().key, key))
    {
        const PrincipalCryptoData crypto =
            GetRecordHelper().GetPrincipalRecordCrypto(LoadCurrentUserRecord());
        configuration->CheckPassword(password, crypto.passwordPrivateKey);
    }
    else
    {
        if (LoadMasterKeyUnchecked().empty())
        {
            THROW_EXCEPTION(UserException("The user doesn't have access to this operation!"));
        }
        GetPrincipalCache().CheckLoaded();
    }
    const auto record = FindPrincipalRequired(key);
    const KeyValue scram =
        MakeScramRecord(GetRecordHelper().GetPrincipalRecordId(record->GetKey()), password);
    GetPrincipalCache().UpdatePrincipal(ConstKeyValue{record->GetKey(), record->GetValue()},
                                        ConstKeyValue{scram.key, scram.value}, GetNodeId());
}

const RSACryptoHelper* ClientPrincipalManagerImpl::GetSsoCrypto() const
{
    const std::shared_ptr<UserCryptoConfig> configuration = GetSessionInfo().GetUserCryptoConfig();
    return configuration ? configuration->GetFilespaceKey() : nullptr;
}

SecureString ClientPrincipalManagerImpl::GetConfigKey() const
{
    const std::shared_ptr<UserCryptoConfig> configuration = GetSessionInfo().GetUserCryptoConfig();
    return configuration ? configuration->GetConfigKey() : SecureString();
}

SecureString ClientPrincipalManagerImpl::GetSsoPrivateKey() const
{
    const std::shared_ptr<UserCryptoConfig> configuration = GetSessionInfo().GetUserCryptoConfig();
    return configuration ? configuration->GetFilespaceKeyText() : SecureString();
}

std::unique_ptr<TupleIterator> ClientPrincipalManagerImpl::ReadSsoKeyRecordIterator() const
{
    const Tuple key = GetRecordHelper().MakeSsoKeyRecordKey();
    return Actor::AwaitCallAtCurrentPriority(GetKeyStore(), &TupleKeyStore::GetIterator,
                                             KeyRangeQuery::FromRange(TupleRange(key, key)));
}

bool ClientPrincipalManagerImpl::ReadSsoKeyRecord(EncryptedData& encryptedPrivateKey) const
{
    const std::unique_ptr<TupleIterator> record = ReadSsoKeyRecordIterator();
    if (!record->IsValid())
    {
        return false;
    }
    encryptedPrivateKey = GetRecordHelper().GetSsoKeyRecordPrivateKey(record->GetValue());
    return true;
}

void ClientPrincipalManagerImpl::CreateSsoKeys(const SecureString& configKey,
                                               const SecureString& masterKey)
{
    if (configKey.empty() || masterKey.empty())
    {
        THROW_EXCEPTION(
            InvalidArgumentException("Single sign-on keys need the config key and the master key"));
    }
    const bool install = GetFilespaceVersion() >= FilespaceVersion::V4;
    const std::shared_ptr<UserCryptoConfig> configuration =
        install ? RequireUserCryptoConfig() : nullptr;
    if (ReadSsoKeyRecordIterator()->IsValid())
    {
        return;
    }
    std::unique_ptr<RSACryptoHelper> ssoKey = MakeRsaCryptoHelper(GetFilespaceVersion());
    auto [publicKey, privateKeyText] = ssoKey->ExportKeys();
    const EncryptedData escrow =
        GetAesCrypto().EncryptString(privateKeyText, AESCryptoKey{masterKey, std::string()});
    OPENSSL_cleanse(privateKeyText.data(), privateKeyText.size());
    const std::string encryptedConfigKey =
        ssoKey->Encrypt(std::string(configKey.data(), configKey.size()));

    const PrincipalKeyValueHelper& records = GetRecordHelper();
    const std::shared_ptr<TupleWriteBatch> batch =
        Actor::AwaitCallAtCurrentPriority(GetKeyStore(), &TupleKeyStore::CreateWriteBatch);
    // One batch: the two records describe one key pair and arrive together or not at all.
    batch->Put(records.MakeSsoKeyRecordKey(), records.EncodeSsoKeyRecordValue(publicKey, escrow));
    batch->Put(records.MakeSsoConfigKeyRecordKey(),
               records.EncodeSsoConfigKeyValue(encryptedConfigKey));
    CommitWriteBatch(batch);
    if (install)
    {
        configuration->SetFilespaceKey(std::move(ssoKey));
    }
}

void ClientPrincipalManagerImpl::StoreSsoFilespaceKey(const SecureString& ssoKey)
{
    const SecureString privateKey = GetSsoPrivateKey();
    if (privateKey.empty())
    {
        THROW_EXCEPTION(InvalidStateException(SynchronizingUsers));
    }
    const EncryptedData encrypted =
        GetAesCrypto().EncryptSecure(privateKey, AESCryptoKey{ssoKey, std::string()});
    const Tuple encryptedKey = MakeAdaptiveTuple(
        encrypted.ciphertext.GetMemRange(), MemRange(encrypted.iv.data(), encrypted.iv.size()));
    const ProcParams params(SetFilespaceKeyProcedure,
                            MakeSetFilespaceKeyArgs(encryptedKey, SsoFilespaceKeyNumber), Tuple());
    Actor::AwaitCallAtCurrentPriority(GetMetaStore(), &SyncStore::InvokeStageProc, params);
}

} // namespace Auth::V6
