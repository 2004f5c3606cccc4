// A conflict's losing side kept beside the file as "<name>_conflicted" on the whole block chain
// of a filespace on disk: the copy is written into objects of its own, so that neither file
// reads an object the other names, and a node killed while it copies carries the copy on at its
// next start, ending with one whole copy.
//
// The conflict itself is the file store's: here the file-system actor is handed the losing
// side (the file's record as it stood before a later write) as the file store hands it, and its
// records are committed as the resolution commits them.

#include "Actors/ExternalQuery.h"
#include "Common/KilledChild.h"
#include "DevSupport/DebugActions.h"
#include "DevSupport/DebugPointControl.h"
#include "DevSupport/DebugPointManager.h"
#include "FileStore/FileStore/ConflictedCopies.h"
#include "FileSystem/Client/Interfaces/FileSystem.h"
#include "KeyStore/Common/TupleKeyStore.h"
#include "KeyStore/Common/TupleWriteBatch.h"
#include "Metadata/KvHelpers/FileMetadataKvHelperBase.h"
#include "Metadata/KvHelpers/LayoutKvHelperBase.h"
#include "Support/FileSystem/ChainVersion3Peer.h"
#include "Support/FileSystem/ChainWalk.h"
#include "Support/FileSystem/DiskChainNode.h"
#include "Support/ObjectStore/StandInObjectStorage.h"

#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace ChainConflictedCopyTestLocal {

using ChainWalk::Block;

constexpr const char* Bucket = "bucket";
constexpr const char* Original = "report.bin";
constexpr const char* Copy = "report.bin_conflicted";

// What the losing side wrote (several blocks and a part), and the winner over its second block.
// Made on first use: every process of the binary (one a test) would make it at its start.
const std::string& Losing()
{
    static const std::string losing = ChainWalk::RandomBytes(3 * Block + 1000, 1);
    return losing;
}
std::string Winning()
{
    std::string winning = Losing();
    winning.replace(Block, Block, ChainWalk::RandomBytes(Block, 2));
    return winning;
}

std::unique_ptr<ObjectLayout::LayoutKvHelperBase> Layout()
{
    return CreateLayoutKvHelper(FilespaceVersion::V10);
}

void Write(FileSystem& fs, const std::string& filePath, const std::string& data,
           std::uint64_t offset)
{
    ChainWalk::Model model;
    ChainWalk::WriteInPieces(fs, filePath, model, data, offset, 70001);
}

bool Exists(FileSystem& fs, const std::string& filePath)
{
    try
    {
        fs.GetEntry(filePath, 0);
        return true;
    }
    catch (const std::exception&)
    {
        return false;
    }
}

// The losing side handed to the file system and its records committed as the resolution
// commits them; returns the id of the file that holds the losing side until it is copied.
FileId KeepLosingSide(DiskChainNode& node, const FileId& original, const Tuple& losing)
{
    const TransactionUpdates updates = ExternalQuery<>::AwaitCall(
        0, node.FileSystemActor(), &ConflictedCopies::MakeConflictedCopy, original, losing);
    EXPECT_EQ(updates.size(), 1u);
    const ActorRef& store = node.Client().GetMetadataStore();
    const auto batch = ExternalQuery<>::AwaitCall(0, store, &TupleKeyStore::CreateWriteBatch);
    for (const KeyValueUpdate& update : updates)
    {
        batch->Put(update.key, update.value);
    }
    ExternalQuery<>::AwaitCall(0, store, &TupleKeyStore::Commit, batch);
    // On disk, as what the node flushed outlives a kill.
    ExternalQuery<>::AwaitCall(0, store, &TupleKeyStore::Flush);
    return updates.empty() ? FileId() : Layout()->GetFileId(updates.front().key);
}

