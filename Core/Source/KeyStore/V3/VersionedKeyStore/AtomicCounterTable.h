#pragma once

#include "Node/AtomicCounterBase.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

namespace V3 {

class ConsistentKeyStoreBase;

// Named signed 64-bit counters kept in a consistent key store, one record per counter:
// (0, 6, bytes name) -> (uint64 value), the 64 bits of the signed value. The table holds every
// counter in memory once loaded and writes each change as one commit followed by one flush, so
// a change that returned is durable.
//
// Every write names the value the record held (none for a new record): the checksum layer needs
// it. The in-memory value therefore changes only once the store took the write; after a failed
// write the table still holds what the store holds.
//
// Absent counters read 0. Not thread-safe: used inside the actor that owns the store.
class AtomicCounterTable : public AtomicCounterBase
{
public:
    // The counter that SetNodeIdReservedCount writes.
    static constexpr const char* NodeIdReservedCountName = "NodeIdReservedCount";

    // `defaults`: counters written with their value by Load when they have no record.
    AtomicCounterTable(std::shared_ptr<ConsistentKeyStoreBase> store,
                       std::unordered_map<std::string, std::int64_t> defaults);

    // Reads every counter record, then writes each default that has no record, one by one.
    // Throws AssertionFailedException for a counter key of fewer than three elements and
    // std::out_of_range for a value without element; the counters read before stay, and no
    // default is written. Errors of the store propagate.
    void Load();

    // Writes the counter record, naming `oldValue` as what the record held (none: no record),
    // then flushes. Errors of the store propagate; the in-memory counter changes once the write
    // is committed.
    void WriteCounter(const std::string& name, std::int64_t value,
                      std::optional<std::int64_t> oldValue = std::nullopt);

    // The counter's value; 0 when it has none.
    std::int64_t Get(const std::string& name) const;
    bool IsLoaded() const { return loaded; }

    // The counter takes `value`; returns the value it had.
    std::int64_t Exchange(const std::string& name, std::int64_t value) override;
    // Adds `value`; returns the new value. Throws InvalidArgumentException, writing nothing,
    // when the sum leaves the 64-bit range.
    std::int64_t Increment(const std::string& name, std::int64_t value) override;
    // Raises the counter to `value` when it is lower; returns the counter's value afterwards.
    std::int64_t ClampToMin(const std::string& name, std::int64_t value) override;
    // Stores the count in the counter NodeIdReservedCountName.
    void SetNodeIdReservedCount(std::int64_t count) override;

    // The four operations above throw InvalidStateException before Load: a write would then
    // name no old value for a record that may exist.

private:
    // The counter's value and whether it has a record.
    std::optional<std::int64_t> Find(const std::string& name) const;
    void RequireLoaded() const;

    std::shared_ptr<ConsistentKeyStoreBase> store;
    std::unordered_map<std::string, std::int64_t> defaults;
    std::unordered_map<std::string, std::int64_t> counters;
    bool loaded = false;
};

} // namespace V3
