/*
 * Makes and reads the base pointer embedded as one element of a metadata value. EmbeddedTuple
 * first turns the element into a tuple, with an empty one standing for no pointer, and each reader
 * handles that case before touching any element. Full conversion goes through BasePointerCodec,
 * while GetType and GetSize read single elements without decoding the pointer.
 */
#include "Metadata/KvHelpers/V10/BasePointerHelper.h"

#include "DevSupport/DebugPointManager.h"
#include "Metadata/KvHelpers/BasePointerCodec.h"
#include "Metadata/KvHelpers/KvHelperSupport.h"

using namespace KvHelperSupport;

namespace V10::BasePointerHelper {

namespace {

// The embedded tuple of the element; empty for __empty__.
ConstTuple EmbeddedTuple(const TupleElement& element)
{
    return element.GetType() == TupleElementType::Empty ? ConstTuple() : AsTuple(element);
}

} // namespace

std::optional<Tuple> Make(const ObjectLayout::BasePointer& pointer, std::uint64_t size)
{
    if (std::holds_alternative<ObjectLayout::NoBasePointer>(pointer))
    {
        return std::nullopt;
    }
    return BasePointerCodec::Make(pointer, BasePointerCodec::Form::Embedded, size);
}

ObjectLayout::BasePointer ParseBasePointer(const TupleElement& element)
{
    const ConstTuple embedded = EmbeddedTuple(element);
    if (embedded.IsEmpty())
    {
        return ObjectLayout::NoBasePointer();
    }
    DEBUG_POINT("BasePointerHelper.ParseBasePointer");
    return BasePointerCodec::Parse(embedded, BasePointerCodec::Form::Embedded);
}

std::uint64_t GetType(const TupleElement& element)
{
    const ConstTuple embedded = EmbeddedTuple(element);
    return embedded.IsEmpty() ? 0 : embedded.Get(0).GetWord();
}

std::uint64_t GetSize(const TupleElement& element)
{
    // An empty tuple gives type 0 here, so the reads below happen only for tags that have a size.
    const std::uint64_t type = GetType(element);
    if (type == 2)
    {
        return EmbeddedTuple(element).Get(2).GetWord();
    }
    if (type == 1)
    {
        // Tag 1 stores four elements between the tag and the size, tag 2 only one, hence index 5
        // against 2.
        return EmbeddedTuple(element).Get(5).GetWord();
    }
    return 0;
}

} // namespace V10::BasePointerHelper
