// Pre-hydration end to end: a node fetches another node's tree once for the stage below its local
// block cache, through the file-system actor and the real preload actor, on the real block chain
// over one object storage with the metadata on the stand-in hub.

#include "BlockStore/Cache/Interfaces/GetRequest.h"
#include "FileSystem/Client/Interfaces/FileSystemExtended.h"
#include "PinningEndToEndFixture.h"
#include "Support/Actors/RunInActor.h"
#include "Support/FileSystem/RecordingBlockStores.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace PreHydrationEndToEndTestLocal {
namespace {

using namespace PinningEndToEnd;

// The flags of a pre-hydration's block requests (22): fetched without retries inside the chain
// for the remote cache, which the local cache passes below and keeps nothing of.
constexpr std::uint32_t PreHydrationFlags = BlockStore::GetRequest::NO_RETRIES |
                                            BlockStore::GetRequest::FETCH_ONLY |
                                            BlockStore::GetRequest::REMOTE_CACHE_DEST;
static_assert(PreHydrationFlags == 22);

class PreHydrationEndToEndTest : public PinningEndToEndFixture
{
protected:
    static std::vector<PreHydrationEntryInfo> Roots(ChainHubNodes::Node& node)
    {
        return ExternalQuery<>::AwaitCall(0, node.client->GetActorRefs().fileSystem,
                                          &FileSystemExtended::GetPreHydrationRoots);
    }

