/*
 * Pins the stored byte form of tuples and the text they print as. A table of golden cases is
 * encoded, compared with known bytes, decoded and encoded again with the same writer, so a change
 * in either direction shows up. Further tests sit on the length limits of the two writers: the
 * fixed one uses two-byte length fields, the adaptive one takes one, two or four bytes. They also
 * check that refused elements leave the target as it was.
 */
#include "Common/LogCapture.h"
#include "Common/Tuple/ConstTuple.h"
#include "Common/Tuple/Tuple.h"
#include "Common/Tuple/TupleElementProto.h"
#include "TupleTestUtils.h"

#include <boost/uuid/string_generator.hpp>

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace TupleEncodingTestLocal {

using namespace TupleTest;
using namespace std::string_literals;

namespace {
const std::string AbcdBytes = "\xAB\xCD";

struct GoldenCase
{
    const char* name;
    // A function, so that the encoding runs inside the loop under the case's own trace name.
    std::function<Tuple()> build;
    // Names the writer that build uses. The round trip needs it because decoded elements carry
    // base codes, which don't tell how wide the length field was.
    bool adaptive;
    const char* hex;
    const char* text;
};

const std::vector<GoldenCase>& GoldenCases()
{
    // Fixed "ab" is code 01, length 02 00 with the low byte first, the text 61 62, and a 0 byte
    // that the length doesn't count; the adaptive form has a one-byte length. From a bare pointer
    // the length is 3, because the stored 0 byte counts as text and prints as a full stop, and one
    // more 0 byte follows it.
    static const std::vector<GoldenCase> cases = {
        {"uint8", [] { return MakeTuple(std::uint8_t{7}); }, false, "02 07", "(7)"},
        {"uint32 uint64", [] { return MakeTuple(std::uint32_t{1}, std::uint64_t{2}); }, false,
         "03 01 00 00 00 04 02 00 00 00 00 00 00 00", "(1, 2)"},
        {"text fixed", [] { return MakeTuple("ab"s); }, false, "01 02 00 61 62 00", "(\"ab\")"},
        {"text adaptive", [] { return MakeAdaptiveTuple("ab"s); }, true, "0D 02 61 62 00",
         "(\"ab\")"},
        {"text bare pointer", [] { return MakeTuple("ab"); }, false, "01 03 00 61 62 00 00",
         "(\"ab.\")"},
        {"empty text fixed", [] { return MakeTuple(""s); }, false, "01 00 00 00", "(\"\")"},
        {"empty text adaptive", [] { return MakeAdaptiveTuple(""s); }, true, "0D 00 00", "(\"\")"},
        {"bytes fixed", [] { return MakeTuple(MemRange(AbcdBytes.data(), 2)); }, false,
         "08 02 00 AB CD", "(ABCD)"},
        {"bytes adaptive", [] { return MakeAdaptiveTuple(MemRange(AbcdBytes.data(), 2)); }, true,
         "11 02 AB CD", "(ABCD)"},
        {"empty bytes adaptive", [] { return MakeAdaptiveTuple(MemRange()); }, true, "11 00", "()"},
        {"sub-tuple fixed", [] { return MakeTuple(std::uint8_t{1}, MakeTuple(std::uint8_t{2})); },
         false, "02 01 07 02 00 02 02", "(1, (2))"},
        {"sub-tuple adaptive",
         [] { return MakeAdaptiveTuple(std::uint8_t{1}, MakeTuple(std::uint8_t{2})); }, true,
         "02 01 0F 02 02 02", "(1, (2))"},
        {"uuid",
         [] {
             // The 16 bytes are stored in the order of the text, unlike integers, whose low byte
             // comes first.
             return MakeTuple(
                 boost::uuids::string_generator()("00112233-4455-6677-8899-aabbccddeeff"));
         },
         false, "06 00 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF",
         "(00112233-4455-6677-8899-aabbccddeeff)"},
        {"min", [] { return MakeTuple(TupleElement::Min()); }, false, "0A", "(__min__)"},
        {"max", [] { return MakeTuple(TupleElement::Max()); }, false, "0B", "(__max__)"},
        {"empty", [] { return MakeTuple(TupleElement::Empty()); }, false, "0C", "(__empty__)"},
        {"any", [] { return MakeTuple(TupleElement::Any()); }, false, "09", "(__any__)"},
        {"any suffix", [] { return MakeTuple(TupleElement::AnySuffix()); }, false, "FF",
         "(__any_suffix__)"},
        {"mixed",
         [] {
             // The encoding is 6 + 2 + 5 + 5 = 18 bytes. The 02 00 after code 07 counts the bytes
             // of the sub-tuple, 02 01, not its elements.
             return MakeTuple("ab"s, std::uint8_t{7}, MakeTuple(std::uint8_t{1}),
                              MemRange(AbcdBytes.data(), 2));
         },
         false, "01 02 00 61 62 00 02 07 07 02 00 02 01 08 02 00 AB CD", "(\"ab\", 7, (1), ABCD)"},
        {"empty tuple", [] { return MakeTuple(); }, false, "", "()"},
    };
    return cases;
}
} // namespace

// An empty byte range prints as the empty hexadecimal string, hence "()" for its one-element tuple.
TEST(TupleEncoding, GoldenEncodingsInBothDirections)
{
    for (const GoldenCase& golden : GoldenCases())
    {
        SCOPED_TRACE(golden.name);
        const std::string expected = FromHex(golden.hex);

        // Encoding.
        const Tuple built = golden.build();
        EXPECT_EQ(ToHex(BytesOf(built)), ToHex(expected));
        EXPECT_EQ(built.ToString(), golden.text);

        // Decoding: the text form, and the decoded elements written again give the same bytes.
        const ExactBytes stored(expected);
        const ConstTuple view = stored.View();
        EXPECT_EQ(view.ToString(), golden.text);
        std::vector<TupleElement> elements;
        for (TupleElementIterator it(view); !it.IsEnd(); it.Next())
        {
            elements.push_back(it.Get());
        }
        EXPECT_EQ(elements.size(), view.Count());
        EXPECT_EQ(ToHex(BytesOf(BuildTuple(elements, golden.adaptive))), ToHex(expected));
        // AnySuffix is left out because comparing it throws. The s suffix on the literal matters:
        // without it two pointers would be compared and not their text.
        if (golden.hex != "FF"s)
        {
            EXPECT_EQ(view.Compare(built), 0);
        }
    }
}

TEST(TupleEncoding, DecodedElementsCarryBaseCodesAndValues)
{
    // Seven elements, starting with the codes 0D, 0F, 11, 03, 0E, 10 and 12: the adaptive forms
    // with a one-byte and with a four-byte length, and one uint32 between them.
    const std::string bytes = FromHex("0D 02 61 62 00 0F 02 02 02 11 02 AB CD 03 FF FF FF FF "
                                      "0E 01 00 00 00 7A 00 10 00 00 00 00 12 01 00 00 00 01");
    const ConstTuple tuple(bytes);
    ASSERT_EQ(tuple.Count(), 7u);
    EXPECT_EQ(tuple.Get(0).GetType(), TupleElementType::Text);
    EXPECT_EQ(tuple.Get(0).TextAsString(), "ab");
    EXPECT_EQ(tuple.Get(1).GetType(), TupleElementType::Tuple);
    // The payload of a sub-tuple is itself an encoded tuple, so its range can be read again as
    // one.
    EXPECT_EQ(ConstTuple(tuple.Get(1).AsMemRange()).Get(0).ScalarAsUint64(), 2u);
    EXPECT_EQ(tuple.Get(2).GetType(), TupleElementType::Bytes);
    EXPECT_EQ(tuple.Get(2).TextAsString(), AbcdBytes);
    EXPECT_EQ(tuple.Get(3).ScalarAsUint64(), 0xFFFFFFFFu);
    EXPECT_EQ(tuple.Get(4).GetType(), TupleElementType::Text);
    EXPECT_EQ(tuple.Get(4).TextAsString(), "z");
    EXPECT_EQ(tuple.Get(5).GetType(), TupleElementType::Tuple);
    EXPECT_EQ(tuple.Get(6).GetType(), TupleElementType::Bytes);
    EXPECT_EQ(tuple.ToString(), "(\"ab\", (2), ABCD, 4294967295, \"z\", (), 01)");
    // A sub-tuple of length 0 gives a null pointer, so callers can't take it for a position in the
    // buffer.
    EXPECT_EQ(tuple.Get(5).AsMemRange().GetData(), nullptr);
}

TEST(TupleEncoding, TextFromDataKeepsOrMeasuresItsLength)
{
    // An explicit length is taken unchanged; npos stores the terminating 0 byte as well.
    EXPECT_EQ(ToHex(BytesOf(MakeTuple(TupleElement(TupleElement::Data("abc", 2))))),
              "01 02 00 61 62 00");
    EXPECT_EQ(ToHex(BytesOf(MakeTuple(TupleElement(TupleElement::Data("abc"))))),
              "01 04 00 61 62 63 00 00");
    // Length 0 with a non-null pointer is measured by the writers.
    EXPECT_EQ(ToHex(BytesOf(MakeTuple(TupleElement(TupleElement::Data("abc", 0))))),
              "01 03 00 61 62 63 00");
    EXPECT_EQ(ToHex(BytesOf(MakeAdaptiveTuple(TupleElement(TupleElement::Data("abc", 0))))),
              "0D 03 61 62 63 00");
    // A text whose length field is 0 is measured by the size computation, read as empty text.
    const std::string measured = FromHex("01 00 00 61 62 00 02 05");
    // One code byte, two length bytes, 61 62 and the 0 byte make 6, so the walk finds 02 05 next
    // even though the text itself reads as empty.
    EXPECT_EQ(TupleElementProto::GetSize(measured.data(), measured.size()), 6u);
    EXPECT_EQ(ConstTuple(measured).Get(0).TextAsString(), "");
    EXPECT_EQ(ConstTuple(measured).Get(1).ScalarAsUint64(), 5u);
}

TEST(TupleEncoding, AdaptiveWriterPicksTheSmallestLengthField)
{
    struct Case
    {
        std::uint64_t length;
        TupleElementType text;
        TupleElementType tuple;
        TupleElementType bytes;
        // The code byte plus the length field: 1 + 1, 1 + 2 or 1 + 4.
        std::uint64_t header;
    };
    const Case cases[] = {
        {0, TupleElementType::Text8, TupleElementType::Tuple8, TupleElementType::Bytes8, 2},
        {255, TupleElementType::Text8, TupleElementType::Tuple8, TupleElementType::Bytes8, 2},
        {256, TupleElementType::Text, TupleElementType::Tuple, TupleElementType::Bytes, 3},
        {65535, TupleElementType::Text, TupleElementType::Tuple, TupleElementType::Bytes, 3},
        {65536, TupleElementType::Text32, TupleElementType::Tuple32, TupleElementType::Bytes32, 5},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.length);
        // Runs of Empty elements are valid sub-tuples too.
        const std::string payload(c.length, static_cast<char>(TupleElementType::Empty));
        const Tuple tuple = MakeAdaptiveTuple(payload, ConstTuple(payload),
                                              MemRange(payload.data(), payload.size()));
        // The extra 1 is the 0 byte after the text; bytes and sub-tuples have none. For length 255
        // this is 3 * 257 + 1 = 772.
        ASSERT_EQ(tuple.GetSize(), 3 * (c.header + c.length) + 1);
        EXPECT_EQ(static_cast<TupleElementType>(tuple.GetData()[0]), c.text);
        // Offset of the sub-tuple, which follows the text and its 0 byte. The byte range starts at
        // 1 less than twice this offset, as the sub-tuple has no such byte: for length 255 these
        // are 258 and 515.
        const std::uint64_t second = c.header + c.length + 1;
        EXPECT_EQ(static_cast<TupleElementType>(tuple.GetData()[second]), c.tuple);
        EXPECT_EQ(static_cast<TupleElementType>(tuple.GetData()[2 * second - 1]), c.bytes);
        EXPECT_EQ(tuple.Get(0).TextAsString(), payload);
        EXPECT_EQ(tuple.Get(1).GetWord(), c.length);
        EXPECT_EQ(tuple.Get(2).GetWord(), c.length);
        // The fixed writer can't hold 65536 bytes, so that row has nothing to compare with.
        if (c.length <= 65535)
        {
            EXPECT_EQ(tuple.Compare(MakeTuple(payload, ConstTuple(payload),
                                              MemRange(payload.data(), payload.size()))),
                      0);
        }
    }
}

