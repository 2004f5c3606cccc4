/*
 * Tests the callbacks through which data streams are created, written, truncated, read and
 * measured on the file store. SetUp creates a directory and one empty stream, and the helpers
 * Write, Read and Size run the matching callback inside the actor on it. The store's calls land in
 * the world's log, which the tests clear before the step they check, and which can also be told to
 * refuse named calls. The last test covers the builders of readers and writers.
 */
#include "Common/BasicTypes/InvalidConfigException.h"
#include "Common/ThrownMessage.h"
#include "FileSystem/Client/FsEntriesTestSupport.h"
#include "FileSystem/Client/FsReadOnlyTestSupport.h"
#include "Metadata/DataStream/NullDataStreamReader.h"
#include "Metadata/DataStream/NullDataStreamWriter.h"

#include <gtest/gtest.h>

#include <string>
#include <typeinfo>
#include <vector>

namespace FsDataStreamCallbacksTestLocal {

using Calls = std::vector<std::string>;
using FsActorTest::FsActorWorld;
using FsActorTest::FsActorWorldOptions;
using FsReadOnlyTest::InsideAs;
using FsReadOnlyTest::ReadWriteActor;
using path = boost::filesystem::path;

FsActorWorldOptions Options()
{
    FsActorWorldOptions options;
    options.recordingFileStore = true;
    return options;
}

// A read-write filespace holding "/docs" and an empty stream at "/docs/s", made by the
// data-stream creation callback.
class FsDataStreamCallbacksTest : public testing::Test
{
protected:
    // Runs the work in the actor at the given message priority and hands its result back to the
    // test.
    template <typename Work>
    auto Inside(Work work, MessagePriority priority = 0)
    {
        return InsideAs<ReadWriteActor>(world, std::move(work), priority);
    }

    void SetUp() override
    {
        world.options.shares = {
            FsEntriesTest::FsEntriesWorld::RootShare(Permissions{Permissions::Full})};
        ASSERT_TRUE(world.Start<ReadWriteActor>());
        Inside([this](ReadWriteActor& actor) {
            actor.CreateEntryRecord(FsEntry::Type::Directory, "/docs", "");
            stream = actor.CreateDataStream("/docs/s").fileId;
        });
        // Creating the entries is not part of any test, so each one starts with an empty log.
        world.log->entries.clear();
    }

    // The message goes out at priority 2 and reads go out at 0, yet the log is expected to show 5
    // for both: the store calls do not take over the message's priority.
    void Write(const std::string& bytes, std::uint64_t offset, bool truncate)
    {
        Inside(
            [&](ReadWriteActor& actor) {
                actor.WriteDataStream(stream, MemRange(bytes.data(), bytes.size()), offset,
                                      truncate);
            },
            2);
    }

    // The stream's bytes read through the reading callback with a buffer of `capacity`.
    std::string Read(std::uint64_t offset, std::size_t capacity = 64)
    {
        // The filler shows up in the result if the callback reports more bytes than it delivered.
        // With "lo" read into 64 bytes, the count of 2 cuts off the other 62.
        std::string bytes(capacity, '#');
        const std::uint64_t count = Inside([&](ReadWriteActor& actor) {
            BasicMutableBuffer buffer(bytes.data(), bytes.size());
            return actor.ReadDataStream(stream, offset, &buffer);
        });
        bytes.resize(count);
        return bytes;
    }

    std::uint64_t Size(const FileId& id)
    {
        return Inside([&](ReadWriteActor& actor) { return actor.GetDataStreamSize(id); });
    }

