/*
 * Checks how encoded tuples are ordered, first with hand-written cases whose results are known,
 * then with random keys run against slow reference walks. RandomTuple supplies elements that tie
 * often, and KeyPairs joins them into two keys with a common start and sometimes damages the
 * bytes. ReferenceCompare steps through two tuples with iterators, while PlainWalk works on raw
 * bytes and lets errors out, which Evaluate turns into comparable values. The random tests use
 * fixed seeds, so the order of draws decides which keys are tested.
 */
#include "Common/BasicTypes/Version.h"
#include "Common/Tuple/ConstTuple.h"
#include "Common/Tuple/Tuple.h"
#include "Common/Tuple/TupleComparator.h"
#include "Common/Tuple/TupleElementProto.h"
#include "TupleTestUtils.h"

#include <boost/uuid/string_generator.hpp>
#include <boost/uuid/uuid.hpp>

#include <gtest/gtest.h>

#include <exception>
#include <map>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <typeinfo>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace TupleCompareTestLocal {

using namespace TupleTest;
using namespace std::string_literals;

namespace {
int Sign(int value)
{
    return (value > 0) - (value < 0);
}

boost::uuids::uuid Uuid(const char* text)
{
    return boost::uuids::string_generator()(text);
}

// The range is made from the string's own pointer, so pass a named string that outlives it and not
// a temporary.
MemRange RangeOf(const std::string& bytes)
{
    return MemRange(bytes.data(), bytes.size());
}

// The walk written plainly over the element comparison, as the reference for the key walk's
// shortcuts.
int ReferenceCompare(const ConstTuple& a, const ConstTuple& b, bool caseSensitive)
{
    if (a.IsEmpty())
    {
        return b.IsEmpty() ? 0 : -1;
    }
    TupleElementIterator itA(a);
    TupleElementIterator itB(b);
    for (; !itA.IsEnd(); itA.Next(), itB.Next())
    {
        // Here a still has an element, so b has run out first: (1, 2) against (1) ties on the
        // first element and then returns 1.
        if (itB.IsEnd())
        {
            return 1;
        }
        const int result = TupleElementProto::Compare(
            a.GetData() + itA.GetPosition(), a.GetSize() - itA.GetPosition(),
            b.GetData() + itB.GetPosition(), b.GetSize() - itB.GetPosition(), caseSensitive);
        if (result != 0)
        {
            return Sign(result);
        }
    }
    return itB.IsEnd() ? 0 : -1;
}

// A small random tuple whose elements often tie, in a random mix of the two writers.
Tuple RandomTuple(std::mt19937& random, int depth)
{
    // Ten entries, matching the index range 0 to 9 drawn below. Some tie: "ab" with and without a
    // stored 0 byte, and pairs such as "a" and "A" when case is ignored. The 300-byte text is too
    // long for a one-byte length field, so the adaptive writer has to choose a wider one.
    static const std::string texts[] = {
        "a", "A", "ab", "AB", "b", "ab"s + '\0', "\xC3\xA4", "\xC3\x84", "", std::string(300, 'q')};
    static const std::string digests[] = {std::string(20, '\x11'), std::string(19, '\x11') + '\x12',
                                          "\x11\x11"};
    std::uniform_int_distribution<int> count(0, 3);
    std::uniform_int_distribution<int> kind(0, 13);
    // With three possible values, two independent draws are equal one time in three, which lets
    // comparisons get beyond the first element.
    std::uniform_int_distribution<int> small(0, 2);
    Tuple tuple;
    for (int n = count(random); n > 0; --n)
    {
        TupleElement element;
        // Declared outside the switch so that its bytes are still alive when the element made from
        // it is appended further down.
        Tuple sub;
        const std::string& text = texts[std::uniform_int_distribution<int>(0, 9)(random)];
        switch (kind(random))
        {
        case 0:
            element = TupleElement::FromUInt8(static_cast<std::uint8_t>(small(random)));
            break;
        case 1:
            element = TupleElement::FromUInt32(small(random));
            break;
        case 2:
            element = TupleElement::FromUInt64(small(random));
            break;
        case 3:
        case 4:
            element = TupleElement::FromString(text);
            break;
        case 5:
            // Without an explicit length the terminating 0 byte is stored as part of the text, so
            // "ab" is written with length 3 here and with length 2 by FromString.
            element = TupleElement(TupleElement::Data(text.c_str()));
            break;
        case 6:
            element = TupleElement::FromVersion(Version(small(random), small(random)));
            break;
        case 7:
            element = TupleElement::FromMemRange(MemRange(text.data(), text.size()));
            break;
        case 8:
            // Called with depth 0, this nests random tuples at depths 1 and 2; a sub-tuple inside
            // depth 2 is empty, which ends the recursion.
            sub = depth < 2 ? RandomTuple(random, depth + 1) : Tuple();
            element = TupleElement::FromConstTuple(sub);
            break;
        case 9:
            element = TupleElement::Min();
            break;
        case 10:
            element = TupleElement::Max();
            break;
        case 11:
        {
            boost::uuids::uuid uuid{};
            uuid.data[small(random) * 7] = static_cast<std::uint8_t>(small(random));
            element = TupleElement::FromUuid(uuid);
            break;
        }
        case 12:
        {
            // Name digests: equal up to their last byte, or one cut short.
            const std::string& digest = digests[small(random)];
            element = TupleElement::FromMemRange(MemRange(digest.data(), digest.size()));
            break;
        }
        default:
            element = small(random) == 0 ? TupleElement::Any() : TupleElement::Empty();
            break;
        }
        // About one element in three goes through the adaptive writer. Equal values can then have
        // different bytes, such as 0D 02 at the start of "ab" against 01 02 00, so comparing raw
        // bytes can't replace the element comparison.
        if (small(random) == 0)
        {
            tuple.AppendAdaptive(element);
        }
        else
        {
            tuple.Append(element);
        }
    }
    return tuple;
}

// What one comparison gave: its sign, or the type and text of what it threw.
struct Outcome
{
    int sign = 0;
    // Empty means that nothing was thrown: Evaluate puts the type name in front, so even an
    // exception without text leaves something here.
    std::string error;

