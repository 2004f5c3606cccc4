/*
 * Starts, replaces, retires and stops the preloaders of a filespace. A start gathers the root's
 * entry, path and key from the file system, takes the list mutex, makes overlapping preloaders
 * abort or finish, inserts the new one and asks for an IO pass by message. A preloader that
 * reports its end is removed later by a delayed message, which also adds its counters to the
 * manager's totals. Many steps suspend, so the state is read again and list places are looked up
 * again after a wait. Once the state is Stopping, starts and removals return early and
 * StopAllPreloads empties the list.
 */
#include "FileSystem/Preloader/PreloadManager.h"

#include "Actors/CallActor.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/BasicTypes/ExecuteGuarded.h"
#include "Common/BasicTypes/ScopedAction.h"
#include "Common/Log/Logger.h"
#include "Crypto/CryptoException.h"
#include "DevSupport/DebugPointManager.h"
#include "FileSystem/Client/Interfaces/FileSystem.h"
#include "FileSystem/Client/Interfaces/FileSystemControl.h"
#include "FileSystem/Client/Interfaces/FileSystemExtended.h"
#include "FileSystem/Preloader/GetRequestPreloader.h"
#include "FileSystem/Preloader/MetadataPinPreloader.h"
#include "FileSystem/Preloader/SimPreloader.h"
#include "FileSystem/Preloader/UnpinPreloader.h"
#include "Metadata/KvHelpers/NodeKvHelper.h"

#include <algorithm>

// The shared reference is made from this->fileSystem because the parameter of the same name has
// been moved from by then. That relies on fileSystem being declared before fileSystemShared in the
// class.
PreloadManager::PreloadManager(ActorRef fileSystem, ActorRef blockCache, ActorRef metaStore,
                               std::unique_ptr<TimeProvider> clock)
    : clock(clock ? std::move(clock) : std::make_unique<SteadyTimeProvider>())
    , fileSystem(std::move(fileSystem))
    , fileSystemShared(std::make_shared<ActorRef>(this->fileSystem))
    , nodeKv(NodeKvHelper::Create(FilespaceVersion::Unknown))
    , blockCache(std::move(blockCache))
    , metaStore(std::move(metaStore))
    , listMutex(this)
    , issueMutex(this)
    , removeLock(RemoveLock::ForContext(this))
{}

PreloadManager::~PreloadManager()
{
    // Entries are released in the body, while every member still exists, so a preloader destroyed
    // here can still reach nodeKv and its controller.
    currentEntry.reset();
    preloaders.clear();
}

void PreloadManager::StartPreload(const FileId& id, PreloadType type)
{
    if (state == PreloadManagerState::Stopping)
    {
        return;
    }
    ++performance.pendingPreloaders;
    // Takes the count back on every way out, the early returns and exceptions included, so
    // pendingPreloaders counts just the starts still running.
    ScopedAction pending([this] { --performance.pendingPreloaders; });
    const Logger& logger = GetLogger();
    const std::string typeText = PreloadTypeToString(type);
    if (logger.IsEnabled(LogLevel::Trace))
    {
        logger.Log(LogLevel::Trace, "Starting preloader with type: ", typeText,
                   " for entry id: ", id);
    }
    const Preloader::Params params = AwaitMakeParams(id, type);
    // The file-system calls above suspend, so a stop may have begun since the first check.
    if (state == PreloadManagerState::Stopping)
    {
        return;
    }
    // A debug condition can hold the start here, polled every 100 ms, before the list is touched.
    while (IsDebugConditionSet("DelayPreloadStart"))
    {
        Sleep(100);
    }
    // The sleep lets a stop in as well.
    if (state == PreloadManagerState::Stopping)
    {
        return;
    }
    if (logger.IsEnabled(LogLevel::Trace))
    {
        logger.Log(LogLevel::Trace, "Inserting preloader with type: ", typeText,
                   " for entry id: ", id);
    }
    Preloader* preloader = nullptr;
    {
        // The inner block limits the mutex to the insertion: it is released before the preloader
        // is started.
        listMutex.Lock();
        ScopedAction unlock([this] { listMutex.Unlock(); });
        // A stop that waited for this mutex must not find a preloader inserted after it began.
        if (state == PreloadManagerState::Stopping)
        {
            return;
        }
        preloader = InsertPreloader(params);
    }
    if (logger.IsEnabled(LogLevel::Trace))
    {
        logger.Log(LogLevel::Trace, "Preloader with type: ", typeText, " for entry id: ", id,
                   " inserted.");
    }
    preloader->Start();
    SendIssueIos();
}

