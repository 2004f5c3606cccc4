#include "Audit/Utils/Json/JsonObject.h"

#include <Poco/Exception.h>
#include <Poco/JSON/Parser.h>
#include <Poco/JSON/Stringifier.h>

#include <sstream>
#include <utility>

namespace JsonObjectLocal {

// A JSON string as stored audit logs have always held it: quotation mark, backslash and solidus
// escaped with a backslash, control characters by their short escape or \u and four upper-case
// hex digits, every other byte (UTF-8 sequences, DEL) unchanged. Poco's own writer leaves the
// solidus unescaped in some builds, which would change every path in every line.
void WriteString(std::ostream& out, const std::string& text)
{
    static constexpr char Hex[] = "0123456789ABCDEF";
    out << '"';
    for (const char ch : text)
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
    return Get().get(key).convert<std::string>();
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
