#include "MetaStore/MetaStoreCache/CacheRegistry.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/Profile/ProfileScope.h"
#include "MetaStore/Common/MetaStoreUpdater.h"
#include "MetaStore/Common/MetaStoreUpdates.h"
#include "MetaStore/Common/StageAccessor.h"
#include "MetaStore/Common/StageFirstRecordFinder.h"
#include "MetaStore/Common/StageQuery.h"

#include <algorithm>
#include <tuple>

// One CacheRange record as read from the store.
struct CacheRegistry::Record
{
    explicit Record(const StageIterator& position)
        : Record(position.GetKey(), position.GetValue())
    {}

    Record(const ConstBoxedKey& storedKey, const ConstBoxedValue& storedValue)
        : key(storedKey)
        , value(storedValue)
        , range(ParseCacheRangeKey(key))
        , cacheTime(ParseCacheRangeTime(value))
        , pinState(ParseCacheRangePinState(value))
    {}

    bool Contains(const ConstBoxedKey& begin, const ConstBoxedKey& end) const
    {
        return range.begin <= begin && end <= range.end;
    }

    BoxedKey key;
    BoxedValue value;
    BoxedRange range;
    std::uint64_t cacheTime;
    PinState pinState;
};

class CacheRegistry::Scan
{
public:
    // The records from the first one that ends at or after the key.
    Scan(StageAccessor& store, const ConstBoxedKey& from)
        : iterator(store.GetIterator(StageQuery(GetCacheRangesFrom(from))))
    {}

    std::optional<Record> Current() const
    {
        if (!iterator->IsValid())
        {
            return std::nullopt;
        }
        return Record(*iterator);
    }

    void MoveNext() { iterator->MoveNext(); }

private:
    std::unique_ptr<StageIterator> iterator;
};

// The first record that ends at or after a key, as the last scan found it. It answers for a
// later key too while that key is not before the scanned one and not past the record's end: no
// record ends between the two keys. A set of new keys in ascending order, the common commit,
// then costs one scan instead of one per key.
class CacheRegistry::FirstRecordCache
{
public:
    // The first record that ends at or after the key; scans only when the cache cannot answer.
    const std::optional<Record>& FirstFrom(const CacheRegistry& registry,
                                           const ConstBoxedKey& begin)
    {
        const bool answers = scanned && from <= begin && (!first || begin <= first->range.end);
        if (!answers)
        {
            if (!registry.FirstFromGap(begin, first))
            {
                first = registry.FirstRecordFrom(begin);
                registry.KeepGap(begin, first);
            }
            from = begin;
            scanned = true;
        }
        return first;
    }

private:
    bool scanned = false;
    BoxedKey from;
    std::optional<Record> first;
};

struct CacheRegistry::KnownGap
{
    // Whether the gap answers for the key: it lies after `from` (or at it, unless pastFrom) and
    // not past the end of the first record.
    bool Answers(const ConstBoxedKey& key) const
    {
        const bool after = pastFrom ? from < key : from <= key;
        return after && (!first || key <= first->range.end);
    }

    BoxedKey from;
    bool pastFrom = false;
    // None: no record ends at or after `from`.
    std::optional<Record> first;
};

