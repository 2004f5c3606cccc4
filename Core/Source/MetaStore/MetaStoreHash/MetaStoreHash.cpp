/*
 * Keeps a running XOR checksum of the stored pairs in step with the data on disk, so that the next
 * start can tell whether the two still agree. Open picks the starting value through
 * VerifyPersistedChecksum, either from the record or from a full scan. CommitUpdates then moves
 * that value forward, and Close stores it for the next Open. The incremental path
 * (AddUpdateToChecksum) and the scan (CalculateActualChecksum) must hash the same bytes of the
 * same key spaces, or undamaged data would be reported. Init has to run first, because it finds
 * the lower stages that the other methods use.
 */
#include "MetaStore/MetaStoreHash/MetaStoreHash.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/Profile/ProfileScope.h"
#include "Common/Tuple/Tuple.h"
#include "Common/Utils/StringUtils.h"
#include "DevSupport/DebugPointManager.h"
#include "MetaStore/Common/BoxedKey.h"
#include "MetaStore/Common/BoxedRange.h"
#include "MetaStore/Common/BoxedValue.h"
#include "MetaStore/Common/MetaStoreUpdates.h"

#include <algorithm>
#include <chrono>
#include <optional>

namespace {

// Inclusive bound, shared by the scan range and the filter in AddUpdateToChecksum. The two must
// move together: a space counted by one and skipped by the other gives a mismatch at the next full
// calculation.
constexpr KeySpace LastCoveredSpace = 100;
constexpr ExecutableVersion::SemVer FirstVersionWithChecksum{1, 25, 0};

MemRange Bytes(const ConstTuple& tuple)
{
    return tuple.GetMemRange();
}

// The stored form is a pair of checksum bytes and a flag, 1 for dirty and 0 for clean.
// ReadChecksum accepts exactly this shape, so a change here needs the matching change there.
BoxedValue RecordValue(const MD5Checksum& checksum, bool dirty)
{
    const MemRange bytes(reinterpret_cast<const char*>(checksum.data), sizeof(checksum.data));
    return BoxedValue::FromValue(MakeTuple(bytes, static_cast<std::uint8_t>(dirty ? 1 : 0)));
}

// A byte string can come back under any of these three element types. The length is not judged
// here; ReadChecksum checks it separately.
bool IsBytes(TupleElementType type)
{
    return type == TupleElementType::Bytes || type == TupleElementType::Bytes8 ||
           type == TupleElementType::Bytes32;
}

// Runs the function; a corruption exception becomes its text. Errors of the callback are never
// caught here: the function must not call it.
template <typename Function>
std::optional<std::string> CatchCorruption(Function&& function)
{
    // An empty result means success. Only the two corruption types become text; any other
    // exception passes through to the caller of Open.
    try
    {
        function();
        return std::nullopt;
    }
    catch (const MetadataCorruptedException& error)
    {
        return std::string(error.what());
    }
    catch (const DataCorruptedException& error)
    {
        return std::string(error.what());
    }
}

} // namespace

MetaStoreHash::MetaStoreHash(const Logger& parent, MetaStoreHashParams hashParams)
    : MetaStoreStage(parent, "Hash", 0)
    , params(std::move(hashParams))
{
    if (!params.corruptionCallback)
    {
        THROW_EXCEPTION(InvalidArgumentException("The checksum stage needs a corruption callback"));
    }
    // An interval of 0 would make the modulo in CalculateActualChecksum divide by zero, so it is
    // refused here rather than in the middle of a scan.
    if (params.progress && (!params.progress->callback || params.progress->interval == 0))
    {
        THROW_EXCEPTION(InvalidArgumentException(
                            "The checksum progress needs a callback and an interval of at least 1"),
                        params.progress->interval);
    }
}

const BoxedKey& MetaStoreHash::GetChecksumKey()
{
    static const BoxedKey key(KeySpaces::Checksum, MakeTuple(std::string("checksum")));
    return key;
}

const BoxedRange& MetaStoreHash::GetCoveredRange()
{
    static const BoxedRange range(BoxedKey(KeySpaces::Empty, MakeTuple(TupleElement::Min())),
                                  BoxedKey(LastCoveredSpace, MakeTuple(TupleElement::Max())));
    return range;
}

