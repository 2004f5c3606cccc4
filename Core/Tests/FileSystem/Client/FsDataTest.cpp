/*
 * Tests reading, writing and resizing file data: the edges of a file, the size limit, the refusal
 * of changes to external files, and the handle that a resize by path opens for itself. Most tests
 * run a table of cases in which Outcome turns a call into "ok" or the message of its exception.
 * The rows often share one file, so their order matters: each starts from the size or content the
 * one before left. The external status of files is remembered in a cache in the actor, which tests
 * clear or fill on purpose.
 */
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "FileSystem/Client/FsOpenTestSupport.h"
#include "Metadata/FileLayoutManagerBase.h"
#include "Metadata/FileSystemManagerBase.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace FsDataTestLocal {

using FsOpenTest::FsOpenWorld;
using FsOpenTest::Outcome;
using FsOpenTest::ProbedFileSystemActor;
using path = boost::filesystem::path;
using Strings = std::vector<std::string>;

// The largest 64-bit value: sums that go past it wrap round to small numbers, which the limit
// check must not mistake for a small end.
constexpr std::uint64_t Largest = std::numeric_limits<std::uint64_t>::max();

class FsDataTest : public testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(w.Start()); }

    std::uint64_t Limit() { return w.Call(&FileSystem::GetParams).fileSizeLimit; }

    std::uint64_t SizeOf(const std::string& filePath)
    {
        return w.Call(&FileSystem::GetEntry, path(filePath), GetFlags::Type{0}).size;
    }

    void SetExternalFilesEnabled(std::uint32_t value)
    {
        w.Call(&Config::Configurable::Reconfigure,
               Config::SettingList{Config::Setting("FileSystem.ExternalFilesEnabled", value)});
    }

    // Gives the file an external base pointer, as linking a web resource does.
    void MakeExternal(const FileId& id)
    {
        // Changes the layout but not the cached status. A file already remembered as writable
        // stays so until its cache entry is cleared or evicted.
        w.Do([&](ProbedFileSystemActor& actor) {
            actor.fileLayoutManager->WriteLayoutBasePointer(
                id, ObjectLayout::HttpPointer{"https://example.invalid/a"},
                ExternalFileMetadata{2, 5});
        });
    }

    FsOpenWorld w;
};

TEST_F(FsDataTest, WrittenBytesReadBackAroundTheEnd)
{
    const FileHandle handle = w.Create("f");
    w.Write(handle, "hello", 0);
    struct Case
    {
        std::uint64_t offset;
        std::size_t length;
        std::string read;
        // Whether the file store is asked at all.
        bool asked;
    };
    // The file has 5 bytes. A read starting exactly at 5 still asks the store and gets nothing;
    // from 6 on the answer is empty without asking. The largest offset checks that offset plus
    // length does not wrap into the file.
    const std::vector<Case> cases = {
        {0, 5, "hello", true}, {3, 10, "lo", true},      {5, 10, "", true},
        {6, 10, "", false},    {Largest, 10, "", false},
    };
    for (const Case& item : cases)
    {
        SCOPED_TRACE(item.offset);
        w.ClearCalls();
        EXPECT_EQ(w.Read(handle, item.offset, item.length), item.read);
        EXPECT_EQ(w.FileStoreCalls(), item.asked ? Strings{"Get"} : Strings{});
    }

    // An empty write past the end extends the file with zeros up to its offset.
    w.Write(handle, "", 8);
    EXPECT_EQ(SizeOf("f"), 8u);
    // From offset 3 come "lo" and the three zeros that took the size from 5 to 8. The explicit
    // length keeps the zeros in the expected string.
    EXPECT_EQ(w.Read(handle, 3, 10), std::string("lo\0\0\0", 5));

    // A file whose records are gone reads as empty rather than failing.
    w.Do([&](ProbedFileSystemActor& actor) {
        actor.fileSystemManager->DeleteEntry(handle.linkId, FsEntry::Type::File);
    });
    // The bytes go as well as the records; the handle still holds the ids, so the read below can
    // be sent.
    ActorsTest::Call(w.w.world.system, w.w.world.fileStore, &FileStore::FileStoreBase::Delete,
                     handle.fileId);
    EXPECT_EQ(w.Read(handle, 0, 5), "");
}

