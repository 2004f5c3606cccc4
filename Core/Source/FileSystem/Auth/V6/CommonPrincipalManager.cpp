/*
 * Finds, lists, creates, renames and deletes principals and their group memberships as key-value
 * records. Reads and writes both go through one ClientPrincipalCache, which must be set with
 * SetPrincipalCache before the first of them. Lookups by name scan all principal records, whereas
 * lookups by id read a single key. Changes follow a fixed pattern: find or validate through the
 * cache, build the record with the helpers, then hand it to the cache together with the node id.
 * Memberships refer to principals by id, so a rename touches just the principal's own record.
 */
#include "FileSystem/Auth/V6/CommonPrincipalManager.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/Log/EscapedText.h"
#include "Common/Log/Logger.h"
#include "Common/Profile/CallTrace.h"
#include "Common/Profile/ProfileScope.h"
#include "Common/Unicode/CaseFolding.h"
#include "FileSystem/Auth/V6/ClientPrincipalCache.h"
#include "FileSystem/Auth/V6/ConflictingPrincipalException.h"
#include "FileSystem/Auth/V6/PrincipalManagerHelpers/PrincipalKeyValueHelper.h"
#include "FileSystem/Auth/V6/PrincipalManagerHelpers/PrincipalManagerHelper.h"
#include "KeyStore/Common/KeyRangeQuery.h"
#include "Metadata/KvHelpers/KvHelperSupport.h"

#include <boost/uuid/uuid_io.hpp>

#include <algorithm>
#include <utility>

