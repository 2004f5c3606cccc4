#include "KeyStore/V3/ConsistentKeyStore/ConsistentWriteBatch.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"

#include <cstring>
#include <functional>
#include <iterator>

namespace V3 {

namespace {

// Both none, or both present with the same bytes (two empty values are equal).
bool SameOldValue(bool keptPresent, const MemRange& kept, const OptionalValue& given)
{
    if (!keptPresent || !given)
    {
        return !keptPresent && !given;
    }
    return kept.GetSize() == given->GetSize() &&
           (kept.GetSize() == 0 ||
            std::memcmp(kept.GetBegin(), given->GetBegin(), given->GetSize()) == 0);
}

} // namespace

bool ConsistentWriteBatch::KeyLess::operator()(const MemRange& a, const MemRange& b) const
{
    return comparator->Compare(a, b) < 0;
}

ConsistentWriteBatch::ConsistentWriteBatch(std::shared_ptr<WriteBatch> batch,
                                           std::shared_ptr<KeyComparator> comparator)
    : batch(std::move(batch))
    , oldValues(KeyLess{std::move(comparator)}, &arena)
{}

MemRange ConsistentWriteBatch::Keep(const MemRange& bytes)
{
    if (bytes.GetSize() == 0)
    {
        return MemRange();
    }
    auto* copy = static_cast<char*>(arena.allocate(bytes.GetSize(), 1));
    std::memcpy(copy, bytes.GetBegin(), bytes.GetSize());
    return MemRange(copy, bytes.GetSize());
}

std::pair<ConsistentWriteBatch::OldValues::iterator, bool>
ConsistentWriteBatch::FindOrInsert(const MemRange& key, const OptionalValue& oldValue)
{
    // Comparing keys in the store's order is most of what a commit spends. A writer adds a few
    // runs of ascending keys, interleaved (a versioned transaction: old records, their index
    // records, new records, new index records): a key that falls right after the end of one run
    // is placed there with two comparisons instead of a descent of the tree.
    const KeyComparator& order = *oldValues.key_comp().comparator;
    for (std::size_t index = 0; index < fingerCount; ++index)
    {
        const auto finger = fingers[index];
        const int atFinger = order.Compare(key, finger->first);
        if (atFinger == 0)
        {
            return {finger, false};
        }
        if (atFinger < 0)
        {
            continue;
        }
        const auto after = std::next(finger);
        const int atAfter = after == oldValues.end() ? -1 : order.Compare(key, after->first);
        if (atAfter == 0)
        {
            return {after, false};
        }
        if (atAfter < 0)
        {
            fingers[index] = Insert(after, key, oldValue);
            return {fingers[index], true};
        }
    }
    const auto position = oldValues.lower_bound(key);
    if (position != oldValues.end() && order.Compare(key, position->first) == 0)
    {
        return {position, false};
    }
    const auto inserted = Insert(position, key, oldValue);
    // A new run: it takes a free finger, or the one given out longest ago.
    if (fingerCount < fingers.size())
    {
        fingers[fingerCount++] = inserted;
    }
    else
    {
        fingers[nextFinger] = inserted;
        nextFinger = (nextFinger + 1) % fingers.size();
    }
    return {inserted, true};
}

ConsistentWriteBatch::OldValues::iterator
ConsistentWriteBatch::Insert(OldValues::const_iterator hint, const MemRange& key,
                             const OptionalValue& oldValue)
{
    OldValue kept;
    if (oldValue)
    {
        kept = OldValue{Keep(*oldValue), true};
    }
    return oldValues.emplace_hint(hint, Keep(key), kept);
}

void ConsistentWriteBatch::Erase(OldValues::iterator entry)
{
    for (std::size_t index = 0; index < fingerCount; ++index)
    {
        if (fingers[index] == entry)
        {
            fingers[index] = fingers[--fingerCount];
            nextFinger = 0;
            break;
        }
    }
    oldValues.erase(entry);
}

void ConsistentWriteBatch::Put(const MemRange& key, const MemRange& value,
                               const OptionalValue& oldValue)
{
    auto [entry, inserted] = FindOrInsert(key, oldValue);
    if (!inserted && oldValue)
    {
        if (!entry->second.present)
        {
            THROW_EXCEPTION(
                AssertionFailedException("Conflicting operations in write batch (put)!"));
        }
        if (!SameOldValue(entry->second.present, entry->second.bytes, oldValue))
        {
            THROW_EXCEPTION(AssertionFailedException(
                "Passed two different old values for the same key in put operation!"));
        }
    }
    try
    {
        batch->Put(key, value);
    }
    catch (...)
    {
        if (inserted)
        {
            Erase(entry);
        }
        throw;
    }
}

void ConsistentWriteBatch::Delete(const MemRange& key, const OptionalValue& oldValue)
{
    auto [entry, inserted] = FindOrInsert(key, oldValue);
    if (!inserted && !SameOldValue(entry->second.present, entry->second.bytes, oldValue))
    {
        THROW_EXCEPTION(
            AssertionFailedException("Conflicting operations in write batch (delete)!"));
    }
    // Also when the key is known already: an earlier put of the key in this batch must give way
    // to the delete.
    try
    {
        batch->Delete(key);
    }
    catch (...)
    {
        if (inserted)
        {
            Erase(entry);
        }
        throw;
    }
}

std::uint64_t ConsistentWriteBatch::GetCount() const
{
    return batch->GetCount();
}

void ConsistentWriteBatch::Visit(const Visitor& visitor) const
{
    if (!visitor)
    {
        throw std::bad_function_call();
    }
    // The batch visits its keys in the comparator's order, as the map holds them, and every key
    // of the map is in the batch: walking both side by side finds a key's old value with one
    // comparison. The search is left for keys the walk does not meet in that order.
    auto next = oldValues.begin();
    const KeyComparator& order = *oldValues.key_comp().comparator;
    batch->Visit([&](KeyStoreOperation operation, const MemRange& key, const MemRange& value) {
        auto found = oldValues.end();
        if (next != oldValues.end() && order.Compare(key, next->first) == 0)
        {
            found = next;
        }
        else
        {
            found = oldValues.find(key);
        }
        if (found != oldValues.end())
        {
            next = std::next(found);
        }
        OptionalValue oldValue;
        if (found != oldValues.end() && found->second.present)
        {
            oldValue = found->second.bytes;
        }
        OptionalValue newValue;
        if (operation == KeyStoreOperation::Put)
        {
            newValue = value;
        }
        visitor(operation, key, newValue, oldValue);
    });
}

} // namespace V3
