#pragma once

// Served by an actor that probes the health of what it talks to; only the actor itself sends
// the call. Implementers are actors.
class HealthBase
{
public:
    virtual ~HealthBase() = default;

    // One round of probes.
    virtual void CheckHealth() = 0;
};