TEST_F(FsDataTest, TheEndOfAWriteOrANewSizeStaysBelowTheFileSizeLimit)
{
    const std::uint64_t limit = Limit();
    // 65536 is 2^16, so the limit is 2^47 bytes. The end of a write and a new size must stay
    // strictly below it.
    ASSERT_EQ(limit, std::uint64_t{65536} << 31);
    const FileHandle handle = w.Create("f");
    w.Write(handle, "kept", 0);
    const char* const tooBig = "File size limit exceeded.";
    struct Case
    {
        const char* name;
        std::function<void()> change;
        const char* outcome;
    };
    const FileContext context(handle);
    const auto write = [&](std::uint64_t offset, std::uint64_t size) {
        // Never read when refused: the check comes before any byte is touched.
        static const char byte = 'x';
        // The range claims `size` bytes but only one exists. A row with a size above 1 must
        // therefore be one that is refused.
        w.Call(&FileSystem::Write, context, MemRange(&byte, size), offset);
    };
    const auto resize = [&](std::uint64_t size) {
        w.Call(&FileSystem::SetEndOfFileById, context, size);
    };
    // A write of 1 at limit - 2 ends at limit - 1 and passes; one byte further it ends at the
    // limit and is refused. Largest - 1 plus 3 wraps to 1, and 1 plus Largest wraps to 0, so a
    // check on the plain sum would let both through.
    const std::vector<Case> cases = {
        {"a write ending just below", [&] { write(limit - 2, 1); }, "ok"},
        {"a write ending at the limit", [&] { write(limit - 1, 1); }, tooBig},
        {"an empty write just below", [&] { write(limit - 1, 0); }, "ok"},
        {"an empty write at the limit", [&] { write(limit, 0); }, tooBig},
        {"a write whose end wraps past 2^64", [&] { write(Largest - 1, 3); }, tooBig},
        {"a huge write at a small offset", [&] { write(1, Largest); }, tooBig},
        {"a size just below", [&] { resize(limit - 1); }, "ok"},
        {"a size at the limit", [&] { resize(limit); }, tooBig},
        {"the largest size", [&] { resize(Largest); }, tooBig},
        {"back to the start", [&] { resize(4); }, "ok"},
    };
    std::uint64_t size = 4;
    for (const Case& item : cases)
    {
        SCOPED_TRACE(item.name);
        const std::string outcome = Outcome(item.change);
        EXPECT_EQ(outcome, item.outcome);
        if (outcome != "ok")
        {
            // A refused change loses nothing and adds nothing.
            EXPECT_EQ(SizeOf("f"), size);
        }
        // Accepted rows change the size, so the value for the next refusal is taken anew, for
        // example limit - 1 after "a size just below".
        size = SizeOf("f");
    }
    // The first four bytes survived all the growing and the final cut back to 4.
    EXPECT_EQ(w.Read(handle, 0, 10), "kept");
}

TEST_F(FsDataTest, WritesToAnExternalFileAreRefusedWhileTheFeatureIsOrWasOn)
{
    const FileHandle created = w.Create("linked");
    w.Write(created, "ab", 0);
    MakeExternal(created.fileId);
    const char* const readOnly = "The file is read-only.";
    struct Case
    {
        std::uint32_t setting;
        DesiredAccess::Type access;
        const char* outcome;
    };
    // With setting 0 each access opens the file. Settings 1 and 2 behave alike: access 1 opens it,
    // 2 and 3 are refused.
    const std::vector<Case> cases = {
        {0, 1, "ok"},     {0, 2, "ok"}, {0, 3, "ok"},     {1, 1, "ok"},     {1, 2, readOnly},
        {1, 3, readOnly}, {2, 1, "ok"}, {2, 2, readOnly}, {2, 3, readOnly},
    };
    for (const Case& item : cases)
    {
        SCOPED_TRACE(std::to_string(item.setting) + " by " + std::to_string(item.access));
        SetExternalFilesEnabled(item.setting);
        // The creation recorded the file as writable; that answer is not what is tested here.
        w.Do([](ProbedFileSystemActor& actor) { actor.externalFileStatusCache.Clear(); });
        EXPECT_EQ(Outcome([&] { w.Open("linked", item.access); }), item.outcome);
    }

    // Opened for reading it reads; the handle it was written through before it became external
    // can write or resize it no more.
    SetExternalFilesEnabled(1);
    const FileHandle reading = w.Open("linked", DesiredAccess::Read);
    EXPECT_EQ(w.Read(reading, 0, 5), "ab");
    w.Do([](ProbedFileSystemActor& actor) { actor.externalFileStatusCache.Clear(); });
    // This handle was given out while the file was still an ordinary one. The refusal shows that
    // the status is checked at the change itself, not just when a file is opened.
    EXPECT_EQ(Outcome([&] { w.Write(created, "x", 0); }), readOnly);
    EXPECT_EQ(Outcome([&] {
                  w.Call(&FileSystem::SetEndOfFileById, FileContext(created), std::uint64_t{0});
              }),
              readOnly);
    EXPECT_EQ(w.Read(reading, 0, 5), "ab");
}

