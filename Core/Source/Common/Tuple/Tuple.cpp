/*
 * Builds and edits encoded tuples in an owned buffer. The public appenders and setters only choose
 * a pair of functions, one that computes an element's size and one that writes it, and pass them
 * to DoAppendPadded or DoSet. These compute the new size first, grow the buffer if needed, write,
 * and finish through SetView, which ties the inherited view to the buffer and drops the cached
 * count. Growing may move the bytes, so m_data is reread from the buffer after each SetBufferSize
 * on an existing tuple.
 */
#include "Common/Tuple/Tuple.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/Tuple/TupleElementProto.h"

#include <cstring>
#include <functional>
#include <stdexcept>

namespace {
constexpr char EmptyCode = static_cast<char>(TupleElementType::Empty);
// Large enough for every element without a length field.
constexpr std::uint64_t SmallElementSize = 32;

// std::less gives a total order even for pointers into unrelated memory, where the built-in
// operators promise none. The size test keeps an empty buffer from matching.
bool LiesWithin(const char* pointer, const char* begin, std::uint64_t size) noexcept
{
    return size != 0 && std::less_equal<const char*>()(begin, pointer) &&
           std::less<const char*>()(pointer, begin + size);
}
} // namespace

Tuple::Tuple(const ConstTuple& prefix, const TupleElement& element)
{
    const std::uint64_t elementSize = TupleElementProto::NeededSizeFixed(element);
    const std::uint64_t total = prefix.GetSize() + elementSize;
    // Both parts can be empty, since an Invalid element needs no bytes; the tuple then stays
    // without a buffer.
    if (total == 0)
    {
        return;
    }
    m_buffer.SetBufferSize(total);
    SafeMemcpy(m_buffer.GetData(), prefix.GetData(), prefix.GetSize());
    TupleElementProto::InitFixed(m_buffer.GetData() + prefix.GetSize(), element);
    SetView(total);
}

// The base starts empty instead of being copied, so the view never points at the other tuple's
// bytes; Assign then fills the buffer.
Tuple::Tuple(const Tuple& other)
    : ConstTuple()
{
    Assign(other);
}

Tuple& Tuple::operator=(const Tuple& other)
{
    Assign(other);
    return *this;
}

Tuple::Tuple(Tuple&& other) noexcept
    : ConstTuple()
{
    TakeFrom(other);
}

Tuple& Tuple::operator=(Tuple&& other) noexcept
{
    // Without this test a self-move would run the resets at the end of TakeFrom on this tuple and
    // lose its view.
    if (this == &other)
    {
        return *this;
    }
    TakeFrom(other);
    return *this;
}

void Tuple::TakeFrom(Tuple& other) noexcept
{
    m_buffer = std::move(other.m_buffer);
    m_data = m_buffer.GetData();
    m_size = other.m_size;
    // The bytes are unchanged by the move, so a count already computed stays valid. The 0 given to
    // the source below is the true count of an empty tuple.
    m_count = other.m_count;
    other.m_data = nullptr;
    other.m_size = 0;
    other.m_count = 0;
}

Tuple Tuple::Concat(const ConstTuple& tuple, const MemRange& bytes)
{
    Tuple result;
    const std::uint64_t total = tuple.GetSize() + bytes.GetSize();
    if (total == 0)
    {
        return result;
    }
    result.m_buffer.SetBufferSize(total);
    SafeMemcpy(result.m_buffer.GetData(), tuple.GetData(), tuple.GetSize());
    SafeMemcpy(result.m_buffer.GetData() + tuple.GetSize(), bytes.GetData(), bytes.GetSize());
    result.SetView(total);
    return result;
}

void Tuple::Append(const TupleElement& element)
{
    DoAppendPadded(element, 0, &TupleElementProto::NeededSizeFixed, &TupleElementProto::InitFixed);
}

void Tuple::AppendAdaptive(const TupleElement& element)
{
    DoAppendPadded(element, 0, &TupleElementProto::NeededSizeAdaptive,
                   &TupleElementProto::InitAdaptive);
}

