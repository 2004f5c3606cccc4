// The file-system facade end to end: the real "FileSystem" actor over the client metadata store
// and the in-memory file store, called from a plain thread and from an actor's fiber.

#include "Actors/ActorStoppedException.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "FileSystem/Client/FacadeActorWorld.h"
#include "FileSystem/Client/FacadeFixture.h"
#include "FileSystem/Locking/FileLockingRecords.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <future>
#include <string>
#include <vector>

namespace FacadeEndToEndTestLocal {

using FacadeActorTest::FacadeActorWorld;
using FacadeActorTest::Span;
using FacadeFixtureSupport::Thrown;
using path = boost::filesystem::path;
using Lines = std::vector<std::string>;

enum class Road
{
    Thread,
    Fiber,
};

// "name size" of each entry, in name order.
Lines Listed(const std::vector<FsEntry>& entries)
{
    Lines lines;
    for (const FsEntry& entry : entries)
    {
        lines.push_back(entry.name + " " + std::to_string(entry.size));
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

// Every entry of the directory, gathered page by page with pages of `count`.
Lines ListedInPages(FileSystemAspects& facade, const path& dirPath, std::uint64_t count)
{
    std::vector<FsEntry> entries;
    Tuple cursor;
    int pages = 0;
    do
    {
        ReadDirResult page = facade.ReadDirPartial(dirPath, cursor, count);
        if (page.entries.size() > count)
        {
            return {"a page of more than " + std::to_string(count)};
        }
        entries.insert(entries.end(), page.entries.begin(), page.entries.end());
        cursor = page.cursor;
    } while (!cursor.IsEmpty() && ++pages < 100);
    return Listed(entries);
}

std::string ReadFrom(FileSystemAspects& facade, const FileHandle& handle, std::uint64_t offset = 0,
                     std::size_t capacity = 64)
{
    std::string data(capacity, '\0');
    BasicMutableBuffer buffer(data.data(), data.size());
    data.resize(facade.Read(FileContext(handle), &buffer, offset));
    return data;
}

void WriteTo(FileSystemAspects& facade, const FileHandle& handle, const std::string& data,
             std::uint64_t offset = 0)
{
    facade.Write(FileContext(handle), MemRange(data.data(), data.size()), offset);
}

// The whole content of the file at the path.
std::string Content(FileSystemAspects& facade, const path& filePath)
{
    const FileHandle handle = facade.Open(filePath, DesiredAccess::Read, {}, false);
    std::string data = ReadFrom(facade, handle);
    facade.Close(handle);
    return data;
}

bool Within(const Span& inner, const void* begin, std::size_t size)
{
    const auto start = reinterpret_cast<std::uintptr_t>(begin);
    return inner.begin >= start && inner.end <= start + size && inner.begin < inner.end;
}

// A file's life through the facade, under `dir`: what each step gave, one line each.
Lines FileLife(FileSystemAspects& facade, const std::string& dir)
{
    Lines lines;
    const auto note = [&lines](const std::string& line) { lines.push_back(line); };
    const path file = dir + "/a.txt";
    facade.Close(facade.CreateDir(dir));

    const FileHandle created = facade.Create(file, {});
    WriteTo(facade, created, "hello, world");
    WriteTo(facade, created, "!", 12);
    facade.Close(created);
    note("read back: " + Content(facade, file));

    facade.Close(facade.Create(dir + "/b.txt", {}));
    for (const std::string& line : Listed(facade.ReadDir(dir)))
    {
        note("listed: " + line);
    }

    const path moved = dir + "/c.txt";
    facade.Move(file, moved, false);
    note(std::string("moved: ") + (facade.FileExists(file) ? "source stays" : "source gone") +
         ", " + (facade.FileExists(moved) ? "destination there" : "destination missing"));

    facade.SetEndOfFile(moved, 5);
    note("after end of file 5: " + Content(facade, moved));

    const path link = dir + "/l";
    facade.Close(facade.CreateLink("c.txt", link));
    note("link reads: " + facade.ReadLink(link).string());
    for (const std::string& line : Listed(facade.ReadDir(dir)))
    {
        note("then listed: " + line);
    }

    const FileHandle locked =
        facade.Open(moved, DesiredAccess::Read | DesiredAccess::Write, {}, false);
    LockFileParams lock;
    lock.handle = locked;
    lock.offset = 1;
    lock.length = 3;
    lock.waitType = LockFileParams::WaitType::NonBlocking;
    lock.lockType = KeyRangeLocking::LockType::Exclusive;
    note(std::string("lock granted: ") + (facade.LockByteRange(lock) ? "yes" : "no"));
    UnlockFileParams unlock;
    unlock.handle = locked;
    facade.UnlockByteRange(unlock);
    facade.Close(locked);

    facade.Delete(link);
    facade.Delete(moved);
    facade.Delete(dir + "/b.txt");
    note(std::string("emptied: ") + (facade.IsDirEmpty(dir) ? "yes" : "no"));
    facade.DeleteDir(dir);
    note(std::string("directory: ") + (facade.DirExists(dir) ? "stays" : "gone"));
    return lines;
}

class FacadeEndToEndTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(w.started); }

    // Runs `function()` on the road and returns its outcome.
    template <typename Function>
    auto Run(Road road, Function function)
    {
        return road == Road::Thread ? w.OnThread(std::move(function))
                                    : w.OnFiber(std::move(function));
    }

    FacadeActorWorld w;
};

class FacadeEndToEndRoadTest : public FacadeEndToEndTest, public ::testing::WithParamInterface<Road>
{
protected:
    template <typename Function>
    auto Run(Function function)
    {
        return FacadeEndToEndTest::Run(GetParam(), std::move(function));
    }
};

} // namespace FacadeEndToEndTestLocal

