#pragma once

// An auditor actor that keeps the events it is given, in the order they arrive, and its
// settings subscribers. Thread-safe: the test reads `Events()` while the actor may be appending.

#include "Actors/CallableActor.h"
#include "Actors/EventHandlers.h"
#include "Audit/AuditFsEvent.h"
#include "Audit/AuditorBase.h"

#include <cstddef>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

class RecordingAuditor final : public CallableActor<AuditorBase>
{
public:
    // Keeps each subscriber once (handler equality decides) and tells it nothing.
    void
    SubscribeSettingChanges(const std::shared_ptr<AuditSettingChangesHandler>& handler) override
    {
        std::lock_guard lock(mutex);
        subscribers.Add(handler);
    }
    void
    UnsubscribeSettingChanges(const std::shared_ptr<AuditSettingChangesHandler>& handler) override
    {
        std::lock_guard lock(mutex);
        subscribers.Remove(handler);
    }
    std::size_t SubscriberCount() const
    {
        std::lock_guard lock(mutex);
        return subscribers.Size();
    }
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
    EventHandlers<const AuditSettingChanges&> subscribers;
};
