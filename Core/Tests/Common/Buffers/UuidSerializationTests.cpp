/*
 * Checks that a UUID is written as its sixteen stored bytes at a given offset and read back the
 * same way. Both functions return the offset just after the value, so calls can be chained.
 * Writing may grow the target buffer; reading must find all sixteen bytes, or it throws and leaves
 * the output alone.
 */
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/Buffers/BasicMutableBuffer.h"
#include "Common/Buffers/MutableBuffer.h"
#include "Common/Buffers/UuidSerialization.h"

#include <boost/uuid/string_generator.hpp>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

const boost::uuids::uuid Sample =
    boost::uuids::string_generator()("00112233-4455-6677-8899-aabbccddeeff");

TEST(UuidSerializationTest, WritesTheSixteenBytesInStoredOrder)
{
    MutableBuffer buffer(MemRange("abc", 3));
    // The value starts right after "abc" and ends at 3 + 16 = 19, which is also the grown size.
    EXPECT_EQ(Serialize(Sample, &buffer, 3), 19u);
    ASSERT_EQ(buffer.GetSize(), 19u);
    EXPECT_EQ(std::memcmp(buffer.GetBegin() + 3, Sample.data, 16), 0);
    EXPECT_EQ(static_cast<unsigned char>(buffer.GetBegin()[3]), 0x00);
    EXPECT_EQ(static_cast<unsigned char>(buffer.GetBegin()[18]), 0xff);

    boost::uuids::uuid read{};
    EXPECT_EQ(Deserialize(buffer.GetMemRange(), &read, 3), 19u);
    EXPECT_EQ(read, Sample);

    char fixed[10];
    BasicMutableBuffer tooSmall(fixed, sizeof(fixed));
    EXPECT_THROW(Serialize(Sample, &tooSmall, 0), std::out_of_range);
}

TEST(UuidSerializationTest, DeserializeNeedsSixteenBytesFromTheOffset)
{
    MutableBuffer buffer;
    // Writing at offset 4 into an empty buffer gives 20 bytes, so 20 - 16 = 4 is the last offset
    // that can be read.
    Serialize(Sample, &buffer, 4);
    const MemRange range = buffer.GetMemRange();
    boost::uuids::uuid read{};
    EXPECT_EQ(Deserialize(range, &read, range.GetSize() - 16), range.GetSize());
    EXPECT_EQ(read, Sample);

    // 5 + 16 = 21 is one byte short, 21 lies past the end, and the largest offset plus 16 wraps to
    // 15, which would seem to fit.
    for (const std::size_t offset : {std::size_t(5), range.GetSize() + 1, ~std::size_t(0)})
    {
        boost::uuids::uuid untouched{};
        try
        {
            Deserialize(range, &untouched, offset);
            ADD_FAILURE() << offset;
        }
        catch (const ExceptionWrapper<SerializationException>& e)
        {
            EXPECT_STREQ(e.GetWhat(), "Serialization exception.");
            // The arguments are the range size, the offset and the number of bytes needed.
            const std::vector<std::string> expected = {"20", std::to_string(offset), "16"};
            EXPECT_EQ(e.arguments, expected);
        }
        EXPECT_TRUE(untouched.is_nil());
    }
}

} // namespace