    bool operator==(const Outcome&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Outcome for failures to print readably.
void PrintTo(const Outcome& outcome, std::ostream* out)
{
    *out << (outcome.error.empty() ? std::to_string(outcome.sign) : outcome.error);
}

template <typename Comparison>
Outcome Evaluate(Comparison comparison)
{
    try
    {
        const int result = comparison();
        return {(result > 0) - (result < 0), ""};
    }
    catch (const std::exception& error)
    {
        // typeid on the caught reference names the thrown class itself and not std::exception, so
        // two classes with the same text still differ.
        return {0, std::string(typeid(error).name()) + ": " + error.what()};
    }
}

// Keys of the shapes a store holds next to each other: a few leading elements both keys share,
// then often a sub-tuple both begin alike, then tails of their own. The elements tie often and
// mix both writers; some keys then get a byte overwritten (unknown codes, Invalid, AnySuffix,
// wrong length fields) or are cut short.
class KeyPairs
{
public:
    explicit KeyPairs(unsigned seed)
        : random(seed)
    {}

    std::pair<std::string, std::string> Next()
    {
        Tuple shared = RandomTuple(random, 0);
        Tuple a = shared;
        Tuple b = shared;
        if (Pick(0, 2) != 0)
        {
            const Tuple inner = RandomTuple(random, 1);
            Tuple innerA = inner;
            Tuple innerB = inner;
            Append(innerA, RandomTuple(random, 1));
            Append(innerB, RandomTuple(random, 1));
            // The writer is picked separately for a and b. The sub-tuple may start with 0F and a
            // one-byte length in one key and with 07 and a two-byte length in the other, so
            // elements that correspond can lie at different offsets.
            AddElement(a, TupleElement::FromConstTuple(innerA));
            AddElement(b, TupleElement::FromConstTuple(innerB));
        }
        Append(a, RandomTuple(random, 0));
        Append(b, RandomTuple(random, 0));
        std::string bytesA(a.GetData(), a.GetSize());
        std::string bytesB(b.GetData(), b.GetSize());
        // About one pair in five is made identical before the damage, so full ties occur, as do
        // keys that differ in a single overwritten byte or in where they are cut.
        if (Pick(0, 4) == 0)
        {
            bytesB = bytesA;
        }
        Damage(bytesA);
        Damage(bytesB);
        return {bytesA, bytesB};
    }

private:
    int Pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); }

