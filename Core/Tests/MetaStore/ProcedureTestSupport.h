#pragma once

// Test support for the stored-procedure tests: stage iterators over fixed lists of records and a
// manual steady clock.

#include "Common/Time/TimeProvider.h"
#include "Common/Tuple/Tuple.h"
#include "MetaStore/Common/BoxedKeyValue.h"
#include "MetaStore/Common/Iterators/StageIterator.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace ProcedureTest {

// A steady clock that moves only when told.
class ManualClock : public TimeProvider
{
public:
    std::chrono::steady_clock::time_point Now() override { return now; }

    void Advance(std::chrono::milliseconds elapsed) { now += elapsed; }

    std::chrono::steady_clock::time_point now{std::chrono::hours(1000)};
};

// An App record with the key (text) and value (text), optionally with a state and a store time.
inline BoxedKeyValue Record(const std::string& key, const std::string& value = "v",
                            std::optional<std::uint8_t> state = std::nullopt,
                            std::optional<Version> storeTime = std::nullopt,
                            KeySpace space = KeySpaces::App)
{
    BoxedKeyValue record = BoxedKeyValue::Make(space, MakeTuple(key), MakeTuple(value));
    if (storeTime)
    {
        record.value.SetSTime(*storeTime);
    }
    if (state)
    {
        record.value.SetState(*state);
    }
    return record;
}

// Records "k00", "k01", ... each with the value "v".
inline std::vector<BoxedKeyValue> Records(std::size_t count)
{
    std::vector<BoxedKeyValue> records;
    for (std::size_t i = 0; i < count; ++i)
    {
        records.push_back(Record((i < 10 ? "k0" : "k") + std::to_string(i)));
    }
    return records;
}

inline BoxedKey AppKey(const std::string& key)
{
    return BoxedKey(KeySpaces::App, MakeTuple(key));
}

// A forward stage iterator over a list of records; can report that its source held more.
class ListIterator : public StageIterator
{
public:
    explicit ListIterator(std::vector<BoxedKeyValue> records, bool more = false)
        : records(std::move(records))
        , more(more)
    {}

    bool IsValid() const override { return position < records.size(); }
    bool HasMore() const override { return more; }
    bool IsBypassed() const override { return false; }
    ConstBoxedKey GetKey() const override { return records.at(position).key; }
    ConstBoxedValue GetValue() const override { return records.at(position).value; }
    void MoveFirst() override { position = 0; }
    void MoveNext() override { ++position; }
    std::int32_t GetTag() const override { return 7; }
    void SetBypassed(bool) override {}

    std::vector<BoxedKeyValue> records;
    std::size_t position = 0;
    bool more;
};

// The text form of a tuple.
inline std::string Text(const ConstTuple& tuple)
{
    std::ostringstream stream;
    stream << tuple;
    return stream.str();
}

// The unboxed keys of a stage iterator's records, as texts, from its first record.
inline std::vector<std::string> Keys(StageIterator& iterator)
{
    std::vector<std::string> keys;
    for (iterator.MoveFirst(); iterator.IsValid(); iterator.MoveNext())
    {
        keys.push_back(iterator.GetKey().GetKey().Get(0).TextAsString());
    }
    return keys;
}

} // namespace ProcedureTest
