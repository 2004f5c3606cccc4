#include "KeyStore/Common/DbWriteBatch.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/ScopedAction.h"
#include "Common/Utils/ClockUtils.h"
#include "DevSupport/DebugPointManager.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>

DbWriteBatch::DbWriteBatch(std::uint64_t maxKeySize,
                           const KeyStoreFatalErrorHandler* fatalErrorHandler,
                           std::shared_ptr<KeyComparator> comparator)
    : maxKeySize(maxKeySize)
    , fatalErrorHandler(fatalErrorHandler)
    , comparator(std::move(comparator))
{}

namespace {
// Arena blocks of this size serve small records; a larger record gets a block of its own.
constexpr std::size_t arenaBlockSize = 64 * 1024;
// Room for the entries of a small write taken at once, instead of growing through 1, 2, 4 and 8.
constexpr std::size_t firstEntries = 16;
// How many entries ahead of the one applied its record is fetched into the cache.
constexpr std::size_t prefetchDistance = 4;

// The standard block of the last batch this thread let go, kept for the next batch it starts:
// every small write's batch took a fresh 64 KiB block, and a request of that size also made the
// allocator consolidate its free lists first. At most one block a thread; a batch given up on
// another thread than the one that filled it hands its block to that thread.
thread_local std::unique_ptr<char[]> spareBlock;

std::unique_ptr<char[]> TakeStandardBlock()
{
    if (spareBlock)
    {
        return std::move(spareBlock);
    }
    return std::make_unique_for_overwrite<char[]>(arenaBlockSize);
}
} // namespace

void DbWriteBatch::BlockRelease::operator()(char* block) const
{
    if (standard && !spareBlock)
    {
        spareBlock.reset(block);
        return;
    }
    delete[] block;
}

const DbWriteBatch::Record* DbWriteBatch::Store(KeyStoreOperation operation, const MemRange& key,
                                                const MemRange& value) const
{
    const std::size_t keySize = key.GetSize();
    const std::size_t valueSize = value.GetSize();
    constexpr std::size_t alignment = alignof(Record);
    // Rounded up so that the next record starts aligned.
    const std::size_t size =
        (sizeof(Record) + keySize + valueSize + alignment - 1) / alignment * alignment;
    if (size > arenaLeft)
    {
        const std::size_t blockSize = std::max(size, arenaBlockSize);
        // A small write fills one block; a few block pointers at once spare the list's growth.
        if (arena.empty())
        {
            arena.reserve(4);
        }
        const bool standard = blockSize == arenaBlockSize;
        std::unique_ptr<char[], BlockRelease> block(
            (standard ? TakeStandardBlock() : std::make_unique_for_overwrite<char[]>(blockSize))
                .release(),
            BlockRelease{standard});
        // A failed growth of the list leaves the block with `block`, which lets it go.
        arena.push_back(std::move(block));
        arenaFree = arena.back().get();
        arenaLeft = blockSize;
    }
    auto* record = new (arenaFree) Record{keySize, valueSize, operation};
    char* bytes = arenaFree + sizeof(Record);
    if (keySize != 0)
    {
        std::memcpy(bytes, key.GetBegin(), keySize);
    }
    if (valueSize != 0)
    {
        std::memcpy(bytes + keySize, value.GetBegin(), valueSize);
    }
    arenaFree += size;
    arenaLeft -= size;
    return record;
}

void DbWriteBatch::Append(KeyStoreOperation operation, const MemRange& key, const MemRange& value)
{
    if (entries.capacity() == 0)
    {
        entries.reserve(firstEntries);
    }
    const Record* record = Store(operation, key, value);
    if (normalized && !entries.empty())
    {
        try
        {
            normalized = comparator->Compare(KeyOf(entries.back()), KeyOf(*record)) < 0;
            if (!normalized && ordered && InsertInOrder(record))
            {
                return;
            }
        }
        catch (...)
        {
            // A key the order cannot read fails the batch where it always has, when the batch
            // is sorted before its commit; taking it in only marks the batch unsorted.
            normalized = false;
        }
    }
    entries.push_back(Entry{record, record->keySize});
}

bool DbWriteBatch::InsertInOrder(const Record* record)
{
    const MemRange key = KeyOf(*record);
    const auto position = std::lower_bound(entries.begin(), entries.end(), key,
                                           [this](const Entry& entry, const MemRange& sought) {
                                               return comparator->Compare(KeyOf(entry), sought) < 0;
                                           });
    // A key the batch holds already is left to the ordering, which knows whose bytes and whose
    // operation stay.
    if (comparator->Compare(KeyOf(*position), key) == 0)
    {
        return false;
    }
    entries.insert(position, Entry{record, record->keySize});
    // Once only: a batch built in no order would otherwise be sorted by insertion, one move of
    // its entries per key.
    ordered = false;
    normalized = true;
    return true;
}

