// What the facade over the real "FileSystem" actor lets a caller store: data only through an
// opening of a file that asked for writing, entries only under names that every later call can
// reach again.

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/FileSystem/FileNameRules.h"
#include "FileSystem/Client/FacadeActorWorld.h"
#include "FileSystem/Client/FacadeFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace FacadeEntryRulesTestLocal {

using FacadeActorTest::FacadeActorWorld;
using FacadeFixtureSupport::PlainMessage;
using path = boost::filesystem::path;
using Names = std::vector<std::string>;

constexpr DesiredAccess::Type ReadOnly = DesiredAccess::Read;
constexpr DesiredAccess::Type ReadWrite = DesiredAccess::Read | DesiredAccess::Write;

// "ok", or the kind of the file-system error and its message.
std::string Outcome(const std::function<void()>& call)
{
    try
    {
        call();
    }
    catch (const IsDirException& error)
    {
        return "is a directory: " + PlainMessage(error);
    }
    catch (const NotDirException& error)
    {
        return "not a directory: " + PlainMessage(error);
    }
    catch (const FileReadOnlyException& error)
    {
        return "read-only: " + PlainMessage(error);
    }
    catch (const NameTooLongException& error)
    {
        return "too long: " + PlainMessage(error);
    }
    catch (const InvalidPathException& error)
    {
        return "invalid path: " + PlainMessage(error);
    }
    catch (const std::exception& error)
    {
        return "other: " + PlainMessage(error);
    }
    return "ok";
}

void WriteTo(FileSystemAspects& facade, const FileContext& context, const std::string& data)
{
    facade.Write(context, MemRange(data.data(), data.size()), 0);
}

std::string Content(FileSystemAspects& facade, const path& filePath)
{
    const FileHandle handle = facade.Open(filePath, ReadOnly, {}, false);
    std::string data(64, '\0');
    BasicMutableBuffer buffer(data.data(), data.size());
    data.resize(facade.Read(FileContext(handle), &buffer, 0));
    facade.Close(handle);
    return data;
}

Names Sorted(Names names)
{
    std::sort(names.begin(), names.end());
    return names;
}

Names Listed(FileSystemAspects& facade, const path& dirPath)
{
    Names names;
    for (const FsEntry& entry : facade.ReadDir(dirPath))
    {
        names.push_back(entry.name);
    }
    return Sorted(names);
}

class FacadeEntryRulesTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(w.started); }

    // Runs `function()` on a plain thread, as the Python layer calls the facade.
    template <typename Function>
    auto Run(Function function)
    {
        return w.OnThread(std::move(function));
    }

    FacadeActorWorld w;
};

} // namespace FacadeEntryRulesTestLocal

using namespace FacadeEntryRulesTestLocal;

// A directory takes no data and no size, a handle opened for reading changes nothing, and a
// file does not list as an empty directory; every refusal leaves the entries as they were.
TEST_F(FacadeEntryRulesTest, DataChangesOnlyThroughAFileOpenedForWriting)
{
    Run([&] {
        FileSystemAspects& facade = *w.facade;
        facade.Close(facade.CreateDir("/d"));
        const FileHandle created = facade.Create("/f", {});
        WriteTo(facade, FileContext(created), "hello");
        facade.Close(created);
        const FileHandle dirForReading = facade.Open("/d", ReadOnly, {}, false);
        const FileHandle fileForReading = facade.Open("/f", ReadOnly, {}, false);
        const FsEntry file = facade.GetEntry("/f", 0);

        const std::string isDir = "is a directory: This is a directory.";
        const std::string notOpenedForWriting = "read-only: The file was not opened for writing.";
        struct Case
        {
            const char* name;
            std::function<void()> call;
            std::string outcome;
        };
        const std::vector<Case> cases = {
            {"open a directory to write, creating", [&] { facade.Open("/d", ReadWrite, {}, true); },
             isDir},
            {"open a directory write-only",
             [&] { facade.Open("/d", DesiredAccess::Write, {}, false); }, isDir},
            {"open the root to write", [&] { facade.Open("/", ReadWrite, {}, false); }, isDir},
            {"size a directory by path", [&] { facade.SetEndOfFile("/d", 3); }, isDir},
            {"write through a directory's handle",
             [&] { WriteTo(facade, FileContext(dirForReading), std::string(6000, 'x')); }, isDir},
            {"size through a directory's handle",
             [&] { facade.SetEndOfFileById(FileContext(dirForReading), 3); }, isDir},
            {"write through a handle opened for reading",
             [&] { WriteTo(facade, FileContext(fileForReading), "XY"); }, notOpenedForWriting},
            {"size through a handle opened for reading",
             [&] { facade.SetEndOfFileById(FileContext(fileForReading), 1); }, notOpenedForWriting},
            {"write through a context of bare ids",
             [&] { WriteTo(facade, FileContext(file.linkId, file.fileId, -1), "XY"); },
             notOpenedForWriting},
            {"list a file", [&] { facade.ReadDir("/f"); },
             "not a directory: This is not a directory."},
        };
        for (const Case& item : cases)
        {
            SCOPED_TRACE(item.name);
            EXPECT_EQ(Outcome(item.call), item.outcome);
        }
        EXPECT_EQ(facade.GetEntry("/d", 0).size, 0u);
        EXPECT_TRUE(facade.ReadDir("/d").empty());
        EXPECT_EQ(Content(facade, "/f"), "hello");

        // Opened for writing, the same file takes both changes.
        const FileHandle forWriting = facade.Open("/f", ReadWrite, {}, false);
        WriteTo(facade, FileContext(forWriting), "J");
        facade.SetEndOfFileById(FileContext(forWriting), 4);
        facade.Close(forWriting);
        EXPECT_EQ(Content(facade, "/f"), "Jell");
        facade.Close(dirForReading);
        facade.Close(fileForReading);
    });
}

