#include "Common/BasicTypes/Exceptions.h"
#include "Common/ScopedKeyStackVersion.h"
#include "ObjectLayout/ObjectFormatTestSupport.h"
#include "ObjectLayout/ObjectSerializer.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <typeinfo>
#include <vector>

// Objects come from the object store, written by any client: whatever their bytes, parsing ends
// in the format's own errors, never in another exception, a crash or a read outside the range
// (the address sanitizer build checks the last). What parses writes back to the same bytes.
namespace ObjectSerializerFuzzTestLocal {

using namespace ObjectLayout;
using namespace ObjectFormatTest;

// The object all mutations start from: a level-2 root and two level-1 descriptors of one file
// with gaps, data and descriptor pointers, and two block records.
std::string SeedObject(const SerializationContext& context)
{
    Descriptor root(2, File, 0);
    root.SetPointer(0, Pointer::MakeDescriptor(ObjectId, 1, 300, Version()));
    root.SetPointer(3, Pointer::MakeDescriptor(ObjectId, 2, 300, Version()));
    Descriptor first(1, File, 0);
    first.SetPointer(2, Pointer::MakeData(ObjectId, 400, 1030, BlockVersion));
    Descriptor second(1, File, 384);
    second.Append(Pointer::MakeData(ObjectId, 1430, 1040, Version(NodeId(3u), 1)));
    return WriteObject(context, {root, first, second}, {BlockRecord(6), BlockRecord(16)});
}

// Parses `bytes`; fails the test on any exception but the format's own. Returns whether it
// parsed.
bool ParseChecked(const SerializationContext& context, const std::string& bytes,
                  ObjectSerializer::LayoutDescriptors& descriptors)
{
    try
    {
        ObjectSerializer::Deserialize(context, MemRange(bytes.data(), bytes.size()), descriptors,
                                      0);
        return true;
    }
    catch (const SerializationException&)
    {}
    catch (const AssertionFailedException&)
    {}
    catch (const InvalidArgumentException&)
    {}
    catch (const std::exception& error)
    {
        ADD_FAILURE() << "unexpected " << typeid(error).name() << ": " << error.what();
    }
    return false;
}

// What parsed under version 3 writes back to the very bytes of the header area.
void ExpectRewritesTheSame(const SerializationContext& context, const std::string& bytes,
                           const ObjectSerializer::LayoutDescriptors& descriptors)
{
    std::uint32_t dataOffset = 0;
    std::uint32_t version = 0;
    std::memcpy(&dataOffset, bytes.data() + 4, 4);
    std::memcpy(&version, bytes.data() + 8, 4);
    if (version != 3 || descriptors.empty())
    {
        return;
    }
    MutableBuffer rewritten;
    const std::size_t end = ObjectSerializer::SerializeLayout(context, descriptors, rewritten, 0);
    ASSERT_EQ(end, dataOffset);
    EXPECT_EQ(std::string(rewritten.GetBegin(), end), bytes.substr(0, dataOffset));
}

TEST(ObjectSerializerFuzzTest, RandomAndMutatedBytes)
{
    const ScopedKeyStackVersion wide(KeyStackVersion::V3);
    const SerializationContext context(FilespaceVersion::V11);
    const std::string seed = SeedObject(context);
    std::mt19937_64 random(20261217);
    const auto below = [&](std::size_t bound) {
        return static_cast<std::size_t>(random() % bound);
    };
    std::size_t parsedMutations = 0;
    for (int round = 0; round < 20000; ++round)
    {
        std::string bytes;
        const bool mutation = round % 2 == 0;
        if (mutation)
        {
            bytes = seed;
            for (std::size_t edits = 1 + below(4); edits > 0 && !bytes.empty(); --edits)
            {
                const std::size_t position = below(bytes.size());
                switch (below(4))
                {
                case 0:
                    bytes[position] = static_cast<char>(bytes[position] ^ (1 << below(8)));
                    break;
                case 1:
                    bytes[position] = static_cast<char>(random());
                    break;
                case 2:
                    // A header or descriptor field set to an extreme.
                    if (position + 4 <= bytes.size())
                    {
                        const std::uint32_t values[] = {0, 1, 128, 129, 4096, 4097, 0xFFFFFFFF};
                        PutUint32(bytes, position, values[below(7)]);
                    }
                    break;
                default:
                    bytes.resize(position);
                    break;
                }
            }
        }
        else
        {
            bytes.resize(below(400));
            for (char& byte : bytes)
            {
                byte = static_cast<char>(random());
            }
            if (bytes.size() >= 32 && below(2) == 0)
            {
                PutUint32(bytes, 0, ObjectHeader::Signature);
                PutUint32(bytes, 4, static_cast<std::uint32_t>(32 + below(bytes.size() - 31)));
                PutUint32(bytes, 8, static_cast<std::uint32_t>(1 + below(3)));
                PutUint32(bytes, 28, static_cast<std::uint32_t>(below(4)));
            }
        }
        if (bytes.size() >= 32 && below(2) == 0)
        {
            StoreMd5(bytes);
        }
        ObjectSerializer::LayoutDescriptors descriptors;
        if (ParseChecked(context, bytes, descriptors))
        {
            parsedMutations += mutation ? 1 : 0;
            ExpectRewritesTheSame(context, bytes, descriptors);
        }
        ObjectHeader header;
        try
        {
            ObjectSerializer::Deserialize(MemRange(bytes.data(), bytes.size()), header, 0);
        }
        catch (const SerializationException&)
        {}
        if (HasFailure())
        {
            FAIL() << "round " << round;
        }
    }
    // The mutations reach past the digest and the header into the descriptors.
    EXPECT_GT(parsedMutations, 100u);
}

} // namespace ObjectSerializerFuzzTestLocal
