/*
 * Carries the node's file-lock actor through construction, start, attachment to a file system and
 * shutdown, and answers queries about held and lost locks. Construction registers the fetch
 * procedure with the local metadata store, and OnStart then queues the release loop and begins
 * renewal. Initialize keeps a weak reference to the file system and has the hub drop the node's
 * locks; Shutdown flushes through that reference before it asks for the same again. Queries about
 * this node read its own lock table and lost-lock list, while ListLocks asks the hub.
 */
#include "FileSystem/Locking/FileLockingClient.h"

#include "Actors/Actor.h"
#include "Actors/ActorStoppedException.h"
#include "Actors/CallActor.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/Log/Logger.h"
#include "ConfigManager/ConfigManagerBase.h"
#include "FileSystem/Client/Interfaces/FileSystem.h"
#include "MetaStore/Common/ConstBoxedKey.h"
#include "MetaStore/Common/ConstBoxedValue.h"
#include "MetaStore/Common/MetaStoreProcContext.h"
#include "MetaStore/Common/MetaStoreProcControl.h"
#include "MetaStore/Common/StageKeyRangeData.h"
#include "MetaStore/Common/SyncStore.h"

#include <exception>
#include <string>

namespace FileLockingClientLocal {

inline constexpr const char* ConfigManagerName = "ClientConfigManager";
inline constexpr const char* IoTimeoutSection = "FileSystem";
inline constexpr const char* IoTimeoutName = "IoTimeout";

} // namespace FileLockingClientLocal

// Without the timer, lastTouch stays 0 and the idle time does not hold the lock back from
// decaying. The use count already starts at 1, so the request that creates the state counts as its
// first use.
ClientLockState ClientLockState::Create(KeyRangeLocking::LockType level, bool noTimer,
                                        std::int64_t now)
{
    ClientLockState state;
    state.level = level;
    if (!noTimer)
    {
        state.lastTouch = now;
        state.decayTimerArmed = true;
    }
    return state;
}

// Uses are counted even with the timer off, because the count alone can get a lock marked of
// interest. A lock created at 5 s and touched at 20 s has a count of 2, and its 30 s of idleness
// end at 50 s, not 35 s.
void ClientLockState::Touch(std::int64_t now)
{
    ++useCount;
    if (decayTimerArmed)
    {
        lastTouch = now;
    }
}

// Touch does not arm the timer again, so later uses of a marked lock are counted but no longer
// postpone its decay.
void ClientLockState::MarkOfInterest()
{
    Disarm();
    markedOfInterest = true;
}

FileLockingClient::FileLockingClient(ActorRef metaStore, ActorRef syncStore, NodeId nodeId,
                                     std::shared_ptr<TimeProvider> time,
                                     std::shared_ptr<LockLosses> losses,
                                     const std::filesystem::path& lostWriteLocksFile)
    : metaStore(std::move(metaStore))
    , syncStore(std::move(syncStore))
    , fileMutexes(this)
    , nodeId(nodeId)
    , time(time ? std::move(time) : std::make_shared<SteadyTimeProvider>())
    , losses(losses ? std::move(losses) : std::make_shared<LockLosses>())
    , releaseEvent(ActorEvent::ForContext(this))
{
    if (!lostWriteLocksFile.empty())
    {
        try
        {
            lostWriteLocks = LostWriteLocks(lostWriteLocksFile);
        }
        catch (const std::exception& error)
        {
            // Left as it is, not written over: the files it names keep their data until the
            // file can be read. The locks this run loses are known in memory only.
            lostWriteLocksError = error.what();
        }
    }
    void (MetaStoreProcControl::*registerProc)(const std::string&, const MetaStoreProcDefinition&) =
        &MetaStoreProcControl::RegisterProcedure;
    // The member is named through this-> because the parameter of the same name was moved from in
    // the initializer list. Registering here lets the store know the procedure before any granted
    // lock needs its data fetched.
    CallActor(0, this->metaStore, registerProc, std::string(ClientLockProcs::FetchLockedFiles),
              MetaStoreProcDefinition(&FileLockingClient::FetchLockedFilesProc));
}

