#pragma once

#include "Actors/FutureMessage.h"
#include "Actors/Message.h"
#include "Actors/SpareFutureList.h"

#include <memory>

// The fiber operations of a resumable host, through which awaits and promises reach it.
class ResumableActorHostBase
{
public:
    virtual ~ResumableActorHostBase() = default;

    // Parks the calling task until the first of the futures is delivered; returns that future.
    // REQUIRES: called on a task of this host. Throws ActorStoppedException when the host has
    // stopped meanwhile.
    virtual std::shared_ptr<FutureMessage> AwaitAny(std::unique_ptr<FutureList> futures) = 0;

    // Parks the calling task until every future is delivered. Same requirements as AwaitAny.
    virtual void AwaitAll(std::unique_ptr<FutureList> futures) = 0;

    // A promise arrived: marks its future delivered and resumes the call waiting for it.
    virtual void ResumeOnPromise(std::unique_ptr<Message> promise) = 0;

    // A future this host completed itself: it is delivered as ResumeOnPromise delivers the future
    // of a promise, right after the host's current message, on the host's thread outside any task
    // and before the next message; outside the host's turn a promise carries it through the
    // mailbox. A promise sent to the host's own mailbox would reach it later and cost a message.
    // REQUIRES: called on a task of this host.
    virtual void ResumeAfterTask(std::shared_ptr<FutureMessage> future) = 0;

    // Thread-safe. Whether any task of the host is parked, as recently seen.
    virtual bool HasSuspendedCalls() const = 0;

    // AwaitAny of the one future, in a list the host provides.
    virtual std::shared_ptr<FutureMessage> AwaitOne(const std::shared_ptr<FutureMessage>& future)
    {
        return AwaitAny(MakeFutureListOf(future));
    }
};
