// The record builders and single-record operations the principal manager's creations and password
// changes share.

#include "Actors/Actor.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "ConfigManager/Client/ServerCryptoConfig.h"
#include "Crypto/AESCrypto.h"
#include "Crypto/RSACryptoHelper.h"
#include "FileSystem/Auth/V6/ClientPrincipalCache.h"
#include "FileSystem/Auth/V6/ClientPrincipalManagerImpl.h"
#include "FileSystem/Auth/V6/PrincipalManagerHelpers/PrincipalKeyValueHelper.h"
#include "FileSystem/Auth/V6/PrincipalManagerHelpers/PrincipalManagerHelper.h"
#include "KeyStore/Common/TupleKeyStore.h"
#include "Session/Authentication/ScramHelper.h"

#include <openssl/crypto.h>

namespace Auth::V6 {

// Builds the records that principal creations and password changes write, and reads or rewrites
// single ones. PrincipalKeyValueHelper supplies the record layout, while PrincipalManagerHelper
// decides by provider whether login information is stored encrypted; the writing and the reading
// side both ask it, so they stay in step. OPENSSL_cleanse overwrites plaintext buffers here after
// their last use. A changed principal goes out through the principal cache, a finished batch
// straight to the key store.
KeyValue ClientPrincipalManagerImpl::MakeScramRecord(const boost::uuids::uuid& id,
                                                     const SecureString& password) const
{
    // Tested before the server key, so that a setup with SCRAM switched off does not fail for want
    // of one. The result is then an empty pair, which callers have to accept.
    if (!IsScramEnabled())
    {
        return KeyValue();
    }
    if (!GetServerCrypto())
    {
        THROW_EXCEPTION(InvalidStateException("No server key to protect SCRAM records with"));
    }
    const ScramCredentials credentials = ScramHelper::CreateCredentials(password);
    // Only the hub, which holds the private half of the server key, reads the stored key back.
    const Tuple encrypted = GetServerCrypto()->EncryptToTuple(
        ConstTuple(credentials.storedKey.data(), credentials.storedKey.size()));
    // Salt and iteration count stay readable beside the encrypted stored key, because SCRAM needs
    // both to repeat the derivation from a password.
    ScramRecordData scram;
    scram.storedKey = encrypted.Get(0).TextAsString();
    scram.salt = credentials.salt;
    scram.iterations = static_cast<std::uint32_t>(credentials.iterations);
    const PrincipalKeyValueHelper& records = GetRecordHelper();
    return KeyValue(records.MakeScramKey(id), records.EncodeScramValue(scram));
}

// Changes the login information inside a full copy of the record, so the other fields go back as
// they were read. The SCRAM pair travels in the same UpdatePrincipal call as the principal.
void ClientPrincipalManagerImpl::WritePrincipalLoginInfo(const ConstTuple& key,
                                                         const ConstTuple& value,
                                                         const RSACryptoBase* keyPair,
                                                         const PrincipalLoginInfo& info,
                                                         const KeyValue& scram) const
{
    const PrincipalKeyValueHelper& records = GetRecordHelper();
    const PrincipalManagerHelper& rules = GetPrincipalManagerHelper();
    Tuple newValue;
    newValue.Assign(value);
    if (rules.IsLoginInfoEncrypted(records.GetPrincipalRecordProvider(value)))
    {
        // Just this branch needs the key pair: for a provider with plain login information a null
        // keyPair is accepted and not looked at.
        if (keyPair == nullptr)
        {
            THROW_EXCEPTION(InvalidStateException("The principal has no key pair"));
        }
        // EncodeLoginInfo writes into an existing tuple, so the stored one is opened first even
        // though new information is about to go in.
        Tuple loginInfo =
            RSACryptoBase::DecryptFromTuple(*keyPair, records.GetPrincipalRecordLoginInfo(value));
        records.EncodeLoginInfo(info, loginInfo);
        records.SetPrincipalRecordLoginInfo(rules.EncryptLoginInfo(*keyPair, loginInfo), newValue);
        // Must follow the encryption, which still reads this buffer. Unlike a memset on memory
        // about to be released, this call is not optimised away.
        OPENSSL_cleanse(loginInfo.GetBuffer().GetData(), loginInfo.GetBuffer().GetSize());
    }
    else
    {
        Tuple loginInfo = records.GetPrincipalRecordPlainLoginInfo(value);
        records.EncodeLoginInfo(info, loginInfo);
        records.SetPrincipalRecordPlainLoginInfo(loginInfo, newValue);
    }
    GetPrincipalCache().UpdatePrincipal(ConstKeyValue{key, newValue},
                                        ConstKeyValue{scram.key, scram.value}, GetNodeId());
}

// Starts from the crypto data a group gets and adds the user's private key encrypted to the single
// sign-on key, the field DoSsoCryptoUnlock needs at login.
PrincipalCryptoData
ClientPrincipalManagerImpl::MakeSsoPrincipalCryptoData(const UserCryptoConfig& configuration) const
{
    const RSACryptoHelper& ssoKey = RequireSsoCrypto();
    const SecureString masterKey = LoadMasterKeyUnchecked();
    PrincipalCryptoData data =
        GetPrincipalManagerHelper().MakeGroupCryptoData(masterKey, configuration, GetAesCrypto());
    auto privateKeyText = configuration.GetUserKey().ExportKeys().second;
    // The SecureString takes its own copy of the key text, so the ordinary string can be wiped
    // right after.
    const SecureString privateKey(privateKeyText.data(), privateKeyText.size());
    OPENSSL_cleanse(privateKeyText.data(), privateKeyText.size());
    Tuple plain = GetRecordHelper().MakeSsoProtectedKeyTuple(privateKey);
    data.ssoPrivateKey = RSACryptoBase::EncryptToTuple(ssoKey, plain);
    OPENSSL_cleanse(plain.GetBuffer().GetData(), plain.GetBuffer().GetSize());
    return data;
}

// Each early return hands back the common part alone, so a missing key narrows the result instead
// of failing the listing.
PrincipalInfo ClientPrincipalManagerImpl::MakePrincipalInfo(const ConstTuple& key,
                                                            const ConstTuple& value) const
{
    PrincipalInfo info = CommonPrincipalManager::MakePrincipalInfo(key, value);
    // Only a user holding the master key sees administrator flags and encrypted login
    // information; for everybody else the listing stays what the common manager makes.
    if (!GetSessionInfo().GetUserCryptoConfig())
    {
        return info;
    }
    const SecureString masterKey = LoadMasterKeyUnchecked();
    if (masterKey.empty())
    {
        return info;
    }
    const SecureString privateKey = OpenPrivateKey(value, masterKey);
    if (privateKey.empty())
    {
        return info;
    }
    const std::unique_ptr<RSACryptoHelper> keyPair =
        RSACryptoHelper::Create(privateKey, GetFilespaceVersion());
    const std::string adminField = GetRecordHelper().GetPrincipalRecordAdminField(value);
    if (!adminField.empty())
    {
        // What counts is whether the decrypted text is empty, not what it says: a field that opens
        // to "" gives false, one that opens to a single character gives true.
        std::string opened = keyPair->Decrypt(adminField);
        info.admin = !opened.empty();
        OPENSSL_cleanse(opened.data(), opened.size());
    }
    // The common manager fills loginInfo when this test is false, so one of the two sides sets it,
    // not both.
    if (GetPrincipalManagerHelper().IsLoginInfoEncrypted(info.key.provider))
    {
        info.loginInfo = ReadLoginInfo(keyPair.get(), value);
    }
    return info;
}

void ClientPrincipalManagerImpl::CommitWriteBatch(std::shared_ptr<TupleWriteBatch> batch) const
{
    // Ownership of the batch reference moves into the call; the caller's argument is not used
    // again here.
    Actor::AwaitCallAtCurrentPriority(GetKeyStore(), &TupleKeyStore::Commit, std::move(batch));
}

Tuple ClientPrincipalManagerImpl::MakeSetFilespaceKeyArgs(const ConstTuple& encryptedKey,
                                                          std::uint8_t number)
{
    return MakeAdaptiveTuple(encryptedKey, number);
}

} // namespace Auth::V6
