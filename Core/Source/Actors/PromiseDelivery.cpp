#include "Actors/PromiseDelivery.h"

#include "Actors/ActorHost.h"
#include "Actors/LocalActorRef.h"
#include "Actors/ResumableActor.h"

namespace {

// Whether the task running on this thread belongs to the actor behind the reference.
bool RunsTaskOf(const ActorRef& actor)
{
    const ResumableActor* current = TryCurrentActor();
    if (current == nullptr || current->GetHost() == nullptr)
    {
        return false;
    }
    const auto* local = dynamic_cast<const LocalActorRef*>(actor.get());
    return local != nullptr && local->GetHost().get() == current->GetHost();
}

} // namespace

void DeliverPromise(const ActorRef& awaiting, std::unique_ptr<PromiseMessage> promise)
{
    if (!awaiting)
    {
        return;
    }
    FutureMessage& future = *promise->GetFuture();
    // The actor's own thread first: the waiting call and the continuation are the actor's to
    // set, on its thread, so any other thread may not read them (a file thread completing a read
    // races the actor parking a call on it).
    if (RunsTaskOf(awaiting) && future.IsReady() && future.GetWaitingCall() == nullptr &&
        !future.GetThen())
    {
        future.MarkDelivered();
        return;
    }
    awaiting->Tell(std::move(promise), nullptr);
}
