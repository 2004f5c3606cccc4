/*
 * Removes old deletion records from the store by means of markers, each of which keeps the store's
 * sync time under the wall-clock time of its writing. StartGC and UpdateSettings schedule an
 * iteration through the store; PerformGCIteration schedules its successor, saves a marker and
 * looks for the newest one that has reached the retention period. PerformGC then stores that
 * marker's version vector as the collector state, collects the deletion records it covers and
 * drops the markers used up. The generation number ties these steps together: it rises with each
 * scheduling, and an iteration that carries a lower one does nothing.
 */
#include "KeyStore/V3/VersionedKeyStore/HubMetadataGC.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/Buffers/MutableBuffer.h"
#include "Common/Log/Logger.h"
#include "KeyStore/Common/KeyRange.h"
#include "KeyStore/V3/VersionedKeyStore/KeyHelpers.h"
#include "KeyStore/V3/VersionedKeyStore/RecordCollection.h"
#include "KeyStore/V3/VersionedKeyStore/VersionedKeyLayout.h"
#include "KeyStore/V3/VersionedKeyStore/VersionedKeyStore.h"
#include "MetaStore/Common/Settings.h"

#include <Poco/Exception.h>

#include <chrono>
#include <limits>
#include <string>
#include <utility>

namespace V3 {

namespace HubMetadataGCLocal {

constexpr const char* RetentionPeriodKey = "metadataGC.retentionPeriod";
constexpr const char* MarkerIntervalKey = "metadataGC.markerInterval";
// The default of UpdateSettings' reads that means the setting is absent.
constexpr std::uint64_t Absent = std::numeric_limits<std::uint64_t>::max();

// The fallback travels through the same conversion as a configured value. Text that is no number,
// or a negative one, makes Poco throw, which is turned into an InvalidArgumentException naming the
// setting.
std::uint64_t ReadSetting(const Settings& settings, const char* key, std::uint64_t fallback)
{
    const Poco::Dynamic::Var value = settings.Get(key, Poco::Dynamic::Var(fallback));
    try
    {
        return value.convert<std::uint64_t>();
    }
    catch (const Poco::Exception&)
    {
        THROW_EXCEPTION(InvalidArgumentException(std::string(key) +
                                                 " should be an unsigned number of milliseconds"),
                        value.toString());
    }
}

void RequireMarkerInterval(std::uint64_t markerInterval)
{
    // An interval of 0 would have every iteration schedule the next one at once: the store's
    // actor would do nothing but write markers.
    if (markerInterval == 0)
    {
        THROW_EXCEPTION(InvalidArgumentException("markerInterval should be greater than 0"));
    }
}

// Element 2 of a marker key is its time in milliseconds, and Min sorts before each possible time.
Tuple MarkersBegin()
{
    return MakeTuple(std::uint8_t{0}, std::uint8_t{KeySpaceMeta::GarbageCollectionMarker},
                     TupleElement::Min());
}

// Both ends belong to the range, so a marker written exactly at `time` is found by a search and
// removed by DeleteMarkers.
KeyRange MarkersUpTo(std::uint64_t time)
{
    const Tuple begin = MarkersBegin();
    const Tuple end = KeySpaceMeta::MakeGarbageCollectionMarkerKey(time);
    return KeyRange{MutableBuffer(begin.GetMemRange()), MutableBuffer(end.GetMemRange())};
}

} // namespace HubMetadataGCLocal

// Without settings both periods keep their initial values, and without a clock the system's is
// used. Nothing is scheduled here: a throwing constructor leaves no iteration behind, and
// collection begins with StartGC.
HubMetadataGC::HubMetadataGC(VersionedKeyStore& store, Settings* settings,
                             std::shared_ptr<WallClockProvider> wallClock)
    : store(store)
    , keyStore(*store.GetKeyStore())
    , wallClock(wallClock != nullptr ? std::move(wallClock)
                                     : std::make_shared<SystemWallClockProvider>())
{
    if (settings != nullptr)
    {
        retentionPeriod = HubMetadataGCLocal::ReadSetting(
            *settings, HubMetadataGCLocal::RetentionPeriodKey, DefaultRetentionPeriodMs);
        markerInterval = HubMetadataGCLocal::ReadSetting(
            *settings, HubMetadataGCLocal::MarkerIntervalKey, DefaultMarkerIntervalMs);
    }
    HubMetadataGCLocal::RequireMarkerInterval(markerInterval);
}

HubMetadataGC::~HubMetadataGC() = default;

std::uint64_t HubMetadataGC::Now() const
{
    const auto sinceEpoch = wallClock->Now().time_since_epoch();
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(sinceEpoch).count());
}

