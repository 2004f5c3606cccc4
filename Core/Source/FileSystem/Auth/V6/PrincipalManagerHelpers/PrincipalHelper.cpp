#include "FileSystem/Auth/V6/PrincipalManagerHelpers/PrincipalHelper.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/Unicode/CaseFolding.h"
#include "Metadata/KvHelpers/KvHelperSupport.h"

#include <boost/format.hpp>

#include <utility>

namespace Auth::V6 {

namespace {

std::string PrincipalCheckMessage(const char* pattern, const ConstTuple& key)
{
    return (boost::format(pattern) % key.ToString()).str();
}

// The filespace's own password principals carry the empty provider or "zelto".
bool IsBuiltInPrincipalProvider(const std::string& provider)
{
    return provider.empty() || ToLowerUtf8(provider) == "zelto";
}

} // namespace

PrincipalHelper::PrincipalHelper(std::shared_ptr<const PrincipalKeyValueHelperBase> recordHelper,
                                 TupleKeyStore* store)
    : recordHelper(std::move(recordHelper))
    , store(store)
{}

void PrincipalHelper::ValidateNonEmptyKeyValue(const ConstKeyValue& record) const
{
    ValidateNonEmptyKey(record.key);
    if (record.value.IsEmpty())
    {
        THROW_EXCEPTION(InvalidArgumentException("Empty value"));
    }
}

void PrincipalHelper::ValidateNonEmptyValue(const ConstKeyValue& record) const
{
    if (!record.key.IsEmpty() && record.value.IsEmpty())
    {
        THROW_EXCEPTION(InvalidArgumentException("Empty value"));
    }
}

void PrincipalHelper::ValidateNonEmptyKey(const ConstTuple& key) const
{
    if (key.IsEmpty())
    {
        THROW_EXCEPTION(InvalidArgumentException("Empty key"));
    }
}

void PrincipalHelper::ValidateKeyPrincipal(const ConstTuple& key) const
{
    if (!recordHelper->IsPrincipalRecordKey(key))
    {
        THROW_EXCEPTION(
            InvalidArgumentException(PrincipalCheckMessage("Unexpected principal key: %1%", key)));
    }
}

void PrincipalHelper::ValidateKeyScram(const ConstTuple& key) const
{
    if (!key.IsEmpty() && !recordHelper->IsScramRecordKey(key))
    {
        THROW_EXCEPTION(
            InvalidArgumentException(PrincipalCheckMessage("Unexpected scram key: %1%", key)));
    }
}

void PrincipalHelper::ValidateKeyMembership(const ConstTuple& key) const
{
    if (!recordHelper->IsMembershipRecordKey(key))
    {
        THROW_EXCEPTION(
            InvalidArgumentException(PrincipalCheckMessage("Unexpected membership key: %1%", key)));
    }
}

void PrincipalHelper::ValidatePrincipalNotExists(const ConstTuple& key) const
{
    if (FindRecord(key)->IsValid())
    {
        THROW_EXCEPTION(
            UserException(PrincipalCheckMessage("Expected principal to not exist: %1%", key)));
    }
}

std::unique_ptr<TupleIterator> PrincipalHelper::GetPrincipalIterator(const ConstTuple& key) const
{
    std::unique_ptr<TupleIterator> record = FindRecord(key);
    if (!record->IsValid())
    {
        THROW_EXCEPTION(
            UserException(PrincipalCheckMessage("Expected principal to exist: %1%", key)));
    }
    return record;
}

void PrincipalHelper::ValidateIsSameProvider(const std::string& userProvider,
                                             const std::string& groupProvider)
{
    const bool userBuiltIn = IsBuiltInPrincipalProvider(userProvider);
    const bool groupBuiltIn = IsBuiltInPrincipalProvider(groupProvider);
    const bool same = userBuiltIn == groupBuiltIn &&
                      (userBuiltIn || ToLowerUtf8(userProvider) == ToLowerUtf8(groupProvider));
    if (!same)
    {
        THROW_EXCEPTION(UserException("The user and the group have different providers!"));
    }
}

void PrincipalHelper::CheckCreatePrincipal(const ConstKeyValue& principal,
                                           const ConstKeyValue& scram) const
{
    ValidatePrincipalChange(principal, scram);
    ValidatePrincipalNotExists(principal.key);
}

void PrincipalHelper::CheckUpdatePrincipal(const ConstKeyValue& principal,
                                           const ConstKeyValue& scram) const
{
    ValidatePrincipalChange(principal, scram);
    GetPrincipalIterator(principal.key);
}

void PrincipalHelper::CheckDeletePrincipal(const ConstTuple& principalKey) const
{
    ValidateNonEmptyKey(principalKey);
    ValidateKeyPrincipal(principalKey);
    GetPrincipalIterator(principalKey);
}

void PrincipalHelper::CheckAddMembership(const ConstKeyValue& membership) const
{
    ValidateNonEmptyKey(membership.key);
    ValidateKeyMembership(membership.key);
    const std::string userProvider = recordHelper->GetPrincipalRecordProvider(
        GetPrincipalIterator(
            recordHelper->MakePrincipalKey(recordHelper->GetMembershipUserId(membership.key)))
            ->GetValue());
    const std::string groupProvider = recordHelper->GetPrincipalRecordProvider(
        GetPrincipalIterator(
            recordHelper->MakePrincipalKey(recordHelper->GetMembershipGroupId(membership.key)))
            ->GetValue());
    ValidateIsSameProvider(userProvider, groupProvider);
}

void PrincipalHelper::CheckRemoveMembership(const ConstTuple& membershipKey) const
{
    ValidateNonEmptyKey(membershipKey);
    ValidateKeyMembership(membershipKey);
    GetPrincipalIterator(
        recordHelper->MakePrincipalKey(recordHelper->GetMembershipUserId(membershipKey)));
    GetPrincipalIterator(
        recordHelper->MakePrincipalKey(recordHelper->GetMembershipGroupId(membershipKey)));
}

void PrincipalHelper::ApplyCreatePrincipal(const ConstKeyValue& principal,
                                           const ConstKeyValue& scram)
{
    PutPrincipal(principal, scram);
}

void PrincipalHelper::ApplyUpdatePrincipal(const ConstKeyValue& principal,
                                           const ConstKeyValue& scram)
{
    PutPrincipal(principal, scram);
}

void PrincipalHelper::ApplyDeletePrincipal(const ConstTuple& principalKey)
{
    const boost::uuids::uuid id = recordHelper->GetPrincipalRecordId(principalKey);
    std::shared_ptr<TupleWriteBatch> batch = store->CreateWriteBatch();
    batch->Delete(principalKey);
    batch->Delete(recordHelper->MakeScramKey(id));
    // No index by group: every membership is read once. The sweep sees the store as it was
    // before this batch, and one commit removes the principal and its records together.
    for (std::unique_ptr<TupleIterator> membership = store->GetIterator(
             KeyRangeQuery::FromRange(recordHelper->GetMembershipRecordsRange()));
         membership->IsValid(); membership->MoveNext())
    {
        const ConstTuple key = membership->GetKey();
        if (recordHelper->GetMembershipUserId(key) == id ||
            recordHelper->GetMembershipGroupId(key) == id)
        {
            batch->Delete(key);
        }
    }
    store->Commit(std::move(batch));
}

void PrincipalHelper::ApplyAddMembership(const ConstKeyValue& membership)
{
    std::shared_ptr<TupleWriteBatch> batch = store->CreateWriteBatch();
    batch->Put(membership.key, membership.value);
    store->Commit(std::move(batch));
}

void PrincipalHelper::ApplyRemoveMembership(const ConstTuple& membershipKey)
{
    std::shared_ptr<TupleWriteBatch> batch = store->CreateWriteBatch();
    batch->Delete(membershipKey);
    store->Commit(std::move(batch));
}

void PrincipalHelper::ValidatePrincipalChange(const ConstKeyValue& principal,
                                              const ConstKeyValue& scram) const
{
    ValidateNonEmptyKeyValue(principal);
    ValidateNonEmptyValue(scram);
    ValidateKeyPrincipal(principal.key);
    ValidateKeyScram(scram.key);
}

std::unique_ptr<TupleIterator> PrincipalHelper::FindRecord(const ConstTuple& key) const
{
    return store->GetIterator(KeyRangeQuery::FromRange(KvHelperSupport::MakeSingleKeyRange(key)));
}

void PrincipalHelper::PutPrincipal(const ConstKeyValue& principal, const ConstKeyValue& scram)
{
    std::shared_ptr<TupleWriteBatch> batch = store->CreateWriteBatch();
    batch->Put(principal.key, principal.value);
    if (!scram.key.IsEmpty())
    {
        batch->Put(scram.key, scram.value);
    }
    store->Commit(std::move(batch));
}

} // namespace Auth::V6
