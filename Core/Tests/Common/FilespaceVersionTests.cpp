/*
 * Checks how filespace versions are named, parsed, tested for support and mapped to key stack
 * versions, and how the current context supplies the version to code that asks for it. Text takes
 * two routes: ParseFilespaceVersion refuses numbers that are not supported, while
 * GetFilespaceVersion reads a settings map and lets such numbers through. The context tests set
 * the current version with ScopedFilespaceVersion, which holds it until the end of its block. They
 * depend on no version being known when they start, since they first expect the query to throw.
 */
#include "Common/BasicTypes/Exceptions.h"
#include "Common/FileSpace/FilespaceContext.h"
#include "Common/FileSpace/FilespaceVersion.h"
#include "ScopedFilespaceVersion.h"
#include "ThrownMessage.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

TEST(FilespaceVersionTest, NamedValuesAndText)
{
    EXPECT_EQ(FilespaceVersion::Unknown.GetValue(), 0);
    EXPECT_EQ(FilespaceVersion::V3.GetValue(), 3);
    EXPECT_EQ(FilespaceVersion::V12.GetValue(), 12);
    EXPECT_EQ(FilespaceVersion::Latest, FilespaceVersion::V11);
    EXPECT_EQ(FilespaceVersion::Default, FilespaceVersion::V10);
    EXPECT_LT(FilespaceVersion::V9, FilespaceVersion::V10);
    EXPECT_EQ(FilespaceVersion::V10.ToString(), "10");
    EXPECT_EQ(KeyStackVersion::V3.ToString(), "3");
    std::ostringstream stream;
    stream << FilespaceVersion::V8 << ' ' << KeyStackVersion::V2;
    EXPECT_EQ(stream.str(), "8 2");
}

TEST(FilespaceVersionTest, MapsToKeyStackVersions)
{
    // The pairs sit on the edges of the ranges: 1 to 3 give V1, 4 to 6 give V2, 7 to 11 give V3,
    // and 0 has a V0 of its own.
    const std::vector<std::pair<std::uint16_t, KeyStackVersion>> cases = {
        {0, KeyStackVersion::V0}, {1, KeyStackVersion::V1},  {3, KeyStackVersion::V1},
        {4, KeyStackVersion::V2}, {5, KeyStackVersion::V2},  {6, KeyStackVersion::V2},
        {7, KeyStackVersion::V3}, {10, KeyStackVersion::V3}, {11, KeyStackVersion::V3},
    };
    for (const auto& [version, keyStack] : cases)
    {
        SCOPED_TRACE(version);
        EXPECT_EQ(MakeKeyStackVersion(FilespaceVersion(version)), keyStack);
    }
    // 12 has a named value but no key stack, so the refusal starts there, right after 11, and
    // holds up to the largest 16-bit number.
    for (std::uint16_t version : {12, 13, 65535})
    {
        SCOPED_TRACE(version);
        EXPECT_EQ(ThrownMessage<FilespaceVersionException>(
                      [&] { MakeKeyStackVersion(FilespaceVersion(version)); }),
                  "Unable to construct keystack from filespace version");
    }
}

TEST(FilespaceVersionTest, SupportsThreeToElevenButFive)
{
    // Build 8299 lies below the builds tried at the end of this test, so version 5 is refused for
    // it.
    const ExecutableVersion::SemVer ordinary(3, 7, 8299);
    const std::vector<std::pair<std::uint16_t, bool>> cases = {
        {0, false}, {2, false}, {3, true},  {4, true},   {5, false},
        {6, true},  {7, true},  {11, true}, {12, false}, {65535, false},
    };
    for (const auto& [version, supported] : cases)
    {
        SCOPED_TRACE(version);
        EXPECT_EQ(IsFilespaceVersionSupported(FilespaceVersion(version), ordinary), supported);
        // Without a program version the answers have to be the same, the refusal of 5 included.
        EXPECT_EQ(IsFilespaceVersionSupported(FilespaceVersion(version)), supported);
    }
    // These builds admit version 5 but do not widen the range: 2 and 12 stay refused.
    for (std::uint32_t build : {65000u, 65535u})
    {
        const ExecutableVersion::SemVer reserved(3, 7, build);
        EXPECT_TRUE(IsFilespaceVersionSupported(FilespaceVersion(5), reserved));
        EXPECT_FALSE(IsFilespaceVersionSupported(FilespaceVersion(2), reserved));
        EXPECT_FALSE(IsFilespaceVersionSupported(FilespaceVersion(12), reserved));
    }
}

