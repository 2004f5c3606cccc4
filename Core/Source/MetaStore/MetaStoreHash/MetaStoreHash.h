#pragma once

#include "MetaStore/Common/MetaStoreHashControl.h"
#include "MetaStore/Common/MetaStoreStage.h"
#include "MetaStore/Common/MetaStoreUpdater.h"
#include "MetaStore/Common/StageAccessor.h"
#include "MetaStore/Common/StageFirstRecordFinder.h"
#include "MetaStore/Common/StageRecordStamp.h"
#include "MetaStore/MetaStoreHash/MD5Checksum.h"
#include "MetaStore/MetaStoreHash/MetaStoreHashParams.h"

#include <cstdint>
#include <string>
#include <vector>

class BoxedKey;
struct BoxedRange;
struct MetaStoreUpdate;
class MetaStoreUpdates;

// The stage that guards the local metadata database against damage from crashes and hard
// resets, named "Hash". It keeps one order-independent checksum (MD5Checksum) of every key/value
// pair of key spaces 0 to 100 and persists it with a dirty flag in a record of key space 101:
// every commit folds its updates into the checksum and writes the record, flagged dirty, in the
// same commit as the data; a graceful Close writes it clean. An Open that finds the record dirty
// (the last run did not close), missing or malformed recomputes the checksum over the whole
// covered range and reports every inconsistency to the host's corruption callback, which decides
// what happens next. The checksum detects accidental damage only; it is no defence against
// deliberate changes.
//
// A commit never reads the database: the value an update replaces comes with it as its previous
// value, which the bottom stage's prepare pass fills in. An update without a previous value
// replaced nothing.
//
// Reads and writes go to the nearest stages below offering StageAccessor and MetaStoreUpdater;
// reads pass unfiltered. Lives in one store on its actor's thread: no locks.
class MetaStoreHash : public MetaStoreStage,
                      public MetaStoreUpdater,
                      public StageAccessor,
                      public StageFirstRecordFinder,
                      public StageRecordStamp,
                      public MetaStoreHashControl
{
public:
    // Throws InvalidArgumentException without a corruption callback, or with a progress
    // reporter whose callback is empty or whose interval is 0.
    MetaStoreHash(const Logger& parent, MetaStoreHashParams params);

    // Initialises the stages below, then finds the lower updater and accessor.
    void Init() override;

    // Opens the stages below, settles the checksum to go on with (zero for new metadata, the
    // persisted one after a graceful close, else a full calculation, reporting what does not
    // match) and writes it flagged dirty. Reports LowLevelError for a corruption exception of
    // the lower stages while reading or writing. Throws what the callback throws, and any other
    // exception of the lower stages.
    void Open() override;

    // Writes the record clean (when opened), then closes the stages below.
    void Close() override;

    void PrepareUpdates(const std::vector<MetaStoreUpdates*>& updates) override;

    // Folds each set into the checksum and adds to it a put of the record with the checksum
    // after that set, then commits through the lower updater. The running checksum and the
    // update count change only when that commit returns. Throws BadValueException for a
    // malformed key or value, before anything is committed.
    void CommitUpdates(const std::vector<MetaStoreUpdates*>& updates) override;

    void Flush() override;

    std::unique_ptr<StageIterator> GetIterator(const StageQuery& query) override;
    std::unique_ptr<StageReverseIterator> GetReverseIterator(const StageQuery& query) override;
    // The stage below's first record: reads are passed through unchecked, as by GetIterator.
    bool FindFirst(const StageQuery& query, const StageRecordChooser& choose) override;
    // The stamp of the stages below, whose reads pass through.
    std::optional<std::uint64_t> GetRecordStamp(const ConstBoxedKey& key) const override;

    // Pairs read by full calculations, the last one's duration, updates committed, and the
    // checksum the last full calculation found.
    IntegrityCheckData GetIntegrityCheckData() const override;

    // Folds every update of the set into the checksum; returns the number of updates.
    static std::uint64_t ProcessUpdates(MetaStoreUpdates* updates, MD5Checksum* checksum);

    // Folds one update into the checksum: a put replacing a value swaps the value's share, a
    // put of a new key adds the pair, a delete removes the pair it had; an update without a
    // previous value that is not a put changes nothing, as it removes nothing. Keys outside key
    // spaces 0 to 100 never count.
    static void AddUpdateToChecksum(const MetaStoreUpdate& update, MD5Checksum& checksum);

    // The checksum of every pair in key spaces 0 to 100 as the lower accessor reads them. Throws
    // MetadataCorruptedException when a pair cannot be read.
    MD5Checksum CalculateActualChecksum() const;

    // The record's key: key space 101, key ("checksum").
    static const BoxedKey& GetChecksumKey();

    // Key space 0 from its smallest key to key space 100 up to its largest.
    static const BoxedRange& GetCoveredRange();

private:
    enum class RecordState
    {
        Clean,
        Dirty,
        Invalid,
        Missing,
    };
    struct PersistedChecksum
    {
        RecordState state = RecordState::Missing;
        MD5Checksum checksum{};
    };

    PersistedChecksum ReadChecksum() const;
    void WriteChecksum(const MD5Checksum& checksum, bool dirty);
    MD5Checksum VerifyPersistedChecksum();
    MD5Checksum CheckChecksumAfterUngracefulExit(const MD5Checksum& persisted);
    // The full calculation; a corruption exception is logged and reported as LowLevelError, and
    // the zero checksum returned when the callback returns.
    MD5Checksum CalculateReportingFailure();
    void ReportCorruption(KeyStoreCorruptionError error, const std::string& message);
    // Formats the line only when the level is enabled.
    template <typename... Parts>
    void LogIfEnabled(LogLevel level, const Parts&... parts) const
    {
        if (IsEnabled(level))
        {
            Log(level, parts...);
        }
    }
    MetaStoreUpdater& RequireUpdater() const;
    StageAccessor& RequireAccessor() const;

    StageAccessor* lowerAccessor = nullptr;
    LowerFirstRecordRoad lowerRoad;
    const StageRecordStamp* lowerStamp = nullptr;
    MetaStoreUpdater* lowerUpdater = nullptr;
    MetaStoreHashParams params;
    mutable std::uint64_t checkedKeys = 0;
    mutable std::uint64_t checkDurationMs = 0;
    std::uint64_t processedUpdates = 0;
    mutable MD5Checksum lastCalculatedChecksum{};
    bool opened = false;
    MD5Checksum runningChecksum{};
};
