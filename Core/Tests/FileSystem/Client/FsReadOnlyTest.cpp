/*
 * Runs the public calls of the file system against the read-only actor and checks which are
 * refused and which still work. The fixture creates its directory and file from inside the actor,
 * below the layer that refuses changes, and then empties the shared call log. Tests send their
 * requests with world.Call and judge them by the exception thrown, by the metadata records read
 * from inside the actor, and by the log. Since the log starts empty, an entry found there comes
 * from the test's own calls.
 */
#include "Common/BasicTypes/Exceptions.h"
#include "Common/ThrownMessage.h"
#include "FileSystem/Client/FsEntriesTestSupport.h"
#include "FileSystem/Client/FsReadOnlyTestSupport.h"
#include "KeyStore/Common/TupleIterator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace FsReadOnlyTestLocal {

using FsActorTest::FsActorWorld;
using FsActorTest::FsActorWorldOptions;
using FsReadOnlyTest::InsideAs;
using FsReadOnlyTest::ReadOnlyActor;
using path = boost::filesystem::path;

FsActorWorldOptions Options()
{
    // The recording file store is what later lets world.log show entries such as
    // "FileStore.InvalidateCache(1)", or prove by its emptiness that a refused call went no
    // further.
    FsActorWorldOptions options;
    options.accessMode = 1;
    options.recordingFileStore = true;
    options.fileLocking = true;
    return options;
}

// A read-only filespace holding "/docs" and the file "/docs/a.txt" with 5 bytes, made inside
// the actor (the way a read-write actor makes them) before the tests look.
class FsReadOnlyTest : public testing::Test
{
protected:
    // Runs work within the actor and hands its result back, so a test can reach members that are
    // not part of the public calls. The actor type is named here once because the world has to be
    // told which class it was started with.
    template <typename Work>
    auto Inside(Work work)
    {
        return InsideAs<ReadOnlyActor>(world, std::move(work));
    }

    void SetUp() override
    {
        // Set before Start so that the actor comes up with full permission on the root. A refusal
        // seen in the tests then stems from the read-only mode and not from a missing right.
        world.options.shares = {
            FsEntriesTest::FsEntriesWorld::RootShare(Permissions{Permissions::Full})};
        ASSERT_TRUE(world.Start<ReadOnlyActor>());
        Inside([this](ReadOnlyActor& actor) {
            // The directory comes first, being the parent of the file. Going through DoCreateItem
            // avoids the public Create and CreateDir, which this actor refuses.
            dir = actor.DoCreateItem(FsEntry::Type::Directory, "/docs", path());
            file = actor.DoCreateItem(FsEntry::Type::File, "/docs/a.txt", path());
            const std::string bytes = "hello";
            actor.WriteDataStream(file.fileId, MemRange(bytes.data(), bytes.size()), 0, false);
        });
        // Anything the preparation recorded has to go, or the tests that expect an empty log would
        // see it.
        world.log->entries.clear();
    }

    // Every record of the metadata store, key to value bytes.
    std::map<std::string, std::string> MetadataRecords()
    {
        return Inside([](ReadOnlyActor& actor) {
            std::map<std::string, std::string> records;
            const KeyRangeQuery everything(
                TupleRange(MakeTuple(std::uint8_t{0}), MakeTuple(std::uint8_t{0xFF})));
            for (auto iterator = actor.GetIterator(everything); iterator->IsValid();
                 iterator->MoveNext())
            {
                const ConstTuple key = iterator->GetKey();
                const ConstTuple value = iterator->GetValue();
                // Building the strings from pointer and size copies the bytes and keeps embedded
                // zeros, so the returned map stays valid after the iterator is gone.
                records[std::string(key.GetData(), key.GetSize())] =
                    std::string(value.GetData(), value.GetSize());
            }
            return records;
        });
    }

    // Names an entry by its ids for the calls that take a context instead of a path, such as Write
    // and SetEndOfFileById.
    FileContext FileOf(const FsManager::EntryKey& key) const
    {
        return FileContext(key.linkId, key.fileId, -1);
    }

    FsActorWorld world{Options()};
    // Both keys are filled by SetUp from what the actor returned, so they carry the real ids of
    // "/docs" and "/docs/a.txt".
    FsManager::EntryKey dir;
    FsManager::EntryKey file;
};