TEST_F(FsDataTest, TheExternalStatusOfAtMostAThousandFilesIsRemembered)
{
    SetExternalFilesEnabled(1);
    std::vector<FileId> ids;
    // One id more than the cache holds. No files are created for them: the check answers "ok" for
    // an id without records.
    for (std::uint64_t counter = 1; counter <= 1001; ++counter)
    {
        ids.emplace_back(77, counter);
    }
    // Calls the actor's check directly, so neither an open nor a write is needed to fill the
    // cache.
    const auto check = [&](const FileId& id) {
        return Outcome([&] {
            w.Do([&](ProbedFileSystemActor& actor) {
                actor.VerifyExternalFileAccess(id, DesiredAccess::Write);
            });
        });
    };
    for (const FileId& id : ids)
    {
        ASSERT_EQ(check(id), "ok");
    }
    EXPECT_EQ(
        w.Do([](ProbedFileSystemActor& actor) { return actor.externalFileStatusCache.Size(); }),
        1000u);
    // Both become external now: the second is still known as writable, only the evicted first
    // one is looked up again.
    MakeExternal(ids[0]);
    MakeExternal(ids[1]);
    // Asked before ids[0] on purpose: looking up the evicted id could store it again and push
    // ids[1] out.
    EXPECT_EQ(check(ids[1]), "ok");
    EXPECT_EQ(check(ids[0]), "The file is read-only.");
}

TEST_F(FsDataTest, SetEndOfFileByPathAlwaysClosesItsHandle)
{
    const FileHandle handle = w.Create("f");
    w.Write(handle, "0123456789", 0);
    struct Case
    {
        const char* name;
        const char* file;
        std::uint64_t size;
        const char* outcome;
        Strings locking;
        std::uint64_t sizeAfter;
    };
    const std::uint64_t limit = Limit();
    // The size carries over from row to row: 10 is cut to 4, grown to 6, and stays 6 through both
    // failures. ClearLocks stands for the closing of the handle, so it is expected even when the
    // size is refused, but not when no handle was opened.
    const std::vector<Case> cases = {
        {"shortened", "f", 4, "ok", {"ClearLocks"}, 4},
        {"extended", "f", 6, "ok", {"ClearLocks"}, 6},
        {"a size refused", "f", limit, "File size limit exceeded.", {"ClearLocks"}, 6},
        {"a missing path: no handle, nothing to close",
         "missing",
         1,
         "The path is invalid.",
         {},
         6},
    };
    for (const Case& item : cases)
    {
        SCOPED_TRACE(item.name);
        w.ClearCalls();
        EXPECT_EQ(Outcome([&] { w.Call(&FileSystem::SetEndOfFile, path(item.file), item.size); }),
                  item.outcome);
        EXPECT_EQ(w.LockingOperations(), item.locking);
        EXPECT_EQ(SizeOf("f"), item.sizeAfter);
    }
    // Bytes 4 and 5 are zeros, not the old "45": what the first resize cut off does not come back
    // when the file grows.
    EXPECT_EQ(w.Read(handle, 0, 10), std::string("0123\0\0", 6));
    // The failed resize did not create the file on the way.
    EXPECT_FALSE(w.FileExists("missing"));
}

} // namespace FsDataTestLocal
