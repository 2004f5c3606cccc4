/*
 * Runs invalidation requests side by side. ProcessInvalidations fills the free slots from the
 * controller, waits until a request finishes and fills again, until no request is left. The
 * completion of a request reaches OnRequestCompleted, which frees its slot and has the controller
 * complete the invalidation or retry it later. Stop blocks new requests, cancels those in flight
 * and waits on drained until the last has gone.
 */
#include "BlockStore/Cache/InvalidationProcessor.h"

#include "Actors/ActorHost.h"
#include "Actors/ResumableActor.h"
#include "Actors/ResumableActorHostBase.h"
#include "BlockStore/Cache/InvalidationRequest.h"
#include "Common/BasicTypes/ScopedAction.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace BlockStore {

InvalidationProcessor::InvalidationProcessor(InvalidationRequestFactoryBase* factory,
                                             InvalidationController* controller,
                                             std::uint32_t requestLimit)
    : factory(factory)
    , controller(controller)
    , drained(false)
    , requestLimit(requestLimit)
{}

InvalidationProcessor::~InvalidationProcessor() = default;

void InvalidationProcessor::ProcessInvalidations()
{
    // The run under way asks the controller again after each wait, so a second loop is not needed.
    if (processing)
    {
        return;
    }
    // The owner may let go of the processor while this run waits.
    const std::shared_ptr<InvalidationProcessor> self = shared_from_this();
    processing = true;
    // Declared after self and so destroyed before it: the flag is cleared while the processor is
    // still held, also when the wait throws.
    ScopedAction clear([this] { processing = false; });
    FillRequests();
    while (!requests.empty())
    {
        // A delivered future has had its completion handled already (the continuation runs
        // before a waiting call resumes), so only the others are waited for.
        auto pending = std::make_unique<FutureList>();
        for (const FutureRef<void>& future : futures)
        {
            if (!future->IsDelivered())
            {
                pending->push_back(future);
            }
        }
        if (pending->empty())
        {
            return;
        }
        CurrentActor()->GetHost()->AsResumableHost()->AwaitAny(std::move(pending));
        FillRequests();
    }
}

void InvalidationProcessor::FillRequests()
{
    // Relies on the controller not to return an invalidation that is still in flight: issuing it
    // again adds no request, so the loop would not get nearer to the limit.
    while (!stopping && !drained.IsSet() && requests.size() < requestLimit)
    {
        const std::optional<PersistedInvalidation> next = controller->GetNextInvalidation();
        if (!next)
        {
            return;
        }
        IssueInvalidationRequest(*next);
    }
}

// Joins a request already running for the same file and time, else starts one. The limit is not
// checked here, so requests made through GetInvalidationFuture can go beyond it.
std::shared_ptr<InvalidationRequestBase>
InvalidationProcessor::IssueInvalidationRequest(const PersistedInvalidation& invalidation)
{
    if (stopping || drained.IsSet())
    {
        return nullptr;
    }
    for (const std::shared_ptr<InvalidationRequestBase>& request : requests)
    {
        if (request->GetInvalidation() == invalidation)
        {
            return request;
        }
    }
    std::shared_ptr<InvalidationRequestBase> request = factory->CreateRequest(invalidation);
    FutureRef<void> future = request->Issue();
    requests.push_back(request);
    futures.push_back(future);
    // The continuation holds the processor weakly, so a request that finishes late does not keep
    // it alive.
    std::weak_ptr<InvalidationProcessor> weakSelf = weak_from_this();
    future->SetThen([weakSelf](FutureMessage* done) {
        if (const std::shared_ptr<InvalidationProcessor> processor = weakSelf.lock())
        {
            processor->OnRequestCompleted(
                std::static_pointer_cast<Future<void>>(done->shared_from_this()));
        }
    });
    // Handles a request that was already finished when Issue returned.
    if (future->IsReady() && future->IsDelivered())
    {
        OnRequestCompleted(future);
    }
    return request;
}

FutureRef<void>
InvalidationProcessor::GetInvalidationFuture(const PersistedInvalidation& invalidation)
{
    const std::shared_ptr<InvalidationRequestBase> request = IssueInvalidationRequest(invalidation);
    return request ? request->GetCompletionFuture() : nullptr;
}

void InvalidationProcessor::SetRequestLimit(std::uint32_t limit)
{
    // Lowering the limit cancels nothing; it only holds back new requests at the next fill.
    requestLimit = limit;
}

void InvalidationProcessor::OnRequestCompleted(const FutureRef<void>& future)
{
    futures.remove(future);
    auto found = std::find_if(requests.begin(), requests.end(), [&future](const auto& request) {
        return request->OwnsFuture(future);
    });
    // A completion that was handled before finds no request and ends here, so the controller hears
    // of it once.
    if (found == requests.end())
    {
        return;
    }
    // Copied first, because erasing may destroy the request that holds it.
    const PersistedInvalidation invalidation = (*found)->GetInvalidation();
    requests.erase(found);
    // A controller that fails (its bookkeeping store) must not leave Stop waiting for ever.
    ScopedAction drain([this] {
        if (stopping && requests.empty())
        {
            drained.Set();
        }
    });
    if (!future->HasException())
    {
        controller->CompleteInvalidation(invalidation);
    }
    else
    {
        controller->RetryLater(invalidation);
    }
}

void InvalidationProcessor::Stop()
{
    stopping = true;
    // Iterates over a copy, since a cancelled request that completes at once would be erased from
    // requests during the loop.
    const std::vector<std::shared_ptr<InvalidationRequestBase>> inFlight(requests.begin(),
                                                                         requests.end());
    for (const std::shared_ptr<InvalidationRequestBase>& request : inFlight)
    {
        request->Cancel();
    }
    // With no request left, no later completion would set drained, so it is set here.
    if (requests.empty())
    {
        drained.Set();
        return;
    }
    // Held across the wait: the owner lets go of the processor only after Stop returns, but a
    // run may still hold the last reference when it ends.
    const std::shared_ptr<InvalidationProcessor> self = shared_from_this();
    drained.Await();
}

} // namespace BlockStore
