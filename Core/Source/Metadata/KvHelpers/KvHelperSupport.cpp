/*
 * Classifies keys by their leading elements, builds key ranges and refills buffers. The key walks
 * test for the end before each decode, so a short key gives false.
 */
#include "Metadata/KvHelpers/KvHelperSupport.h"

namespace KvHelperSupport {

bool HasSpaceAndKind(const ConstTuple& key, std::uint8_t space, std::uint8_t kind)
{
    TupleElementIterator element(key);
    if (element.IsEnd() || LowByte(element.Get()) != space)
    {
        return false;
    }
    element.Next();
    if (element.IsEnd())
    {
        return false;
    }
    element.Next();
    return !element.IsEnd() && LowByte(element.Get()) == kind;
}

bool HasSpace(const ConstTuple& key, std::uint8_t space)
{
    TupleElementIterator element(key);
    return !element.IsEnd() && LowByte(element.Get()) == space;
}

TupleRange MakePrefixRange(const ConstTuple& prefix)
{
    return TupleRange(Tuple(prefix, TupleElement::Min()), Tuple(prefix, TupleElement::Max()));
}

TupleRange MakePrefixRange(Tuple&& prefix)
{
    // The end key is copied from the prefix before Min is appended; in the other order the end key
    // would contain the Min element too.
    Tuple end(prefix, TupleElement::Max());
    prefix.Append(TupleElement::Min());
    return TupleRange(std::move(prefix), std::move(end));
}

TupleRange MakeSingleKeyRange(const ConstTuple& key)
{
    return TupleRange(key, key);
}

void ReplaceContent(BasicMutableBuffer& buffer, const MemRange& bytes)
{
    // The size is set first so that Copy has room; empty input just leaves an empty buffer.
    buffer.SetBufferSize(bytes.GetSize());
    if (bytes.GetSize() != 0)
    {
        buffer.Copy(bytes, 0, bytes.GetSize());
    }
}

} // namespace KvHelperSupport