Preloader::Params PreloadManager::AwaitMakeParams(const FileId& id, PreloadType type)
{
    Preloader::Params params;
    params.logger = &GetLogger();
    params.controller = this;
    params.fileSystem = fileSystemShared;
    params.type = type;
    FileContext context(id, id, -1);
    // An exception from this call leaves StartPreload before anything is inserted, so a failed
    // start leaves no entry in the list.
    params.entry.entry = AwaitCall(PreloadPriority, fileSystem,
                                   &FileSystemExtended::GetEntryByIdOptionallyDecrypted, context);
    params.entry.path = AwaitGetEntryFullPath(id).string();
    params.entry.key = AwaitGetAccessData(id);
    return params;
}

boost::filesystem::path PreloadManager::AwaitGetEntryFullPath(const FileId& id)
{
    return ExecuteSafe([this, &id] {
        return AwaitCall(PreloadPriority, fileSystem, &FileSystemExtended::GetEntryPath, id,
                         PreloadLiveSnapshot);
    });
}

SecureString PreloadManager::AwaitGetAccessData(const FileId& id)
{
    // A key that is refused or cannot be decrypted does not stop the preload: the root then
    // travels with an empty key. Other exceptions pass through and end the start.
    try
    {
        return AwaitCall(PreloadPriority, fileSystem, &FileSystemControl::GetAccessData, id).key;
    }
    catch (const CryptoException&)
    {
        return SecureString();
    }
    catch (const AuthorizationException&)
    {
        return SecureString();
    }
}

bool PreloadManager::AwaitIsInSubtree(const FileId& ancestor, const FileId& id)
{
    // The file system's question names the entry first and the subtree's root second.
    return AwaitCall(PreloadPriority, fileSystem, &FileSystemExtended::IsInSubtree, id, ancestor);
}

PreloadManager::EntryRef PreloadManager::MakeEntry(std::unique_ptr<Preloader> preloader)
{
    auto entry = std::make_shared<PreloaderEntry>();
    entry->preloader = std::move(preloader);
    // A serial and not the pointer, since by the time a delayed removal arrives another preloader
    // may live at the same address.
    entry->serial = nextSerial++;
    return entry;
}

// Settles overlaps by type before adding the new preloader. For example, a new pin of /a aborts a
// pin or unpin running on /a or /a/b, a new pin of /a/b waits for an unpin running on /a, and it
// runs beside a pin of /a. Simulations only replace a simulation of the same root and
// pre-hydrations only abort pre-hydrations, so neither disturbs a pin.
Preloader* PreloadManager::InsertPreloader(const Preloader::Params& params)
{
    const FileId& newRoot = params.entry.entry.fileId;
    switch (params.type)
    {
    case PreloadType::Simulation:
    {
        // Built before the search, because building may suspend on file-system calls and the
        // position found should not have to survive that.
        EntryRef entry = MakeEntry(CreatePreloader(params));
        Preloader* created = entry->preloader.get();
        const auto same =
            std::find_if(preloaders.begin(), preloaders.end(), [&](const EntryRef& e) {
                return e->preloader->GetType() == PreloadType::Simulation &&
                       e->preloader->GetRoot().entry.fileId == newRoot;
            });
        if (same == preloaders.end())
        {
            preloaders.push_back(std::move(entry));
            return created;
        }
        // The shared copy keeps the old entry alive during the abort, even if the list drops it
        // meanwhile.
        const EntryRef old = *same;
        old->preloader->AwaitAbort();
        // The wait lets the list change: find the old entry's place again.
        const auto place = std::find(preloaders.begin(), preloaders.end(), old);
        if (place == preloaders.end())
        {
            preloaders.push_back(std::move(entry));
        }
        else
        {
            *place = std::move(entry);
        }
        return created;
    }
    case PreloadType::Pin:
    case PreloadType::Unpin:
        ForEachActivePreloader([&](const EntryRef& entry) {
            Preloader& other = *entry->preloader;
            if (GetPreloadGroup(other.GetType()) != PreloadGroup::Standard)
            {
                return;
            }
            const FileId& otherRoot = other.GetRoot().entry.fileId;
            // The equality test comes first and spares a call to the file system when both roots
            // are the same.
            if (otherRoot == newRoot || AwaitIsInSubtree(newRoot, otherRoot))
            {
                other.AwaitAbort();
                return;
            }
            // Past this point the other preloader is neither on the new root nor below it, and two
            // of the same type may overlap without undoing each other's work.
            if (other.GetType() == params.type)
            {
                return;
            }
            if (AwaitIsInSubtree(otherRoot, newRoot))
            {
                if (other.GetType() != PreloadType::Unpin)
                {
                    THROW_EXCEPTION(AssertionFailedException());
                }
                // Here the new preload is a pin inside a subtree being unpinned. It has to wait,
                // or the unpin could release what the pin has just pinned.
                other.AwaitCompletion();
            }
        });
        break;
    case PreloadType::PreHydration:
        ForEachActivePreloader([&](const EntryRef& entry) {
            Preloader& other = *entry->preloader;
            if (other.GetType() != PreloadType::PreHydration)
            {
                return;
            }
            const FileId& otherRoot = other.GetRoot().entry.fileId;
            // Only pre-hydrations on the same root or below it are aborted; one that runs on an
            // ancestor goes on beside the new one.
            if (otherRoot == newRoot || AwaitIsInSubtree(newRoot, otherRoot))
            {
                other.AwaitAbort();
            }
        });
        break;
    default:
        break;
    }
    // Built only after the overlapping preloaders have been dealt with, so an unpin asks for the
    // pinned roots at that point and not before the waits.
    EntryRef entry = MakeEntry(CreatePreloader(params));
    Preloader* created = entry->preloader.get();
    preloaders.push_back(std::move(entry));
    return created;
}