// Runs every listed call twice, on something present and on something absent. Getting the same
// read-only error for "/none/b.txt" as for "/docs/a.txt" shows that the refusal comes before any
// lookup, which would report a path error instead.
TEST_F(FsReadOnlyTest, ChangingOperationsAreRefusedFirstAndChangeNothing)
{
    const std::string bytes = "new bytes";
    const MemRange data(bytes.data(), bytes.size());
    FileHandle handle;
    handle.linkId = file.linkId;
    handle.fileId = file.fileId;
    SetAttrParams attribute;
    attribute.name = "user.tag";
    using Call = std::function<void(bool existing)>;
    // Each operation on an existing entry (or its handle) and on a missing one.
    const auto at = [](bool existing) { return path(existing ? "/docs/a.txt" : "/none/b.txt"); };
    // A default FileContext plays the missing entry for the calls that work by id.
    const auto context = [&](bool existing) { return existing ? FileOf(file) : FileContext(); };
    // The lambdas capture the locals above by reference, so those must outlive the loop that runs
    // them. FlushAll and SyncAll have no target and ignore the flag; CreateLink varies its second
    // path alone.
    const std::vector<std::pair<std::string, Call>> operations = {
        {"Create",
         [&](bool e) { world.Call(&FileSystem::Create, at(e), FileSystem::LockingOptions()); }},
        {"Write",
         [&](bool e) { world.Call(&FileSystem::Write, context(e), data, std::uint64_t{0}); }},
        {"CreateLink", [&](bool e) { world.Call(&FileSystem::CreateLink, path("/docs"), at(e)); }},
        {"SetEndOfFile",
         [&](bool e) { world.Call(&FileSystem::SetEndOfFile, at(e), std::uint64_t{0}); }},
        {"SetEndOfFileById",
         [&](bool e) { world.Call(&FileSystem::SetEndOfFileById, context(e), std::uint64_t{0}); }},
        {"Delete", [&](bool e) { world.Call(&FileSystem::Delete, at(e)); }},
        {"ValidateDelete",
         [&](bool e) { world.Call(&FileSystem::ValidateDelete, at(e), file.fileId); }},
        {"Move", [&](bool e) { world.Call(&FileSystem::Move, at(e), path("/moved.txt"), true); }},
        {"CreateDir",
         [&](bool e) { world.Call(&FileSystem::CreateDir, e ? path("/docs") : path("/new")); }},
        {"DeleteDir",
         [&](bool e) { world.Call(&FileSystem::DeleteDir, e ? path("/docs") : path("/none")); }},
        {"SetAttribute",
         [&](bool e) { world.Call(&FileSystem::SetAttribute, at(e), attribute, data); }},
        {"ValidateRemoveAttribute",
         [&](bool e) { world.Call(&FileSystem::ValidateRemoveAttribute, at(e)); }},
        {"RemoveAttribute",
         [&](bool e) { world.Call(&FileSystem::RemoveAttribute, at(e), std::string("user.tag")); }},
        {"FlushAll", [&](bool) { world.Call(&FileSystem::FlushAll); }},
        {"Flush", [&](bool e) { world.Call(&FileSystem::Flush, e ? handle : FileHandle()); }},
        {"Pin", [&](bool e) { world.Call(&FileSystem::Pin, at(e)); }},
        {"Unpin", [&](bool e) { world.Call(&FileSystem::Unpin, at(e)); }},
        {"SyncAll", [&](bool) { world.Call(&FileSystem::SyncAll); }},
        {"Sync",
         [&](bool e) {
             // An empty list would leave nothing to synchronize, yet the call has to be refused
             // all the same.
             world.Call(&FileSystem::Sync,
                        e ? std::vector<FileId>{file.fileId} : std::vector<FileId>{});
         }},
    };
    const auto before = MetadataRecords();
    // Without this check, two empty maps would compare equal at the end and prove nothing.
    ASSERT_FALSE(before.empty());
    for (const auto& [name, call] : operations)
    {
        for (const bool existing : {true, false})
        {
            SCOPED_TRACE(name + (existing ? " existing" : " missing"));
            try
            {
                call(existing);
                // ADD_FAILURE records the failure without leaving the test, so the remaining
                // operations are still tried.
                ADD_FAILURE() << "not refused";
            }
            catch (const FileReadOnlyException& error)
            {
                // The cast to a reference throws std::bad_cast if the error lacks the wrapper. The
                // report must name RaiseReadOnlyError, which ties the refusal to the stub and not
                // to other code that throws the same type.
                const auto& wrapped = dynamic_cast<const ExceptionWrapperBase&>(error);
                EXPECT_STREQ(wrapped.GetWhat(), "The file is read-only.");
                EXPECT_NE(std::string(wrapped.GetDetailedReport())
                              .find("static void FileSystemReadOnlyStub::RaiseReadOnlyError()"),
                          std::string::npos);
            }
        }
    }
    EXPECT_EQ(MetadataRecords(), before);
    // Nothing reached the file store either, and the file's bytes are what they were.
    EXPECT_TRUE(world.log->entries.empty());
    // "hello" gave 5 bytes. A Write that slipped through would leave 9, the length of "new bytes",
    // and a SetEndOfFile would leave 0.
    EXPECT_EQ(Inside([&](ReadOnlyActor& actor) { return actor.GetDataStreamSize(file.fileId); }),
              5u);
}

