#pragma once

#include "Common/Buffers/MemRange.h"
#include "Common/Tuple/TupleElementType.h"

#include <boost/uuid/uuid.hpp>

#include <cstdint>
#include <string>
#include <string_view>

class ConstTuple;
class FileId;
class Version;

// One decoded tuple element, or an element about to be written: small, copied by value, never
// owning its bytes. Text, sub-tuple and byte elements point into the tuple or the caller's data
// they were made from, which must outlive the element.
//
// A decoded element always carries a base code: Text for every text code, Tuple for every
// sub-tuple code, Bytes for every byte-range code and Invalid for unknown codes.
class TupleElement
{
public:
    // The (pointer, length) pair behind a text element made from a character pointer.
    struct Data
    {
        // With an explicit length the length is taken unchanged. With std::string::npos the text
        // must be NUL-terminated and its terminating 0 byte becomes the last stored text byte, so
        // Data("abc") stores four text bytes. Throws InvalidArgumentException when the measured
        // length does not fit a stored text.
        explicit Data(const char* text, std::uint64_t length = std::string::npos);

        const char* pointer;
        std::uint64_t length;
    };

    // An element of type Invalid, which no writer writes.
    TupleElement() noexcept = default;

    // A text element over a character pointer (see Data). A length of 0 with a non-null pointer
    // makes the writers measure the text up to its first 0 byte.
    explicit TupleElement(const Data& text) noexcept;

    // A text element over the characters of a string (without any terminating 0 byte).
    static TupleElement FromString(std::string_view text) noexcept;
    // A text element over the bytes of a range.
    static TupleElement FromText(const MemRange& text) noexcept;
    // A sub-tuple element over the encoded bytes of a tuple.
    static TupleElement FromConstTuple(const ConstTuple& tuple) noexcept;
    // A byte-range element.
    static TupleElement FromMemRange(const MemRange& bytes) noexcept;
    static TupleElement FromUInt8(std::uint8_t value) noexcept;
    static TupleElement FromUInt32(std::uint32_t value) noexcept;
    static TupleElement FromUInt64(std::uint64_t value) noexcept;
    static TupleElement FromUuid(const boost::uuids::uuid& uuid) noexcept;
    // A Version element; it is written in the widths of the current key-stack version.
    static TupleElement FromVersion(const Version& version);
    static TupleElement FromFileId(const FileId& fileId);

    // The markers: values that carry no payload and order around every other element.
    static TupleElement Min() noexcept { return TupleElement(TupleElementType::Min, 0, nullptr); }
    static TupleElement Max() noexcept { return TupleElement(TupleElementType::Max, 0, nullptr); }
    static TupleElement Any() noexcept { return TupleElement(TupleElementType::Any, 0, nullptr); }
    static TupleElement Empty() noexcept
    {
        return TupleElement(TupleElementType::Empty, 0, nullptr);
    }
    static TupleElement AnySuffix() noexcept
    {
        return TupleElement(TupleElementType::AnySuffix, 0, nullptr);
    }

    TupleElementType GetType() const noexcept { return m_type; }

    // The integer value (UInt8, UInt32, UInt64), the payload length (text, sub-tuple, bytes) or
    // the counter (Version).
    std::uint64_t GetWord() const noexcept { return m_word; }

    // The payload of a text, sub-tuple or byte element.
    const char* GetPointer() const noexcept { return m_pointer; }

    // The value of an integer element, zero-extended. Throws std::runtime_error for other types.
    std::uint64_t ScalarAsUint64() const;

    // A copy of the bytes of a text or byte element. Throws std::runtime_error for other types.
    std::string TextAsString() const;

    // The payload of a text, sub-tuple or byte element as a range; a null pointer when empty.
    MemRange AsMemRange() const;

    // The value of a Uuid element; meaningful only for that type.
    boost::uuids::uuid AsUuid() const noexcept;
    // The value of a Version element; meaningful only for that type.
    Version AsVersion() const;
    FileId AsFileId() const;

    // The element's text form: texts quoted (a 0 byte printed as '.'), integers in decimal,
    // Versions as node:counter, UUIDs in 8-4-4-4-12 lower-case hex, sub-tuples in the tuple text
    // form, bytes as upper-case hex and markers by their names.
    std::string ToString() const;

    // Appends the text form to out. Throws std::out_of_range for a sub-tuple nested too deep.
    void AppendTo(std::string& out) const;

private:
    friend class TupleElementProto;
    friend class ConstTuple;

    // AppendTo for an element of a tuple nested `depth` levels deep.
    void AppendTo(std::string& out, unsigned depth) const;

    TupleElement(TupleElementType type, std::uint64_t word, const char* pointer) noexcept
        : m_word(word)
        , m_pointer(pointer)
        , m_type(type)
    {}

    static TupleElement FromNodeAndCounter(std::uint32_t nodeId, std::uint64_t counter) noexcept;

    std::uint64_t m_word = 0;
    // A Version keeps its node id here, a Uuid its last 8 bytes.
    union
    {
        const char* m_pointer = nullptr;
        std::uint32_t m_nodeId;
        std::uint64_t m_second;
    };
    TupleElementType m_type = TupleElementType::Invalid;
};
