#pragma once

#include "Actors/CallableActorHostBase.h"
#include "Actors/ResumableActorHost.h"

// The host of a callable actor: a resumable host that can also cancel a running call.
class CallableActorHost : public ResumableActorHost, public CallableActorHostBase
{
public:
    using ResumableActorHost::ResumableActorHost;

    CallableActorHostBase* AsCallableHost() override { return this; }

    // While the actor is STARTING or RUNNING, as a task: marks the call's cancel record
    // cancelled and runs its cancel action once (a failure of the action is logged at error
    // level). Without a record (the call has finished) nothing happens; in other states the
    // message is dropped.
    void PerformCancel(std::unique_ptr<Message> message) override;

private:
    void CancelTask(std::unique_ptr<Message> message);
};
