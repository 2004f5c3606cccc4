#include "KeyStore/Common/DbWriteBatch.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/ScopedAction.h"
#include "Common/Utils/ClockUtils.h"
#include "DevSupport/DebugPointManager.h"

#include <stdexcept>

DbWriteBatch::DbWriteBatch(std::uint64_t maxKeySize,
                           const KeyStoreFatalErrorHandler* fatalErrorHandler,
                           std::shared_ptr<KeyComparator> comparator)
    : maxKeySize(maxKeySize)
    , fatalErrorHandler(fatalErrorHandler)
    , entries(KeyLess{std::move(comparator)})
{}

DbWriteBatch::Entry& DbWriteBatch::FindOrInsert(const MemRange& key)
{
    auto found = entries.lower_bound(key);
    if (found == entries.end() || entries.key_comp()(key, found->first))
    {
        found = entries.emplace_hint(found, MutableBuffer(key),
                                     Entry{KeyStoreOperation::Put, MutableBuffer()});
    }
    return found->second;
}

void DbWriteBatch::Put(const MemRange& key, const MemRange& value)
{
    MutableBuffer copy(value);
    Entry& entry = FindOrInsert(key);
    entry.operation = KeyStoreOperation::Put;
    entry.value = std::move(copy);
    ++counters.puts;
}

void DbWriteBatch::Delete(const MemRange& key)
{
    Entry& entry = FindOrInsert(key);
    entry.operation = KeyStoreOperation::Delete;
    entry.value.Clear();
    ++counters.deletes;
}

void DbWriteBatch::Visit(const Visitor& visitor) const
{
    for (const auto& [key, entry] : entries)
    {
        visitor(entry.operation, key.GetMemRange(), entry.value.GetMemRange());
    }
}

std::uint64_t DbWriteBatch::GetCount() const
{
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
    for (const auto& [key, entry] : entries)
    {
        ValidateKey(key.GetMemRange());
        if (entry.operation == KeyStoreOperation::Delete)
        {
            ApplyDelete(key.GetMemRange());
        }
        else
        {
            ApplyPut(key.GetMemRange(), entry.value.GetMemRange());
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
}
