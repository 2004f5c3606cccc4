#pragma once

// Test support for the metadata records: golden bytes as hexadecimal text, a fixture that sets
// the process-wide key stack (which fixes the width of every stored id) and filespace version,
// and the sample ids the tests share. Bytes (a MemRange over a string) comes with the key-store
// test support.

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/Buffers/MemRange.h"
#include "Common/FileId/FileId.h"
#include "Common/ScopedFilespaceVersion.h"
#include "Common/ScopedKeyStackVersion.h"
#include "Common/Tuple/Tuple.h"
#include "Common/Tuple/TupleTestUtils.h"
#include "KeyStore/Common/TupleRange.h"
#include "KeyStore/KeyStoreTestSupport.h"
#include "Metadata/KvHelpers/KeyValueParseException.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace MetadataTest {

// The tuple's bytes as upper-case hexadecimal pairs separated by single blanks.
inline std::string Hex(const ConstTuple& tuple)
{
    return TupleTest::ToHex(TupleTest::BytesOf(tuple));
}

// Expected bytes written with any spacing (blanks group the elements), in the form Hex gives.
inline std::string Golden(std::string_view hex)
{
    return TupleTest::ToHex(TupleTest::FromHex(hex));
}

inline Tuple TupleFromHex(std::string_view hex)
{
    Tuple tuple;
    tuple.Assign(ConstTuple(TupleTest::FromHex(hex)));
    return tuple;
}

inline std::string Text(const BasicMutableBuffer& buffer)
{
    return buffer.GetSize() == 0 ? std::string() : std::string(buffer.GetBegin(), buffer.GetSize());
}

// Node 7, counter 0x0102 and node 9, counter 5, with their stored forms in key stack 3.
inline const FileId F(NodeId(7u), 0x0102);
inline const FileId L(NodeId(9u), 5);
inline constexpr std::string_view FHex = "05 02 01 00 00 00 00 00 00 07 00 00 00";
inline constexpr std::string_view LHex = "05 05 00 00 00 00 00 00 00 09 00 00 00";

inline std::string Join(std::initializer_list<std::string_view> parts)
{
    std::string joined;
    for (const std::string_view part : parts)
    {
        joined += part;
        joined += ' ';
    }
    return Golden(joined);
}

// Whether the key lies between the range's bounds, both inclusive, in the stores' key order.
inline bool Covers(const TupleRange& range, const ConstTuple& key)
{
    return range.begin.Compare(key) <= 0 && key.Compare(range.end) <= 0;
}

// The range's bytes as text; no bytes for an empty range.
inline std::string AsText(const MemRange& range)
{
    return range.IsEmpty() ? std::string() : std::string(range.GetData(), range.GetSize());
}

inline bool Contains(const std::string& text, std::string_view part)
{
    return text.find(part) != std::string::npos;
}

// The brief report (message and extras), or with `detailed` the detailed one, of the
// KeyValueParseException that action throws.
template <typename Action>
std::string ParseFailure(Action&& action, bool detailed = false)
{
    try
    {
        action();
    }
    catch (const KeyValueParseException& error)
    {
        const auto& details = dynamic_cast<const ExceptionWrapperBase&>(error);
        EXPECT_STREQ(details.GetWhat(), "Error parsing expected key or value structure.");
        return detailed ? details.GetDetailedReport() : details.GetBriefReport();
    }
    ADD_FAILURE() << "no parse error";
    return {};
}

// Key stack 3 and the filespace version of the newest layouts, restored after each test.
class MetadataTest : public ::testing::Test
{
protected:
    ScopedKeyStackVersion keyStack{KeyStackVersion::V3};
    ScopedFilespaceVersion filespace{FilespaceVersion::V11};
};

} // namespace MetadataTest
