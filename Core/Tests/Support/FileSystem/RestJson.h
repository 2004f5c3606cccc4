#pragma once

// Test support: reading the JSON bodies of the local REST routes. Throws the parser's exception
// for a body that is not a JSON object and Poco::InvalidAccessException for a missing member.

#include <Poco/Exception.h>
#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>

#include <string>

namespace RestJson {

inline Poco::JSON::Object::Ptr ObjectOf(const std::string& body)
{
    Poco::JSON::Parser parser;
    return parser.parse(body).extract<Poco::JSON::Object::Ptr>();
}

// The array member `name` of the body's object.
inline Poco::JSON::Array::Ptr ArrayOf(const std::string& body, const std::string& name)
{
    const Poco::JSON::Array::Ptr array = ObjectOf(body)->getArray(name);
    if (array.isNull())
    {
        throw Poco::InvalidAccessException("no array member " + name);
    }
    return array;
}

} // namespace RestJson
