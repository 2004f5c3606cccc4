// Decay, renewal and release of the file-locking client's client locks.

#include "Actors/Actor.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/BasicTypes/ScopedAction.h"
#include "Common/Log/Logger.h"
#include "FileSystem/Client/Interfaces/FileSystem.h"
#include "FileSystem/Locking/FileLockingClient.h"
#include "FileSystem/Locking/LeaseRefusal.h"
#include "MetaStore/Common/SyncStore.h"

#include <algorithm>
#include <exception>
#include <iterator>
#include <stdexcept>

namespace FileLockingClientReleaseLocal {

// The levels of the five release calls, in sending order; the first is released ("Nil").
constexpr KeyRangeLocking::LockType GroupLevels[] = {
    KeyRangeLocking::LockType::Nil, KeyRangeLocking::LockType::ConcurrentRead,
    KeyRangeLocking::LockType::ConcurrentWrite, KeyRangeLocking::LockType::ProtectedRead,
    KeyRangeLocking::LockType::ProtectedWrite};

} // namespace FileLockingClientReleaseLocal

std::pair<bool, KeyRangeLocking::LockType>
FileLockingClient::CheckCanDecay(const ClientLock& lock, const ClientLockState& state)
{
    const Logger& log = GetLogger();
    log.Log(LogLevel::Trace, "Check can decay ", lock);
    if (state.exclusiveHolds > 0)
    {
        log.Log(LogLevel::Trace, "Cannot decay: explicitly marked non-decayable ", lock);
        return {false, state.level};
    }
    const std::int64_t idle = std::chrono::nanoseconds(DecayIdleTime).count();
    if (state.decayTimerArmed && state.lastTouch + idle >= Now())
    {
        log.Log(LogLevel::Trace, "Cannot decay: decay time not reached ", lock);
        return {false, state.level};
    }
    const KeyRangeLocking::LockType target = appLocks.GetPrivilegeLevel(lock);
    if (target != state.level)
    {
        log.Log(LogLevel::Trace, "Can decay ", lock);
        return {true, target};
    }
    log.Log(LogLevel::Trace, "Cannot decay: privilege level not changed ", lock);
    return {false, state.level};
}

std::vector<FileLockingClient::DecayCandidate> FileLockingClient::CollectDecayable()
{
    std::vector<DecayCandidate> candidates;
    for (const auto& [lock, state] : clientLocks)
    {
        if (const auto [canDecay, target] = CheckCanDecay(lock, state); canDecay)
        {
            candidates.push_back(DecayCandidate{lock, target, state.useCount});
        }
    }
    return candidates;
}

void FileLockingClient::ReleaseDecayedClientLocks()
{
    ReleaseDecayedClientLocksImpl();
}

void FileLockingClient::ReleaseDecayedClientLocksImpl()
{
    if (clientLocks.empty() && pendingReleases.empty())
    {
        return;
    }
    GetLogger().Log(LogLevel::Trace,
                    "Begin releasing decayed client locks, current client locks count ",
                    clientLocks.size());
    std::uint64_t count = 0;
    const ScopedAction end([this, &count] {
        GetLogger().Log(LogLevel::Trace, "End releasing decayed client locks, count: ", count);
    });
    count = DoReleasePass();
}

std::uint64_t FileLockingClient::DoReleasePass()
{
    std::vector<DecayCandidate> candidates = CollectDecayable();
    if (candidates.empty() && pendingReleases.empty())
    {
        return 0;
    }
    std::vector<DecayCandidate> confirmed;
    if (!candidates.empty())
    {
        for (const DecayCandidate& candidate : candidates)
        {
            if (candidate.useCount >= UseCountOfInterest)
            {
                clientLocks.at(candidate.lock).MarkOfInterest();
            }
        }
        GetLogger().Log(LogLevel::Trace, "Start flushing");
        std::vector<FileId> ids;
        ids.reserve(candidates.size());
        for (const DecayCandidate& candidate : candidates)
        {
            ids.push_back(candidate.lock.fileId);
        }
        AwaitFileSystem([this, &ids](const ActorRef& files) {
            AwaitCall(Priority(), files, &FileSystem::Sync, ids);
        });
        GetLogger().Log(LogLevel::Trace, "End flushing");

        // A lock touched, re-locked or changed during the flush waits for a later pass.
        std::vector<DecayCandidate> again = CollectDecayable();
        std::sort(candidates.begin(), candidates.end());
        std::sort(again.begin(), again.end());
        std::set_intersection(candidates.begin(), candidates.end(), again.begin(), again.end(),
                              std::back_inserter(confirmed));
    }

    ReleaseGroups groups;
    for (const DecayCandidate& candidate : confirmed)
    {
        LowerClientLock(candidate, groups);
    }
    SendReleaseGroups(groups);
    return confirmed.size();
}