// The reverse walk starts at the greatest key of the range: with markers at 1000, 2000 and 3000, a
// `time` of 2500 gives 2000. Empty when there is no marker that old.
std::optional<std::uint64_t> HubMetadataGC::FindLatestMarker(std::uint64_t time) const
{
    auto markers = keyStore.GetReverseIterator(HubMetadataGCLocal::MarkersUpTo(time));
    if (!markers->IsValid())
    {
        return std::nullopt;
    }
    return ConstTuple(markers->GetKey()).Get(2).ScalarAsUint64();
}

// Counts the interval from the latest saved marker, so a restart does not begin it anew. With an
// interval of 1000 and a marker at 5000, the delay is 600 at time 5400 and 0 at 7000. Without a
// marker the iteration is due at once.
void HubMetadataGC::ScheduleNext()
{
    const std::uint64_t now = Now();
    std::uint64_t delay = 0;
    if (const std::optional<std::uint64_t> marker = FindLatestMarker(now))
    {
        // Cannot wrap around, as the search returns no marker later than `now`.
        const std::uint64_t elapsed = now - *marker;
        delay = markerInterval > elapsed ? markerInterval - elapsed : 0;
    }
    // Raised before scheduling, so that an iteration still pending from an earlier call is
    // recognised as outdated.
    ++generation;
    store.ScheduleGCIteration(delay, generation);
}

// A failure is logged and not passed on, so the caller carries on without a scheduled iteration.
void HubMetadataGC::StartGC()
{
    try
    {
        ScheduleNext();
    }
    catch (const std::exception&)
    {
        const Logger& log = GetDefaultLogger();
        if (log.IsEnabled(LogLevel::Error))
        {
            log.Log(LogLevel::Error,
                    CurrentExceptionToString("HubMetadataGC initialization failure: "));
        }
    }
}

void HubMetadataGC::OnFetchUpdates(const VersionVector&, const VersionVector&)
{}

bool HubMetadataGC::SkipDeletionRecord(const ConstTuple&)
{
    return false;
}

bool HubMetadataGC::GetGCTime(VersionVector* gcTime)
{
    MutableBuffer bytes;
    MemRange value;
    try
    {
        value = keyStore.Get(KeySpaceMeta::MakeGarbageCollectorStateKey().GetMemRange(), &bytes);
    }
    catch (const std::out_of_range&)
    {
        // No state has been saved yet; `gcTime` is left as it was.
        return false;
    }
    *gcTime = VersionVector::Deserialize(value);
    return true;
}

void HubMetadataGC::PerformGCIteration(std::uint64_t value)
{
    // If iteration 3 is pending when UpdateSettings schedules number 4, number 3 ends here.
    // Otherwise two chains of iterations would run side by side.
    if (value < generation)
    {
        return;
    }
    ++generation;
    // Scheduled ahead of the work, so an exception from saving or collecting does not break the
    // chain of iterations.
    store.ScheduleGCIteration(markerInterval, generation);
    SaveMarker();
    // A retention period of 0 turns collection off, while markers are still written.
    if (retentionPeriod == 0)
    {
        return;
    }
    const std::uint64_t now = Now();
    // Keeps the unsigned subtraction below from wrapping around to a huge time.
    if (now < retentionPeriod)
    {
        return;
    }
    // With a retention period of 100 at time 1000, markers at 850, 900 and 950 give 900: the
    // newest that is old enough covers the most.
    if (const std::optional<std::uint64_t> marker = FindLatestMarker(now - retentionPeriod))
    {
        PerformGC(*marker);
    }
}

void HubMetadataGC::UpdateSettings(Settings* settings)
{
    using namespace HubMetadataGCLocal;
    const std::uint64_t retention =
        settings != nullptr ? ReadSetting(*settings, RetentionPeriodKey, Absent) : Absent;
    const std::uint64_t interval =
        settings != nullptr ? ReadSetting(*settings, MarkerIntervalKey, Absent) : Absent;
    // One setting alone is refused, and with neither the current values stay. All checks come
    // before the assignments, so a refused update changes nothing.
    if ((retention == Absent) != (interval == Absent))
    {
        THROW_EXCEPTION(
            InvalidArgumentException("Both retentionPeriod and markerInterval should be provided"));
    }
    if (retention == Absent)
    {
        return;
    }
    RequireMarkerInterval(interval);
    // Equal values are refused too: an interval of 5000 needs a retention period of at least 5001,
    // or 0 to turn collection off.
    if (retention != 0 && retention <= interval)
    {
        THROW_EXCEPTION(
            InvalidArgumentException("retentionPeriod should be greater than markerInterval"));
    }
    retentionPeriod = retention;
    markerInterval = interval;
    const Logger& log = GetDefaultLogger();
    try
    {
        // The delay is worked out again from the latest marker with the new interval. If this
        // fails, the new values stay in force and only the error is logged.
        ScheduleNext();
    }
    catch (const std::exception&)
    {
        if (log.IsEnabled(LogLevel::Error))
        {
            log.Log(LogLevel::Error,
                    CurrentExceptionToString("HubMetadataGC reinitialization failure: "));
        }
        return;
    }
    log.Log(LogLevel::Info,
            "Metadata GC settings have been successfully updated: retentionPeriod=", retention,
            "ms, markerInterval=", interval, "ms");
}