// Whether the copy got its name and the source's record went, within a generous deadline.
bool AwaitCopied(DiskChainNode& node, const FileId& source)
{
    const Tuple sourceKey = Layout()->MakeRootPointerKey(source);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline)
    {
        if (Exists(node.Fs(), Copy) &&
            !ReadStoreRecord(node.Client().GetMetadataStore(), sourceKey).has_value())
        {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// The original written with the losing side, then the winner over it, all flushed; returns the
// original's id and its record of the losing side.
std::pair<FileId, Tuple> WriteBothSides(DiskChainNode& node)
{
    Write(node.Fs(), Original, Losing(), 0);
    node.Client().FlushDataCache();
    const FileId original = node.Fs().GetEntry(Original, 0).fileId;
    std::optional<Tuple> losing =
        ReadStoreRecord(node.Client().GetMetadataStore(), Layout()->MakeRootPointerKey(original));
    EXPECT_TRUE(losing.has_value());
    Write(node.Fs(), Original, Winning().substr(Block, Block), Block);
    node.Client().FlushDataCache();
    return {original, losing.value_or(Tuple())};
}

// Both files read from the objects alone, with the data cache bypassed.
std::map<std::string, std::string> ReadFromObjects(DiskChainFilespace& disk)
{
    DiskChainNode node(disk.paths, disk.identity, disk.configKey);
    node.Client().BypassCaches();
    std::map<std::string, std::string> read;
    for (const char* file : {Original, Copy})
    {
        try
        {
            read[file] = ChainWalk::ReadAll(node.Fs(), file);
        }
        catch (const std::exception& error)
        {
            read[file] = std::string("failed: ") + error.what();
        }
    }
    return read;
}

// The objects' bytes by key; removed from the store while `held` lives, then put back.
class ObjectsTakenAway
{
public:
    ObjectsTakenAway(StandInObjectStorage& storage, const std::set<std::string>& keys)
        : storage(storage)
    {
        for (const std::string& key : keys)
        {
            held[key] = storage.Get(Bucket, key).value();
            storage.Remove(Bucket, key);
        }
    }
    ~ObjectsTakenAway()
    {
        for (const auto& [key, bytes] : held)
        {
            storage.Put(Bucket, key, MemRange(bytes.data(), bytes.size()));
        }
    }

private:
    StandInObjectStorage& storage;
    std::map<std::string, std::string> held;
};

std::set<std::string> KeysOf(const StandInObjectStorage& storage)
{
    const std::vector<std::string> keys = storage.Keys(Bucket);
    return {keys.begin(), keys.end()};
}

// The copy holds the losing side whole and names none of the objects that stood before it was
// made (the original's and the losing side's), and the original names none of the copy's: each
// reads whole from the objects with the other's taken away. The losing root is marked for
// collection under the original's id once the copy holds its bytes, and the copy's later changes
// and the original's delete leave the other whole.
TEST(ChainConflictedCopyTest, TheCopyOwnsItsObjects)
{
    DiskChainFilespace disk("conflicted-copy");
    StandInObjectStorage storage(disk.paths.objects);
    std::set<std::string> before;
    std::set<std::string> copyObjects;
    {
        DiskChainNode node(disk.paths, disk.identity, disk.configKey);
        const auto [original, losing] = WriteBothSides(node);
        before = KeysOf(storage);
        const FileId source = KeepLosingSide(node, original, losing);
        ASSERT_TRUE(AwaitCopied(node, source));
        node.Client().FlushDataCache();
        EXPECT_EQ(ChainWalk::ReadAll(node.Fs(), Copy), Losing());
        EXPECT_EQ(ChainWalk::ReadAll(node.Fs(), Original), Winning());

        const auto layout = Layout();
        const ObjectLayout::Pointer losingRoot = layout->ParseRootPointerValue(losing).value();
        EXPECT_TRUE(ReadStoreRecord(node.Client().GetMetadataStore(),
                                    layout->MakeObjectRecordKey(original, losingRoot))
                        .has_value())
            << "the losing root is not marked under the original's id";
        EXPECT_FALSE(ReadStoreRecord(node.Client().GetMetadataStore(),
                                     layout->MakeObjectRecordKey(source, losingRoot))
                         .has_value());
    }
    for (const std::string& key : KeysOf(storage))
    {
        if (!before.contains(key))
        {
            copyObjects.insert(key);
        }
    }
    EXPECT_FALSE(copyObjects.empty()) << "the copy wrote no object of its own";
    {
        const ObjectsTakenAway gone(storage, before);
        EXPECT_EQ(ReadFromObjects(disk)[Copy], Losing()) << "the copy reads the original's objects";
    }
    {
        const ObjectsTakenAway gone(storage, copyObjects);
        EXPECT_EQ(ReadFromObjects(disk)[Original], Winning())
            << "the original reads the copy's objects";
    }

    const std::string rewrite = ChainWalk::RandomBytes(Block / 2, 3);
    std::string copied = Losing();
    copied.replace(Block + 100, rewrite.size(), rewrite);
    {
        DiskChainNode node(disk.paths, disk.identity, disk.configKey);
        Write(node.Fs(), Copy, rewrite, Block + 100);
        node.Fs().Delete(Original);
        node.Client().FlushDataCache();
    }
    {
        // What the original and the losing side kept in objects nobody names now goes.
        const ObjectsTakenAway gone(storage, before);
        EXPECT_EQ(ReadFromObjects(disk)[Copy], copied);
    }
}

// Where the node is killed: after the first part of the copy is written, and after the copy's
// entry commits but before the losing side is let go.
// A node of the filespace killed at the debug point while it copies a losing side.
void KillWhileCopying(DiskChainFilespace& disk, const char* point)
{
    {
        // Made here: the child's start would make the identity in its own memory only.
        const DiskChainNode made(disk.paths, disk.identity, disk.configKey);
    }
    KilledChild child([&](int fd) {
        ::alarm(120);
        DiskChainNode node(disk.paths, disk.identity, disk.configKey);
        const auto [original, losing] = WriteBothSides(node);
        DebugPointManager::Enable();
        SetDebugWaitSleep([fd](std::chrono::seconds) {
            const char held = 'h';
            static_cast<void>(::write(fd, &held, 1));
            for (;;)
            {
                ::pause();
            }
        });
        DebugPointManager::Instance().GetControl()->Arm(point, "Wait3", 1, 1);
        KeepLosingSide(node, original, losing);
        for (;;)
        {
            ::pause();
        }
    });
    char held = 0;
    ASSERT_TRUE(child.Read(held)) << "the copy never reached " << point;
    child.Kill();
}

// Waits, within a generous deadline, until nothing is pending; false when something still is.
bool AwaitNothingPending(const std::filesystem::path& pending)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::filesystem::exists(pending) && std::chrono::steady_clock::now() < deadline)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return !std::filesystem::exists(pending);
}

