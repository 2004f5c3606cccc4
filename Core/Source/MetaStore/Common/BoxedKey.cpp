#include "MetaStore/Common/BoxedKey.h"

BoxedKey::BoxedKey(KeySpace keySpace, const ConstTuple& unboxedKey)
    : tuple(MakeAdaptiveTuple(static_cast<std::uint8_t>(keySpace)) + unboxedKey.GetMemRange())
{
    Rebind();
    space = keySpace;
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
    Rebind();
}

BoxedKey& BoxedKey::operator=(BoxedKey&& other) noexcept
{
    if (this != &other)
    {
        ConstBoxedKey::operator=(std::move(other));
        tuple = std::move(other.tuple);
        Rebind();
    }
    return *this;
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
    Tuple copy;
    copy.Assign(source.GetBoxedKey());
    tuple = std::move(copy);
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