void PreloadManager::ForEachActivePreloader(const std::function<void(const EntryRef&)>& visit)
{
    // A copy: a visit suspends, and the list may change meanwhile.
    const std::vector<EntryRef> snapshot = preloaders;
    for (const EntryRef& entry : snapshot)
    {
        Preloader& preloader = *entry->preloader;
        // The state is read when the entry's turn comes, not when the copy is made: the wait of an
        // earlier visit may have let this preloader finish.
        if (IsFinished(preloader.GetState()) || preloader.GetType() == PreloadType::Simulation)
        {
            continue;
        }
        std::exception_ptr failure;
        try
        {
            visit(entry);
        }
        catch (...)
        {
            failure = std::current_exception();
        }
        const Logger& logger = GetLogger();
        if (failure && logger.IsEnabled(LogLevel::Error))
        {
            logger.Log(LogLevel::Error,
                       "Error occurred in active preloaders iteration for preloader with type: ",
                       PreloadTypeToString(preloader.GetType()),
                       " with root id: ", preloader.GetRoot().entry.fileId,
                       ". Reason: ", ExceptionToString(failure));
        }
    }
}

std::unique_ptr<Preloader> PreloadManager::CreateSimPreloader(const Preloader::Params& params) const
{
    // The single root is the default. The question whether the root is virtual is sent only when
    // the entry is the filespace root, as the check on the id comes first.
    std::vector<FsEntry> roots{params.entry.entry};
    // IsVirtualRoot: the share-only view, where the root itself is not readable.
    if (params.entry.entry.fileId.IsRoot() &&
        AwaitCallAtCurrentPriority(fileSystem, &FileSystemControl::IsVirtualRoot))
    {
        roots =
            AwaitCallAtCurrentPriority(fileSystem, &FileSystem::ReadDir, boost::filesystem::path());
    }
    return std::make_unique<SimPreloader>(params, std::move(roots));
}

std::vector<FileId> PreloadManager::AwaitGetPinnedRootIds() const
{
    return CallActor(PreloadPriority, fileSystem, &FileSystem::GetPinnedRootIds);
}

std::unique_ptr<Preloader> PreloadManager::CreatePreloader(const Preloader::Params& params) const
{
    switch (params.type)
    {
    case PreloadType::Simulation:
        return CreateSimPreloader(params);
    case PreloadType::Pin:
        return std::make_unique<MetadataPinPreloader>(params, nodeKv.get());
    case PreloadType::Unpin:
        return std::make_unique<MetadataUnpinPreloader>(params, AwaitGetPinnedRootIds(),
                                                        nodeKv.get());
    case PreloadType::PreHydration:
        return std::make_unique<PreHydrationPreloader>(params);
    }
    // Reached only by a type value outside the four cases, since each of them returns.
    THROW_EXCEPTION(AssertionFailedException("Invalid preloader type."));
}

void PreloadManager::FoldCounters(const Preloader& preloader)
{
    // Simulations are kept out of the totals, whatever their own counters hold.
    if (preloader.GetType() == PreloadType::Simulation)
    {
        return;
    }
    performance.totalFetches += preloader.GetTotalFetches();
    performance.totalBytesFetched += preloader.GetTotalBytes();
    performance.totalFilesPreloaded += preloader.GetTotalFiles();
    performance.totalDirsScanned += preloader.GetTotalDirs();
}