namespace Auth::V6 {

namespace CommonPrincipalManagerLocal {

// Every public operation: its profiler (also for a call that throws), then its trace lines.
#define TRACE_PRINCIPAL_OPERATION(...)                                                             \
    PROFILE_FUNCTION();                                                                            \
    TRACE_CALL(LogLevel::Trace __VA_OPT__(, ) __VA_ARGS__)

// Creation compares with this exactly, without folding case, so "SSO" is refused there.
constexpr std::string_view SsoProvider = "sso";

// A membership can name a principal that the scan did not find. That is worth a warning, but the
// listing goes on without it.
void WarnRelatedPrincipalMissing(const boost::uuids::uuid& id)
{
    const Logger& log = GetDefaultLogger();
    if (log.IsEnabled(LogLevel::Warning))
    {
        log.Log(LogLevel::Warning, "Related principal not found: ", boost::uuids::to_string(id));
    }
}

} // namespace CommonPrincipalManagerLocal

// A null ssoHelper marks a filespace older than V4, and the single sign-on operations test for it.
// The manager helper is built from this->recordHelper because the parameter of the same name has
// already been moved from.
CommonPrincipalManager::CommonPrincipalManager(
    std::shared_ptr<const PrincipalKeyValueHelper> recordHelper, NodeId node,
    FilespaceVersion version)
    : nodeId(node)
    , recordHelper(std::move(recordHelper))
    , ssoHelper(version >= FilespaceVersion::V4 ? std::make_shared<const PrincipalKeyValueHelper>()
                                                : nullptr)
    , managerHelper(std::make_unique<PrincipalManagerHelper>(this->recordHelper, ssoHelper))
{}

CommonPrincipalManager::~CommonPrincipalManager() = default;

// The cache is kept as a plain pointer and not owned, so it has to outlive its use by this
// manager.
void CommonPrincipalManager::SetPrincipalCache(ClientPrincipalCache* principalCache)
{
    cache = principalCache;
}

// Turns a call made before SetPrincipalCache into an exception instead of a null dereference.
ClientPrincipalCache& CommonPrincipalManager::GetCache() const
{
    if (cache == nullptr)
    {
        THROW_EXCEPTION(InvalidStateException("The principal manager has no principal cache yet"));
    }
    return *cache;
}

boost::uuids::uuid CommonPrincipalManager::NewPrincipalId() const
{
    return GenerateRandomUuid(idGenerator);
}

std::unique_ptr<TupleIterator> CommonPrincipalManager::Read(const TupleRange& range) const
{
    return GetCache().GetIterator(KeyRangeQuery::FromRange(range));
}

// Leaves the iterator on the first record the predicate accepts, or past the end if there is none.
// Callers must test IsValid before they read a key or value.
std::unique_ptr<TupleIterator>
CommonPrincipalManager::FindPrincipal(const Predicate& predicate) const
{
    TRACE_PRINCIPAL_OPERATION();
    std::unique_ptr<TupleIterator> record = Read(recordHelper->GetPrincipalRecordsRange());
    while (record->IsValid() && !predicate(record->GetValue()))
    {
        record->MoveNext();
    }
    return record;
}

// Matches name, provider and kind together, unlike FindPrincipalConflict, which looks at the name
// alone.
std::unique_ptr<TupleIterator> CommonPrincipalManager::FindPrincipal(const PrincipalKey& key) const
{
    TRACE_PRINCIPAL_OPERATION(EscapedText{key.name});
    return FindPrincipal([&](const ConstTuple& value) {
        return managerHelper->PrincipalMatches(value, key.name, key.provider, key.kind);
    });
}

// The iterator returned is always valid, so callers may read its key at once; a missing principal
// becomes a UserException naming the key.
std::unique_ptr<TupleIterator>
CommonPrincipalManager::FindPrincipalRequired(const PrincipalKey& key) const
{
    std::unique_ptr<TupleIterator> record = FindPrincipal(key);
    if (!record->IsValid())
    {
        THROW_EXCEPTION(UserException(PrincipalKeyToString(key) + " does not exist"));
    }
    return record;
}

// Ignores provider and kind, so a name is taken for all of them: with a user "staff" present, a
// new group "Staff" folds to "staff" and conflicts.
std::unique_ptr<TupleIterator>
CommonPrincipalManager::FindPrincipalConflict(const std::string& name) const
{
    // Folded once outside the predicate, which runs for each record scanned.
    const std::string lowerName = ToLowerUtf8(name);
    return FindPrincipal([&](const ConstTuple& value) {
        return ToLowerUtf8(recordHelper->GetPrincipalRecordName(value)) == lowerName;
    });
}

// An unknown id gives an iterator that is not valid, not an exception; FindPrincipalRequiredById
// adds the exception.
std::unique_ptr<TupleIterator>
CommonPrincipalManager::FindPrincipalById(const boost::uuids::uuid& id) const
{
    TRACE_PRINCIPAL_OPERATION(id);
    return Read(KvHelperSupport::MakeSingleKeyRange(recordHelper->MakePrincipalKey(id)));
}

std::unique_ptr<TupleIterator>
CommonPrincipalManager::FindPrincipalRequiredById(const boost::uuids::uuid& id) const
{
    std::unique_ptr<TupleIterator> record = FindPrincipalById(id);
    if (!record->IsValid())
    {
        THROW_EXCEPTION(UserException("Invalid principal id: " + boost::uuids::to_string(id)));
    }
    return record;
}

// Collects copies of key, id and crypto fields, so the result can be used after the iterator is
// gone. No match gives an empty vector, which CryptoUnlock relies on to detect an unknown user.
std::vector<PrincipalCryptoRecord>
CommonPrincipalManager::FindAllPrincipals(const std::optional<std::string>& name,
                                          const std::optional<std::string>& provider,
                                          PrincipalType type) const
{
    TRACE_PRINCIPAL_OPERATION();
    std::vector<PrincipalCryptoRecord> found;
    for (auto record = Read(recordHelper->GetPrincipalRecordsRange()); record->IsValid();
         record->MoveNext())
    {
        const ConstTuple value = record->GetValue();
        if (managerHelper->PrincipalMatches(value, name, provider, type))
        {
            found.push_back({recordHelper->GetPrincipalRecordKey(value),
                             recordHelper->GetPrincipalRecordId(record->GetKey()),
                             recordHelper->GetPrincipalRecordCrypto(value)});
        }
    }
    return found;
}

CommonPrincipalManager::PrincipalIds
CommonPrincipalManager::GetGroupIds(const boost::uuids::uuid& userId) const
{
    TRACE_PRINCIPAL_OPERATION(userId);
    PrincipalIds groups;
    // The range covers one user's memberships, so no filter on the user id is needed.
    for (auto membership = Read(recordHelper->GetUserMembershipRecordsRange(userId));
         membership->IsValid(); membership->MoveNext())
    {
        groups.push_back(recordHelper->GetMembershipGroupId(membership->GetKey()));
    }
    return groups;
}

// Reads the same range as GetGroupIds but stops at the first hit and builds no list.
bool CommonPrincipalManager::IsUserMemberOfGroup(const boost::uuids::uuid& userId,
                                                 const boost::uuids::uuid& groupId) const
{
    TRACE_PRINCIPAL_OPERATION(userId);
    for (auto membership = Read(recordHelper->GetUserMembershipRecordsRange(userId));
         membership->IsValid(); membership->MoveNext())
    {
        if (recordHelper->GetMembershipGroupId(membership->GetKey()) == groupId)
        {
            return true;
        }
    }
    return false;
}

// One pass over all memberships serves both directions. With user A in groups G and H, byUser
// gives A the list G, H; otherwise G and H each get a list holding A. Principals without
// memberships have no entry at all.
CommonPrincipalManager::RelationMap CommonPrincipalManager::MakeRelationMap(bool byUser) const
{
    RelationMap relations;
    for (auto membership = Read(recordHelper->GetMembershipRecordsRange()); membership->IsValid();
         membership->MoveNext())
    {
        const ConstTuple key = membership->GetKey();
        const boost::uuids::uuid userId = recordHelper->GetMembershipUserId(key);
        const boost::uuids::uuid groupId = recordHelper->GetMembershipGroupId(key);
        if (byUser)
        {
            relations[userId].push_back(groupId);
        }
        else
        {
            relations[groupId].push_back(userId);
        }
    }
    return relations;
}

CommonPrincipalManager::RelationMap CommonPrincipalManager::GetGroupIds() const
{
    TRACE_PRINCIPAL_OPERATION();
    return MakeRelationMap(true);
}

CommonPrincipalManager::RelationMap CommonPrincipalManager::GetUserIds() const
{
    TRACE_PRINCIPAL_OPERATION();
    return MakeRelationMap(false);
}

// Leaves loginInfo at its default when the provider's information is encrypted, because no key is
// at hand here. ClientPrincipalManagerImpl builds on this result and opens the encrypted kind if
// it can.
PrincipalInfo CommonPrincipalManager::MakePrincipalInfo(const ConstTuple& key,
                                                        const ConstTuple& value) const
{
    PrincipalInfo info;
    info.id = recordHelper->GetPrincipalRecordId(key);
    info.key = recordHelper->GetPrincipalRecordKey(value);
    if (!managerHelper->IsLoginInfoEncrypted(info.key.provider))
    {
        info.loginInfo =
            recordHelper->DecodeLoginInfo(recordHelper->GetPrincipalRecordPlainLoginInfo(value));
    }
    return info;
}

// Gathers everything in one scan of the principals and joins afterwards: a related principal may
// be stored behind the one that refers to it, so the join cannot happen during the scan.
PrincipalInfoList CommonPrincipalManager::ListPrincipalsInfo(PrincipalType type) const
{
    TRACE_PRINCIPAL_OPERATION();
    PrincipalInfoList listed;
    // The map is keyed by the kind being listed: users lead to their groups, groups to their
    // members.
    const RelationMap relations = type == UserPrincipalType ? GetGroupIds() : GetUserIds();
    // Holds the principals of the other kind by id, ready for the join.
    std::unordered_map<boost::uuids::uuid, PrincipalInfo, boost::hash<boost::uuids::uuid>> others;
    for (auto record = Read(recordHelper->GetPrincipalRecordsRange()); record->IsValid();
         record->MoveNext())
    {
        PrincipalInfo info = MakePrincipalInfo(record->GetKey(), record->GetValue());
        if (info.key.kind == type)
        {
            PrincipalDetails details;
            // Moves the common part into the base of details; the related list starts out empty.
            static_cast<PrincipalInfo&>(details) = std::move(info);
            listed.push_back(std::move(details));
        }
        else
        {
            // The id is copied out first, so that the map key does not refer into the object being
            // moved.
            const boost::uuids::uuid id = info.id;
            others.insert_or_assign(id, std::move(info));
        }
    }
    for (PrincipalDetails& details : listed)
    {
        const auto related = relations.find(details.id);
        // No entry means no memberships, and the principal stays in the listing with nothing
        // related.
        if (related == relations.end())
        {
            continue;
        }
        for (const boost::uuids::uuid& id : related->second)
        {
            const auto other = others.find(id);
            if (other == others.end())
            {
                CommonPrincipalManagerLocal::WarnRelatedPrincipalMissing(id);
                continue;
            }
            // Copied, not moved, since one group can be related to many users.
            details.related.push_back(other->second);
        }
        std::sort(
            details.related.begin(), details.related.end(),
            [](const PrincipalInfo& a, const PrincipalInfo& b) { return PrincipalKeyLess(a, b); });
    }
    std::sort(listed.begin(), listed.end(),
              [](const PrincipalDetails& a, const PrincipalDetails& b) {
                  return PrincipalKeyLess(a, b);
              });
    return listed;
}

// Orders by provider, then by name, both with case folded. Keys that differ only in case or kind
// count as equal, so std::sort may leave those in either order.
bool CommonPrincipalManager::PrincipalKeyLess(const PrincipalKey& first, const PrincipalKey& second)
{
    // std::string compares as char, which is signed here: bytes above 127 must come last.
    const auto less = [](const std::string& a, const std::string& b) {
        return std::lexicographical_compare(
            a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
                // The UTF-8 form of "é" starts with byte 0xC3. As a signed char that is -61 and
                // would come before "z" (122); as an unsigned char it is 195 and comes after.
                return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
            });
    };
    const std::string firstProvider = ToLowerUtf8(first.provider);
    const std::string secondProvider = ToLowerUtf8(second.provider);
    if (firstProvider != secondProvider)
    {
        return less(firstProvider, secondProvider);
    }
    return less(ToLowerUtf8(first.name), ToLowerUtf8(second.name));
}

