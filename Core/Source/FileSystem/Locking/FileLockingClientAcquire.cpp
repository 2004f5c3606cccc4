// Client-lock acquisition and the whole-file operations of the file-locking client.

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/Log/Logger.h"
#include "FileSystem/Client/Interfaces/FileSystemInternal.h"
#include "FileSystem/Locking/FileLockKeys.h"
#include "FileSystem/Locking/FileLockingClient.h"
#include "MetaStore/Common/MetaStoreBase.h"
#include "MetaStore/Common/SyncStore.h"

#include <algorithm>
#include <exception>
#include <sstream>

namespace FileLockingClientAcquireLocal {

const char* Outcome(bool success)
{
    return success ? "success" : "fail";
}

} // namespace FileLockingClientAcquireLocal

bool FileLockingClient::EnsureClientLock(const ClientLock& lock, KeyRangeLocking::LockType type,
                                         const PrelockListGen::Func& siblings, Hint hint,
                                         const std::shared_ptr<FileMutexGuard>& guard)
{
    using FileLockingClientAcquireLocal::Outcome;
    if (auto held = clientLocks.find(lock); held != clientLocks.end() && held->second.Grants(type))
    {
        held->second.Touch(Now());
        if (hint == Hint::HighContention)
        {
            held->second.Disarm();
        }
        return true;
    }

    std::vector<ClientLock> prelocks;
    GuardList prelockGuards;
    CollectPrelockList(lock, type, siblings, prelocks, prelockGuards);

    const std::uint64_t lostBefore = lostRenewals;
    GetLogger().Log(LogLevel::Debug, "InvokeLockFilesProc ", lock, " lockType ", type,
                    " prelockList size ", prelocks.size());
    const StageProcResult answer = AwaitCall(Priority(), syncStore, &SyncStore::InvokeStageProc,
                                             MakeLockFilesParams(nodeId, lock, prelocks, type));
    const LockFilesResult result = ParseLockFilesResult(answer.result);

    // The granted list: the lock first when the hub granted it, then every granted prelock; the
    // guards of the others go with the prelock list when this function returns.
    std::vector<ClientLock> granted;
    GuardList grantedGuards;
    if (result.granted)
    {
        granted.push_back(lock);
        grantedGuards.push_back(guard);
    }
    for (std::size_t index = 0; index < prelocks.size() && index < result.prelockGranted.size();
         ++index)
    {
        if (result.prelockGranted[index])
        {
            granted.push_back(prelocks[index]);
            grantedGuards.push_back(std::move(prelockGuards[index]));
        }
    }
    prelockGuards.clear();
    if (granted.empty())
    {
        GetLogger().Log(LogLevel::Debug, "EnsureClientLock for ", lock, " result ", Outcome(false));
        return false;
    }

    std::vector<FileId> ids;
    ids.reserve(granted.size());
    for (const ClientLock& entry : granted)
    {
        ids.push_back(entry.fileId);
    }
    // What the hub granted is recorded however the fetch ends: the hub holds those locks now, and
    // only the table lets the release loop give them back.
    bool fetched = false;
    try
    {
        fetched = TryFetchData(ids);
        if (fetched)
        {
            AwaitInvalidateCache(ids);
        }
    }
    catch (...)
    {
        RecordGranted(lock, type, hint, granted, grantedGuards, false, lostRenewals != lostBefore);
        throw;
    }
    const bool success = fetched && result.granted;
    GetLogger().Log(LogLevel::Debug, "EnsureClientLock for ", lock, " result ", Outcome(success));
    RecordGranted(lock, type, hint, granted, grantedGuards, fetched, lostRenewals != lostBefore);
    return success;
}

