#include "Common/BasicTypes/Exceptions.h"
#include "Common/BasicTypes/ExecuteGuarded.h"
#include "Common/BasicTypes/ScopedAction.h"
#include "Common/Log/Logger.h"
#include "FileSystem/Locking/LeaseRefusal.h"
#include "FileSystem/Locking/MutexMapGuard.h"
#include "FileSystem/Locking/V3/FileLockingClient.h"

#include <chrono>
#include <exception>
#include <vector>

namespace V3 {

namespace {

constexpr std::int64_t DecayNanoseconds =
    std::chrono::duration_cast<std::chrono::nanoseconds>(FileLockingClient::ParentDecayTime)
        .count();

bool Decayed(std::int64_t lastUse, std::int64_t now)
{
    return lastUse != FileLockingClient::SettingUp && lastUse + DecayNanoseconds < now;
}

} // namespace

bool FileLockingClient::LockParentId(const FileId& directoryId)
{
    return LockParentIdImpl(directoryId, true);
}

bool FileLockingClient::LockParentIdImpl(const FileId& parentId, bool awaitSync)
{
    const auto guard = MutexMapGuard<FileId>::Acquire(fileMutexes, parentId);
    const auto held = lockedParents.find(parentId);
    if (held != lockedParents.end())
    {
        if (!unsyncedParents.contains(parentId))
        {
            return true;
        }
        // Held, but its set-up could not pull the directory: do that part again.
        held->second = SettingUp;
        return SetUpParent(parentId, awaitSync);
    }
    GetLogger().Log(LogLevel::Debug, "Lock parentId ", parentId);

    KeyRangeLocking::LockParams request;
    const Tuple key = MakeParentLockKey(parentId);
    request.ranges.push_back(KeyRangeLocking::LockRangeParams{
        ParentOwner(), KeyRangeLocking::LockType::Exclusive, TupleRange(key, key), retentionTime});
    const KeyRangeLocking::LockResult answer = ExecuteGuardedAndRethrow(
        [&] {
            return AwaitCall(HubPriority, keyRangeLocking,
                             &KeyRangeLocking::KeyRangeLockingBase::Lock, request);
        },
        true);
    if (!answer.acquired)
    {
        GetLogger().Log(LogLevel::Debug, "Lock parentId ", parentId, " result ", 0);
        return false;
    }
    // Counted from the grant on: the hub answers one connection's requests in order, so a grant
    // that comes after a refused renewal was made after the hub dropped the node's claims and
    // holds. One that came before is in the table when the refusal comes, and goes with it.
    lockedParents[parentId] = SettingUp;
    return SetUpParent(parentId, awaitSync);
}

bool FileLockingClient::SetUpParent(const FileId& parentId, bool awaitSync)
{
    // Parent locks dropped while this one is set up: it went with them, so it is neither kept nor
    // used.
    const auto kept = [this, drops = parentDrops] { return parentDrops == drops; };
    const ScopedAction stamp([this, parentId, kept] {
        if (kept())
        {
            lockedParents[parentId] = Now();
        }
        else
        {
            lockedParents.erase(parentId);
            unsyncedParents.erase(parentId);
        }
    });
    const bool refreshed = RefreshParent(parentId, awaitSync);
    return refreshed && kept();
}

bool FileLockingClient::RefreshParent(const FileId& parentId, bool awaitSync)
{
    // Marked until the refresh has completed, so that a pull or a rebuild that fails, or throws,
    // is done again by the next use instead of leaving a stale picture trusted for 3 s. An unlock
    // does not pull the folder: it clears no mark that an earlier failure left.
    const bool wasMarked = unsyncedParents.contains(parentId);
    unsyncedParents.insert(parentId);
    bool result = true;
    if (awaitSync)
    {
        result = AwaitSync(parentId.ToString(), &FileSystem::SyncFolder, parentId,
                           FileSystem::SyncDirection::Pull);
    }
    if (result)
    {
        GetLogger().Log(LogLevel::Trace, "Rebuilding file locking state from key store");
        lockManager.RebuildState();
        if (awaitSync || !wasMarked)
        {
            unsyncedParents.erase(parentId);
        }
    }
    GetLogger().Log(LogLevel::Debug, "Lock parentId ", parentId, " result ", result ? 1 : 0);
    return result;
}

void FileLockingClient::RenewLock()
{
    const ScopedAction reschedule(
        [this] { Reschedule(RenewPeriodMs, &V3::FileLocking::RenewLock); });
    if (lockManager.HasActiveLocks(nodeId) || !lockedParents.empty())
    {
        GetLogger().Log(LogLevel::Trace, "Send renew lock message");
        AwaitRenewal();
    }
}

bool FileLockingClient::AwaitRenewal()
{
    try
    {
        AwaitCall(HubPriority, keyRangeLocking, &KeyRangeLocking::KeyRangeLockingBase::RenewLock,
                  nodeId);
        return true;
    }
    catch (const InvalidStateWithErrorException& refusal)
    {
        if (!EndsTheLease(refusal))
        {
            GetLogger().Log(LogLevel::Debug, "Renewal refused: ", refusal.what());
            return true;
        }
        // Another node may hold these directories by now: deciding under them from the table
        // would let two nodes write under one exclusive lock.
        DropParentLocks(refusal.std::runtime_error::what());
        return false;
    }
    catch (const std::exception& error)
    {
        GetLogger().Log(LogLevel::Debug, "Renewal failed: ", error.what());
        return true;
    }
}

void FileLockingClient::DropParentLocks(const char* reason)
{
    ++parentDrops;
    if (lockedParents.empty())
    {
        return;
    }
    if (GetLogger().IsEnabled(LogLevel::Warning))
    {
        GetLogger().Log(LogLevel::Warning, "Parent locks lost, ", lockedParents.size(),
                        " to be taken at the hub again before use: ", reason);
    }
    // Out of the table before anything is awaited, so that no operation trusts one of them. The
    // hub may still hold some (claims lapse one by one): given back, or this node would keep
    // them renewed for as long as it runs. A set-up in flight sees the count change and does not
    // keep its lock either.
    std::vector<KeyRangeLocking::UnlockRangeParams> request;
    for (const auto& [directory, lastUse] : lockedParents)
    {
        const Tuple key = MakeParentLockKey(directory);
        request.push_back({ParentOwner(), TupleRange(key, key)});
    }
    lockedParents.clear();
    unsyncedParents.clear();
    try
    {
        AwaitCall(HubPriority, keyRangeLocking, KeyRangeLocking::UnlockRanges, request);
    }
    catch (const std::exception& error)
    {
        GetLogger().Log(LogLevel::Debug, "Lost parent locks not given back: ", error.what());
    }
}

void FileLockingClient::ClearDecayedParentLocks()
{
    const ScopedAction reschedule(
        [this] { Reschedule(DecayPeriodMs, &V3::FileLocking::ClearDecayedParentLocks); });
    if (lockedParents.empty())
    {
        return;
    }
    GetLogger().Log(LogLevel::Trace,
                    "Begin clear decayed parent locks, locked parents: ", lockedParents.size());
    std::vector<FileId> candidates;
    const std::int64_t before = Now();
    for (const auto& [directory, lastUse] : lockedParents)
    {
        if (Decayed(lastUse, before) && !parentsInUse.contains(directory))
        {
            candidates.push_back(directory);
        }
    }
    std::vector<FileId> pushed;
    for (const FileId& directory : candidates)
    {
        if (AwaitSync(directory.ToString(), &FileSystem::SyncFolder, directory,
                      FileSystem::SyncDirection::Push))
        {
            pushed.push_back(directory);
        }
    }
    // A directory used again (or taken anew, or still in use) while the pushes ran keeps its
    // lock.
    const std::int64_t after = Now();
    std::vector<KeyRangeLocking::UnlockRangeParams> request;
    std::vector<std::pair<FileId, std::int64_t>> released;
    for (const FileId& directory : pushed)
    {
        const auto entry = lockedParents.find(directory);
        if (entry == lockedParents.end() || !Decayed(entry->second, after) ||
            parentsInUse.contains(directory))
        {
            continue;
        }
        GetLogger().Log(LogLevel::Debug, "Unlocking parentId ", directory);
        const Tuple key = MakeParentLockKey(directory);
        request.push_back({ParentOwner(), TupleRange(key, key)});
        released.emplace_back(directory, entry->second);
        // Out of the table before the hub hears of it: an operation that comes in while the
        // unlock is on its way takes the parent lock anew instead of trusting one being given up.
        lockedParents.erase(entry);
        unsyncedParents.erase(directory);
    }
    const std::uint64_t drops = parentDrops;
    try
    {
        AwaitCall(HubPriority, keyRangeLocking, KeyRangeLocking::UnlockRanges, request);
    }
    catch (...)
    {
        // The hub may still hold them: keep renewing them and let a later run try again. An
        // operation that took one anew meanwhile keeps its own entry; once the hub has said that
        // it dropped this node's locks, none is taken back.
        for (const auto& [directory, lastUse] : released)
        {
            if (parentDrops == drops)
            {
                lockedParents.try_emplace(directory, lastUse);
            }
        }
        throw;
    }
    GetLogger().Log(LogLevel::Trace,
                    "End clear decayed parent locks, decayed parents: ", released.size());
}

} // namespace V3
