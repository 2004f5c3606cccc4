// The preload manager of filespaces below version 4, over the fakes of the file system, the block
// cache and the metadata store: pins and unpins move blocks only, with the version-3 walk, and
// pre-hydration is refused.

#include "FileSystem/Preloader/V3/PreloadManagerV3.h"

#include "Common/BasicTypes/Exceptions.h"
#include "FileSystem/Preloader/PreloadManagerFixture.h"
#include "Support/Actors/CallFromTest.h"
#include "Support/FileSystem/PreloadFakes.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

namespace PreloadManagerV3TestLocal {

using PreloadTest::FakePreloadBlockCache;
using PreloadTest::FakePreloadFileSystem;
using PreloadTest::FakePreloadMetaStore;

constexpr std::uint64_t BlockSize = PreloadTest::PreloadManagerFixture<PreloadManagerV3>::BlockSize;

const FileId Top(1, 10);
const FileId Big(1, 11);
const FileId Small(1, 12);
const FileId Sub(1, 13);
const FileId Deep(1, 14);
const FileId Empty(1, 15);
const FileId Shortcut(1, 16);

class PreloadManagerV3Test : public PreloadTest::PreloadManagerFixture<PreloadManagerV3>
{
protected:
    PreloadManagerV3Test()
        : PreloadManagerFixture(FilespaceVersion::V3)
    {
        // Top holds Big (three blocks), Small (one byte), an empty file, a link and Sub, which
        // holds Deep (two blocks).
        Fs([](FakePreloadFileSystem& fs) {
            fs.Add(FileId(), Top, "top", FsEntry::Type::Directory);
            fs.Add(Top, Big, "big", FsEntry::Type::File, 3 * BlockSize);
            fs.Add(Top, Small, "small", FsEntry::Type::File, 1);
            fs.Add(Top, Empty, "empty", FsEntry::Type::File, 0);
            fs.Add(Top, Shortcut, "shortcut", FsEntry::Type::Link, 5 * BlockSize);
            fs.Add(Top, Sub, "sub", FsEntry::Type::Directory);
            fs.Add(Sub, Deep, "deep", FsEntry::Type::File, 2 * BlockSize);
        });
    }

    // Starts the preload and answers everything it asks; its listing afterwards.
    PreloaderInfo Run(const FileId& id, PreloadType type)
    {
        ActorsTest::Call(system, manager, &PreloadManagerBase::StartPreload, id, type);
        system.AdvanceTime(1000);
        const auto listed = ActorsTest::Call(system, manager, &PreloadManagerBase::GetPreloaders,
                                             GetPreloadGroup(type));
        EXPECT_EQ(listed.size(), 1u);
        return listed.empty() ? PreloaderInfo{} : listed.back();
    }
    // (file counter, block) of every block request the cache got; false in `allPinned` when one
    // lacked the pin flag.
    std::multiset<std::pair<std::uint64_t, std::uint64_t>> Gets(bool* allPinned = nullptr)
    {
        std::multiset<std::pair<std::uint64_t, std::uint64_t>> gets;
        Cache([&](FakePreloadBlockCache& c) {
            for (const BlockStore::GetRequest& request : c.gets)
            {
                gets.emplace(request.id.fileId.GetCounter(), request.blocks.first);
                if (allPinned != nullptr &&
                    (request.flags & BlockStore::GetRequest::PIN_BLOCKS) == 0)
                {
                    *allPinned = false;
                }
            }
        });
        return gets;
    }
    // The number of PinRanges and UnpinRanges calls the metadata store got.
    std::size_t RangeCalls()
    {
        std::size_t calls = 0;
        Meta([&](FakePreloadMetaStore& m) { calls = m.pinned.size() + m.unpinned.size(); });
        return calls;
    }
};

// No remote cache to pre-hydrate for: refused as an unknown type is, by this manager's own
// choice, and nothing is listed or fetched.
TEST_F(PreloadManagerV3Test, PreHydrationAndUnknownTypesAreRefused)
{
    for (const PreloadType type : {PreloadType::PreHydration, static_cast<PreloadType>(9)})
    {
        SCOPED_TRACE(static_cast<int>(type));
        try
        {
            ActorsTest::Call(system, manager, &PreloadManagerBase::StartPreload, Top, type);
            ADD_FAILURE() << "no throw";
        }
        catch (const AssertionFailedException& error)
        {
            const std::string what = error.what();
            EXPECT_NE(what.find("Invalid preloader type."), std::string::npos) << what;
            EXPECT_NE(what.find("PreloadManagerV3::CreatePreloader"), std::string::npos) << what;
        }
        for (const PreloadGroup group : {PreloadGroup::Standard, PreloadGroup::PreHydration})
        {
            EXPECT_TRUE(ActorsTest::Call(system, manager, &PreloadManagerBase::GetPreloaders, group)
                            .empty());
        }
    }
    EXPECT_TRUE(Gets().empty());
}

// Every block of every non-empty file below the root, links passed over, each with the pin flag,
// and not one metadata range: there is no metadata cache to pin.
TEST_F(PreloadManagerV3Test, APinFetchesEveryBlockWithThePinFlagAndNoRanges)
{
    const PreloaderInfo info = Run(Top, PreloadType::Pin);
    EXPECT_EQ(info.state, PreloaderState::Completed);
    bool allPinned = true;
    EXPECT_EQ(Gets(&allPinned), (std::multiset<std::pair<std::uint64_t, std::uint64_t>>{
                                    {11, 0}, {11, 1}, {11, 2}, {12, 0}, {14, 0}, {14, 1}}));
    EXPECT_TRUE(allPinned);
    EXPECT_EQ(RangeCalls(), 0u);
    EXPECT_EQ(info.totalFetches, 6u);
}

// The pinned roots listed when the unpin is made stay pinned, whole subtrees with them; the rest
// is released block by block, without metadata ranges.
TEST_F(PreloadManagerV3Test, AnUnpinPassesOverThePinnedRootsAndReleasesBlocksOnly)
{
    Fs([](FakePreloadFileSystem& fs) { fs.pinnedRoots = {Sub, Small}; });
    const PreloaderInfo info = Run(Top, PreloadType::Unpin);
    EXPECT_EQ(info.state, PreloaderState::Completed);
    Cache([](FakePreloadBlockCache& c) { EXPECT_EQ(c.unpins, (std::vector<FileId>{Big})); });
    EXPECT_EQ(RangeCalls(), 0u);

    // Without pinned roots the same unpin releases Small and Deep too.
    Fs([](FakePreloadFileSystem& fs) { fs.pinnedRoots.clear(); });
    Cache([](FakePreloadBlockCache& c) { c.unpins.clear(); });
    ActorsTest::Call(system, manager, &PreloadManagerBase::StartPreload, Top, PreloadType::Unpin);
    system.AdvanceTime(1000);
    Cache([](FakePreloadBlockCache& c) {
        EXPECT_EQ(std::multiset<FileId>(c.unpins.begin(), c.unpins.end()),
                  (std::multiset<FileId>{Big, Small, Deep}));
    });
}

// A simulation is the common manager's: it moves nothing.
TEST_F(PreloadManagerV3Test, ASimulationMovesNothing)
{
    const PreloaderInfo info = Run(Top, PreloadType::Simulation);
    EXPECT_EQ(info.state, PreloaderState::Completed);
    EXPECT_TRUE(info.simulated);
    EXPECT_TRUE(Gets().empty());
    EXPECT_EQ(RangeCalls(), 0u);
}

} // namespace PreloadManagerV3TestLocal