// An empty key or value is handed out as an empty range, not a pointer into the arena.
MemRange DbWriteBatch::KeyOf(const Record& record)
{
    return record.keySize == 0 ? MemRange() : MemRange(record.Key(), record.keySize);
}

MemRange DbWriteBatch::KeyOf(const Entry& entry)
{
    return entry.keySize == 0 ? MemRange() : MemRange(entry.record->Key(), entry.keySize);
}

MemRange DbWriteBatch::ValueOf(const Record& record)
{
    return record.valueSize == 0 ? MemRange() : MemRange(record.Value(), record.valueSize);
}

void DbWriteBatch::Normalize() const
{
    ordered = true;
    if (normalized)
    {
        return;
    }
    std::stable_sort(entries.begin(), entries.end(), [this](const Entry& a, const Entry& b) {
        return comparator->Compare(KeyOf(a), KeyOf(b)) < 0;
    });
    // The last operation given for a key is the one kept, under the key bytes given first (keys
    // equal by the comparator may differ in their bytes).
    std::size_t kept = 0;
    std::size_t runStart = 0;
    try
    {
        for (std::size_t index = 0; index < entries.size(); ++index)
        {
            if (index + 1 < entries.size() &&
                comparator->Compare(KeyOf(entries[index]), KeyOf(entries[index + 1])) == 0)
            {
                continue;
            }
            Entry last = entries[index];
            const Entry& first = entries[runStart];
            if (first.record != last.record &&
                (first.keySize != last.keySize ||
                 std::memcmp(first.record->Key(), last.record->Key(), first.keySize) != 0))
            {
                last.record = Store(last.record->operation, KeyOf(first), ValueOf(*last.record));
                last.keySize = first.keySize;
            }
            entries[kept++] = last;
            runStart = index + 1;
        }
    }
    catch (...)
    {
        // The keys kept so far and the runs not reached yet stay, still in order: the next
        // ordering finds the same entries.
        entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(kept),
                      entries.begin() + static_cast<std::ptrdiff_t>(runStart));
        throw;
    }
    entries.resize(kept);
    normalized = true;
}

void DbWriteBatch::Put(const MemRange& key, const MemRange& value)
{
    Append(KeyStoreOperation::Put, key, value);
    ++counters.puts;
}

void DbWriteBatch::Delete(const MemRange& key)
{
    Append(KeyStoreOperation::Delete, key, MemRange());
    ++counters.deletes;
}

void DbWriteBatch::Visit(const Visitor& visitor) const
{
    Normalize();
    for (const Entry& entry : entries)
    {
        visitor(entry.record->operation, KeyOf(entry), ValueOf(*entry.record));
    }
}

std::uint64_t DbWriteBatch::GetCount() const
{
    Normalize();
    return entries.size();
}

void DbWriteBatch::ValidateKey(const MemRange& key) const
{
    if (key.GetSize() == 0)
    {
        THROW_EXCEPTION(std::invalid_argument("Key cannot be empty!"));
    }
    if (key.GetSize() > maxKeySize)
    {
        THROW_EXCEPTION(std::invalid_argument("Key size is too large!"), key.GetSize(), maxKeySize);
    }
}

void DbWriteBatch::ApplyAll()
{
    Normalize();
    for (std::size_t index = 0; index < entries.size(); ++index)
    {
        // In key order the records lie all over the arena: the ones a few puts ahead are fetched
        // while the database works on this one.
        if (index + prefetchDistance < entries.size())
        {
            __builtin_prefetch(entries[index + prefetchDistance].record);
        }
        const Entry& entry = entries[index];
        const MemRange key = KeyOf(entry);
        ValidateKey(key);
        if (entry.record->operation == KeyStoreOperation::Delete)
        {
            ApplyDelete(key);
        }
        else
        {
            ApplyPut(key, ValueOf(*entry.record));
        }
        DEBUG_POINT("DbWriteBatch.ApplyAll");
    }
}

void DbWriteBatch::Commit()
{
    DEBUG_POINT("DbWriteBatch.BeforeBeginTransaction");
    const auto start = SteadyNow();
    ScopedAction addTime([&] { counters.totalCommitTime += ElapsedSince(start); });

    BeginTransaction();
    try
    {
        ApplyAll();
        DEBUG_POINT("DbWriteBatch.BeforeCommitTransaction");
    }
    catch (...)
    {
        AbortTransaction();
        ++counters.aborts;
        counters.puts = 0;
        counters.deletes = 0;
        throw;
    }
    CommitTransaction();
    ++counters.commits;
    entries.clear();
    arena.clear();
    arenaFree = nullptr;
    arenaLeft = 0;
    normalized = true;
    ordered = false;
}
