#pragma once

#include "Common/BasicTypes/Version.h"
#include "Common/FileSpace/FilespaceVersion.h"
#include "Common/Tuple/ConstTuple.h"
#include "Common/Utils/RandomUuid.h"
#include "FileSystem/Auth/V6/PrincipalManagerTypes.h"
#include "KeyStore/Common/TupleIterator.h"
#include "Session/Authentication/PrincipalKey.h"

#include <boost/container_hash/hash.hpp>
#include <boost/uuid/uuid.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

struct TupleRange;

namespace Auth::V6 {

class ClientPrincipalCache;
class PrincipalKeyValueHelper;
class PrincipalManagerHelper;
class SsoKeyValueHelperBase;

// The part of a V6 principal manager that does not depend on who is logged in: the rules of names
// and providers, new principal ids, the whole read side of the principal space (lookups,
// listings, relation maps) and the changes of single sign-on principals, memberships, renames and
// deletions. Every read and every change goes through the principal cache; a change is handed to
// it as finished records after every check has passed, so a refused change writes nothing.
//
// Not thread-safe: used on the owning actor's fiber, one call at a time; calls that reach the
// hub suspend that fiber. The cache must be set (SetPrincipalCache) before any other call, and
// whether it is loaded is the caller's concern. The public operations write entry and exit lines
// at trace level to the default logger (names escaped) and feed their profilers.
//
// Refusals are thrown wrapped (THROW_EXCEPTION); errors of the cache and of the record layout
// (std::out_of_range for a malformed record) pass unchanged.
class CommonPrincipalManager
{
public:
    using PrincipalIds = std::vector<boost::uuids::uuid>;
    using RelationMap =
        std::unordered_map<boost::uuids::uuid, PrincipalIds, boost::hash<boost::uuids::uuid>>;
    using Predicate = std::function<bool(const ConstTuple& value)>;

    // Single sign-on principals exist from filespace version 4 on.
    CommonPrincipalManager(std::shared_ptr<const PrincipalKeyValueHelper> recordHelper, NodeId node,
                           FilespaceVersion version);
    virtual ~CommonPrincipalManager();

    CommonPrincipalManager(const CommonPrincipalManager&) = delete;
    CommonPrincipalManager& operator=(const CommonPrincipalManager&) = delete;

    // A single sign-on user or group: no key pair; the login info is stored in plain. Throws
    // InvalidStateException "The current state is not valid for this operation." without single
    // sign-on, the rules of PrincipalManagerHelper::ValidateNewPrincipal,
    // ConflictingPrincipalException when the name is taken, and InvalidArgumentException for a
    // provider other than "sso" in lower case.
    virtual CreatedLogin CreateSsoUser(const SsoUserParams& params);
    virtual CreatedLogin CreateSsoGroup(const GroupParams& params);
    // Finds both principals (the user first; UserException "<key> does not exist"), then
    // DoAddSsoUserToGroup through the virtual table.
    virtual void AddSsoUserToGroup(const PrincipalKey& user, const PrincipalKey& group) const;
    // InvalidArgumentException "The user is not a member of this group!" when there is no such
    // membership.
    virtual void RemoveFromGroup(const PrincipalKey& user, const PrincipalKey& group) const;
    // Deletes the principal the key finds, of whatever kind; the cache removes its SCRAM record
    // and memberships with it.
    virtual void DeleteUser(const PrincipalKey& key) const;
    virtual void DeleteGroup(const PrincipalKey& key) const;
    // Every principal of the type with its related principals (a user's groups, a group's
    // members), both sorted by PrincipalKeyLess. A related id without a principal of the other
    // type is logged as a warning and left out.
    virtual PrincipalInfoList ListPrincipalsInfo(PrincipalType type) const;
    // The ids of the user's groups, in key order; empty for an unknown user.
    virtual PrincipalIds GetGroupIds(const boost::uuids::uuid& userId) const;
    // A principal record as listed; the login info only for the provider "sso" exactly.
    virtual PrincipalInfo MakePrincipalInfo(const ConstTuple& key, const ConstTuple& value) const;
    // Writes the single sign-on membership; looks nothing up. Throws InvalidStateException as
    // CreateSsoUser without single sign-on.
    virtual void DoAddSsoUserToGroup(const boost::uuids::uuid& userId,
                                     const boost::uuids::uuid& groupId) const;

