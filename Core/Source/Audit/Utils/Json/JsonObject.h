#pragma once

// A JSON object of the audit log's lines, over a shared Poco JSON object: copies share the same
// object. Keys are kept in ascending byte order (never in insertion order), and ToString writes
// the compact form with Poco's escapes (a solidus as "\/", control characters as their short or
// \u escapes, other bytes of well-formed UTF-8 unchanged), and each byte of an ill-formed UTF-8
// sequence (and a NUL) as "\u0000" and the byte's two upper-case hex digits, which GetString
// turns back into the byte: any text reads back byte for byte. Every getter and setter of a null
// object (GetObject of a missing key) throws Poco::NullPointerException. Not thread-safe; a value
// for one thread.

#include <Poco/JSON/Object.h>

#include <cstdint>
#include <string>

class JsonObject
{
public:
    // Throws Poco's syntax exception for text that is not JSON, Poco::BadCastException for JSON
    // that is not an object.
    static JsonObject Parse(const std::string& text);

    // A new, empty object.
    static JsonObject Create();

    // True for the null object itself, and when `key` is absent or null.
    bool IsNull(const std::string& key) const;

    // The value converted by Poco's conversions; an absent or null value throws
    // Poco::InvalidAccessException "Can not convert empty value.", a negative or too large
    // number Poco::RangeException.
    std::string GetString(const std::string& key) const;
    std::uint64_t GetUInt64(const std::string& key) const;

    // The nested object; a null object when the key is absent or holds no object.
    JsonObject GetObject(const std::string& key) const;

    void SetString(const std::string& key, const std::string& value);
    void SetUInt64(const std::string& key, std::uint64_t value);

    // A new, empty object stored under `key` and returned: what is set on it shows in this one.
    JsonObject AddObject(const std::string& key);

    // The compact text: no blanks, no line breaks.
    std::string ToString() const;

private:
    explicit JsonObject(Poco::JSON::Object::Ptr object);

    // Throw Poco::NullPointerException for the null object.
    const Poco::JSON::Object& Get() const;
    Poco::JSON::Object& Get();

    Poco::JSON::Object::Ptr object;
};
