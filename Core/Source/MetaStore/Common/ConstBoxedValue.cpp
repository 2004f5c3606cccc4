/*
 * Reads the user's value and its version data out of one tuple on demand. The constructor checks
 * only that element 0 is a sub-tuple; the types of the later elements are checked when a getter
 * reads them. A value that is not flagged bad can therefore still throw from GetSTime, GetMTime or
 * GetState, and Print guards against that.
 */
#include "MetaStore/Common/ConstBoxedValue.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "MetaStore/Common/BadValueException.h"

#include <cstring>
#include <ostream>
#include <sstream>

void PrintOptionalTime(std::ostream& stream, const std::optional<Version>& time)
{
    if (time)
    {
        stream << *time;
    }
    else
    {
        stream << "__not_set__";
    }
}

ConstBoxedValue::ConstBoxedValue(const ConstTuple& tuple) noexcept
{
    if (tuple.IsEmpty())
    {
        bad = true;
        return;
    }
    try
    {
        const TupleElement first = tuple.Get(0);
        if (first.GetType() != TupleElementType::Tuple)
        {
            bad = true;
            return;
        }
        // Set only after the check, so a bad value keeps its defaults: empty and without bytes.
        value = tuple;
        empty = false;
    }
    catch (...)
    {
        bad = true;
    }
}

ConstBoxedValue::ConstBoxedValue(ConstBoxedValue&& other) noexcept
    : bad(other.bad)
    , empty(other.empty)
    , value(other.value)
{
    // Unlike a moved-from ConstBoxedKey, the source turns bad, so its accessors throw instead of
    // reporting an absent value.
    other.bad = true;
    other.empty = true;
    other.value = ConstTuple();
}

ConstBoxedValue& ConstBoxedValue::operator=(ConstBoxedValue&& other) noexcept
{
    if (this != &other)
    {
        bad = other.bad;
        empty = other.empty;
        value = other.value;
        other.bad = true;
        other.empty = true;
        other.value = ConstTuple();
    }
    return *this;
}

void ConstBoxedValue::CheckBadValue() const
{
    if (bad)
    {
        THROW_EXCEPTION(BadValueException());
    }
}

ConstTuple ConstBoxedValue::GetValue() const
{
    CheckBadValue();
    // An absent value has no element 0 to read.
    if (empty || value.IsEmpty())
    {
        return ConstTuple();
    }
    // For a sub-tuple element the word is its length in bytes, so the result is a view into the
    // boxed bytes, not a copy.
    const TupleElement first = value.Get(0);
    return ConstTuple(first.GetPointer(), first.GetWord());
}

ConstTuple ConstBoxedValue::GetBoxedValue() const
{
    CheckBadValue();
    return value;
}

std::optional<Version> ConstBoxedValue::GetVersionElement(std::uint64_t index) const
{
    CheckBadValue();
    // Index 2 needs at least three elements: a tuple of value and store time has a count of 2 and
    // so gives no modification time.
    if (value.Count() <= index)
    {
        return std::nullopt;
    }
    const TupleElement element = value.Get(index);
    switch (element.GetType())
    {
    case TupleElementType::Empty:
        return std::nullopt;
    case TupleElementType::Version:
        return element.AsVersion();
    default:
        THROW_EXCEPTION(BadValueException(), "element", index);
    }
}

std::optional<Version> ConstBoxedValue::GetSTime() const
{
    return GetVersionElement(1);
}

std::optional<Version> ConstBoxedValue::GetMTime() const
{
    return GetVersionElement(2);
}

std::optional<std::uint8_t> ConstBoxedValue::GetState() const
{
    CheckBadValue();
    // The state is element 3, so it takes four elements to hold one.
    if (value.Count() < 4)
    {
        return std::nullopt;
    }
    const TupleElement element = value.Get(3);
    switch (element.GetType())
    {
    case TupleElementType::Empty:
        return std::nullopt;
    case TupleElementType::UInt8:
        return static_cast<std::uint8_t>(element.GetWord());
    default:
        THROW_EXCEPTION(BadValueException(), "element", 3);
    }
}

// Compares encodings, not meaning: a lone value tuple and the same one followed by an Empty marker
// both read as having no store time, yet differ in size and are unequal. The size test before
// memcmp keeps null pointers of byteless views away from it.
bool operator==(const ConstBoxedValue& left, const ConstBoxedValue& right)
{
    if (left.bad || right.bad)
    {
        return left.bad && right.bad;
    }
    return left.value.GetSize() == right.value.GetSize() &&
           (left.value.GetSize() == 0 ||
            std::memcmp(left.value.GetData(), right.value.GetData(), left.value.GetSize()) == 0);
}

void ConstBoxedValue::Print(std::ostream& stream) const
{
    if (bad)
    {
        stream << "(__bad_value__)";
        return;
    }
    // Formatted aside so that a fault in the version data prints the bad-value text alone.
    std::ostringstream text;
    try
    {
        text << '(' << GetValue().ToString() << ", sTime=";
        PrintOptionalTime(text, GetSTime());
        text << ", mTime=";
        PrintOptionalTime(text, GetMTime());
        text << ", ";
        const std::optional<std::uint8_t> state = GetState();
        if (!state)
        {
            text << "__not_set__";
        }
        else
        {
            // Any state other than 0 prints as deleted, not just DeletedState.
            text << (*state == LiveState ? "LIVE" : "DELETED");
        }
        text << ')';
    }
    catch (...)
    {
        stream << "(__bad_value__)";
        return;
    }
    stream << text.str();
}

std::string ConstBoxedValue::ToString() const
{
    std::ostringstream stream;
    Print(stream);
    return stream.str();
}

std::ostream& operator<<(std::ostream& stream, const ConstBoxedValue& value)
{
    value.Print(stream);
    return stream;
}