using FacadeEndToEndTestLocal::FacadeEndToEndRoadTest;
using FacadeEndToEndTestLocal::FacadeEndToEndTest;
using FacadeEndToEndTestLocal::Road;

INSTANTIATE_TEST_SUITE_P(Roads, FacadeEndToEndRoadTest,
                         ::testing::Values(Road::Thread, Road::Fiber), [](const auto& info) {
                             return info.param == Road::Thread ? "Thread" : "Fiber";
                         });

// Create, write, read back, list, move, set end of file, link, lock and delete: the same life
// from a plain thread and from an actor's fiber gives the same results, and the locking actor
// was asked for the byte-range lock and its release.
TEST_F(FacadeEndToEndTest, AFilesLifeGivesTheSameResultsOnBothRoads)
{
    using namespace FacadeEndToEndTestLocal;
    FileSystemAspects& facade = *w.facade;
    const Lines expected = {
        "read back: hello, world!",
        "listed: a.txt 13",
        "listed: b.txt 0",
        "moved: source gone, destination there",
        "after end of file 5: hello",
        "link reads: c.txt",
        "then listed: b.txt 0",
        "then listed: c.txt 5",
        "then listed: l 0",
        "lock granted: yes",
        "emptied: yes",
        "directory: gone",
    };

    EXPECT_EQ(w.OnThread([&] { return FileLife(facade, "thread"); }), expected);
    EXPECT_EQ(w.OnFiber([&] { return FileLife(facade, "fiber"); }), expected);

    Lines lockCalls;
    for (const std::string& call : w.w.world.lockingLog->calls)
    {
        const std::string operation = call.substr(0, call.find('('));
        if (operation.find("ByteRange") != std::string::npos)
        {
            lockCalls.push_back(operation);
        }
    }
    EXPECT_EQ(lockCalls,
              (Lines{"LockByteRange", "UnlockByteRange", "LockByteRange", "UnlockByteRange"}));
    EXPECT_TRUE(w.OnThread([&] { return facade.ReadDir(""); }).empty());
}