// The kind in params.key does not decide what is stored; UserPrincipalType is passed separately
// for that.
CreatedLogin CommonPrincipalManager::CreateSsoUser(const SsoUserParams& params)
{
    TRACE_PRINCIPAL_OPERATION(EscapedText{params.key.name});
    // The record is a user whatever kind the key names: that only chooses the words of messages.
    CreatedLogin created = CreateSsoPrincipal(params.key, UserPrincipalType, params.loginInfo);
    const Logger& log = GetDefaultLogger();
    if (log.IsEnabled(LogLevel::Info))
    {
        log.Log(LogLevel::Info, "Created sso user ", EscapedText{params.key.name});
    }
    return created;
}

// Here the key is built with the group kind, so the messages and the stored record agree.
CreatedLogin CommonPrincipalManager::CreateSsoGroup(const GroupParams& params)
{
    TRACE_PRINCIPAL_OPERATION(EscapedText{params.name});
    return CreateSsoPrincipal({params.name, params.provider, GroupPrincipalType},
                              GroupPrincipalType, params.loginInfo);
}

// Creates a principal that has no key material of its own. All checks come before the id is drawn
// and the record built, so a refused request writes nothing.
CreatedLogin CommonPrincipalManager::CreateSsoPrincipal(const PrincipalKey& key, PrincipalType kind,
                                                        const PrincipalLoginInfo& loginInfo)
{
    // Without this test the record value below would be built through a null helper in a filespace
    // older than V4.
    if (!ssoHelper)
    {
        THROW_EXCEPTION(InvalidStateException());
    }
    managerHelper->ValidateNewPrincipal(key);
    ValidatePrincipalConflict(key);
    if (key.provider != CommonPrincipalManagerLocal::SsoProvider)
    {
        // Without a key pair the login info can only be stored in plain, which readers expect for
        // the provider "sso" alone.
        THROW_EXCEPTION(InvalidArgumentException(
            "A single sign-on principal needs the provider 'sso', not '" + key.provider + "'"));
    }
    const boost::uuids::uuid id = NewPrincipalId();
    // The null argument stands where a key pair would go: this principal has none, and the
    // provider check above makes sure that none is needed.
    const Tuple loginInfoTuple =
        managerHelper->MakeLoginInfoTuple(nullptr, loginInfo, key.provider);
    const Tuple recordKey = recordHelper->MakePrincipalKey(id);
    const Tuple value =
        ssoHelper->MakeSsoPrincipalRecordValue(key.name, loginInfoTuple, kind, key.provider);
    // The second pair is the place of a SCRAM record; a single sign-on principal has no password
    // to derive one from, so it is empty.
    GetCache().CreatePrincipal(ConstKeyValue{recordKey, value}, ConstKeyValue{}, nodeId);
    return CreatedLogin{id, nullptr};
}