namespace {
// Whether a stored CacheRange value counts as pinned; a value that cannot be read counts as not
// pinned, as the index keeps it.
bool IsPinnedRecordValue(const ConstBoxedValue& value) noexcept
{
    try
    {
        return IsPinned(ParseCacheRangePinState(value));
    }
    catch (const std::exception&)
    {
        return false;
    }
}

// How much of the registry an update may change.
enum class Reach
{
    Nothing,   // not a CacheRange record
    OneRange,  // the record of the range it names
    Everything // a key that names no range it can be held to
};

// The reach of the update, and for OneRange the bounds of its range as views into its key.
Reach ReachOf(const MetaStoreUpdate& update, ConstBoxedKey& begin, ConstBoxedKey& end)
{
    if (update.key.IsBad())
    {
        return Reach::Everything;
    }
    if (update.key.GetSpace() != KeySpaces::CacheRange)
    {
        return Reach::Nothing;
    }
    if (update.key.HasNoKey())
    {
        return Reach::Everything;
    }
    try
    {
        std::tie(begin, end) = ParseCacheRangeKeyViews(update.key);
    }
    catch (const std::exception&)
    {
        return Reach::Everything;
    }
    return Reach::OneRange;
}

bool Meet(const ConstBoxedKey& begin, const ConstBoxedKey& end, const ConstBoxedKey& otherBegin,
          const ConstBoxedKey& otherEnd)
{
    return begin <= otherEnd && otherBegin <= end;
}
} // namespace

CacheRegistry::CacheRegistry(StageAccessor* store, MetaStoreUpdater* updater,
                             TimeProvider timeProvider, const Logger& logger)
    : logger(logger)
    , store(store)
    , updater(updater)
    , timeProvider(std::move(timeProvider))
{
    firstRecords.Set(store);
    if (!LoadCounters())
    {
        Recount();
    }
}

CacheRegistry::~CacheRegistry() = default;

bool CacheRegistry::LoadCounters()
{
    ForgetAll();
    const BoxedKey countersKey = MakeCountersKey();
    const auto iterator = store->GetIterator(StageQuery(countersKey));
    if (!iterator->IsValid())
    {
        return false;
    }
    std::tie(total, pinned) = ParseCountersValue(iterator->GetValue());
    MetaStoreUpdates updateSet;
    updateSet.AddDelete(BoxedKey(countersKey));
    CommitOwnSet(updateSet);
    return true;
}

void CacheRegistry::Recount()
{
    total = 0;
    pinned = 0;
    for (auto iterator = store->GetIterator(StageQuery(GetCacheRangeSpaceRange()));
         iterator->IsValid(); iterator->MoveNext())
    {
        ++total;
        if (IsPinnedRecordValue(iterator->GetValue()))
        {
            ++pinned;
        }
    }
}

void CacheRegistry::SaveCounters()
{
    MetaStoreUpdates updateSet;
    updateSet.AddPut(MakeCountersKey(), MakeCountersValue(total, pinned));
    CommitOwnSet(updateSet);
}

std::optional<CacheRegistry::Record> CacheRegistry::FirstRecordFrom(const ConstBoxedKey& key) const
{
    std::optional<Record> first;
    firstRecords.FindFirst(*store, StageQuery(GetCacheRangesFrom(key)),
                           [&first](const ConstBoxedKey& found, const ConstBoxedValue& value) {
                               first.emplace(found, value);
                               return true;
                           });
    return first;
}

bool CacheRegistry::VisitContaining(const BoxedRange& range, const ContainingVisitor& visit) const
{
    // Registered ranges do not overlap, so only the first one ending at or after the range's end
    // can contain it; a known range that contains the range is that record (for a range whose
    // begin is not past its end: one ending before the known range could be the first record
    // of an inverted one).
    if (known && range.begin <= range.end && known->begin <= range.begin && range.end <= known->end)
    {
        visit(known->begin, known->end, known->cacheTime, known->pinState);
        return true;
    }
    bool contains = false;
    const auto readFirst = [&](const ConstBoxedKey& found, const ConstBoxedValue& value) {
        // Everything a Record parses, in its order, so that a damaged record fails alike.
        const auto [begin, end] = ParseCacheRangeKeyViews(found);
        const std::uint64_t cacheTime = ParseCacheRangeTime(value);
        const PinState pinState = ParseCacheRangePinState(value);
        if (begin <= range.begin)
        {
            contains = true;
            if (!IsChanging(begin, end))
            {
                known.emplace(KnownRange{BoxedKey(begin), BoxedKey(end), cacheTime, pinState});
            }
            visit(begin, end, cacheTime, pinState);
        }
        return true;
    };
    firstRecords.FindFirst(*store, StageQuery(GetCacheRangesFrom(range.end)), readFirst);
    return contains;
}

