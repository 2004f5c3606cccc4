#pragma once

// The stand-in hub's client locks of files: the table that its "KeyStoreService" runs the six
// file-lock procedures over ("LockFiles", "UnlockHost", "RenewFileLocks", "UnlockFilesExact",
// "DemoteFileLocksExact", "ListFileLocks"), with their parameter and result tuples as the
// file-locking client builds and reads them. Its rules:
// - the table maps a target, (FileId, whole file) or (FileId, [first, last]), to {node: type};
//   a whole-file target overlaps only the whole-file target of the same file, a range the ranges
//   of the same file that share a byte with it (the two kinds are apart, as the lock keys of the
//   client keep them);
// - "LockFiles" decides the requested lock and then each prelock, one by one, all at the
//   requested type: granted when no other node holds a conflicting type (LockTypesConflict) on an
//   overlapping target; the node's own locks never keep it out, and a grant never lowers the type
//   the node holds. Each refusal marks the file contended for the nodes whose locks refused it;
// - "RenewFileLocks" answers the node's contended files, in FileId order, and clears the marks;
//   for a node without a lease (its lease ran out, it was dropped or it never locked), and for
//   the first renewal of a node whose lease ran out or that was dropped since its last renewal
//   while it held locks (even when a later "LockFiles" started a new lease), it is refused with
//   InvalidStateException "Node <node> holds no file locks: its lease has ended" (type 5) and
//   renews nothing;
// - every procedure that names a node extends the node's lease to the lease time (10 s unless set)
//   from now on the hub's clock (HubClock); a node whose lease has run out loses its locks and
//   marks before any later call is served;
// - "UnlockFilesExact" drops, and "DemoteFileLocksExact" lowers to its type, only the node's locks
//   of exactly that target and that type; a demotion never raises a lock;
// - "UnlockHost" drops every lock and mark of the node;
// - "ListFileLocks" answers one record per whole-file lock, (1, FileId, node) -> (type, lease end
//   in Unix milliseconds), and with bit 0 (1) of its policy also one per range,
//   (2, FileId, node, first, last) -> (type, lease end), in key order.
// A parameter tuple that is not exactly the one of its procedure (element count and kinds, a
// type outside 1 to 5, a range that ends before it begins, kind and element count of a typed
// lock that disagree, a last element of "LockFiles" other than 1) is refused with
// InvalidArgumentException "Malformed <procedure> parameters: ..." (type 4) and changes nothing.

#include "Common/FileId/FileId.h"
#include "Common/Tuple/ConstTuple.h"
#include "KeyRangeLocking/KeyRangeLocking.h"
#include "MetaStore/Common/StageProcResult.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace HubTest {

class HubClock;

inline constexpr std::chrono::milliseconds DefaultFileLockLease{10000};

// What one client lock is on: a whole file or the inclusive byte range [first, last] of it.
struct HubFileLockTarget
{
    FileId file;
    std::optional<std::pair<std::uint64_t, std::uint64_t>> range;

    friend auto operator<=>(const HubFileLockTarget&, const HubFileLockTarget&) = default;
    // Whether the two lock any key in common.
    bool Overlaps(const HubFileLockTarget& other) const;
};

// One call of a file-lock procedure, decoded whole before anything is changed.
struct HubFileLockCall
{
    std::string procedure;
    // The node the parameters name; none for "ListFileLocks".
    std::optional<std::uint32_t> node;
    // "LockFiles": the requested lock first, then the prelocks in order.
    std::vector<HubFileLockTarget> targets;
    // "UnlockFilesExact", "DemoteFileLocksExact": each lock with the type it is held at.
    std::vector<std::pair<HubFileLockTarget, KeyRangeLocking::LockType>> typed;
    // "LockFiles": the requested type; "DemoteFileLocksExact": the type to demote to.
    KeyRangeLocking::LockType type = KeyRangeLocking::LockType::Nil;
    std::uint8_t policy = 0;
};

// Whether the name is one of the six procedures.
bool IsFileLockProcedure(std::string_view name);

// Decodes the procedure's parameter tuple. Throws InvalidArgumentException naming what is wrong.
HubFileLockCall ParseFileLockCall(const std::string& procedure, const ConstTuple& params);

// Thread-safe.
class HubFileLockTable
{
public:
    explicit HubFileLockTable(std::shared_ptr<const HubClock> clock,
                              std::chrono::milliseconds lease = DefaultFileLockLease);

    // The lease the calls from now on give.
    void SetLease(std::chrono::milliseconds lease);

    // Runs the call by the rules above: the result tuple and, for "ListFileLocks", one range of
    // records; the store times are left to the caller.
    StageProcResult Run(const HubFileLockCall& call);

    // The injections: the node holds the lock at the type, whatever others hold (its lease
    // extended); the file is marked contended for every node holding a lock on it; the node's
    // locks and marks are dropped.
    void Hold(std::uint32_t node, const HubFileLockTarget& target, KeyRangeLocking::LockType type);
    void Contend(const FileId& file);
    void DropNode(std::uint32_t node);

    // The type the node holds on the target; Nil when none.
    KeyRangeLocking::LockType HeldBy(std::uint32_t node, const HubFileLockTarget& target);

    // How many calls of the procedure Run has served.
    std::uint64_t Calls(const std::string& procedure) const;

private:
    using Holders = std::map<std::uint32_t, KeyRangeLocking::LockType>;

    // REQUIRES: m_mutex is held.
    std::int64_t NowMs() const;
    void DropLapsed(std::int64_t nowMs);
    void DropNodeLocked(std::uint32_t node);
    bool HoldsAnyLocked(std::uint32_t node) const;
    void Renew(std::uint32_t node, std::int64_t nowMs);
    // Grants the target to the node at the type or marks its conflicting holders.
    bool TryLock(std::uint32_t node, const HubFileLockTarget& target,
                 KeyRangeLocking::LockType type);
    Tuple LockFiles(const HubFileLockCall& call);
    StageProcResult List(std::uint8_t policy) const;

    std::shared_ptr<const HubClock> m_clock;
    mutable std::mutex m_mutex;
    std::chrono::milliseconds m_lease;
    std::map<HubFileLockTarget, Holders> m_locks;
    // Each node's lease end in Unix milliseconds.
    std::map<std::uint32_t, std::int64_t> m_leases;
    std::map<std::uint32_t, std::set<FileId>> m_contended;
    // Nodes whose lease ran out or that DropNode dropped while they held locks, until their next
    // renewal is refused.
    std::set<std::uint32_t> m_dropped;
    std::map<std::string, std::uint64_t> m_calls;
};

// The commands (HubCommands.h) "hold-lock <node> <file>[<first>,<last>] <type 1-5>" (a file id as
// "node:counter", e.g. "hold-lock 7 3:12 5" or "hold-lock 7 3:12[0,99] 2") and "contend <file>";
// each answers "OK". Throw HubCommandError for bad arguments.
std::string RunHoldLockCommand(HubFileLockTable& locks, std::string_view arguments);
std::string RunContendCommand(HubFileLockTable& locks, std::string_view arguments);

} // namespace HubTest