void FileLockingClient::LowerClientLock(const DecayCandidate& candidate, ReleaseGroups& groups)
{
    const auto entry = clientLocks.find(candidate.lock);
    if (entry == clientLocks.end())
    {
        THROW_EXCEPTION(std::out_of_range("No client lock to lower"));
    }
    ClientLockState& state = entry->second;
    KeyRangeLocking::LockType previous = state.level;
    if (candidate.target != KeyRangeLocking::LockType::Nil)
    {
        GetLogger().Log(LogLevel::Debug, "Demoting client lock for file ", candidate.lock, " ",
                        previous, "->", candidate.target);
        state.level = candidate.target;
        if (state.level < KeyRangeLocking::LockType::ProtectedWrite)
        {
            state.grantedForWriting = false;
        }
        state.ioBlockGuard.reset();
        state.markedOfInterest = false;
    }
    else
    {
        GetLogger().Log(LogLevel::Debug, "Releasing client lock for file ", candidate.lock);
        clientLocks.erase(entry);
    }
    // An earlier lowering the hub did not accept leaves the hub at its level, not at the one the
    // table had: the exact calls must name what the hub holds.
    if (auto pending = pendingReleases.find(candidate.lock); pending != pendingReleases.end())
    {
        previous = pending->second.heldLevel;
        pendingReleases.erase(pending);
    }
    groups[static_cast<std::size_t>(candidate.target)].emplace_back(candidate.lock, previous);
}

void FileLockingClient::SendReleaseGroups(ReleaseGroups& groups)
{
    using FileLockingClientReleaseLocal::GroupLevels;
    // Releases the hub has not accepted yet go first, so that a newer lowering of the same lock
    // (merged above) and the older ones reach the hub in one consistent call.
    for (const auto& [lock, pending] : pendingReleases)
    {
        auto& group = groups[static_cast<std::size_t>(pending.target)];
        group.insert(group.begin(), TypedClientLock(lock, pending.heldLevel));
    }
    pendingReleases.clear();

    // One call per level, and one more for every further MaxLocksPerReleaseCall locks of it: the
    // parameter tuple of one call holds only so many.
    struct Part
    {
        std::size_t group;
        std::vector<TypedClientLock> locks;
    };
    std::vector<Part> parts;
    for (std::size_t index = 0; index < groups.size(); ++index)
    {
        const std::vector<TypedClientLock>& group = groups[index];
        std::size_t first = 0;
        do
        {
            const std::size_t last = std::min(group.size(), first + MaxLocksPerReleaseCall);
            parts.push_back(Part{
                index, std::vector<TypedClientLock>(group.begin() + first, group.begin() + last)});
            first = last;
        } while (first < group.size());
    }

    const ActorRef store = syncStore;
    std::vector<FutureRef<StageProcResult>> replies;
    replies.reserve(parts.size());
    for (const Part& part : parts)
    {
        replies.push_back(
            part.group == 0 ? CallMethodAsync(*this, Priority(), store, &SyncStore::InvokeStageProc,
                                              MakeUnlockFilesExactParams(nodeId, part.locks))
                            : CallMethodAsync(*this, Priority(), store, &SyncStore::InvokeStageProc,
                                              MakeDemoteFileLocksExactParams(
                                                  nodeId, part.locks, GroupLevels[part.group])));
    }

    std::exception_ptr firstFailure;
    for (std::size_t index = 0; index < replies.size(); ++index)
    {
        try
        {
            Await(replies[index]);
        }
        catch (const std::exception&)
        {
            if (!firstFailure)
            {
                firstFailure = std::current_exception();
            }
            // Kept, to be sent again by the following passes until the hub accepts them: the
            // table is lowered already, and the hub would otherwise keep renewing the old level.
            for (const auto& [lock, heldLevel] : parts[index].locks)
            {
                pendingReleases.insert_or_assign(
                    lock, PendingRelease{heldLevel, GroupLevels[parts[index].group]});
            }
        }
    }
    if (firstFailure)
    {
        std::rethrow_exception(firstFailure);
    }
}

void FileLockingClient::WakeReleaseLoop()
{
    releaseEvent.Set();
}

