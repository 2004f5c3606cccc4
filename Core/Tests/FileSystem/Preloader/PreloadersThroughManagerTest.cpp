// The preloaders the manager builds for pins, unpins and pre-hydrations, over the fakes of the
// file system, the block cache and the metadata store, which answer through their mailboxes.

#include "Common/BasicTypes/Exceptions.h"
#include "Common/FileSpace/FilespaceBlockSize.h"
#include "Common/LogCapture.h"
#include "Common/ScopedFilespaceVersion.h"
#include "FileSystem/Preloader/PreloadManager.h"
#include "FileSystem/Preloader/PreloadManagerFixture.h"
#include "MetaStore/MetaStoreCache/MetaStoreCache.h"
#include "Support/Actors/CallFromTest.h"
#include "Support/Actors/RunInActor.h"
#include "Support/Actors/TestActorSystem.h"
#include "Support/Actors/VirtualTimeProvider.h"
#include "Support/FileSystem/PreloadFakes.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace PreloadersThroughManagerTestLocal {

using PreloadTest::FakePreloadBlockCache;
using PreloadTest::FakePreloadFileSystem;
using PreloadTest::FakePreloadMetaStore;

constexpr std::uint64_t BlockSize = PreloadTest::PreloadManagerFixture<PreloadManager>::BlockSize;

const FileId Top(1, 10);
const FileId Big(1, 11);
const FileId Small(1, 12);

class PreloadersThroughManagerTest : public PreloadTest::PreloadManagerFixture<PreloadManager>
{
protected:
    PreloadersThroughManagerTest()
    {
        // Top holds Big (three blocks) and Small (one byte).
        Fs([](FakePreloadFileSystem& fs) {
            fs.Add(FileId(), Top, "top", FsEntry::Type::Directory);
            fs.Add(Top, Big, "big", FsEntry::Type::File, 3 * BlockSize);
            fs.Add(Top, Small, "small", FsEntry::Type::File, 1);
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
    // How many ranges each PinRanges (or UnpinRanges) call carried, in order.
    std::vector<std::size_t> RangeCalls(bool pins)
    {
        std::vector<std::size_t> sizes;
        Meta([&](FakePreloadMetaStore& m) {
            for (const auto& ranges : pins ? m.pinned : m.unpinned)
            {
                sizes.push_back(ranges.size());
            }
        });
        return sizes;
    }
    // "<file counter>:<block>:<flags>" of each block request the cache got, in order.
    std::vector<std::string> Gets()
    {
        std::vector<std::string> gets;
        Cache([&](FakePreloadBlockCache& c) {
            for (const BlockStore::GetRequest& request : c.gets)
            {
                gets.push_back(std::to_string(request.id.fileId.GetCounter()) + ":" +
                               std::to_string(request.blocks.first) + ":" +
                               std::to_string(request.flags));
            }
        });
        return gets;
    }
};

TEST_F(PreloadersThroughManagerTest, PreHydrationFetchesEveryBlockForTheRemoteCache)
{
    const PreloaderInfo info = Run(Top, PreloadType::PreHydration);
    EXPECT_EQ(info.state, PreloaderState::Completed);
    EXPECT_EQ(Gets(), (std::vector<std::string>{"12:0:22", "11:0:22", "11:1:22", "11:2:22"}));
    EXPECT_EQ(info.totalFiles, 2u);
    EXPECT_EQ(info.totalFetches, 4u);
}

// A block whose fetch fails for a reason other than an unreachable store is given up: the pin
// goes on, and the loss is told with the file, the block and the error.
TEST_F(PreloadersThroughManagerTest, BlockGivenUpIsToldAndThePinGoesOn)
{
    Cache([](FakePreloadBlockCache& c) {
        c.onGet = [](BlockStore::GetRequest& request) {
            if (request.id.fileId == Big && request.blocks.first == 1)
            {
                THROW_EXCEPTION(InvalidArgumentException("bad block"));
            }
        };
    });
    LogCapture log("", LogLevel::Warning);
    const PreloaderInfo info = Run(Big, PreloadType::Pin);
    EXPECT_EQ(info.state, PreloaderState::Completed);
    EXPECT_EQ(Gets().size(), 3u);
    EXPECT_TRUE(log.Contains(LogLevel::Warning, "Fetch from object 1:11, block 1 failed:"));
    EXPECT_TRUE(log.Contains(LogLevel::Warning, "bad block"));
}

TEST_F(PreloadersThroughManagerTest, PinPinsRangesAndEveryBlock)
{
    const PreloaderInfo info = Run(Top, PreloadType::Pin);
    EXPECT_EQ(info.state, PreloaderState::Completed);
    // top: its records and its listing; each file: its records.
    EXPECT_EQ(RangeCalls(true), (std::vector<std::size_t>{2, 1, 1}));
    EXPECT_EQ(Gets(), (std::vector<std::string>{"12:0:14", "11:0:14", "11:1:14", "11:2:14"}));
}

// The metadata cache lost a range it was asked to pin: the pin walks again from its root.
TEST_F(PreloadersThroughManagerTest, PinRangeNotFoundRestartsTheWalk)
{
    Meta([](FakePreloadMetaStore& m) {
        m.onRanges = [&m] {
            if (m.pinned.size() == 2)
            {
                throw PinRangeNotFoundException();
            }
        };
    });
    LogCapture log("", LogLevel::Info);
    const PreloaderInfo info = Run(Top, PreloadType::Pin);
    EXPECT_EQ(info.state, PreloaderState::Completed);
    EXPECT_TRUE(log.Contains(LogLevel::Info, "Preloading for top reset with type pin"));
    EXPECT_EQ(RangeCalls(true), (std::vector<std::size_t>{2, 1, 2, 1, 1}));
    EXPECT_EQ(Gets().size(), 4u);
}

// The unpin asks the file system for the pinned roots and leaves them pinned.
TEST_F(PreloadersThroughManagerTest, UnpinLeavesTheOtherPinnedRoots)
{
    Fs([](FakePreloadFileSystem& fs) { fs.pinnedRoots = {Small}; });
    const PreloaderInfo info = Run(Top, PreloadType::Unpin);
    EXPECT_EQ(info.state, PreloaderState::Completed);
    EXPECT_EQ(RangeCalls(false), (std::vector<std::size_t>{2, 1}));
    Cache([](FakePreloadBlockCache& c) { EXPECT_EQ(c.unpins, (std::vector<FileId>{Big})); });
}

} // namespace PreloadersThroughManagerTestLocal