void CacheRegistry::ForgetAll() const
{
    known.reset();
    gap.reset();
}

void CacheRegistry::ForgetWhatMeets(const ConstBoxedKey& begin, const ConstBoxedKey& end) const
{
    if (known && Meet(begin, end, known->begin, known->end))
    {
        known.reset();
    }
    NarrowGap(begin, end);
}

bool CacheRegistry::FirstFromGap(const ConstBoxedKey& key, std::optional<Record>& first) const
{
    if (!gap || !gap->Answers(key))
    {
        return false;
    }
    first = gap->first;
    return true;
}

void CacheRegistry::KeepGap(const ConstBoxedKey& key, const std::optional<Record>& first) const
{
    gap = std::make_unique<KnownGap>(KnownGap{BoxedKey(key), false, first});
    // Read while these commits were on their way, the store may hold either side of each.
    for (const CommitGuard* commit : commits)
    {
        commit->NarrowGapOf(*this);
    }
}

void CacheRegistry::NarrowGap(const ConstBoxedKey& begin, const ConstBoxedKey& end) const
{
    if (!gap)
    {
        return;
    }
    const std::optional<Record>& first = gap->first;
    if (first && first->range.end < begin)
    {
        return;
    }
    if (end < gap->from || (gap->pastFrom && end == gap->from))
    {
        return;
    }
    if (first && first->range.begin <= end)
    {
        gap.reset();
        return;
    }
    // The record ends before the first one: the keys after its end keep their answer.
    gap->from = end;
    gap->pastFrom = true;
}

bool CacheRegistry::IsChanging(const ConstBoxedKey& begin, const ConstBoxedKey& end) const
{
    return std::any_of(commits.begin(), commits.end(),
                       [&](const CommitGuard* commit) { return commit->MayChange(begin, end); });
}

CacheRegistry::CommitGuard::CommitGuard(const CacheRegistry& registry,
                                        const std::vector<MetaStoreUpdates*>& sets)
{
    for (const MetaStoreUpdates* set : sets)
    {
        Include(registry, *set);
    }
    Start(registry);
}

CacheRegistry::CommitGuard::CommitGuard(const CacheRegistry& registry, const MetaStoreUpdates& set)
{
    Include(registry, set);
    Start(registry);
}

void CacheRegistry::CommitGuard::Include(const CacheRegistry& registry, const MetaStoreUpdates& set)
{
    ConstBoxedKey begin;
    ConstBoxedKey end;
    bool writes = false;
    for (const MetaStoreUpdate& update : set)
    {
        switch (ReachOf(update, begin, end))
        {
        case Reach::Nothing:
            break;
        case Reach::Everything:
            everything = true;
            writes = true;
            registry.ForgetAll();
            break;
        case Reach::OneRange:
            keys.emplace_back(update.key);
            writes = true;
            registry.ForgetWhatMeets(begin, end);
            break;
        }
    }
    if (writes)
    {
        sets.push_back(&set);
    }
}

void CacheRegistry::CommitGuard::Start(const CacheRegistry& registry)
{
    if (sets.empty())
    {
        return;
    }
    registry.commits.push_back(this);
    changing = &registry;
}

void CacheRegistry::CommitGuard::NarrowGapOf(const CacheRegistry& registry) const
{
    if (everything)
    {
        registry.gap.reset();
        return;
    }
    for (const BoxedKey& key : keys)
    {
        const auto [begin, end] = ParseCacheRangeKeyViews(key);
        registry.NarrowGap(begin, end);
    }
}

CacheRegistry::CommitGuard::~CommitGuard()
{
    if (changing != nullptr)
    {
        std::vector<const CommitGuard*>& commits = changing->commits;
        commits.erase(std::find(commits.begin(), commits.end(), this));
    }
}