TEST(TupleEncoding, FixedWriterCutsLongTextAndBytesAt65535)
{
    const std::string exact(65535, 'x');
    const std::string longer(70000, 'y');
    EXPECT_EQ(MakeTuple(exact).Get(0).TextAsString(), exact);

    LogCapture capture;
    const Tuple text = MakeTuple(longer);
    const auto records = capture.GetRecords();
    // An assertion that ends the test, since the next lines index the first record.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, LogLevel::Warning);
    EXPECT_EQ(records[0].text, "Trying to serialize too long element in a fixed-size tuple. Only "
                               "the first65535 bytes will be serialized out of70000");
    // Code, two length bytes and the closing 0 byte add 4; the byte range below has no closing
    // byte and adds 3.
    EXPECT_EQ(text.GetSize(), 65535u + 4);
    EXPECT_EQ(text.Get(0).TextAsString(), longer.substr(0, 65535));
    EXPECT_EQ(text.GetData()[text.GetSize() - 1], 0);

    // Drops the text's warning, so the count below belongs to the byte range alone.
    capture.Clear();
    Tuple bytes;
    bytes.Append(TupleElement::FromMemRange(MemRange(longer.data(), longer.size())));
    EXPECT_EQ(capture.GetRecords().size(), 1u);
    EXPECT_EQ(bytes.GetSize(), 65535u + 3);
    EXPECT_EQ(bytes.Get(0).GetWord(), 65535u);

    const Tuple adaptive = MakeAdaptiveTuple(MemRange(longer.data(), longer.size()));
    EXPECT_EQ(static_cast<TupleElementType>(adaptive.GetData()[0]), TupleElementType::Bytes32);
    EXPECT_EQ(adaptive.Get(0).TextAsString(), longer);
}

