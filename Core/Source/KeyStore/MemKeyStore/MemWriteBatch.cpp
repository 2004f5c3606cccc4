#include "KeyStore/MemKeyStore/MemWriteBatch.h"

#include <algorithm>
#include <functional>

MemWriteBatch::MemWriteBatch(std::shared_ptr<KeyComparator> comparator)
    : comparator(std::move(comparator))
{}

void MemWriteBatch::Append(Entry entry)
{
    // A batch that writes the same few keys over and over is put in order now and then, so that
    // it holds at most about twice its distinct keys.
    if (entries.size() >= 2 * ordered + 4096)
    {
        Normalize();
    }
    entries.push_back(std::move(entry));
}

void MemWriteBatch::Put(const MemRange& key, const MemRange& value)
{
    Append({KeyMap::CopyBytes(key), KeyStoreOperation::Put, KeyMap::CopyBytes(value)});
    ++counters.puts;
}

void MemWriteBatch::Delete(const MemRange& key)
{
    Append({KeyMap::CopyBytes(key), KeyStoreOperation::Delete, nullptr});
    ++counters.deletes;
}

void MemWriteBatch::Normalize() const
{
    if (ordered == entries.size())
    {
        return;
    }
    const auto less = [this](const Entry& a, const Entry& b) {
        return comparator->Compare(a.key->GetMemRange(), b.key->GetMemRange()) < 0;
    };
    // Stable: among equal keys the later write stays later, and is the one kept.
    std::stable_sort(entries.begin() + static_cast<std::ptrdiff_t>(ordered), entries.end(), less);
    std::inplace_merge(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(ordered),
                       entries.end(), less);
    std::size_t kept = 0;
    for (std::size_t index = 0; index < entries.size(); ++index)
    {
        if (index + 1 < entries.size() && !less(entries[index], entries[index + 1]))
        {
            continue;
        }
        if (kept != index)
        {
            entries[kept] = std::move(entries[index]);
        }
        ++kept;
    }
    entries.resize(kept);
    ordered = kept;
}

const MemWriteBatch::Entries& MemWriteBatch::GetEntries() const
{
    Normalize();
    return entries;
}

void MemWriteBatch::Visit(const Visitor& visitor) const
{
    if (!visitor)
    {
        throw std::bad_function_call();
    }
    for (const Entry& entry : GetEntries())
    {
        visitor(entry.operation, entry.key->GetMemRange(),
                entry.value != nullptr ? entry.value->GetMemRange() : MemRange());
    }
}

std::uint64_t MemWriteBatch::GetCount() const
{
    return GetEntries().size();
}
