/*
 * Remembers which absorbable types each path has passed on and drops repeats until the timer set
 * up by Init clears that memory. The destructor removes the timer because its callback holds this
 * store's address.
 */
#include "Audit/Stores/AuditorAbsorbStore.h"

#include "Common/Log/EscapedText.h"

#include <algorithm>
#include <chrono>

AuditorAbsorbStore::AuditorAbsorbStore(std::uint64_t period)
    : Logger("AuditAbsorbStore")
    , period(period)
{}

AuditorAbsorbStore::~AuditorAbsorbStore()
{
    if (timers != nullptr)
    {
        timers->RemoveTimer(timer);
    }
}

void AuditorAbsorbStore::Init(const InitParams& params)
{
    timer = params.timers->RegisterTimer(
        [this] {
            if (!seen.empty())
            {
                seen.clear();
            }
        },
        std::chrono::milliseconds(period));
    // Set only after registration succeeded: if RegisterTimer throws, the destructor finds null
    // and has no timer to remove.
    timers = params.timers;
}

void AuditorAbsorbStore::Put(std::unique_ptr<AuditRecord>& record)
{
    const AuditOperation::Type type = record->operation.type;
    if (!IsAbsorbableOperation(type))
    {
        PutNext(record);
        return;
    }
    std::vector<AuditOperation::Type>& types = seen[record->operation.entryPath];
    if (std::find(types.begin(), types.end(), type) != types.end())
    {
        if (IsEnabled(LogLevel::Debug))
        {
            Log(LogLevel::Debug, "Absorbing record: ", EscapedText{ToString(*record)});
        }
        return;
    }
    // Noted before PutNext, which may suspend the fiber: a repeat arriving meanwhile is absorbed,
    // and the reference into the map is not used after the timer may have cleared it.
    types.push_back(type);
    PutNext(record);
}
