#pragma once

// Writes every record's text form at debug level (logger "AuditorDebugStore"), then passes it on.
// Paths and names are users' text: their control characters are escaped, so that a file name
// cannot end the log line or forge another one.

#include "Audit/Stores/AuditorStore.h"
#include "Common/Log/Logger.h"

class AuditorDebugStore : public AuditorStore, public Logger
{
public:
    AuditorDebugStore();

    void Put(std::unique_ptr<AuditRecord>& record) override;
};
