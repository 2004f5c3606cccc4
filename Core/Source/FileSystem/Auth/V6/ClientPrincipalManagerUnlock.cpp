// The crypto unlock of a login: the user's key material opened with a password or, through the
// filespace key entries, with a single sign-on key; and the check of the single sign-on token.

#include "Actors/Actor.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/Log/Logger.h"
#include "Common/Profile/ProfileScope.h"
#include "Common/Unicode/CaseFolding.h"
#include "ConfigManager/KeyRangeQueries.h"
#include "Crypto/CryptoException.h"
#include "FileSystem/Auth/V6/ClientPrincipalCache.h"
#include "FileSystem/Auth/V6/ClientPrincipalManagerImpl.h"
#include "FileSystem/Auth/V6/InvalidFilespaceKeyException.h"
#include "FileSystem/Auth/V6/PrincipalManagerHelpers/PrincipalKeyValueHelper.h"
#include "FileSystem/Common/UserCrypto/UserCryptoConfig.h"
#include "KeyStore/Common/KeyRangeQuery.h"
#include "KeyStore/Common/TupleKeyStore.h"
#include "MetaStore/Common/MetaStoreCommon.h"
#include "MetaStore/Common/ProcParams.h"
#include "MetaStore/Common/StageProcResult.h"
#include "MetaStore/Common/SyncStore.h"
#include "Service/ServiceBase/ServerSession.h"

#include <boost/uuid/uuid_io.hpp>
#include <openssl/crypto.h>

