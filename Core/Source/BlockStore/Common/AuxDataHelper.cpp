#include "BlockStore/Common/AuxDataHelper.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/Tuple/ConstTuple.h"
#include "Common/Tuple/Tuple.h"
#include "Common/Tuple/TupleElement.h"
#include "ObjectLayout/ObjectSerializerParseException.h"

#include <boost/numeric/conversion/cast.hpp>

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

std::string ReadText(TupleElementIterator& elements, const char* field)
{
    const TupleElement element = elements.Get();
    if (element.GetType() != TupleElementType::Text)
    {
        THROW_EXCEPTION(ObjectLayout::ObjectSerializerParseException(), field);
    }
    elements.Next();
    return element.TextAsString();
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
    if (area.IsEmpty())
    {
        return entries;
    }
    if (area.GetSize() < AuxDataHelperLocal::SignatureSize)
    {
        THROW_EXCEPTION(SerializationException(), area.GetSize(), 0,
                        AuxDataHelperLocal::SignatureSize);
    }
    if (AuxDataHelperLocal::ReadLittleEndianU32(area.GetBegin()) != Signature)
    {
        return entries;
    }
    const ConstTuple header(area.GetBegin() + AuxDataHelperLocal::SignatureSize,
                            area.GetSize() - AuxDataHelperLocal::SignatureSize);
    TupleElementIterator elements(header);
    ReadHeaderLen(elements);
    const std::uint32_t storedRawSize = ReadHeaderDescriptor(elements, entries);
    if (rawSize != nullptr)
    {
        *rawSize = storedRawSize;
    }
    return entries;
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
    const char* const versionError = "Unknown version for deserialization";
    if (AuxDataHelperLocal::ReadU32(elements, versionError) != FormatVersion)
    {
        THROW_EXCEPTION(ObjectLayout::ObjectSerializerParseException(), versionError);
    }
    const std::uint32_t rawSize = AuxDataHelperLocal::ReadU32(elements, "RawSize");
    const std::uint32_t count = AuxDataHelperLocal::ReadU32(elements, "EntryCount");
    for (std::uint32_t i = 0; i < count; ++i)
    {
        std::string key = AuxDataHelperLocal::ReadText(elements, "EntryKey");
        std::string value = AuxDataHelperLocal::ReadText(elements, "EntryValue");
        // The first value of a key stays.
        entries.emplace(std::move(key), std::move(value));
    }
    return rawSize;
}

} // namespace BlockStore