    void AddElement(Tuple& tuple, const TupleElement& element)
    {
        if (Pick(0, 2) == 0)
        {
            tuple.AppendAdaptive(element);
        }
        else
        {
            tuple.Append(element);
        }
    }

    // An encoded tuple is its elements one after another with no header of its own, so joining the
    // bytes appends the elements: 02 01 and 02 02 give 02 01 02 02, the tuple (1, 2).
    void Append(Tuple& tuple, const Tuple& elements)
    {
        tuple = Tuple::Concat(tuple, elements.GetMemRange());
    }

    void Damage(std::string& bytes)
    {
        if (bytes.empty())
        {
            return;
        }
        switch (Pick(0, 9))
        {
        case 0:
        {
            // Pick(0, 6) must match these seven entries. The position is drawn over the whole key,
            // so the byte can land in a code, a length field or a payload.
            static const char codes[] = {'\0', '\x13', '\x7f', '\xff', '\x07', '\x0f', '\x01'};
            bytes[static_cast<std::size_t>(Pick(0, static_cast<int>(bytes.size()) - 1))] =
                codes[Pick(0, 6)];
            break;
        }
        case 1:
            bytes.resize(static_cast<std::size_t>(Pick(0, static_cast<int>(bytes.size()) - 1)));
            break;
        default:
            break;
        }
    }

    // Shared by every draw of the class, so an added or reordered draw changes the pairs that
    // follow for the same seed.
    std::mt19937 random;
};

// The key walk written plainly, every element through the element comparison: the walk without
// its shortcuts, errors included (sub-tuples count their depth afresh, so keys here nest little).
int PlainWalk(const std::string& a, const std::string& b, bool caseSensitive)
{
    if (a.empty())
    {
        return b.empty() ? 0 : -1;
    }
    std::uint64_t positionA = 0;
    std::uint64_t positionB = 0;
    while (positionA < a.size())
    {
        if (positionB >= b.size())
        {
            return 1;
        }
        const char* elementA = a.data() + positionA;
        const char* elementB = b.data() + positionB;
        // The comparison runs before the sizes are asked for, so its error comes first, and a
        // difference ends the walk without needing either size.
        const int result = TupleElementProto::Compare(elementA, a.size() - positionA, elementB,
                                                      b.size() - positionB, caseSensitive);
        if (result != 0)
        {
            return result;
        }
        const std::uint64_t sizeA = TupleElementProto::GetSize(elementA, a.size() - positionA);
        const std::uint64_t sizeB = TupleElementProto::GetSize(elementB, b.size() - positionB);
        // Size 0 is what an unknown code gives, and it ends that key's walk. Without the jump to
        // the end the position would stay put and the loop could repeat the same element for ever.
        positionA = sizeA != 0 ? positionA + sizeA : a.size();
        positionB = sizeB != 0 ? positionB + sizeB : b.size();
    }
    return positionB < b.size() ? -1 : 0;
}

const std::string AbBytes = "ab";
const std::string AbcBytes = "abc";
const std::string HighBytes = "\xFF";
} // namespace

