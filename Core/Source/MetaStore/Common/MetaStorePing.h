#pragma once

// Served by the metadata store actor: a call that only checks that the actor answers.
class MetaStorePing
{
public:
    virtual ~MetaStorePing() = default;

    // Returns once the actor has handled the call.
    virtual void Ping() = 0;
};