void MetaStoreHash::Init()
{
    MetaStoreStage::Init();
    lowerUpdater = FindLowerStage<MetaStoreUpdater>();
    lowerAccessor = FindLowerStage<StageAccessor>();
    lowerRoad.Set(lowerAccessor);
    // May stay null, in which case GetRecordStamp answers with no stamp. A missing updater or
    // accessor is not reported here either; the first call that needs one throws.
    lowerStamp = StageRecordStamp::FindFor(GetNextStage());
}

void MetaStoreHash::Open()
{
    // The lower stages must be open before the record or the data can be read.
    MetaStoreStage::Open();
    MD5Checksum checksum{};
    if (params.startWithEmptyMetadata)
    {
        LogIfEnabled(LogLevel::Notice, "Starting with empty metadata.");
    }
    else
    {
        checksum = VerifyPersistedChecksum();
    }
    // The checksum of the data as found, also when writing it fails and the host goes on: the
    // commits that follow build on it.
    runningChecksum = checksum;
    // The flag is set before the first commit can arrive, so a crash at any later moment leaves a
    // dirty record and forces a full calculation at the next Open.
    if (auto failure = CatchCorruption([&] { WriteChecksum(checksum, true); }))
    {
        LogIfEnabled(LogLevel::Error, *failure);
        ReportCorruption(KeyStoreCorruptionError::LowLevelError,
                         "Detected inconsistent local file index.");
    }
    // Not reached when the corruption callback throws. Close then leaves the record as it was,
    // instead of marking unsettled data as clean.
    opened = true;
}

void MetaStoreHash::Close()
{
    DEBUG_POINT("ConsistentKeyStore.Destructor");
    // The clean flag is what lets the next Open skip the scan. The write goes through the lower
    // stages, so it has to come before they are closed.
    if (opened)
    {
        WriteChecksum(runningChecksum, false);
    }
    MetaStoreStage::Close();
}

void MetaStoreHash::PrepareUpdates(const std::vector<MetaStoreUpdates*>& updates)
{
    RequireUpdater().PrepareUpdates(updates);
}

void MetaStoreHash::CommitUpdates(const std::vector<MetaStoreUpdates*>& updates)
{
    PROFILE_FUNCTION();
    MetaStoreUpdater& updater = RequireUpdater();
    // Works on a copy: if hashing or the lower commit throws, runningChecksum still describes the
    // data that was committed before.
    MD5Checksum checksum = runningChecksum;
    std::uint64_t total = 0;
    for (MetaStoreUpdates* set : updates)
    {
        // Counted before the record's own put is added, so that put is not part of the total. Two
        // sets of 3 and 2 updates add 5 to processedUpdates, although 7 updates go down.
        total += ProcessUpdates(set, &checksum);
        // Each set carries the checksum of everything up to and including itself.
        set->AddPut(BoxedKey(GetChecksumKey()), RecordValue(checksum, true));
    }
    DEBUG_POINT("ConsistentKeyStore.BeforeCommit");
    // Data and record travel in the same sets. Writing the record in a separate commit would open
    // a gap in which a crash leaves a checksum that does not fit the data.
    updater.CommitUpdates(updates);
    runningChecksum = checksum;
    processedUpdates += total;
    DEBUG_POINT("ConsistentKeyStore.AfterCommit");
}

void MetaStoreHash::Flush()
{
    RequireUpdater().Flush();
}

std::unique_ptr<StageIterator> MetaStoreHash::GetIterator(const StageQuery& query)
{
    return RequireAccessor().GetIterator(query);
}

std::unique_ptr<StageReverseIterator> MetaStoreHash::GetReverseIterator(const StageQuery& query)
{
    return RequireAccessor().GetReverseIterator(query);
}

bool MetaStoreHash::FindFirst(const StageQuery& query, const StageRecordChooser& choose)
{
    return lowerRoad.FindFirst(RequireAccessor(), query, choose);
}

std::optional<std::uint64_t> MetaStoreHash::GetRecordStamp(const ConstBoxedKey& key) const
{
    return lowerStamp != nullptr ? lowerStamp->GetRecordStamp(key) : std::nullopt;
}

