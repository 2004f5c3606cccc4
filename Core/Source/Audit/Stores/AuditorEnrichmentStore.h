#pragma once

// The pipeline's first store: stamps every record with the schema version "1.1" and the texts
// that say who worked where (user, device, filespace and node), then passes it on.

#include "Audit/Stores/AuditorStore.h"

#include <string>

// The eight texts copied into every record, in record-field order: user.id, user.name,
// device.hostName, device.osName, device.osVersion, event.filespace, event.filespaceUuid,
// event.nodeId.
struct AuditRecordEnrichment
{
    std::string userId;
    std::string userName;
    std::string hostName;
    std::string osName;
    std::string osVersion;
    std::string filespace;
    std::string filespaceUuid;
    std::string nodeId;
};

class AuditorEnrichmentStore : public AuditorStore
{
public:
    explicit AuditorEnrichmentStore(const AuditRecordEnrichment& enrichment);

    void Put(std::unique_ptr<AuditRecord>& record) override;

private:
    AuditRecordEnrichment enrichment;
};