// Resolves both names to ids before anything is written, so an unknown user or group ends the call
// with nothing changed. The user is looked up first and is therefore the one reported if both are
// missing.
void CommonPrincipalManager::AddSsoUserToGroup(const PrincipalKey& user,
                                               const PrincipalKey& group) const
{
    // The temporary iterator lives until the end of the statement, long enough for the id to be
    // read from its key.
    const boost::uuids::uuid userId =
        recordHelper->GetPrincipalRecordId(FindPrincipalRequired(user)->GetKey());
    const boost::uuids::uuid groupId =
        recordHelper->GetPrincipalRecordId(FindPrincipalRequired(group)->GetKey());
    DoAddSsoUserToGroup(userId, groupId);
}

// For callers that already hold the ids. It does not look the principals up again, so the ids must
// be valid.
void CommonPrincipalManager::DoAddSsoUserToGroup(const boost::uuids::uuid& userId,
                                                 const boost::uuids::uuid& groupId) const
{
    TRACE_PRINCIPAL_OPERATION(userId, groupId);
    if (!ssoHelper)
    {
        THROW_EXCEPTION(InvalidStateException());
    }
    const Tuple key = recordHelper->MakeMembershipKey(userId, groupId);
    const Tuple value = ssoHelper->MakeSsoMembershipValue();
    GetCache().AddMembership(ConstKeyValue{key, value}, nodeId);
}

