#pragma once

#include "Actors/ActorEvent.h"
#include "Actors/PromiseMessage.h"
#include "BlockStore/Cache/Interfaces/BlockInterval.h"
#include "BlockStore/Cache/InvalidationPersistence.h"

#include <exception>
#include <list>
#include <memory>

class FutureMessage;

namespace BlockStore {

class CacheBase;

// One pending invalidation of one file being done: the stale block intervals of the file are
// asked for in a message of their own on the cache's actor, then removed from the cache. Every
// implementation keeps the operations in this order. Used on the cache actor's fiber only.
class InvalidationRequestBase
{
public:
    virtual ~InvalidationRequestBase() = default;

    // Starts the work and returns the future that completes when it is done (or failed).
    virtual FutureRef<void> Issue() = 0;
    // Whether `future` is the one Issue returned.
    virtual bool OwnsFuture(const std::shared_ptr<FutureMessage>& future) const = 0;
    // A new future that completes as the request does; complete at once (through the mailbox)
    // when the request is resolved already.
    virtual FutureRef<void> GetCompletionFuture() = 0;
    // Stops the work: an unresolved request fails with OperationCancelledException "Operation
    // cancelled", and the intervals query running for it is cancelled.
    virtual void Cancel() = 0;
    virtual const PersistedInvalidation& GetInvalidation() const = 0;
};

// Makes the requests of the invalidation processing.
class InvalidationRequestFactoryBase
{
public:
    virtual ~InvalidationRequestFactoryBase() = default;

    virtual std::shared_ptr<InvalidationRequestBase>
    CreateRequest(const PersistedInvalidation& invalidation) = 0;
};

// The request over a cache: resolved once, with success when every stale interval was removed,
// failed with the error of the intervals query or of the removal, with "Cache stopping." when
// the cache is gone at issue, or with "Operation cancelled". Pages written locally stay. Bound to
// the actor that creates it; held by a shared pointer.
class InvalidationRequest final : public InvalidationRequestBase,
                                  public std::enable_shared_from_this<InvalidationRequest>
{
public:
    InvalidationRequest(std::weak_ptr<CacheBase> cache, const PersistedInvalidation& invalidation);

    FutureRef<void> Issue() override;
    bool OwnsFuture(const std::shared_ptr<FutureMessage>& future) const override;
    FutureRef<void> GetCompletionFuture() override;
    void Cancel() override;
    const PersistedInvalidation& GetInvalidation() const override { return invalidation; }

private:
    // Sends the intervals query to the cache's own actor, or fails the request when the cache is
    // gone.
    void IssueBackendRequest();
    // Removes the intervals the query answered. May suspend.
    void OnBackendCompleted();
    void Fail(std::exception_ptr error);

    std::weak_ptr<CacheBase> cache;
    PersistedInvalidation invalidation;
    bool cancelled = false;
    FutureRef<std::list<BlockInterval>> backendFuture;
    FutureRef<void> completionFuture;
    ActorEvent completion;
    // The failure the completion holds, for the futures asked for after it.
    std::exception_ptr failure;
};

class InvalidationRequestFactory final : public InvalidationRequestFactoryBase
{
public:
    explicit InvalidationRequestFactory(std::weak_ptr<CacheBase> cache)
        : cache(std::move(cache))
    {}

    std::shared_ptr<InvalidationRequestBase>
    CreateRequest(const PersistedInvalidation& invalidation) override;

private:
    std::weak_ptr<CacheBase> cache;
};

} // namespace BlockStore
