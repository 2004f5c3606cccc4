/*
 * Supplies the defaults of a chained store, forwarding records and queries until the chain ends.
 */
#include "Audit/Stores/AuditorStore.h"

void AuditorStore::Init(const InitParams&)
{}

void AuditorStore::Deinit()
{}

AuditRecords AuditorStore::Get(const AuditQuery& query, const AuditQueryLimiter& limiter)
{
    return next != nullptr ? next->Get(query, limiter) : AuditRecords{};
}

void AuditorStore::PutNext(std::unique_ptr<AuditRecord>& record)
{
    if (next != nullptr)
    {
        next->Put(record);
    }
    // Does nothing when the next store has already moved the record out.
    record.reset();
}
