/*
 * Converts between C++ values and the tagged element that the tuple writers and readers exchange,
 * and renders elements as text. The type tag decides how the fields are read: m_word holds an
 * integer, a counter, half of a UUID or the length of the bytes at m_pointer. Texts, byte ranges
 * and sub-tuples are referenced rather than copied, so their bytes must outlive the element.
 * AppendTo recurses through ConstTuple for sub-tuples and carries the depth along to limit
 * nesting.
 */
#include "Common/Tuple/TupleElement.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/BasicTypes/Version.h"
#include "Common/FileId/FileId.h"
#include "Common/Tuple/ConstTuple.h"
#include "Common/Tuple/TupleElementProto.h"
#include "Common/Tuple/TupleInternal.h"

#include <boost/uuid/uuid_io.hpp>

#include <cstring>
#include <stdexcept>

TupleElement::Data::Data(const char* text, std::uint64_t length)
    : pointer(text)
    , length(length)
{
    // The value npos asks for the text to be measured; any other length is taken as given.
    if (length != std::string::npos)
    {
        return;
    }
    if (text == nullptr)
    {
        this->length = 0;
        return;
    }
    const std::uint64_t measured = std::strlen(text);
    // The comparison is >= because the terminating 0 is added below: a measured length one under
    // the limit still ends exactly at it. For "abc" the stored length is 4.
    if (measured >= TupleInternal::MaxAdaptiveLength)
    {
        THROW_EXCEPTION(InvalidArgumentException("Cannot create tuple - too long string element"));
    }
    // The parameter hides the member of the same name, so the member needs this->.
    this->length = measured + 1;
}

TupleElement::TupleElement(const Data& text) noexcept
    : TupleElement(TupleElementType::Text, text.length, text.pointer)
{}

TupleElement TupleElement::FromString(std::string_view text) noexcept
{
    // An empty text gets a null pointer: a non-null pointer with length 0 would be measured.
    return TupleElement(TupleElementType::Text, text.size(), text.empty() ? nullptr : text.data());
}

TupleElement TupleElement::FromText(const MemRange& text) noexcept
{
    return TupleElement(TupleElementType::Text, text.GetSize(),
                        text.GetSize() == 0 ? nullptr : text.GetData());
}

// The whole encoded tuple becomes the payload of one element, with its size in bytes, not its
// element count, as the length.
TupleElement TupleElement::FromConstTuple(const ConstTuple& tuple) noexcept
{
    return TupleElement(TupleElementType::Tuple, tuple.GetSize(),
                        tuple.GetSize() == 0 ? nullptr : tuple.GetData());
}

TupleElement TupleElement::FromMemRange(const MemRange& bytes) noexcept
{
    return TupleElement(TupleElementType::Bytes, bytes.GetSize(),
                        bytes.GetSize() == 0 ? nullptr : bytes.GetData());
}

// The three integer factories differ only in the tag. The value is widened into m_word, which lets
// ScalarAsUint64 read them all the same way.
TupleElement TupleElement::FromUInt8(std::uint8_t value) noexcept
{
    return TupleElement(TupleElementType::UInt8, value, nullptr);
}

TupleElement TupleElement::FromUInt32(std::uint32_t value) noexcept
{
    return TupleElement(TupleElementType::UInt32, value, nullptr);
}

TupleElement TupleElement::FromUInt64(std::uint64_t value) noexcept
{
    return TupleElement(TupleElementType::UInt64, value, nullptr);
}

TupleElement TupleElement::FromUuid(const boost::uuids::uuid& uuid) noexcept
{
    TupleElement element(TupleElementType::Uuid, 0, nullptr);
    // The 16 bytes are split unchanged into two 8-byte halves. AsUuid copies them back in the same
    // order, so the round trip does not depend on the machine's byte order.
    std::memcpy(&element.m_word, uuid.data, 8);
    std::memcpy(&element.m_second, uuid.data + 8, 8);
    return element;
}

TupleElement TupleElement::FromNodeAndCounter(std::uint32_t nodeId, std::uint64_t counter) noexcept
{
    TupleElement element(TupleElementType::Version, counter, nullptr);
    element.m_second = nodeId;
    return element;
}

TupleElement TupleElement::FromVersion(const Version& version)
{
    return FromNodeAndCounter(version.GetNodeId(), version.GetCounter());
}

// Produces the same Version-tagged element as FromVersion, so a FileId and a Version with equal
// node and counter cannot be told apart once stored; the reader has to know which one to ask for.
TupleElement TupleElement::FromFileId(const FileId& fileId)
{
    return FromNodeAndCounter(fileId.GetNodeId(), fileId.GetCounter());
}