class ConflictedCopyKillTest : public ::testing::TestWithParam<const char*>
{};

// A node killed while it makes the copy carries it on at its next start: one copy, whole, and
// the losing side let go.
TEST_P(ConflictedCopyKillTest, AKilledCopyEndsWhole)
{
    DiskChainFilespace disk("conflicted-copy-kill");
    ASSERT_NO_FATAL_FAILURE(KillWhileCopying(disk, GetParam()));
    const std::filesystem::path pending = disk.paths.cache / "pending-conflicted-copies";
    ASSERT_TRUE(std::filesystem::exists(pending));
    DiskChainNode node(disk.paths, disk.identity, disk.configKey);
    EXPECT_TRUE(AwaitNothingPending(pending)) << "the copy was not carried on";
    std::vector<std::string> names;
    for (const FsEntry& entry : node.Fs().ReadDir(""))
    {
        names.push_back(entry.name);
    }
    EXPECT_THAT(names, ::testing::UnorderedElementsAre(Original, Copy));
    EXPECT_EQ(ChainWalk::ReadAll(node.Fs(), Copy), Losing());
    EXPECT_EQ(ChainWalk::ReadAll(node.Fs(), Original), Winning());
}

// The original deleted while a part of its copy stood in a file of no name: the pass that finds
// it gone leaves no record of that file behind.
TEST(ChainConflictedCopyTest, AnOriginalDeletedMidCopyLeavesNoUnnamedFile)
{
    DiskChainFilespace disk("conflicted-copy-original-deleted");
    ASSERT_NO_FATAL_FAILURE(KillWhileCopying(disk, "ConflictedCopy.AfterChunk"));
    const std::filesystem::path pending = disk.paths.cache / "pending-conflicted-copies";
    std::ifstream line(pending);
    std::string original;
    std::string source;
    std::string copy;
    ASSERT_TRUE(line >> original >> source >> copy);
    const FileId copyId = FileId::FromString(copy);
    // Set aside meanwhile: the start would carry the copy on before the delete.
    const std::filesystem::path aside = disk.root / "pending-aside";
    std::filesystem::rename(pending, aside);
    {
        DiskChainNode node(disk.paths, disk.identity, disk.configKey);
        node.Fs().Delete(Original);
        node.Client().FlushDataCache();
    }
    std::filesystem::rename(aside, pending);

    DiskChainNode node(disk.paths, disk.identity, disk.configKey);
    ASSERT_TRUE(AwaitNothingPending(pending));
    node.Client().FlushDataCache();
    EXPECT_TRUE(node.Fs().ReadDir("").empty());
    const ActorRef& store = node.Client().GetMetadataStore();
    const auto metadata = CreateFileMetadataKvHelper(FilespaceVersion::V10);
    EXPECT_FALSE(ReadStoreRecord(store, metadata->MakeGlobalMetadataKey(copyId)).has_value())
        << "the unnamed copy's file record is left";
    EXPECT_FALSE(ReadStoreRecord(store, Layout()->MakeRootPointerKey(copyId)).has_value())
        << "the unnamed copy's layout is left";
}

INSTANTIATE_TEST_SUITE_P(DebugPoints, ConflictedCopyKillTest,
                         ::testing::Values("ConflictedCopy.AfterChunk",
                                           "ConflictedCopy.AfterEntry"));

} // namespace ChainConflictedCopyTestLocal
