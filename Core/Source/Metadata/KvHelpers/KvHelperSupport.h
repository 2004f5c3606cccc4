#pragma once

// Small pieces shared by the key/value helpers of every record family; not part of their
// interfaces.

#include "Common/Buffers/BasicMutableBuffer.h"
#include "Common/Buffers/MemRange.h"
#include "Common/Tuple/ConstTuple.h"
#include "Common/Tuple/Tuple.h"
#include "KeyStore/Common/TupleRange.h"
#include "Metadata/KvHelpers/BasicTypes/ElementPayload.h"

#include <cstdint>
#include <string>

namespace KvHelperSupport {

// The low byte of an element's integer value (or length), whatever the element's kind: stored
// records are read without kind checks.
inline std::uint8_t LowByte(const TupleElement& element)
{
    return static_cast<std::uint8_t>(element.GetWord());
}

// Whether the key holds at least three elements with element 0 and element 2 of the given low
// bytes. Walks at most three elements, so a short key is answered, never read past.
// Throws std::out_of_range on corrupt bytes.
bool HasSpaceAndKind(const ConstTuple& key, std::uint8_t space, std::uint8_t kind);

// Whether the key's element 0 has the given low byte; false for the empty key.
bool HasSpace(const ConstTuple& key, std::uint8_t space);

// The range of every key that extends the prefix: (prefix, __min__) to (prefix, __max__).
TupleRange MakePrefixRange(const ConstTuple& prefix);
// The same bytes; the prefix's buffer becomes the begin key instead of being copied.
TupleRange MakePrefixRange(Tuple&& prefix);

// The range of the one key.
TupleRange MakeSingleKeyRange(const ConstTuple& key);

// Makes the buffer hold exactly the bytes. Throws what growing the buffer throws.
void ReplaceContent(BasicMutableBuffer& buffer, const MemRange& bytes);

// A walk that hands out the elements of a tuple one by one. Reading past the last element throws
// std::out_of_range "TupleElementIterator past last element on key:" with the tuple.
class ElementReader
{
public:
    explicit ElementReader(const ConstTuple& tuple) noexcept
        : iterator(tuple)
    {}

    // The next element, decoded.
    TupleElement Next()
    {
        const TupleElement element = iterator.Get();
        iterator.Next();
        return element;
    }

    // Steps over the next element without decoding its payload.
    void Skip()
    {
        if (iterator.IsEnd())
        {
            iterator.Get(); // throws the past-the-end error
        }
        iterator.Next();
    }

    bool IsEnd() const noexcept { return iterator.IsEnd(); }

private:
    TupleElementIterator iterator;
};

} // namespace KvHelperSupport