void Tuple::AppendPadded(const TupleElement& element, std::uint64_t padding)
{
    DoAppendPadded(element, padding, &TupleElementProto::NeededSizeFixed,
                   &TupleElementProto::InitFixed);
}

void Tuple::AppendPaddedAdaptive(const TupleElement& element, std::uint64_t padding)
{
    DoAppendPadded(element, padding, &TupleElementProto::NeededSizeAdaptive,
                   &TupleElementProto::InitAdaptive);
}

void Tuple::Set(std::uint64_t index, const TupleElement& element)
{
    DoSet(index, element, &TupleElementProto::NeededSizeFixed, &TupleElementProto::InitFixed);
}

void Tuple::SetAdaptive(std::uint64_t index, const TupleElement& element)
{
    DoSet(index, element, &TupleElementProto::NeededSizeAdaptive, &TupleElementProto::InitAdaptive);
}

void Tuple::DoAppendPadded(const TupleElement& element, std::uint64_t padding, SizeFunction size,
                           WriteFunction write)
{
    // For m_size 10, padding 2 and a 5-byte element the new size is 17: bytes 10 and 11 become
    // Empty elements, the new one starts at 12. The size function runs before anything changes, so
    // its exception leaves the tuple as it was.
    const std::uint64_t newSize = m_size + padding + size(element);
    if (m_buffer.GetSize() < newSize)
    {
        m_buffer.SetBufferSize(newSize);
        // Refreshed here and not only in SetView, so the old view stays usable if the write below
        // throws.
        m_data = m_buffer.GetData();
    }
    char* end = m_buffer.GetData() + m_size;
    if (padding != 0)
    {
        // An Empty element is encoded as its code byte alone, so filling bytes adds one element
        // per byte.
        std::memset(end, EmptyCode, padding);
    }
    write(end + padding, element);
    SetView(newSize);
}

void Tuple::DoSet(std::uint64_t index, const TupleElement& element, SizeFunction size,
                  WriteFunction write)
{
    std::uint64_t position = 0;
    std::uint64_t step = 0;
    for (; step < index && position < m_size; ++step)
    {
        position = Step(position);
    }
    // The walk ran out of elements, and step holds how many were passed. With 2 elements and index
    // 5, step is 2 and 3 Empty elements are added, so the new one lands at index 5; index 2 needs
    // no padding.
    if (position >= m_size)
    {
        DoAppendPadded(element, index - step, size, write);
        return;
    }
    const std::uint64_t oldElementSize =
        TupleElementProto::GetSize(m_data + position, m_size - position);
    const std::uint64_t newElementSize = size(element);
    if (oldElementSize == newElementSize)
    {
        write(m_buffer.GetData() + position, element);
        m_count = UnknownCount;
        return;
    }
    // Writing a Version can still be refused (too wide for the key stack). Small elements are
    // written aside first so that a refusal leaves the tuple unchanged; larger ones (texts, bytes,
    // sub-tuples) were fully checked by the size function.
    char scratch[SmallElementSize];
    if (newElementSize <= SmallElementSize)
    {
        write(scratch, element);
    }
    const std::uint64_t newSize = m_size - oldElementSize + newElementSize;
    if (m_buffer.GetSize() < newSize)
    {
        m_buffer.SetBufferSize(newSize);
        m_data = m_buffer.GetData();
    }
    char* base = m_buffer.GetData();
    // The tail has to move before the new element is written, or a longer element would overwrite
    // its start. With 20 bytes, position 4, old size 3 and new size 6, the 13 tail bytes move from
    // 7 to 10 and the tuple becomes 23 bytes. The areas can overlap, hence memmove.
    std::memmove(base + position + newElementSize, base + position + oldElementSize,
                 m_size - position - oldElementSize);
    SetView(newSize);
    if (newElementSize <= SmallElementSize)
    {
        std::memcpy(base + position, scratch, newElementSize);
    }
    else
    {
        write(base + position, element);
    }
}

