#pragma once

#include "Common/Buffers/MemRange.h"
#include "Common/Tuple/TupleElement.h"

#include <cstdint>
#include <iosfwd>
#include <limits>
#include <string>

// A read-only view of an encoded tuple: the concatenation of its encoded elements, delimited only
// by the view's size. It never owns the bytes, which must outlive it. Decoding is lazy: Get walks
// only up to the asked element and the element count is computed once and cached.
//
// Every walk stops at an element of unknown code, which counts as an element. Bytes that claim an
// element reaching past the view's end are corrupt: reading them throws std::out_of_range, never
// reads beyond the view.
//
// Not thread-safe: Count and SubTuple fill the count cache even through a const view.
class ConstTuple
{
public:
    ConstTuple() noexcept = default;
    ConstTuple(const char* data, std::uint64_t size) noexcept
        : m_data(data)
        , m_size(size)
        , m_count(UnknownCount)
    {}
    explicit ConstTuple(const MemRange& range) noexcept;
    // Takes the range and empties the source.
    explicit ConstTuple(MemRange&& range) noexcept;
    explicit ConstTuple(const std::string& bytes) noexcept;
    virtual ~ConstTuple() = default;

    ConstTuple(const ConstTuple&) = default;
    ConstTuple& operator=(const ConstTuple&) = default;

    const char* GetData() const noexcept { return m_data; }
    std::uint64_t GetSize() const noexcept { return m_size; }
    bool IsEmpty() const noexcept { return m_size == 0; }
    MemRange GetMemRange() const { return MemRange(m_data, m_size); }

    // The number of elements. Throws std::out_of_range on corrupt bytes.
    std::uint64_t Count() const;

    // The element at the index. Throws std::out_of_range "elementIndex too big" when the tuple
    // has no element there.
    TupleElement Get(std::uint64_t index) const;

    // The view from the element at the position to the end; empty when the position equals the
    // count. Throws std::out_of_range when the position is greater than the count.
    ConstTuple SubTuple(std::uint64_t position) const;

    // The view of `count` elements from the position. Throws std::out_of_range when they reach
    // past the last element.
    ConstTuple SubTuple(std::uint64_t position, std::uint64_t count) const;

    // Three-way typed comparison: negative, 0 or positive (only the sign counts). A proper prefix
    // sorts before every tuple that extends it. Throws InvalidArgumentException on an element of
    // code 19 or more reached by the walk, std::out_of_range on corrupt bytes.
    int Compare(const ConstTuple& other, bool caseSensitive = true) const;

    // The text form: "(" the elements' text forms separated by ", " ")"; "()" when empty.
    // Throws std::out_of_range for corrupt bytes and for sub-tuples nested too deep.
    std::string ToString() const;
    void AppendTo(std::string& out) const;

protected:
    friend class TupleElement;

    // AppendTo for a tuple nested `depth` levels deep.
    void AppendTo(std::string& out, unsigned depth) const;

    static constexpr std::uint64_t UnknownCount = std::numeric_limits<std::uint64_t>::max();

    // The position after the element at `position`; the end for an element of unknown code.
    // REQUIRES: position < m_size.
    std::uint64_t Step(std::uint64_t position) const;

    const char* m_data = nullptr;
    std::uint64_t m_size = 0;
    mutable std::uint64_t m_count = 0;
};

std::ostream& operator<<(std::ostream& stream, const ConstTuple& tuple);

// A forward walk over the elements of one tuple; the tuple's bytes must outlive it.
class TupleElementIterator
{
public:
    explicit TupleElementIterator(const ConstTuple& tuple) noexcept;

    bool IsEnd() const noexcept { return m_position >= m_size; }

    // The element at the current position. Throws std::out_of_range at the end.
    TupleElement Get() const;

    // Moves past the current element; an element of unknown code moves to the end. Does nothing
    // at the end. Throws std::out_of_range on corrupt bytes.
    void Next();

    // The byte offset of the current element.
    std::uint64_t GetPosition() const noexcept { return m_position; }

private:
    const char* m_start;
    std::uint64_t m_size;
    std::uint64_t m_position = 0;
};
