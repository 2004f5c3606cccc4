#pragma once

// The payloads of stored elements, as the key/value helpers of every record family read them
// (KvHelperSupport.h brings them along). They sit with the codec of plain values, which reads its
// text values through them and builds on the foundation alone.

#include "Common/Buffers/MemRange.h"
#include "Common/Tuple/ConstTuple.h"
#include "Common/Tuple/TupleElement.h"

#include <string>

namespace KvHelperSupport {

// The payload bytes of a text, bytes or sub-tuple element; empty for every other kind. Stored
// records are read without kind checks, and a scalar, id or UUID element keeps its value where a
// payload element keeps its pointer: taking that as a pointer would read arbitrary memory.
inline MemRange Payload(const TupleElement& element)
{
    switch (element.GetType())
    {
    case TupleElementType::Text:
    case TupleElementType::Tuple:
    case TupleElementType::Bytes:
        return element.AsMemRange();
    default:
        return MemRange();
    }
}

// A copy of the payload bytes of a text, bytes or sub-tuple element; empty for other kinds.
inline std::string PayloadString(const TupleElement& element)
{
    const MemRange bytes = Payload(element);
    return bytes.GetSize() == 0 ? std::string() : std::string(bytes.GetData(), bytes.GetSize());
}

// The payload of a sub-tuple (or any payload) element as a tuple view; the empty tuple for other
// kinds.
inline ConstTuple AsTuple(const TupleElement& element)
{
    return ConstTuple(Payload(element));
}

} // namespace KvHelperSupport
