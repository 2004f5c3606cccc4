/*
 * Overwrites the identifying texts of each record with the copies taken at construction, before
 * PutNext, so that the stores behind it see them filled.
 */
#include "Audit/Stores/AuditorEnrichmentStore.h"

AuditorEnrichmentStore::AuditorEnrichmentStore(const AuditRecordEnrichment& enrichment)
    : enrichment(enrichment)
{}

void AuditorEnrichmentStore::Put(std::unique_ptr<AuditRecord>& record)
{
    record->schemaVersion = "1.1";
    record->user = {enrichment.userId, enrichment.userName};
    record->device = {enrichment.hostName, enrichment.osName, enrichment.osVersion};
    record->event = {enrichment.filespace, enrichment.filespaceUuid, enrichment.nodeId};
    PutNext(record);
}
