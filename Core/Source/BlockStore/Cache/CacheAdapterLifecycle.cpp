/*
 * Takes a block cache from start to stop: reads its settings, checks where it lives, creates it
 * through a factory, opens it and finally detaches it. OnStart fills the settings that Initialize
 * relies on; Initialize creates the cache object and, if the settings allow, has EnableCache open
 * it, recycle it after a failure and move it when the wanted and effective locations differ.
 * Enabling and disabling each run inside a CacheReconfigurationGuard section, because both change
 * the shared cache, enabled flag and limit handlers. An unusable location is thrown out of
 * Initialize, while a cache that cannot be opened or recycled only stays disabled.
 */
#include "Actors/ActorState.h"
#include "BlockStore/Cache/CacheAdapter.h"
#include "BlockStore/Common/BlockBuffer.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/BasicTypes/ExecuteGuarded.h"
#include "Common/BasicTypes/FilespaceStartupExceptions.h"
#include "Common/FileSystem/DirectoryHelpers.h"
#include "Common/Profile/EventTracerManager.h"
#include "ConfigManager/ConfigManagerBase.h"
#include "ConfigManager/FormatDataSize.h"

#include <boost/filesystem/path.hpp>
#include <boost/numeric/conversion/cast.hpp>

#include <cerrno>
#include <filesystem>
#include <system_error>
#include <utility>