// Needs no ssoHelper, because removing a membership takes its key alone and no value has to be
// built.
void CommonPrincipalManager::RemoveFromGroup(const PrincipalKey& user,
                                             const PrincipalKey& group) const
{
    TRACE_PRINCIPAL_OPERATION(EscapedText{user.name}, EscapedText{group.name});
    const boost::uuids::uuid userId =
        recordHelper->GetPrincipalRecordId(FindPrincipalRequired(user)->GetKey());
    const boost::uuids::uuid groupId =
        recordHelper->GetPrincipalRecordId(FindPrincipalRequired(group)->GetKey());
    const Tuple key = recordHelper->MakeMembershipKey(userId, groupId);
    // Reads the exact membership key first, so that removing somebody who is not a member is
    // reported to the caller instead of passing silently.
    if (!Read(KvHelperSupport::MakeSingleKeyRange(key))->IsValid())
    {
        THROW_EXCEPTION(InvalidArgumentException("The user is not a member of this group!"));
    }
    GetCache().RemoveMembership(key, nodeId);
}

// const covers this object only; the deletion happens in the cache that it points to.
void CommonPrincipalManager::DeleteUser(const PrincipalKey& key) const
{
    TRACE_PRINCIPAL_OPERATION(EscapedText{key.name});
    // The key may point into the iterator's record, and the temporary iterator stays alive until
    // DeletePrincipal returns.
    GetCache().DeletePrincipal(FindPrincipalRequired(key)->GetKey(), nodeId);
}