void FileLockingClient::CollectPrelockList(const ClientLock& lock, KeyRangeLocking::LockType type,
                                           const PrelockListGen::Func& siblings,
                                           std::vector<ClientLock>& locks, GuardList& guards)
{
    const PrelockListGen::FilePrelockList ids = siblings(fileSystem.lock(), lock.fileId);
    const std::size_t room = std::min(MaxPrelocks, ids.size());
    locks.reserve(room);
    guards.reserve(room);
    for (const FileId& id : ids)
    {
        if (locks.size() == MaxPrelocks)
        {
            break;
        }
        const auto held = clientLocks.find(ClientLock{id, std::nullopt});
        if ((held != clientLocks.end() && held->second.Grants(type)) || fileMutexes.IsLocked(id))
        {
            continue;
        }
        // The mutex is free, so taking it does not wait.
        std::shared_ptr<FileMutexGuard> prelockGuard = LockFileMutex(id);
        locks.push_back(ClientLock{id, std::nullopt});
        guards.push_back(std::move(prelockGuard));
    }
}

void FileLockingClient::RecordGranted(const ClientLock& lock, KeyRangeLocking::LockType type,
                                      Hint hint, const std::vector<ClientLock>& granted,
                                      const GuardList& guards, bool fetched, bool lostMeanwhile)
{
    for (std::size_t index = 0; index < granted.size(); ++index)
    {
        const ClientLock& entry = granted[index];
        const Hint entryHint = entry == lock ? hint : Hint::None;
        // The hub's level of the lock is the one it has just granted: a release still pending
        // for it would now take away what the table holds.
        pendingReleases.erase(entry);
        auto held = clientLocks.find(entry);
        ClientLockState* state = nullptr;
        if (held == clientLocks.end())
        {
            state = &InsertClientLock(entry, type, entryHint);
        }
        else
        {
            state = &held->second;
            PromoteClientLock(entry, *state, type, entryHint);
        }
        // Granted anew after a loss: what a handle wrote under the lost lock was not written
        // under this one.
        if (state->lost)
        {
            state->grantedForWriting = false;
        }
        // The hub has just granted it: held again, unless the hub refused a renewal meanwhile.
        state->lost = lostMeanwhile;
        if (!entry.range && state->Grants(KeyRangeLocking::LockType::ProtectedWrite))
        {
            UpdateLostWriteLocks([&] { lostWriteLocks.Remove(entry.fileId); });
        }
        if (!fetched)
        {
            // The file's metadata may be stale: keep new operations off it until the lock is
            // given back, which the mark makes happen soon.
            state->ioBlockGuard = guards[index];
            state->MarkOfInterest();
        }
    }
}

ClientLockState& FileLockingClient::InsertClientLock(const ClientLock& lock,
                                                     KeyRangeLocking::LockType type, Hint hint)
{
    GetLogger().Log(LogLevel::Trace, "InsertClientLock ", lock, " ", type);
    return clientLocks.try_emplace(lock, ClientLockState::Create(type, hint != Hint::None, Now()))
        .first->second;
}

void FileLockingClient::PromoteClientLock(const ClientLock& lock, ClientLockState& state,
                                          KeyRangeLocking::LockType type, Hint hint)
{
    GetLogger().Log(LogLevel::Trace, "PromoteClientLock ", lock, " ", type);
    state.level = type;
    if (hint == Hint::HighContention)
    {
        state.Disarm();
    }
    state.Touch(Now());
}

bool FileLockingClient::TryFetchData(const std::vector<FileId>& ids)
{
    bool conflicts = false;
    try
    {
        const MetaStoreProcResult answer = AwaitCall(
            Priority(), metaStore, &MetaStoreBase::InvokeProc, MakeFetchLockedFilesParams(ids));
        conflicts = answer.result.Get(0).ScalarAsUint64() != 0;
    }
    catch (const std::exception&)
    {
        return false;
    }
    if (!conflicts)
    {
        return true;
    }
    if (GetLogger().IsEnabled(LogLevel::Warning))
    {
        std::ostringstream files;
        for (std::size_t index = 0; index < ids.size(); ++index)
        {
            files << (index == 0 ? "" : ", ") << ids[index];
        }
        GetLogger().Log(LogLevel::Warning, "Conflicts detected while trying to lock ", files.str(),
                        ". Reject lock request.");
    }
    THROW_EXCEPTION(LockingException("Conflicts detected"));
}

