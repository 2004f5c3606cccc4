#pragma once

#include "MetaStore/Common/MetaStoreUpdate.h"

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

// Tells observers of committed remote updates. The synchronising stage hands it the updates of a
// set before its commit (without previous values) and after it (with previous values).
class MetaStoreNotifierBase
{
public:
    virtual ~MetaStoreNotifierBase() = default;

    virtual void Notify(const std::vector<std::shared_ptr<MetaStoreUpdate>>& first,
                        const std::vector<std::shared_ptr<MetaStoreUpdate>>& second) = 0;
    // Messages sent so far to observers of cached keys, and to observers of all keys.
    virtual std::pair<std::uint64_t, std::uint64_t> GetNotificationCounts() const = 0;
};
