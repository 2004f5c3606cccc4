#include "FileSystem/Client/PathResolver.h"
#include "FileSystem/Client/PathResolverTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace PathResolverUnicodeTestLocal {

using PathResolverTest::ResolverWorld;

// Names are matched as the stored name hash matches them: each code point lower-cased on its own
// (no full case folding: sharp s is not "ss", final sigma is not sigma), each ill-formed UTF-8
// sequence taken as '?'.
TEST(PathResolverUnicodeTest, CreateAndLookupFoldLetterCaseAsTheStoredHashes)
{
    struct Case
    {
        const char* created;
        const char* lookup;
        bool found;
    };
    const std::vector<Case> cases = {
        {"\xC4\xB0nce", "\xC4\xB0nce", true}, // dotted capital I
        {"\xC4\xB0nce", "ince", true},        // its simple lower case is i
        {"\xC4\xB0nce", "INCE", true},        // so is that of I
        {"Stra\xC3\x9F"
         "e",
         "STRA\xC3\x9F"
         "E",
         true}, // sharp s
        {"Stra\xC3\x9F"
         "e",
         "strasse", false},
        {"\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x83",
         true}, // ΟΔΟΣ, οδοσ
        {"\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82", false}, // οδος
        {"bad\xFF", "bad\xFF", true}, // invalid UTF-8
        {"bad\xFF", "BAD\xFE", true},
        {"bad\xFF", "bad?", true},
        {"bad\xFF", "bad", false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.lookup);
        ResolverWorld t;
        const FileId dir = t.Dir(c.created).fileId;
        t.File(std::string(c.created) + "/inside");
        const auto found = t.Resolve(c.lookup);
        ASSERT_EQ(found.has_value(), c.found);
        if (!c.found)
        {
            EXPECT_NO_THROW(t.Run([&] { t.resolver->CreatePath(c.lookup, false); }));
            continue;
        }
        EXPECT_EQ(found->first.id, dir);
        EXPECT_EQ(found->second, c.created) << "the stored name comes back";
        EXPECT_FALSE(t.IdOf(std::string(c.lookup) + "/INSIDE").IsNil());
        t.Run([&] {
            EXPECT_THROW(t.resolver->CreatePath(c.lookup, false), DirExistsException);
            EXPECT_THROW(t.resolver->CreatePath(std::string(c.lookup) + "/Inside", false),
                         FileExistsException);
        });
    }
}

} // namespace PathResolverUnicodeTestLocal