// The actor's typed exceptions reach the caller with their type and message on both roads, the
// facade's own refusals too; and a refused call loses nothing.
TEST_P(FacadeEndToEndRoadTest, ErrorsKeepTheirTypeAndMessageAndLoseNothing)
{
    using namespace FacadeEndToEndTestLocal;
    FileSystemAspects& facade = *w.facade;
    Run([&] {
        facade.Close(facade.CreateDir("full"));
        const FileHandle handle = facade.Create("full/kept.txt", {});
        WriteTo(facade, handle, "kept");
        facade.Close(handle);
    });

    struct Case
    {
        std::string name;
        std::function<std::string()> call;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"open of a missing file",
         [&] {
             return Thrown<InvalidPathException>(
                 [&] { facade.Open("full/missing.txt", DesiredAccess::Read, {}, false); });
         },
         "The path is invalid."},
        {"create over a file",
         [&] { return Thrown<FileExistsException>([&] { facade.Create("full/kept.txt", {}); }); },
         "There is a file already present."},
        {"directory delete of a file",
         [&] { return Thrown<NotDirException>([&] { facade.DeleteDir("full/kept.txt"); }); },
         "This is not a directory."},
        {"delete of a directory with a file",
         [&] { return Thrown<DirNotEmptyException>([&] { facade.DeleteDir("full"); }); },
         "The directory is not empty."},
        {"move onto a non-empty directory",
         [&] {
             return Thrown<DirNotEmptyException>([&] {
                 facade.Close(facade.CreateDir("other"));
                 facade.Move("other", "full", true);
             });
         },
         "The directory is not empty."},
        {"link without a target",
         [&] { return Thrown<InvalidArgumentException>([&] { facade.CreateLink("", "full/l"); }); },
         "Target path cannot be empty."},
        {"read without a buffer",
         [&] {
             return Thrown<InvalidArgumentException>([&] {
                 const FileHandle handle =
                     facade.Open("full/kept.txt", DesiredAccess::Read, {}, false);
                 facade.Read(FileContext(handle), nullptr, 0);
             });
         },
         "Read needs a destination buffer."},
    };
    for (const Case& each : cases)
    {
        SCOPED_TRACE(each.name);
        EXPECT_EQ(Run(each.call), each.message);
    }

    EXPECT_EQ(Run([&] { return Listed(facade.ReadDir("full")); }), (Lines{"kept.txt 4"}));
    EXPECT_EQ(Run([&] { return Content(facade, "full/kept.txt"); }), "kept");
    EXPECT_TRUE(Run([&] { return facade.DirExists("other"); }));
}

// Write hands the actor the caller's bytes and Read lets it fill the caller's buffer: the file
// store reads from and writes into the caller's own memory, across many segments.
TEST_P(FacadeEndToEndRoadTest, TheFileStoreWorksInTheCallersMemory)
{
    using namespace FacadeEndToEndTestLocal;
    FileSystemAspects& facade = *w.facade;
    std::string source(64 * 1024 + 7, '\0');
    for (std::size_t i = 0; i < source.size(); ++i)
    {
        source[i] = static_cast<char>('a' + (i * 7919) % 26);
    }
    std::string target(source.size() + 100, '-');

    const std::size_t read = Run([&] {
        const FileHandle handle = facade.Create("big.bin", {});
        facade.Write(FileContext(handle), MemRange(source.data(), source.size()), 3);
        BasicMutableBuffer buffer(target.data(), target.size());
        const std::size_t count = facade.Read(FileContext(handle), &buffer, 3);
        facade.Close(handle);
        return count;
    });

    ASSERT_EQ(read, source.size());
    EXPECT_TRUE(target.compare(0, source.size(), source) == 0);
    EXPECT_EQ(target.substr(source.size()), std::string(100, '-'));
    const std::vector<Span> puts = w.PutSpans();
    const std::vector<Span> gets = w.GetSpans();
    ASSERT_FALSE(puts.empty());
    ASSERT_FALSE(gets.empty());
    for (const Span& put : puts)
    {
        EXPECT_TRUE(Within(put, source.data(), source.size()));
    }
    for (const Span& get : gets)
    {
        EXPECT_TRUE(Within(get, target.data(), target.size()));
    }
}

