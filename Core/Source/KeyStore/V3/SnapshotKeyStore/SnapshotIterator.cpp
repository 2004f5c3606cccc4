#include "KeyStore/V3/SnapshotKeyStore/SnapshotIterator.h"

#include "Common/Log/Logger.h"
#include "Common/Profile/ProfileScope.h"
#include "Common/Tuple/Tuple.h"
#include "KeyStore/V3/SnapshotKeyStore/SnapshotKeyStoreInternal.h"
#include "KeyStore/V3/SnapshotKeyStore/SnapshotRecordBounds.h"
#include "KeyStore/V3/VersionedKeyStore/VersionedKeyLayout.h"

namespace V3 {

namespace SnapshotIteratorLocal {

constexpr std::uint8_t DeletedKind = static_cast<std::uint8_t>(RecordKind::Deleted);

bool IsTraceEnabled()
{
    return GetDefaultLogger().IsEnabled(LogLevel::Trace);
}

} // namespace SnapshotIteratorLocal

SnapshotIterator::SnapshotIterator(const SnapshotKeyStoreInternal* store,
                                   const KeyRangeQuery& query)
    : store(store)
    , order(store->GetComparator())
    , query(query)
    , snapshotVersion(store->GetSnapshotVersion(query.snapshotId))
{
    MoveFirst();
}

SnapshotIterator::~SnapshotIterator()
{
    // The cursors refer to the ranges, which are declared after them.
    live.reset();
    snapshots.clear();
}

ConstTuple SnapshotIterator::GetValue() const
{
    return ConstTuple(current->GetValue());
}

void SnapshotIterator::MoveFirst()
{
    PROFILE_FUNCTION();
    SetUpInnerIterators();
    MoveNext();
}

void SnapshotIterator::SetUpInnerIterators()
{
    PROFILE_FUNCTION();
    live.reset();
    snapshots.clear();
    ranges.clear();
    SetUpLiveIterator();
    SetUpSnapshotIterators();
    current = nullptr;
    currentKey = ConstTuple();
}

const KeyRange& SnapshotIterator::AddRange(const Tuple& begin, const Tuple& end)
{
    return ranges.emplace_back(
        KeyRange{MutableBuffer(begin.GetMemRange()), MutableBuffer(end.GetMemRange())});
}

void SnapshotIterator::SetUpLiveIterator()
{
    PROFILE_FUNCTION();
    const ConstTuple begin(query.range.begin);
    const ConstTuple end(query.range.end);
    live = store->GetInnerIterator(AddRange(MakeUserKeyBeginKey(RecordKind::Live, begin),
                                            MakeUserKeyEndKey(RecordKind::Live, end)));
}

void SnapshotIterator::SetUpSnapshotIterators()
{
    PROFILE_FUNCTION();
    const ConstTuple begin(query.range.begin);
    const ConstTuple end(query.range.end);
    for (const std::uint32_t id : store->GetSnapshotChain(query.snapshotId))
    {
        const KeyRange& range =
            AddRange(MakeSnapshotUserKeyBeginKey(id, begin), MakeSnapshotUserKeyEndKey(id, end));
        std::unique_ptr<KeyStoreIterator> cursor = store->GetInnerIterator(range);
        SnapshotIteratorEntry& entry = snapshots.emplace_back();
        entry.snapshotId = id;
        entry.iterator = std::move(cursor);
    }
}

void SnapshotIterator::MoveNext()
{
    PROFILE_FUNCTION();
    do
    {
        if (current != nullptr)
        {
            current->MoveNext();
            for (SnapshotIteratorEntry& entry : snapshots)
            {
                if (entry.iterator.get() == current)
                {
                    entry.headRead = false;
                }
            }
        }
        current = nullptr;
        currentKey = ConstTuple();
        FindNextSnapshotKey();
        FindNextLiveKey();
        // A winner kept as deleted says the key did not exist in the snapshot: the sources behind
        // it that hold the same key were passed over in the same step.
    } while (current != nullptr && currentKind == SnapshotIteratorLocal::DeletedKind);
}

bool SnapshotIterator::IsVisible(const Version& version) const
{
    return version.GetCounter() <= snapshotVersion.Get(version.GetNodeId());
}

int SnapshotIterator::Offer(KeyStoreIterator& cursor, const ConstTuple& userKey, std::uint8_t kind)
{
    // "No candidate yet" is a null cursor rather than an empty key, so that the empty user key
    // merges like any other.
    // The cursors run in the store's order; a byte-wise comparison would disagree with it for
    // keys that differ in the case of letters and emit such keys out of order or twice.
    const int relation =
        current == nullptr ? -1 : order->Compare(userKey.GetMemRange(), currentKey.GetMemRange());
    if (relation < 0)
    {
        current = &cursor;
        currentKey = userKey;
        currentKind = kind;
        return -1;
    }
    return relation == 0 ? 0 : 1;
}

void SnapshotIterator::FindNextSnapshotKey()
{
    PROFILE_FUNCTION();
    for (auto entry = snapshots.begin(); entry != snapshots.end();)
    {
        FindNextKeyInSnapshot(*entry);
        if (entry->hasHead)
        {
            ++entry;
        }
        else
        {
            // The cursor object stays where it is, so `current` cannot dangle; it never points
            // at an exhausted cursor anyway.
            entry = snapshots.erase(entry);
        }
    }
}

void SnapshotIterator::ReadHead(SnapshotIteratorEntry& entry) const
{
    KeyStoreIterator& cursor = *entry.iterator;
    entry.headRead = true;
    entry.hasHead = false;
    for (; cursor.IsValid(); cursor.MoveNext())
    {
        const ConstTuple key(cursor.GetKey());
        if (IsVisible(GetRecordCreationTime(key)))
        {
            entry.hasHead = true;
            entry.headRecord = key;
            entry.headKey = GetRecordUserKey(key);
            entry.headKind = GetRecordKindByte(key);
            return;
        }
    }
}

void SnapshotIterator::FindNextKeyInSnapshot(SnapshotIteratorEntry& entry)
{
    PROFILE_FUNCTION();
    if (!entry.headRead)
    {
        ReadHead(entry);
    }
    if (!entry.hasHead)
    {
        return;
    }
    if (SnapshotIteratorLocal::IsTraceEnabled())
    {
        GetDefaultLogger().Log(LogLevel::Trace, "Found key in snapshot ", entry.snapshotId, ": ",
                               entry.headRecord, " snapVer=", snapshotVersion);
    }
    if (Offer(*entry.iterator, entry.headKey, entry.headKind) == 0)
    {
        // An earlier source already holds this key and wins.
        entry.iterator->MoveNext();
        ReadHead(entry);
    }
}

void SnapshotIterator::FindNextLiveKey()
{
    PROFILE_FUNCTION();
    for (; live->IsValid(); live->MoveNext())
    {
        const ConstTuple key(live->GetKey());
        const Version version = GetRecordVersion(key);
        if (!IsVisible(version))
        {
            continue;
        }
        if (SnapshotIteratorLocal::IsTraceEnabled())
        {
            GetDefaultLogger().Log(LogLevel::Trace, "Found key for snapshot in LIVE ", key,
                                   " ver=", version, " snapVer=", snapshotVersion);
        }
        if (Offer(*live, GetRecordUserKey(key), GetRecordKind(key)) == 0)
        {
            live->MoveNext();
        }
        return;
    }
}

} // namespace V3
