#include "Metadata/KvHelpers/BasePointerCodec.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/Log/Logger.h"
#include "Metadata/KvHelpers/KvHelperSupport.h"
#include "ObjectLayout/UnsupportedLayoutFeatureException.h"

#include <array>
#include <string>

using namespace KvHelperSupport;

namespace BasePointerCodec {

namespace {

constexpr std::uint8_t SingleObjectTag = 1;
constexpr std::uint8_t HttpTag = 2;

[[noreturn]] void ThrowUnknownType(std::uint64_t type)
{
    THROW_EXCEPTION(
        UnsupportedLayoutFeatureException("Unknown base pointer type: " + std::to_string(type)));
}

MemRange BytesOf(const std::string& bytes)
{
    return MemRange(bytes.data(), bytes.size());
}

} // namespace

Tuple Make(const ObjectLayout::BasePointer& pointer, Form form, std::uint64_t size)
{
    const bool embedded = form == Form::Embedded;
    const TupleElement sizeElement = TupleElement::FromUInt64(size);
    if (const auto* single = std::get_if<ObjectLayout::SingleObjectPointer>(&pointer))
    {
        const std::array<TupleElement, 7> elements = {
            TupleElement::FromUInt8(SingleObjectTag),
            TupleElement::FromMemRange(BytesOf(single->encryptedUrl)),
            TupleElement::FromMemRange(BytesOf(single->encryptedObjectId)),
            TupleElement::FromMemRange(BytesOf(single->iv)),
            TupleElement::FromString(single->checksum),
            embedded ? sizeElement : TupleElement::FromUuid(single->keyId),
            TupleElement::FromUuid(single->keyId)};
        return BuildTuple(std::span(elements.data(), embedded ? 7 : 6), true);
    }
    if (const auto* http = std::get_if<ObjectLayout::HttpPointer>(&pointer))
    {
        const std::array<TupleElement, 3> elements = {
            TupleElement::FromUInt8(HttpTag),
            TupleElement::FromMemRange(BytesOf(http->encryptedUrl)), sizeElement};
        return BuildTuple(std::span(elements.data(), embedded ? 3 : 2), true);
    }
    ThrowUnknownType(pointer.valueless_by_exception() ? 255 : pointer.index());
}

ObjectLayout::BasePointer Parse(const ConstTuple& tuple, Form form)
{
    ElementReader reader(tuple);
    const TupleElement tagElement = reader.Next();
    if (tagElement.GetType() == TupleElementType::Empty)
    {
        return ObjectLayout::NoBasePointer();
    }
    const std::uint8_t tag = LowByte(tagElement);
    if (tag == HttpTag)
    {
        return ObjectLayout::HttpPointer{PayloadString(reader.Next())};
    }
    if (tag == SingleObjectTag)
    {
        ObjectLayout::SingleObjectPointer single;
        single.encryptedUrl = PayloadString(reader.Next());
        single.encryptedObjectId = PayloadString(reader.Next());
        single.iv = PayloadString(reader.Next());
        single.checksum = PayloadString(reader.Next());
        if (form == Form::Embedded)
        {
            reader.Skip();
        }
        single.keyId = reader.Next().AsUuid();
        return single;
    }
    if (tag == 0 && form == Form::Embedded)
    {
        return ObjectLayout::NoBasePointer();
    }
    ThrowUnknownType(tag);
}

void LogUnindexedRecord(const KeyValue& record, const std::exception& error)
{
    // The bytes are printed raw: a malformed record may not even walk as a tuple.
    static const Logger logger("Metadata.LinkedFileIndex");
    logger.Log(LogLevel::Warning, "Unreadable base pointer left without a linked-file record: ",
               TupleElement::FromMemRange(record.key.GetMemRange()).ToString(), " -> ",
               TupleElement::FromMemRange(record.value.GetMemRange()).ToString(), ": ",
               error.what());
}

} // namespace BasePointerCodec
