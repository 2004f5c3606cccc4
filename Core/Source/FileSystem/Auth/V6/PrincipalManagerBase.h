#pragma once

#include "Common/BasicTypes/SecureString.h"
#include "Common/Tuple/ConstTuple.h"
#include "Common/Tuple/Tuple.h"
#include "FileSystem/Auth/LoggedInUser.h"
#include "FileSystem/Auth/V6/PrincipalManagerTypes.h"
#include "Session/Authentication/PrincipalKey.h"
#include "Session/Authentication/UserCredentials.h"

#include <boost/uuid/uuid.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class RSACryptoHelper;

namespace Auth::V6 {

// What the V6 user session asks of its principal manager: users, groups, memberships and the
// logged-in user's own records. Implemented by ClientPrincipalManagerImpl; called on the owning
// actor's fiber only. Refusals are exceptions (see the implementation).
class PrincipalManagerBase
{
public:
    using PrincipalIds = std::vector<boost::uuids::uuid>;

    // What OnPrincipalChanged asks of the owner.
    enum PrincipalChange : std::uint8_t
    {
        // Nothing to do.
        NoChange = 0,
        // The logged-in user's own principal changed.
        CurrentUserChanged = 1,
        // Principals the logged-in user's access depends on changed, and the user is no
        // administrator.
        AccessChanged = 2,
    };

    virtual ~PrincipalManagerBase() = default;

    // Opens the key material of the credentials' user and returns it logged in. A wrong
    // password, an unknown user or damaged key material all fail alike with
    // WrongCredentialsException (and reset the principal cache); a single sign-on key that opens
    // no filespace key entry fails with InvalidFilespaceKeyException "Invalid Filespace key.".
    virtual std::unique_ptr<LoggedInUser>
    CryptoUnlock(const UserCredentials& credentials) const = 0;
    // Returns when the logged-in single sign-on user presents the hub session's current token;
    // throws WrongCredentialsException otherwise.
    virtual void CheckCurrentUserSsoToken(const SecureString& token) const = 0;

    // Empties the principal cache; the next operation loads again from the service.
    virtual void ResetPrincipalCache() = 0;
    virtual CreatedLogin CreateSsoUser(const SsoUserParams& params) = 0;
    virtual CreatedLogin CreateSsoGroup(const GroupParams& params) = 0;
    virtual void DeleteUser(const PrincipalKey& key) const = 0;
    virtual void DeleteGroup(const PrincipalKey& key) const = 0;
    virtual PrincipalInfoList ListUsers() const = 0;
    virtual PrincipalInfoList ListGroups() const = 0;
    virtual PrincipalInfo GetPrincipalInfoById(const boost::uuids::uuid& id) = 0;
    virtual PrincipalInfo GetPrincipalInfo(const PrincipalKey& key) = 0;
    virtual PrincipalDetails GetPrincipalDetails(const PrincipalKey& key) = 0;
    virtual void RenamePrincipal(const PrincipalKey& key, const std::string& newName) const = 0;
    virtual boost::uuids::uuid GetPrincipalId(const PrincipalKey& key) = 0;
    virtual boost::uuids::uuid GetRootUserId() = 0;
    virtual PrincipalKey GetPrincipalKeyById(const boost::uuids::uuid& id) = 0;
    virtual void AddSsoUserToGroup(const PrincipalKey& user, const PrincipalKey& group) const = 0;
    virtual void RemoveFromGroup(const PrincipalKey& user, const PrincipalKey& group) const = 0;
    virtual PrincipalIds GetCurrentUserGroupIds() = 0;
    virtual PrincipalIds GetGroupIds(const boost::uuids::uuid& userId) const = 0;
    virtual PrincipalIds GetMemberIds(const boost::uuids::uuid& groupId) = 0;
    // changeType: 1 a written principal change record, 2 a removed one; changedKey: the change
    // record's key. Returns a PrincipalChange.
    virtual std::uint8_t OnPrincipalChanged(std::uint8_t changeType,
                                            const ConstTuple& changedKey) = 0;
    // A copy of the logged-in user's principal record value.
    virtual Tuple GetCurrentUserRecord() = 0;

    // Creations, administrators, memberships and principals' keys.
    virtual CreatedLogin CreateRootUser(const SecureString& masterKey,
                                        const UserParams& params) = 0;
    virtual CreatedLogin CreateUser(const SecureString& masterKey, const UserParams& params) = 0;
    virtual CreatedLogin CreateGroup(const SecureString& masterKey, const GroupParams& params) = 0;
    virtual void EnsurePrincipalKeys(const PrincipalKey& key) = 0;
    virtual void SetAdmin(const PrincipalKey& key, const SecureString& masterKey, bool admin) = 0;
    virtual SecureString LoadMasterKey() = 0;
    virtual void AddUserToGroup(const SecureString& masterKey, const PrincipalKey& user,
                                const PrincipalKey& group) const = 0;
    virtual std::unique_ptr<RSACryptoHelper> GetPrincipalCrypto(const SecureString& masterKey,
                                                                const PrincipalKey& key) = 0;
    virtual std::unique_ptr<RSACryptoHelper>
    GetPrincipalCryptoById(const SecureString& masterKey, const boost::uuids::uuid& id) = 0;
    virtual std::unique_ptr<RSACryptoHelper>
    FindPrincipalCryptoById(const SecureString& masterKey, const boost::uuids::uuid& id) = 0;
    virtual std::vector<GroupCryptoKey> LoadGroupKeys() = 0;
    virtual std::vector<GroupCryptoKey> LoadSsoGroupKeys() = 0;

    // Passwords, login information, SCRAM records and the single sign-on keys.
    virtual void CheckCurrentUserPassword(const SecureString& password) = 0;
    virtual void ChangeCurrentUserPassword(const SecureString& oldPassword,
                                           const SecureString& newPassword) = 0;
    virtual void ResetUserPassword(const SecureString& masterKey,
                                   const UserCredentials& credentials, bool changeRequired) = 0;
    virtual PrincipalLoginInfo GetPrincipalLoginInfo(const SecureString& masterKey,
                                                     const PrincipalKey& key) = 0;
    virtual PrincipalLoginInfo GetCurrentUserLoginInfo() = 0;
    virtual void SetPrincipalLoginInfo(const SecureString& masterKey, const PrincipalKey& key,
                                       const PrincipalLoginInfo& info) = 0;
    virtual void SetCurrentUserLoginInfo(const PrincipalLoginInfo& info) = 0;
    virtual bool IsPasswordChangeRequired() = 0;
    virtual void UpdateScramRecord(const PrincipalKey& key, const SecureString& password) = 0;
    virtual const RSACryptoHelper* GetSsoCrypto() const = 0;
    virtual SecureString GetConfigKey() const = 0;
    virtual SecureString GetSsoPrivateKey() const = 0;
    virtual void CreateSsoKeys(const SecureString& configKey, const SecureString& masterKey) = 0;
    virtual void StoreSsoFilespaceKey(const SecureString& ssoKey) = 0;
};

} // namespace Auth::V6
