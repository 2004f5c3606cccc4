#pragma once

#include "Common/BasicTypes/Version.h"
#include "Common/Tuple/Tuple.h"
#include "KeyStore/Common/KeyStoreOperation.h"
#include "KeyStore/Common/TupleRange.h"

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

// A key and its value as views; the bytes belong to whoever produced them.
struct ConstKeyValue
{
    ConstTuple key;
    ConstTuple value;
};

// A key and its value as listings return them; both own their bytes.
struct KeyValue
{
    KeyValue() = default;
    // Copies both views.
    KeyValue(const ConstTuple& key, const ConstTuple& value)
    {
        this->key.Assign(key);
        this->value.Assign(value);
    }
    KeyValue(Tuple&& key, Tuple&& value) noexcept
        : key(std::move(key))
        , value(std::move(value))
    {}
    // Copies the key and the value.
    explicit KeyValue(const ConstKeyValue& record)
        : KeyValue(record.key, record.value)
    {}

    Tuple key;
    Tuple value;
};

// One change of a key: a put (kind Put) or a delete (any other kind), with the version it was
// made at. Its text forms are the key-store library's (KeyValueUpdateFormat.h), which users of
// the tuple-store interface below the key store do not link.
struct KeyValueUpdate
{
    KeyStoreOperation kind = KeyStoreOperation::Put;
    Tuple key;
    Tuple value;
    Version version;
};

// "{<begin>, <end>}", the bounds in the tuple text form.
inline std::string FormatTupleRange(const TupleRange& range)
{
    return "{" + range.begin.ToString() + ", " + range.end.ToString() + "}";
}
inline std::ostream& operator<<(std::ostream& stream, const TupleRange& range)
{
    return stream << FormatTupleRange(range);
}

// The element of `snapshots` whose `id` equals `id`, or the end. The list is normally in
// ascending id order and searched by halving; an element out of order is still found by a scan
// from the front. Info is a snapshot record with a uint32 `id` as its leading field.
template <typename Info>
typename std::vector<Info>::const_iterator FindSnapshotById(std::uint32_t id,
                                                            const std::vector<Info>& snapshots)
{
    if (snapshots.empty())
    {
        return snapshots.end();
    }
    auto found =
        std::lower_bound(snapshots.begin(), snapshots.end(), id,
                         [](const Info& info, std::uint32_t wanted) { return info.id < wanted; });
    if (found != snapshots.end() && found->id == id)
    {
        return found;
    }
    return std::find_if(snapshots.begin(), snapshots.end(),
                        [id](const Info& info) { return info.id == id; });
}