// One smallest-to-largest chain per class order; every pair compares by position, both ways.
TEST(TupleCompare, ClassOrderFromInvalidToMax)
{
    // Each tuple has a single element, and the values are extreme so that class must decide before
    // value: the largest uint64 still sorts below a uuid, and version (0, 0) sorts above the byte
    // FF.
    const std::vector<Tuple> chain = {
        Tuple::Concat(Tuple(), MemRange("\0", 1)), // Invalid
        MakeTuple(TupleElement::Min()),
        MakeTuple(TupleElement::Empty()),
        MakeTuple(std::uint64_t{18446744073709551615ULL}),
        MakeTuple(Uuid("ffffffff-ffff-ffff-ffff-ffffffffffff")),
        MakeTuple("\xFF\xFF"s),
        MakeTuple(MakeTuple(TupleElement::Max())),
        MakeTuple(RangeOf(HighBytes)),
        MakeTuple(TupleElement::FromVersion(Version(0, 0))),
        MakeTuple(TupleElement::Max()),
    };
    for (std::size_t i = 0; i < chain.size(); ++i)
    {
        for (std::size_t j = 0; j < chain.size(); ++j)
        {
            SCOPED_TRACE(chain[i].ToString() + " vs " + chain[j].ToString());
            const int expected = i < j ? -1 : (i > j ? 1 : 0);
            EXPECT_EQ(Sign(chain[i].Compare(chain[j], true)), expected);
            EXPECT_EQ(Sign(chain[i].Compare(chain[j], false)), expected);
        }
        // Any equals every element, on either side.
        const Tuple any = MakeTuple(TupleElement::Any());
        // Any can't be a link in the chain: it ties with Min and with Max although Min sorts below
        // Max, so equality through Any is not transitive.
        EXPECT_EQ(any.Compare(chain[i]), 0);
        EXPECT_EQ(chain[i].Compare(any), 0);
    }
}

TEST(TupleCompare, ValuesWithinAClass)
{
    struct Case
    {
        const char* name;
        Tuple a;
        Tuple b;
        int caseSensitive;
        int ignoringCase;
    };
    // The integer rows fail if values are treated as signed or cut to 32 bits: 1 << 63 would turn
    // negative, and 1 << 40 would become 0 and sort below 4294967295. In "text bytes unsigned" the
    // first byte C3 is 195 against 122 for z. Byte ranges give -1 in both columns for "A" against
    // "a", since ignoring case applies to text. The "abd" row gives 1 twice for different reasons:
    // a sorts after A with case, and d after c without.
    const Case cases[] = {
        {"empty tuples", Tuple(), Tuple(), 0, 0},
        {"empty before any", Tuple(), MakeTuple(TupleElement::Min()), -1, -1},
        {"prefix first", MakeTuple(std::uint8_t{1}), MakeTuple(std::uint8_t{1}, std::uint8_t{0}),
         -1, -1},
        {"extension last", MakeTuple(std::uint8_t{1}, std::uint8_t{2}), MakeTuple(std::uint8_t{1}),
         1, 1},
        {"uint8 equals uint64", MakeTuple(std::uint8_t{5}), MakeTuple(std::uint64_t{5}), 0, 0},
        {"uint32 below uint8", MakeTuple(std::uint32_t{7}), MakeTuple(std::uint8_t{9}), -1, -1},
        {"uint64 above uint32", MakeTuple(std::uint64_t{1} << 40),
         MakeTuple(std::uint32_t{0xFFFFFFFF}), 1, 1},
        {"integers unsigned", MakeTuple(std::uint64_t{1} << 63), MakeTuple(std::uint64_t{1}), 1, 1},
        {"adaptive text equals fixed", MakeAdaptiveTuple("ab"s), MakeTuple("ab"s), 0, 0},
        {"adaptive sub-tuple equals fixed", MakeAdaptiveTuple(MakeTuple("x"s)),
         MakeTuple(MakeTuple("x"s)), 0, 0},
        {"adaptive bytes equal fixed", MakeAdaptiveTuple(RangeOf(AbBytes)),
         MakeTuple(RangeOf(AbBytes)), 0, 0},
        {"trailing stored 0 byte", MakeTuple("ab"), MakeTuple("ab"s), 0, 0},
        {"upper before lower", MakeTuple("ABC"s), MakeTuple("abc"s), -1, 0},
        {"case decides only when asked", MakeTuple("abd"s), MakeTuple("ABC"s), 1, 1},
        {"text prefix first", MakeTuple("ab"s), MakeTuple("abc"s), -1, -1},
        {"text bytes unsigned", MakeTuple("\xC3\xA9"s), MakeTuple("z"s), 1, 1},
        {"unicode case", MakeTuple("\xC3\x84pfel"s), MakeTuple("\xC3\xA4PFEL"s), -1, 0},
        {"text stops at a stored 0 byte", MakeTuple("ab\0x"s), MakeTuple("ab\0y"s), 0, 0},
        {"sub-tuples with the flag", MakeTuple(MakeTuple("ABC"s, std::uint8_t{1})),
         MakeTuple(MakeTuple("abc"s, std::uint8_t{1})), -1, 0},
        {"sub-tuple prefix", MakeTuple(MakeTuple(std::uint8_t{1})),
         MakeTuple(MakeTuple(std::uint8_t{1}, std::uint8_t{0})), -1, -1},
        {"bytes shorter first", MakeTuple(RangeOf(AbBytes)), MakeTuple(RangeOf(AbcBytes)), -1, -1},
        {"bytes unsigned", MakeTuple(RangeOf(HighBytes)), MakeTuple(RangeOf(AbcBytes)), 1, 1},
        {"bytes keep case", MakeTuple(MemRange("A", 1)), MakeTuple(MemRange("a", 1)), -1, -1},
        {"uuid bytes in order", MakeTuple(Uuid("01000000-0000-0000-0000-000000000000")),
         MakeTuple(Uuid("00ffffff-ffff-ffff-ffff-ffffffffffff")), 1, 1},
        {"version node first", MakeTuple(Version(2, 1)), MakeTuple(Version(1, 9)), 1, 1},
        {"version counter next", MakeTuple(Version(1, 8)), MakeTuple(Version(1, 9)), -1, -1},
        {"same markers", MakeTuple(TupleElement::Max()), MakeTuple(TupleElement::Max()), 0, 0},
        {"any inside a key", MakeTuple(std::uint8_t{1}, TupleElement::Any(), "z"s),
         MakeTuple(std::uint8_t{1}, "q"s, "z"s), 0, 0},
        {"min below empty padding", MakeTuple(std::uint8_t{1}, TupleElement::Min()),
         MakeTuple(std::uint8_t{1}, TupleElement::Empty()), -1, -1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Sign(c.a.Compare(c.b, true)), c.caseSensitive);
        EXPECT_EQ(Sign(c.b.Compare(c.a, true)), -c.caseSensitive);
        EXPECT_EQ(Sign(c.a.Compare(c.b, false)), c.ignoringCase);
        EXPECT_EQ(Sign(c.b.Compare(c.a, false)), -c.ignoringCase);
    }
}

