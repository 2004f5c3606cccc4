#include "FileSystem/Client/FileSystemHelper.h"

#include "Common/LogCapture.h"
#include "Common/ThrownMessage.h"
#include "FileSystem/Client/PathManagerTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace FileSystemHelperTestLocal {

using namespace PathManagerTest;

const Permissions None{};
const Permissions Full{Permissions::Full};
const Permissions Read{Permissions::Read};
const Permissions Write{Permissions::Write};
const Permissions ReadWrite{Permissions::Read, Permissions::Write};

// The helper over a path manager on the metadata managers; the tree is made with full access to
// the root, and a test may then narrow the user's shares (Grant).
class FileSystemHelperTest : public testing::Test
{
protected:
    FileSystemHelperTest()
        : helper(w.paths.get(), w.world.manager.get(), nullptr)
    {
        Grant({PathWorld::RootShare(Full)});
    }

    // The user's shares become these (the key chain forgets what it knew).
    void Grant(const ShareAccessList& shares)
    {
        w.Do([&] { w.paths->ResetSharesVisibility(shares); });
    }

    template <typename Work>
    auto Do(Work work)
    {
        return w.Do(std::move(work));
    }

    PathWorld w;
    FileSystemHelper helper;
};

TEST_F(FileSystemHelperTest, GrantedPermissionsTable)
{
    const FsManager::EntryKey f = w.File("f");
    const struct
    {
        Permissions granted;
        Permissions required;
        bool passes;
    } cases[] = {
        {Full, ReadWrite, true}, {Full, None, true},       {Read, Read, true},
        {Read, Write, false},    {Read, ReadWrite, false}, {ReadWrite, ReadWrite, true},
        {Write, Read, false},    {None, None, true},       {None, Read, false},
    };
    for (const auto& [granted, required, passes] : cases)
    {
        Grant({PathWorld::RootShare(granted)});
        const auto check = [&] { Do([&] { helper.CheckPermissions(f.linkId, required); }); };
        if (passes)
        {
            EXPECT_NO_THROW(check()) << granted << " / " << required;
        }
        else
        {
            EXPECT_EQ(ThrownMessage<AuthorizationException>(check), "Authorization exception.")
                << granted << " / " << required;
        }
    }
}

TEST_F(FileSystemHelperTest, PathChecksAreMadeOnTheDirectoryThatHoldsThePath)
{
    const FsManager::EntryKey d = w.Dir("d");
    w.File("d/f");
    w.File("top");
    // The root may only be read, d may be written.
    Grant({PathWorld::RootShare(Read), w.ShareOf(d, Write)});

    // The new name need not exist: its parent decides.
    EXPECT_NO_THROW(Do([&] { helper.CheckPermissionsByPath("d/new", Write); }));
    EXPECT_NO_THROW(Do([&] { helper.CheckPermissionsByPath("/D/New/", Write); }));
    EXPECT_THROW(Do([&] { helper.CheckPermissionsByPath("new", Write); }), AuthorizationException);
    EXPECT_NO_THROW(Do([&] { helper.CheckPermissionsByPath("new", Read); }));
    EXPECT_THROW(Do([&] { helper.CheckPermissionsByPath("missing/new", Read); }),
                 InvalidPathException);

    // d itself is listed in the root, which may be read; what lies in d may not be.
    EXPECT_TRUE(Do([&] { return helper.DirExists("d"); }));
    EXPECT_TRUE(Do([&] { return helper.FileExists("TOP"); }));
    EXPECT_EQ(ThrownMessage<AuthorizationException>(
                  [&] { Do([&] { return helper.FileExists("d/f"); }); }),
              "Authorization exception.");
    EXPECT_THROW(Do([&] { return helper.DirExists("d/missing"); }), AuthorizationException);
}

TEST_F(FileSystemHelperTest, ExistenceTestsTable)
{
    w.Dir("d");
    w.File("d/f");
    w.Make(FsEntry::Type::Link, "l", "d");
    const struct
    {
        std::string path;
        bool file;
        bool dir;
    } cases[] = {
        {"d/f", true, false},    {"D/F", true, false},        {"d", false, true},
        {"", false, true},       {"l", false, false},         {"missing", false, false},
        {"d/f/x", false, false}, {"missing/x", false, false},
    };
    for (const auto& [path, file, dir] : cases)
    {
        EXPECT_EQ(Do([&] { return helper.FileExists(path); }), file) << path;
        EXPECT_EQ(Do([&] { return helper.DirExists(path); }), dir) << path;
    }
}