// Repeated separators mean one, for creating and looking up alike, so that every entry made is
// reached by its path; the actor itself refuses a name that would hold a separator.
TEST_F(FacadeEntryRulesTest, RepeatedSeparatorsNameOneEntry)
{
    Run([&] {
        FileSystemAspects& facade = *w.facade;
        const FileHandle created = facade.Open("//new", ReadWrite, {}, true);
        WriteTo(facade, FileContext(created), "nine byte");
        facade.Close(created);
        facade.Close(facade.CreateDir("//x"));
        facade.Close(facade.CreateDir("/x//y/"));
        facade.Close(facade.Create("///x///y//z", {}));
        EXPECT_EQ(Listed(facade, "/"), (Names{"new", "x"}));
        EXPECT_EQ(Listed(facade, "//x/"), (Names{"y"}));
        EXPECT_EQ(Content(facade, "/new"), "nine byte");
        EXPECT_EQ(Content(facade, "///new"), "nine byte");
        EXPECT_TRUE(facade.FileExists("/x/y//z"));

        facade.Move("//new", "/x//moved", false);
        EXPECT_EQ(Content(facade, "/x/moved"), "nine byte");
        facade.Delete("x//moved");
        facade.Delete("/x/y/z/");
        facade.DeleteDir("//x//y");
        facade.DeleteDir("/x");
        EXPECT_TRUE(facade.ReadDir("/").empty());
    });
    EXPECT_EQ(Outcome([&] { w.w.world.Call(&FileSystem::CreateDir, path("//z")); }),
              "invalid path: The path is invalid.");
    Run([&] { EXPECT_TRUE(w.facade->ReadDir("/").empty()); });
}

// A name of the greatest length, in one-byte and in multi-byte characters, is created, listed,
// opened, moved and deleted as a file, a directory and a link (with the longest target left to
// it); one byte more is refused by every operation that names a new entry, before anything is
// stored.
TEST_F(FacadeEntryRulesTest, EveryNameThatCanBeCreatedCanBeUsedAndOneByteMoreIsRefused)
{
    std::string cyrillic;
    while (cyrillic.size() < MaxEntryNameLength)
    {
        cyrillic += "\xD0\xB6"; // Cyrillic zhe, two bytes that no normal form changes
    }
    for (const std::string& longest : {std::string(MaxEntryNameLength, 'a'), cyrillic})
    {
        SCOPED_TRACE(longest.substr(0, 2));
        ASSERT_EQ(longest.size(), MaxEntryNameLength);
        const std::string other = "b" + longest.substr(2) + "b";
        Run([&] {
            FileSystemAspects& facade = *w.facade;
            facade.Close(facade.CreateDir("/" + longest));
            const FileHandle file = facade.Create("/" + longest + "/" + longest, {});
            WriteTo(facade, FileContext(file), "data");
            facade.Close(file);
            // A link's records hold its name and its target together.
            const std::string target(MaxLinkRecordLength - MaxEntryNameLength, 't');
            facade.Close(facade.CreateLink(target, "/" + other));
            EXPECT_EQ(Listed(facade, "/"), Sorted({longest, other}));
            EXPECT_EQ(Listed(facade, "/" + longest), (Names{longest}));
            EXPECT_EQ(Content(facade, "/" + longest + "/" + longest), "data");
            EXPECT_EQ(facade.ReadLink("/" + other).string(), target);

            facade.Move("/" + longest + "/" + longest, "/" + longest + "/" + other, false);
            EXPECT_EQ(Content(facade, "/" + longest + "/" + other), "data");
            facade.Delete("/" + other);
            facade.Move("/" + longest, "/" + other, false);
            EXPECT_EQ(Listed(facade, "/" + other), (Names{other}));

            const std::string tooLong = "/" + longest + "c";
            const std::string refused = "too long: The name is too long.";
            EXPECT_EQ(Outcome([&] { facade.Create(tooLong, {}); }), refused);
            EXPECT_EQ(Outcome([&] { facade.Open(tooLong, ReadWrite, {}, true); }), refused);
            EXPECT_EQ(Outcome([&] { facade.CreateDir(tooLong); }), refused);
            EXPECT_EQ(Outcome([&] { facade.CreateLink("/" + other, tooLong); }), refused);
            EXPECT_EQ(Outcome([&] { facade.Move("/" + other, tooLong, false); }), refused);
            const std::string longTarget(MaxLinkRecordLength - 1, 't');
            EXPECT_EQ(Outcome([&] { facade.CreateLink(longTarget, "/ll"); }), refused);
            facade.Close(facade.CreateLink(longTarget, "/l"));
            EXPECT_EQ(facade.ReadLink("/l").string(), longTarget);
            EXPECT_EQ(Outcome([&] { facade.Move("/l", "/ll", false); }), refused);
            EXPECT_EQ(Listed(facade, "/"), Sorted({"l", other}));
            facade.Delete("/l");

            facade.Delete("/" + other + "/" + other);
            facade.DeleteDir("/" + other);
            EXPECT_TRUE(facade.ReadDir("/").empty());
        });
    }
}
