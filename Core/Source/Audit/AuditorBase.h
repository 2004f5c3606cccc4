#pragma once

// The auditor actor's interface as the file-system facade uses it: events are handed over
// without waiting for an answer. Served through method calls.

#include "Audit/AuditFsEvent.h"

class AuditorBase
{
public:
    virtual ~AuditorBase() = default;

    // Appends the event to the audit pipeline.
    virtual void Put(AuditFsEvent event) const = 0;
};
