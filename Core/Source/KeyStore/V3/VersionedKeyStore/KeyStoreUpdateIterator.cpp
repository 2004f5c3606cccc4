/*
 * Walks the version index one node at a time and fetches the record behind each index entry.
 * AdvanceRange merges `progress` with `to` by node id and opens a range per node, while
 * FindNextUpdate steps inside that range, passing over skipped records and testing the budgets.
 * Both share `progressCursor`, which points one past the node being walked, so the entry before it
 * receives each version reached. A budget stop closes the range, after which the remaining nodes
 * are still visited to complete `progress`.
 */
#include "KeyStore/V3/VersionedKeyStore/KeyStoreUpdateIterator.h"

#include "KeyStore/Common/KeyRange.h"
#include "KeyStore/V3/ConsistentKeyStore/ConsistentKeyStoreBase.h"
#include "KeyStore/V3/VersionedKeyStore/KeyPrefixLists.h"
#include "KeyStore/V3/VersionedKeyStore/VersionedKeyLayout.h"

#include <chrono>
#include <utility>

namespace V3 {

namespace KeyStoreUpdateIteratorLocal {

constexpr std::int64_t NanosecondsPerMillisecond = 1'000'000;

// The index records of one node from `version` on (or up to it): (255, version, begin or end
// marker).
Tuple MakeIndexBound(const Version& version, const TupleElement& marker)
{
    // Min sorts before and Max after any third element, so bounds built from counters 3 and 7 take
    // in every index record of both end versions.
    return MakeTuple(static_cast<std::uint8_t>(RecordKind::VersionIndex), version, marker);
}

} // namespace KeyStoreUpdateIteratorLocal

std::int64_t KeyStoreUpdateIterator::SteadyClock::Now() const
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The start time is read through the member because the `clock` parameter has been moved from by
// then. This relies on `clock` being declared before `startTime` in the class.
KeyStoreUpdateIterator::KeyStoreUpdateIterator(const Logger& logger, ConsistentKeyStoreBase& store,
                                               const VersionVector& from, const VersionVector& to,
                                               std::uint64_t maxBytes, std::int64_t maxDurationMs,
                                               const std::vector<Tuple>& skippedPrefixes,
                                               std::unique_ptr<SteadyClock> clock)
    : logger(logger)
    , store(store)
    , from(from)
    , to(to)
    , maxBytes(maxBytes)
    , maxDurationMs(maxDurationMs)
    , skippedPrefixes(skippedPrefixes)
    , clock(clock ? std::move(clock) : std::make_unique<SteadyClock>())
    , startTime(this->clock->Now())
{
    MoveFirst();
}

KeyStoreUpdateIterator::~KeyStoreUpdateIterator() = default;

bool KeyStoreUpdateIterator::IsValid() const
{
    return inner != nullptr && inner->IsValid();
}

bool KeyStoreUpdateIterator::IsLimitReached() const
{
    if (IsValid())
    {
        return false;
    }
    return (maxBytes != 0 && bytes >= maxBytes) || timedOut;
}

void KeyStoreUpdateIterator::MoveFirst()
{
    bytes = 0;
    updateKeys = 0;
    skippedKeys = 0;
    progress = from;
    progressCursor = 0;
    toCursor = 0;
    AdvanceRange();
}

void KeyStoreUpdateIterator::MoveNext()
{
    if (!IsValid())
    {
        return;
    }
    inner->MoveNext();
    // False means either the range is used up or a budget closed it. In the second case
    // AdvanceRange opens each later range, has its first record refused again, and so leaves that
    // node's progress at its starting counter.
    if (!FindNextUpdate())
    {
        AdvanceRange();
    }
}

void KeyStoreUpdateIterator::AdvanceRange()
{
    const std::vector<Version>& targets = to.GetVersions();
    // Both vectors are merged in ascending node order. With from {1:5, 3:2} and to {2:4, 3:7},
    // node 1 is erased, node 2 is inserted at 0 and walked from 0 to 4, then node 3 is walked from
    // 3 to 7.
    while (progressCursor < progress.Size() && toCursor < targets.size())
    {
        const auto entry = progress.begin() + static_cast<std::ptrdiff_t>(progressCursor);
        const Version& target = targets[toCursor];
        const std::uint32_t node = entry->GetNodeId();
        const std::uint32_t targetNode = target.GetNodeId();
        if (node < targetNode)
        {
            // A node the caller has but does not ask for.
            progress.Erase(entry);
            continue;
        }
        if (targetNode < node)
        {
            // A node the caller has never seen: from its beginning. The new entry sits where
            // the cursor points.
            progress.Add(Version(target.GetNodeId(), 0));
            continue;
        }
        // Nothing to walk for this node. If `from` stands at 9 and `to` at 7, the entry is lowered
        // to 7, so progress does not exceed what was asked for.
        if (entry->GetCounter() >= target.GetCounter())
        {
            *entry = target;
            ++progressCursor;
            ++toCursor;
            continue;
        }
        // The entry is the last version the caller has: the range starts after it.
        const Version start = entry->GetCounter() == 0 ? *entry : *entry + 1;
        // The cursors move before the range is opened because FindNextUpdate writes to the entry
        // at `progressCursor` - 1.
        ++progressCursor;
        ++toCursor;
        if (OpenRange(start, target))
        {
            return;
        }
    }
    // `progress` has run out of entries, so the remaining nodes of `to` are new to the caller and
    // start at counter 0.
    while (toCursor < targets.size())
    {
        const Version& target = targets[toCursor];
        const Version start(target.GetNodeId(), 0);
        // Add may move the entries: its position is measured against begin() only after it.
        const auto added = progress.Add(start);
        progressCursor = static_cast<std::size_t>(added - progress.begin()) + 1;
        ++toCursor;
        if (OpenRange(start, target))
        {
            return;
        }
    }
    // `to` has run out, so what is left in `progress` are nodes that were not asked for. Erasing
    // at a fixed index works since the following entries move down.
    while (progressCursor < progress.Size())
    {
        progress.Erase(progress.begin() + static_cast<std::ptrdiff_t>(progressCursor));
    }
    inner.reset();
}

bool KeyStoreUpdateIterator::OpenRange(const Version& start, const Version& end)
{
    const Tuple begin = KeyStoreUpdateIteratorLocal::MakeIndexBound(start, TupleElement::Min());
    const Tuple last = KeyStoreUpdateIteratorLocal::MakeIndexBound(end, TupleElement::Max());
    inner = store.GetIterator(
        KeyRange{MutableBuffer(begin.GetMemRange()), MutableBuffer(last.GetMemRange())});
    if (inner->IsValid())
    {
        return FindNextUpdate();
    }
    currentKey = Tuple();
    currentValue = ConstTuple();
    return false;
}

Version KeyStoreUpdateIterator::ReadCurrent()
{
    const ConstTuple indexKey(inner->GetKey());
    // The index entry holds no record value, just what is needed to rebuild the record's key; the
    // version is taken from the index key itself.
    currentKey = MakeRecordKeyFromIndex(indexKey, inner->GetValue());
    return GetRecordVersion(indexKey);
}

bool KeyStoreUpdateIterator::IsSkipped() const
{
    for (const Tuple& prefix : skippedPrefixes)
    {
        // The prefix is matched against the whole record key, which begins with the record kind,
        // not against the user key alone.
        if (StartsWithPrefix(currentKey, prefix))
        {
            return true;
        }
    }
    return false;
}

bool KeyStoreUpdateIterator::BudgetExhausted()
{
    if (maxBytes != 0 && bytes >= maxBytes)
    {
        return true;
    }
    const std::int64_t now = clock->Now();
    // Once time has run out it stays so, which makes every later range stop at its first record
    // too.
    if (timedOut)
    {
        return true;
    }
    if (maxDurationMs > 0)
    {
        const std::int64_t elapsed = now - startTime;
        timedOut = maxDurationMs * KeyStoreUpdateIteratorLocal::NanosecondsPerMillisecond < elapsed;
        if (timedOut)
        {
            logger.Log(LogLevel::Debug, "KeyStoreUpdateIterator taking too much time ",
                       elapsed / KeyStoreUpdateIteratorLocal::NanosecondsPerMillisecond,
                       "ms. updateKeys=", updateKeys, ", skippedKeys=", skippedKeys);
            return true;
        }
    }
    return false;
}

bool KeyStoreUpdateIterator::FindNextUpdate()
{
    if (!inner->IsValid())
    {
        return false;
    }
    while (true)
    {
        const Version version = ReadCurrent();
        const bool skipped = IsSkipped();
        if (skipped)
        {
            ++skippedKeys;
        }
        else
        {
            ++updateKeys;
            // Only records that will be offered are fetched. Their size is counted before the
            // budget test: with a limit of 100, 60 bytes returned and a next record of 50, the sum
            // of 110 ends the walk before that record if it starts a new version.
            currentValue = ConstTuple(store.Get(currentKey.GetMemRange(), &valueBuffer));
            bytes += currentKey.GetSize() + currentValue.GetSize();
        }
        // The budgets are consulted only when the version changes, which keeps a transaction whole
        // even if it exceeds them. While no record has been walked `lastVersion` is still the
        // default, so the first transaction goes through whatever its size. Skipped records are
        // tested as well, so a long run of them can end the walk.
        if (lastVersion != Version() && version != lastVersion && BudgetExhausted())
        {
            Close();
            return false;
        }
        // Recorded after the budget test, so a refused version does not enter the progress and a
        // later walk begins with it.
        lastVersion = version;
        *(progress.begin() + static_cast<std::ptrdiff_t>(progressCursor) - 1) = version;
        if (!skipped)
        {
            return true;
        }
        inner->MoveNext();
        if (!inner->IsValid())
        {
            return false;
        }
    }
}

void KeyStoreUpdateIterator::Close()
{
    inner.reset();
    currentKey = Tuple();
    currentValue = ConstTuple();
}

} // namespace V3