void Tuple::SetCount(std::uint64_t count)
{
    if (count == 0)
    {
        SetView(0);
        return;
    }
    std::uint64_t position = 0;
    std::uint64_t step = 0;
    for (; step < count && position < m_size; ++step)
    {
        position = Step(position);
    }
    // Bytes remain after count elements, so the view is cut at that boundary and the buffer keeps
    // its capacity.
    if (position < m_size)
    {
        SetView(position);
        return;
    }
    // The tuple ended exactly at the wanted count. Otherwise it is short by count - step elements:
    // 2 existing elements and a count of 5 give 3 to pad.
    if (step == count)
    {
        return;
    }
    // An Invalid element writes nothing: only the padding is appended.
    DoAppendPadded(TupleElement(), count - step, &TupleElementProto::NeededSizeFixed,
                   &TupleElementProto::InitFixed);
}

// Changes capacity only: the size and cached count stay, but the view's pointer must follow the
// buffer.
void Tuple::Reserve(std::uint64_t size)
{
    if (m_buffer.GetSize() < size)
    {
        m_buffer.SetBufferSize(size);
        m_data = m_buffer.GetData();
    }
}

void Tuple::SetSize(std::uint64_t size)
{
    if (size > m_buffer.GetSize())
    {
        THROW_EXCEPTION(std::out_of_range("Tuple size exceeds its buffer"), size,
                        m_buffer.GetSize());
    }
    SetView(size);
}

void Tuple::SyncView()
{
    SetView(m_buffer.GetSize());
}

// Also serves self-assignment, where the source lies in the own buffer and is moved onto itself.
// An empty source outside the buffer skips both copies and just sets the view to 0 bytes.
void Tuple::Assign(const ConstTuple& other)
{
    const std::uint64_t size = other.GetSize();
    if (LiesWithin(other.GetData(), m_buffer.GetData(), m_buffer.GetSize()))
    {
        // A view into this tuple's own buffer: the areas may overlap.
        std::memmove(m_buffer.GetData(), other.GetData(), size);
    }
    else if (size != 0)
    {
        const std::uint64_t length = m_buffer.CopyPrepare(size, 0, size);
        m_buffer.CopyImpl(other.GetMemRange(), 0, length);
    }
    SetView(size);
}

// Forgetting the count is essential: SubTuple checks its arguments against it, and a stale value
// would accept or refuse the wrong positions.
void Tuple::SetView(std::uint64_t size) noexcept
{
    m_data = m_buffer.GetData();
    m_size = size;
    m_count = UnknownCount;
}

Tuple operator+(const ConstTuple& tuple, const TupleElement& element)
{
    return Tuple(tuple, element);
}

Tuple operator+(const ConstTuple& tuple, const MemRange& bytes)
{
    return Tuple::Concat(tuple, bytes);
}

// Makes two passes, one to add up the sizes and one to write. Both must use the same encoding,
// since the buffer is allocated from the first pass and filled by the second.
Tuple BuildTuple(std::span<const TupleElement> elements, bool adaptive)
{
    const auto size =
        adaptive ? &TupleElementProto::NeededSizeAdaptive : &TupleElementProto::NeededSizeFixed;
    const auto write = adaptive ? &TupleElementProto::InitAdaptive : &TupleElementProto::InitFixed;
    std::uint64_t total = 0;
    for (const TupleElement& element : elements)
    {
        total += size(element);
    }
    Tuple tuple;
    if (total == 0)
    {
        return tuple;
    }
    // Reserve has to come first, because SetSize throws when the buffer is shorter than the
    // requested size.
    tuple.Reserve(total);
    tuple.SetSize(total);
    char* destination = tuple.m_buffer.GetData();
    for (const TupleElement& element : elements)
    {
        // Each writer returns the bytes it wrote, which places the next element directly behind
        // it.
        destination += write(destination, element);
    }
    return tuple;
}
