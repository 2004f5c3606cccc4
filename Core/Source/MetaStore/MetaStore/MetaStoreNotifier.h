#pragma once

#include "Actors/ActorRef.h"
#include "MetaStore/Common/MetaStoreNotifierBase.h"
#include "MetaStore/Common/MetaStoreObservable.h"
#include "MetaStore/Common/MetaStoreRemoteUpdate.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

// Tells observer actors which records changed when the store commits updates that came from the
// hub. Observers register a filter over unboxed keys and a scope: all-keys observers hear of the
// updates as they arrive (the first list of Notify), cached-keys observers of the committed ones
// with their previous values (the second list). Each observer whose filter accepts at least one
// update gets one MetaStoreObserver::OnRemoteUpdates message per Notify, at priority 0, never
// awaited; the update records are built once per list and shared among the observers.
//
// Owned by the metadata store actor and used from its thread only: no locks.
class MetaStoreNotifier : public MetaStoreNotifierBase, public MetaStoreObservable
{
public:
    using KeyFilter = std::function<bool(const ConstTuple&)>;

    MetaStoreNotifier() = default;

    MetaStoreNotifier(const MetaStoreNotifier&) = delete;
    MetaStoreNotifier& operator=(const MetaStoreNotifier&) = delete;

    // Delivers `first` to the all-keys observers, then, when `second` is not empty, `second` to
    // the cached-keys observers, each list in registration order. Throws InvalidArgumentException
    // for a null update before anything is sent; InternalErrorException when a message is due
    // outside an actor's task; std::bad_function_call for an empty filter and what a filter
    // throws, with the messages already sent left sent.
    void Notify(const std::vector<std::shared_ptr<MetaStoreUpdate>>& first,
                const std::vector<std::shared_ptr<MetaStoreUpdate>>& second) override;

    // (messages to cached-keys observers, messages to all-keys observers).
    std::pair<std::uint64_t, std::uint64_t> GetNotificationCounts() const override;

    // Keeps a copy of the filter and the observer under the next id and returns the id.
    std::uint32_t RegisterObserver(const KeyFilter& filter, ActorRef observer,
                                   Scope scope) override;

    // Removes the registration. Throws InvalidArgumentException "Invalid registration id" for an
    // id not registered; nothing changes then.
    void DeregisterObserver(std::uint32_t id) override;

    // The record observers see of one update: its kind, unboxed key, new value for a put, and
    // previous value and state when the update carries a previous value. Throws
    // BadValueException for a malformed key or value.
    static std::shared_ptr<MetaStoreRemoteUpdate> ToRemoteUpdate(const MetaStoreUpdate& update);

private:
    struct Registration
    {
        std::uint32_t id;
        KeyFilter filter;
        ActorRef observer;
    };

    static MetaStoreTransaction
    ToTransaction(const std::vector<std::shared_ptr<MetaStoreUpdate>>& updates);

    // Sends the registration the updates its filter accepts; true when a message went out.
    static bool Deliver(const MetaStoreTransaction& transaction, const Registration& registration);

    std::uint32_t nextId = 1;
    std::vector<Registration> allKeysObservers;
    std::vector<Registration> cachedKeysObservers;
    std::uint64_t cachedKeysDeliveries = 0;
    std::uint64_t allKeysDeliveries = 0;
};
