#pragma once

// Nodes of one filespace on the real block chain over one object storage, their metadata on the
// stand-in hub, pins taken through the file-system actor with the real preload actor: the world of
// the pinning end-to-end tests.

#include "BlockStore/Cache/Interfaces/CacheControl.h"
#include "BlockStore/Common/OffsetToBlockUtils.h"
#include "Common/Buffers/BasicMutableBuffer.h"
#include "Common/Buffers/MemRange.h"
#include "Common/LogCapture.h"
#include "Common/ScopedFilespaceVersion.h"
#include "Common/ScopedKeyStackVersion.h"
#include "FileSystem/Client/Interfaces/FileSystemControl.h"
#include "FileSystem/Preloader/PreloadManager.h"
#include "Support/Crypto/ReusedRsaKeys.h"
#include "Support/FileSystem/ChainHubNodes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

namespace PinningEndToEnd {

inline constexpr std::size_t BlockBytes = std::size_t{ChainFileSystemClient::BlockSizeKiB} * 1024;
// The data cache's size in MiB.
inline constexpr std::uint32_t CacheMiB = 16;

// What a file of the tree holds: `size` bytes that differ from file to file.
inline std::string Content(const std::string& name, std::size_t size)
{
    // A letter for each run of 4096 bytes, filled a run at a time: the files of some tests are
    // many MiB, which byte by byte in the unoptimised test build took seconds.
    std::string bytes(size, '\0');
    for (std::size_t run = 0; run * 4096 < size; ++run)
    {
        std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(run * 4096),
                    std::min<std::size_t>(4096, size - run * 4096),
                    static_cast<char>('a' + (run + name.size() * 7 + name.back()) % 26));
    }
    return bytes;
}

class PinningEndToEndFixture : public ::testing::Test
{
protected:
    ~PinningEndToEndFixture() override
    {
        if (HasFailure())
        {
            for (const LogCapture::Record& record : log.GetRecords())
            {
                std::cerr << record.source << ": " << record.text << "\n";
            }
        }
    }

    static void Write(FileSystem& fs, const std::string& name, const std::string& bytes)
    {
        const FileHandle handle = fs.Create(name, {});
        fs.Write(FileContext(handle), MemRange(bytes.data(), bytes.size()), 0);
        fs.Close(handle);
    }

    static std::string Read(FileSystem& fs, const std::string& name)
    {
        const std::uint64_t size = fs.GetEntry(name, 0).size;
        std::string bytes(size, '\0');
        const FileHandle handle = fs.Open(name, DesiredAccess::Read, {}, false);
        BasicMutableBuffer buffer(bytes.data(), bytes.size());
        const std::size_t read = size == 0 ? 0 : fs.Read(FileContext(handle), &buffer, 0);
        fs.Close(handle);
        bytes.resize(read);
        return bytes;
    }

    // Node b writes a tree the other nodes have never read: /tree with f0 (three blocks and a
    // bit), sub/f1 (one block) and sub/empty; its blocks reach the objects.
    void WriteTree(ChainHubNodes::Node& b)
    {
        FileSystem& fs = b.Fs();
        fs.Close(fs.CreateDir("tree"));
        fs.Close(fs.CreateDir("tree/sub"));
        for (const auto& [name, size] : Tree())
        {
            Write(fs, name, Content(name, size));
        }
        b.client->FlushDataCache();
        nodes.Synchronize(b);
    }

    static std::vector<std::pair<std::string, std::size_t>> Tree()
    {
        return {
            {"tree/f0", 3 * BlockBytes + 100}, {"tree/sub/f1", BlockBytes}, {"tree/sub/empty", 0}};
    }

    // Starts "Preloader" on the node and introduces it to the file system, as the filespace
    // client does.
    static ActorRef StartPreloader(ChainHubNodes::Node& node)
    {
        ActorSystem& system = *node.system;
        const FilespaceActorRefs refs = node.client->GetActorRefs();
        const ActorRef cache = node.client->GetLayer(3);
        const ActorRef preloader =
            system.CreateActorOf(system.GetDefaultDispatcher(), "Preloader", [refs, cache] {
                return std::make_unique<PreloadManager>(refs.fileSystem, cache, refs.metaStore);
            });
        ExternalQuery<>::AwaitCall(0, refs.fileSystem, &FileSystemControl::InitPinningManager,
                                   ActorRefWeak(preloader));
        return preloader;
    }

    // Pinned pages of each file of the tree, waiting up to 30 s until each holds all its blocks.
    static std::vector<std::uint64_t> AwaitPinned(ChainHubNodes::Node& node)
    {
        std::vector<std::uint64_t> pinned;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        for (;;)
        {
            pinned.clear();
            bool whole = true;
            for (const auto& [name, size] : Tree())
            {
                const FileId id = node.Fs().GetEntry(name, 0).fileId;
                pinned.push_back(ExternalQuery<>::AwaitCall(
                    0, node.client->GetLayer(3), &BlockStore::CacheControl::GetPinnedPages,
                    ExtendedObjectId(id)));
                whole = whole && pinned.back() == Blocks(size);
            }
            if (whole || std::chrono::steady_clock::now() > deadline)
            {
                return pinned;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    // Pinned pages of `name` on the node, waiting up to 30 s until they are `expected`.
    static std::uint64_t AwaitPinnedPages(ChainHubNodes::Node& node, const std::string& name,
                                          std::uint64_t expected)
    {
        const FileId id = node.Fs().GetEntry(name, 0).fileId;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        for (;;)
        {
            const std::uint64_t pinned = ExternalQuery<>::AwaitCall(
                0, node.client->GetLayer(3), &BlockStore::CacheControl::GetPinnedPages,
                ExtendedObjectId(id));
            if (pinned == expected || std::chrono::steady_clock::now() > deadline)
            {
                return pinned;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    // Reads back every file of the tree on the node while its object store refuses every
    // request: what the node pinned is all it has.
    static void ExpectTreeReadsWithoutTheObjects(ChainHubNodes::Node& node)
    {
        node.objects->Control().FailNextCalls(StandInOperation::Any,
                                              StandInObjectStoreControl::Forever,
                                              StandInObjectStoreControl::Inaccessible());
        for (const auto& [name, size] : Tree())
        {
            EXPECT_EQ(Read(node.Fs(), name), Content(name, size)) << name;
        }
        node.objects->Control().ClearFaults();
    }

    static std::uint64_t Blocks(std::size_t size)
    {
        return BlockStore::OffsetToBlockUtils::FileSizeToSizeInBlocks(size, BlockBytes);
    }

    static std::vector<std::uint64_t> AllBlocks()
    {
        std::vector<std::uint64_t> blocks;
        for (const auto& [name, size] : Tree())
        {
            blocks.push_back(Blocks(size));
        }
        return blocks;
    }

    // Every node's start makes key pairs and opens the root's protected key; neither is what
    // these tests check, and on the product's pairs and rounds they cost most of a start.
    ReusedRsaKeys keys;
    ScopedKeyStackVersion keyStack{KeyStackVersion::V3};
    ScopedFilespaceVersion filespace{FilespaceVersion::V10};
    LogCapture log{"", LogLevel::Warning};
    ChainHubNodes nodes;
};

} // namespace PinningEndToEnd