void CommonPrincipalManager::DeleteGroup(const PrincipalKey& key) const
{
    TRACE_PRINCIPAL_OPERATION(EscapedText{key.name});
    GetCache().DeletePrincipal(FindPrincipalRequired(key)->GetKey(), nodeId);
}

// Any holder of the name is a conflict here, since a new principal has no record of its own yet.
// The exception names both sides with their kinds, because the holder may be of another kind or
// spelled differently.
void CommonPrincipalManager::ValidatePrincipalConflict(const PrincipalKey& key) const
{
    const std::unique_ptr<TupleIterator> existing = FindPrincipalConflict(key.name);
    if (!existing->IsValid())
    {
        return;
    }
    const PrincipalKey holder = recordHelper->GetPrincipalRecordKey(existing->GetValue());
    THROW_EXCEPTION(ConflictingPrincipalException(key.name, PrincipalTypeToString(key.kind),
                                                  holder.name, PrincipalTypeToString(holder.kind)));
}

// Differs from the check for new principals in that the name may already belong to the record
// being renamed.
void CommonPrincipalManager::ValidatePrincipalRename(const PrincipalKey& key,
                                                     const boost::uuids::uuid& id,
                                                     const std::string& newName) const
{
    const PrincipalKey renamed{newName, key.provider, key.kind};
    managerHelper->CheckPrincipalNotReserved(renamed);
    const std::unique_ptr<TupleIterator> existing = FindPrincipalConflict(newName);
    // Comparing ids lets a change of case through: renaming "Bob" to "bob" finds Bob's own record,
    // the ids agree, and no exception is thrown.
    if (existing->IsValid() && recordHelper->GetPrincipalRecordId(existing->GetKey()) != id)
    {
        THROW_EXCEPTION(UserException(newName + " already exists."));
    }
    managerHelper->ValidatePrincipalKey(renamed);
}

// The record must stand on a valid position. Key and id stay as they are, so memberships keep
// pointing at the principal.
void CommonPrincipalManager::DoRenamePrincipal(TupleIterator* record, const PrincipalKey& key,
                                               const std::string& newName) const
{
    TRACE_PRINCIPAL_OPERATION(EscapedText{key.name}, EscapedText{newName});
    // An exact, case-sensitive comparison: an unchanged name skips validation and writing, while a
    // change of case alone goes on.
    if (recordHelper->GetPrincipalRecordName(record->GetValue()) == newName)
    {
        return;
    }
    // Copies: the validation below reads the cache again.
    Tuple recordKey;
    recordKey.Assign(record->GetKey());
    Tuple renamed;
    renamed.Assign(record->GetValue());
    // Validated before the copy is changed and written, so a refused name leaves the stored record
    // untouched.
    ValidatePrincipalRename(key, recordHelper->GetPrincipalRecordId(recordKey), newName);
    recordHelper->SetPrincipalRecordName(newName, renamed);
    // The empty second pair means that a rename supplies no SCRAM record.
    GetCache().UpdatePrincipal(ConstKeyValue{recordKey, renamed}, ConstKeyValue{}, nodeId);
}

} // namespace Auth::V6

#undef TRACE_PRINCIPAL_OPERATION
