/*
 * Converts a layout pointer to its stored tuple and back. Encode appends element after element to
 * the caller's buffer, and Decode reads them by index. Both ask HasFields whether offset and size
 * are present, so a change to the element order or to that test must reach both sides.
 */
#include "Metadata/KvHelpers/PointerEncoding.h"

#include "Common/Tuple/TupleElementProto.h"
#include "Metadata/KvHelpers/KvHelperSupport.h"

namespace PointerEncoding {

namespace {

bool HasFields(std::uint8_t type)
{
    return type >= 1 && type <= 3;
}

} // namespace

ConstTuple Encode(const ObjectLayout::Pointer& pointer, Buffer& buffer)
{
    const auto type = static_cast<std::uint8_t>(pointer.type);
    // The running size is also the position of the next element, so the order of these calls is
    // the stored order.
    std::uint64_t size =
        TupleElementProto::InitFixed(buffer.data(), TupleElement::FromUuid(pointer.physId));
    size += TupleElementProto::InitFixed(buffer.data() + size, TupleElement::FromUInt8(type));
    if (HasFields(type))
    {
        size += TupleElementProto::InitFixed(buffer.data() + size,
                                             TupleElement::FromUInt32(pointer.data.offset));
        size += TupleElementProto::InitFixed(buffer.data() + size,
                                             TupleElement::FromUInt32(pointer.data.size));
    }
    size +=
        TupleElementProto::InitFixed(buffer.data() + size, TupleElement::FromVersion(pointer.ver));
    size += TupleElementProto::InitFixed(buffer.data() + size,
                                         TupleElement::FromUInt8(pointer.noData ? 1 : 0));
    return ConstTuple(buffer.data(), size);
}

ObjectLayout::Pointer Decode(const ConstTuple& encoded)
{
    ObjectLayout::Pointer pointer;
    pointer.physId = encoded.Get(0).AsUuid();
    const std::uint8_t type = KvHelperSupport::LowByte(encoded.Get(1));
    pointer.type = static_cast<ObjectLayout::Pointer::Type>(type);
    // Index of the version element, which moves with the type: type 0 gives four elements with ver
    // at 2 and noData at 3, type 2 gives six with ver at 4 and noData at 5.
    std::uint64_t next = 2;
    if (HasFields(type))
    {
        pointer.data.offset = static_cast<std::uint32_t>(encoded.Get(2).GetWord());
        pointer.data.size = static_cast<std::uint32_t>(encoded.Get(3).GetWord());
        next = 4;
    }
    pointer.ver = encoded.Get(next).AsVersion();
    pointer.noData = encoded.Get(next + 1).GetWord() != 0;
    return pointer;
}

} // namespace PointerEncoding
