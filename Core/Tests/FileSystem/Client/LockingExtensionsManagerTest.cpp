/*
 * Checks how LockingExtensionsManager parses an extension list from text, which entries survive
 * when a list is set, and how a path and an application are matched against entries. Parsing and
 * matching are static and run from tables, while setting goes through an instance and is read back
 * from its two lists.
 */
#include "FileSystem/Client/LockingExtensionsManager.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace LockingExtensionsManagerTestLocal {

using List = std::vector<std::string>;

TEST(LockingExtensionsManagerTest, ParseTrimsTheWholeTextOnlyAndKeepsEmptyEntries)
{
    const struct
    {
        std::string text;
        // Blanks go only at the ends of the whole text, so the middle entry keeps its own and
        // stays " indd ".
        List entries;
    } cases[] = {
        {" DOCX, indd ,Pptx", {"docx", " indd ", "pptx"}},
        {"docx,INDD", {"docx", "indd"}},
        {"", {""}},
        {" \t\r\n", {""}},
        {"a,,b,", {"a", "", "b", ""}},
        {"Revit:DAT", {"revit:dat"}},
        // Lower-cased by the Unicode mapping, an ill-formed byte becoming '?'.
        {"\xC3\x84Z,x\xFFy", {"\xC3\xA4z", "x?y"}},
    };
    for (const auto& [text, entries] : cases)
    {
        EXPECT_EQ(LockingExtensionsManager::ParseExtensions(text), entries) << text;
    }
}

TEST(LockingExtensionsManagerTest, SettingAListKeepsOnlyTheSingleExtensionOfThePlatform)
{
    LockingExtensionsManager manager;
    // Parsing leaves " indd " with its blanks, which is not the extension "indd", so nothing is
    // kept.
    manager.SetExtensions(" DOCX, indd ,Pptx", false);
    EXPECT_EQ(manager.GetLockingExtensions(), List{});

    manager.SetExtensions("docx,INDD,revit:indd", false);
    EXPECT_EQ(manager.GetLockingExtensions(), List{"indd"});
    EXPECT_EQ(manager.GetHighContentionLockingExtensions(), List{});

    // The flag selects the high-contention list. An entry bound to an application, such as
    // "revit:dat", is dropped here too.
    manager.SetExtensions("revit:dat,indd", true);
    EXPECT_EQ(manager.GetHighContentionLockingExtensions(), List{"indd"});
    EXPECT_TRUE(manager.IsHighContentionLockingExtension("a/Report.indd", ""));

    // Empty text parses to one empty entry, which is not kept, so setting it clears the list.
    manager.SetExtensions("", false);
    EXPECT_EQ(manager.GetLockingExtensions(), List{});
    EXPECT_FALSE(manager.IsLockingExtension("Report.indd", ""));
}

TEST(LockingExtensionsManagerTest, MatchingTable)
{
    // The empty entry is there to show that "noextension" and "endsindot." still match nothing.
    // "revit:rvt" needs a fitting application as well as the extension, whereas "dat" matches
    // under "AnyApp".
    const List list = {"indd", "dat", ".txt", "*.doc", "revit:rvt", ""};
    const struct
    {
        std::string path;
        std::string application;
        bool matches;
    } cases[] = {
        {"Report.INDD", "", true},
        {"dir/archive.tar.indd", "", true},
        {"dir/archive.indd.tar", "", false},
        {"noextension", "", false},
        {"endsindot.", "", false},
        {"dir.indd/plain", "", false},
        {".", "", false},
        {"..", "", false},
        {"x.dat", "AnyApp", true},
        // No wildcards: entries written with a leading dot or an asterisk match nothing.
        {"x.txt", "", false},
        {"x.doc", "", false},
        {"model.RVT", "Revit", true},
        {"model.rvt", "/Applications/REVIT.app", true},
        {"model.rvt", "C:revit.exe", false},
        {"model.rvt", "other", false},
        {"model.rvt", "", false},
    };
    for (const auto& [path, application, matches] : cases)
    {
        EXPECT_EQ(LockingExtensionsManager::Matches(list, path, application), matches)
            << path << " / " << application;
    }
}

} // namespace LockingExtensionsManagerTestLocal
