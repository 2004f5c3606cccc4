// Another node's replacement of a version-3 file's root pointer, reaching a chain client the way
// a synchroniser brings it: through the metadata store's ApplyUpdates. With no local change the
// client takes the pointer; when the client replaced the pointer too, the log store's strategy
// lets theirs win and marks our object for collection. Either way both nodes end with the other
// node's pointer, the winner's object is never marked, and the file reads back as the winner
// wrote it, through the caches and from the objects alone.
//
// The other node's bytes are real objects: a client over a copy of the filespace's metadata
// (as node 2, the peer's node) writes them into the shared object store, and only what its log
// store committed travels to the peer.

#include "Common/Tuple/Tuple.h"
#include "FileSystem/Client/Interfaces/FileSystem.h"
#include "Metadata/KvHelpers/V3/LayoutKvHelper.h"
#include "Support/FileSystem/ChainClientTest.h"
#include "Support/FileSystem/ChainFileSystemClient.h"
#include "Support/FileSystem/ChainVersion3Peer.h"
#include "Support/FileSystem/ChainWalk.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace ChainVersion3RootPointerTestLocal {

using namespace ChainWalk;
using ObjectLayout::Pointer;

constexpr const char* Bucket = "bucket";
constexpr const char* FilePath = "f.bin";
// Two blocks, the second partly filled: the layout has a tree of descriptors, not a lone block.
const std::size_t FileSize = Block + Block / 2 + 7;

class ChainVersion3RootPointerTest : public ChainClientTest
{
protected:
    ~ChainVersion3RootPointerTest() override
    {
        // Before the clients: the peer's store runs on the same system.
        peer.reset();
    }

    ChainFileSystemClient& StartClient(const std::string& cacheName,
                                       std::shared_ptr<KeyStore> store = nullptr,
                                       NodeId node = NodeId(0))
    {
        ChainFileSystemClientParams params = ClientParams(cacheName);
        if (node != NodeId(0))
        {
            params.nodeIndex = node;
            params.settingsNode = node;
        }
        params.client.filespaceVersion = FilespaceVersion::V3;
        params.objectStore = objects;
        params.bucketName = Bucket;
        if (store)
        {
            params.keyValueStore = std::move(store);
        }
        return ChainClientTest::StartClient(std::move(params));
    }

