#pragma once

#include "Common/BasicTypes/SecureString.h"
#include "FileSystem/Auth/V6/PrincipalManagerHelpers/PrincipalRecordData.h"
#include "FileSystem/Common/UserCrypto/UserCryptoConfig.h"
#include "Session/Authentication/PrincipalKey.h"
#include "Session/Authentication/UserCredentials.h"

#include <boost/uuid/uuid.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

// The arguments and results of the V6 principal managers' operations.

namespace Auth::V6 {

// A new password user.
struct UserParams
{
    // The new user's key and password.
    UserCredentials credentials;
    // The filespace's config key, handed to the new user.
    SecureString configKey;
    // The filespace's master key when the new user is to be an administrator.
    std::optional<SecureString> masterKey;
    PrincipalLoginInfo loginInfo;
};

// A new group.
struct GroupParams
{
    std::string name;
    std::string provider;
    PrincipalLoginInfo loginInfo;
};

// A new single sign-on user.
struct SsoUserParams
{
    PrincipalKey key;
    PrincipalLoginInfo loginInfo;
};

// A principal just created: its id and, for principals created with a key pair, its key
// material (the key pair and the config key); empty for single sign-on principals.
struct CreatedLogin
{
    boost::uuids::uuid id{};
    std::unique_ptr<UserCryptoConfig> crypto;
};

// A group's private key as one of its members opened it.
struct GroupCryptoKey
{
    boost::uuids::uuid id{};
    SecureString privateKey;
};

// One principal's key, id and key material, as its record stores them.
struct PrincipalCryptoRecord
{
    PrincipalKey key;
    boost::uuids::uuid id{};
    PrincipalCryptoData crypto;
};

// One principal as listed.
struct PrincipalInfo
{
    PrincipalKey key;
    boost::uuids::uuid id{};
    // Filled for single sign-on principals from their record, for others only where the current
    // user may read it.
    PrincipalLoginInfo loginInfo;
    // The principal holds the master key.
    bool admin = false;
};

// A principal with the principals it is related to: a user's groups or a group's members.
struct PrincipalDetails : PrincipalInfo
{
    std::vector<PrincipalInfo> related;
};

using PrincipalInfoList = std::vector<PrincipalDetails>;

} // namespace Auth::V6
