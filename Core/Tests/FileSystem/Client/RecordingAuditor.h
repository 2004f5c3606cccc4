#pragma once

// An auditor actor that keeps the events it is given, in the order they arrive. Thread-safe:
// the test reads `Events()` while the actor may be appending.

#include "Actors/CallableActor.h"
#include "Audit/AuditFsEvent.h"
#include "Audit/AuditorBase.h"

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

class RecordingAuditor final : public CallableActor<AuditorBase>
{
public:
    // The facade only posts events: the rest of the interface is not asked for here.
    void SubscribeSettingChanges(const std::shared_ptr<AuditSettingChangesHandler>&) override {}
    void UnsubscribeSettingChanges(const std::shared_ptr<AuditSettingChangesHandler>&) override {}
    void Shutdown() override {}
    AuditRecords Get(AuditQuery, AuditQueryLimiter) const override { return {}; }

    void Put(AuditFsEvent event) const override
    {
        std::lock_guard lock(mutex);
        events.push_back(std::move(event));
    }

    std::vector<AuditFsEvent> Events() const
    {
        std::lock_guard lock(mutex);
        return events;
    }

    mutable std::mutex mutex;
    mutable std::vector<AuditFsEvent> events;
};
