#include "Common/BasicTypes/ExecuteGuarded.h"
#include "Common/BasicTypes/ScopedAction.h"
#include "Common/Log/Logger.h"
#include "FileSystem/Locking/MutexMapGuard.h"
#include "FileSystem/Locking/V3/FileLockingClient.h"

#include <chrono>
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
        const ScopedAction stamp([this, parentId] { lockedParents[parentId] = Now(); });
        held->second = SettingUp;
        return RefreshParent(parentId, awaitSync);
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
    lockedParents[parentId] = SettingUp;
    const ScopedAction stamp([this, parentId] { lockedParents[parentId] = Now(); });
    return RefreshParent(parentId, awaitSync);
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
        AwaitCall(HubPriority, keyRangeLocking, &KeyRangeLocking::KeyRangeLockingBase::RenewLock,
                  nodeId);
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
    try
    {
        AwaitCall(HubPriority, keyRangeLocking, KeyRangeLocking::UnlockRanges, request);
    }
    catch (...)
    {
        // The hub may still hold them: keep renewing them and let a later run try again. An
        // operation that took one anew meanwhile keeps its own entry.
        for (const auto& [directory, lastUse] : released)
        {
            lockedParents.try_emplace(directory, lastUse);
        }
        throw;
    }
    GetLogger().Log(LogLevel::Trace,
                    "End clear decayed parent locks, decayed parents: ", released.size());
}

} // namespace V3
