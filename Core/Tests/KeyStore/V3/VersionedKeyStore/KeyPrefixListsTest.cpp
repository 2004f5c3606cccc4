/*
 * Checks which key prefixes a fetch leaves out: a list that is always skipped, optionally preceded
 * by an alternative one, and then the base prefixes the request did not ask for. Everything rests
 * on a prefix test that compares whole tuple elements. Results are compared as text in their
 * original order, so both the order and the duplicates count.
 */
#include "KeyStore/V3/VersionedKeyStore/KeyPrefixLists.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace KeyPrefixListsTestLocal {
using namespace std::string_literals;
using V3::KeyPrefixLists;
namespace {

std::vector<std::string> Texts(const std::vector<Tuple>& tuples)
{
    std::vector<std::string> texts;
    for (const Tuple& tuple : tuples)
    {
        texts.push_back(tuple.ToString());
    }
    return texts;
}

// The parameter type turns a literal such as 1 into a std::uint8_t element, the type used for the
// numbers in this test's tuples.
Tuple T(std::uint8_t a)
{
    return MakeTuple(a);
}
Tuple T(std::uint8_t a, std::uint8_t b)
{
    return MakeTuple(a, b);
}
Tuple T(std::uint8_t a, std::uint8_t b, std::uint8_t c)
{
    return MakeTuple(a, b, c);
}

TEST(KeyPrefixListsTest, StartsWithPrefix)
{
    struct Case
    {
        Tuple tuple;
        Tuple prefix;
        bool starts;
    };
    // An empty prefix matches every tuple, and a tuple is a prefix of itself. Strings are compared
    // whole, so "ab" is no prefix of "abc".
    const std::vector<Case> cases = {
        {T(1, 2), T(1), true},
        {T(1, 2), T(1, 2), true},
        {T(1, 2), Tuple(), true},
        {T(1), T(1, 2), false},
        {T(1, 2), T(1, 3), false},
        {T(1, 2), T(2), false},
        // A user key is one sub-tuple element: a shorter user key is no prefix of a longer one.
        {MakeTuple(std::uint8_t{1}, MakeTuple("ab"s, "c"s)),
         MakeTuple(std::uint8_t{1}, MakeTuple("ab"s)), false},
        {MakeTuple("abc"s), MakeTuple("ab"s), false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.tuple.ToString() + " / " + c.prefix.ToString());
        EXPECT_EQ(V3::StartsWithPrefix(c.tuple, c.prefix), c.starts);
    }
}

TEST(KeyPrefixListsTest, GetPrefixesGivesTheAlternativeListOrTheExtraOne)
{
    const KeyPrefixLists lists({T(1)}, {T(2), T(3)}, {T(4)});
    EXPECT_EQ(Texts(lists.basePrefixes), Texts({T(1)}));
    // The alternative list does not replace the skipped one: 4 is put in front of 2 and 3.
    EXPECT_EQ(Texts(lists.GetPrefixes(true)), Texts({T(4), T(2), T(3)}));
    EXPECT_EQ(Texts(lists.GetPrefixes(false)), Texts({T(2), T(3)}));
    EXPECT_TRUE(KeyPrefixLists().GetPrefixes(true).empty());
}

TEST(KeyPrefixListsTest, FetchPrefixesKeepTheBasePrefixesTheRequestDoesNotAskFor)
{
    // T(2) is both a base prefix and an always-skipped one, which shows that the result is not
    // stripped of duplicates.
    const KeyPrefixLists lists({T(1, 2), T(5), T(2)}, {T(2)}, {T(9)});
    struct Case
    {
        const char* name;
        std::vector<Tuple> asked;
        bool alternative;
        std::vector<Tuple> skipped;
    };
    // A base prefix is dropped only when an asked key is a prefix of it. Asking for (1) or (1, 2)
    // drops (1, 2), but asking for (1, 2, 5) does not, as it names only a part of what (1, 2)
    // covers.
    const std::vector<Case> cases = {
        {"nothing asked", {}, false, {T(2), T(1, 2), T(5), T(2)}},
        {"the alternative list", {}, true, {T(9), T(2), T(1, 2), T(5), T(2)}},
        {"a shorter prefix covers", {T(1)}, false, {T(2), T(5), T(2)}},
        {"the same prefix covers", {T(1, 2)}, false, {T(2), T(5), T(2)}},
        {"a sibling does not", {T(1, 3)}, false, {T(2), T(1, 2), T(5), T(2)}},
        {"a longer one does not", {T(1, 2, 5)}, false, {T(2), T(1, 2), T(5), T(2)}},
        // The always-skipped list stays, even where the request names it.
        {"two asked", {T(5), T(2)}, false, {T(2), T(1, 2)}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        V3::FetchUpdatesOptions request;
        request.optionalKeys = c.asked;
        request.useAltSkippedPrefixes = c.alternative;
        EXPECT_EQ(Texts(lists.GetFetchPrefixes(request)), Texts(c.skipped));
    }
}

} // namespace
} // namespace KeyPrefixListsTestLocal