void HubMetadataGC::SaveMarker()
{
    const VersionVector syncTime = store.GetSyncTime();
    const Tuple key = KeySpaceMeta::MakeGarbageCollectionMarkerKey(Now());
    const MutableBuffer value = KeySpaceMeta::SerializeVersionVector(syncTime);
    PutMeta(key, value.GetMemRange());
    const Logger& log = GetDefaultLogger();
    if (log.IsEnabled(LogLevel::Debug))
    {
        log.Log(LogLevel::Debug, "Saved metadata GC marker: ", key.ToString(), " -> ",
                syncTime.ToString());
    }
}

// Replaces or creates a record, handing the store the value it replaces. `oldValue` stays empty
// when the key is absent, which differs from a present record with an empty value.
void HubMetadataGC::PutMeta(const ConstTuple& key, const MemRange& value)
{
    MutableBuffer old;
    OptionalValue oldValue;
    {
        auto current = keyStore.GetIterator(
            KeyRange{MutableBuffer(key.GetMemRange()), MutableBuffer(key.GetMemRange())});
        if (current->IsValid())
        {
            // The value is copied because the iterator is closed before the Put, while `oldValue`
            // still has to point at live bytes.
            old = MutableBuffer(current->GetValue());
            oldValue = old.GetMemRange();
        }
    }
    keyStore.Put(key.GetMemRange(), value, oldValue);
}

void HubMetadataGC::PerformGC(std::uint64_t markerTime)
{
    const Tuple marker = KeySpaceMeta::MakeGarbageCollectionMarkerKey(markerTime);
    MutableBuffer bytes;
    const MemRange value = keyStore.Get(marker.GetMemRange(), &bytes);
    // The state goes ahead of the collection: a collection cut short is covered again by a later
    // marker, while a state behind the records removed would let a node miss deletions.
    PutMeta(KeySpaceMeta::MakeGarbageCollectorStateKey(), value);
    // Stands between the state and the collection to keep the order described above.
    keyStore.Flush();
    const VersionVector covered = VersionVector::Deserialize(value);

    const Logger& log = GetDefaultLogger();
    log.Log(LogLevel::Info, "Metadata GC started.");
    const std::uint64_t collected = CollectRecords(
        keyStore, MakeKeySpaceBeginKey(RecordKind::Deleted),
        MakeKeySpaceEndKey(RecordKind::Deleted),
        [&covered](const ConstTuple& rawKey) {
            // A record goes when the marker's vector has reached its version: with 10 for node 1,
            // the deletion (1, 10) is collected and (1, 11) stays.
            const Version version = GetRecordVersion(rawKey);
            return covered.Get(version.GetNodeId()) >= version.GetCounter();
        },
        false);
    if (log.IsEnabled(LogLevel::Info))
    {
        log.Log(LogLevel::Info, "Metadata GC completed up to version vector: ", covered.ToString(),
                ". Collected deletion records: ", collected);
    }
    // Comes last: if the collection throws, the marker is still there for a later iteration to
    // find.
    DeleteMarkers(markerTime);
}

// Removes the marker just used and the older ones, whose turn has passed. Later markers stay,
// since coming iterations need them once they reach the retention period.
void HubMetadataGC::DeleteMarkers(std::uint64_t markerTime)
{
    auto batch = keyStore.CreateWriteBatch();
    {
        auto markers = keyStore.GetIterator(HubMetadataGCLocal::MarkersUpTo(markerTime));
        for (; markers->IsValid(); markers->MoveNext())
        {
            batch->Delete(markers->GetKey(), markers->GetValue());
        }
    }
    const std::uint64_t count = batch->GetCount();
    keyStore.CommitWrites(batch);
    const Logger& log = GetDefaultLogger();
    log.Log(LogLevel::Debug, "Deleted ", count, " metadata GC markers.");
}

// `context` must be null or point to a HubMetadataGCContext, since the cast from void* cannot
// check the type. Null gives a collector without settings.
std::unique_ptr<MetadataGC> MakeHubMetadataGC(VersionedKeyStore& store, void* context)
{
    const auto* hubContext = static_cast<const HubMetadataGCContext*>(context);
    if (hubContext == nullptr)
    {
        return std::make_unique<HubMetadataGC>(store, nullptr);
    }
    return std::make_unique<HubMetadataGC>(store, hubContext->settings, hubContext->wallClock);
}

} // namespace V3