TEST(TupleEncoding, FixedSubTupleOf65536BytesIsRefused)
{
    const std::string payload(65536, static_cast<char>(TupleElementType::Empty));
    const ConstTuple largest(payload.data(), 65535);
    const Tuple fits = MakeTuple(largest);
    EXPECT_EQ(fits.GetSize(), 65535u + 3);
    // An Empty element is a single byte, so the number of elements equals the length.
    EXPECT_EQ(ConstTuple(fits.Get(0).AsMemRange()).Count(), 65535u);

    // Text is cut at the limit, but a sub-tuple is refused: a cut could fall inside an element and
    // leave it incomplete.
    ExpectThrowWith<InvalidArgumentException>(
        [&] { MakeTuple(ConstTuple(payload)); },
        "Trying to create fixed-size tuple with too large sub-tuple element");
    Tuple tuple = MakeTuple(std::uint8_t{1});
    EXPECT_THROW(tuple.Append(TupleElement::FromConstTuple(ConstTuple(payload))),
                 InvalidArgumentException);
    EXPECT_THROW(tuple.Set(0, TupleElement::FromConstTuple(ConstTuple(payload))),
                 InvalidArgumentException);
    // Neither failed call may change the tuple, so the bytes are still those of (1).
    EXPECT_EQ(ToHex(BytesOf(tuple)), "02 01");
}

