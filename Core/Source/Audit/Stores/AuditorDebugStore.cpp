/*
 * Logs each record before handing it on, building the text only when debug level is enabled.
 */
#include "Audit/Stores/AuditorDebugStore.h"

#include "Common/Log/EscapedText.h"

AuditorDebugStore::AuditorDebugStore()
    : Logger("AuditorDebugStore")
{}

void AuditorDebugStore::Put(std::unique_ptr<AuditRecord>& record)
{
    if (IsEnabled(LogLevel::Debug))
    {
        Log(LogLevel::Debug, EscapedText{ToString(*record)});
    }
    PutNext(record);
}
