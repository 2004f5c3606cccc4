/*
 * Splits a boxed key into its space and a view of the remaining elements, and compares and prints
 * it by these parts. Parsing records failure in the bad flag, which the accessors turn into an
 * exception through CheckBadValue, while comparison and printing read the fields directly.
 */
#include "MetaStore/Common/ConstBoxedKey.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "MetaStore/Common/BadValueException.h"

#include <ostream>
#include <sstream>

// Each failing path leaves space at 0 and both views empty, which gives bad keys their fixed place
// in Compare. The constructor is noexcept, so an exception escaping the try block would end the
// process.
ConstBoxedKey::ConstBoxedKey(const ConstTuple& tuple) noexcept
{
    if (tuple.IsEmpty())
    {
        bad = true;
        return;
    }
    try
    {
        TupleElementIterator elements(tuple);
        const TupleElement spaceElement = elements.Get();
        if (spaceElement.GetType() != TupleElementType::UInt8)
        {
            bad = true;
            return;
        }
        elements.Next();
        if (!elements.IsEnd() && elements.Get().GetType() != TupleElementType::Empty)
        {
            // The position after one step is where element 1 starts, so the key is the tail of the
            // same bytes: a tuple (space, a, b) gives the key (a, b).
            const std::uint64_t offset = elements.GetPosition();
            key = ConstTuple(tuple.GetData() + offset, tuple.GetSize() - offset);
        }
        boxed = tuple;
        space = static_cast<KeySpace>(spaceElement.GetWord());
    }
    catch (...)
    {
        // Bytes that claim an element beyond the tuple's end.
        boxed = ConstTuple();
        key = ConstTuple();
        bad = true;
    }
}

ConstBoxedKey::ConstBoxedKey(ConstBoxedKey&& other) noexcept
    : boxed(other.boxed)
    , key(other.key)
    , space(other.space)
    , bad(other.bad)
{
    other.boxed = ConstTuple();
    other.key = ConstTuple();
}

ConstBoxedKey& ConstBoxedKey::operator=(ConstBoxedKey&& other) noexcept
{
    // Without this test a self-move would clear the key's own views.
    if (this != &other)
    {
        boxed = other.boxed;
        key = other.key;
        space = other.space;
        bad = other.bad;
        other.boxed = ConstTuple();
        other.key = ConstTuple();
    }
    return *this;
}

void ConstBoxedKey::CheckBadValue() const
{
    if (bad)
    {
        THROW_EXCEPTION(BadValueException());
    }
}

ConstTuple ConstBoxedKey::GetBoxedKey() const
{
    CheckBadValue();
    return boxed;
}

ConstTuple ConstBoxedKey::GetKey() const
{
    CheckBadValue();
    return key;
}

KeySpace ConstBoxedKey::GetSpace() const
{
    CheckBadValue();
    return space;
}

bool ConstBoxedKey::HasNoKey() const
{
    CheckBadValue();
    return key.IsEmpty();
}

int ConstBoxedKey::Compare(const ConstBoxedKey& other) const
{
    if (space != other.space)
    {
        return space < other.space ? -1 : 1;
    }
    return key.Compare(other.key, true);
}

// Stricter than Compare: a bad key and a good key with space 0 and no key compare as 0, yet are
// not equal.
bool operator==(const ConstBoxedKey& left, const ConstBoxedKey& right)
{
    if (left.bad || right.bad)
    {
        return left.bad && right.bad;
    }
    return left.space == right.space && left.key.Compare(right.key, true) == 0;
}

bool operator!=(const ConstBoxedKey& left, const ConstBoxedKey& right)
{
    if (left.bad || right.bad)
    {
        return left.bad != right.bad;
    }
    return !(left == right);
}

void ConstBoxedKey::Print(std::ostream& stream) const
{
    if (bad)
    {
        stream << "(__bad_value__)";
        return;
    }
    stream << '[' << GetKeySpaceName(space) << '|' << static_cast<unsigned>(space) << ']';
    // Parsing looks at no element past the second, so a fault further on can first show here; the
    // space prefix has been written by then and stays in front of the bad-value text.
    try
    {
        stream << key.ToString();
    }
    catch (...)
    {
        stream << "(__bad_value__)";
    }
}

std::string ConstBoxedKey::ToString() const
{
    std::ostringstream stream;
    Print(stream);
    return stream.str();
}

std::ostream& operator<<(std::ostream& stream, const ConstBoxedKey& key)
{
    key.Print(stream);
    return stream;
}
