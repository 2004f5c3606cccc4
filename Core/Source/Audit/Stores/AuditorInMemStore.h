#pragma once

// Keeps a copy of every record it receives, in memory and in arrival order, and answers queries
// from them; the pipeline's tail when the file store is not used. Records arrive in timestamp
// order (the hub clock increases strictly), which Get relies on.

#include "Audit/Stores/AuditorStore.h"

#include <vector>

class AuditorInMemStore : public AuditorStore
{
public:
    // Keeps a copy, then passes the record on.
    void Put(std::unique_ptr<AuditRecord>& record) override;

    // The kept records with from <= timestamp < to, oldest first, at most maxRecords.
    AuditRecords Get(const AuditQuery& query, const AuditQueryLimiter& limiter) override;

private:
    std::vector<AuditRecord> records;
};
