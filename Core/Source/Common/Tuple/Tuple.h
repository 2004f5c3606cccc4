#pragma once

#include "Common/BasicTypes/Version.h"
#include "Common/Buffers/MemRange.h"
#include "Common/Buffers/MutableBuffer.h"
#include "Common/FileId/FileId.h"
#include "Common/Tuple/ConstTuple.h"
#include "Common/Tuple/TupleElement.h"

#include <boost/uuid/uuid.hpp>

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

// The owning, modifiable tuple: a ConstTuple view over bytes held in its own MutableBuffer. The
// view always starts at the buffer's first byte and may be shorter than the buffer (spare
// capacity). Builders compute the final size before writing, so a failure leaves the tuple
// unchanged, and grow the buffer to exactly the needed size: code that appends many elements one
// by one reserves first.
//
// Views and elements taken from a tuple become invalid when it changes size or is destroyed; an
// element written into a tuple must not point into that tuple's own bytes.
// Not thread-safe: a tuple belongs to one thread at a time.
class Tuple : public ConstTuple
{
public:
    // An empty tuple without a buffer.
    Tuple() noexcept = default;

    // The prefix's bytes followed by the element (fixed writer).
    Tuple(const ConstTuple& prefix, const TupleElement& element);

    // Copies the other tuple's bytes.
    Tuple(const Tuple& other);
    Tuple& operator=(const Tuple& other);

    // Takes over the other tuple's buffer and length; the other is left empty without a buffer.
    Tuple(Tuple&& other) noexcept;
    Tuple& operator=(Tuple&& other) noexcept;

    ~Tuple() override = default;

    // The tuple's bytes followed by the raw bytes of the range, which are not checked.
    static Tuple Concat(const ConstTuple& tuple, const MemRange& bytes);

    // Adds one element at the end, with the fixed or the adaptive writer.
    void Append(const TupleElement& element);
    void AppendAdaptive(const TupleElement& element);

    // Adds `padding` Empty elements, then the element.
    void AppendPadded(const TupleElement& element, std::uint64_t padding);
    void AppendPaddedAdaptive(const TupleElement& element, std::uint64_t padding);

    // Replaces the element at the index, in place when the encoded sizes are equal; an index past
    // the end pads the tuple with Empty elements up to it and appends the element.
    void Set(std::uint64_t index, const TupleElement& element);
    void SetAdaptive(std::uint64_t index, const TupleElement& element);

    // Cuts the view to the first `count` elements (the rest stays in the buffer) or pads the tuple
    // with Empty elements up to `count`.
    void SetCount(std::uint64_t count);

    // Makes the buffer at least `size` bytes; never shrinks, keeps the tuple's bytes.
    void Reserve(std::uint64_t size);

    // Sets the view to the first `size` bytes of the buffer. Throws std::out_of_range when the
    // buffer is shorter.
    void SetSize(std::uint64_t size);

    // Sets the view to the whole buffer.
    void SyncView();

    // Replaces the bytes with a copy of the other tuple's bytes (which may lie in this tuple's
    // buffer); the buffer grows when too small and never shrinks.
    void Assign(const ConstTuple& other);

    // The buffer behind the tuple. After changing it, set the view with SyncView or SetSize
    // before using the tuple again.
    MutableBuffer& GetBuffer() noexcept { return m_buffer; }

private:
    // Takes other's buffer and view and leaves other empty.
    void TakeFrom(Tuple& other) noexcept;
    using SizeFunction = std::uint64_t (*)(const TupleElement&);
    using WriteFunction = std::uint64_t (*)(char*, const TupleElement&);

    friend Tuple BuildTuple(std::span<const TupleElement> elements, bool adaptive);

    void DoAppendPadded(const TupleElement& element, std::uint64_t padding, SizeFunction size,
                        WriteFunction write);
    void DoSet(std::uint64_t index, const TupleElement& element, SizeFunction size,
               WriteFunction write);
    void SetView(std::uint64_t size) noexcept;

    MutableBuffer m_buffer;
};

Tuple operator+(const ConstTuple& tuple, const TupleElement& element);
Tuple operator+(const ConstTuple& tuple, const MemRange& bytes);

// The element that MakeTuple writes for each kind of value.
namespace TupleValues {
inline TupleElement ToElement(const TupleElement& element) noexcept
{
    return element;
}
inline TupleElement ToElement(const std::string& text) noexcept
{
    return TupleElement::FromString(text);
}
inline TupleElement ToElement(std::string_view text) noexcept
{
    return TupleElement::FromString(text);
}
// A bare NUL-terminated pointer stores its terminating 0 byte as the last text byte.
inline TupleElement ToElement(const char* text)
{
    return TupleElement(TupleElement::Data(text));
}
inline TupleElement ToElement(std::uint8_t value) noexcept
{
    return TupleElement::FromUInt8(value);
}
inline TupleElement ToElement(std::uint32_t value) noexcept
{
    return TupleElement::FromUInt32(value);
}
inline TupleElement ToElement(std::uint64_t value) noexcept
{
    return TupleElement::FromUInt64(value);
}
inline TupleElement ToElement(const ConstTuple& tuple) noexcept
{
    return TupleElement::FromConstTuple(tuple);
}
inline TupleElement ToElement(const MemRange& bytes) noexcept
{
    return TupleElement::FromMemRange(bytes);
}
inline TupleElement ToElement(const boost::uuids::uuid& uuid) noexcept
{
    return TupleElement::FromUuid(uuid);
}
inline TupleElement ToElement(const Version& version)
{
    return TupleElement::FromVersion(version);
}
inline TupleElement ToElement(const FileId& fileId)
{
    return TupleElement::FromFileId(fileId);
}
} // namespace TupleValues

// A tuple of the elements, allocated once to exactly their encoded size.
Tuple BuildTuple(std::span<const TupleElement> elements, bool adaptive);

// A tuple holding one element per value, written with the fixed writer: strings and character
// pointers become texts, uint8_t/uint32_t/uint64_t integers, a ConstTuple a sub-tuple, a MemRange
// bytes, a UUID, Version or FileId their element; a TupleElement is written unchanged.
template <typename... Values>
Tuple MakeTuple(const Values&... values)
{
    const std::array<TupleElement, sizeof...(Values)> elements = {
        TupleValues::ToElement(values)...};
    return BuildTuple(elements, false);
}

// The same with the adaptive writer.
template <typename... Values>
Tuple MakeAdaptiveTuple(const Values&... values)
{
    const std::array<TupleElement, sizeof...(Values)> elements = {
        TupleValues::ToElement(values)...};
    return BuildTuple(elements, true);
}