    FsActorWorld world{Options()};
    FileId stream;
};

// "HE" at 0 without truncation replaces two of the eleven bytes and keeps the rest. "ab" at 2 with
// truncation empties the stream first, so the two bytes before it read as zeros and the size is 4.
// An empty write still reaches the store as a Put.
TEST_F(FsDataStreamCallbacksTest, WritesTruncateFirstWhenAskedAllAtTheDataPriority)
{
    struct Case
    {
        std::string bytes;
        std::uint64_t offset;
        bool truncate;
        Calls calls;
        std::string content;
    };
    // Built by length, because a string made from a plain literal would end at its first zero
    // byte.
    const std::string zero(1, '\0');
    // In order, each on the stream the one before left.
    const std::vector<Case> cases = {
        {"hello world", 0, false, {"FileStore.Put@5"}, "hello world"},
        {"HE", 0, false, {"FileStore.Put@5"}, "HEllo world"},
        {"ab", 2, true, {"FileStore.SetEndOfFile@5", "FileStore.Put@5"}, zero + zero + "ab"},
        {"", 0, true, {"FileStore.SetEndOfFile@5", "FileStore.Put@5"}, ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.bytes);
        world.log->entries.clear();
        Write(c.bytes, c.offset, c.truncate);
        // Compared before the stream is read back, as reading adds a Get of its own to the log.
        EXPECT_EQ(world.log->CallsAt(), c.calls);
        EXPECT_EQ(Read(0), c.content);
        EXPECT_EQ(Size(stream), c.content.size());
    }
    const auto [options, key] = ActorsTest::RunInActor<RecordingFileStore>(
        world.system, world.fileStore,
        [](RecordingFileStore& store) { return std::make_pair(store.lastOptions, store.lastKey); });
    EXPECT_EQ(options, FileStore::RequestOptions(0));
    EXPECT_EQ(key, world.Call(&FileSystemControl::GetAccessData, stream).key);
    // Without this, two empty keys would satisfy the comparison above.
    EXPECT_FALSE(key.empty());
}

// The stream has 5 bytes. From 3 only two are left, though the buffer holds 64; from 1 the buffer
// of 2 is the bound; from 9 there is nothing, and the store is asked all the same.
TEST_F(FsDataStreamCallbacksTest, ReadsCountWhatTheStoreGaveNotTheBuffer)
{
    Write("hello", 0, false);
    world.log->entries.clear();
    EXPECT_EQ(Read(3), "lo");
    EXPECT_EQ(Read(1, 2), "el");
    EXPECT_EQ(Read(9), "");
    EXPECT_EQ(world.log->CallsAt(),
              (Calls{"FileStore.Get@5", "FileStore.Get@5", "FileStore.Get@5"}));
}

TEST_F(FsDataStreamCallbacksTest, AFailedTransferStopsThereAndIsReported)
{
    Write("hello", 0, false);
    {
        // No write after a failed truncation: the bytes stay.
        world.log->failing = {"FileStore.SetEndOfFile"};
        // The log refuses just the named call, so the Get behind the next Read still works.
        EXPECT_EQ(ThrownMessage<InvalidStateException>([&] { Write("xy", 0, true); }),
                  "FileStore.SetEndOfFile refused");
        EXPECT_EQ(Read(0), "hello");
    }
    {
        // A write failing after the truncation leaves the stream empty, as truncated.
        world.log->failing = {"FileStore.Put"};
        // The new list replaced the old one, so the truncation succeeds this time and only the Put
        // is refused.
        EXPECT_EQ(ThrownMessage<InvalidStateException>([&] { Write("xy", 0, true); }),
                  "FileStore.Put refused");
        world.log->failing.clear();
        EXPECT_EQ(Read(0), "");
    }
}

TEST_F(FsDataStreamCallbacksTest, SizeOfAnUnknownStreamIsZeroWithoutError)
{
    // Same node, but a counter far beyond the one stream created here, so the id belongs to no
    // entry.
    const FileId unknown(stream.GetNodeId(), stream.GetCounter() + 1000);
    EXPECT_EQ(Size(unknown), 0u);
}

TEST_F(FsDataStreamCallbacksTest, CreatedStreamsAreEntriesWithAFileStoreNodeAndAPath)
{
    const FsEntry entry = world.Call(&FileSystem::GetEntry, path("/docs/s"), GetFlags::Type{0});
    EXPECT_EQ(entry.fileId, stream);
    EXPECT_EQ(entry.type, FsEntry::Type::DataStream);
    // The stream was created with a leading slash; its path comes back without one.
    EXPECT_EQ(Inside([&](ReadWriteActor& actor) { return actor.GetDataStreamPath(stream); }),
              "docs/s");
    // A taken name is refused and the stream stays as it was.
    EXPECT_THROW(Inside([&](ReadWriteActor& actor) { actor.CreateDataStream("/docs/s"); }),
                 FileExistsException);
    EXPECT_EQ(world.Call(&FileSystem::GetEntry, path("/docs/s"), GetFlags::Type{0}).fileId, stream);
}

TEST_F(FsDataStreamCallbacksTest, BuildersGiveTheInertPairAndRefuseTheUnsetVersion)
{
    Inside([](ReadWriteActor& actor) {
        const auto reader = actor.BuildDataStreamReader(FilespaceVersion::V10);
        const auto writer = actor.BuildDataStreamWriter(FilespaceVersion::V10);
        // Applied to a reference to a polymorphic object, typeid gives the type of the object
        // itself, not that of the declared base.
        const auto& builtReader = *reader;
        const auto& builtWriter = *writer;
        EXPECT_EQ(typeid(builtReader), typeid(NullDataStreamReader));
        EXPECT_EQ(typeid(builtWriter), typeid(NullDataStreamWriter));
        EXPECT_EQ(ThrownMessage<InvalidConfigException>(
                      [&] { actor.BuildDataStreamReader(FilespaceVersion::Unknown); }),
                  "Invalid configuration.");
        EXPECT_EQ(ThrownMessage<InvalidConfigException>(
                      [&] { actor.BuildDataStreamWriter(FilespaceVersion::Unknown); }),
                  "Invalid configuration.");
    });
}

} // namespace FsDataStreamCallbacksTestLocal
