#pragma once

#include "Actors/ActorEvent.h"
#include "Actors/PromiseMessage.h"
#include "BlockStore/Cache/InvalidationPersistence.h"

#include <cstdint>
#include <list>
#include <memory>
#include <optional>

class FutureMessage;

namespace BlockStore {

class InvalidationRequestBase;
class InvalidationRequestFactoryBase;

// Where the invalidation processing takes its work from and reports back to. Every
// implementation keeps the operations in this order.
class InvalidationController
{
public:
    virtual ~InvalidationController() = default;

    // The invalidation was done: it is no longer pending (unless the file was invalidated again
    // meanwhile).
    virtual void CompleteInvalidation(const PersistedInvalidation& invalidation) = 0;
    // Doing the invalidation failed: it stays pending and is tried again later.
    virtual void RetryLater(const PersistedInvalidation& invalidation) = 0;
    // The next invalidation to do, oldest first; none when there is none or while a failure
    // waits for its retry.
    virtual std::optional<PersistedInvalidation> GetNextInvalidation() = 0;
};

// Keeps up to a limit of invalidation requests in flight, one per pending invalidation, and
// reports each outcome to its controller. Runs on the cache actor's fiber; created through a
// shared pointer. Once stopped, it issues nothing more.
class InvalidationProcessor : public std::enable_shared_from_this<InvalidationProcessor>
{
public:
    // Neither the factory nor the controller is owned; both must outlive the processor's work.
    // The drained event is bound to the current actor.
    InvalidationProcessor(InvalidationRequestFactoryBase* factory,
                          InvalidationController* controller, std::uint32_t requestLimit);
    ~InvalidationProcessor();

    InvalidationProcessor(const InvalidationProcessor&) = delete;
    InvalidationProcessor& operator=(const InvalidationProcessor&) = delete;

    // Issues requests up to the limit and replaces finished ones until none is in flight; may
    // suspend. Returns at once while another run is in progress (IsProcessing).
    void ProcessInvalidations();
    // The request doing the invalidation: the one in flight for it, else a new one, issued
    // whatever the limit. Empty once the processor is stopping.
    std::shared_ptr<InvalidationRequestBase>
    IssueInvalidationRequest(const PersistedInvalidation& invalidation);
    // A future completing as the request doing the invalidation does; null once stopping.
    FutureRef<void> GetInvalidationFuture(const PersistedInvalidation& invalidation);
    // Takes effect at the next refill; requests in flight go on.
    void SetRequestLimit(std::uint32_t limit);
    // Cancels every request in flight and returns once all their outcomes were handled; may
    // suspend.
    void Stop();

    bool IsProcessing() const { return processing; }
    std::size_t GetRequestCount() const { return requests.size(); }
    std::uint32_t GetRequestLimit() const { return requestLimit; }

private:
    void FillRequests();
    void OnRequestCompleted(const FutureRef<void>& future);

    InvalidationRequestFactoryBase* factory;
    InvalidationController* controller;
    bool processing = false;
    bool stopping = false;
    ActorEvent drained;
    std::uint32_t requestLimit;
    std::list<std::shared_ptr<InvalidationRequestBase>> requests;
    std::list<FutureRef<void>> futures;
};

} // namespace BlockStore