// Shows the other side of the refusals: reads answer normally, and SetUnixMode and SetUpdateTime
// take effect, as the GetEntry after each one confirms.
TEST_F(FsReadOnlyTest, LookupsAndOwnerModeAndTimesBehaveAsOnAReadWriteFilespace)
{
    const FsEntry entry = world.Call(&FileSystem::GetEntry, path("/docs/a.txt"), GetFlags::Type{0});
    EXPECT_EQ(entry.fileId, file.fileId);
    EXPECT_EQ(entry.size, 5u);
    EXPECT_TRUE(world.Call(&FileSystem::ListAttributes, path("/docs/a.txt")).empty());

    // The leading zero makes the mode octal: a regular file that its owner may read and write.
    world.Call(&FileSystem::SetUnixMode, path("/docs/a.txt"), std::uint32_t{0100600});
    EXPECT_EQ(world.Call(&FileSystem::GetEntry, path("/docs/a.txt"), GetFlags::Type{0}).unixMode,
              0100600u);
    world.Call(&FileSystem::SetUpdateTime, path("/docs/a.txt"), std::uint64_t{77});
    EXPECT_EQ(world.Call(&FileSystem::GetEntry, path("/docs/a.txt"), GetFlags::Type{0}).updateTime,
              77u);
}

TEST_F(FsReadOnlyTest, OpenLetsOnlyAPlainReadThrough)
{
    const FileHandle handle = world.Call(&FileSystem::Open, path("/docs/a.txt"),
                                         DesiredAccess::Read, FileSystem::LockingOptions(), false);
    EXPECT_EQ(handle.fileId, file.fileId);
    EXPECT_EQ(handle.type, FsEntry::Type::File);
    // A plain read of a missing file fails as on a read-write filespace.
    EXPECT_THROW(world.Call(&FileSystem::Open, path("/docs/none.txt"), DesiredAccess::Read,
                            FileSystem::LockingOptions(), false),
                 InvalidPathException);

    struct Case
    {
        DesiredAccess::Type access;
        bool create;
        const char* at;
    };
    // Has the read bit set as well, so its refusal shows that the presence of Read is not enough;
    // the access has to be Read and nothing more.
    const DesiredAccess::Type readWrite = DesiredAccess::Read | DesiredAccess::Write;
    for (const Case& c :
         {Case{DesiredAccess::Write, false, "/docs/a.txt"}, Case{readWrite, false, "/docs/a.txt"},
          Case{DesiredAccess::ParentWrite, false, "/docs/a.txt"}, Case{0, false, "/docs/a.txt"},
          Case{DesiredAccess::Read, true, "/docs/a.txt"},
          Case{DesiredAccess::Read, true, "/docs/new.txt"}})
    {
        // Access is a number here, so the trace tells the cases apart by value, create flag and
        // path.
        SCOPED_TRACE(std::to_string(c.access) + (c.create ? " create " : " ") + c.at);
        EXPECT_EQ(ThrownMessage<FileReadOnlyException>([&] {
                      world.Call(&FileSystem::Open, path(c.at), c.access,
                                 FileSystem::LockingOptions(), c.create);
                  }),
                  "The file is read-only.");
    }
    // The last case asked to create this file; the lookup must still fail, so the refusal left no
    // entry behind.
    EXPECT_THROW(world.Call(&FileSystem::GetEntry, path("/docs/new.txt"), GetFlags::Type{0}),
                 InvalidPathException);
}

// The refused directions run first, while the log must still be empty; the Pull that follows adds
// entries to it.
TEST_F(FsReadOnlyTest, SyncFolderOnlyRefreshesFromTheHub)
{
    for (const auto direction : {FileSystem::SyncDirection::Push, FileSystem::SyncDirection{2}})
    {
        SCOPED_TRACE(static_cast<int>(direction));
        EXPECT_EQ(ThrownMessage<FileReadOnlyException>(
                      [&] { world.Call(&FileSystem::SyncFolder, dir.fileId, direction); }),
                  "The file is read-only.");
    }
    EXPECT_TRUE(world.log->entries.empty());

    // The refresh drops the file store's records of the folder's file.
    world.Call(&FileSystem::SyncFolder, dir.fileId, FileSystem::SyncDirection::Pull);
    const auto calls = world.log->Calls();
    // Looks for the entry anywhere in the log, so other calls made by the refresh do not disturb
    // the test.
    EXPECT_NE(std::find(calls.begin(), calls.end(), "FileStore.InvalidateCache(1)"), calls.end());
}

} // namespace FsReadOnlyTestLocal
