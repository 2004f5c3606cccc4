#pragma once

// The stand-in hub's key-range lock service, "KeyRangeLockingService" (extension 106): the claims
// of the filespace's nodes, per lock type in a LockedIntervalsBag.
// - LOCK grants all its ranges or none: a range is refused when it intersects a claim of another
//   owner whose type conflicts with its own (LockTypesConflict). An owner's own claims never keep
//   it out, so the holder's repeated request is granted at once; a NIL range records nothing, and
//   a claim the owner holds already with the same range and type is not recorded twice.
// - UNLOCK releases, for each field present, the owner's claims of the same ranges, every claim of
//   the owner, or every claim of the node.
// - Any request of a node renews its claims (RENEW_LOCK does nothing more): they live while the
//   connection of the node's last request is up, and lapse `retention_time` seconds after that
//   request once the connection is gone; `kill-node` lapses them at once. The first RENEW_LOCK
//   of a node after claims of it lapsed so (whatever it was granted since) is refused with
//   InvalidStateException "Node <node> holds no locks: its claims have lapsed" (type 5), so that
//   the node stops trusting the locks it believes it holds.
// - LIST_LOCKED_RANGES answers every claim, type by type from CONCURRENT_READ to EXCLUSIVE.
// A session is bound to a node by its first CONNECT_EPOCH or by its first request here that names
// one; an owner or node other than the session's node is refused with type 6. A request without
// the payload, its type or the sub-message of its type, a LOCK range without owner, keys or a known
// lock type, keys that are no tuples and a range that ends before it begins are refused with
// type 4. A refused request changes nothing. Operations: the request types' names ("unknown"
// without the payload or type). Times are those of the hub's clock (HubClock).

#include "KeyRangeLocking/KeyRangeLocking.h"
#include "Support/Hub/HubServices.h"

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace HubTest {

inline constexpr const char* KeyRangeLockingServiceName = "KeyRangeLockingService";

class HubClock;

// One claim: the locked interval and how long it outlives its node's connection.
struct HubLockClaim : KeyRangeLocking::LockedInterval
{
    std::uint64_t retentionTime = 60;
};

// The claims of one hub, kept across a restart of its services. Thread-safe.
class HubKeyRangeLockTable
{
public:
    // Whether the connection a node's request came on is still up.
    using Liveness = std::function<bool()>;

    // Records a request of the node at `nowUs` (microseconds of the hub's clock) on the
    // connection `alive` reports on.
    void Touch(std::uint32_t node, Liveness alive, std::int64_t nowUs);

    // Whether the ranges were granted, all of them; nothing is recorded otherwise.
    bool Lock(const std::vector<KeyRangeLocking::LockRangeParams>& ranges, std::int64_t nowUs);
    void Unlock(const std::vector<KeyRangeLocking::UnlockRangeParams>& ranges, std::int64_t nowUs);
    void Unlock(const KeyRangeLocking::LockOwner& owner, std::int64_t nowUs);
    void UnlockNode(std::uint32_t node, std::int64_t nowUs);
    // Every claim that has not lapsed.
    std::vector<KeyRangeLocking::LockRangeParams> List(std::int64_t nowUs);
    // Lapses every claim of the node now.
    void KillNode(std::uint32_t node);
    // Whether claims of the node lapsed (or were killed) since this was last asked of it.
    bool TakeLapsed(std::uint32_t node, std::int64_t nowUs);
    // Records the claim as it is, whatever the others hold.
    void Hold(const KeyRangeLocking::LockRangeParams& claim);

private:
    // REQUIRES: m_mutex is held.
    void CollectLapsed(std::int64_t nowUs);
    template <typename Predicate>
    void RemoveEverywhere(const Predicate& predicate);
    // REQUIRES: m_mutex is held. Removes the node's claims that `lapsed` names; the node is
    // recorded lapsed when one of them was.
    template <typename Predicate>
    void LapseClaimsOf(std::uint32_t node, const Predicate& lapsed);

    struct NodeState
    {
        std::int64_t lastRequestUs = 0;
        Liveness alive;
    };

    std::mutex m_mutex;
    // Indexed by lock type minus 1: Nil is never stored.
    std::array<KeyRangeLocking::LockedIntervalsBag<HubLockClaim>, 5> m_claims;
    std::map<std::uint32_t, NodeState> m_nodes;
    std::set<std::uint32_t> m_lapsed;
};

class HubKeyRangeLockService : public StandInService
{
public:
    HubKeyRangeLockService(HubServiceContext context, std::shared_ptr<HubKeyRangeLockTable> locks,
                           std::shared_ptr<const HubClock> clock);
    // Keeps the caller of each request, whose connection tells whether its node is still there.
    void OnReceive(std::unique_ptr<Message> message) override;
    void ProcessRequest(std::unique_ptr<RequestMessage> request) override;

protected:
    std::string OperationOf(const RequestMessage& request) const override;

private:
    std::shared_ptr<HubKeyRangeLockTable> m_locks;
    std::shared_ptr<const HubClock> m_clock;
    // The latest caller of each name, as it came in (the answer gate hides it afterwards).
    std::map<std::string, ActorRef> m_callers;
};

// The command "kill-node <node>" (HubCommands.h): lapses the node's claims and answers "OK".
std::string RunKillNodeCommand(HubKeyRangeLockTable& locks, std::string_view arguments);

// The command "hold-lock <node> keys <begin> <end> <type 1-5>" (HubCommands.h): the node's claim
// (lock id 0) of the range from the begin tuple to the end tuple, both in the tuple text form,
// e.g. "hold-lock 7 keys (12, 1, 3:12) (12, 1, 3:12) 5". Integers take the narrowest of 8, 32 and
// 64 bits (the order of tuple keys does not tell them apart), "node:counter" is a file id, texts
// are double-quoted, and "__min__" and "__max__" are the markers. Answers "OK"; kill-node
// releases the claim.
std::string RunHoldKeysCommand(HubKeyRangeLockTable& locks, std::string_view arguments);

// Whether the arguments of "hold-lock" are of the keys form.
bool IsHoldKeysCommand(std::string_view arguments);

} // namespace HubTest