TEST(TupleEncoding, AdaptiveElementsBeyond32BitLengthsAreRefused)
{
    // Nothing is read from the payload before the length is refused.
    static const char anchor = 0;
    // One more than 4294967295, the largest length four bytes can hold. The elements claim this
    // length over a single byte, so reading the payload would run past it.
    const std::uint64_t tooLong = 0x100000000ULL;
    const TupleElement text(TupleElement::Data(&anchor, tooLong));
    const TupleElement bytes = TupleElement::FromMemRange(MemRange(&anchor, tooLong));
    const TupleElement tuple = TupleElement::FromConstTuple(ConstTuple(&anchor, tooLong));
    char destination[8] = {};

    for (const TupleElement& element : {text, bytes, tuple})
    {
        ExpectThrowWith<InvalidArgumentException>(
            [&] { TupleElementProto::NeededSizeAdaptive(element); },
            "Requested too large tuple buffer");
    }
    ExpectThrowWith<InvalidArgumentException>(
        [&] { TupleElementProto::InitAdaptive(destination, text); },
        "Cannot create adaptive tuple - too long string element");
    ExpectThrowWith<InvalidArgumentException>(
        [&] { TupleElementProto::InitAdaptive(destination, tuple); },
        "Cannot create adaptive - too large tuple element");
    ExpectThrowWith<InvalidArgumentException>(
        [&] { TupleElementProto::InitAdaptive(destination, bytes); },
        "Cannot create adaptive - too large MemRange element");
    // Still the initial 0, so no code byte was written before the refusal.
    EXPECT_EQ(destination[0], 0);

    Tuple target = MakeTuple(std::uint8_t{3});
    EXPECT_THROW(target.AppendAdaptive(bytes), InvalidArgumentException);
    EXPECT_EQ(ToHex(BytesOf(target)), "02 03");
}

TEST(TupleEncoding, ElementAccessorsRefuseOtherTypes)
{
    const Tuple tuple = MakeTuple("ab"s, std::uint32_t{9}, TupleElement::Max());
    EXPECT_EQ(tuple.Get(1).ScalarAsUint64(), 9u);
    ExpectThrowWith<std::runtime_error>([&] { tuple.Get(0).ScalarAsUint64(); },
                                        "TupleElement is not scalar type");
    ExpectThrowWith<std::runtime_error>([&] { tuple.Get(1).TextAsString(); },
                                        "TupleElement is not a string or mem-range type");
    // Empty text gives a null pointer and not one to an empty string.
    EXPECT_EQ(TupleElement::FromString("").AsMemRange().GetData(), nullptr);
    EXPECT_EQ(TupleElement().ToString(), "__invalid__");
}

TEST(TupleEncoding, TextFormPrintsZeroBytesAsFullStops)
{
    // The explicit count keeps all three bytes; from the pointer alone the string would end at the
    // first 0 byte.
    const std::string text("a\0b", 3);
    EXPECT_EQ(MakeTuple(text).ToString(), "(\"a.b\")");
    std::ostringstream stream;
    // The largest uint64 would print as -1 if it were handled as signed.
    stream << MakeTuple(std::uint64_t{18446744073709551615ULL}, TupleElement::Empty());
    EXPECT_EQ(stream.str(), "(18446744073709551615, __empty__)");
}

} // namespace TupleEncodingTestLocal
