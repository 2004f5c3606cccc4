/*
 * Translates between the key store's raw bytes and the counters and tuples of the records. The
 * signed counter helpers go through the unsigned ones, so both share one 8-byte format, and errors
 * from the store pass through to the caller.
 */
#include "BlockStore/Cache/CacheRecords.h"

#include <cstring>
#include <optional>

namespace BlockStore::CacheRecords {

Tuple FixedKey(std::string_view prefix, std::uint8_t index)
{
    return MakeTuple(prefix, index);
}

KeyRange MakeRange(const ConstTuple& first, const ConstTuple& last)
{
    return KeyRange{MutableBuffer(first.GetMemRange()), MutableBuffer(last.GetMemRange())};
}

std::uint64_t DecodeCounter(const MemRange& value)
{
    return value.Read<std::uint64_t>(0);
}

std::uint64_t ReadCounter(const KeyStore& store, const ConstTuple& key)
{
    MutableBuffer value;
    return DecodeCounter(store.Get(key.GetMemRange(), &value));
}

std::int64_t ReadSignedCounter(const KeyStore& store, const ConstTuple& key)
{
    // The cast undoes the one in WriteSignedCounter: -1 is stored as eight 0xFF bytes and reads
    // back as -1.
    return static_cast<std::int64_t>(ReadCounter(store, key));
}

void WriteCounter(KeyStore& store, const ConstTuple& key, std::uint64_t value)
{
    char bytes[sizeof(value)];
    std::memcpy(bytes, &value, sizeof(value));
    store.Put(key.GetMemRange(), MemRange(bytes, sizeof(bytes)));
}

void WriteSignedCounter(KeyStore& store, const ConstTuple& key, std::int64_t value)
{
    WriteCounter(store, key, static_cast<std::uint64_t>(value));
}

Tuple ReadValue(const KeyStore& store, const ConstTuple& key)
{
    Tuple value;
    const MemRange read = store.Get(key.GetMemRange(), &value.GetBuffer());
    // The store fills the tuple's buffer directly, so the tuple must be told how many bytes are
    // valid.
    value.SetSize(read.GetSize());
    return value;
}

bool TryReadValue(const KeyStore& store, const ConstTuple& key, Tuple& value)
{
    // Reading into a local tuple keeps the caller's value untouched on a miss.
    Tuple read;
    const std::optional<MemRange> found = store.TryGet(key.GetMemRange(), &read.GetBuffer());
    if (!found)
    {
        return false;
    }
    read.SetSize(found->GetSize());
    value = std::move(read);
    return true;
}

bool HasElement(const ConstTuple& tuple, std::uint64_t index, TupleElementType type)
{
    // The count is checked first, so Get is not called with an index past the end.
    return index < tuple.Count() && tuple.Get(index).GetType() == type;
}

} // namespace BlockStore::CacheRecords