TEST(TupleCompare, RefusesAnySuffixAndUnknownCodesWhenReached)
{
    // The first elements tie at 1, so the walk has to reach AnySuffix, and there it throws instead
    // of returning a sign.
    const Tuple withSuffix = MakeTuple(std::uint8_t{1}, TupleElement::AnySuffix());
    ExpectThrowWith<InvalidArgumentException>(
        [&] { withSuffix.Compare(MakeTuple(std::uint8_t{1}, std::uint8_t{2})); },
        "Invalid key element type");
    EXPECT_THROW(MakeTuple(TupleElement::Any()).Compare(MakeTuple(TupleElement::AnySuffix())),
                 InvalidArgumentException);
    // Decided before the walk reaches it.
    EXPECT_LT(MakeTuple(std::uint8_t{0}, TupleElement::AnySuffix())
                  .Compare(MakeTuple(std::uint8_t{1}, std::uint8_t{2})),
              0);
    const std::string unknown = FromHex("02 01 14 02 02");
    ExpectThrowWith<InvalidArgumentException>(
        [&] { ConstTuple(unknown).Compare(MakeTuple(std::uint8_t{1}, std::uint8_t{2})); },
        "Invalid key element type");
}

TEST(TupleCompare, ComparatorsOrderMapsAndSetsOfEncodedKeys)
{
    std::map<Tuple, int, TupleComparator> byTuple;
    byTuple.emplace(MakeTuple(std::uint8_t{2}, "b"s), 3);
    byTuple.emplace(MakeTuple(std::uint8_t{1}, "b"s), 2);
    byTuple.emplace(MakeTuple(std::uint8_t{1}), 1);
    byTuple.emplace(MakeAdaptiveTuple(std::uint64_t{1}, "B"s), 0);
    std::vector<int> order;
    for (const auto& entry : byTuple)
    {
        order.push_back(entry.second);
    }
    // (1) is a prefix and comes first; (1, "B") precedes (1, "b") because B is 42 and b is 62 in
    // hexadecimal; (2, "b") is last. That gives the labels 1, 0, 2, 3.
    EXPECT_EQ(order, (std::vector<int>{1, 0, 2, 3}));
    // A uint32 1 finds the key stored with a uint8 1, since integers compare by value; the case of
    // "b" selects label 2 and not 0.
    const Tuple probe = MakeTuple(std::uint32_t{1}, "b"s);
    ASSERT_NE(byTuple.find(ConstTuple(probe)), byTuple.end());
    EXPECT_EQ(byTuple.find(ConstTuple(probe))->second, 2);

    std::set<std::string, TupleIComparator> names;
    EXPECT_TRUE(names.insert(BytesOf(MakeTuple("Readme"s))).second);
    EXPECT_FALSE(names.insert(BytesOf(MakeAdaptiveTuple("README"s))).second);
    EXPECT_TRUE(names.insert(BytesOf(MakeTuple("Read"s))).second);
    EXPECT_EQ(ConstTuple(*names.begin()).Get(0).TextAsString(), "Read");

    const std::string a = BytesOf(MakeTuple("ABC"s));
    const std::string b = BytesOf(MakeTuple("abc"s));
    EXPECT_LT(TupleComparator::Compare(a.data(), a.size(), b.data(), b.size()), 0);
    EXPECT_EQ(TupleIComparator::Compare(a.data(), a.size(), b.data(), b.size()), 0);
    EXPECT_TRUE(TupleComparator()(MemRange(a.data(), a.size()), MemRange(b.data(), b.size())));
}