    // The roots, waiting up to 30 s until none is InProgress.
    static std::vector<PreHydrationEntryInfo> AwaitRootsFinished(ChainHubNodes::Node& node)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        for (;;)
        {
            std::vector<PreHydrationEntryInfo> roots = Roots(node);
            bool running = false;
            for (const PreHydrationEntryInfo& root : roots)
            {
                running = running || root.state == PreHydrationState::InProgress;
            }
            if (!running || std::chrono::steady_clock::now() > deadline)
            {
                return roots;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    // Per file of the tree, each Get of it that passed the node's stage below "DataCache", in
    // order.
    static std::map<std::string, std::vector<RecordingBlockStage::Request>>
    PassedGets(ChainHubNodes::Node& node)
    {
        std::map<FileId, std::string> names;
        std::map<std::string, std::vector<RecordingBlockStage::Request>> passed;
        for (const auto& [name, size] : Tree())
        {
            names[node.Fs().GetEntry(name, 0).fileId] = name;
            passed[name];
        }
        ActorsTest::RunInActor<RecordingBlockStage>(
            node.client->GetRemoteCacheStage(), [&](RecordingBlockStage& stage) {
                for (const RecordingBlockStage::Request& request : stage.requests)
                {
                    const auto named = names.find(request.id.fileId);
                    if (request.operation == "Get" && named != names.end())
                    {
                        passed[named->second].push_back(request);
                    }
                }
            });
        return passed;
    }

    // The same as "<first block>-<end>:<flags>", sorted: the preload actor has several block
    // requests out at once.
    static std::map<std::string, std::vector<std::string>> Passed(ChainHubNodes::Node& node)
    {
        std::map<std::string, std::vector<std::string>> passed;
        for (const auto& [name, gets] : PassedGets(node))
        {
            passed[name];
            for (const RecordingBlockStage::Request& get : gets)
            {
                passed[name].push_back(std::to_string(get.blocks.first) + "-" +
                                       std::to_string(get.blocks.end) + ":" +
                                       std::to_string(get.flags));
            }
            std::sort(passed[name].begin(), passed[name].end());
        }
        return passed;
    }

    static BlockStore::CachePerformance CachePerformance(ChainHubNodes::Node& node)
    {
        return ExternalQuery<>::AwaitCall(0, node.client->GetLayer(3),
                                          &BlockStore::CacheControl::GetCachePerformance);
    }
};

// Node a pre-hydrates the tree node b wrote: the root is listed InProgress while the objects are
// held, then Completed; each block of the tree passed below the local cache once with the
// pre-hydration's flags, and the local cache kept none of them, so reading the tree goes below
// again for every block.
TEST_F(PreHydrationEndToEndTest, APreHydratedTreePassesBelowTheLocalCacheOnceAndStaysOutOfIt)
{
    ChainHubNodes::Node& a = nodes.StartNode(1, "a", {}, 0, true);
    ChainHubNodes::Node& b = nodes.StartNode(2, "b");
    WriteTree(b);
    nodes.Synchronize(a);
    const ActorRef preloader = StartPreloader(a);
    const ActorRef fileSystem = a.client->GetActorRefs().fileSystem;
    ExternalQuery<>::AwaitCall(0, fileSystem, &FileSystemControl::InitPreHydrationManager,
                               ActorRefWeak(preloader));
    const BlockStore::CachePerformance before = CachePerformance(a);

    const FileId root = a.Fs().GetEntry("tree", 0).fileId;
    a.objects->Control().Hold(StandInOperation::GetObject);
    EXPECT_EQ(
        ExternalQuery<>::AwaitCall(0, fileSystem, &FileSystem::PreHydrate, FileSystem::path("tree"))
            .fileId,
        root);
    for (int wait = 0; wait < 1500 && a.objects->Control().HeldCalls() == 0; ++wait)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_GT(a.objects->Control().HeldCalls(), 0u);
    const std::vector<PreHydrationEntryInfo> running = Roots(a);
    a.objects->ReleaseHeld(StandInOperation::GetObject).get();
    ASSERT_EQ(running.size(), 1u);
    EXPECT_EQ(running.front().fileId, root);
    EXPECT_EQ(running.front().state, PreHydrationState::InProgress);
    EXPECT_EQ(running.front().path, "tree");

    const std::vector<PreHydrationEntryInfo> finished = AwaitRootsFinished(a);
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_EQ(finished.front().fileId, root);
    EXPECT_EQ(finished.front().state, PreHydrationState::Completed);

    const std::string flags = ":" + std::to_string(PreHydrationFlags);
    EXPECT_EQ(Passed(a),
              (std::map<std::string, std::vector<std::string>>{
                  {"tree/f0", {"0-1" + flags, "1-2" + flags, "2-3" + flags, "3-4" + flags}},
                  {"tree/sub/f1", {"0-1" + flags}},
                  {"tree/sub/empty", {}}}));
    for (const auto& [name, size] : Tree())
    {
        EXPECT_EQ(ExternalQuery<>::AwaitCall(0, a.client->GetLayer(3),
                                             &BlockStore::CacheControl::GetPinnedPages,
                                             ExtendedObjectId(a.Fs().GetEntry(name, 0).fileId)),
                  0u)
            << name;
    }
    const BlockStore::CachePerformance after = CachePerformance(a);
    EXPECT_EQ(after.usedPages, before.usedPages);
    EXPECT_EQ(after.cachedBytes, before.cachedBytes);
    EXPECT_EQ(after.pinnedPages, 0u);

    // Nothing of the tree is local: every block of a read passes the stage again.
    const auto hydrated = PassedGets(a);
    for (const auto& [name, size] : Tree())
    {
        EXPECT_EQ(Read(a.Fs(), name), Content(name, size)) << name;
    }
    // The same query sees what a read keeps.
    EXPECT_GT(CachePerformance(a).usedPages, before.usedPages);
    const auto passed = PassedGets(a);
    for (const auto& [name, size] : Tree())
    {
        std::vector<bool> readBelow(Blocks(size), false);
        const std::vector<RecordingBlockStage::Request>& gets = passed.at(name);
        for (std::size_t n = hydrated.at(name).size(); n < gets.size(); ++n)
        {
            for (std::uint64_t block = gets[n].blocks.first;
                 block < gets[n].blocks.end && block < readBelow.size(); ++block)
            {
                readBelow[block] = true;
            }
        }
        EXPECT_EQ(readBelow, std::vector<bool>(Blocks(size), true)) << name;
    }
}

} // namespace
} // namespace PreHydrationEndToEndTestLocal