void FileLockingClient::AwaitInvalidateCache(const std::vector<FileId>& ids)
{
    GetLogger().Log(LogLevel::Trace, "AwaitInvalidateCache begin");
    if (const ActorRef files = fileSystem.lock())
    {
        try
        {
            AwaitCall(Priority(), files, &FileSystemInternal::ImposePullDataBarrier, ids);
        }
        catch (const std::exception& error)
        {
            GetLogger().Log(
                LogLevel::Error,
                "Locking file failed during cache invalidation ! Reason: ", error.what());
        }
    }
    GetLogger().Log(LogLevel::Trace, "AwaitInvalidateCache end");
}

bool FileLockingClient::DoLockFile(const FileHandle& handle, KeyRangeLocking::LockType type,
                                   const PrelockListGen::Func& siblings, Hint hint,
                                   const char* operation, bool exclusivePerNode)
{
    using FileLockingClientAcquireLocal::Outcome;
    const std::shared_ptr<FileMutexGuard> guard = LockFileMutex(handle.fileId);
    // This node's write lock is shared by its handles only through their app locks: at the hub
    // a concurrent write is held as a protected one.
    const KeyRangeLocking::LockType effective = type == KeyRangeLocking::LockType::ConcurrentWrite
                                                    ? KeyRangeLocking::LockType::ProtectedWrite
                                                    : type;
    GetLogger().Log(LogLevel::Debug, operation, " ", handle, " called with ", effective,
                    effective != type ? " (augmented lock type)" : "");
    if (!EnsureClientLock(ClientLock{handle.fileId, std::nullopt}, effective, siblings, hint,
                          guard))
    {
        GetLogger().Log(LogLevel::Debug, operation, " ", handle, " result ", Outcome(false));
        return false;
    }
    const bool appLocked =
        appLocks.Lock(MakeWholeFileInterval(OwnerOf(handle), handle.fileId), effective);
    const bool success = exclusivePerNode || appLocked;
    if (success && effective >= KeyRangeLocking::LockType::ProtectedWrite)
    {
        clientLocks.at(ClientLock{handle.fileId, std::nullopt}).grantedForWriting = true;
    }
    GetLogger().Log(LogLevel::Debug, operation, " ", handle, " result ", Outcome(success));
    return success;
}

bool FileLockingClient::LockFile(const FileHandle& handle, KeyRangeLocking::LockType lockType,
                                 const PrelockListGen::Func& prelock, Hint hint)
{
    return DoLockFile(handle, lockType, prelock, hint, "LockFile", false);
}

bool FileLockingClient::LockFileExclPerNode(const FileHandle& handle)
{
    // The node as a whole holds the file exclusively: the app lock only records the handle, and
    // another handle of this node holding the file does not refuse it.
    return DoLockFile(handle, KeyRangeLocking::LockType::Exclusive,
                      PrelockListGen::LockableSiblings, Hint::None, "LockFileExclPerNode", true);
}

bool FileLockingClient::AcquireClientLockExclusive(const FileId& id,
                                                   const PrelockListGen::Func& prelock)
{
    using FileLockingClientAcquireLocal::Outcome;
    const std::shared_ptr<FileMutexGuard> guard = LockFileMutex(id);
    GetLogger().Log(LogLevel::Debug, "AcquireClientLockExclusive ", id);
    const ClientLock lock{id, std::nullopt};
    const bool success =
        EnsureClientLock(lock, KeyRangeLocking::LockType::Exclusive, prelock, Hint::None, guard);
    if (success)
    {
        ++clientLocks.at(lock).exclusiveHolds;
    }
    GetLogger().Log(LogLevel::Debug, "AcquireClientLockExclusive result ", Outcome(success));
    return success;
}

void FileLockingClient::ReleaseClientLockExclusive(const FileId& id)
{
    ClientLockState& state = clientLocks.at(ClientLock{id, std::nullopt});
    // A hold given back twice must not leave the count below 0: the next hold would then leave
    // it at 0, and the lock could decay while it is held exclusively.
    if (state.exclusiveHolds <= 0)
    {
        if (GetLogger().IsEnabled(LogLevel::Warning))
        {
            GetLogger().Log(LogLevel::Warning, "ReleaseClientLockExclusive ", id,
                            " without an exclusive hold");
        }
        return;
    }
    --state.exclusiveHolds;
}