TEST_F(FileSystemHelperTest, ReadLinkReadsTheStoredTargetAfterAReadCheck)
{
    w.File("f");
    w.Make(FsEntry::Type::Link, "l", "/F");
    EXPECT_EQ(Do([&] { return helper.ReadLink("L"); }), "/F");
    EXPECT_THROW(Do([&] { return helper.ReadLink("f"); }), InvalidPathException);
    EXPECT_THROW(Do([&] { return helper.ReadLink("missing"); }), InvalidPathException);
    Grant({PathWorld::RootShare(Write)});
    EXPECT_THROW(Do([&] { return helper.ReadLink("l"); }), AuthorizationException);
}

TEST(FileSystemHelperNamesTest, PortableNamesTable)
{
    FileSystemHelper helper(nullptr, nullptr, nullptr);
    const struct
    {
        std::string path;
        bool passesWithFlagClear;
        bool passesWithFlagSet;
    } cases[] = {
        {"a/plain.txt", true, true},
        {"a:b", true, false},
        {"dir/ends.", true, false},
        {"dir/ends ", true, false},
        {"star*", true, false},
        {"tab\tname", true, false},
        {"CON", true, false},
        {"con.txt", true, false},
        {"Lpt1.doc", true, false},
        {"com0", true, false},
        {"com\xC2\xB2", true, false},
        {"console", true, true},
        {"com10", true, true},
        {"lpt", true, true},
        {"con.tar.gz", true, true},
        {"d:x/fine", true, true}, // only the last component counts
        // Refused whatever the setting: no lookup could find such a name again.
        {"", false, false},
        {"dir/", false, false},
        {".", false, false},
        {"dir/..", false, false},
        {std::string("nul\0byte", 8), false, false},
        // Stored names of these shapes stay readable; only a new "..." is still a name.
        {"...", true, false},
    };
    for (const auto& [path, clear, set] : cases)
    {
        helper.SetForbidSpecialCharacters(false);
        EXPECT_EQ(ThrownMessage<InvalidPathException>([&] {
                      helper.CheckCompatibleFilename(path);
                      throw InvalidPathException("passed");
                  }) == "passed",
                  clear)
            << path;
        helper.SetForbidSpecialCharacters(true);
        EXPECT_EQ(ThrownMessage<InvalidPathException>([&] {
                      helper.CheckCompatibleFilename(path);
                      throw InvalidPathException("passed");
                  }) == "passed",
                  set)
            << path;
    }
    EXPECT_EQ(ThrownMessage<InvalidPathException>([&] { helper.CheckCompatibleFilename("a/.."); }),
              "The path is invalid.");
}

TEST(FileSystemHelperQuotaTest, QuotaTable)
{
    using Setter = void (FileSystemHelper::*)(std::int64_t);
    struct Setting
    {
        Setter setter;
        std::int64_t value;
    };
    const struct
    {
        std::vector<Setting> settings;
        std::optional<std::string> entries;
        std::optional<std::string> storageAndData;
        std::optional<std::string> external;
    } cases[] = {
        // No limits: nothing is reached, whatever is used.
        {{{&FileSystemHelper::SetEntriesCount, 9},
          {&FileSystemHelper::SetDataSize, 9},
          {&FileSystemHelper::SetStorageSize, 9},
          {&FileSystemHelper::SetExternalFilesSize, 9},
          {&FileSystemHelper::SetExternalFilesCount, 9}},
         {},
         {},
         {}},
        // Greater or equal reaches a limit.
        {{{&FileSystemHelper::SetEntriesCount, 4}, {&FileSystemHelper::SetMaxFsEntries, 5}},
         {},
         {},
         {}},
        {{{&FileSystemHelper::SetEntriesCount, 5}, {&FileSystemHelper::SetMaxFsEntries, 5}},
         "The entries limit of the filespace is reached!",
         {},
         {}},
        {{{&FileSystemHelper::SetDataSize, 6}, {&FileSystemHelper::SetMaxFsSize, 5}},
         {},
         "The data limit of the filespace is reached!",
         {}},
        // Storage is tested before data.
        {{{&FileSystemHelper::SetDataSize, 6},
          {&FileSystemHelper::SetMaxFsSize, 5},
          {&FileSystemHelper::SetStorageSize, 7},
          {&FileSystemHelper::SetMaxStorageSize, 7}},
         {},
         "The storage limit of the filespace is reached!",
         {}},
        // Size is tested before count.
        {{{&FileSystemHelper::SetExternalFilesCount, 2},
          {&FileSystemHelper::SetMaxExternalFilesCount, 2}},
         {},
         {},
         "The external files count limit of the filespace is reached!"},
        {{{&FileSystemHelper::SetExternalFilesCount, 2},
          {&FileSystemHelper::SetMaxExternalFilesCount, 2},
          {&FileSystemHelper::SetExternalFilesSize, 100},
          {&FileSystemHelper::SetMaxExternalFilesSize, 10}},
         {},
         {},
         "The external files size limit of the filespace is reached!"},
        // A limit set back to 0 is none.
        {{{&FileSystemHelper::SetEntriesCount, 5},
          {&FileSystemHelper::SetMaxFsEntries, 5},
          {&FileSystemHelper::SetMaxFsEntries, 0}},
         {},
         {},
         {}},
    };
    const auto outcome = [](const std::function<void()>& check) -> std::optional<std::string> {
        try
        {
            check();
            return std::nullopt;
        }
        catch (const NotEnoughDiskSpaceException& error)
        {
            return dynamic_cast<const ExceptionWrapperBase&>(error).GetWhat();
        }
    };
    int number = 0;
    for (const auto& item : cases)
    {
        FileSystemHelper helper(nullptr, nullptr, nullptr);
        for (const Setting& setting : item.settings)
        {
            (helper.*setting.setter)(setting.value);
        }
        const FsSize size = helper.GetSize();
        const FsLimits limits = helper.GetLimits();
        EXPECT_EQ(outcome([&] { helper.EntriesLimitReachedCheck(); }), item.entries) << number;
        EXPECT_EQ(outcome([&] { helper.StorageAndDataLimitReachedCheck(); }), item.storageAndData)
            << number;
        EXPECT_EQ(outcome([&] { helper.ExternalFilesLimitReachedCheck(); }), item.external)
            << number;
        EXPECT_EQ(helper.GetSize(), size) << "a check changes nothing";
        EXPECT_EQ(helper.GetLimits(), limits);
        ++number;
    }
}

