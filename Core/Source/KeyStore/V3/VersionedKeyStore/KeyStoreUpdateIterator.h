#pragma once

#include "Common/BasicTypes/Version.h"
#include "Common/Buffers/MutableBuffer.h"
#include "Common/FileSpace/VersionVector.h"
#include "Common/Log/Logger.h"
#include "Common/Tuple/ConstTuple.h"
#include "Common/Tuple/Tuple.h"
#include "KeyStore/Common/KeyStoreIterator.h"
#include "KeyStore/Common/TupleIterator.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace V3 {

class ConsistentKeyStoreBase;

// The one walker over the version index of a versioned key store between two version vectors:
// it yields the raw records (record key and value) that the store holds after `from` up to and
// including `to`, per node in the order of `to`'s entries, versions ascending, records in key
// order within a version. Budgets of bytes and time end the walk only where a new transaction
// begins, so a transaction is never split across two walks; afterwards `GetProgress` tells, per
// node of `to`, where a later walk resumes. Records whose key begins with a skipped prefix are
// walked over without being returned, and still move the progress.
//
// Constructed positioned on the first update. Used by one thread at a time. Errors of the store
// (an index record whose record is missing among them) and of the version arithmetic reach the
// caller unchanged; the iterator is unusable afterwards.
class KeyStoreUpdateIterator : public TupleIterator
{
public:
    // The time source of the time budget; tests hand in their own.
    class SteadyClock
    {
    public:
        // The steady clock's time since its epoch, in nanoseconds.
        virtual std::int64_t Now() const;
        virtual ~SteadyClock() = default;
    };

    // `logger` and `store` are borrowed and must outlive the iterator. maxBytes 0: no byte
    // budget; maxDurationMs 0 or less: no time budget. The clock is read once here for the start
    // of the time budget; a null clock takes a SteadyClock.
    KeyStoreUpdateIterator(const Logger& logger, ConsistentKeyStoreBase& store,
                           const VersionVector& from, const VersionVector& to,
                           std::uint64_t maxBytes, std::int64_t maxDurationMs,
                           const std::vector<Tuple>& skippedPrefixes,
                           std::unique_ptr<SteadyClock> clock);
    ~KeyStoreUpdateIterator() override;

    // An update is current.
    bool IsValid() const override;
    // After the end: a byte budget is set and was reached, or the time budget ran out. False
    // while valid. HasMore answers the same.
    bool IsLimitReached() const;
    bool HasMore() const override { return IsLimitReached(); }
    bool IsBypassed() const override { return false; }
    // The record key of the layout and the record's value. REQUIRES: IsValid().
    ConstTuple GetKey() const override { return currentKey; }
    ConstTuple GetValue() const override { return currentValue; }
    // Restarts the walk from `from`: counters and progress reset; the time budget keeps its start
    // and, once run out, stays run out.
    void MoveFirst() override;
    void MoveNext() override;

    // Per node of `to`, the version of the last record walked (the `from` counter, or counter 0,
    // for a node not reached). Meaningful once the walk ended.
    const VersionVector& GetProgress() const { return progress; }

    std::uint64_t GetBytes() const { return bytes; }
    std::uint32_t GetUpdateKeys() const { return updateKeys; }
    std::uint32_t GetSkippedKeys() const { return skippedKeys; }

private:
    // Opens the next per-node range that yields an update; invalid when none is left.
    void AdvanceRange();
    // Opens the index range from `start` to `end` (both inclusive); true when it yields an update.
    bool OpenRange(const Version& start, const Version& end);
    // Makes the record under `inner` current (key only) and returns its version.
    Version ReadCurrent();
    // From the record under `inner`, finds the next one to return; false when the range is done
    // or a budget ended the walk.
    bool FindNextUpdate();
    // Whether a budget ends the walk at a transaction boundary; reads the clock.
    bool BudgetExhausted();
    bool IsSkipped() const;
    void Close();

    const Logger& logger;
    ConsistentKeyStoreBase& store;
    const VersionVector from;
    const VersionVector to;
    const std::uint64_t maxBytes;
    const std::int64_t maxDurationMs;
    const std::vector<Tuple> skippedPrefixes;
    std::uint64_t bytes = 0;
    bool timedOut = false;
    std::uint32_t updateKeys = 0;
    std::uint32_t skippedKeys = 0;
    const std::unique_ptr<SteadyClock> clock;
    const std::int64_t startTime;
    VersionVector progress;
    // Positions in `progress` and `to`: indexes, since inserting into progress moves its entries.
    std::size_t progressCursor = 0;
    std::size_t toCursor = 0;
    Version lastVersion;
    std::unique_ptr<KeyStoreIterator> inner;
    Tuple currentKey;
    ConstTuple currentValue;
    MutableBuffer valueBuffer;
};

} // namespace V3