namespace BlockStore {

namespace CacheAdapterLifecycleLocal {

constexpr const char* sectionName = "DataCache";
// The wanted location; it differs from the effective one below while a move is still to be done.
constexpr const char* locationSetting = "DataCache.Location";
// Where the cache really is. SetLocationEffective writes it during a move, and the next start
// opens the cache there.
constexpr const char* locationEffectiveSetting = "DataCache.LocationEffective";
constexpr const char* recycleReason = "Cache could not be recovered and needs to be recycled.";

// The form two locations are compared in: lexically normal, without trailing separators (the
// root keeps its one). File names are case-sensitive here, so letter case counts.
std::string ComparableLocation(const std::string& location)
{
    // Works on the text alone, so the path need not exist: "/data//old/../cache/" becomes
    // "/data/cache/" here and "/data/cache" after the loop. An empty location stays empty and
    // equals only another empty one.
    std::string normal = std::filesystem::path(location).lexically_normal().string();
    while (normal.size() > 1 && normal.back() == '/')
    {
        normal.pop_back();
    }
    return normal;
}

std::string DirectoryNotEmptyText()
{
    // A refusal reads like a genuine system error, so callers can append either one to their
    // message.
    return std::generic_category().message(ENOTEMPTY);
}

// Removes a cache directory, and only that: a real directory (not a symbolic link) that is empty
// or holds nothing but the page file "store" (a regular file) and the bookkeeping folder "meta"
// (a real directory). Anything else stays and the answer is the text of a directory that is not
// empty. Returns the empty text on success, else the system's text of the failure.
std::string RemoveCacheDirectory(const std::filesystem::path& directory)
{
    namespace fs = std::filesystem;
    std::error_code error;
    // The link itself is examined, not its target, so a link to a directory fails the is_directory
    // test below.
    const fs::file_status status = fs::symlink_status(directory, error);
    if (error)
    {
        return error.message();
    }
    if (!fs::is_directory(status))
    {
        return DirectoryNotEmptyText();
    }
    // Every entry is checked before anything is deleted: with "store", "meta" and "notes.txt"
    // present, the answer is a refusal and "store" is still there. A failed open or increment sets
    // the error and ends the loop.
    for (fs::directory_iterator it(directory, error), end; !error && it != end; it.increment(error))
    {
        const std::string name = it->path().filename().string();
        const fs::file_status entry = it->symlink_status(error);
        if (error)
        {
            break;
        }
        // Name and type must both fit, so a directory called "store" or a symbolic link called
        // "meta" counts as foreign.
        const bool pageFile = name == "store" && fs::is_regular_file(entry);
        const bool bookkeeping = name == "meta" && fs::is_directory(entry);
        if (!pageFile && !bookkeeping)
        {
            return DirectoryNotEmptyText();
        }
    }
    // Covers a directory that could not be opened, a failed step to the next entry and an entry
    // whose type could not be read. A partly read listing must not lead to a removal.
    if (error)
    {
        return error.message();
    }
    // remove_all removes symbolic links inside "meta" as links and never follows them.
    fs::remove_all(directory, error);
    return error ? error.message() : std::string();
}

} // namespace CacheAdapterLifecycleLocal

using namespace CacheAdapterLifecycleLocal;

// ---- start and stop -----------------------------------------------------------------------------

void CacheAdapter::OnStart()
{
    // CreateCache passes the tracer on to the factory, so it is fetched before any cache can be
    // created.
    tracer = EventTracerManager::GetTracer("cache");
    RegisterSettings();
}

// Builds the settings in three layers: the manager's list, the overrides laid over it, then
// ApplySettings on the result. Without a manager the list is empty and ApplySettings gets nothing
// to apply.
void CacheAdapter::RegisterSettings()
{
    Config::SettingList list;
    if (configManager)
    {
        list = AwaitCall(GetCurrentPriority(), configManager, &ConfigManagerBase::RegisterActor,
                         std::string(sectionName));
    }
    // An override replaces a listed setting of the same full name and never adds one. They are
    // applied in order, so the last of two with the same name wins.
    for (const Config::Setting& replacement : overrides)
    {
        for (Config::Setting& setting : list)
        {
            if (setting.GetFullName() == replacement.GetFullName())
            {
                setting.section = replacement.section;
                setting.name = replacement.name;
                setting.value = replacement.value;
            }
        }
    }
    // The CacheSettings constructor needs this flag, so it is picked out of the list before
    // ApplySettings runs. A missing setting, or a value other than "memory", leaves the cache on
    // disk.
    bool inMemory = false;
    for (const Config::Setting& setting : list)
    {
        if (setting.section == sectionName && setting.name == "Persistence")
        {
            inMemory = setting.ValueToString() == "memory";
        }
    }
    settings = CacheSettings(BlockBuffer::GetRawBufferSize(), inMemory);
    ApplySettings(list);
}

// DisableCache works on the cache object, so it has to run before the reset below. NoFlush makes
// it skip FlushAll.
void CacheAdapter::StopChildren()
{
    // Each step on its own: a failing one must not keep the adapter from detaching and stopping.
    ExecuteSafe([this] { DisableCache(FlushPolicy::NoFlush); });
    // Block operations still arriving are refused from now on; the ones running end first.
    ExecuteSafe([this] { guard->GetOperationLock()->Close(); });
    if (downstream)
    {
        // The empty reference replaces the one to this adapter that Initialize handed to the
        // downstream store.
        ExecuteSafe([this] {
            AwaitCall(GetCurrentPriority(), downstream,
                      &BlockStoreInvalidate::InjectDependencyActors, ActorRefWeak());
        });
    }
    cache.reset();
    fileStore.reset();
    CallableActor::StopChildren();
}

// ---- initialisation and location ----------------------------------------------------------------

void CacheAdapter::Initialize(std::shared_ptr<ActorRefBase> fileStoreRef,
                              std::weak_ptr<ActorRefBase> observerRef)
{
    // The order matters: the location is checked before the factory is pointed at it, and the
    // factory must know it before CreateCache. A location that fails the check throws here, before
    // any cache exists.
    fileStore = std::move(fileStoreRef);
    observer = std::move(observerRef);
    HandleCacheLocation();
    if (!settings.inMemory)
    {
        factory->SetLocation(settings.locationEffective);
    }
    if (resetPolicy == CacheResetPolicy::ResetCache)
    {
        GetLogger().Log(LogLevel::Warning, "Resetting Filespace Cache on start.");
    }
    CreateCache();
    // With the cache switched off the object is created but not opened, so a later EnableCache
    // finds something to open. The downstream store gets its reference to the adapter in both
    // cases.
    if (settings.enabled)
    {
        EnableCache(resetPolicy);
    }
    if (downstream)
    {
        AwaitCall(GetCurrentPriority(), downstream, &BlockStoreInvalidate::InjectDependencyActors,
                  GetSelf());
    }
}

void CacheAdapter::HandleCacheLocation()
{
    // A location reset skips the checks below, so an unreachable location cannot stop the start
    // that is meant to get rid of it.
    if (resetPolicy == CacheResetPolicy::ResetLocation)
    {
        ResetLocationSettings();
        return;
    }
    const std::string location = settings.locationEffective;
    if (!CheckLocation(location))
    {
        THROW_EXCEPTION(CacheLocationUnreachableException(
            "The cache location " + location +
            " does not exist or has no write permissions. If you are using an external drive "
            "for your Zelto cache, make sure it is connected and try again."));
    }
    // CheckLocation has tested the location itself; what follows tests the directory the factory
    // derives from it. That test is left out while a move is pending or when the caller does not
    // require the directory.
    if (location.empty() || IsRelocationPending() || !requireCacheDirExists)
    {
        return;
    }
    const std::string directory = factory->ResolveLocation(location);
    std::error_code error;
    // The error overload answers false on failure, so a directory that cannot be queried counts as
    // missing too.
    if (!std::filesystem::is_directory(directory, error))
    {
        const std::string text = "Missing cache dir at location: " + directory;
        GetLogger().Log(LogLevel::Warning, text);
        THROW_EXCEPTION(CacheDirMissingException(text));
    }
}

// An empty location passes without touching the disk. A failure is logged and kept as the location
// status; a success leaves an earlier status as it was.
bool CacheAdapter::CheckLocation(const std::string& location)
{
    if (location.empty())
    {
        return true;
    }
    std::error_code error;
    if (std::filesystem::is_directory(location, error))
    {
        if (IsWritableDirectory(location))
        {
            return true;
        }
        SetLocationStatus("Cache.Location.ReadOnly",
                          "The user specified cache location is not writable.");
    }
    else
    {
        SetLocationStatus("Cache.Location.NotFound",
                          "The user specified cache location " + location +
                              " does not exist. Specify an existing location and try again.");
    }
    GetLogger().Log(LogLevel::Warning, locationStatusMessage);
    return false;
}

void CacheAdapter::SetLocationStatus(const std::string& identifier, const std::string& message)
{
    locationStatusIdentifier = identifier;
    locationStatusMessage = message;
}

// The wanted location is always dropped, the effective one only if it can no longer be used. Each
// deletion is guarded on its own, so a failing first one does not prevent the second.
void CacheAdapter::ResetLocationSettings()
{
    if (!configManager)
    {
        return;
    }
    ExecuteSafe([this] {
        AwaitCall(GetCurrentPriority(), configManager, &ConfigManagerBase::DeleteLocalConfig,
                  std::vector<std::string>{locationSetting},
                  ConfigManagerBase::CallerKind::Internal);
    });
    if (!CheckLocation(settings.locationEffective))
    {
        ExecuteSafe([this] {
            AwaitCall(GetCurrentPriority(), configManager, &ConfigManagerBase::DeleteLocalConfig,
                      std::vector<std::string>{locationEffectiveSetting},
                      ConfigManagerBase::CallerKind::Internal);
        });
    }
}

// "/mnt/a/" against "/mnt/a" is not pending, "/mnt/b" against "/mnt/a" is. An empty location
// against a named one is pending as well.
bool CacheAdapter::IsRelocationPending() const
{
    return ComparableLocation(settings.location) != ComparableLocation(settings.locationEffective);
}

// ---- the cache storage --------------------------------------------------------------------------

void CacheAdapter::CreateCache()
{
    // Thrown before the reset below, so a zero size leaves the present cache object in place.
    if (settings.pageCount == 0)
    {
        THROW_EXCEPTION(InvalidArgumentException("Cache size cannot be set to zero."));
    }
    // The old object is let go before the factory builds its successor. If the factory throws, the
    // pointer stays null, which OpenCache answers with false.
    cache.reset();
    cache = factory->CreateCache(downstream, settings, tracer, this);
}

bool CacheAdapter::OpenCache(bool reset)
{
    if (!cache)
    {
        return false;
    }
    // An open that throws leaves the cache as unusable as one that answers false: both lead to
    // the recycle, and at worst to a disabled cache that forwards every operation.
    return ExecuteGuarded([&] { return cache->Open(settings, GetCollaborators(), reset); },
                          [this](const std::exception_ptr& error) {
                              GetLogger().Log(LogLevel::Warning, ExceptionToString(error, "*** "));
                              return false;
                          });
}

// Makes one fresh attempt with a new cache object. An exception from any step becomes false, so
// EnableCache can give up and leave the adapter disabled.
bool CacheAdapter::RecycleCache(bool reset)
{
    GetLogger().Log(LogLevel::Error, "Failed to enable the cache.");
    return ExecuteGuarded(
        [&] {
            if (cache)
            {
                // Must come before CreateCache, which drops the object that failed.
                cache->ReportFailure(recycleReason);
            }
            CreateCache();
            return OpenCache(reset);
        },
        [this](const std::exception_ptr& error) {
            GetLogger().Log(LogLevel::Warning, ExceptionToString(error, "*** "));
            return false;
        });
}

// ---- enable and disable -------------------------------------------------------------------------

bool CacheAdapter::IsReconfiguring()
{
    return guard->GetReconfigurationSerializer().IsRunning();
}

void CacheAdapter::EnableCache(CacheResetPolicy policy)
{
    // While another enable or disable runs, the state it leaves decides, not the one now.
    if (IsServing() && !IsReconfiguring())
    {
        GetLogger().Log(LogLevel::Info, "Cache already enabled.");
        return;
    }
    CacheReconfigurationGuard section(*guard);
    // Another enable may have run while this one waited for its turn.
    if (IsServing())
    {
        GetLogger().Log(LogLevel::Info, "Cache already enabled.");
        return;
    }
    // Only ResetCache discards the content; a location reset still opens the cache with what it
    // holds.
    const bool reset = policy == CacheResetPolicy::ResetCache;
    if (!OpenCache(reset))
    {
        GetLogger().Log(LogLevel::Warning, "Cache could not be recovered! Trying to recycle...");
        if (!RecycleCache(reset))
        {
            GetLogger().Log(LogLevel::Fatal, "Cache could not be recovered, nor recycled!");
            return;
        }
    }
    // Runs before the enabled flag is set. False means the cache could not be opened after the
    // move attempt; a move that was merely refused returns true and the cache carries on at its
    // old place.
    if (!HandleCacheRelocation())
    {
        GetLogger().Log(LogLevel::Warning, "Cache could not be recovered! Trying to recycle...");
        // No reset is asked for here, as the first open above was already given the requested one.
        if (!RecycleCache(false))
        {
            GetLogger().Log(LogLevel::Fatal, "Cache could not be recovered, nor recycled!");
            return;
        }
    }
    // Comes after any recycle or move, because those replace the cache object and the id must be
    // that of the final one.
    UpdateCacheIdSetting();
    enabled = true;
    GetLogger().Log(LogLevel::Notice, "Cache enabled.");
    LogCacheSizes();
    NotifyEnabledHandlers(true);
    // An interval of 0 means no periodic flush. The callback tests the pointer each time, since
    // CreateCache and StopChildren can empty it.
    if (settings.pageIndexFlushInterval > 0)
    {
        periodicIndexFlush =
            std::make_unique<PeriodicCallHelper>(settings.pageIndexFlushInterval, [this] {
                if (cache)
                {
                    cache->FlushKeyStore();
                }
            });
        periodicIndexFlush->PeriodicCall();
    }
    section.End();
    // Registering calls each handler at once with the current limit; sent inside the section,
    // that limit would meet the closed operation lock and be lost.
    RegisterLimitHandlers();
}

void CacheAdapter::DisableCache(FlushPolicy policy)
{
    if (!IsServing() && !IsReconfiguring())
    {
        return;
    }
    CacheReconfigurationGuard section(*guard);
    if (!IsServing())
    {
        return;
    }
    // The flush needs an open cache, so it precedes Close.
    if (policy != FlushPolicy::NoFlush)
    {
        cache->FlushAll();
    }
    // The helper goes first, so that it does not outlive the open cache whose key store it
    // flushes.
    periodicIndexFlush.reset();
    cache->Close();
    enabled = false;
    GetLogger().Log(LogLevel::Warning, "Cache disabled.");
    UnregisterLimitHandlers();
    NotifyEnabledHandlers(false);
}

bool CacheAdapter::IsSchedulerRunning() const
{
    return scheduler && scheduler->GetState() == ActorState::Running;
}

void CacheAdapter::RegisterLimitHandlers()
{
    // EnableCache has ended its section by now, so another disable may already have run.
    if (!IsServing() || !IsSchedulerRunning())
    {
        return;
    }
    // Stored in the member before the wait, so that a disable running meanwhile finds the handler
    // and can remove it.
    putLimitHandler = std::make_shared<LimitHandler>(GetSelf(), &CacheControl::SetBackendPutLimit);
    AwaitCall(GetCurrentPriority(), scheduler, &StoreSchedulerEventSource::AddPutWindowHandler,
              StoreSchedulerEventSource::WindowHandler(putLimitHandler));
    // A disable that ran meanwhile took the put handler out again; the get handler stays out.
    if (!IsServing() || !IsSchedulerRunning())
    {
        return;
    }
    getLimitHandler = std::make_shared<LimitHandler>(GetSelf(), &CacheControl::SetBackendGetLimit);
    AwaitCall(GetCurrentPriority(), scheduler, &StoreSchedulerEventSource::AddGetWindowHandler,
              StoreSchedulerEventSource::WindowHandler(getLimitHandler));
}

void CacheAdapter::UnregisterLimitHandlers()
{
    // Taking both handlers out of the members before any wait means a second run finds nothing to
    // remove twice. They are dropped even when the scheduler is not running.
    const std::shared_ptr<LimitHandler> put = std::move(putLimitHandler);
    const std::shared_ptr<LimitHandler> get = std::move(getLimitHandler);
    if (!IsSchedulerRunning())
    {
        return;
    }
    if (put)
    {
        AwaitCall(GetCurrentPriority(), scheduler,
                  &StoreSchedulerEventSource::RemovePutWindowHandler,
                  StoreSchedulerEventSource::WindowHandler(put));
    }
    if (get)
    {
        AwaitCall(GetCurrentPriority(), scheduler,
                  &StoreSchedulerEventSource::RemoveGetWindowHandler,
                  StoreSchedulerEventSource::WindowHandler(get));
    }
}

// ---- relocation ---------------------------------------------------------------------------------

bool CacheAdapter::HandleCacheRelocation()
{
    // An in-memory cache has no directory to move.
    if (!configManager || settings.inMemory || !IsRelocationPending())
    {
        return true;
    }
    // A move copies nothing: it starts a new cache and deletes the old directory, so dirty data
    // would be lost. The move stays pending and the cache remains open where it is.
    if (cache->GetPerformance().dirtyBytes > 0)
    {
        SetLocationStatus("Cache.Location.DirtyData",
                          "Cannot change cache location with dirty data.");
        GetLogger().Log(LogLevel::Notice, locationStatusMessage);
        return true;
    }
    // A copy, because Reconfigure may change the settings while the move waits for the manager.
    const std::string location = settings.location;
    if (!CheckLocation(location))
    {
        return true;
    }
    GetLogger().Log(LogLevel::Notice, "Performing cache relocation");
    // Whatever happens below, the cache ends open again (an open cache stays as it is).
    ExecuteGuarded([&] { MoveCache(location); },
                   [this](const std::exception_ptr& error) {
                       GetLogger().Log(LogLevel::Warning, ExceptionToString(error, "*** "));
                   });
    return OpenCache(false);
}

// Prepares the target, switches factory and cache object over to it, records the new location and
// only then deletes the old directory. The caller opens the new cache afterwards.
void CacheAdapter::MoveCache(const std::string& location)
{
    const std::string newDirectory = factory->ResolveLocation(location);
    // Read before SetLocation below; afterwards the factory would name the new directory, and the
    // clean-up at the end would delete that one.
    const std::string oldDirectory = factory->GetLocation();
    // Two different settings can resolve to one directory, for instance when the location in use
    // is now spelled out. Only the setting is updated then; going on would remove the directory
    // the cache lives in.
    if (ComparableLocation(newDirectory) == ComparableLocation(oldDirectory))
    {
        SetLocationEffective(location);
        GetLogger().Log(LogLevel::Debug, "Setting the default cache location explicitly");
        return;
    }
    // The effective location is unchanged on this path, so the move stays pending and the next
    // enable tries it again.
    if (!PrepareNewLocation(newDirectory))
    {
        return;
    }
    factory->SetLocation(location);
    CreateCache();
    SetLocationEffective(location);
    // A failure is only logged: the move has already taken effect, and the leftovers stay on disk.
    const std::string error = RemoveCacheDirectory(oldDirectory);
    if (!error.empty())
    {
        GetLogger().Log(LogLevel::Warning, "Error while removing old cache folder: ", error);
    }
}

void CacheAdapter::SetLocationEffective(const std::string& location)
{
    // Needs a manager, which HandleCacheRelocation has checked for. If the call throws, the
    // settings keep the old location.
    AwaitCall(GetCurrentPriority(), configManager, &ConfigManagerBase::SetLocalConfig,
              Config::SettingList{Config::Setting(locationEffectiveSetting, location)},
              ConfigManagerBase::CallerKind::Internal);
    // The manager tells the new value back through Reconfigure as well; until then the move
    // must not look pending.
    settings.locationEffective = location;
}

bool CacheAdapter::PrepareNewLocation(const std::string& directory)
{
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::symlink_status(directory, error);
    // A dangling symbolic link still counts as existing here and is then refused by
    // RemoveCacheDirectory.
    if (error || !std::filesystem::exists(status))
    {
        return true;
    }
    // An old cache at the target is removed rather than taken over. Foreign content makes the
    // removal fail, and the move is called off with the reason in the location status.
    const std::string failure = RemoveCacheDirectory(directory);
    if (!failure.empty())
    {
        SetLocationStatus("Cache.Location.Occupied",
                          "Unable to clean up and use the new cache location.\nProblem deleting "
                          "folder " +
                              directory + "\nSystem error: " + failure);
        GetLogger().Log(LogLevel::Warning, locationStatusMessage);
        return false;
    }
    GetLogger().Log(LogLevel::Notice, "Cleaned up old cache from \"", directory, "\" .");
    return true;
}

void CacheAdapter::UpdateCacheIdSetting()
{
    const std::string id = cache->GetCacheId();
    // An unchanged id is not written again, which spares a configuration write on each ordinary
    // enable.
    if (id == settings.id || !configManager)
    {
        return;
    }
    AwaitCall(GetCurrentPriority(), configManager, &ConfigManagerBase::SetLocalConfig,
              Config::SettingList{Config::Setting("DataCache.Id", id)},
              ConfigManagerBase::CallerKind::Internal);
    settings.id = id;
}

// ---- upgrade ------------------------------------------------------------------------------------

void CacheAdapter::UpgradeCacheSize(CacheVersion version, std::uint64_t sizeBytes)
{
    // Keeps the size of an upgraded cache by writing it as a local setting, unless the default
    // already gives the same size.
    if (!configManager)
    {
        return;
    }
    Config::Setting configured;
    const bool found =
        AwaitCall(GetCurrentPriority(), configManager, &ConfigManagerBase::GetSetting,
                  std::string(sectionName), std::string("Size"),
                  ConfigManagerBase::GetSettingScope::Default, &configured);
    const std::uint32_t configuredMiB = found ? configured.AsUint32() : 0;
    // Rounds up to whole MiB, so the setting is never smaller than the old cache: 10485760 bytes
    // give 10, 10485761 give 11. The cast throws when the result does not fit 32 bits instead of
    // cutting it off.
    const std::uint32_t sizeMiB =
        boost::numeric_cast<std::uint32_t>((sizeBytes + 1048575) / 1048576);
    // Testing found as well keeps a missing default, shown as 0, from passing for a configured
    // size of 0.
    if (found && configuredMiB == sizeMiB)
    {
        return;
    }
    GetLogger().Log(LogLevel::Notice, "When upgrading, the size of the cache with version ",
                    version, " (", FormatDataSize(sizeBytes, false),
                    ") will be configured as local DataCache.Size setting .");
    AwaitCall(GetCurrentPriority(), configManager, &ConfigManagerBase::SetLocalConfig,
              Config::SettingList{Config::Setting("DataCache.Size", sizeMiB)},
              ConfigManagerBase::CallerKind::Internal);
}

} // namespace BlockStore
