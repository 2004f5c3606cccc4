/*
 * Turns store updates into messages for observer actors. Notify converts both of its lists with
 * ToTransaction, then Deliver runs each registration's filter over the converted records and sends
 * the accepted ones as one message. Registrations sit in two lists chosen by scope; the lists
 * share one id counter but have separate delivery counts.
 */
#include "MetaStore/MetaStore/MetaStoreNotifier.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "MetaStore/Common/MetaStoreUpdate.h"
#include "MetaStore/MetaStore/MetaStoreNotifierCall.h"

#include <algorithm>

std::shared_ptr<MetaStoreRemoteUpdate>
MetaStoreNotifier::ToRemoteUpdate(const MetaStoreUpdate& update)
{
    auto remote = std::make_shared<MetaStoreRemoteUpdate>();
    remote->kind = static_cast<std::uint8_t>(update.kind);
    remote->key.Assign(update.key.GetKey());
    // A delete leaves the value unset, which keeps it distinct from a put of an empty tuple.
    if (update.kind == MetaStoreUpdate::UpdateKind::Put)
    {
        remote->value.emplace();
        remote->value->Assign(update.value.GetValue());
    }
    if (update.previous)
    {
        remote->previousValue.emplace();
        remote->previousValue->Assign(update.previous->GetValue());
        // The state is not part of the unboxed tuple, so it travels in its own field and may
        // itself be unset.
        remote->previousState = update.previous->GetState();
    }
    return remote;
}

MetaStoreTransaction
MetaStoreNotifier::ToTransaction(const std::vector<std::shared_ptr<MetaStoreUpdate>>& updates)
{
    MetaStoreTransaction transaction;
    transaction.reserve(updates.size());
    for (const std::shared_ptr<MetaStoreUpdate>& update : updates)
    {
        if (!update)
        {
            THROW_EXCEPTION(InvalidArgumentException("Null update in a remote update list"));
        }
        transaction.push_back(ToRemoteUpdate(*update));
    }
    return transaction;
}

bool MetaStoreNotifier::Deliver(const MetaStoreTransaction& transaction,
                                const Registration& registration)
{
    MetaStoreTransaction selection;
    for (const std::shared_ptr<MetaStoreRemoteUpdate>& update : transaction)
    {
        // The filter sees only the unboxed key; kind and values play no part in the selection.
        if (registration.filter(update->key))
        {
            selection.push_back(update);
        }
    }
    if (selection.empty())
    {
        return false;
    }
    SendRemoteUpdates(registration.observer, std::move(selection));
    return true;
}

void MetaStoreNotifier::Notify(const std::vector<std::shared_ptr<MetaStoreUpdate>>& first,
                               const std::vector<std::shared_ptr<MetaStoreUpdate>>& second)
{
    // Both lists are converted before the first send: a null in the second list must not surface
    // after messages for the first have gone out.
    const MetaStoreTransaction firstTransaction = ToTransaction(first);
    const MetaStoreTransaction secondTransaction = ToTransaction(second);
    for (const Registration& registration : allKeysObservers)
    {
        if (Deliver(firstTransaction, registration))
        {
            // Counts messages, not updates: three updates accepted by one observer add 1, and none
            // accepted adds nothing.
            ++allKeysDeliveries;
        }
    }
    if (secondTransaction.empty())
    {
        return;
    }
    for (const Registration& registration : cachedKeysObservers)
    {
        if (Deliver(secondTransaction, registration))
        {
            ++cachedKeysDeliveries;
        }
    }
}

std::pair<std::uint64_t, std::uint64_t> MetaStoreNotifier::GetNotificationCounts() const
{
    return {cachedKeysDeliveries, allKeysDeliveries};
}

std::uint32_t MetaStoreNotifier::RegisterObserver(const KeyFilter& filter, ActorRef observer,
                                                  Scope scope)
{
    // The counter moves on only after the insertion succeeded, so a failed one uses up no id.
    // Sharing it between the scopes lets DeregisterObserver find a registration by id alone.
    const std::uint32_t id = nextId;
    auto& list = scope == Scope::AllKeys ? allKeysObservers : cachedKeysObservers;
    list.push_back(Registration{id, filter, std::move(observer)});
    ++nextId;
    return id;
}

void MetaStoreNotifier::DeregisterObserver(std::uint32_t id)
{
    for (auto* list : {&allKeysObservers, &cachedKeysObservers})
    {
        const auto found = std::find_if(list->begin(), list->end(),
                                        [id](const Registration& entry) { return entry.id == id; });
        if (found != list->end())
        {
            // Erasing keeps the order of the remaining registrations, and with it the delivery
            // order.
            list->erase(found);
            return;
        }
    }
    THROW_EXCEPTION(InvalidArgumentException("Invalid registration id"), id);
}