TEST(FileSystemHelperQuotaTest, AReachedLimitIsLoggedWithTheNumbers)
{
    FileSystemHelper helper(nullptr, nullptr, nullptr);
    helper.SetStorageSize(12);
    helper.SetMaxStorageSize(10);
    helper.SetEntriesCount(3);
    helper.SetMaxFsEntries(3);
    LogCapture capture;
    EXPECT_THROW(helper.StorageAndDataLimitReachedCheck(), NotEnoughDiskSpaceException);
    EXPECT_THROW(helper.EntriesLimitReachedCheck(), NotEnoughDiskSpaceException);
    EXPECT_TRUE(capture.Contains(
        LogLevel::Error, "The storage limit of the filespace is reached! Storage/limit: 12/10"));
    EXPECT_TRUE(capture.Contains(
        LogLevel::Error, "The entries limit of the filespace is reached! Entries/limit: 3/3"));
}

// What a move's destination check did: the exception's message (empty when none), the entries
// the callback removed.
struct MoveOutcomeRecord
{
    std::string error;
    std::vector<std::string> removed;
    std::string returned;
};

TEST_F(FileSystemHelperTest, MoveDestinationTable)
{
    w.Dir("d1");
    w.Dir("d1/sub");
    w.Dir("d2");
    w.File("f1");
    w.File("f2");
    w.Make(FsEntry::Type::Link, "l", "f1");
    const struct
    {
        std::string source;
        std::string destination;
        bool overwrite;
        std::string error;
        std::string removed;
    } cases[] = {
        {"d1", "d1/sub/x", true, "The path is invalid.", ""},
        {"d1", "d1/x", true, "The path is invalid.", ""},
        {"f1", "d2/new", false, "", ""},
        {"f1", "F1", false, "", ""},
        {"f1", "f2", false, "There is a file already present.", ""},
        {"f1", "f2", true, "", "f2"},
        {"f1", "d2", true, "There is a directory already present.", ""},
        {"d1", "f2", true, "There is a file already present.", ""},
        {"d1", "d2", false, "There is a directory already present.", ""},
        {"d1", "d2", true, "", "d2"},
        {"f1", "l", false, "", "l"},
        {"d2", "d1/sub/d2", false, "", ""},
    };
    for (const auto& [source, destination, overwrite, error, removed] : cases)
    {
        const FsEntry sourceEntry = w.Get(source);
        const boost::filesystem::path destinationPath(destination);
        const FsEntry parent = w.Get(destinationPath.parent_path().string());
        std::vector<std::string> calls;
        std::string thrown;
        FsEntry result;
        Do([&] {
            try
            {
                result = helper.PrepareDestination(
                    sourceEntry, parent, destinationPath, overwrite,
                    [&](const FsEntry& entry, const boost::filesystem::path& path) {
                        calls.push_back(entry.name + "@" + path.string());
                    });
            }
            catch (const FileSystemException& exception)
            {
                thrown = dynamic_cast<const ExceptionWrapperBase&>(exception).GetWhat();
            }
        });
        const std::string label = source + " -> " + destination;
        EXPECT_EQ(thrown, error) << label;
        if (removed.empty())
        {
            EXPECT_TRUE(calls.empty()) << label;
            EXPECT_TRUE(result.fileId.IsNil()) << label;
        }
        else
        {
            EXPECT_EQ(calls, std::vector<std::string>{removed + "@" + destination}) << label;
            EXPECT_EQ(result.name, removed) << label;
        }
    }
}

} // namespace FileSystemHelperTestLocal
