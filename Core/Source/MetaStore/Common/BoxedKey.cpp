#include "MetaStore/Common/BoxedKey.h"

#include <array>
#include <cstddef>
#include <limits>

namespace {
// The encoded space element of every key space, made once: a key built from a space and an
// unboxed key then costs one allocation, not a second one for its space element alone.
const ConstTuple& GetSpaceElement(KeySpace space)
{
    using Elements = std::array<Tuple, std::numeric_limits<std::uint8_t>::max() + 1>;
    static const Elements elements = [] {
        Elements made;
        for (std::size_t index = 0; index < made.size(); ++index)
        {
            made[index] = MakeAdaptiveTuple(static_cast<std::uint8_t>(index));
        }
        return made;
    }();
    return elements[static_cast<std::uint8_t>(space)];
}
} // namespace

BoxedKey::BoxedKey(KeySpace keySpace, const ConstTuple& unboxedKey)
    : tuple(GetSpaceElement(keySpace) + unboxedKey.GetMemRange())
{
    Rebind();
    space = keySpace;
}

MemRange BoxedKey::GetSpacePrefix(KeySpace space)
{
    return GetSpaceElement(space).GetMemRange();
}

BoxedKey::BoxedKey(const ConstBoxedKey& source)
{
    CopyFrom(source);
}

BoxedKey::BoxedKey(const ConstTuple& tuple)
{
    CopyFrom(ConstBoxedKey(tuple));
}

BoxedKey::BoxedKey(Tuple&& source) noexcept
    : tuple(std::move(source))
{
    Rebind();
    bad = tuple.IsEmpty() || bad;
}

BoxedKey::BoxedKey(const BoxedKey& other)
    : ConstBoxedKey()
{
    CopyFrom(other);
}

BoxedKey& BoxedKey::operator=(const BoxedKey& other)
{
    if (this != &other)
    {
        CopyFrom(other);
    }
    return *this;
}

BoxedKey& BoxedKey::operator=(const ConstBoxedKey& other)
{
    if (this != &other)
    {
        CopyFrom(other);
    }
    return *this;
}

BoxedKey::BoxedKey(BoxedKey&& other) noexcept
    : ConstBoxedKey(std::move(other))
    , tuple(std::move(other.tuple))
{
    KeepOrRebindViews();
}

BoxedKey& BoxedKey::operator=(BoxedKey&& other) noexcept
{
    if (this != &other)
    {
        ConstBoxedKey::operator=(std::move(other));
        tuple = std::move(other.tuple);
        KeepOrRebindViews();
    }
    return *this;
}

void BoxedKey::KeepOrRebindViews() noexcept
{
    // A moved tuple keeps its block, so the views taken over still point into the bytes this key
    // now owns, and parsing them again (every query range moves its keys two or three times)
    // would only find the same views.
    if (boxed.GetData() != tuple.GetData() || boxed.GetSize() != tuple.GetSize())
    {
        Rebind();
    }
}

void BoxedKey::CopyFrom(const ConstBoxedKey& source)
{
    if (source.IsBad())
    {
        tuple = Tuple();
        ConstBoxedKey::operator=(ConstBoxedKey());
        bad = true;
        return;
    }
    // Into the bytes this key owns already when they are large enough (Assign also takes a view
    // into them): a key assigned over and over, as a recycled entry of a bounded list is, then
    // allocates nothing.
    tuple.Assign(source.GetBoxedKey());
    Rebind();
    space = source.GetSpace();
}

void BoxedKey::Rebind() noexcept
{
    if (tuple.IsEmpty())
    {
        // A key without bytes: default, moved-from or copied from a bad key.
        boxed = ConstTuple();
        key = ConstTuple();
        return;
    }
    ConstBoxedKey::operator=(ConstBoxedKey(static_cast<const ConstTuple&>(tuple)));
}
