/*
 * Pins how Version and FileId elements are stored in a tuple when the key stack version decides
 * the width of the ids. Every test first puts a ScopedKeyStackVersion in force, because the same
 * bytes mean different values under another version, so building, reading and comparing must all
 * happen while it lives. Encoded bytes are compared as hex text, which shows both the layout and
 * whether a refused write changed anything.
 */
#include "Common/BasicTypes/Exceptions.h"
#include "Common/BasicTypes/Version.h"
#include "Common/FileId/FileId.h"
#include "Common/FileSpace/KeyStackVersion.h"
#include "Common/ScopedKeyStackVersion.h"
#include "Common/Tuple/Tuple.h"
#include "TupleTestUtils.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace TupleVersionTestLocal {

using namespace TupleTest;
using namespace std::string_literals;

namespace {
// After the type byte 05 comes the counter, then the node, both little-endian. The wide form uses
// 8 and 4 bytes, the narrow one 6 and 2, so Version(1, 5) takes 13 or 9 bytes.
const char* const WideVersion = "05 05 00 00 00 00 00 00 00 01 00 00 00";
const char* const NarrowVersion = "05 05 00 00 00 00 00 01 00";
} // namespace

TEST(TupleVersion, WidthFollowsTheKeyStack)
{
    struct Case
    {
        KeyStackVersion keyStack;
        const char* hex;
        const char* other;
    };
    const Case cases[] = {
        {KeyStackVersion::V0, NarrowVersion, WideVersion},
        {KeyStackVersion::V2, NarrowVersion, WideVersion},
        {KeyStackVersion::V3, WideVersion, NarrowVersion},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.keyStack.ToString());
        const ScopedKeyStackVersion keyStack(c.keyStack);
        EXPECT_EQ(ToHex(BytesOf(MakeTuple(Version(1, 5)))), c.hex);
        EXPECT_EQ(ToHex(BytesOf(MakeAdaptiveTuple(FileId(1, 5)))), c.hex);

        const ExactBytes stored(FromHex(c.hex));
        const TupleElement element = stored.View().Get(0);
        EXPECT_EQ(element.GetType(), TupleElementType::Version);
        EXPECT_EQ(element.AsVersion(), Version(1, 5));
        EXPECT_EQ(element.AsFileId(), FileId(1, 5));
        EXPECT_EQ(stored.View().ToString(), "(1:5)");

        // The other width is never read past its end: too short throws, too long leaves bytes
        // that are read as further elements.
        const ExactBytes foreign(FromHex(c.other));
        if (c.keyStack.HasWideIds())
        {
            // The narrow form has 8 bytes after the type byte where the wide reader needs 12.
            EXPECT_THROW(foreign.View().Count(), std::out_of_range);
        }
        else
        {
            // The narrow reader takes 05 and five zeros as counter 5, then the next two zeros as
            // node 0; the 1 lies beyond the nine bytes it uses.
            EXPECT_EQ(foreign.View().Get(0).AsVersion(), Version(0, 5));
        }
    }
}

TEST(TupleVersion, WideValuesOrderByNodeThenCounter)
{
    const ScopedKeyStackVersion keyStack(KeyStackVersion::V3);
    // Node 70000 needs more than 16 bits, so this value exists only in the wide form. Its counter
    // is the smaller one, so the order below holds only if the node is compared first.
    const Tuple high = MakeTuple(Version(70000, 1));
    const Tuple low = MakeTuple(Version(1, 18446744073709551615ULL));
    EXPECT_GT(high.Compare(low), 0);
    EXPECT_LT(low.Compare(high), 0);
    EXPECT_EQ(high.Get(0).AsVersion(), Version(70000, 1));
    EXPECT_EQ(low.ToString(), "(1:18446744073709551615)");
    EXPECT_LT(MakeTuple(Version(5, 1)).Compare(MakeTuple(Version(5, 2))), 0);
}

TEST(TupleVersion, RefusedVersionLeavesTheTupleUnchanged)
{
    const ScopedKeyStackVersion keyStack(KeyStackVersion::V2);
    Tuple tuple = MakeTuple(Version(1, 1), "name"s);
    const std::string before = BytesOf(tuple);
    // Building the value succeeds even under V2; the refusal comes when it is to be put into a
    // tuple.
    const Version tooWide(70000, 1);

    EXPECT_THROW(tuple.Append(TupleElement::FromVersion(tooWide)), SerializationException);
    EXPECT_EQ(BytesOf(tuple), before);
    // In place (same size) and moving the rest (larger than the text).
    EXPECT_THROW(tuple.Set(0, TupleElement::FromVersion(tooWide)), SerializationException);
    EXPECT_EQ(BytesOf(tuple), before);
    EXPECT_THROW(tuple.Set(1, TupleElement::FromVersion(tooWide)), SerializationException);
    EXPECT_EQ(BytesOf(tuple), before);
    EXPECT_THROW(MakeTuple(tooWide), SerializationException);

    // After the refusals the tuple still accepts a version that fits, even in place of the text.
    tuple.Set(1, TupleElement::FromVersion(Version(2, 3)));
    EXPECT_EQ(tuple.ToString(), "(1:1, 2:3)");
}

} // namespace TupleVersionTestLocal
