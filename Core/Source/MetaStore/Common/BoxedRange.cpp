/*
 * Builds closed key ranges from keys, prefixes, plain tuples or byte ranges and converts them back
 * to unboxed or boxed bounds. Apart from ForKey, which fills a default range directly, the
 * factories go through the two-key constructor, which checks the order of the bounds. A reversed
 * range is only logged, so callers still receive it.
 */
#include "MetaStore/Common/BoxedRange.h"

#include "MetaStore/Common/ModuleLogger.h"

#include <ostream>
#include <sstream>

namespace {
MutableBuffer CopyBytes(const ConstTuple& tuple)
{
    return MutableBuffer(tuple.GetMemRange());
}
} // namespace

BoxedRange::BoxedRange(BoxedKey&& beginKey, BoxedKey&& endKey)
    : begin(std::move(beginKey))
    , end(std::move(endKey))
{
    CheckOrder();
}

BoxedRange BoxedRange::FromKeys(const ConstBoxedKey& beginKey, const ConstBoxedKey& endKey)
{
    return BoxedRange(BoxedKey(beginKey), BoxedKey(endKey));
}

BoxedRange BoxedRange::ForKey(const ConstBoxedKey& key)
{
    BoxedRange range;
    range.begin = key;
    range.end = key;
    return range;
}

BoxedRange BoxedRange::ForKey(BoxedKey&& key)
{
    BoxedRange range;
    // Copied before the move below, which takes the key's bytes away.
    range.end = key;
    range.begin = std::move(key);
    return range;
}

BoxedRange BoxedRange::ForKeySpace(KeySpace space)
{
    return BoxedRange(BoxedKey(space, MakeTuple(TupleElement::Min())),
                      BoxedKey(space, MakeTuple(TupleElement::Max())));
}

BoxedRange BoxedRange::ForPrefix(const ConstBoxedKey& prefix)
{
    const ConstTuple boxed = prefix.GetBoxedKey();
    // For the prefix (space, 7) the bounds are (space, 7, Min) and (space, 7, Max), so (space, 7,
    // 1) lies inside and (space, 8) outside.
    return BoxedRange(BoxedKey(Tuple(boxed, TupleElement::Min())),
                      BoxedKey(Tuple(boxed, TupleElement::Max())));
}

BoxedRange BoxedRange::FromTuples(const ConstTuple& beginKey, const ConstTuple& endKey)
{
    return BoxedRange(BoxedKey(KeySpaces::App, beginKey), BoxedKey(KeySpaces::App, endKey));
}

BoxedRange BoxedRange::FromTupleRange(const TupleRange& range, KeySpace space)
{
    return BoxedRange(BoxedKey(space, range.begin), BoxedKey(space, range.end));
}

BoxedRange BoxedRange::FromKeyRange(const KeyRange& range)
{
    // The buffers are only viewed as tuples here; boxing copies their bytes, so the result does
    // not depend on the argument's lifetime.
    return FromTuples(ConstTuple(range.begin.GetMemRange()), ConstTuple(range.end.GetMemRange()));
}

TupleRange BoxedRange::ToTupleRange() const
{
    return TupleRange(begin.GetKey(), end.GetKey());
}

KeyRange BoxedRange::ToKeyRange() const
{
    return KeyRange{CopyBytes(begin.GetKey()), CopyBytes(end.GetKey())};
}

KeyRange BoxedRange::ToBoxedKeyRange() const
{
    return KeyRange{CopyBytes(begin.GetBoxedKey()), CopyBytes(end.GetBoxedKey())};
}

// Runs only at construction: begin and end are public, and later assignments to them are not
// checked.
void BoxedRange::CheckOrder() const
{
    if (!(begin <= end))
    {
        const Logger& logger = GetMetaStoreCommonLogger();
        if (logger.IsEnabled(LogLevel::Warning))
        {
            logger.Log(LogLevel::Warning, "Invalid range: ", *this);
        }
    }
}

void BoxedRange::Print(std::ostream& stream) const
{
    stream << '{' << begin << ", " << end << '}';
}

std::string BoxedRange::ToString() const
{
    std::ostringstream stream;
    Print(stream);
    return stream.str();
}

std::ostream& operator<<(std::ostream& stream, const BoxedRange& range)
{
    range.Print(stream);
    return stream;
}
