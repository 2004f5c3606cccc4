#include "FileSystem/Auth/V6/ClientPrincipalManagerImpl.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/Log/Logger.h"
#include "Common/Unicode/CaseFolding.h"
#include "Crypto/AESCrypto.h"
#include "FileSystem/Auth/V6/ClientPrincipalCache.h"
#include "FileSystem/Auth/V6/PrincipalManagerHelpers/PrincipalKeyValueHelper.h"
#include "KeyStore/Common/KeyRangeQuery.h"

#include <boost/uuid/uuid_io.hpp>

namespace Auth::V6 {

ClientPrincipalManagerImpl::ClientPrincipalManagerImpl(const ClientPrincipalManagerParams& params)
    : CommonPrincipalManager(params.recordHelper, params.nodeId, params.filespaceVersion)
    , cache(
          std::make_unique<ClientPrincipalCache>(params.principalService, GetRecordHelperPointer()))
    , filespaceVersion(params.filespaceVersion)
    , aesCrypto(std::make_unique<AESCrypto>())
    , serverCrypto(params.serverCrypto)
    , sessionInfo(params.sessionInfo)
    , owner(params.owner)
    , keyStore(params.keyStore)
    , metaStore(params.metaStore)
    , serverSession(params.serverSession)
    , scramEnabled(params.scramEnabled)
{
    if (sessionInfo == nullptr || owner == nullptr)
    {
        THROW_EXCEPTION(InvalidArgumentException(
            "The principal manager needs its owner's session information"));
    }
    SetPrincipalCache(cache.get());
}

ClientPrincipalManagerImpl::~ClientPrincipalManagerImpl() = default;

bool ClientPrincipalManagerImpl::IsRootUser(const PrincipalKey& key)
{
    return key.kind == UserPrincipalType && key.provider.empty() && ToLowerUtf8(key.name) == "root";
}

bool ClientPrincipalManagerImpl::IsSamePrincipal(const PrincipalKey& first,
                                                 const PrincipalKey& second)
{
    return ToLowerUtf8(first.provider) == ToLowerUtf8(second.provider) &&
           ToLowerUtf8(first.name) == ToLowerUtf8(second.name);
}

void ClientPrincipalManagerImpl::ResetPrincipalCache()
{
    cache->Reset();
}

CreatedLogin ClientPrincipalManagerImpl::CreateSsoUser(const SsoUserParams& params)
{
    cache->CheckLoaded();
    return CommonPrincipalManager::CreateSsoUser(params);
}

CreatedLogin ClientPrincipalManagerImpl::CreateSsoGroup(const GroupParams& params)
{
    cache->CheckLoaded();
    return CommonPrincipalManager::CreateSsoGroup(params);
}

void ClientPrincipalManagerImpl::DeleteUser(const PrincipalKey& key) const
{
    cache->CheckLoaded();
    RefuseOwnUser(key);
    CommonPrincipalManager::DeleteUser(key);
}

void ClientPrincipalManagerImpl::RefuseOwnUser(const PrincipalKey& key) const
{
    if (IsSamePrincipal(sessionInfo->GetPrincipal().key, key))
    {
        THROW_EXCEPTION(InvalidArgumentException("It is not allowed to delete your own user."));
    }
}

void ClientPrincipalManagerImpl::DeleteGroup(const PrincipalKey& key) const
{
    cache->CheckLoaded();
    CommonPrincipalManager::DeleteGroup(key);
}

PrincipalInfoList ClientPrincipalManagerImpl::ListPrincipalsInfo(PrincipalType type) const
{
    cache->CheckLoaded();
    return CommonPrincipalManager::ListPrincipalsInfo(type);
}

PrincipalInfoList ClientPrincipalManagerImpl::ListUsers() const
{
    return ListPrincipalsInfo(UserPrincipalType);
}

PrincipalInfoList ClientPrincipalManagerImpl::ListGroups() const
{
    return ListPrincipalsInfo(GroupPrincipalType);
}

PrincipalInfo ClientPrincipalManagerImpl::GetPrincipalInfoById(const boost::uuids::uuid& id)
{
    cache->CheckLoaded();
    const auto record = FindPrincipalRequiredById(id);
    return MakePrincipalInfo(record->GetKey(), record->GetValue());
}

PrincipalInfo ClientPrincipalManagerImpl::GetPrincipalInfo(const PrincipalKey& key)
{
    cache->CheckLoaded();
    const auto record = FindPrincipalRequired(key);
    return MakePrincipalInfo(record->GetKey(), record->GetValue());
}

PrincipalDetails ClientPrincipalManagerImpl::GetPrincipalDetails(const PrincipalKey& key)
{
    cache->CheckLoaded();
    PrincipalDetails details;
    {
        const auto record = FindPrincipalRequired(key);
        static_cast<PrincipalInfo&>(details) =
            MakePrincipalInfo(record->GetKey(), record->GetValue());
    }
    const PrincipalIds related = key.kind == UserPrincipalType
                                     ? CommonPrincipalManager::GetGroupIds(details.id)
                                     : GetMemberIds(details.id);
    for (const boost::uuids::uuid& id : related)
    {
        const auto record = FindPrincipalById(id);
        if (record->IsValid())
        {
            details.related.push_back(MakePrincipalInfo(record->GetKey(), record->GetValue()));
            continue;
        }
        const Logger& log = GetDefaultLogger();
        if (log.IsEnabled(LogLevel::Warning))
        {
            log.Log(LogLevel::Warning,
                    "Related principal not found: ", boost::uuids::to_string(id));
        }
    }
    return details;
}

void ClientPrincipalManagerImpl::RenamePrincipal(const PrincipalKey& key,
                                                 const std::string& newName) const
{
    cache->CheckLoaded();
    if (IsRootUser(key))
    {
        THROW_EXCEPTION(InvalidArgumentException("Cannot rename root user"));
    }
    const auto record = FindPrincipalRequired(key);
    DoRenamePrincipal(record.get(), key, newName);
}

boost::uuids::uuid ClientPrincipalManagerImpl::GetPrincipalId(const PrincipalKey& key)
{
    cache->CheckLoaded();
    return GetRecordHelper().GetPrincipalRecordId(FindPrincipalRequired(key)->GetKey());
}

boost::uuids::uuid ClientPrincipalManagerImpl::GetRootUserId()
{
    cache->CheckUnlockable();
    const PrincipalKey root{"root", "", UserPrincipalType};
    const auto record = FindPrincipal(root);
    if (record->IsValid())
    {
        return GetRecordHelper().GetPrincipalRecordId(record->GetKey());
    }
    return GetPrincipalId(root);
}

PrincipalKey ClientPrincipalManagerImpl::GetPrincipalKeyById(const boost::uuids::uuid& id)
{
    cache->CheckLoaded();
    return GetRecordHelper().GetPrincipalRecordKey(FindPrincipalRequiredById(id)->GetValue());
}

void ClientPrincipalManagerImpl::AddSsoUserToGroup(const PrincipalKey& user,
                                                   const PrincipalKey& group) const
{
    cache->CheckLoaded();
    CommonPrincipalManager::AddSsoUserToGroup(user, group);
}

void ClientPrincipalManagerImpl::RemoveFromGroup(const PrincipalKey& user,
                                                 const PrincipalKey& group) const
{
    cache->CheckLoaded();
    CommonPrincipalManager::RemoveFromGroup(user, group);
}

ClientPrincipalManagerImpl::PrincipalIds ClientPrincipalManagerImpl::GetCurrentUserGroupIds()
{
    cache->CheckUnlockable();
    return CommonPrincipalManager::GetGroupIds(sessionInfo->GetPrincipal().id);
}

ClientPrincipalManagerImpl::PrincipalIds
ClientPrincipalManagerImpl::GetGroupIds(const boost::uuids::uuid& userId) const
{
    cache->CheckLoaded();
    return CommonPrincipalManager::GetGroupIds(userId);
}

ClientPrincipalManagerImpl::PrincipalIds
ClientPrincipalManagerImpl::GetMemberIds(const boost::uuids::uuid& groupId)
{
    const PrincipalKeyValueHelper& records = GetRecordHelper();
    PrincipalIds members;
    for (auto membership =
             cache->GetIterator(KeyRangeQuery::FromRange(records.GetMembershipRecordsRange()));
         membership->IsValid(); membership->MoveNext())
    {
        const ConstTuple key = membership->GetKey();
        if (records.GetMembershipGroupId(key) == groupId)
        {
            members.push_back(records.GetMembershipUserId(key));
        }
    }
    return members;
}

std::uint8_t ClientPrincipalManagerImpl::OnPrincipalChanged(std::uint8_t changeType,
                                                            const ConstTuple& changedKey)
{
    using State = ClientPrincipalCache::State;
    constexpr std::uint8_t written = 1;
    const State state = cache->GetState();
    if (state == State::NotLoaded)
    {
        return NoChange;
    }
    const PrincipalKeyValueHelper& records = GetRecordHelper();
    if (changeType == written &&
        records.GetChangeRecordNodeId(changedKey) == std::uint32_t(GetNodeId()))
    {
        // This client's own write: the cache applied it already.
        return NoChange;
    }
    const boost::uuids::uuid changedId = records.GetChangeRecordPrincipalId(changedKey);
    const boost::uuids::uuid currentId = sessionInfo->GetPrincipal().id;
    if (changedId == currentId)
    {
        cache->Invalidate();
        return CurrentUserChanged;
    }
    const bool ready = state == State::Unlockable || state == State::Loaded;
    if (!ready || IsUserMemberOfGroup(currentId, changedId))
    {
        cache->Invalidate();
        return owner->IsAdmin() ? NoChange : AccessChanged;
    }
    if (state != State::Loaded)
    {
        return NoChange;
    }
    if (changeType == written || FindPrincipalById(changedId)->IsValid())
    {
        cache->Invalidate();
    }
    return NoChange;
}

Tuple ClientPrincipalManagerImpl::GetCurrentUserRecord()
{
    cache->CheckUnlockable();
    Tuple value;
    value.Assign(FindPrincipalRequiredById(sessionInfo->GetPrincipal().id)->GetValue());
    return value;
}

} // namespace Auth::V6