IntegrityCheckData MetaStoreHash::GetIntegrityCheckData() const
{
    IntegrityCheckData data;
    // This count adds up over all full calculations, while the duration and the checksum below
    // come from the last one. After an Open that found a clean record, all three are still zero.
    data.checkedKeys = checkedKeys;
    data.checkDurationMs = checkDurationMs;
    data.processedUpdates = processedUpdates;
    std::copy(std::begin(lastCalculatedChecksum.data), std::end(lastCalculatedChecksum.data),
              data.checksum.begin());
    return data;
}

std::uint64_t MetaStoreHash::ProcessUpdates(MetaStoreUpdates* updates, MD5Checksum* checksum)
{
    PROFILE_FUNCTION();
    for (const MetaStoreUpdate& update : *updates)
    {
        AddUpdateToChecksum(update, *checksum);
    }
    // Counts every update of the set, including those AddUpdateToChecksum skips because of their
    // key space or because they delete nothing.
    return updates->Size();
}

void MetaStoreHash::AddUpdateToChecksum(const MetaStoreUpdate& update, MD5Checksum& checksum)
{
    // The full calculation covers key spaces up to 100 only; a key beyond (the record itself)
    // counted here would make healthy data read as damaged.
    if (update.key.GetSpace() > LastCoveredSpace)
    {
        return;
    }
    // XOR both adds and removes a digest. With H for MD5, a stored pair k=a contributes H(k)^H(a).
    // Putting b over it folds in H(a), which cancels, and then H(b), leaving H(k)^H(b).
    if (update.kind == MetaStoreUpdate::UpdateKind::Put)
    {
        if (update.previous)
        {
            AddToChecksum(checksum, Bytes(update.previous->GetBoxedValue()));
        }
        else
        {
            // The key's digest goes in only when the key is new. Folding it in again on a
            // replacement would cancel it and leave the value's digest alone.
            AddToChecksum(checksum, Bytes(update.key.GetBoxedKey()));
        }
        AddToChecksum(checksum, Bytes(update.value.GetBoxedValue()));
    }
    else if (update.previous)
    {
        // Whatever is not a put deletes the key when it reaches the key store. Without a
        // previous value the key held nothing, so nothing is removed.
        AddToChecksum(checksum, Bytes(update.key.GetBoxedKey()));
        // The same two digests that the put folded in, so the pair's share drops back to zero.
        AddToChecksum(checksum, Bytes(update.previous->GetBoxedValue()));
    }
}

// Hashes key and value separately, as AddUpdateToChecksum does, so a scan of two pairs gives
// H(k1)^H(v1)^H(k2)^H(v2), the same as putting them one by one in any order.
MD5Checksum MetaStoreHash::CalculateActualChecksum() const
{
    LogIfEnabled(LogLevel::Notice, "Calculating checksum...");
    MD5Checksum checksum{};
    std::uint64_t count = 0;
    const auto start = std::chrono::steady_clock::now();
    if (params.progress)
    {
        // Progress runs from 0 to the final total. With an interval of 100 and 250 pairs the
        // callback hears 0, 100, 200 and 250; with 200 pairs it hears 200 twice.
        params.progress->callback(0);
    }
    const std::unique_ptr<StageIterator> iterator =
        RequireAccessor().GetIterator(StageQuery(GetCoveredRange()));
    for (iterator->MoveFirst(); iterator->IsValid(); iterator->MoveNext())
    {
        try
        {
            AddToChecksum(checksum, Bytes(iterator->GetKey().GetBoxedKey()));
            AddToChecksum(checksum, Bytes(iterator->GetValue().GetBoxedValue()));
        }
        catch (const std::exception&)
        {
            // Whatever goes wrong while a pair is read or hashed is turned into the corruption
            // type that CatchCorruption recognises, so it is reported instead of escaping from
            // Open.
            THROW_EXCEPTION(MetadataCorruptedException(CurrentExceptionToString()));
        }
        ++count;
        if (params.progress && count % params.progress->interval == 0)
        {
            params.progress->callback(count);
        }
        DEBUG_POINT("ConsistentKeyStore.CalculateActualChecksum");
    }
    if (params.progress)
    {
        params.progress->callback(count);
    }
    const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - start);
    // The results are stored only after a complete scan; one that throws leaves the earlier
    // figures untouched. The fields are mutable because this method is const.
    checkedKeys += count;
    // Whole milliseconds, rounded down: 2750 microseconds become 2, and the log line below is
    // built from that rounded figure.
    checkDurationMs = static_cast<std::uint64_t>(elapsed.count()) / 1000;
    lastCalculatedChecksum = checksum;
    LogIfEnabled(LogLevel::Notice, "Checksum calculated in ",
                 FormatDuration(static_cast<double>(checkDurationMs) / 1000.0),
                 ", total keys = ", count);
    return checksum;
}