TEST(TupleCompare, KeyWalkAgreesWithTheElementComparison)
{
    // RandomTuple makes no AnySuffix, Invalid or unknown code, so no comparison here is expected
    // to throw; errors are left to the test that follows.
    std::mt19937 random(7);
    for (int round = 0; round < 20000; ++round)
    {
        const Tuple a = RandomTuple(random, 0);
        const Tuple b = RandomTuple(random, 0);
        for (const bool caseSensitive : {true, false})
        {
            SCOPED_TRACE(a.ToString() + " vs " + b.ToString());
            ASSERT_EQ(Sign(a.Compare(b, caseSensitive)), ReferenceCompare(a, b, caseSensitive));
        }
    }
}

// Keys as a store holds them side by side, damaged or not: the walk's shortcuts give the sign and
// the error that the plain walk gives.
TEST(TupleCompare, KeyWalkAgreesWithThePlainWalkOnKeysThatShareElements)
{
    KeyPairs pairs(11);
    for (int round = 0; round < 40000; ++round)
    {
        const auto [a, b] = pairs.Next();
        for (const bool caseSensitive : {true, false})
        {
            for (const auto& [first, second] : {std::pair(&a, &b), std::pair(&b, &a)})
            {
                const Outcome expected =
                    Evaluate([&] { return PlainWalk(*first, *second, caseSensitive); });
                const Outcome actual = Evaluate([&] {
                    return TupleElementProto::CompareTuples(first->data(), first->size(),
                                                            second->data(), second->size(),
                                                            caseSensitive);
                });
                // The first mismatch ends the test. With the seed fixed, the round number is
                // enough to find the pair again in the same build.
                ASSERT_EQ(actual, expected)
                    << "round " << round << (caseSensitive ? "" : ", any case") << ": "
                    << ::testing::PrintToString(*first) << " against "
                    << ::testing::PrintToString(*second);
            }
        }
    }
}

} // namespace TupleCompareTestLocal