// Works in two passes: the first aborts without waiting, so the preloaders wind down together, and
// the second waits for each in turn. Unpins are not aborted, so the call can last as long as the
// longest unpin still needs.
void PreloadManager::StopAllPreloads()
{
    listMutex.Lock();
    ScopedAction unlock([this] { listMutex.Unlock(); });
    // Iterates over a copy, whose shared pointers keep each entry valid while the calls in the
    // loop suspend.
    for (const EntryRef& entry : std::vector<EntryRef>(preloaders))
    {
        Preloader& preloader = *entry->preloader;
        if (!IsFinished(preloader.GetState()) && preloader.GetType() != PreloadType::Unpin)
        {
            preloader.Abort();
        }
    }
    IssueIos();
    for (const EntryRef& entry : std::vector<EntryRef>(preloaders))
    {
        Preloader& preloader = *entry->preloader;
        if (IsFinished(preloader.GetState()))
        {
            continue;
        }
        preloader.AwaitCompletion();
        FoldCounters(preloader);
    }
    preloaders.clear();
}

void PreloadManager::OnPreloaderFinished(Preloader* preloader)
{
    // During a stop the list is emptied by StopAllPreloads, so neither the retrying state nor a
    // delayed removal matters any more.
    if (state == PreloadManagerState::Stopping)
    {
        return;
    }
    // The manager leaves the retrying state only when no retrying preloader is left unfinished.
    // With two retrying pins, the end of the first changes nothing and the end of the second
    // brings back Normal. The reporting preloader must already be in a finished state, or its own
    // entry would hold the manager in Retrying.
    if (state == PreloadManagerState::Retrying &&
        std::none_of(preloaders.begin(), preloaders.end(), [](const EntryRef& entry) {
            return entry->retrying && !IsFinished(entry->preloader->GetState());
        }))
    {
        state = PreloadManagerState::Normal;
    }
    const EntryRef entry = FindEntry(preloader);
    if (!entry)
    {
        return;
    }
    const ActorRef self = GetSelf().lock();
    // The finished preloader stays in the list for another 60 * 1000 = 60000 ms, so it can still
    // be found there. If its entry is replaced meanwhile, the serial matches nothing and the
    // removal does no harm.
    SendDelayed(FinishedRetentionSeconds * 1000, self,
                MakeCallQuery(GetCurrentPriority(), self, &PreloadManagerInternal::RemovePreloader,
                              entry->serial));
}

PreloadManager::EntryRef PreloadManager::FindEntry(const Preloader* preloader) const
{
    const auto found = std::find_if(preloaders.begin(), preloaders.end(), [&](const EntryRef& e) {
        return e->preloader.get() == preloader;
    });
    return found == preloaders.end() ? nullptr : *found;
}

void PreloadManager::RemovePreloader(std::uint64_t serial)
{
    if (state == PreloadManagerState::Stopping)
    {
        return;
    }
    listMutex.Lock();
    ScopedAction unlock([this] { listMutex.Unlock(); });
    const auto found = std::find_if(preloaders.begin(), preloaders.end(),
                                    [serial](const EntryRef& e) { return e->serial == serial; });
    // The entry may be gone already: a newer simulation took its place, or a stop cleared the list
    // while this call waited for the mutex.
    if (found == preloaders.end())
    {
        return;
    }
    // Copied out of the list so that the entry stays alive across the wait for its completion.
    const EntryRef entry = *found;
    entry->preloader->AwaitCompletion();
    FoldCounters(*entry->preloader);
    preloaders.erase(std::find(preloaders.begin(), preloaders.end(), entry));
}

void PreloadManager::StopChildren()
{
    // Set before anything suspends, so that a start already under way sees it at its next check
    // and gives up.
    state = PreloadManagerState::Stopping;
    ExecuteSafe([this] {
        if (!preloaders.empty())
        {
            const Logger& logger = GetLogger();
            if (logger.IsEnabled(LogLevel::Warning))
            {
                logger.Log(LogLevel::Warning,
                           "Aborting all preload operations due to a stop signal.");
            }
            StopAllPreloads();
        }
        // Closed after the preloads have ended, and also when there were none, because IO passes
        // may still be running.
        removeLock.Close();
    });
    // Comes last, so the children are still there while the preloaders wind down.
    CallableActor::StopChildren();
}

// Sends the pass as a message to the manager itself, so the caller goes on without waiting for it.
void PreloadManager::SendIssueIos()
{
    const ActorRef self = GetSelf().lock();
    CallMethodAsync(*this, GetCurrentPriority(), self, &PreloadManagerInternal::IssueIos);
}
