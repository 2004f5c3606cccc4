#include "BlockStore/Common/AuxDataHelper.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/Tuple/ConstTuple.h"
#include "Common/Tuple/Tuple.h"
#include "Common/Tuple/TupleElement.h"
#include "ObjectLayout/ObjectSerializerParseException.h"

#include <boost/numeric/conversion/cast.hpp>

#include <algorithm>
#include <cstring>
#include <string>

namespace AuxDataHelperLocal {

constexpr std::size_t SignatureSize = 4;

std::uint32_t ReadLittleEndianU32(const char* bytes)
{
    const auto* data = reinterpret_cast<const unsigned char*>(bytes);
    return static_cast<std::uint32_t>(data[0]) | (static_cast<std::uint32_t>(data[1]) << 8) |
           (static_cast<std::uint32_t>(data[2]) << 16) |
           (static_cast<std::uint32_t>(data[3]) << 24);
}

// The current element as a u32, moving past it; `field` names it in the error.
std::uint32_t ReadU32(TupleElementIterator& elements, const char* field)
{
    const TupleElement element = elements.Get();
    if (element.GetType() != TupleElementType::UInt32)
    {
        THROW_EXCEPTION(ObjectLayout::ObjectSerializerParseException(), field);
    }
    elements.Next();
    return static_cast<std::uint32_t>(element.GetWord());
}

// The current element, which must be text, moving past it; `field` names it in the error.
TupleElement ReadText(TupleElementIterator& elements, const char* field)
{
    const TupleElement element = elements.Get();
    if (element.GetType() != TupleElementType::Text)
    {
        THROW_EXCEPTION(ObjectLayout::ObjectSerializerParseException(), field);
    }
    elements.Next();
    return element;
}

// The bytes of a decoded text element, which are those TextAsString copies: a decoded element
// carries its stored length, and no pointer when it is empty.
std::string_view TextView(const TupleElement& element) noexcept
{
    return element.GetWord() == 0 ? std::string_view()
                                  : std::string_view(element.GetPointer(), element.GetWord());
}

// Reads the version, raw-size and count elements and hands each entry's key and value, in
// stored order, to `visit`; returns the raw-size element.
template <typename Visit>
std::uint32_t WalkHeaderDescriptor(TupleElementIterator& elements, const Visit& visit)
{
    const char* const versionError = "Unknown version for deserialization";
    if (ReadU32(elements, versionError) != BlockStore::AuxDataHelper::FormatVersion)
    {
        THROW_EXCEPTION(ObjectLayout::ObjectSerializerParseException(), versionError);
    }
    const std::uint32_t rawSize = ReadU32(elements, "RawSize");
    const std::uint32_t count = ReadU32(elements, "EntryCount");
    for (std::uint32_t i = 0; i < count; ++i)
    {
        const TupleElement key = ReadText(elements, "EntryKey");
        const TupleElement value = ReadText(elements, "EntryValue");
        visit(key, value);
    }
    return rawSize;
}

// The header's elements after the signature; none for an empty area or one without the
// signature. Throws SerializationException for an area of 1 to 3 bytes.
std::optional<ConstTuple> HeaderOf(const MemRange& area)
{
    if (area.IsEmpty())
    {
        return std::nullopt;
    }
    if (area.GetSize() < SignatureSize)
    {
        THROW_EXCEPTION(SerializationException(), area.GetSize(), 0, SignatureSize);
    }
    if (ReadLittleEndianU32(area.GetBegin()) != BlockStore::AuxDataHelper::Signature)
    {
        return std::nullopt;
    }
    return ConstTuple(area.GetBegin() + SignatureSize, area.GetSize() - SignatureSize);
}

} // namespace AuxDataHelperLocal

