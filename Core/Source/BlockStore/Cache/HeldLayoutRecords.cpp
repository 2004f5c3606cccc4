/*
 * Turns held layout records into key-value tuples and back, and keeps no copy of them in memory.
 * Write splits a change into a kind number and its serialized bytes, and Parse joins the two
 * again, so both must agree on the order and types of the five value elements. ReadAll parses
 * record by record, so one that fails does not stop the rest.
 */
#include "BlockStore/Cache/HeldLayoutRecords.h"

#include "BlockStore/Cache/CacheRecords.h"
#include "Common/Tuple/Tuple.h"

#include <exception>
#include <stdexcept>
#include <utility>

namespace BlockStore {

namespace HeldLayoutRecordsLocal {

constexpr std::string_view prefix = CacheRecords::heldLayoutPrefix;
constexpr std::uint8_t form = 1;

Tuple KeyOf(const FileId& file)
{
    return MakeTuple(prefix, file);
}

// Throws std::exception for a record that is not of this form.
HeldLayoutRecords::Record Parse(const ConstTuple& key, const ConstTuple& value)
{
    using CacheRecords::HasElement;
    // The order matters: each element's type is checked before its value is used, here for the
    // form number and below for the rest.
    if (!HasElement(key, 1, TupleElementType::Version) ||
        !HasElement(value, 0, TupleElementType::UInt8) || value.Get(0).GetWord() != form ||
        !HasElement(value, 1, TupleElementType::Bytes) ||
        !HasElement(value, 2, TupleElementType::UInt8) ||
        !HasElement(value, 3, TupleElementType::Bytes) ||
        !HasElement(value, 4, TupleElementType::UInt64))
    {
        throw std::invalid_argument("not a held layout record");
    }
    HeldLayoutRecords::Record record;
    record.file = key.Get(1).AsFileId();
    record.layout = value.Get(1).TextAsString();
    const std::uint64_t kind = value.Get(2).GetWord();
    if (kind > 2)
    {
        throw std::invalid_argument("unknown change kind");
    }
    if (kind != 0)
    {
        record.change = FileMetadataOperation::Deserialize(value.Get(3).TextAsString());
        // The serialized bytes always carry truncate as false, so the flag is restored from the
        // kind: 1 gives false, 2 gives true.
        record.change->truncate = kind == 2;
    }
    record.newestTime = value.Get(4).GetWord();
    if (record.layout.empty())
    {
        throw std::invalid_argument("empty layout");
    }
    return record;
}

} // namespace HeldLayoutRecordsLocal

HeldLayoutRecords::HeldLayoutRecords(std::shared_ptr<KeyStore> store)
    : store(std::move(store))
{}

void HeldLayoutRecords::Write(const Record& record)
{
    std::string change;
    std::uint8_t kind = 0;
    if (record.change)
    {
        // Works on a copy because the flag is cleared before serializing, while the caller's
        // record must keep it. A truncation is thus stored as kind 2 with the bytes of a plain
        // change.
        FileMetadataOperation plain = *record.change;
        plain.truncate = false;
        change = plain.Serialize();
        kind = record.change->truncate ? 2 : 1;
    }
    const Tuple value = MakeTuple(HeldLayoutRecordsLocal::form,
                                  MemRange(record.layout.data(), record.layout.size()), kind,
                                  MemRange(change.data(), change.size()), record.newestTime);
    store->Put(HeldLayoutRecordsLocal::KeyOf(record.file).GetMemRange(), value.GetMemRange());
}

void HeldLayoutRecords::Erase(const FileId& file)
{
    store->Delete(HeldLayoutRecordsLocal::KeyOf(file).GetMemRange());
}

std::vector<HeldLayoutRecords::Record>
HeldLayoutRecords::ReadAll(std::vector<std::string>& damaged) const
{
    std::vector<Record> records;
    // The bounds leave the second element open to any type, so a key without a proper file id is
    // still visited and reported.
    const KeyRange all =
        CacheRecords::MakeRange(MakeTuple(HeldLayoutRecordsLocal::prefix, TupleElement::Min()),
                                MakeTuple(HeldLayoutRecordsLocal::prefix, TupleElement::Max()));
    for (auto entry = store->GetIterator(all); entry->IsValid(); entry->MoveNext())
    {
        // Built outside the try block because the handler needs the key for its text.
        const ConstTuple key(entry->GetKey());
        try
        {
            // Parse throws before anything is appended, so a damaged record leaves no half-filled
            // entry in the result.
            records.push_back(HeldLayoutRecordsLocal::Parse(key, ConstTuple(entry->GetValue())));
        }
        catch (const std::exception&)
        {
            damaged.push_back(key.ToString());
        }
    }
    return records;
}

} // namespace BlockStore
