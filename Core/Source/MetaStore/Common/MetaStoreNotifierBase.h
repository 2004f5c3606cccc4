#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

struct MetaStoreUpdate;

// What the stage that applies updates from the hub reports to once they are committed. The
// metadata store actor owns the implementation; the stage only holds a plain pointer to it.
class MetaStoreNotifierBase
{
public:
    virtual ~MetaStoreNotifierBase() = default;

    // Reports the updates of one committed remote update set: `first` as the set stood before
    // the commit, without previous values; `second` as it stood after, with them. Either may be
    // empty. Never waits for an observer. REQUIRES: runs on an actor's task (the senders of the
    // messages it sends).
    virtual void Notify(const std::vector<std::shared_ptr<MetaStoreUpdate>>& first,
                        const std::vector<std::shared_ptr<MetaStoreUpdate>>& second) = 0;

    // Messages sent so far: (to cached-keys observers, to all-keys observers).
    virtual std::pair<std::uint64_t, std::uint64_t> GetNotificationCounts() const = 0;
};
