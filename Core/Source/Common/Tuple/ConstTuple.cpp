/*
 * Reads encoded tuples by walking them element by element: Step turns the position of one element
 * into the position of the next, and Count, Get and both SubTuple overloads are loops over it.
 * TupleElementProto measures, decodes and compares the elements, so this code deals only in
 * offsets and bounds. Text output alternates with TupleElement::AppendTo, which calls back in here
 * for nested tuples. TupleElementIterator makes the same walk but remembers its offset, so reading
 * a whole tuple does not restart at byte 0 for each index.
 */
#include "Common/Tuple/ConstTuple.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/Tuple/TupleElementProto.h"

#include <ostream>
#include <stdexcept>

ConstTuple::ConstTuple(const MemRange& range) noexcept
    : ConstTuple(range.GetData(), range.GetSize())
{}

// The delegated constructor reads the pointer and size before the body resets the source; the
// other order would leave an empty view.
ConstTuple::ConstTuple(MemRange&& range) noexcept
    : ConstTuple(range.GetData(), range.GetSize())
{
    range = MemRange();
}

ConstTuple::ConstTuple(const std::string& bytes) noexcept
    : ConstTuple(bytes.data(), bytes.size())
{}

std::uint64_t ConstTuple::Step(std::uint64_t position) const
{
    // A size of 0 marks an element that cannot be measured. Jumping to the end keeps the walks
    // finite, as adding 0 would repeat the same position forever. In a 10-byte view, size 3 at
    // position 4 gives 7, size 0 gives 10.
    const std::uint64_t size = TupleElementProto::GetSize(m_data + position, m_size - position);
    return size != 0 ? position + size : m_size;
}

std::uint64_t ConstTuple::Count() const
{
    if (m_count != UnknownCount)
    {
        return m_count;
    }
    std::uint64_t count = 0;
    for (std::uint64_t position = 0; position < m_size; position = Step(position))
    {
        ++count;
    }
    // Stored only after the full walk, so an exception from Step leaves the count unknown rather
    // than partial.
    m_count = count;
    return count;
}

TupleElement ConstTuple::Get(std::uint64_t index) const
{
    std::uint64_t position = 0;
    for (std::uint64_t i = 0; i < index && position < m_size; ++i)
    {
        position = Step(position);
    }
    if (position >= m_size)
    {
        THROW_EXCEPTION(std::out_of_range("elementIndex too big"), index, "elementCount:", Count(),
                        "hexRepr:", TupleElement::FromMemRange(GetMemRange()).ToString());
    }
    return TupleElementProto::Decode(m_data + position, m_size - position);
}

ConstTuple ConstTuple::SubTuple(std::uint64_t position) const
{
    const std::uint64_t count = Count();
    if (position > count)
    {
        THROW_EXCEPTION(std::out_of_range("ConstTuple::Subtuple 'pos' param out of range"),
                        position, count);
    }
    // With position equal to count the walk ends at m_size, which gives the empty view.
    std::uint64_t start = 0;
    for (std::uint64_t i = 0; i < position && start < m_size; ++i)
    {
        start = Step(start);
    }
    return ConstTuple(m_data + start, m_size - start);
}

ConstTuple ConstTuple::SubTuple(std::uint64_t position, std::uint64_t count) const
{
    const std::uint64_t total = Count();
    // Subtracting avoids overflow: with total 5, position 3 and count 2^64-1, position + count
    // would wrap to 2 and pass, while 5 - 3 = 2 rejects it.
    if (position > total || count > total - position)
    {
        THROW_EXCEPTION(std::out_of_range("ConstTuple::Subtuple param out of range"), position,
                        count, total);
    }
    std::uint64_t start = 0;
    for (std::uint64_t i = 0; i < position && start < m_size; ++i)
    {
        start = Step(start);
    }
    std::uint64_t end = start;
    for (std::uint64_t i = 0; i < count && end < m_size; ++i)
    {
        end = Step(end);
    }
    return ConstTuple(m_data + start, end - start);
}

int ConstTuple::Compare(const ConstTuple& other, bool caseSensitive) const
{
    return TupleElementProto::CompareTuples(m_data, m_size, other.m_data, other.m_size,
                                            caseSensitive);
}

std::string ConstTuple::ToString() const
{
    std::string text;
    AppendTo(text);
    return text;
}

void ConstTuple::AppendTo(std::string& out) const
{
    AppendTo(out, 0);
}

void ConstTuple::AppendTo(std::string& out, unsigned depth) const
{
    out += '(';
    std::uint64_t position = 0;
    while (position < m_size)
    {
        std::uint64_t size;
        const TupleElement element =
            TupleElementProto::Decode(m_data + position, m_size - position, &size);
        // Tested before the separator and before size is used, so the text closes without a
        // dangling ", ".
        if (element.GetType() == TupleElementType::Invalid)
        {
            break;
        }
        if (position != 0)
        {
            out += ", ";
        }
        element.AppendTo(out, depth);
        position += size;
    }
    out += ')';
}

std::ostream& operator<<(std::ostream& stream, const ConstTuple& tuple)
{
    return stream << tuple.ToString();
}

// Copies only the pointer and size, so later changes to the tuple object's view are not followed.
TupleElementIterator::TupleElementIterator(const ConstTuple& tuple) noexcept
    : m_start(tuple.GetData())
    , m_size(tuple.GetSize())
{}

TupleElement TupleElementIterator::Get() const
{
    if (IsEnd())
    {
        THROW_EXCEPTION(std::out_of_range("TupleElementIterator past last element on key:" +
                                          ConstTuple(m_start, m_size).ToString()));
    }
    return TupleElementProto::Decode(m_start + m_position, m_size - m_position);
}

void TupleElementIterator::Next()
{
    if (IsEnd())
    {
        return;
    }
    const std::uint64_t size =
        TupleElementProto::GetSize(m_start + m_position, m_size - m_position);
    m_position = size != 0 ? m_position + size : m_size;
}
