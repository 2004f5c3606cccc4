/*
 * Serves named counters from an in-memory map and writes each change through to the consistent key
 * store. Load fills the map from the records and then creates missing defaults. The changing
 * operations require a loaded table, look up the old value with Find and pass it to WriteCounter,
 * which all writes go through.
 */
#include "KeyStore/V3/VersionedKeyStore/AtomicCounterTable.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/Tuple/Tuple.h"
#include "KeyStore/V3/ConsistentKeyStore/ConsistentKeyStoreBase.h"
#include "KeyStore/V3/VersionedKeyStore/KeyHelpers.h"

#include <utility>

namespace V3 {

namespace {

// The cast keeps all 64 bits, so a negative counter survives: -1 is stored as 18446744073709551615
// and Load casts it back to -1.
Tuple MakeCounterValue(std::int64_t value)
{
    return MakeTuple(static_cast<std::uint64_t>(value));
}

} // namespace

AtomicCounterTable::AtomicCounterTable(std::shared_ptr<ConsistentKeyStoreBase> store,
                                       std::unordered_map<std::string, std::int64_t> defaults)
    : store(std::move(store))
    , defaults(std::move(defaults))
{}

void AtomicCounterTable::Load()
{
    loaded = true;
    for (auto iterator = store->GetIterator(KeySpaceMeta::MakeAtomicCounterRange());
         iterator->IsValid(); iterator->MoveNext())
    {
        const std::string name = KeySpaceMeta::GetAtomicCounterName(ConstTuple(iterator->GetKey()));
        const auto value =
            static_cast<std::int64_t>(ConstTuple(iterator->GetValue()).Get(0).ScalarAsUint64());
        counters[name] = value;
    }
    // A stored counter wins over its default: with 3 on record and a default of 10 it stays 3.
    for (const auto& [name, value] : defaults)
    {
        if (!counters.contains(name))
        {
            WriteCounter(name, value);
        }
    }
}

void AtomicCounterTable::WriteCounter(const std::string& name, std::int64_t value,
                                      std::optional<std::int64_t> oldValue)
{
    const Tuple key = KeySpaceMeta::MakeAtomicCounterKey(name);
    const Tuple newTuple = MakeCounterValue(value);
    if (oldValue)
    {
        const Tuple oldTuple = MakeCounterValue(*oldValue);
        store->Put(key.GetMemRange(), newTuple.GetMemRange(), oldTuple.GetMemRange());
    }
    else
    {
        store->Put(key.GetMemRange(), newTuple.GetMemRange(), std::nullopt);
    }
    // Set before Flush: if Flush throws, the map already matches what Put wrote, and the next
    // change names the right old value.
    counters[name] = value;
    store->Flush();
}

std::int64_t AtomicCounterTable::Get(const std::string& name) const
{
    return Find(name).value_or(0);
}

std::int64_t AtomicCounterTable::Exchange(const std::string& name, std::int64_t value)
{
    RequireLoaded();
    const std::optional<std::int64_t> old = Find(name);
    WriteCounter(name, value, old);
    return old.value_or(0);
}

std::int64_t AtomicCounterTable::Increment(const std::string& name, std::int64_t value)
{
    RequireLoaded();
    const std::optional<std::int64_t> old = Find(name);
    std::int64_t sum = 0;
    // At 9223372036854775807 an increment of 1 overflows and throws here, before WriteCounter, so
    // store and map keep the old value.
    if (__builtin_add_overflow(old.value_or(0), value, &sum))
    {
        THROW_EXCEPTION(InvalidArgumentException("The counter would leave the 64-bit range."), name,
                        old.value_or(0), value);
    }
    WriteCounter(name, sum, old);
    return sum;
}

std::int64_t AtomicCounterTable::ClampToMin(const std::string& name, std::int64_t value)
{
    RequireLoaded();
    const std::optional<std::int64_t> old = Find(name);
    // An absent counter counts as 0, so a value of 0 or less creates no record. A counter at 7
    // clamped to 5 returns 7 without a write.
    if (old.value_or(0) >= value)
    {
        return old.value_or(0);
    }
    WriteCounter(name, value, old);
    return value;
}

void AtomicCounterTable::SetNodeIdReservedCount(std::int64_t count)
{
    Exchange(NodeIdReservedCountName, count);
}

// Keeps an absent counter apart from one stored as 0: WriteCounter must name no old value for the
// first and 0 for the second.
std::optional<std::int64_t> AtomicCounterTable::Find(const std::string& name) const
{
    const auto found = counters.find(name);
    if (found == counters.end())
    {
        return std::nullopt;
    }
    return found->second;
}

void AtomicCounterTable::RequireLoaded() const
{
    if (!loaded)
    {
        THROW_EXCEPTION(InvalidStateException("The atomic counter table is not loaded."));
    }
}

} // namespace V3