// Only classifies the record and logs what it found. Calling the corruption callback is left to
// VerifyPersistedChecksum, because this method runs inside CatchCorruption.
MetaStoreHash::PersistedChecksum MetaStoreHash::ReadChecksum() const
{
    const std::unique_ptr<StageIterator> iterator =
        RequireAccessor().GetIterator(StageQuery(GetChecksumKey()));
    iterator->MoveFirst();
    if (!iterator->IsValid())
    {
        LogIfEnabled(LogLevel::Warning, "No checksum found in the database!");
        return {RecordState::Missing, {}};
    }
    const ConstBoxedValue stored = iterator->GetValue();
    std::optional<TupleElement> bytes;
    std::optional<TupleElement> flag;
    try
    {
        // A bad value, a wrong element count or an exception leaves at least one of the two
        // optionals empty, so a single test below covers all these cases.
        if (!stored.IsBad())
        {
            const ConstTuple value = stored.GetValue();
            if (value.Count() == 2)
            {
                bytes = value.Get(0);
                flag = value.Get(1);
            }
        }
    }
    catch (const std::exception&)
    {
        // Malformed element bytes: reported below as a malformed record.
    }
    // The emptiness tests must come first, since the type tests read through both optionals.
    if (!bytes || !flag || !IsBytes(bytes->GetType()) || flag->GetType() != TupleElementType::UInt8)
    {
        LogIfEnabled(LogLevel::Error, "Inconsistent local file index: Invalid checksum key tuple!");
        return {RecordState::Invalid, {}};
    }
    const MemRange checksumBytes = bytes->AsMemRange();
    PersistedChecksum persisted;
    // The copy below takes its length from the stored bytes, so anything other than 16 has to be
    // turned away before it could overrun or only partly fill the array.
    if (checksumBytes.GetSize() != sizeof(persisted.checksum.data))
    {
        LogIfEnabled(LogLevel::Error, "Inconsistent local file index: Invalid checksum size!");
        return {RecordState::Invalid, {}};
    }
    const std::uint64_t dirty = flag->ScalarAsUint64();
    // Only 0 and 1 are ever written, so a larger value means the record itself is damaged and its
    // checksum is not used.
    if (dirty >= 2)
    {
        LogIfEnabled(LogLevel::Error, "Inconsistent local file index: Invalid dirty flag!");
        return {RecordState::Invalid, {}};
    }
    std::copy(checksumBytes.GetData(), checksumBytes.GetData() + checksumBytes.GetSize(),
              reinterpret_cast<char*>(persisted.checksum.data));
    if (dirty == 1)
    {
        persisted.state = RecordState::Dirty;
        LogIfEnabled(LogLevel::Warning, "Ungraceful exit detected! Persisted checksum: ",
                     ChecksumToString(persisted.checksum));
    }
    else
    {
        persisted.state = RecordState::Clean;
        LogIfEnabled(LogLevel::Notice, "Valid database checksum (graceful exit): ",
                     ChecksumToString(persisted.checksum));
    }
    return persisted;
}

// Hands its own one-record set straight to the lower updater. Going through this stage's
// CommitUpdates would add a second put of the same key.
void MetaStoreHash::WriteChecksum(const MD5Checksum& checksum, bool dirty)
{
    MetaStoreUpdater& updater = RequireUpdater();
    MetaStoreUpdates updates;
    updates.AddPut(BoxedKey(GetChecksumKey()), RecordValue(checksum, dirty));
    const std::vector<MetaStoreUpdates*> sets{&updates};
    updater.PrepareUpdates(sets);
    updater.CommitUpdates(sets);
    runningChecksum = checksum;
    LogIfEnabled(LogLevel::Notice, "Persisted checksum: ", ChecksumToString(checksum), " (",
                 dirty ? "dirty" : "clean", ").");
}

