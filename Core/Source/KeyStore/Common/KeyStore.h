#pragma once

#include "Common/Buffers/MemRange.h"
#include "Common/Buffers/MutableBufferBase.h"
#include "Common/FileSystem/BoostPathDeclaration.h"
#include "KeyStore/Common/KeyComparator.h"
#include "KeyStore/Common/KeyRange.h"
#include "KeyStore/Common/KeyStoreIterator.h"
#include "KeyStore/Common/KeyStoreStats.h"
#include "KeyStore/Common/LentFunction.h"
#include "KeyStore/Common/SnapshotHandle.h"
#include "KeyStore/Common/WriteBatch.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace Config {
class Setting;
using SettingList = std::vector<Setting>;
} // namespace Config

// An ordered map from byte keys to byte values: point reads and writes, atomic write batches,
// forward and reverse iterators over inclusive key ranges, and read snapshots. Keys are never
// empty; values may be. A store copies what it keeps: ranges passed in need to live only for the
// call. Every call completes before it returns.
//
// Errors, each wrapped in ExceptionWrapper: an absent key in Get throws std::out_of_range; an
// empty or over-long key std::invalid_argument; an operation the store does not offer
// NotImplementedException; corruption found by a persistent store calls its fatal-error handler,
// then throws DataCorruptedException.
//
// No thread-safety promise of its own: each implementation states what it locks; callers
// otherwise serialise access, normally by owning the store from one actor.
class KeyStore
{
public:
    virtual ~KeyStore() = default;

    // Copies the key's value as of `snapshot` (null: now) into `out` from offset 0 and returns
    // the copy's range inside `out`. Throws std::out_of_range when the key is absent.
    virtual MemRange Get(const MemRange& key, MutableBufferBase* out,
                         const SnapshotHandle* snapshot = nullptr) const = 0;

    // Whether the key has a value as of `snapshot` (null: now).
    virtual bool Exists(const MemRange& key, const SnapshotHandle* snapshot = nullptr) const = 0;

    // Get for a key that may legitimately be absent: answers nothing for an absent key instead
    // of throwing, so that an expected miss never passes a guard that takes every escaping
    // exception as fatal. The default asks Exists, then Get; stores that answer with one lookup
    // override it.
    virtual std::optional<MemRange> TryGet(const MemRange& key, MutableBufferBase* out,
                                           const SnapshotHandle* snapshot = nullptr) const
    {
        if (!Exists(key, snapshot))
        {
            return std::nullopt;
        }
        return Get(key, out, snapshot);
    }

    // Writes one key, committed before the call returns.
    virtual void Put(const MemRange& key, const MemRange& value) = 0;

    // Removes one key, committed before the call returns; an absent key is not an error.
    virtual void Delete(const MemRange& key) = 0;

    // A new empty batch bound to this store.
    virtual std::shared_ptr<WriteBatch> CreateWriteBatch() = 0;

    // Applies every entry of a batch created by this store atomically. A batch of another store
    // type throws std::bad_cast and nothing is applied.
    virtual void CommitWrites(const std::shared_ptr<WriteBatch>& batch) = 0;

    // A forward iterator over `range`, already positioned; it reads `snapshot`, or without one a
    // view of the store taken now.
    virtual std::unique_ptr<KeyStoreIterator>
    GetIterator(const KeyRange& range, const SnapshotHandle* snapshot = nullptr) = 0;

    // The same, walking from the top of the range down.
    virtual std::unique_ptr<KeyStoreReverseIterator>
    GetReverseIterator(const KeyRange& range, const SnapshotHandle* snapshot = nullptr) = 0;

    // A consistent read view of the store as it is now.
    virtual std::unique_ptr<SnapshotHandle> CreateSnapshot() = 0;

    // Eight zeros for every store of this system.
    virtual KeyStoreCounters GetStats() const = 0;