bool CacheRegistry::CommitGuard::MayChange(const ConstBoxedKey& begin,
                                           const ConstBoxedKey& end) const
{
    if (everything)
    {
        return true;
    }
    return std::any_of(keys.begin(), keys.end(), [&](const BoxedKey& key) {
        const auto [written, writtenEnd] = ParseCacheRangeKeyViews(key);
        return Meet(begin, end, written, writtenEnd);
    });
}

bool CacheRegistry::CommitGuard::Covers(const MetaStoreUpdates& set) const
{
    return std::find(sets.begin(), sets.end(), &set) != sets.end();
}

std::optional<CacheRegistry::Record> CacheRegistry::FindExact(const BoxedRange& range) const
{
    const auto iterator = store->GetIterator(StageQuery(MakeCacheRangeKey(range)));
    if (!iterator->IsValid())
    {
        return std::nullopt;
    }
    return Record(*iterator);
}

bool CacheRegistry::IsRangeCached(const BoxedRange& range) const
{
    return VisitContaining(
        range, [](const ConstBoxedKey&, const ConstBoxedKey&, std::uint64_t, PinState) {});
}

std::pair<BoxedRange, PinState> CacheRegistry::FindCachedRange(const BoxedRange& range) const
{
    std::pair<BoxedRange, PinState> found{BoxedRange(), PinState::NotPinned};
    VisitContaining(range, [&found](const ConstBoxedKey& begin, const ConstBoxedKey& end,
                                    std::uint64_t, PinState pinState) {
        found.first.begin = begin;
        found.first.end = end;
        found.second = pinState;
    });
    return found;
}

bool CacheRegistry::VisitCachedRange(const BoxedRange& range, const CachedRangeVisitor& visit) const
{
    static const BoxedKey none;
    bool visited = false;
    VisitContaining(range, [&](const ConstBoxedKey& begin, const ConstBoxedKey& end, std::uint64_t,
                               PinState pinState) {
        // FindCachedRange's answer cannot tell a record of the empty range from no record.
        if (begin != none || end != none)
        {
            visited = true;
            visit(begin, end, pinState);
        }
    });
    return visited;
}

std::pair<std::uint64_t, bool> CacheRegistry::GetRangeCtime(const BoxedRange& range) const
{
    std::pair<std::uint64_t, bool> found{0, false};
    VisitContaining(range, [&found](const ConstBoxedKey&, const ConstBoxedKey&,
                                    std::uint64_t cacheTime, PinState) {
        found = {cacheTime, true};
    });
    return found;
}

BoxedRange CacheRegistry::GetBoundingRange(const BoxedRange& range) const
{
    return FindCachedRange(range).first;
}

void CacheRegistry::UpdateRanges(const RangeUpdates& updates, MetaStoreUpdates& updateSet,
                                 std::uint64_t cacheTime)
{
    PROFILE_FUNCTION();
    FirstRecordCache known;
    for (const RangeUpdate& update : updates)
    {
        if (update.kind == RangeUpdate::AddKind)
        {
            RegisterRange(updateSet, update.range.begin, update.range.end, cacheTime, known);
        }
        else
        {
            DeleteRangeInternal(updateSet, update.range);
        }
    }
}

void CacheRegistry::RegisterKeys(const std::vector<ConstBoxedKey>& keys,
                                 MetaStoreUpdates& updateSet, std::uint64_t cacheTime)
{
    PROFILE_FUNCTION();
    FirstRecordCache known;
    for (const ConstBoxedKey& key : keys)
    {
        RegisterRange(updateSet, key, key, cacheTime, known);
    }
}

