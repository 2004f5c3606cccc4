// Byte-range locks of the file-locking client and the closing of handles.

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/Log/Logger.h"
#include "FileSystem/Locking/FileLockKeys.h"
#include "FileSystem/Locking/FileLockingClient.h"

#include <chrono>

namespace FileLockingClientByteRangesLocal {

// The client lock of exactly the interval's byte range.
ClientLock ByteRangeClientLock(const FileId& fileId, const KeyRangeLocking::LockedInterval& range)
{
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    // Both bounds are read back from the interval's own keys, so the client lock covers the same
    // bytes as the app lock, and an unlock with the same offset and length arrives at the same
    // table key.
    ParseByteRangeKey(range.range.begin, nullptr, first);
    ParseByteRangeKey(range.range.end, nullptr, last);
    return ClientLock{fileId, std::make_pair(first, last)};
}

} // namespace FileLockingClientByteRangesLocal

bool FileLockingClient::LockByteRange(const LockFileParams& params)
{
    GetLogger().Log(LogLevel::Debug, "Processing LockByteRange ", params);
    // A length of 0 or a range past the last offset has no interval of its own: refused before
    // any lock is looked at (MakeByteRangeInterval throws).
    MakeByteRangeInterval(OwnerOf(params.handle), params.handle.fileId, params.offset,
                          params.length);
    // NonBlocking gets a single attempt; any other wait type repeats it until the lock is granted,
    // the deadline passes or the client shuts down.
    const bool success = params.waitType == LockFileParams::WaitType::NonBlocking
                             ? TryLockByteRange(params)
                             : LockByteRangeBlocking(params);
    GetLogger().Log(LogLevel::Debug, "LockByteRange result ", success ? "success" : "fail");
    return success;
}

// Takes the lock in two steps: first the client lock for the range, then the handle's own lock
// among the app locks. If the second step refuses, the client lock is not undone here; it stays in
// the table until a release pass finds that it can decay.
bool FileLockingClient::TryLockByteRange(const LockFileParams& params)
{
    const KeyRangeLocking::LockedInterval interval = MakeByteRangeInterval(
        OwnerOf(params.handle), params.handle.fileId, params.offset, params.length);
    // Held across both steps. ClearLocks parks this same mutex on the client locks of a file being
    // given back, so a new lock waits here until they are lowered.
    const std::shared_ptr<FileMutexGuard> guard = LockFileMutex(params.handle.fileId);
    const ClientLock lock =
        FileLockingClientByteRangesLocal::ByteRangeClientLock(params.handle.fileId, interval);
    if (!EnsureClientLock(lock, params.lockType, PrelockListGen::NoPrelock, Hint::None, guard))
    {
        return false;
    }
    return appLocks.Lock(interval, params.lockType);
}

// Polls with a pause between attempts. False comes back only on shutdown, whereas running out of
// time throws, so the caller can tell the two apart.
bool FileLockingClient::LockByteRangeBlocking(const LockFileParams& params)
{
    const auto start = time->Now();
    // Nine tenths of the I/O timeout, which leaves a margin for the retry exception to reach the
    // caller: 30000 ms gives a deadline after 27000 ms.
    const auto deadline =
        start + std::chrono::milliseconds(static_cast<std::int64_t>(ioTimeoutMs * 9 / 10));
    while (!shuttingDown)
    {
        if (time->Now() >= deadline)
        {
            THROW_EXCEPTION(RetryOperationException());
        }
        if (TryLockByteRange(params))
        {
            return true;
        }
        Sleep(BlockingRetryMs);
    }
    if (GetLogger().IsEnabled(LogLevel::Warning))
    {
        GetLogger().Log(LogLevel::Warning, "Blocking lock call not waited to finish, result false");
    }
    return false;
}