FileLockingClient::~FileLockingClient() = default;

void FileLockingClient::OnStart()
{
    if (!lostWriteLocksError.empty())
    {
        GetLogger().Log(LogLevel::Error, "The files whose write lock was lost cannot be read: ",
                        lostWriteLocksError);
    }
    for (const std::string& line : lostWriteLocks.Unreadable())
    {
        GetLogger().Log(LogLevel::Error, "No file id, kept as it is, in ",
                        lostWriteLocks.Path().string(), ", ", line);
    }
    const ActorRef self = GetSelf().lock();
    // The trigger goes ahead of the loop, so that the loop's first wait returns at once.
    CallMethodAsync(*this, Priority(), self, &FileLockingInternal::TriggerReleaseClientLocks);
    // Queued as a message and not awaited, so OnStart goes on to the renewal without waiting for
    // the loop.
    CallMethodAsync(*this, Priority(), self, &FileLockingInternal::ReleaseLoop);
    RenewLockAndSchedule();

    using namespace FileLockingClientLocal;
    const Config::Setting setting =
        AwaitCall(Priority(), FindActor(ConfigManagerName), &ConfigManagerBase::GetTargetSetting,
                  std::string(IoTimeoutSection), std::string(IoTimeoutName));
    // Seconds become milliseconds: 150 gives 150000, the value the field holds until this point,
    // and blocking range locks then give up after 135 s. Widening to 64 bits first keeps settings
    // above 4294967 from wrapping.
    ioTimeoutMs = std::uint64_t{setting.AsUint32()} * 1000;
}

// Nanoseconds on the steady clock, fit only for comparison with other values from the same clock;
// the idle limit of 30000 ms is 30000000000 in this unit.
std::int64_t FileLockingClient::Now() const
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(time->Now().time_since_epoch())
        .count();
}

// The strong reference taken here keeps the file system referenced for the whole call. Exceptions
// other than the actor having stopped pass on to the caller.
void FileLockingClient::AwaitFileSystem(const std::function<void(const ActorRef&)>& call)
{
    const ActorRef files = fileSystem.lock();
    if (!files)
    {
        return;
    }
    try
    {
        call(files);
    }
    catch (const ActorStoppedException&)
    {
        // A file system that has stopped is gone as much as one whose reference expired: its
        // changes can no longer be flushed, and waiting for it must not keep the locks at the hub.
    }
}

// The guard is shared so that RecordGranted can leave a copy in a lock's ioBlockGuard, which keeps
// the mutex held after the operation that took it has returned.
std::shared_ptr<FileMutexGuard> FileLockingClient::LockFileMutex(const FileId& id)
{
    return FileMutexGuard::Acquire(fileMutexes, id);
}

// The handle number makes two handles of this node different owners, which is what lets the app
// locks arbitrate between them.
KeyRangeLocking::LockOwner FileLockingClient::OwnerOf(const FileHandle& handle) const
{
    return KeyRangeLocking::LockOwner{static_cast<std::uint32_t>(nodeId), handle.handleNumber};
}

void FileLockingClient::Initialize(const std::shared_ptr<ActorRefBase>& fileSystemRef)
{
    GetLogger().Log(LogLevel::Debug, "Initialize file locking");
    fileSystem = fileSystemRef;
    // Awaited before the pending releases are cleared: if the call throws, they stay in the map
    // and can still be sent.
    AwaitCall(Priority(), syncStore, &SyncStore::InvokeStageProc, MakeUnlockHostParams(nodeId));
    // The hub dropped every lock of this node: nothing is left to release.
    pendingReleases.clear();
    GetLogger().Log(LogLevel::Debug, "File locking initialized");
}