    // Writes `content` over the whole file and waits until its blocks are objects and its root
    // pointer is stored.
    static void WriteFile(ChainFileSystemClient& client, const std::string& content)
    {
        Model model;
        WriteInPieces(*client.GetFileSystem(), FilePath, model, content, 0, 40'000);
        client.GetFileSystem()->SyncAll();
        client.FlushDataCache();
    }

    Tuple RootKey(ChainFileSystemClient& client) const
    {
        return helper.MakeRootPointerKey(client.GetFileSystem()->GetEntry(FilePath, 0).fileId);
    }

    // The stored root pointer value of the file; fails the test when there is none.
    Tuple RootValue(const ActorRef& store, const Tuple& rootKey) const
    {
        std::optional<Tuple> value = ReadStoreRecord(store, rootKey);
        EXPECT_TRUE(value.has_value()) << "no root pointer record";
        return value ? std::move(*value) : Tuple();
    }

    Pointer PointerOf(const Tuple& rootValue) const
    {
        return helper.ParseRootPointerValue(rootValue).value();
    }

    // The collection marker of the object the root pointer value points to, when one is stored.
    std::optional<Tuple> MarkerOf(const ActorRef& store, const Tuple& rootKey,
                                  const Tuple& rootValue) const
    {
        return ReadStoreRecord(
            store, helper.MakeObjectRecordKey(helper.GetFileId(rootKey), PointerOf(rootValue)));
    }

    // Starts the first client, writes `base`, lets the peer take every record, stops the
    // client; returns the file's root pointer key and value.
    std::pair<Tuple, Tuple> WriteBaseAndShareIt(const std::string& base)
    {
        ChainFileSystemClient& client = StartClient("ours");
        WriteFile(client, base);
        const Tuple rootKey = RootKey(client);
        const Tuple rootValue = RootValue(client.GetMetadataStore(), rootKey);
        // Its store writes Versions in the widths the started client set for the process.
        peer = std::make_unique<ChainVersion3Peer>(system, 2);
        EXPECT_GT(peer->Pull(client.GetMetadataStore()), 0u);
        client.Stop();
        return {rootKey, rootValue};
    }

    // The other node's write of `content` over the file: a client over a copy of the metadata
    // as it is now writes the objects, which the test's later clients never hear of. Returns
    // what its log store committed, each record as a transaction of its own: the root pointer,
    // then the collection markers of what it replaced.
    std::vector<std::pair<Tuple, Tuple>> WriteOnOtherNode(const std::string& content)
    {
        ChainFileSystemClient& other = StartClient(
            "other", ChainFileSystemClient::CopyKeyValueStore(*keyValueStore), NodeId(2));
        const ActorRef& store = other.GetMetadataStore();
        const TupleRange markers = helper.MakeScanRange(Tuple());
        std::set<std::string> before;
        for (const auto& [key, value] : ReadStoreRange(store, markers))
        {
            before.insert(key.ToString());
        }
        WriteFile(other, content);
        const Tuple rootKey = RootKey(other);
        std::vector<std::pair<Tuple, Tuple>> committed;
        committed.emplace_back(rootKey, RootValue(store, rootKey));
        for (auto& record : ReadStoreRange(store, markers))
        {
            if (before.count(record.first.ToString()) == 0)
            {
                committed.push_back(std::move(record));
            }
        }
        other.Stop();
        return committed;
    }

    // Commits the other node's records on the peer as its log store committed them.
    void CommitOnPeer(const std::vector<std::pair<Tuple, Tuple>>& records)
    {
        for (const auto& record : records)
        {
            peer->Commit({record});
        }
    }

    // What the file reads once the invalidations the change sent up the chain have arrived:
    // the first read equal to `expected` within a generous deadline, else the last read.
    static std::string ReadOnceSettled(FileSystem& fs, const std::string& expected)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        std::string read = ReadAll(fs, FilePath);
        while (read != expected && std::chrono::steady_clock::now() < deadline)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            read = ReadAll(fs, FilePath);
        }
        return read;
    }

    const ObjectLayout::V3::LayoutKvHelper helper;
    ActorRef objects = [this] {
        ActorRef store = ChainFileSystemClient::CreateMemObjectStore(system, Bucket);
        ownActors.push_back(store);
        return store;
    }();
    std::unique_ptr<ChainVersion3Peer> peer;
};

TEST_F(ChainVersion3RootPointerTest, AReplacementWithNoLocalChangeIsTakenAndReadBack)
{
    const std::string base = RandomBytes(FileSize, 1);
    const std::string theirs = RandomBytes(FileSize, 2);
    const auto [rootKey, baseValue] = WriteBaseAndShareIt(base);
    const std::vector<std::pair<Tuple, Tuple>> other = WriteOnOtherNode(theirs);
    const Tuple& theirValue = other.front().second;

    ChainFileSystemClient& client = StartClient("ours");
    FileSystem& fs = *client.GetFileSystem();
    const ActorRef& store = client.GetMetadataStore();
    // The caches hold the old bytes from here on.
    ASSERT_EQ(ReadAll(fs, FilePath), base);

    CommitOnPeer(other);
    EXPECT_GT(peer->Push(store), 0u);

    EXPECT_EQ(RootValue(store, rootKey).ToString(), theirValue.ToString());
    EXPECT_TRUE(MarkerOf(store, rootKey, baseValue).has_value());
    EXPECT_FALSE(MarkerOf(store, rootKey, theirValue).has_value());
    EXPECT_TRUE(ReadOnceSettled(fs, theirs) == theirs) << "the cached bytes were kept";
    client.BypassCaches();
    EXPECT_TRUE(ReadAll(fs, FilePath) == theirs) << "the objects hold other bytes";
}

