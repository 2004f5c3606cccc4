/*
 * Checks removal of entries by file id, the defaults of FsEntry, the texts of its types, and the
 * comparison and copying of attributes. In the removal test Entry and Names work as a pair: Entry
 * stores the name a second time as an attribute value, and Names verifies that the two still
 * agree. A removal that moved some fields of an entry without the others would therefore be
 * noticed.
 */
#include "Common/FileSystem/FsEntry.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

FsEntry Entry(FileId id, std::string name)
{
    FsEntry entry;
    entry.fileId = id;
    entry.name = std::move(name);
    // Taken from the stored name, because the parameter has been moved from by now.
    entry.size = entry.name.size();
    entry.attributes = {{"colour", entry.name}};
    return entry;
}

// Expects entries built by Entry: at(0) throws for one without attributes. A mismatch is reported
// but does not stop the collection.
std::vector<std::string> Names(const std::vector<FsEntry>& entries)
{
    std::vector<std::string> names;
    for (const FsEntry& entry : entries)
    {
        names.push_back(entry.name);
        EXPECT_EQ(entry.attributes.at(0), FsEntry::Attrib("colour", entry.name))
            << "fields moved apart";
    }
    return names;
}

TEST(RemoveEntriesWithIdTest, RemovesEveryMatchAndKeepsTheOrder)
{
    // The last entry shares 65530 with this id but differs in the second part and must stay, so
    // both parts have to match. The two hidden entries are not adjacent, which shows that removal
    // goes on after the first match.
    const FileId hidden(65530, 0);
    std::vector<FsEntry> entries = {Entry(FileId(1, 1), "a"), Entry(hidden, "audit"),
                                    Entry(FileId(1, 2), "b"), Entry(hidden, "again"),
                                    Entry(FileId(65530, 1), "c")};
    RemoveEntriesWithId(entries, hidden);
    EXPECT_EQ(Names(entries), (std::vector<std::string>{"a", "b", "c"}));

    RemoveEntriesWithId(entries, FileId(9, 9));
    EXPECT_EQ(entries.size(), 3u);

    std::vector<FsEntry> empty;
    RemoveEntriesWithId(empty, hidden);
    EXPECT_TRUE(empty.empty());
}

} // namespace

TEST(FsEntryTest, ADefaultEntryHasNoIdsNoTypeAndNoOwner)
{
    const FsEntry entry;
    EXPECT_TRUE(entry.linkId.IsNil());
    EXPECT_TRUE(entry.fileId.IsNil());
    EXPECT_EQ(entry.snapshotId, 0);
    EXPECT_EQ(entry.name, "");
    EXPECT_EQ(entry.size, 0u);
    EXPECT_EQ(static_cast<int>(entry.type), 0);
    EXPECT_FALSE(entry.isRoot);
    EXPECT_FALSE(entry.isShare);
    EXPECT_EQ(entry.creationTime, 0u);
    EXPECT_EQ(entry.updateTime, 0u);
    // All bits set stands for "no owner", since 0 is a real id, that of root.
    EXPECT_EQ(entry.unixUserId, 0xFFFFFFFFu);
    EXPECT_EQ(entry.unixGroupId, 0xFFFFFFFFu);
    EXPECT_EQ(entry.unixMode, 0u);
    EXPECT_EQ(entry.windowsAttributes, 0u);
    EXPECT_TRUE(entry.attributes.empty());
}

TEST(FsEntryTest, TypeTexts)
{
    // Values without a named type, here 0, 5 and 255, print as empty text instead of failing.
    const std::vector<std::pair<int, std::string>> cases = {
        {0, ""}, {1, "File"}, {2, "Dir"}, {3, "Link"}, {4, "DataStream"}, {5, ""}, {255, ""}};
    for (const auto& [value, text] : cases)
    {
        std::ostringstream stream;
        stream << static_cast<FsEntry::Type>(value);
        EXPECT_EQ(stream.str(), text) << "type " << value;
    }
}

TEST(FsEntryTest, AttributesCompareByNameAndBytesAndEachCopyOwnsItsValue)
{
    // The explicit length keeps the zero byte and what follows; a plain literal would end at "a".
    // The next comparisons differ after that byte, or in length alone.
    const std::string withZero("a\0b", 3);
    EXPECT_EQ(FsEntry::Attrib("x", withZero), FsEntry::Attrib("x", MemRange(withZero)));
    EXPECT_FALSE(FsEntry::Attrib("x", withZero) == FsEntry::Attrib("x", std::string("a\0c", 3)));
    EXPECT_FALSE(FsEntry::Attrib("x", "ab") == FsEntry::Attrib("x", "abc"));
    EXPECT_FALSE(FsEntry::Attrib("x", "ab") == FsEntry::Attrib("y", "ab"));
    EXPECT_EQ(FsEntry::Attrib("empty", ""), FsEntry::Attrib("empty", MemRange()));
    EXPECT_EQ(FsEntry::Attrib("x", withZero).value.GetSize(), 3u);

    FsEntry original;
    original.attributes = {{"colour", "blue"}};
    // Writing into the copy turns its "blue" into "glue"; the original would change too if both
    // shared one buffer.
    FsEntry copy = original;
    *copy.attributes[0].value.At(0) = 'g';
    EXPECT_EQ(original.attributes[0], FsEntry::Attrib("colour", "blue"));
    EXPECT_EQ(copy.attributes[0], FsEntry::Attrib("colour", "glue"));
}
