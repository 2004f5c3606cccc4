#include "Audit/Utils/Json/JsonObject.h"

#include <Poco/Exception.h>
#include <Poco/JSON/Parser.h>
#include <Poco/JSON/Stringifier.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <sstream>
#include <utility>

namespace JsonObjectLocal {

constexpr char Hex[] = "0123456789ABCDEF";

// A byte of an ill-formed UTF-8 sequence: NUL (escaped "\u0000"), then the byte as two
// upper-case hex digits. Raw, such a byte would make the line unreadable for the JSON parser and
// with it every query over the file. Paths never hold a NUL, so no earlier line holds this form.
void WriteRawByte(std::ostream& out, unsigned char byte)
{
    out << "\\u0000" << Hex[byte >> 4] << Hex[byte & 0xF];
}

int HexValue(char digit)
{
    if (digit >= '0' && digit <= '9')
    {
        return digit - '0';
    }
    if (digit >= 'A' && digit <= 'F')
    {
        return digit - 'A' + 10;
    }
    return -1;
}

// The text with every escaped byte of WriteRawByte back in place; any other NUL stays.
std::string RestoreRawBytes(std::string text)
{
    std::size_t nul = text.find('\0');
    if (nul == std::string::npos)
    {
        return text;
    }
    std::string restored;
    restored.reserve(text.size());
    std::size_t done = 0;
    for (; nul != std::string::npos; nul = text.find('\0', nul + 1))
    {
        if (nul < done || nul + 2 >= text.size())
        {
            continue;
        }
        const int high = HexValue(text[nul + 1]);
        const int low = HexValue(text[nul + 2]);
        if (high < 0 || low < 0)
        {
            continue;
        }
        restored.append(text, done, nul - done);
        restored.push_back(static_cast<char>(high * 16 + low));
        done = nul + 3;
    }
    restored.append(text, done, std::string::npos);
    return restored;
}

// One character of a JSON string as stored audit logs have always held it: quotation mark,
// backslash and solidus escaped with a backslash, control characters by their short escape or
// \u and four upper-case hex digits, every other byte (UTF-8 sequences, DEL) unchanged. Poco's
// own writer leaves the solidus unescaped in some builds, which would change every path in every
// line.
void WriteCharacter(std::ostream& out, char ch)
{
    switch (ch)
    {
    case '"':
        out << "\\\"";
        break;
    case '\\':
        out << "\\\\";
        break;
    case '/':
        out << "\\/";
        break;
    case '\b':
        out << "\\b";
        break;
    case '\f':
        out << "\\f";
        break;
    case '\n':
        out << "\\n";
        break;
    case '\r':
        out << "\\r";
        break;
    case '\t':
        out << "\\t";
        break;
    default:
        if (static_cast<unsigned char>(ch) < 0x20)
        {
            const auto byte = static_cast<unsigned char>(ch);
            out << "\\u00" << Hex[byte >> 4] << Hex[byte & 0xF];
        }
        else
        {
            out << ch;
        }
    }
}

// The JSON string of a text: each well-formed UTF-8 sequence as WriteCharacter writes its bytes,
// each byte of an ill-formed one, and a NUL, as WriteRawByte.
void WriteString(std::ostream& out, const std::string& text)
{
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    out << '"';
    std::int32_t position = 0;
    while (position < length)
    {
        const std::int32_t start = position;
        UChar32 codePoint = 0;
        U8_NEXT(bytes, position, length, codePoint);
        for (std::int32_t index = start; index < position; ++index)
        {
            // A NUL too, so that a text holding one followed by hex digits reads back as it was.
            if (codePoint <= 0)
            {
                WriteRawByte(out, bytes[index]);
            }
            else
            {
                WriteCharacter(out, static_cast<char>(bytes[index]));
            }
        }
    }
    out << '"';
}

// The compact form, members in the object's key order (ascending bytes).
void WriteObject(std::ostream& out, const Poco::JSON::Object& object)
{
    out << '{';
    bool first = true;
    for (const auto& [key, value] : object)
    {
        if (!first)
        {
            out << ',';
        }
        first = false;
        WriteString(out, key);
        out << ':';
        if (value.type() == typeid(Poco::JSON::Object::Ptr))
        {
            WriteObject(out, *value.extract<Poco::JSON::Object::Ptr>());
        }
        else if (value.isString())
        {
            WriteString(out, value.extract<std::string>());
        }
        else
        {
            Poco::JSON::Stringifier::stringify(value, out, 0);
        }
    }
    out << '}';
}

} // namespace JsonObjectLocal

JsonObject::JsonObject(Poco::JSON::Object::Ptr object)
    : object(std::move(object))
{}

JsonObject JsonObject::Parse(const std::string& text)
{
    Poco::JSON::Parser parser;
    const Poco::Dynamic::Var value = parser.parse(text);
    return JsonObject(value.extract<Poco::JSON::Object::Ptr>());
}

JsonObject JsonObject::Create()
{
    return JsonObject(new Poco::JSON::Object());
}

const Poco::JSON::Object& JsonObject::Get() const
{
    if (object.isNull())
    {
        throw Poco::NullPointerException();
    }
    return *object;
}

Poco::JSON::Object& JsonObject::Get()
{
    if (object.isNull())
    {
        throw Poco::NullPointerException();
    }
    return *object;
}

bool JsonObject::IsNull(const std::string& key) const
{
    return object.isNull() || object->isNull(key);
}

std::string JsonObject::GetString(const std::string& key) const
{
    return JsonObjectLocal::RestoreRawBytes(Get().get(key).convert<std::string>());
}

std::uint64_t JsonObject::GetUInt64(const std::string& key) const
{
    return Get().get(key).convert<Poco::UInt64>();
}

JsonObject JsonObject::GetObject(const std::string& key) const
{
    return JsonObject(Get().getObject(key));
}

void JsonObject::SetString(const std::string& key, const std::string& value)
{
    Get().set(key, value);
}

void JsonObject::SetUInt64(const std::string& key, std::uint64_t value)
{
    Get().set(key, static_cast<Poco::UInt64>(value));
}

JsonObject JsonObject::AddObject(const std::string& key)
{
    Poco::JSON::Object::Ptr nested = new Poco::JSON::Object();
    Get().set(key, nested);
    return JsonObject(nested);
}

std::string JsonObject::ToString() const
{
    std::ostringstream text;
    JsonObjectLocal::WriteObject(text, Get());
    return text.str();
}