void FileLockingClient::ReleaseLoop()
{
    if (shuttingDown)
    {
        return;
    }
    while (true)
    {
        releaseEvent.Await();
        // Cleared for the next wait: nobody else waits on the event.
        releaseEvent = ActorEvent::ForContext(this);
        try
        {
            ReleaseDecayedClientLocksImpl();
        }
        catch (const std::exception& error)
        {
            if (GetLogger().IsEnabled(LogLevel::Error))
            {
                GetLogger().Log(LogLevel::Error,
                                "Relase decayed client locks error:", error.what());
            }
        }
        if (shuttingDown)
        {
            return;
        }
    }
}

void FileLockingClient::Reschedule(std::int64_t delayMs, void (FileLockingInternal::*operation)())
{
    try
    {
        const ActorRef self = GetSelf().lock();
        SendDelayed(delayMs, self, MakeCallQuery(Priority(), self, operation));
    }
    catch (const std::exception& error)
    {
        // Only an actor system that is closing refuses it, and then nothing is left to renew.
        GetLogger().Log(LogLevel::Debug, "Not rescheduled: ", error.what());
    }
}

void FileLockingClient::TriggerReleaseClientLocks()
{
    const ScopedAction reschedule(
        [this] { Reschedule(ReleasePeriodMs, &FileLockingInternal::TriggerReleaseClientLocks); });
    WakeReleaseLoop();
}

void FileLockingClient::RenewLockAndSchedule()
{
    const ScopedAction reschedule(
        [this] { Reschedule(RenewPeriodMs, &FileLockingInternal::RenewLockAndSchedule); });
    if (!clientLocks.empty())
    {
        RenewLock();
    }
}

void FileLockingClient::RenewLock()
{
    GetLogger().Log(LogLevel::Trace, "RenewLock");
    std::vector<FileId> named;
    try
    {
        const StageProcResult answer = AwaitCall(Priority(), syncStore, &SyncStore::InvokeStageProc,
                                                 MakeRenewFileLocksParams(nodeId));
        named = ParseRenewFileLocksResult(answer.result);
    }
    catch (const InvalidStateWithErrorException& refusal)
    {
        // The hub ended this node's lease: another node may hold these locks by now, and granting
        // from the table would let two nodes write under one exclusive lock.
        if (EndsTheLease(refusal))
        {
            MarkClientLocksLost(refusal.std::runtime_error::what());
        }
        throw;
    }
    for (const FileId& id : named)
    {
        MarkClientLocksOfInterest(id);
    }
}

void FileLockingClient::MarkClientLocksLost(const char* reason)
{
    ++lostRenewals;
    // Before anything else: a handle granted before this point must not write another byte
    // under a lock the hub may have given to another node. Advanced at every refusal, so that a
    // grant that was on its way meanwhile counts as lost too, as its table entry does.
    losses->Advance();
    std::size_t newlyLost = 0;
    std::vector<FileId> lostWriting;
    for (auto& [lock, state] : clientLocks)
    {
        if (!lock.range && state.Grants(KeyRangeLocking::LockType::ProtectedWrite))
        {
            lostWriting.push_back(lock.fileId);
        }
        newlyLost += state.lost ? 0 : 1;
        state.lost = true;
    }
    UpdateLostWriteLocks([&] { lostWriteLocks.Add(lostWriting); });
    // The hub refuses every renewal until the node holds a lease again: said once, not each
    // second.
    if (newlyLost != 0 && GetLogger().IsEnabled(LogLevel::Warning))
    {
        GetLogger().Log(LogLevel::Warning, "Client locks lost, ", newlyLost,
                        " to be granted by the hub again before use: ", reason);
    }
}

void FileLockingClient::UpdateLostWriteLocks(const std::function<void()>& change)
{
    try
    {
        change();
    }
    catch (const std::exception& error)
    {
        // The change holds in memory and goes to the disk with the next one; a restart before
        // then would forget it.
        GetLogger().Log(LogLevel::Error,
                        "Cannot keep the files whose write lock was lost: ", error.what());
    }
}

void FileLockingClient::MarkClientLocksOfInterest(const FileId& id)
{
    ForEachClientLockOf(id, [this](const ClientLock& lock, ClientLockState& state) {
        GetLogger().Log(LogLevel::Trace, "Marking client lock of interest ", lock);
        state.MarkOfInterest();
        if (CheckCanDecay(lock, state).first)
        {
            WakeReleaseLoop();
        }
    });
}
