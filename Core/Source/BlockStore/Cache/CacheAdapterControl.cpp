/*
 * Takes new settings into the actor's record, sizes the cache and its page file, and passes
 * control calls on to the cache. A settings list is read in full into a copy before it replaces
 * the record, and a size in it leads to a resize message that this actor sends itself. The handler
 * of that message asks the cache to resize and schedules another try when that fails. Calls that
 * need a running cache test IsServing() first and otherwise do nothing, return an empty answer or
 * throw. The settings record, the cache pointer and the resizeScheduled flag are shared between
 * these calls.
 */
#include "BlockStore/Cache/CacheAdapter.h"
#include "BlockStore/Cache/CacheMapperBase.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/Tuple/TupleElement.h"
#include "ConfigManager/FormatDataSize.h"

#include <boost/numeric/conversion/cast.hpp>
#include <sys/statvfs.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

// Settings, sizing and the control operations of the cache actor that are neither lifecycle nor
// block operations.

namespace BlockStore {

namespace CacheAdapterControlLocal {

constexpr const char* sectionName = "DataCache";
constexpr std::uint64_t mebibyte = 1048576;
// The page file grows by at most this much at a time.
constexpr std::uint64_t growthStepBytes = 209715200;
// An immediate resize goes ahead of the block operations waiting at the default priority.
constexpr MessagePriority immediateResizePriority = 5;

// GetConfigStatus casts the status to an index into the table below, so the entries must stay in
// the order of the enum's values.
struct ResizeStatusText
{
    const char* message;
    const char* identifier;
};

// Indexed by CacheResizeStatus.
constexpr ResizeStatusText resizeStatusTexts[] = {
    {"", ""},
    {"Shrinking cache down to configured size...", "Cache.Size.Shrinking"},
    {"Cannot shrink cache due to 'pinned' data or disconnected cloud backend.",
     "Cache.Size.RetryShrink"},
    {"Compacting cache down to configured size...", "Cache.Size.Compact"},
    {"Not enough disk space to expand the cache.", "Cache.Size.NoSpace"},
};

// With an empty message the state, message and identifier keep their defaults and just the code is
// set. That is what a pending relocation without a status text yields.
Config::ConfigApplyStatus MakeApplyStatus(const std::string& message, const std::string& identifier,
                                          std::uint32_t code)
{
    Config::ConfigApplyStatus status;
    if (!message.empty())
    {
        status.state = 1;
        status.message = message;
        status.identifier = identifier;
    }
    status.code = code;
    return status;
}

// What one settings list changes, read in full before any of it is taken.
struct SettingsChange
{
    // Starts as a copy of the current settings, so a setting that the list does not name keeps its
    // value.
    CacheSettings record;
    // Kept apart from the record because a new size has to go through ApplySize; empty when the
    // list names no size.
    std::optional<std::uint64_t> sizeBytes;
    bool locationChanged = false;
};

// Reads one setting into the change; other names are not the adapter's and stay unread. Throws
// what reading a value of the wrong kind throws.
void ReadSetting(const Config::Setting& setting, SettingsChange& change)
{
    const std::string& name = setting.name;
    CacheSettings& record = change.record;
    if (name == "Size")
    {
        // Widened before multiplying, since 32 bits would overflow from 4096 MiB on: 4096 *
        // 1048576 is 2^32.
        change.sizeBytes = std::uint64_t{setting.AsUint32()} * mebibyte;
    }
    else if (name == "Capacity")
    {
        // Already in bytes. It shares the field with "Size", so when a list holds both, the later
        // one wins.
        change.sizeBytes = setting.AsUint64();
    }
    else if (name == "Enabled")
    {
        record.enabled = setting.AsBool();
    }
    else if (name == "UploadDelay")
    {
        record.uploadDelay = setting.AsUint32();
    }
    else if (name == "ScheduleUploadInterval")
    {
        record.scheduleUploadInterval = setting.AsUint32();
    }
    else if (name == "PageIndexFlushInterval")
    {
        record.pageIndexFlushInterval = setting.AsUint32();
    }
    else if (name == "RetryResizeInterval")
    {
        record.retryResizeInterval = setting.AsUint32();
    }
    else if (name == "LocationEffective")
    {
        record.locationEffective = setting.AsString();
    }
    else if (name == "Id")
    {
        record.id = setting.AsString();
    }
    else if (name == "Location")
    {
        record.location = setting.AsString();
        // Set even if the value equals the old one; what counts is that the list named a location.
        change.locationChanged = true;
    }
}

} // namespace CacheAdapterControlLocal

// Not a using-directive: the sources of this module are compiled in batches.
namespace ControlLocal = CacheAdapterControlLocal;

// ---- Config::Configurable -----------------------------------------------------------------------

void CacheAdapter::Reconfigure(const Config::SettingList& list)
{
    ApplySettings(list);
}

void CacheAdapter::ApplySettings(const Config::SettingList& list)
{
    // A list with one unreadable value is refused whole, so that it cannot leave the record half
    // changed.
    ControlLocal::SettingsChange change{settings, std::nullopt, false};
    for (const Config::Setting& setting : list)
    {
        // A reading error is rethrown with the full name of the setting, which the original error
        // need not contain. The record is still untouched at this point.
        try
        {
            ControlLocal::ReadSetting(setting, change);
        }
        catch (const std::exception& error)
        {
            THROW_EXCEPTION(InvalidArgumentException("Cannot apply the setting " +
                                                     setting.GetFullName() + ": " + error.what()));
        }
    }
    // The record must be replaced before ApplySize runs: the copy still holds the old size and
    // would overwrite what SetSize stores.
    settings = std::move(change.record);
    if (change.locationChanged)
    {
        // The status text was about the former location and would mislead next to the new one.
        locationStatusMessage.clear();
        locationStatusIdentifier.clear();
    }
    if (change.sizeBytes)
    {
        ApplySize(*change.sizeBytes);
    }
}

// Stores the size at once but leaves the resizing to a message, so the caller does not wait for
// it. While the cache is not serving, the size is just recorded.
void CacheAdapter::ApplySize(std::uint64_t bytes)
{
    settings.SetSize(bytes);
    if (IsServing())
    {
        ScheduleResize(0);
    }
    // Logs the size and page count as SetSize left them, not the bytes asked for.
    GetLogger().Log(LogLevel::Info, "Reconfigured cache size to ",
                    FormatDataSize(settings.size, false), " with ", settings.pageCount, " pages.");
}

Config::EffectiveConfigMap CacheAdapter::GetEffectiveConfig() const
{
    Config::EffectiveConfigMap map;
    if (IsServing())
    {
        const std::uint64_t bytes = cache->GetActualSize();
        // Rounds up, so that a partly used mebibyte counts: 1048577 bytes give 2, 1048576 give 1.
        // The numeric_cast throws if the result does not fit 32 bits instead of cutting it off.
        const auto mebibytes = boost::numeric_cast<std::uint32_t>(
            (bytes + ControlLocal::mebibyte - 1) / ControlLocal::mebibyte);
        Config::AddSetting(map, ControlLocal::sectionName, "Size",
                           TupleElement::FromUInt32(mebibytes), std::nullopt);
        Config::AddSetting(map, ControlLocal::sectionName, "Capacity",
                           TupleElement::FromUInt64(bytes), std::nullopt);
    }
    else
    {
        // Both keys stay in the map with empty values, which tells a reader that no size is in
        // effect.
        Config::AddSetting(map, ControlLocal::sectionName, "Size", TupleElement::Empty(),
                           std::nullopt);
        Config::AddSetting(map, ControlLocal::sectionName, "Capacity", TupleElement::Empty(),
                           std::nullopt);
    }
    Config::AddSetting(map, ControlLocal::sectionName, "Location",
                       TupleElement::FromString(settings.locationEffective), std::nullopt);
    Config::AddSetting(map, ControlLocal::sectionName, "Id", TupleElement::FromString(settings.id),
                       std::nullopt);
    return map;
}

Config::ConfigApplyStatusList CacheAdapter::GetConfigStatus() const
{
    Config::ConfigApplyStatusList list;
    // Tests the pointer and not IsServing(), so a cache that exists but does not serve still
    // reports its last resize status.
    const CacheResizeStatus status =
        cache ? cache->GetLastResizeStatus() : CacheResizeStatus::ResizeDone;
    // The bounds check below leaves out a status that has no text instead of reading past the
    // table.
    const auto index = static_cast<std::size_t>(status);
    if (status != CacheResizeStatus::ResizeDone &&
        index < std::size(ControlLocal::resizeStatusTexts))
    {
        list.emplace_back(
            std::string(ControlLocal::sectionName) + ".Size",
            ControlLocal::MakeApplyStatus(ControlLocal::resizeStatusTexts[index].message,
                                          ControlLocal::resizeStatusTexts[index].identifier, 0));
    }
    if (IsRelocationPending())
    {
        list.emplace_back(
            std::string(ControlLocal::sectionName) + ".Location",
            ControlLocal::MakeApplyStatus(locationStatusMessage, locationStatusIdentifier, 1));
    }
    return list;
}

// ---- statistics ---------------------------------------------------------------------------------

CacheInfo CacheAdapter::GetCacheInfo()
{
    if (!IsServing())
    {
        return CacheInfo();
    }
    CacheInfo info = cache->GetCacheInfo();
    // The adapter's own flag replaces whatever the cache put there.
    info.opened = enabled;
    return info;
}

CachePerformance CacheAdapter::GetCachePerformance()
{
    return IsServing() ? cache->GetPerformance() : CachePerformance();
}

// The cache must exist when this is called, as the pointer is used without a test. Disk space is
// left out for an in-memory cache and when the query fails, which GetDiskSpace logs itself.
void CacheAdapter::LogCacheSizes()
{
    GetLogger().Log(
        LogLevel::Notice, "Configured size: ", FormatDataSize(settings.size, false),
        ", running with effective size: ", FormatDataSize(cache->GetActualSize(), false),
        " and with size on disk: ", FormatDataSize(cache->GetUsedBytes(), false));
    std::uint64_t available = 0;
    std::uint64_t total = 0;
    if (!settings.inMemory && GetDiskSpace(&available, &total))
    {
        GetLogger().Log(LogLevel::Notice,
                        "Available disk space: ", FormatDataSize(available, false), " / ",
                        FormatDataSize(total, false));
    }
}

// ---- sizing -------------------------------------------------------------------------------------

void CacheAdapter::ScheduleResize(std::uint64_t delayMilliseconds)
{
    // The message carries no size, so one that is already waiting serves later requests too; they
    // are dropped whatever their delay.
    if (resizeScheduled)
    {
        return;
    }
    resizeScheduled = true;
    if (delayMilliseconds == 0)
    {
        SendToSelf(ControlLocal::immediateResizePriority, &CacheControl::ResizeToConfiguredSize);
        return;
    }
    SendToSelfAfter(delayMilliseconds, GetCurrentPriority(), &CacheControl::ResizeToConfiguredSize);
}

void CacheAdapter::ResizeToConfiguredSize()
{
    // Cleared before the work, because ScheduleResize would otherwise drop the retry requested
    // below.
    resizeScheduled = false;
    // A disabled cache is asked as well: it answers with the status it last reached.
    if (!cache)
    {
        return;
    }
    switch (cache->ApplyConfiguredSize())
    {
    case CacheResizeStatus::ShrinkFailed:
    case CacheResizeStatus::ExpandFailed:
        // At least a millisecond: an interval of 0 would resend the retry at once, ahead of every
        // block operation, for as long as the status stays.
        ScheduleResize(std::max<std::uint64_t>(settings.retryResizeInterval, 1));
        break;
    case CacheResizeStatus::ContractionPending:
        cache->ContinueContraction();
        break;
    default:
        break;
    }
}

// Decides whether the page file may grow, and to how many pages. With 4096-byte pages a growth
// step is 51200 pages. A file of 100000 pages with 40000 initialized does not grow, as 91200 is
// within 100000; with 50000 initialized the sum is 101200, so the new count is 151200 or
// settings.pageCount, whichever is less.
bool CacheAdapter::CanExpand(std::uint64_t initializedPages, std::uint64_t filePages,
                             std::uint64_t* newPageCount)
{
    const std::uint64_t pageSize = settings.pageSize;
    // Without a cache there is no shortage to report, and the count of unused pages alone decides.
    const bool reserveShort = cache && cache->IsRunningLowOnPages();
    // Without a shortage, a page file that still has 200 MiB of never used pages need not grow.
    if (!reserveShort &&
        initializedPages * pageSize + ControlLocal::growthStepBytes <= filePages * pageSize)
    {
        return false;
    }
    // A caller that needs just the yes or no may pass null.
    if (newPageCount != nullptr)
    {
        *newPageCount =
            std::min(filePages + ControlLocal::growthStepBytes / pageSize, settings.pageCount);
    }
    return true;
}

std::uint64_t CacheAdapter::GetConfiguredSize()
{
    return settings.size;
}

// Asks about the volume that holds the factory's location. On failure it returns false and leaves
// both outputs as they were; either pointer may be null.
bool CacheAdapter::GetDiskSpace(std::uint64_t* available, std::uint64_t* total)
{
    const std::string directory = factory->GetLocation();
    struct statvfs volume = {};
    if (::statvfs(directory.c_str(), &volume) != 0)
    {
        // Copied at once, since the calls made for logging may change errno.
        const int error = errno;
        GetLogger().Log(LogLevel::Warning, "Cannot get disk space information! Reason: ",
                        std::generic_category().message(error));
        return false;
    }
    // f_bavail counts the blocks open to unprivileged users, in units of f_frsize. The cast keeps
    // the product in 64 bits.
    if (available != nullptr)
    {
        *available = static_cast<std::uint64_t>(volume.f_bavail) * volume.f_frsize;
    }
    if (total != nullptr)
    {
        *total = static_cast<std::uint64_t>(volume.f_blocks) * volume.f_frsize;
    }
    return true;
}

void CacheAdapter::NotifyUnpinned(bool pinnedPagesGivenUp)
{
    if (pinnedPagesGivenUp)
    {
        OnAllUnpinned();
    }
}

// ---- control ------------------------------------------------------------------------------------

void CacheAdapter::DropCache()
{
    if (IsServing())
    {
        cache->DropCache();
    }
}

PruneResult CacheAdapter::PruneCache()
{
    // Throws where DropCache returns silently, because the caller expects a result and an empty
    // one could pass for a finished prune.
    if (!IsServing())
    {
        THROW_EXCEPTION(CacheStoppedException());
    }
    return cache->PruneCache();
}

void CacheAdapter::SetBackendPutLimit(unsigned int limit)
{
    // Taken before IsServing() is asked, so that the answer and the call that relies on it both
    // fall under the guard.
    CacheOperationGuard operation(*guard);
    if (IsServing())
    {
        cache->SetBackendPutLimit(limit);
    }
}

void CacheAdapter::SetBackendGetLimit(unsigned int limit)
{
    CacheOperationGuard operation(*guard);
    if (IsServing())
    {
        cache->SetBackendGetLimit(limit);
    }
}

void CacheAdapter::EnableBackendWrites()
{
    // Enabling writes without a serving cache is an error, whereas DisableBackendWrites just
    // returns, as there are no writes of the cache to stop.
    if (!IsServing())
    {
        THROW_EXCEPTION(InvalidStateException("Cannot enable backend writes on disabled cache."));
    }
    GetLogger().Log(LogLevel::Notice, "Starting backend writes.");
    cache->EnableBackendWrites();
}

void CacheAdapter::DisableBackendWrites()
{
    if (!IsServing())
    {
        return;
    }
    GetLogger().Log(LogLevel::Warning, "Stopping backend writes.");
    cache->DisableBackendWrites();
}

std::unordered_set<FileId> CacheAdapter::GetDirtyObjects()
{
    // A set, because the traversal reports pages: three dirty pages of one file yield a single id.
    std::unordered_set<FileId> ids;
    if (IsServing())
    {
        cache->GetPageMap()->TraverseDirtyObjects(
            [&ids](const PageDescriptor& page) { ids.insert(page.objectId); });
    }
    return ids;
}

void CacheAdapter::Unpin(const FileId& id)
{
    if (IsServing())
    {
        cache->Unpin(id);
    }
}

void CacheAdapter::UnpinAll()
{
    if (IsServing())
    {
        cache->UnpinAll();
    }
}

void CacheAdapter::ScheduleRepinAll()
{
    // Without a serving cache nothing is unpinned and the observer is not told either.
    if (!IsServing())
    {
        return;
    }
    if (cache->IsUnpinAllRunning())
    {
        THROW_EXCEPTION(InvalidStateException("UnpinAll is already running"));
    }
    // Sent as a message and not awaited, so this call returns before the unpinning is done.
    const auto unpinned =
        CallMethodAsync(*this, GetCurrentPriority(), GetSelf().lock(), &CacheControl::UnpinAll);
    // The reply reaches this actor, which is then still there to tell the observer; the observer
    // pins everything again whether or not the unpinning failed half way.
    unpinned->SetThen([this](FutureMessage*) { OnAllUnpinned(); });
}

std::uint64_t CacheAdapter::GetPinnedPages(const ExtendedObjectId& id)
{
    // A cache that is not serving gives 0, the same answer as a file without pinned pages.
    return IsServing() ? cache->GetPinnedPages(id) : 0;
}

bool CacheAdapter::HoldTruncationUntilStored(const FileId& id,
                                             const FileMetadataOperation& operation)
{
    // Without a serving cache the answer is false and the cache is not asked.
    return IsServing() && cache->HoldTruncationUntilStored(id, operation);
}

} // namespace BlockStore