TEST_F(ChainVersion3RootPointerTest, WhenBothReplacedThePointerTheirsWinsOnBothAndOursIsMarked)
{
    const std::string base = RandomBytes(FileSize, 1);
    const std::string theirs = RandomBytes(FileSize, 2);
    const std::string ours = RandomBytes(FileSize, 3);
    const auto [rootKey, baseValue] = WriteBaseAndShareIt(base);
    const std::vector<std::pair<Tuple, Tuple>> other = WriteOnOtherNode(theirs);
    const Tuple& theirValue = other.front().second;

    ChainFileSystemClient& client = StartClient("ours");
    FileSystem& fs = *client.GetFileSystem();
    const ActorRef& store = client.GetMetadataStore();
    WriteFile(client, ours);
    const Tuple ourValue = RootValue(store, rootKey);
    ASSERT_NE(ourValue.ToString(), theirValue.ToString());
    ASSERT_NE(ourValue.ToString(), baseValue.ToString());

    // Both nodes mark the base they replaced, with the same bytes: no conflict of its own.
    CommitOnPeer(other);
    EXPECT_GT(peer->Push(store), 0u);
    // Checked on the client before the peer takes its changes: from then on the client's
    // collector may drop the markers, which the peer holds.
    const auto expectSettled = [&](const ActorRef& side) {
        EXPECT_EQ(RootValue(side, rootKey).ToString(), theirValue.ToString());
        const std::optional<Tuple> marker = MarkerOf(side, rootKey, ourValue);
        ASSERT_TRUE(marker.has_value()) << "our losing object is not marked";
        EXPECT_EQ(marker->ToString(), helper.MakeObjectRecordValue(PointerOf(ourValue)).ToString());
        EXPECT_TRUE(MarkerOf(side, rootKey, baseValue).has_value());
        EXPECT_FALSE(MarkerOf(side, rootKey, theirValue).has_value());
    };
    {
        SCOPED_TRACE("ours");
        expectSettled(store);
    }
    EXPECT_GT(peer->Pull(store), 0u);
    {
        SCOPED_TRACE("theirs");
        expectSettled(peer->GetStore());
    }
    EXPECT_TRUE(ReadOnceSettled(fs, theirs) == theirs) << "our bytes are still read";

    // A later write builds on the winner, not on the marked object of ours.
    Model model{{FilePath, theirs}};
    WriteInPieces(fs, FilePath, model, "written after the conflict", Block - 9, 7);
    fs.SyncAll();
    client.FlushDataCache();
    const Tuple laterValue = RootValue(store, rootKey);
    EXPECT_NE(laterValue.ToString(), theirValue.ToString());
    EXPECT_FALSE(MarkerOf(store, rootKey, laterValue).has_value());
    client.BypassCaches();
    EXPECT_TRUE(ReadAll(fs, FilePath) == model[FilePath]) << "the objects hold other bytes";
}

TEST_F(ChainVersion3RootPointerTest, APeerTakingTheClientsChangesTwiceLeavesEveryRecordInPlace)
{
    const std::string base = RandomBytes(FileSize, 1);
    ChainFileSystemClient& client = StartClient("ours");
    FileSystem& fs = *client.GetFileSystem();
    WriteFile(client, base);
    peer = std::make_unique<ChainVersion3Peer>(system, 2);
    EXPECT_GT(peer->Pull(client.GetMetadataStore()), 0u);
    fs.CreateDir("later");
    fs.SyncAll();
    // This fetch starts where the first one ended: everything before is the peer's already.
    EXPECT_GT(peer->Pull(client.GetMetadataStore()), 0u);

    EXPECT_TRUE(fs.DirExists("later"));
    ASSERT_TRUE(fs.FileExists(FilePath));
    EXPECT_TRUE(ReadAll(fs, FilePath) == base);
    EXPECT_TRUE(ReadStoreRecord(client.GetMetadataStore(), RootKey(client)).has_value());
}

} // namespace ChainVersion3RootPointerTestLocal
