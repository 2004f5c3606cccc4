#pragma once

#include "Common/Tuple/ConstTuple.h"
#include "FileSystem/Auth/V6/PrincipalManagerHelpers/PrincipalKeyValueHelperBase.h"
#include "KeyStore/Common/KeyValue.h"
#include "KeyStore/Common/TupleIterator.h"
#include "KeyStore/Common/TupleKeyStore.h"

#include <memory>
#include <string>

namespace Auth::V6 {

// Guards and applies the principal changes that the principal cache makes to its copy of the
// principal key space. The cache runs a Check before it sends a change to the principal service,
// so a refused change never leaves the client, and the matching Apply once the service has
// accepted it, so the copy only ever holds accepted changes. Each Apply is one committed batch.
//
// Refusals are thrown through THROW_EXCEPTION: InvalidArgumentException for a malformed change
// (an empty or wrong-kind key, a missing value), UserException for a change that conflicts with
// the records in the store. Errors of the key store pass through unchanged. No locks: a Check
// and the later Apply of the same change are separate accesses to the store.
class PrincipalHelper
{
public:
    // REQUIRES: the store outlives the helper.
    PrincipalHelper(std::shared_ptr<const PrincipalKeyValueHelperBase> recordHelper,
                    TupleKeyStore* store);

    // "Empty key" when the key is empty, else "Empty value" when the value is.
    void ValidateNonEmptyKeyValue(const ConstKeyValue& record) const;
    // Passes an empty key (no record); otherwise "Empty value" when the value is empty.
    void ValidateNonEmptyValue(const ConstKeyValue& record) const;
    // "Empty key".
    void ValidateNonEmptyKey(const ConstTuple& key) const;
    // "Unexpected principal key: <key>".
    void ValidateKeyPrincipal(const ConstTuple& key) const;
    // Passes an empty key; otherwise "Unexpected scram key: <key>" unless it is a SCRAM key.
    void ValidateKeyScram(const ConstTuple& key) const;
    // "Unexpected membership key: <key>".
    void ValidateKeyMembership(const ConstTuple& key) const;
    // UserException "Expected principal to not exist: <key>" when the store holds the key.
    void ValidatePrincipalNotExists(const ConstTuple& key) const;
    // The iterator positioned on the store's record of the key; UserException
    // "Expected principal to exist: <key>" when there is none.
    std::unique_ptr<TupleIterator> GetPrincipalIterator(const ConstTuple& key) const;
    // Providers are compatible when both are built-in (empty or "zelto" in any case) or both are
    // external and equal ignoring case; else UserException
    // "The user and the group have different providers!".
    static void ValidateIsSameProvider(const std::string& userProvider,
                                       const std::string& groupProvider);

    // A SCRAM record with an empty key stands for none.
    void CheckCreatePrincipal(const ConstKeyValue& principal, const ConstKeyValue& scram) const;
    void CheckUpdatePrincipal(const ConstKeyValue& principal, const ConstKeyValue& scram) const;
    void CheckDeletePrincipal(const ConstTuple& principalKey) const;
    // Both principals must exist with compatible providers; their types and the membership value
    // are not looked at.
    void CheckAddMembership(const ConstKeyValue& membership) const;
    void CheckRemoveMembership(const ConstTuple& membershipKey) const;

    // Puts the principal record, and the SCRAM record when its key is not empty.
    void ApplyCreatePrincipal(const ConstKeyValue& principal, const ConstKeyValue& scram);
    void ApplyUpdatePrincipal(const ConstKeyValue& principal, const ConstKeyValue& scram);
    // Deletes the principal record, its SCRAM record and every membership naming it as user or
    // as group, together.
    void ApplyDeletePrincipal(const ConstTuple& principalKey);
    void ApplyAddMembership(const ConstKeyValue& membership);
    void ApplyRemoveMembership(const ConstTuple& membershipKey);

private:
    // The checks of a principal change that do not read the store, in their order.
    void ValidatePrincipalChange(const ConstKeyValue& principal, const ConstKeyValue& scram) const;
    std::unique_ptr<TupleIterator> FindRecord(const ConstTuple& key) const;
    void PutPrincipal(const ConstKeyValue& principal, const ConstKeyValue& scram);

    const std::shared_ptr<const PrincipalKeyValueHelperBase> recordHelper;
    TupleKeyStore* const store;
};

} // namespace Auth::V6
