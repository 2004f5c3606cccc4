#pragma once

// Test support for the key stores: tuple keys, temporary folders and collecting iterations.

#include "Common/Buffers/MemRange.h"
#include "Common/Tuple/Tuple.h"
#include "KeyStore/Common/KeyRange.h"
#include "KeyStore/Common/KeyStoreIterator.h"

#include <boost/filesystem.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The encoded one-element tuple of a text.
inline std::string TextKey(std::string_view text)
{
    Tuple tuple;
    tuple.Append(TupleElement::FromString(text));
    return std::string(tuple.GetData(), tuple.GetSize());
}

// The encoded one-element tuple of a number; numbers order as numbers.
inline std::string NumberKey(std::uint32_t number)
{
    Tuple tuple;
    tuple.Append(TupleElement::FromUInt32(number));
    return std::string(tuple.GetData(), tuple.GetSize());
}

inline MemRange Bytes(const std::string& text)
{
    return MemRange(text.data(), text.size());
}

inline std::string ToString(const MemRange& range)
{
    return std::string(range.GetBegin(), range.GetSize());
}

inline KeyRange MakeRange(const std::string& begin, const std::string& end)
{
    KeyRange range;
    range.begin = MutableBuffer(Bytes(begin));
    range.end = MutableBuffer(Bytes(end));
    return range;
}

using Records = std::vector<std::pair<std::string, std::string>>;

// Every record the iterator yields from where it stands.
template <typename Iterator>
Records Collect(Iterator& iterator)
{
    Records records;
    for (; iterator.IsValid(); iterator.MoveNext())
    {
        records.emplace_back(ToString(iterator.GetKey()), ToString(iterator.GetValue()));
    }
    return records;
}

// A fresh folder below the system's temporary folder, removed with everything in it at the end.
class ScopedTempFolder
{
public:
    ScopedTempFolder()
        : path(boost::filesystem::temp_directory_path() /
               boost::filesystem::unique_path("keystore-test-%%%%-%%%%-%%%%"))
    {}
    ~ScopedTempFolder()
    {
        boost::system::error_code ignored;
        boost::filesystem::remove_all(path, ignored);
    }
    ScopedTempFolder(const ScopedTempFolder&) = delete;
    ScopedTempFolder& operator=(const ScopedTempFolder&) = delete;

    const boost::filesystem::path& Path() const { return path; }

private:
    boost::filesystem::path path;
};
