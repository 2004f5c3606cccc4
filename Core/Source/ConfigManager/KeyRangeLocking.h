#pragma once

#include "MetaStore/Common/TupleRange.h"

#include <cstdint>
#include <vector>

// The key-range locking service as its users see it: exclusive or shared locks on ranges of
// metadata keys, granted by the hub across the nodes of a filespace and reached through the
// key-range locking proxy actor.
namespace KeyRangeLocking {

// Who holds a lock: a node and a number that the node chooses.
struct LockOwner
{
    std::uint32_t nodeId = 0;
    std::uint64_t id = 0;

    friend bool operator==(const LockOwner&, const LockOwner&) = default;
};

enum class LockType : std::uint8_t
{
    Nil = 0,
    ConcurrentRead = 1,
    ConcurrentWrite = 2,
    ProtectedRead = 3,
    ProtectedWrite = 4,
    Exclusive = 5,
};

// One range to lock. `duration` is handed to the service unchanged; its meaning is the
// service's.
struct LockRangeParams
{
    LockOwner owner;
    LockType lockType = LockType::Nil;
    TupleRange range;
    std::uint64_t duration = 0;
};

// One lock request over several ranges. When retryWindowSeconds is not 0 the proxy repeats a
// refused request every 50 milliseconds until the window has passed; a requestTimeoutSeconds of
// 0 means 30 seconds.
struct LockParams
{
    std::vector<LockRangeParams> ranges;
    std::uint64_t retryWindowSeconds = 0;
    std::uint64_t requestTimeoutSeconds = 0;
};

struct LockResult
{
    bool granted = false;
};

// One range to release.
struct UnlockRangeParams
{
    LockOwner owner;
    TupleRange range;
};

// Served by the key-range locking proxy actor.
class KeyRangeLockingBase
{
public:
    virtual ~KeyRangeLockingBase() = default;

    // Asks for all ranges at once; the result tells whether they were granted. Failures of the
    // service throw LockingException.
    virtual LockResult Lock(const LockParams& params) = 0;

    // Releases the ranges.
    virtual void Unlock(const std::vector<UnlockRangeParams>& ranges) = 0;
};

} // namespace KeyRangeLocking