void FileLockingClient::Shutdown()
{
    if (shuttingDown)
    {
        return;
    }
    GetLogger().Log(LogLevel::Debug, "Enter FileLockingClient shutdown state");
    shuttingDown = true;
    WakeReleaseLoop();
    try
    {
        if (!clientLocks.empty())
        {
            // Changes made under the locks are flushed while the hub still holds them for this
            // node. Unlocking first would let another node take a file before these changes are
            // out.
            AwaitFileSystem([this](const ActorRef& files) {
                AwaitCall(Priority(), files, &FileSystem::SyncAll);
            });
        }
        AwaitCall(Priority(), syncStore, &SyncStore::InvokeStageProc, MakeUnlockHostParams(nodeId));
    }
    catch (const std::exception& error)
    {
        if (GetLogger().IsEnabled(LogLevel::Warning))
        {
            GetLogger().Log(LogLevel::Warning,
                            "Could not unlock host client locks: ", error.what());
        }
    }
    pendingReleases.clear();
    // Besides forgetting the locks, this drops the guards kept in ioBlockGuard, which held the
    // mutexes of files whose data could not be fetched.
    clientLocks.clear();
}

void FileLockingClient::Sync()
{}

FileLocksInfo FileLockingClient::ListLocks(ListLocksPolicy policy)
{
    const StageProcResult answer = AwaitCall(Priority(), syncStore, &SyncStore::InvokeStageProc,
                                             MakeListFileLocksParams(policy));
    FileLocksInfo info;
    for (const StageKeyRangeData& range : answer.data)
    {
        for (StageIterator* records = range.GetData(); records != nullptr && records->IsValid();
             records->MoveNext())
        {
            FileLockEntry entry =
                ParseFileLockRecord(records->GetKey().GetKey(), records->GetValue().GetValue());
            // A record that parses to a nil id names no file and is left out of the list.
            if (!entry.fileId.IsNil())
            {
                info.fileLocks.push_back(entry);
            }
        }
    }
    return info;
}

bool FileLockingClient::HoldsWriteLock(const FileId& id)
{
    // ConcurrentWrite is not enough, nor is a range: other nodes may hold either beside this one
    // and write the file as well. Nor is a lock no handle of this node wrote under: a prelock
    // taken with a folder, say, while another node opens the file without a lock and writes it.
    for (const auto& [lock, state] : clientLocks)
    {
        // DoLockFile raises ConcurrentWrite to ProtectedWrite, so a handle that asked for either
        // counts here, as does Exclusive. A lost lock keeps its level, but Grants refuses it.
        if (lock.fileId == id && !lock.range && state.grantedForWriting &&
            state.Grants(KeyRangeLocking::LockType::ProtectedWrite))
        {
            return true;
        }
    }
    return false;
}

// Answered from the kept list and not from the table, so it can be true for a file lost in an
// earlier run, until RecordGranted removes the file on a new write grant.
bool FileLockingClient::LostWriteLock(const FileId& id)
{
    return lostWriteLocks.Contains(id);
}

// Static because the metadata store runs it with its own context; it must not rely on the actor's
// state. The first argument is a nested tuple of file ids.
void FileLockingClient::FetchLockedFilesProc(MetaStoreProcContext* context,
                                             const ProcParams& params)
{
    const ConstTuple list(params.args.Get(0).AsMemRange());
    std::vector<FileId> files;
    files.reserve(list.Count());
    for (std::uint64_t index = 0; index < list.Count(); ++index)
    {
        files.push_back(list.Get(index).AsFileId());
    }
    const MetaStoreFetchOutcome outcome = context->AwaitFetchFiles(files);
    // TryFetchData reads the first element: 0 means the files were fetched without conflict, while
    // 1 makes it throw a LockingException.
    context->SetResult(
        MakeTuple(static_cast<std::uint8_t>(outcome.conflicts ? 1 : 0), outcome.result));
}
