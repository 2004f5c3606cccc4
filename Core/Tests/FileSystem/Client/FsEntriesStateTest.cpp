// The actor's entry states over the real metadata store with a block cache stand-in that reports
// dirty files: the dirty flag follows the block cache's answer, its dirty and clean events and the
// actor's own moves, for the entry, its folders and the root alike.

#include "FileSystem/Client/FsEntriesTestSupport.h"
#include "Support/Actors/RunInActor.h"
#include "Support/FileSystem/RecordingBlockStores.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

namespace FsEntriesStateTestLocal {
namespace {

using path = boost::filesystem::path;

class DirtyDataCache : public RecordingDataCache
{
public:
    DirtyDataCache()
        : RecordingDataCache(std::make_shared<CallLog>())
    {}

    std::unordered_set<FileId> GetDirtyObjects() override
    {
        ++asked;
        return dirty;
    }

    std::unordered_set<FileId> dirty;
    int asked = 0;
};

class FsEntriesStateTest : public ::testing::Test
{
protected:
    FsEntriesStateTest()
    {
        w.world.dataCache =
            w.world.system.CreateActorOf(w.world.system.GetDefaultDispatcher(), "DataCache",
                                         [] { return std::make_unique<DirtyDataCache>(); });
        w.world.system.RunUntilIdle();
    }

    template <typename Work>
    auto OnCache(Work work)
    {
        return ActorsTest::RunInActor<DirtyDataCache>(w.world.system, w.world.dataCache, work);
    }

    // "yes"/"no" per path, as the state route reports the dirty flag.
    std::vector<std::string> Dirty(const std::vector<path>& paths)
    {
        const std::vector<FsEntryState> states =
            w.world.Call(&FileSystemExtended::GetEntriesState, paths);
        std::vector<std::string> flags;
        for (const FsEntryState& state : states)
        {
            flags.push_back(state.isDirty ? "yes" : "no");
        }
        return flags;
    }

    FsEntriesTest::FsEntriesWorld w;
};

using Flags = std::vector<std::string>;

} // namespace

TEST_F(FsEntriesStateTest, TheDirtyFlagFollowsTheBlockCacheItsEventsAndMoves)
{
    ASSERT_TRUE(w.Start());
    w.Dir("d");
    w.Dir("d.old");
    const FileId file = w.File("d/f").fileId;
    const FileId other = w.File("d.old/g").fileId;
    OnCache([&](DirtyDataCache& cache) { cache.dirty = {file}; });

    const std::vector<path> asked = {"d", "/d/f", "d.old", "x", "/", ""};
    EXPECT_EQ(Dirty(asked), (Flags{"yes", "yes", "no", "no", "yes", "yes"}));
    const std::vector<FsEntryState> states =
        w.world.Call(&FileSystemExtended::GetEntriesState, asked);
    ASSERT_EQ(states.size(), asked.size());
    EXPECT_EQ(states[1].pinState, EntryPinState::NotPinned);
    EXPECT_EQ(states[1].remoteData, FsEntryState::RemoteData::No);
    EXPECT_FALSE(states[3].isExternal);

    // The events keep the cache current without asking the block cache again.
    w.world.Call(&BlockStore::CacheObserver::OnFileClean, file);
    w.world.Call(&BlockStore::CacheObserver::OnFileDirty, other);
    EXPECT_EQ(Dirty({"d", "d.old"}), (Flags{"no", "yes"}));
    EXPECT_EQ(OnCache([](DirtyDataCache& cache) { return cache.asked; }), 1);

    // A move of a folder holding dirty data moves the dirty flag with it.
    OnCache([&](DirtyDataCache& cache) { cache.dirty = {other}; });
    w.world.Call(&FileSystem::Move, path("d.old"), path("moved"), false);
    EXPECT_EQ(Dirty({"d.old", "moved", "moved/g"}), (Flags{"no", "yes", "yes"}));
}

} // namespace FsEntriesStateTestLocal