namespace BlockStore {

MutableBuffer AuxDataHelper::Serialize(const AuxData& entries, std::size_t rawSize)
{
    if (entries.empty())
    {
        return MutableBuffer();
    }
    Tuple header;
    // Room for the whole header up front: grown element by element, the tuple would reallocate
    // and copy itself once for each of them, and every block of a write passes here more than
    // once. A type byte and a length of at most 8 bytes per element bound the overhead.
    constexpr std::size_t ElementOverhead = 9;
    std::size_t bound = 4 * (ElementOverhead + sizeof(std::uint32_t));
    for (const auto& [key, value] : entries)
    {
        bound += key.size() + value.size() + 2 * ElementOverhead;
    }
    header.Reserve(bound);
    // HeaderLen is not known until the tuple is complete; a u32 of the same encoded size holds
    // its place.
    header.Append(TupleElement::FromUInt32(0));
    header.Append(TupleElement::FromUInt32(FormatVersion));
    header.Append(TupleElement::FromUInt32(boost::numeric_cast<std::uint32_t>(rawSize)));
    header.Append(TupleElement::FromUInt32(boost::numeric_cast<std::uint32_t>(entries.size())));
    for (const auto& [key, value] : entries)
    {
        header.Append(TupleElement::FromString(key));
        header.Append(TupleElement::FromString(value));
    }
    header.Set(0, TupleElement::FromUInt32(boost::numeric_cast<std::uint32_t>(header.GetSize())));

    MutableBuffer encoded(AuxDataHelperLocal::SignatureSize + header.GetSize());
    const std::uint32_t signature = Signature;
    const unsigned char signatureBytes[AuxDataHelperLocal::SignatureSize] = {
        static_cast<unsigned char>(signature), static_cast<unsigned char>(signature >> 8),
        static_cast<unsigned char>(signature >> 16), static_cast<unsigned char>(signature >> 24)};
    std::memcpy(encoded.GetData(), signatureBytes, sizeof(signatureBytes));
    std::memcpy(encoded.GetData() + AuxDataHelperLocal::SignatureSize, header.GetData(),
                header.GetSize());
    return encoded;
}

AuxData AuxDataHelper::Parse(const MemRange& area, std::uint32_t* rawSize)
{
    AuxData entries;
    const std::optional<ConstTuple> header = AuxDataHelperLocal::HeaderOf(area);
    if (!header)
    {
        return entries;
    }
    TupleElementIterator elements(*header);
    ReadHeaderLen(elements);
    const std::uint32_t storedRawSize = ReadHeaderDescriptor(elements, entries);
    if (rawSize != nullptr)
    {
        *rawSize = storedRawSize;
    }
    return entries;
}

std::optional<std::string> AuxDataHelper::Find(const MemRange& area, std::string_view key)
{
    std::optional<std::string_view> found;
    FindViews(area, std::span(&key, 1), std::span(&found, 1));
    return found ? std::optional<std::string>(*found) : std::nullopt;
}

void AuxDataHelper::FindViews(const MemRange& area, std::span<const std::string_view> keys,
                              std::span<std::optional<std::string_view>> values)
{
    std::fill(values.begin(), values.end(), std::nullopt);
    const std::optional<ConstTuple> header = AuxDataHelperLocal::HeaderOf(area);
    if (!header)
    {
        return;
    }
    TupleElementIterator elements(*header);
    ReadHeaderLen(elements);
    // Keys are compared where they are stored: every stage reads every block's entries, and a
    // copy of each key it passes costs more than the comparison.
    AuxDataHelperLocal::WalkHeaderDescriptor(
        elements, [&](const TupleElement& entryKey, const TupleElement& value) {
            const std::string_view stored = AuxDataHelperLocal::TextView(entryKey);
            for (std::size_t i = 0; i < keys.size(); ++i)
            {
                // The first value of a key stays, as in Parse.
                if (!values[i] && stored == keys[i])
                {
                    values[i] = AuxDataHelperLocal::TextView(value);
                }
            }
        });
}

std::uint32_t AuxDataHelper::ReadHeaderLen(TupleElementIterator& elements)
{
    const std::uint32_t headerLen = AuxDataHelperLocal::ReadU32(elements, "HeaderLen");
    if (headerLen == 0)
    {
        THROW_EXCEPTION(ObjectLayout::ObjectSerializerParseException(), "HeaderLen");
    }
    return headerLen;
}

std::uint32_t AuxDataHelper::ReadHeaderDescriptor(TupleElementIterator& elements, AuxData& entries)
{
    return AuxDataHelperLocal::WalkHeaderDescriptor(
        elements, [&entries](const TupleElement& key, const TupleElement& value) {
            // The first value of a key stays.
            entries.try_emplace(key.TextAsString(), value.TextAsString());
        });
}

} // namespace BlockStore