TEST(FilespaceVersionTest, ParsesSupportedVersions)
{
    EXPECT_EQ(ParseFilespaceVersion("10"), FilespaceVersion::V10);
    EXPECT_EQ(ParseFilespaceVersion("3"), FilespaceVersion::V3);
    // A single plus sign and leading zeros are accepted, so "007" is read as 7.
    EXPECT_EQ(ParseFilespaceVersion("+11"), FilespaceVersion::V11);
    EXPECT_EQ(ParseFilespaceVersion("007"), FilespaceVersion::V7);
    // Some of these are proper numbers that are merely unsupported. Two guard against wrapping to
    // 16 bits: -65525 would become 11 and 65546 would become 10, both supported. Others carry
    // spaces, a doubled sign or no digits, and "1O" ends in a letter.
    const std::vector<std::string> refused = {
        "5", "12", "2", "0", "abc", "", " 10", "10 ", "1O", "-10", "-65525", "65546", "+", "++10",
    };
    for (const std::string& text : refused)
    {
        SCOPED_TRACE(text);
        EXPECT_EQ(ThrownMessage<InvalidArgumentException>([&] { ParseFilespaceVersion(text); }),
                  "Invalid version: " + text);
    }
}

TEST(FilespaceVersionTest, ReadsTheVersionSetting)
{
    // Without the key the default applies, whatever other settings the map holds.
    EXPECT_EQ(GetFilespaceVersion({}), FilespaceVersion::Default);
    EXPECT_EQ(GetFilespaceVersion({{"blockSize", "8"}}), FilespaceVersion::Default);
    EXPECT_EQ(GetFilespaceVersion({{"filespaceVersion", "8"}}), FilespaceVersion::V8);
    // Not checked for support here.
    EXPECT_EQ(GetFilespaceVersion({{"filespaceVersion", "12"}}), FilespaceVersion::V12);
    // An explicit zero is kept as Unknown and not replaced by the default, so it differs from a
    // missing setting.
    EXPECT_EQ(GetFilespaceVersion({{"filespaceVersion", "0"}}), FilespaceVersion::Unknown);
    // A present but unreadable value, even an empty one, is an error and does not fall back to the
    // default. 70000 exceeds 16 bits, and "8.0" has text after its number. The message names the
    // setting, not the value.
    for (const std::string value : {"x", "", "70000", "-1", "8.0"})
    {
        SCOPED_TRACE(value);
        EXPECT_EQ(ThrownMessage<InvalidArgumentException>([&] {
                      GetFilespaceVersion({{"filespaceVersion", value}});
                  }),
                  "Invalid argument \"filespaceVersion\"!");
    }
}

TEST(FilespaceContextTest, RefusesToAnswerUntilTheVersionIsKnown)
{
    // A context without a version throws instead of returning Unknown, so a caller cannot mistake
    // "not yet known" for a version.
    const FilespaceContext context;
    EXPECT_EQ(ThrownMessage<AssertionFailedException>([&] { context.GetFilespaceVersion(); }),
              "Querying the filespace version before it is known.");
    {
        ScopedFilespaceVersion known(FilespaceVersion::V8);
        EXPECT_EQ(CurrentFilespaceContext().GetFilespaceVersion(), FilespaceVersion::V8);
    }
    // The scoped version ended with the block, so the query has to fail again; otherwise the
    // version would leak into later tests.
    EXPECT_THROW(CurrentFilespaceContext().GetFilespaceVersion(), AssertionFailedException);
}

TEST(FilespaceContextTest, ResolvesTheUnknownKeyStackFromTheFilespaceVersion)
{
    // No version is known here, yet this does not throw: a definite key stack version is returned
    // without consulting the context. V0 is the value that makes the context necessary.
    EXPECT_EQ(GetKeyStackVersion(KeyStackVersion::V2), KeyStackVersion::V2);
    EXPECT_EQ(
        ThrownMessage<AssertionFailedException>([] { GetKeyStackVersion(KeyStackVersion::V0); }),
        "Querying the filespace version before it is known.");
    {
        // V4 maps to V2, which V0 resolves to; a given V3 stays V3 although the context would
        // yield V2.
        ScopedFilespaceVersion known(FilespaceVersion::V4);
        EXPECT_EQ(GetKeyStackVersion(KeyStackVersion::V0), KeyStackVersion::V2);
        EXPECT_EQ(GetKeyStackVersion(KeyStackVersion::V3), KeyStackVersion::V3);
    }
    // The version is now known but has no key stack, so the failure comes from the mapping and has
    // another exception type than the one for an unknown version.
    ScopedFilespaceVersion beyond(FilespaceVersion::V12);
    EXPECT_THROW(GetKeyStackVersion(KeyStackVersion::V0), FilespaceVersionException);
    EXPECT_EQ(GetKeyStackVersion(KeyStackVersion::V1), KeyStackVersion::V1);
}

} // namespace