std::uint64_t TupleElement::ScalarAsUint64() const
{
    switch (m_type)
    {
    case TupleElementType::UInt8:
    case TupleElementType::UInt32:
    case TupleElementType::UInt64:
        return m_word;
    // Versions and UUIDs also keep data in m_word, but it is only part of their value, so they are
    // refused here.
    default:
        THROW_EXCEPTION(std::runtime_error("TupleElement is not scalar type"),
                        static_cast<unsigned>(m_type));
    }
}

std::string TupleElement::TextAsString() const
{
    switch (m_type)
    {
    case TupleElementType::Text:
        // The length comes from TextLength rather than m_word, because a text with a non-null
        // pointer and length 0 still has to be measured.
        return std::string(m_pointer, TupleElementProto::TextLength(*this));
    case TupleElementType::Bytes:
        return m_word == 0 ? std::string() : std::string(m_pointer, m_word);
    default:
        THROW_EXCEPTION(std::runtime_error("TupleElement is not a string or mem-range type"),
                        static_cast<unsigned>(m_type));
    }
}

// Does not check the type: the caller must know that the element refers to bytes, since for an
// integer m_word is the value and not a length.
MemRange TupleElement::AsMemRange() const
{
    return m_word == 0 ? MemRange() : MemRange(m_pointer, m_word);
}

boost::uuids::uuid TupleElement::AsUuid() const noexcept
{
    boost::uuids::uuid uuid;
    std::memcpy(uuid.data, &m_word, 8);
    std::memcpy(uuid.data + 8, &m_second, 8);
    return uuid;
}

// As with AsUuid and AsFileId, the tag is not checked, so callers test GetType first when the type
// is not known.
Version TupleElement::AsVersion() const
{
    return Version(m_nodeId, m_word);
}

FileId TupleElement::AsFileId() const
{
    return FileId(m_nodeId, m_word);
}

std::string TupleElement::ToString() const
{
    std::string text;
    AppendTo(text);
    return text;
}

void TupleElement::AppendTo(std::string& out) const
{
    AppendTo(out, 0);
}

// Appends directly to the caller's string, so if a nested tuple throws, the text written up to
// then remains in out.
void TupleElement::AppendTo(std::string& out, unsigned depth) const
{
    static constexpr char HexDigits[] = "0123456789ABCDEF";
    switch (m_type)
    {
    case TupleElementType::Text:
    {
        const std::uint64_t length = TupleElementProto::TextLength(*this);
        out += '"';
        for (std::uint64_t i = 0; i < length; ++i)
        {
            // A 0 byte inside the length prints as a dot: the bytes a, 0, b give "a.b". Quotes in
            // the text are not escaped, so the output is for reading, not for parsing back.
            out += m_pointer[i] == 0 ? '.' : m_pointer[i];
        }
        out += '"';
        break;
    }
    case TupleElementType::UInt8:
    case TupleElementType::UInt32:
    case TupleElementType::UInt64:
        out += std::to_string(m_word);
        break;
    case TupleElementType::Version:
        // Node first, then counter: node 3 with counter 17 prints as 3:17.
        out += std::to_string(m_nodeId);
        out += ':';
        out += std::to_string(m_word);
        break;
    case TupleElementType::Uuid:
        out += boost::uuids::to_string(AsUuid());
        break;
    case TupleElementType::Tuple:
        // Checked before descending, so deeply nested data ends in an exception instead of
        // exhausting the stack. The outermost call has depth 0, and ConstTuple::AppendTo hands its
        // depth unchanged to its elements, so only this step adds a level.
        if (depth >= TupleInternal::MaxNesting)
        {
            TupleInternal::ThrowNestedTooDeep();
        }
        ConstTuple(m_pointer, m_word).AppendTo(out, depth + 1);
        break;
    case TupleElementType::Bytes:
        for (std::uint64_t i = 0; i < m_word; ++i)
        {
            // The cast keeps the table index in range: where char is signed, the byte F0 is -16
            // and shifting it would give index -1. As unsigned it gives 15 and 0, printed as "F0".
            const auto byte = static_cast<unsigned char>(m_pointer[i]);
            out += HexDigits[byte >> 4];
            out += HexDigits[byte & 0xF];
        }
        break;
    case TupleElementType::Any:
        out += "__any__";
        break;
    case TupleElementType::Min:
        out += "__min__";
        break;
    case TupleElementType::Max:
        out += "__max__";
        break;
    case TupleElementType::Empty:
        out += "__empty__";
        break;
    case TupleElementType::AnySuffix:
        out += "__any_suffix__";
        break;
    case TupleElementType::Invalid:
        out += "__invalid__";
        break;
    default:
        out += "__unknown_type__";
        break;
    }
}
