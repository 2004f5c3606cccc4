/*
 * Keeps records in a vector and answers time ranges by binary search, which works only while they
 * arrive in time order.
 */
#include "Audit/Stores/AuditorInMemStore.h"

#include <algorithm>

void AuditorInMemStore::Put(std::unique_ptr<AuditRecord>& record)
{
    records.push_back(*record);
    PutNext(record);
}

AuditRecords AuditorInMemStore::Get(const AuditQuery& query, const AuditQueryLimiter& limiter)
{
    // The empty test comes first because back() and front() need an element.
    if (records.empty() || query.from >= query.to || query.from > records.back().timestamp ||
        query.to <= records.front().timestamp)
    {
        return {};
    }
    const auto first =
        std::lower_bound(records.begin(), records.end(), query.from, CompareRecordTime);
    const auto end = std::lower_bound(first, records.end(), query.to, CompareRecordTime);
    // Stamps 10, 20, 30 with from 10 and to 30 give a count of 2; a limit of 1 leaves the oldest.
    const auto count = std::min<std::uint64_t>(end - first, limiter.maxRecords);
    return AuditRecords(first, first + static_cast<std::ptrdiff_t>(count));
}