    // REQUIRES: called once, before any other operation; the cache outlives this object.
    void SetPrincipalCache(ClientPrincipalCache* principalCache);

    // The first principal record, in key order, whose value the predicate accepts; an invalid
    // iterator when none does.
    std::unique_ptr<TupleIterator> FindPrincipal(const Predicate& predicate) const;
    // The principal record of the key (PrincipalManagerHelper::PrincipalMatches, every part of
    // the key given).
    std::unique_ptr<TupleIterator> FindPrincipal(const PrincipalKey& key) const;
    // As FindPrincipal; UserException "<name> [<kind>] does not exist" when there is none.
    std::unique_ptr<TupleIterator> FindPrincipalRequired(const PrincipalKey& key) const;
    // The first principal of any kind and provider whose name equals the name ignoring case.
    std::unique_ptr<TupleIterator> FindPrincipalConflict(const std::string& name) const;
    std::unique_ptr<TupleIterator> FindPrincipalById(const boost::uuids::uuid& id) const;
    // UserException "Invalid principal id: <id>" when there is none.
    std::unique_ptr<TupleIterator> FindPrincipalRequiredById(const boost::uuids::uuid& id) const;
    // Every principal of the filter (the parts given), in key order, with its key material.
    std::vector<PrincipalCryptoRecord> FindAllPrincipals(const std::optional<std::string>& name,
                                                         const std::optional<std::string>& provider,
                                                         PrincipalType type) const;
    // From each user id to its groups' ids, and from each group id to its members' ids, in the
    // key order of the membership records; memberships of deleted principals included.
    RelationMap GetGroupIds() const;
    RelationMap GetUserIds() const;
    bool IsUserMemberOfGroup(const boost::uuids::uuid& userId,
                             const boost::uuids::uuid& groupId) const;

    // ConflictingPrincipalException when a principal holds the key's name.
    void ValidatePrincipalConflict(const PrincipalKey& key) const;
    // The reserved check, the name taken by another principal (UserException "<new name> already
    // exists."; the principal itself is no conflict), then the provider and name rules.
    void ValidatePrincipalRename(const PrincipalKey& key, const boost::uuids::uuid& id,
                                 const std::string& newName) const;
    // REQUIRES: the iterator stands on the principal's record. Nothing happens when the stored
    // name equals the new one byte for byte.
    void DoRenamePrincipal(TupleIterator* record, const PrincipalKey& key,
                           const std::string& newName) const;

    // The principal order: provider, then name, both lower-cased and compared as unsigned bytes;
    // the kind is not compared.
    static bool PrincipalKeyLess(const PrincipalKey& first, const PrincipalKey& second);
    static bool PrincipalKeyLess(const PrincipalInfo& first, const PrincipalInfo& second)
    {
        return PrincipalKeyLess(first.key, second.key);
    }

protected:
    const PrincipalKeyValueHelper& GetRecordHelper() const { return *recordHelper; }
    const std::shared_ptr<const PrincipalKeyValueHelper>& GetRecordHelperPointer() const
    {
        return recordHelper;
    }
    const PrincipalManagerHelper& GetPrincipalManagerHelper() const { return *managerHelper; }
    // Empty without single sign-on.
    const SsoKeyValueHelperBase* GetSsoHelper() const { return ssoHelper.get(); }
    ClientPrincipalCache& GetCache() const;
    NodeId GetNodeId() const { return nodeId; }
    // A new principal id from the operating system's random source.
    boost::uuids::uuid NewPrincipalId() const;

private:
    // The cache's records of the range, in key order.
    std::unique_ptr<TupleIterator> Read(const TupleRange& range) const;
    CreatedLogin CreateSsoPrincipal(const PrincipalKey& key, PrincipalType kind,
                                    const PrincipalLoginInfo& loginInfo);
    RelationMap MakeRelationMap(bool byUser) const;

    const NodeId nodeId;
    const std::shared_ptr<const PrincipalKeyValueHelper> recordHelper;
    const std::shared_ptr<const SsoKeyValueHelperBase> ssoHelper;
    const std::unique_ptr<PrincipalManagerHelper> managerHelper;
    mutable UuidGenerator idGenerator;
    ClientPrincipalCache* cache = nullptr;
};

} // namespace Auth::V6