void CacheRegistry::RegisterRange(MetaStoreUpdates& updateSet, const ConstBoxedKey& begin,
                                  const ConstBoxedKey& end, std::uint64_t cacheTime,
                                  FirstRecordCache& known)
{
    const std::optional<Record>& first = known.FirstFrom(*this, begin);
    if (!first || end < first->range.begin)
    {
        // Meets no record: the common case of a new key, registered without a copy of the range.
        AddRangeRecord(updateSet, begin, end, cacheTime);
        return;
    }
    if (first->Contains(begin, end))
    {
        return;
    }
    // The records the range meets are walked from the store itself.
    Scan scan(*store, begin);
    std::optional<Record> record = scan.Current();
    BoxedRange merged{BoxedKey(begin), BoxedKey(end)};
    if (record->range.begin < merged.begin)
    {
        merged.begin = record->range.begin;
    }
    // Every record the range meets is folded into the new one, which keeps the oldest time.
    while (record && record->range.begin <= merged.end)
    {
        merged.end = std::max(merged.end, record->range.end);
        cacheTime = std::min(cacheTime, record->cacheTime);
        updateSet.AddDelete(std::move(record->key), std::move(record->value));
        scan.MoveNext();
        record = scan.Current();
    }
    AddRangeRecord(updateSet, merged.begin, merged.end, cacheTime);
}

void CacheRegistry::AddRangeRecord(MetaStoreUpdates& updateSet, const ConstBoxedKey& begin,
                                   const ConstBoxedKey& end, std::uint64_t cacheTime) const
{
    if (logger.IsEnabled(LogLevel::Debug))
    {
        logger.Log(LogLevel::Debug,
                   "Cache range registered: ", BoxedRange{BoxedKey(begin), BoxedKey(end)});
    }
    updateSet.AddPut(MakeCacheRangeKey(begin, end),
                     MakeCacheRangeValue(cacheTime, PinState::NotPinned));
}

void CacheRegistry::DeleteRange(const BoxedRange& range, MetaStoreUpdates& updateSet)
{
    DeleteRangeInternal(updateSet, range);
}

void CacheRegistry::DeleteRangeInternal(MetaStoreUpdates& updateSet, const BoxedRange& range)
{
    Scan scan(*store, range.begin);
    std::optional<Record> record = scan.Current();
    if (!record || range.end < record->range.begin)
    {
        return;
    }
    for (; record && record->range.begin <= range.end; scan.MoveNext(), record = scan.Current())
    {
        const bool startsBefore = range.begin < record->range.begin;
        const bool startsInside = record->range.begin < range.begin;
        const bool endsInside = range.end < record->range.end;
        const bool endsAfter = record->range.end < range.end;
        if ((startsBefore && endsInside) || (startsInside && endsAfter) ||
            (startsInside && endsInside))
        {
            THROW_EXCEPTION(NotImplementedException("Partial deletions not implemented"),
                            record->range.ToString(), range.ToString());
        }
        updateSet.AddDelete(std::move(record->key), std::move(record->value));
    }
    if (logger.IsEnabled(LogLevel::Debug))
    {
        logger.Log(LogLevel::Debug, "Cache range deleted: ", range);
    }
}

bool CacheRegistry::PinRange(const RangeUpdate& rangeUpdate, MetaStoreUpdates& updateSet,
                             MetaStorePinType pinType)
{
    const std::optional<Record> record = FindExact(rangeUpdate.range);
    if (!record)
    {
        return false;
    }
    const PinState wanted =
        pinType == MetaStorePinType::HardPin ? PinState::HardPin : PinState::SoftPin;
    if (record->pinState != wanted)
    {
        updateSet.AddPut(MakeCacheRangeRecord(record->range, record->cacheTime, wanted));
    }
    return true;
}

void CacheRegistry::UnpinRange(const RangeUpdate& rangeUpdate, MetaStoreUpdates& updateSet)
{
    const std::optional<Record> record = FindExact(rangeUpdate.range);
    if (record && record->pinState != PinState::NotPinned)
    {
        updateSet.AddPut(
            MakeCacheRangeRecord(record->range, record->cacheTime, PinState::NotPinned));
    }
}

