#include "KeyStore/MemKeyStore/MemWriteBatch.h"

#include <functional>

MemWriteBatch::MemWriteBatch(std::shared_ptr<KeyComparator> comparator)
    : entries(KeyMap::KeyLess{std::move(comparator)})
{}

MemWriteBatch::Entry& MemWriteBatch::FindOrInsert(const MemRange& key)
{
    auto found = entries.lower_bound(key);
    if (found == entries.end() || entries.key_comp()(key, found->first))
    {
        found = entries.emplace_hint(found, KeyMap::CopyBytes(key),
                                     Entry{KeyStoreOperation::Put, nullptr});
    }
    return found->second;
}

void MemWriteBatch::Put(const MemRange& key, const MemRange& value)
{
    auto copy = KeyMap::CopyBytes(value);
    Entry& entry = FindOrInsert(key);
    entry.operation = KeyStoreOperation::Put;
    entry.value = std::move(copy);
    ++counters.puts;
}

void MemWriteBatch::Delete(const MemRange& key)
{
    Entry& entry = FindOrInsert(key);
    entry.operation = KeyStoreOperation::Delete;
    entry.value = nullptr;
    ++counters.deletes;
}

void MemWriteBatch::Visit(const Visitor& visitor) const
{
    if (!visitor)
    {
        throw std::bad_function_call();
    }
    for (const auto& [key, entry] : entries)
    {
        visitor(entry.operation, key->GetMemRange(),
                entry.value != nullptr ? entry.value->GetMemRange() : MemRange());
    }
}

std::uint64_t MemWriteBatch::GetCount() const
{
    return entries.size();
}
