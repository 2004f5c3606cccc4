/*
 * Declares administration calls that name principals by key, or in one lookup by id, and that take
 * no master key, so an implementation has to obtain it by itself. Creating a principal returns its
 * id, while the other changes return nothing and can report failure only by throwing.
 */
#pragma once

#include "FileSystem/Auth/V6/PrincipalManagerTypes.h"
#include "Session/Authentication/PrincipalKey.h"
#include "Session/Authentication/UserCredentials.h"

#include <boost/uuid/uuid.hpp>

#include <string>

namespace Auth::V6 {

// The administration of a filespace's principals through its user session: users, groups,
// memberships, the administrator role, login information and passwords. Every operation needs
// a logged-in administrator; the root user cannot be changed through it.
class ClientPrincipalManager
{
public:
    virtual ~ClientPrincipalManager() = default;

    // The returned id is the handle worth keeping: a PrincipalKey contains the name, which
    // RenamePrincipal changes.
    virtual boost::uuids::uuid CreateUser(const UserCredentials& credentials,
                                          const PrincipalLoginInfo& loginInfo) = 0;
    virtual void DeleteUser(const PrincipalKey& key) = 0;
    virtual PrincipalInfoList ListUsers() = 0;
    virtual boost::uuids::uuid CreateGroup(const PrincipalKey& key,
                                           const PrincipalLoginInfo& loginInfo) = 0;
    virtual void DeleteGroup(const PrincipalKey& key) = 0;
    virtual PrincipalInfoList ListGroups() = 0;
    // Both arguments have the same type, so swapping user and group still compiles; the order is
    // user first.
    virtual void AddUserToGroup(const PrincipalKey& user, const PrincipalKey& group) = 0;
    virtual void RemoveFromGroup(const PrincipalKey& user, const PrincipalKey& group) = 0;
    // The role is plain text, so the compiler does not catch a misspelt one.
    virtual void AddRole(const PrincipalKey& key, const std::string& role) = 0;
    virtual void RemoveRole(const PrincipalKey& key, const std::string& role) = 0;
    virtual void RenamePrincipal(const PrincipalKey& key, const std::string& newName) = 0;
    virtual void SetPrincipalLoginInfo(const PrincipalKey& key,
                                       const PrincipalLoginInfo& loginInfo) = 0;
    virtual PrincipalLoginInfo GetPrincipalLoginInfo(const PrincipalKey& key) = 0;
    virtual PrincipalInfo GetPrincipalInfoById(const boost::uuids::uuid& id) = 0;
    virtual PrincipalInfo GetPrincipalInfo(const PrincipalKey& key) = 0;
    virtual PrincipalDetails GetPrincipalDetails(const PrincipalKey& key) = 0;
    virtual void ResetUserPassword(const UserCredentials& credentials, bool changeAtNextLogin) = 0;
};

} // namespace Auth::V6
