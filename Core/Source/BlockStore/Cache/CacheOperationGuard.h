#pragma once

#include "Actors/RemoveLock.h"
#include "Actors/SingleOperation.h"

#include <memory>

class Actor;

namespace BlockStore {

// Keeps the block operations of the cache actor and the enabling and disabling of its cache
// apart: every block operation runs inside a CacheOperationGuard, every enable or disable inside
// a CacheReconfigurationGuard, which refuses new block operations, waits for the running ones
// and admits them again when it ends. Enables and disables run one at a time. Used on the cache
// actor's fibers only.
class CacheGuard
{
public:
    explicit CacheGuard(Actor* context);
    // Refuses new operations and waits for the running ones.
    ~CacheGuard();
    CacheGuard(const CacheGuard&) = delete;
    CacheGuard& operator=(const CacheGuard&) = delete;

    // The lock block operations enter now.
    RemoveLock* GetOperationLock() { return operationLock.get(); }
    SingleOperation& GetReconfigurationSerializer() { return *reconfiguration; }

private:
    friend class CacheOperationGuard;
    friend class CacheReconfigurationGuard;

    Actor* context;
    std::shared_ptr<RemoveLock> operationLock;
    std::unique_ptr<SingleOperation> reconfiguration;
};

// One block operation. Throws CacheStoppedException "Cache stopping." (with the extra text "All
// IO calls will be rejected during cache enable/disable.") when the lock is closed; nothing is
// counted then.
class CacheOperationGuard
{
public:
    explicit CacheOperationGuard(RemoveLock* lock);
    explicit CacheOperationGuard(CacheGuard& guard);
    ~CacheOperationGuard();
    CacheOperationGuard(const CacheOperationGuard&) = delete;
    CacheOperationGuard& operator=(const CacheOperationGuard&) = delete;

private:
    RemoveLock* lock;
    // Keeps a lock replaced meanwhile alive until this guard released it.
    std::shared_ptr<RemoveLock> keepAlive;
    bool acquired = false;
};

// One enable or disable: waits for a running one to end, closes the operation lock and waits
// for the operations running under it. Its end installs a fresh, open lock and lets the next
// enable or disable begin.
class CacheReconfigurationGuard
{
public:
    explicit CacheReconfigurationGuard(CacheGuard& guard);
    ~CacheReconfigurationGuard();
    CacheReconfigurationGuard(const CacheReconfigurationGuard&) = delete;
    CacheReconfigurationGuard& operator=(const CacheReconfigurationGuard&) = delete;

    // Ends the section before the guard goes away; a second End does nothing.
    void End();

private:
    CacheGuard* guard;
    bool holding = false;
};

} // namespace BlockStore
