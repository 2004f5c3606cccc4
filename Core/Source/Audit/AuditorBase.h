#pragma once

// The auditor actor's interface. The file-system facade hands over events without waiting for an
// answer, and only while the auditor has told its subscribers that auditing of file-system events
// is on. Served through method calls.

#include "Actors/EventHandlerBase.h"
#include "Audit/AuditFsEvent.h"
#include "Audit/AuditQuery.h"
#include "Audit/AuditRecord.h"

#include <memory>
#include <optional>

// Sent to the subscribers when auditing of file-system events is switched; always with a value.
struct AuditSettingChanges
{
    std::optional<bool> fsEvents;

    friend bool operator==(const AuditSettingChanges&, const AuditSettingChanges&) = default;
};

using AuditSettingChangesHandler = EventHandlerBase<const AuditSettingChanges&>;

class AuditorBase
{
public:
    virtual ~AuditorBase() = default;

    // Adds the handler unless an equal one is subscribed, then tells every subscriber, the new one
    // included, whether auditing is on.
    virtual void
    SubscribeSettingChanges(const std::shared_ptr<AuditSettingChangesHandler>& handler) = 0;

    // Removes the subscriber equal to the handler; tells nobody.
    virtual void
    UnsubscribeSettingChanges(const std::shared_ptr<AuditSettingChangesHandler>& handler) = 0;

    // Ends auditing for good before the actor stops: waits for the Put and Get calls under way,
    // then stops the stores (the last records reach the log). Later calls do nothing.
    virtual void Shutdown() = 0;

    // Appends the event to the audit pipeline. Throws InvalidStateException "Pipeline is empty"
    // while auditing is off or once Shutdown has run; a failure inside the pipeline is logged and
    // the record is lost.
    virtual void Put(AuditFsEvent event) const = 0;

    // The records with query.from <= timestamp < query.to, oldest first, at most
    // limiter.maxRecords. Throws "Pipeline is empty" as Put does, and what the stores throw.
    virtual AuditRecords Get(AuditQuery query, AuditQueryLimiter limiter) const = 0;
};
