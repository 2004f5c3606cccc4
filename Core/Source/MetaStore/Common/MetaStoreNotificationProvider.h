#pragma once

#include "MetaStore/Common/MetaStoreUpdate.h"
#include "MetaStore/Common/MetaStoreUpdates.h"

#include <functional>
#include <memory>
#include <vector>

// Which updates of a set a notification is made for.
using NotificationPredicate = std::function<bool(const MetaStoreUpdate&)>;

// A stage that turns the updates of a set into the notifications observers receive.
class MetaStoreNotificationProvider
{
public:
    virtual ~MetaStoreNotificationProvider() = default;

    // New updates (copies) for the set's updates that observers may see and the predicate (when
    // not empty) accepts, in key order; with withPrevious they carry the previous values too.
    virtual std::vector<std::shared_ptr<MetaStoreUpdate>>
    GetNotifications(const MetaStoreUpdates& updates, bool withPrevious,
                     const NotificationPredicate& predicate) = 0;
};
