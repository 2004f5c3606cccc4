#pragma once

#include "Common/Tuple/ConstTuple.h"
#include "Common/Tuple/Tuple.h"
#include "FileSystem/Auth/PrincipalKey.h"
#include "FileSystem/Auth/V6/PrincipalManagerTypes.h"

#include <boost/uuid/uuid.hpp>

#include <cstdint>
#include <string>
#include <vector>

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
};

} // namespace Auth::V6