namespace Auth::V6 {
namespace ClientPrincipalManagerUnlockLocal {

// Turns credentials into a LoggedInUser whose crypto configuration is open. CryptoUnlock looks the
// user up through the principal cache, then picks the password or the single sign-on path by
// provider. The password path works from the principal's record and, where there is one, the
// escrowed single sign-on key; the other path also needs the filespace key entries from the meta
// store and the encrypted config key from the key store. Both finish in MakeLoggedInUser.
// CryptoException is the signal for key material that does not open, and it leaves CryptoUnlock as
// WrongCredentialsException.
const std::string ListFilespaceKeysProcedure = "ListFilespaceKeys";
// Has to stay in lower case, since it is compared with the result of ToLowerUtf8: "SSO" folds to
// "sso" and matches, while a constant with a capital would match nothing.
const std::string UnlockSsoProvider = "sso";

} // namespace ClientPrincipalManagerUnlockLocal

using namespace ClientPrincipalManagerUnlockLocal;

// The inner handler knows the record and can log its id; the outer one resets the cache and hides
// the cause. Exceptions of other types, such as the InvalidStateException for a missing config
// key, are not translated here.
std::unique_ptr<LoggedInUser>
ClientPrincipalManagerImpl::CryptoUnlock(const UserCredentials& credentials) const
{
    GetPrincipalCache().CheckUnlockable();
    const std::vector<PrincipalCryptoRecord> found =
        FindAllPrincipals(credentials.key.name, credentials.key.provider, credentials.key.kind);
    const Logger& log = GetDefaultLogger();
    try
    {
        // An unknown user must look exactly like a wrong password, so that a login never tells
        // which user names exist.
        if (found.empty())
        {
            THROW_EXCEPTION(WrongCredentialsException());
        }
        const PrincipalCryptoRecord& record = found.front();
        try
        {
            if (ToLowerUtf8(credentials.key.provider) == UnlockSsoProvider)
            {
                return DoSsoCryptoUnlock(credentials, record);
            }
            return DoPasswordCryptoUnlock(credentials, record);
        }
        catch (const CryptoException&)
        {
            // The level is tested first so that the id is not turned into text when nobody logs
            // it.
            if (log.IsEnabled(LogLevel::Debug))
            {
                log.Log(LogLevel::Debug, "Failed to login with current credentials. User ID: ",
                        boost::uuids::to_string(record.id));
            }
            // Rethrows to the outer handler, which does the reset and the translation.
            throw;
        }
    }
    catch (const CryptoException&)
    {
        cache->Reset();
        THROW_EXCEPTION(WrongCredentialsException());
    }
}

// The secret in the credentials is the password, and it has to open the record's password copy of
// the private key.
std::unique_ptr<LoggedInUser>
ClientPrincipalManagerImpl::DoPasswordCryptoUnlock(const UserCredentials& credentials,
                                                   const PrincipalCryptoRecord& record) const
{
    PROFILE_FUNCTION();
    EncryptedData escrowedSsoKey;
    std::string adminField;
    // Below V4 the short circuit keeps ReadSsoKeyRecord from being called at all. The admin field
    // is handed on only together with an escrowed key that was read; otherwise it stays empty.
    if (GetFilespaceVersion() >= FilespaceVersion::V4 && ReadSsoKeyRecord(escrowedSsoKey))
    {
        adminField = record.crypto.adminField;
    }
    std::unique_ptr<UserCryptoConfig> configuration = UserCryptoConfig::UnlockWithPassword(
        credentials.secret, record.crypto.configKey,
        UserKeyTexts{record.crypto.publicKey, record.crypto.passwordPrivateKey}, adminField,
        escrowedSsoKey, GetFilespaceVersion());
    return MakeLoggedInUser(record, record.id, std::move(configuration));
}

// Here the secret in the credentials is the single sign-on key. Nothing tells in advance which
// filespace key entry belongs to it, so the entries are found by trying them.
std::unique_ptr<LoggedInUser>
ClientPrincipalManagerImpl::DoSsoCryptoUnlock(const UserCredentials& credentials,
                                              const PrincipalCryptoRecord& record) const
{
    PROFILE_FUNCTION();
    const std::vector<FilespaceKeyEntry> entries = LoadFsKeyEntries();
    // Loaded once, before the loop, because every attempt uses the same encrypted config key. If
    // it is missing, the login fails here before any entry is tried.
    const std::string encryptedConfigKey = LoadConfigKeyBySsoKey();
    const Logger& log = GetDefaultLogger();
    std::unique_ptr<UserCryptoConfig> kept;
    for (const FilespaceKeyEntry& entry : entries)
    {
        try
        {
            // When this throws, the assignment does not happen, so a failing entry leaves an
            // earlier result in place.
            kept = UserCryptoConfig::UnlockWithSsoKey(
                credentials.secret, entry.key, encryptedConfigKey, record.crypto.ssoPrivateKey,
                GetFilespaceVersion());
        }
        catch (const CryptoException&)
        {
            // Each entry is one single sign-on key's copy: most do not open with this one.
            if (log.IsEnabled(LogLevel::Debug))
            {
                log.Log(LogLevel::Debug, "Failed to decrypt ssoKey");
            }
        }
    }
    // Also reached with an empty entry list: the loop then does not run and kept is still null.
    if (!kept)
    {
        THROW_EXCEPTION(InvalidFilespaceKeyException());
    }
    return MakeLoggedInUser(record, record.id, std::move(kept));
}

// Asks the meta store through a stage procedure called with two empty argument tuples, then
// flattens all returned ranges into one list in the order they came.
std::vector<FilespaceKeyEntry> ClientPrincipalManagerImpl::LoadFsKeyEntries() const
{
    PROFILE_FUNCTION();
    const ProcParams params(ListFilespaceKeysProcedure, Tuple(), Tuple());
    const MetaStoreProcResult result = MetaStoreCommon::ToMetaStoreProcResult(
        Actor::AwaitCallAtCurrentPriority(GetMetaStore(), &SyncStore::InvokeStageProc, params));
    std::vector<FilespaceKeyEntry> entries;
    for (const TupleKeyRangeData& range : result.data)
    {
        // A range may come without an iterator; it adds no entries and must not be dereferenced.
        if (!range.data)
        {
            continue;
        }
        TupleIterator& records = *range.data;
        for (records.MoveFirst(); records.IsValid(); records.MoveNext())
        {
            entries.push_back(
                GetRecordHelper().DecodeFilespaceKeyEntry(records.GetKey(), records.GetValue()));
        }
    }
    return entries;
}

std::string ClientPrincipalManagerImpl::LoadConfigKeyBySsoKey() const
{
    // A prefix query is used, and just the first record under the prefix is read. The value is
    // taken while the iterator is still alive.
    const std::unique_ptr<TupleIterator> record = Actor::AwaitCallAtCurrentPriority(
        GetKeyStore(), &TupleKeyStore::GetIterator,
        MakePrefixRangeQuery(GetRecordHelper().MakeSsoConfigKeyRecordKey()));
    if (!record->IsValid())
    {
        THROW_EXCEPTION(InvalidStateException("No config key"));
    }
    return GetRecordHelper().GetSsoConfigKeyValue(record->GetValue());
}

// Fills in the principal's key and id and passes ownership of the open configuration to the user;
// other principal fields keep their defaults.
std::unique_ptr<LoggedInUser>
ClientPrincipalManagerImpl::MakeLoggedInUser(const PrincipalCryptoRecord& record,
                                             const boost::uuids::uuid& id,
                                             std::unique_ptr<UserCryptoConfig> configuration)
{
    auto user = std::make_unique<LoggedInUser>();
    user->principal.key = record.key;
    user->principal.id = id;
    user->cryptoConfig = std::move(configuration);
    return user;
}

// Returns quietly when the token matches the one held by the server session. A user of another
// provider, a session without a token and a wrong token all end in the same exception.
void ClientPrincipalManagerImpl::CheckCurrentUserSsoToken(const SecureString& token) const
{
    if (ToLowerUtf8(GetSessionInfo().GetPrincipal().key.provider) != UnlockSsoProvider)
    {
        THROW_EXCEPTION(WrongCredentialsException());
    }
    // An empty session token must be refused explicitly: with an empty argument the lengths would
    // agree at 0, and comparing 0 bytes gives 0, which reads as a match. Equal lengths also keep
    // the comparison, which runs over token.size() bytes, inside both buffers.
    const SecureString current =
        Actor::AwaitCallAtCurrentPriority(GetServerSession(), &ServerSession::GetSsoToken);
    // Lengths first (they are no secret), then the bytes in constant time.
    if (current.empty() || current.size() != token.size() ||
        CRYPTO_memcmp(current.data(), token.data(), token.size()) != 0)
    {
        THROW_EXCEPTION(WrongCredentialsException());
    }
}

} // namespace Auth::V6
