#include "Common/FileSystem/FsEntry.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

FsEntry Entry(FileId id, std::string name)
{
    FsEntry entry;
    entry.fileId = id;
    entry.name = std::move(name);
    entry.size = entry.name.size();
    entry.attributes = {{"colour", entry.name}};
    return entry;
}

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