    // Gives a snapshot back; the view ends when the handle is destroyed.
    virtual void ReleaseSnapshot(std::unique_ptr<SnapshotHandle> snapshot) = 0;

    // Makes committed writes durable (nothing to do for stores that keep nothing on disk).
    virtual void Flush() = 0;

    virtual std::shared_ptr<KeyComparator> GetComparator() const = 0;

    // A copy of the statistics, refreshed where the store has live figures.
    virtual KeyStoreStats GetKeyStoreStats() = 0;

    // Removes every key.
    virtual void DeleteAll() = 0;

    // Copies the store's content into a new store in `destination`.
    virtual void Backup(const boost::filesystem::path& destination) = 0;

    // Stops work that must not overlap closing (a running backup); returns once it has stopped.
    virtual void WaitForIdle() = 0;

    // Applies changed settings; the stores of this module ignore them.
    virtual void Reconfigure(const Config::SettingList& settings) = 0;

    // GetIterator and GetReverseIterator for a range the caller hands over, which a store that
    // keeps the bounds takes instead of copying them; by default read as a lent range is read.
    virtual std::unique_ptr<KeyStoreIterator> GetIterator(KeyRange&& range,
                                                          const SnapshotHandle* snapshot = nullptr)
    {
        return GetIterator(static_cast<const KeyRange&>(range), snapshot);
    }
    virtual std::unique_ptr<KeyStoreReverseIterator>
    GetReverseIterator(KeyRange&& range, const SnapshotHandle* snapshot = nullptr)
    {
        return GetReverseIterator(static_cast<const KeyRange&>(range), snapshot);
    }

    // Sees a record's key and value in place, valid only during the call.
    using RecordVisitor = LentFunction<void(const MemRange& key, const MemRange& value)>;

    // The record a forward iterator over [begin, end] (an empty bound leaves that side open)
    // would show first, reading `snapshot` or without one a view taken now, handed to `visit`;
    // false, without calling it, when the range holds no record. Same record, errors and store
    // counters as GetIterator followed by IsValid, GetKey and GetValue. The default takes the
    // first record VisitUntilChosen shows, so a store that reads records without an iterator
    // overrides that one alone.
    virtual bool VisitFirst(const MemRange& begin, const MemRange& end, const RecordVisitor& visit,
                            const SnapshotHandle* snapshot = nullptr)
    {
        return VisitUntilChosen(
            begin, end,
            [&visit](const MemRange& key, const MemRange& value) {
                visit(key, value);
                return true;
            },
            snapshot);
    }

    // Sees a record in place and says whether it is the one wanted: true ends the read.
    using RecordChooser = LentFunction<bool(const MemRange& key, const MemRange& value)>;

    // The records a forward iterator over [begin, end] would show, handed in order to `choose`
    // until it takes one: true when it took one, false when the range ran out first. Same
    // records, errors and store counters as one GetIterator walked that far (a reader that
    // passes over a record pays no second read), which is the default.
    virtual bool VisitUntilChosen(const MemRange& begin, const MemRange& end,
                                  const RecordChooser& choose,
                                  const SnapshotHandle* snapshot = nullptr)
    {
        const std::unique_ptr<KeyStoreIterator> iterator =
            GetIterator(KeyRange{MutableBuffer(begin), MutableBuffer(end)}, snapshot);
        for (; iterator->IsValid(); iterator->MoveNext())
        {
            if (choose(iterator->GetKey(), iterator->GetValue()))
            {
                return true;
            }
        }
        return false;
    }

    // A count that grows and moves after every change of the key's record (a write of keys that
    // may include it, once its records are in; an opening or closing of the store), so that a
    // reader that kept the record can tell by asking again that the store still holds what it
    // read: an equal count, no change in between. It may move for writes of other keys too. None
    // when the store keeps no such count, which is the default. Thread-safe.
    virtual std::optional<std::uint64_t> GetWriteSequence(const MemRange& /*key*/) const
    {
        return std::nullopt;
    }
};
