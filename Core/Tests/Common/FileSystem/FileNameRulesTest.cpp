/*
 * Tests which file names are accepted under Windows naming rules, how InDesign files are
 * recognised by extension, and how a list of extensions is filtered. The name cases form a table
 * that pairs each path with the expected answer.
 */
#include "Common/FileSystem/FileNameRules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {
TEST(FileNameRulesTest, ValidityOfNames)
{
    struct Case
    {
        std::string path;
        bool valid;
    };
    // Reserved device names are matched without regard to case, after the last extension is
    // dropped: "CON.txt" leaves CON and is refused, "aux.tar.gz" leaves "aux.tar" and passes. COM
    // and LPT count only with a single digit, superscript ones included, so "com10" passes.
    const std::vector<Case> cases = {
        {"", true},
        {"report.txt", true},
        {"dir/", true}, // the last component is empty
        {"\xC3\xA4\xC3\xB6\xE2\x82\xAC", true},
        {"\x80\xFF", true}, // bytes of 128 and above are never refused
        {"com10", true},
        {"console", true},
        {"aux.tar.gz", true},  // only the last extension is dropped
        {"lpt\xC2\xB4", true}, // an acute accent, not a superscript digit
        {"CON/name", true},    // only the last component counts
        {"CON.txt", false},
        {"nul", false},
        {"Prn.doc", false},
        {"lpt3", false},
        {"COM0", false},
        {"com\xC2\xB9", false},
        {"LPT\xC2\xB3.log", false},
        {"dir/aux", false},
        {"name.", false},
        {"name ", false},
        {"a<b", false},
        {"a:b", false},
        {"a\\b", false},
        {"a|b", false},
        {"what?", false},
        {"star*", false},
        {"quote\"", false},
        {"tab\tname", false},
        {std::string("nul\0byte", 8), false},
    };
    for (const auto& testCase : cases)
    {
        EXPECT_EQ(IsValidFileName(testCase.path), testCase.valid) << testCase.path;
    }
}

TEST(FileNameRulesTest, InddFilesAndLockingExtensions)
{
    EXPECT_TRUE(IsInddFile("/Users/a/Layout.INDD"));
    EXPECT_TRUE(IsInddFile("x.indd"));
    EXPECT_FALSE(IsInddFile("x.inddx"));
    // Without a dot "indd" is the whole name and not an extension.
    EXPECT_FALSE(IsInddFile("indd"));
    EXPECT_FALSE(IsInddFile("x.indd.bak"));

    std::vector<std::string> extensions = {"doc", "indd"};
    FilterLockingExtensions(extensions);
    EXPECT_EQ(extensions, std::vector<std::string>{"indd"});
    // The filter compares case exactly, unlike IsInddFile: "indd" was kept above, while "INDD" is
    // removed.
    extensions = {"INDD"};
    FilterLockingExtensions(extensions);
    EXPECT_TRUE(extensions.empty());
}
} // namespace
