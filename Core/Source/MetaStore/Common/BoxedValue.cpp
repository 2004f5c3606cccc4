/*
 * Keeps an owned tuple and the inherited view of it in step. Element 0 holds the wrapped value
 * tuple, 1 the STime, 2 the MTime and 3 the state. Code that replaces or edits the tuple must
 * renew the view afterwards, usually through Rebind, or the view could still point at the old
 * bytes.
 */
#include "MetaStore/Common/BoxedValue.h"

BoxedValue::BoxedValue(const ConstBoxedValue& source)
{
    CopyFrom(source);
}

BoxedValue::BoxedValue(const ConstTuple& source)
{
    CopyFrom(ConstBoxedValue(source));
}

BoxedValue::BoxedValue(const BoxedValue& other)
    : ConstBoxedValue()
{
    CopyFrom(other);
}

BoxedValue& BoxedValue::operator=(const BoxedValue& other)
{
    if (this != &other)
    {
        CopyFrom(other);
    }
    return *this;
}

BoxedValue& BoxedValue::operator=(const ConstBoxedValue& other)
{
    if (this != &other)
    {
        CopyFrom(other);
    }
    return *this;
}

BoxedValue::BoxedValue(BoxedValue&& other) noexcept
    : ConstBoxedValue(std::move(other))
    , tuple(std::move(other.tuple))
{
    Rebind();
}

BoxedValue& BoxedValue::operator=(BoxedValue&& other) noexcept
{
    if (this != &other)
    {
        ConstBoxedValue::operator=(std::move(other));
        tuple = std::move(other.tuple);
        Rebind();
    }
    return *this;
}

BoxedValue BoxedValue::FromValue(const ConstTuple& valueTuple, const ConstBoxedValue* versionSource)
{
    BoxedValue result;
    result.tuple = MakeAdaptiveTuple(valueTuple);
    result.bad = false;
    // The wrapping tuple has an element even for an empty value, so emptiness is read from the
    // input.
    result.empty = valueTuple.IsEmpty();
    result.Rebind();
    if (versionSource != nullptr)
    {
        if (const auto sTime = versionSource->GetSTime())
        {
            result.SetSTime(*sTime);
        }
        if (const auto mTime = versionSource->GetMTime())
        {
            result.SetMTime(*mTime);
        }
        if (const auto state = versionSource->GetState())
        {
            result.SetState(*state);
        }
    }
    return result;
}

void BoxedValue::SetSTime(const Version& time)
{
    SetElement(1, TupleElement::FromVersion(time));
}

void BoxedValue::SetMTime(const Version& time)
{
    SetElement(2, TupleElement::FromVersion(time));
}

void BoxedValue::SetState(std::uint8_t state)
{
    SetElement(3, TupleElement::FromUInt8(state));
}

void BoxedValue::ClearMTime()
{
    CheckBadValue();
    // Fewer than three elements means there is no MTime to clear. Otherwise the slot is emptied,
    // not removed, so that a state stays at index 3.
    if (tuple.Count() >= 3)
    {
        SetElement(2, TupleElement::Empty());
    }
}

void BoxedValue::SetElement(std::uint64_t index, const TupleElement& element)
{
    CheckBadValue();
    // A value without bytes first gets an empty wrapped value as element 0, so the version
    // elements keep their indexes.
    if (tuple.IsEmpty())
    {
        tuple = MakeAdaptiveTuple(ConstTuple());
    }
    tuple.SetAdaptive(index, element);
    Rebind();
}

void BoxedValue::CopyFrom(const ConstBoxedValue& source)
{
    if (source.IsBad())
    {
        tuple = Tuple();
        value = ConstTuple();
        bad = true;
        empty = true;
        return;
    }
    // The copy is completed before the old tuple is replaced, because the source may be a view
    // into that very tuple.
    Tuple copy;
    copy.Assign(source.GetBoxedValue());
    tuple = std::move(copy);
    bad = false;
    empty = source.IsEmpty();
    Rebind();
}

void BoxedValue::Rebind() noexcept
{
    // Refreshes only the view; bad and empty are left for the caller to set.
    value = ConstTuple(tuple.GetData(), tuple.GetSize());
}