void FileLockingClient::UnlockByteRange(const UnlockFileParams& params)
{
    GetLogger().Log(LogLevel::Debug, "Processing UnlockByteRange ", params);
    const KeyRangeLocking::LockOwner owner = OwnerOf(params.handle);
    const FileId& fileId = params.handle.fileId;
    if (params.range.has_value())
    {
        const KeyRangeLocking::LockedInterval interval =
            MakeByteRangeInterval(owner, fileId, params.range->offset, params.range->length);
        const bool removed =
            appLocks.UnlockExactRange(owner, interval.range.begin, interval.range.end);
        const ClientLock lock =
            FileLockingClientByteRangesLocal::ByteRangeClientLock(fileId, interval);
        // Unlocking leaves the client lock in the table and only touches it; lowering it is the
        // release pass's job. NotLockedException needs both lookups to fail: no app lock removed
        // and no client lock for this exact range.
        if (auto held = clientLocks.find(lock); held != clientLocks.end())
        {
            held->second.Touch(Now());
        }
        else if (!removed)
        {
            GetLogger().Log(LogLevel::Warning, "The unlock range doesn't match a previous lock!");
            THROW_EXCEPTION(NotLockedException());
        }
        else
        {
            GetLogger().Log(LogLevel::Error,
                            "The client locks are inconsistent with the app locks. ",
                            "no client lock ", lock);
        }
    }
    else
    {
        // Without a range, every byte-range lock of this owner on the file goes, and finding none
        // is no error. The whole-file client lock, which has no range, is not touched.
        appLocks.UnlockAllWithinRange(owner, FileByteRangeKeysRange(fileId));
        ForEachClientLockOf(fileId, [this](const ClientLock& lock, ClientLockState& state) {
            if (lock.range.has_value())
            {
                state.Touch(Now());
            }
        });
    }
    GetLogger().Log(LogLevel::Debug, "UnlockByteRange finished", " ", params);
}

void FileLockingClient::ClearLocks(const FileHandle& handle)
{
    const KeyRangeLocking::LockOwner owner = OwnerOf(handle);
    if (!appLocks.HasActiveLocks(owner))
    {
        return;
    }
    GetLogger().Log(LogLevel::Debug, "Processing ClearLocks ", handle);
    // Must come before the checks below: CheckCanDecay compares each client lock's level with what
    // the remaining app locks still need.
    appLocks.Unlock(owner);
    if (clientLocks.empty())
    {
        return;
    }

    const FileId fileId = handle.fileId;
    std::size_t marked = 0;
    std::size_t markedDecayable = 0;
    ForEachClientLockOf(fileId, [&](const ClientLock& lock, ClientLockState& state) {
        if (state.markedOfInterest)
        {
            ++marked;
            markedDecayable += CheckCanDecay(lock, state).first ? 1 : 0;
        }
        else
        {
            state.Touch(Now());
        }
    });
    // Giving the file back early needs at least one marked lock and all marked ones decayable:
    // with two marked and one decayable, the periodic release pass is left to deal with them.
    if (marked == 0 || markedDecayable != marked)
    {
        return;
    }

    GetLogger().Log(LogLevel::Trace, "Try block IOs for ", fileId);
    const std::shared_ptr<FileMutexGuard> guard = LockFileMutex(fileId);
    // Checked again under the mutex, since locks may have changed before it was obtained. This
    // time unmarked client locks count as well, and one that cannot decay calls the whole thing
    // off.
    bool allDecayable = true;
    ForEachClientLockOf(fileId, [&](const ClientLock& lock, ClientLockState& state) {
        allDecayable = allDecayable && CheckCanDecay(lock, state).first;
    });
    if (!allDecayable)
    {
        GetLogger().Log(LogLevel::Trace, "Not all locks decayable for ", fileId);
        return;
    }
    // The file's mutex stays held until the last of its client locks is demoted or released, so
    // that no new operation starts on a file that is being given back.
    ForEachClientLockOf(fileId, [&guard](const ClientLock&, ClientLockState& state) {
        state.ioBlockGuard = guard;
    });
    // Woken only after the guards are in place, so the pass that lowers these locks also finds the
    // mutex to let go.
    WakeReleaseLoop();
    GetLogger().Log(LogLevel::Trace, "Incoming IOs for ", fileId, " blocked");
}