// The result becomes the running checksum, so each path returns what the data adds up to, or zero
// if that cannot be calculated. If the callback throws, Open ends here.
MD5Checksum MetaStoreHash::VerifyPersistedChecksum()
{
    PersistedChecksum persisted;
    if (auto failure = CatchCorruption([&] { persisted = ReadChecksum(); }))
    {
        LogIfEnabled(LogLevel::Error, *failure);
        ReportCorruption(KeyStoreCorruptionError::LowLevelError,
                         "Detected inconsistent local file index.");
        // The record could not be read; the data may well be: go on with what it adds up to.
        return CalculateReportingFailure();
    }
    switch (persisted.state)
    {
    case RecordState::Clean:
        // Taken as it stands without a scan, so opening after a graceful close costs one record
        // read whatever the size of the database.
        return persisted.checksum;
    case RecordState::Dirty:
        return CheckChecksumAfterUngracefulExit(persisted.checksum);
    case RecordState::Invalid:
        ReportCorruption(KeyStoreCorruptionError::CorruptedChecksumKey,
                         "Detected invalid checksum key-value pair!");
        return CalculateReportingFailure();
    case RecordState::Missing:
        // A node configured by 1.24 gets its first checksum silently, while one at 1.25.0 or later
        // is reported. Both then go on with a full calculation.
        if (params.nodeConfigVersion >= FirstVersionWithChecksum)
        {
            ReportCorruption(KeyStoreCorruptionError::MissingChecksum,
                             "Inconsistent local file index: missing metadata checksum.");
        }
        return CalculateReportingFailure();
    }
    return CalculateReportingFailure();
}

MD5Checksum MetaStoreHash::CheckChecksumAfterUngracefulExit(const MD5Checksum& persisted)
{
    // A failed calculation has already been reported and yields zero, so a non-zero persisted
    // value then leads to a second report, InvalidChecksum.
    const MD5Checksum actual = CalculateReportingFailure();
    if (actual != persisted)
    {
        LogIfEnabled(LogLevel::Error,
                     "Mismatched database checksum after ungraceful exit! Persisted "
                     "checksum: ",
                     ChecksumToString(persisted), ", actual checksum: ", ChecksumToString(actual));
        ReportCorruption(KeyStoreCorruptionError::InvalidChecksum,
                         "Mismatched database checksum detected!");
    }
    else
    {
        LogIfEnabled(LogLevel::Notice,
                     "Valid database checksum after ungraceful exit: ", ChecksumToString(actual));
    }
    // The calculated value is returned even on a mismatch, because later commits must build on the
    // data that is really there.
    return actual;
}

MD5Checksum MetaStoreHash::CalculateReportingFailure()
{
    MD5Checksum actual{};
    // Only the calculation runs inside CatchCorruption. The report below stays outside it, so a
    // corruption exception thrown by the callback reaches the host instead of being taken for a
    // read failure.
    if (auto failure = CatchCorruption([&] { actual = CalculateActualChecksum(); }))
    {
        LogIfEnabled(LogLevel::Error, *failure);
        ReportCorruption(KeyStoreCorruptionError::LowLevelError,
                         "Detected inconsistent local file index.");
        return MD5Checksum{};
    }
    return actual;
}

void MetaStoreHash::ReportCorruption(KeyStoreCorruptionError error, const std::string& message)
{
    params.corruptionCallback(error, message);
}

MetaStoreUpdater& MetaStoreHash::RequireUpdater() const
{
    // The pointer is null before Init and stays null when no lower stage offers the interface.
    if (lowerUpdater == nullptr)
    {
        THROW_EXCEPTION(InvalidStateException("No stage below the checksum stage takes updates"));
    }
    return *lowerUpdater;
}

StageAccessor& MetaStoreHash::RequireAccessor() const
{
    if (lowerAccessor == nullptr)
    {
        THROW_EXCEPTION(InvalidStateException("No stage below the checksum stage answers reads"));
    }
    return *lowerAccessor;
}