// Calls in flight together, from plain threads and from the client's fiber, each get their own
// answer.
TEST_F(FacadeEndToEndTest, ConcurrentCallsEachGetTheirOwnAnswer)
{
    using namespace FacadeEndToEndTestLocal;
    FileSystemAspects& facade = *w.facade;
    constexpr int Files = 6;
    const auto name = [](int i) { return "f" + std::to_string(i) + ".txt"; };
    const auto text = [](int i) { return std::string(static_cast<std::size_t>(i + 1), 'a' + i); };
    w.OnThread([&] {
        for (int i = 0; i < Files; ++i)
        {
            const FileHandle handle = facade.Create(name(i), {});
            WriteTo(facade, handle, text(i));
            facade.Close(handle);
        }
    });

    // Each call opens, reads and closes its own file, and looks its entry up.
    const auto readOwn = [&](int i) {
        return [&facade, &name, i] {
            const std::string data = Content(facade, name(i));
            const FsEntry entry = facade.GetEntry(name(i), 0);
            return entry.name + " " + data;
        };
    };
    std::vector<std::future<std::string>> answers;
    for (int i = 0; i < Files; ++i)
    {
        answers.push_back(i % 2 == 0 ? w.StartOnThread(readOwn(i)) : w.StartOnFiber(readOwn(i)));
    }
    for (int i = 0; i < Files; ++i)
    {
        EXPECT_EQ(w.Await(answers[i]), name(i) + " " + text(i));
    }
}

// Files made through the facade show in listings, whole and page by page (pages of 1 included);
// the audit directory is left out for a user who is not an administrator and shown to one who is.
TEST_P(FacadeEndToEndRoadTest, ListingsShowWhatTheFacadeMade)
{
    using namespace FacadeEndToEndTestLocal;
    FileSystemAspects& facade = *w.facade;
    w.w.world.Call(&FileSystem::CreateDir, path(".zelto_audit"));
    const Lines made = Run([&] {
        facade.Close(facade.CreateDir("docs"));
        for (const std::string name : {"a.txt", "b.txt", "c.txt"})
        {
            const FileHandle handle = facade.Create("docs/" + name, {});
            WriteTo(facade, handle, name.substr(0, 1));
            facade.Close(handle);
        }
        facade.Close(facade.CreateDir("docs/sub"));
        return Listed(facade.ReadDir("docs"));
    });
    const Lines docs = {"a.txt 1", "b.txt 1", "c.txt 1", "sub 0"};
    EXPECT_EQ(made, docs);
    EXPECT_EQ(Run([&] { return ListedInPages(facade, "docs", 1); }), docs);
    EXPECT_EQ(Run([&] { return ListedInPages(facade, "docs", 3); }), docs);

    const Lines root = {"docs 0"};
    EXPECT_EQ(Run([&] { return Listed(facade.ReadDir("")); }), root);
    EXPECT_EQ(Run([&] { return ListedInPages(facade, "", 1); }), root);
    const std::unique_ptr<FileSystemAspects> admin = w.MakeFacade(true);
    EXPECT_EQ(Run([&] { return Listed(admin->ReadDir("")); }), (Lines{".zelto_audit 0", "docs 0"}));
}

// When the file-system actor stops under a facade (the filespace goes away while a caller still
// holds it), a call ends with ActorStoppedException on either road instead of waiting for ever.
TEST_F(FacadeEndToEndTest, CallsAfterTheActorStoppedEndWithAnError)
{
    using namespace FacadeEndToEndTestLocal;
    FileSystemAspects& facade = *w.facade;
    w.w.world.Stop();

    const auto call = [&facade]() -> std::string {
        try
        {
            facade.FileExists("a.txt");
            return "answered";
        }
        catch (const ActorStoppedException&)
        {
            return "stopped";
        }
    };
    EXPECT_EQ(w.OnThread(call), "stopped");
    EXPECT_EQ(w.OnFiber(call), "stopped");
}
