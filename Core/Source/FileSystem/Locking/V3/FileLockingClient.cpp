/*
 * Runs the life cycle of the locking actor and supplies what its lock operations build on: keys,
 * owners, the clock, rescheduling and guarded file-system calls. Starting registers for record
 * changes, sets two self-repeating cycles going and then reads the timeouts that the lock calls
 * use. Remote updates flow into the lock manager, whose picture both lock decisions and the
 * listing read. Initialize has to supply the file system before a directory can be pulled or
 * pushed; until then the sync helpers answer false.
 */
#include "FileSystem/Locking/V3/FileLockingClient.h"

#include "Actors/Actor.h"
#include "Common/Log/Logger.h"
#include "ConfigManager/ConfigManagerBase.h"
#include "ConfigManager/KeyRangeQueries.h"
#include "ConfigManager/SettingListGetters.h"
#include "FileSystem/Locking/FileLockKeys.h"
#include "MetaStore/Common/MetaStoreObservable.h"

#include <exception>
#include <utility>

namespace V3 {

namespace {

constexpr const char* ConfigManagerName = "ClientConfigManager";
constexpr const char* RetentionSection = "FileLockingGC";
constexpr const char* RetentionName = "RetentionTime";
// Kind and space are the first two elements of a parent-lock key. ListLocks recognises parent
// locks by them, so key and prefix must be built from the same pair.
constexpr std::uint8_t ParentLockKind = 12;
constexpr std::uint32_t ParentLockSpace = 1;

} // namespace

// The parameter `metaStore` is already moved from when the lock manager is built, hence
// `this->metaStore`. This relies on the class declaring metaStore before lockManager.
FileLockingClient::FileLockingClient(ActorRef keyRangeLocking, ActorRef metaStore, NodeId nodeId,
                                     std::shared_ptr<TimeProvider> time)
    : keyRangeLocking(std::move(keyRangeLocking))
    , metaStore(std::move(metaStore))
    , lockManager(this->metaStore)
    , fileMutexes(this)
    , nodeId(nodeId)
    , time(time ? std::move(time) : std::make_shared<SteadyTimeProvider>())
{}

FileLockingClient::~FileLockingClient() = default;

Tuple FileLockingClient::MakeParentLockKey(const FileId& directoryId)
{
    return MakeTuple(ParentLockKind, ParentLockSpace, directoryId);
}

const Tuple& FileLockingClient::MakeParentLocksPrefix()
{
    static const Tuple prefix = MakeTuple(ParentLockKind, ParentLockSpace);
    return prefix;
}

std::int64_t FileLockingClient::Now() const
{
    // Nanoseconds, the unit of the decay comparison and of the blocking-lock deadline; a value in
    // another unit would break both.
    return std::chrono::duration_cast<std::chrono::nanoseconds>(time->Now().time_since_epoch())
        .count();
}

KeyRangeLocking::LockOwner FileLockingClient::OwnerOf(const FileHandle& handle) const
{
    return KeyRangeLocking::LockOwner{static_cast<std::uint32_t>(nodeId), handle.handleNumber};
}

KeyRangeLocking::LockOwner FileLockingClient::ParentOwner() const
{
    // Handle number 0 makes the parent lock the node's own, shared by its handles, so closing one
    // handle does not release it.
    return KeyRangeLocking::LockOwner{static_cast<std::uint32_t>(nodeId), 0};
}

// Called from scope guards, possibly while another exception is unwinding, so a failure to send is
// logged here and not passed on.
void FileLockingClient::Reschedule(std::int64_t delayMs, void (V3::FileLocking::*operation)())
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

void FileLockingClient::OnStart()
{
    for (const TupleRange& range : {ByteRangeRecordsRange(), WholeFileRecordsRange()})
    {
        // Stored one by one, so that when the second registration fails StopChildren can still end
        // the first.
        observerIds.push_back(AwaitCall(Priority(), metaStore,
                                        &MetaStoreObservable::RegisterObserver,
                                        MakeNotificationFilter(range), GetSelf().lock(),
                                        MetaStoreObservable::Scope::CachedKeys));
    }
    // RenewLock sends nothing while this node has neither active locks nor parent locks, so the
    // hub is called explicitly here. The answer is not needed.
    AwaitRenewal();
    // This call and the next each schedule their own repetition on leaving, after 3 s and 10 s;
    // calling either a second time would start a second cycle.
    ClearDecayedParentLocks();
    RenewLock();

    const ActorRef config = FindActor(ConfigManagerName);
    const Config::Setting setting =
        AwaitCall(Priority(), config, &ConfigManagerBase::GetTargetSetting,
                  std::string("FileSystem"), std::string("IoTimeout"));
    // Widened before multiplying, so large timeouts do not wrap at 32 bits. A setting of 30 gives
    // 30000 ms, of which a blocking lock waits 90 percent, 27 s.
    ioTimeoutMs = std::uint64_t{setting.AsUint32()} * 1000;
    // Registration also returns the current settings, which give the first retention time; until
    // then it is 0.
    const Config::SettingList observed =
        AwaitCall(Priority(), config, &ConfigManagerBase::RegisterObserver, GetHost()->GetName(),
                  std::string(RetentionSection));
    retentionTime = Config::GetUint64Setting(observed, RetentionName);
}

void FileLockingClient::StopChildren()
{
    std::exception_ptr error;
    try
    {
        for (const std::uint32_t id : observerIds)
        {
            AwaitCall(Priority(), metaStore, &MetaStoreObservable::DeregisterObserver, id);
        }
    }
    catch (...)
    {
        // The first failure ends the loop, so later ids are not tried. It is kept until the list
        // is cleared, then rethrown.
        error = std::current_exception();
    }
    // Cleared either way: the host repeats a stop that failed, and the registrations a store
    // already gone could not end must not fail that one too. Remote updates are ignored from now.
    observerIds.clear();
    if (error)
    {
        std::rethrow_exception(error);
    }
    // Reached only without an error. A repeated stop finds the list empty, makes no store call and
    // gets here.
    CallableActor::StopChildren();
}

void FileLockingClient::Initialize(const std::shared_ptr<ActorRefBase>& fileSystemRef)
{
    GetLogger().Log(LogLevel::Debug, "Initialize file locking");
    fileSystem = fileSystemRef;
    AwaitCall(HubPriority, keyRangeLocking, KeyRangeLocking::UnlockNode, nodeId);
    lockManager.UnlockNode(nodeId);
    // Rebuilt last, so that the picture is read after this node's locks were released at the hub
    // and in the manager.
    lockManager.RebuildState();
    GetLogger().Log(LogLevel::Debug, "File locking initialized");
}

void FileLockingClient::Shutdown()
{
    GetLogger().Log(LogLevel::Debug, "Enter FileLockingClient shutdown state");
    // Set before the first await, because other messages run during it: a blocking lock asleep
    // between attempts then gives up with false when it wakes.
    shuttingDown = true;
    AwaitCall(HubPriority, keyRangeLocking, KeyRangeLocking::UnlockNode, nodeId);
    if (!lockManager.HasActiveLocks(nodeId))
    {
        return;
    }
    lockManager.UnlockNode(nodeId);
    const ActorRef files = fileSystem.lock();
    if (!files)
    {
        return;
    }
    try
    {
        // Reached only when this node had active locks to remove. A failed sync is logged, so it
        // does not fail the shutdown; an error from the hub call above does.
        AwaitCall(Priority(), files, &FileSystem::SyncAll);
    }
    catch (const std::exception& error)
    {
        if (GetLogger().IsEnabled(LogLevel::Warning))
        {
            GetLogger().Log(LogLevel::Warning, "Could not sync file locks: ", error.what());
        }
    }
}

void FileLockingClient::Sync()
{}

void FileLockingClient::OnConfigChanged(const Config::SettingList& settings)
{
    retentionTime = Config::GetUint64Setting(settings, RetentionName);
}

void FileLockingClient::OnRemoteUpdates(MetaStoreTransaction transaction)
{
    for (const std::shared_ptr<MetaStoreRemoteUpdate>& update : transaction)
    {
        if (observerIds.empty())
        {
            return;
        }
        if (GetLogger().IsEnabled(LogLevel::Trace))
        {
            GetLogger().Log(LogLevel::Trace, "OnRemoteUpdates ",
                            update->kind == FileLockingManager::PutUpdate ? "PUT" : "DELETE",
                            update->key.ToString());
        }
        lockManager.ApplyRemoteUpdate(update->kind, update->key);
    }
}

FileLocksInfo FileLockingClient::ListLocks()
{
    const std::vector<KeyRangeLocking::LockRangeParams> held = AwaitCall(
        Priority(), keyRangeLocking, &KeyRangeLocking::KeyRangeLockingBase::ListLockedRanges);
    FileLocksInfo info;
    const Tuple& prefix = MakeParentLocksPrefix();
    for (const KeyRangeLocking::LockRangeParams& entry : held)
    {
        const ConstTuple& start = entry.range.begin;
        // The hub lists other ranges too; those not starting with (12, 1) are skipped. The
        // directory is the third element, at index 2.
        if (start.Count() < 2 || start.SubTuple(0, 2).Compare(prefix) != 0)
        {
            continue;
        }
        info.parentLocks.push_back({start.Get(2).AsFileId(), entry.type, entry.owner});
    }
    // File locks come from the manager's local picture without asking the hub, so they are as
    // current as its last rebuild or remote update.
    for (const auto& [interval, type] : lockManager.ListLockedRanges())
    {
        info.fileLocks.push_back(
            {GetIntervalKeyFileId(interval.range.begin), type, interval.owner});
    }
    return info;
}

bool FileLockingClient::AwaitSync(const std::string& name,
                                  void (FileSystem::*operation)(const std::vector<FileId>&),
                                  const std::vector<FileId>& ids)
{
    // Capturing by reference is sound because RunSync makes the call before it returns.
    return RunSync(name,
                   [&](const ActorRef& files) { AwaitCall(Priority(), files, operation, ids); });
}

bool FileLockingClient::AwaitSync(const std::string& name,
                                  void (FileSystem::*operation)(const FileId&,
                                                                FileSystem::SyncDirection),
                                  const FileId& folderId, FileSystem::SyncDirection direction)
{
    return RunSync(name, [&](const ActorRef& files) {
        AwaitCall(Priority(), files, operation, folderId, direction);
    });
}

bool FileLockingClient::RunSync(const std::string& name,
                                const std::function<void(const ActorRef&)>& call)
{
    // Held as a strong reference for the whole call, since the member is weak and does not keep
    // the file system alive.
    const ActorRef files = fileSystem.lock();
    if (!files)
    {
        if (GetLogger().IsEnabled(LogLevel::Error))
        {
            GetLogger().Log(LogLevel::Error,
                            "AwaitSync operation invoked without existing file system!");
        }
        return false;
    }
    GetLogger().Log(LogLevel::Trace, "AwaitSync begin ", name);
    bool result = true;
    try
    {
        call(files);
    }
    catch (const std::exception& error)
    {
        if (GetLogger().IsEnabled(LogLevel::Error))
        {
            GetLogger().Log(
                LogLevel::Error,
                "Locking file failed during metadata synchronization! Reason: ", error.what());
        }
        // The failure becomes a plain false: a failed pull refuses the parent lock, and a failed
        // push makes the decay run keep it.
        result = false;
    }
    GetLogger().Log(LogLevel::Trace, "AwaitSync end ", name);
    return result;
}

} // namespace V3
