#include "KeyStore/Common/DbWriteBatch.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/ScopedAction.h"
#include "Common/Utils/ClockUtils.h"
#include "DevSupport/DebugPointManager.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

DbWriteBatch::DbWriteBatch(std::uint64_t maxKeySize,
                           const KeyStoreFatalErrorHandler* fatalErrorHandler,
                           std::shared_ptr<KeyComparator> comparator)
    : maxKeySize(maxKeySize)
    , fatalErrorHandler(fatalErrorHandler)
    , comparator(std::move(comparator))
{}

namespace {
// Arena blocks of this size serve small entries; a larger entry gets a block of its own.
constexpr std::size_t arenaBlockSize = 64 * 1024;
} // namespace

const char* DbWriteBatch::Store(const char* data, std::size_t size)
{
    if (size == 0)
    {
        return nullptr;
    }
    if (size > arenaLeft)
    {
        const std::size_t blockSize = std::max(size, arenaBlockSize);
        arena.push_back(std::make_unique_for_overwrite<char[]>(blockSize));
        arenaFree = arena.back().get();
        arenaLeft = blockSize;
    }
    char* stored = arenaFree;
    std::memcpy(stored, data, size);
    arenaFree += size;
    arenaLeft -= size;
    return stored;
}

void DbWriteBatch::Append(KeyStoreOperation operation, const MemRange& key, const MemRange& value)
{
    const std::size_t keySize = key.GetSize();
    const std::size_t valueSize = value.GetSize();
    const char* storedKey = Store(key.GetBegin(), keySize);
    const char* storedValue = Store(value.GetBegin(), valueSize);
    entries.push_back(Entry{operation, storedKey, keySize, storedValue, valueSize});
    if (entries.size() > 1)
    {
        normalized = false;
    }
}

MemRange DbWriteBatch::KeyOf(const Entry& entry) const
{
    return MemRange(entry.key, entry.keySize);
}

MemRange DbWriteBatch::ValueOf(const Entry& entry) const
{
    return MemRange(entry.value, entry.valueSize);
}

void DbWriteBatch::Normalize() const
{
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
    for (std::size_t index = 0; index < entries.size(); ++index)
    {
        if (index + 1 < entries.size() &&
            comparator->Compare(KeyOf(entries[index]), KeyOf(entries[index + 1])) == 0)
        {
            continue;
        }
        Entry last = entries[index];
        last.key = entries[runStart].key;
        last.keySize = entries[runStart].keySize;
        entries[kept++] = last;
        runStart = index + 1;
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
        visitor(entry.operation, KeyOf(entry), ValueOf(entry));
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
    for (const Entry& entry : entries)
    {
        ValidateKey(KeyOf(entry));
        if (entry.operation == KeyStoreOperation::Delete)
        {
            ApplyDelete(KeyOf(entry));
        }
        else
        {
            ApplyPut(KeyOf(entry), ValueOf(entry));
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
}
