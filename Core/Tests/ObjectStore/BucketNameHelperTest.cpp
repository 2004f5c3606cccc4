/*
 * Checks how bucket names are cleaned, built from a prefix and an id, and validated, mostly
 * through tables of inputs and expected results. The construction cases fix one policy: both parts
 * are cleaned first, the id is kept whole, and the prefix gives way so that the result stays
 * within 63 characters. Letters and Digits supply parts of exact length for the cases at the
 * limits.
 */
#include "ObjectStore/Common/BucketNameHelper.h"

#include "Common/BasicTypes/Exceptions.h"
#include "Common/ThrownMessage.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace BucketNameHelperTestLocal {

// Its 36 characters plus a hyphen leave 63 - 37 = 26 for the prefix, which is where the cut in the
// prefix cases comes from.
const std::string id36 = "7f3C2a10-1b2c-4d5e-8f90-a1b2c3d4e5f6";
// This text and the next are compared with the whole exception message, so a change of wording in
// the helper must be repeated here.
const std::string tooLong = "Filespace id is too long to for a bucket name";
const std::string notEnough = "Not enough information to create bucket name";

// Alternates case while walking the alphabet, "AbCdEf" and so on, repeating after 26. A shorter
// result is always the start of a longer one, so Letters(26) is what remains of Letters(40) after
// a cut.
std::string Letters(std::size_t count)
{
    std::string text;
    for (std::size_t i = 0; i < count; ++i)
    {
        text.push_back(static_cast<char>((i % 2 == 0 ? 'A' : 'a') + i % 26));
    }
    return text;
}

std::string Digits(std::size_t count)
{
    std::string text;
    for (std::size_t i = 0; i < count; ++i)
    {
        text.push_back(static_cast<char>('0' + i % 10));
    }
    return text;
}

TEST(BucketNameHelperTest, SanitizeKeepsLettersAndDigitsAndFoldsEverythingElse)
{
    // A run of other characters becomes one hyphen, and none is left at either end. Folding works
    // on bytes: the two bytes of the accented letter and the space after it give a single hyphen.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},
        {"MyFiles", "MyFiles"},
        {"  Team  Files!! ", "Team-Files"},
        {"a__b..c", "a-b-c"},
        {"---", ""},
        {"Caf\xc3\xa9 bar", "Caf-bar"},
        {"x\xff\xfey", "x-y"},
        {"id-with-dashes-", "id-with-dashes"},
    };
    for (const auto& [text, expected] : cases)
    {
        EXPECT_EQ(SanitizeBucketNamePart(text), expected) << "'" << text << "'";
    }
}

TEST(BucketNameHelperTest, NamesFromPrefixAndId)
{
    struct Case
    {
        std::string name;
        std::string prefix;
        std::string id;
        std::string expected;
    };
    // A 61-character id leaves 63 - 61 - 1 = 1 letter of prefix. At 62 nothing is left, so the
    // hyphen goes too and the id stands alone. The id "a!!!!!b" plus 60 digits is 67 characters
    // raw but 63 once cleaned, so it is accepted and takes the whole name.
    const std::vector<Case> cases = {
        {"two words and punctuation", "Acme Corp!", id36, "Acme-Corp-" + id36},
        {"40-letter prefix is cut", Letters(40), id36, Letters(26) + "-" + id36},
        {"26-letter prefix fits", Letters(26), id36, Letters(26) + "-" + id36},
        {"27-letter prefix reaches 63", Letters(27), id36, Letters(26) + "-" + id36},
        {"62-character id alone", "prefix", Digits(62), Digits(62)},
        {"63-character id alone", "prefix", Digits(63), Digits(63)},
        {"61-character id keeps one letter", "ab", Digits(61), "a-" + Digits(61)},
        {"60-character id keeps both letters", "ab", Digits(60), "ab-" + Digits(60)},
        {"id cleaned before it is measured", "p", "a!!!!!b" + Digits(60), "a-b" + Digits(60)},
        {"punctuation prefix, three-character id", "?!.", "abc", "abc"},
        {"punctuation id, three-letter prefix", "xyz", "...", "xyz"},
        {"empty id", "bucket", "", "bucket"},
        {"letter case kept", "MyFiles", "ID9", "MyFiles-ID9"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string name = BucketNameHelper::ConstructBucketName(c.prefix, c.id);
        EXPECT_EQ(name, c.expected);
        EXPECT_LE(name.size(), 63u);
    }
}

TEST(BucketNameHelperTest, RefusesIdsTooLongAndNamesTooShort)
{
    struct Case
    {
        std::string name;
        std::string prefix;
        std::string id;
        std::string error;
    };
    // An id over 63 characters is refused even without a prefix, since ids are not cut. The other
    // rows clean down to fewer than three characters in total: "x" with "..." leaves just "x".
    const std::vector<Case> cases = {
        {"64-character id", "p", Digits(64), tooLong},
        {"64-character id, no prefix", "", Digits(64), tooLong},
        {"punctuation prefix, two-character id", "?!.", "ab", notEnough},
        {"no prefix, empty id", "", "", notEnough},
        {"one-letter prefix, punctuation id", "x", "...", notEnough},
        {"two-letter prefix, empty id", "xy", "", notEnough},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ThrownMessage<InvalidArgumentException>(
                      [&] { BucketNameHelper::ConstructBucketName(c.prefix, c.id); }),
                  c.error);
    }
}

TEST(BucketNameHelperTest, TellsTheNamesS3CanHold)
{
    for (const std::string& name : std::vector<std::string>{
             "abc", "company-1f2e3d", "my.bucket.2024", "0a9", std::string(63, 'b'), "1.2.3.4a"})
    {
        EXPECT_TRUE(BucketNameHelper::IsValidS3BucketName(name)) << name;
    }
    // Capitals are refused here although ConstructBucketName keeps them, so the two follow
    // different rules. The explicit length 8 keeps the bytes after the embedded zero, where a
    // plain literal would end at "nul".
    for (const std::string& name : std::vector<std::string>{
             "", "ab", std::string(64, 'b'), "Not_A_Bucket!", "Upper", "under_score", "-lead",
             "trail-", ".lead", "trail.", "two..dots", "192.168.5.4", std::string("nul\0byte", 8),
             "sp ace", "caf\xC3\xA9"})
    {
        EXPECT_FALSE(BucketNameHelper::IsValidS3BucketName(name)) << name;
    }
}

} // namespace BucketNameHelperTestLocal