void CacheRegistry::SetRangeCtime(const BoxedRange& range, std::uint64_t cacheTime)
{
    std::optional<Record> record = Scan(*store, range.begin).Current();
    if (!record || record->range != range)
    {
        return;
    }
    if (logger.IsEnabled(LogLevel::Debug))
    {
        logger.Log(LogLevel::Debug, "Setting cache range: ", range, " ctime to ", cacheTime);
    }
    MetaStoreUpdates updateSet;
    updateSet.AddPut(MakeCacheRangeKey(range), MakeCacheRangeValue(cacheTime, record->pinState),
                     std::move(record->value));
    CommitOwnSet(updateSet);
}

void CacheRegistry::UpdateRecentlyUsedFloatingRanges(std::vector<BoxedRange> ranges)
{
    PROFILE_FUNCTION();
    if (ranges.empty())
    {
        return;
    }
    logger.Log(LogLevel::Debug, "Updating recently used floating ranges...");
    // The least recently used first, so that the most recent one gets the newest time.
    std::reverse(ranges.begin(), ranges.end());
    MetaStoreUpdates updateSet;
    for (const BoxedRange& range : ranges)
    {
        updateSet.AddPut(MakeCacheRangeRecord(range, timeProvider(), PinState::NotPinned));
    }
    const std::vector<MetaStoreUpdates*> sets{&updateSet};
    updater->PrepareUpdates(sets);
    // Only registered ranges that are not pinned are re-timed: an update the preparation found no
    // record for would register a range that was never fetched (or has been evicted).
    updateSet.RemoveIf([](const MetaStoreUpdate& update) {
        return !update.previous || IsPinnedRecordValue(*update.previous);
    });
    if (updateSet.IsEmpty())
    {
        return;
    }
    const CommitGuard guard(*this, updateSet);
    updater->CommitUpdates(sets);
    OnUpdatesCommitted(updateSet);
}

void CacheRegistry::CommitOwnSet(MetaStoreUpdates& updateSet)
{
    const std::vector<MetaStoreUpdates*> sets{&updateSet};
    updater->PrepareUpdates(sets);
    const CommitGuard guard(*this, updateSet);
    updater->CommitUpdates(sets);
    OnUpdatesCommitted(updateSet);
}

void CacheRegistry::OnUpdatesCommitted(const std::vector<MetaStoreUpdates*>& committed)
{
    for (const MetaStoreUpdates* updateSet : committed)
    {
        OnUpdatesCommitted(*updateSet);
    }
}

void CacheRegistry::OnUpdatesCommitted(const MetaStoreUpdates& committed)
{
    const bool guarded =
        std::any_of(commits.begin(), commits.end(),
                    [&](const CommitGuard* commit) { return commit->Covers(committed); });
    for (const MetaStoreUpdate& update : committed)
    {
        if (update.key.IsBad() || update.key.GetSpace() != KeySpaces::CacheRange ||
            update.key.HasNoKey())
        {
            continue;
        }
        // For a committer that held no guard: a guard has done it when its commit started.
        ConstBoxedKey begin;
        ConstBoxedKey end;
        if (!guarded && ReachOf(update, begin, end) == Reach::Everything)
        {
            ForgetAll();
        }
        else if (!guarded)
        {
            ForgetWhatMeets(begin, end);
        }
        const bool existed = update.previous.has_value();
        const bool wasPinned = existed && IsPinnedRecordValue(*update.previous);
        const bool isPut = update.kind == MetaStoreUpdate::UpdateKind::Put;
        const bool isPinned = isPut && IsPinnedRecordValue(update.value);
        if (isPut && !existed)
        {
            ++total;
        }
        else if (!isPut && existed)
        {
            --total;
        }
        if (isPinned && !wasPinned)
        {
            ++pinned;
        }
        else if (wasPinned && !isPinned)
        {
            --pinned;
        }
    }
}
