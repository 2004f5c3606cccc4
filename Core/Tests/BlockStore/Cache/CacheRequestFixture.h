#pragma once

#include "BlockStore/Cache/Cache.h"
#include "BlockStore/Cache/CacheMapperBase.h"
#include "BlockStore/Cache/Interfaces/CacheUpdaterBase.h"
#include "BlockStore/Common/BlockTestSupport.h"
#include "BlockStore/StageTestSupport.h"
#include "Support/BlockStore/CacheTestHost.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

namespace CacheRequestFixtureLocal {

// The write-back as far as the requests see it: whether the store below can be reached.
class SwitchableUpdater final : public BlockStore::CacheUpdaterBase
{
public:
    void Enable(const BlockStore::CacheSettings&) override {}
    void Disable() override {}
    void ScheduleUpdates(bool) override {}
    void FlushAll() override {}
    void AwaitFlush(const INodeId&) override {}
    void SetMaxUpdateRequests(std::uint32_t) override {}
    std::uint64_t GetMaxUpdateRequests() const override { return accessible ? 32 : 0; }
    std::uint64_t GetOutstandingUpdates() const override { return 0; }
    bool IsBackendAccessible() const override { return accessible; }
    bool AreBackendWritesEnabled() const override { return false; }

    bool accessible = true;
};

// The tag a block carries in tests: a hash of its data.
inline std::string TagOf(const std::string& data)
{
    return std::to_string(std::hash<std::string>{}(data));
}

inline BlockStore::Block TaggedBlock(std::int32_t index, const std::string& data)
{
    return StageTest::MakeBlock(index, data, {{"tag", TagOf(data)}});
}

// The data a test puts into block `index` of a file.
inline std::string DataOf(std::int32_t index)
{
    return "block " + std::to_string(index) + " " + std::string(40 + index, 'a' + index % 26);
}

// An in-memory cache on its host actor, with the recording stand-in of the "LogStore" below it;
// the test thread runs the actors.
class CacheRequestFixture : public ::testing::Test
{
protected:
    static constexpr std::uint64_t pageSize = 4096;

    explicit CacheRequestFixture(std::uint64_t pageCount = 40)
    {
        below = host.system.CreateActorOf(host.system.GetDefaultDispatcher(), "LogStore", [this] {
            auto store = std::make_unique<StageTest::NextStore>();
            next = store.get();
            return store;
        });
        host.system.RunUntilIdle();
        host.CreateOpenInMemoryCache(pageSize, pageCount, below);
        host.Run([this] { BlockStore::CacheTestAccess::SetUpdater(Cache(), updater); });
    }

    BlockStore::Cache& Cache() { return host.GetCache(); }

    // Puts the blocks into the store below, tagged, with the data DataOf gives.
    void SeedBelow(const ExtendedObjectId& id, std::int32_t first, std::int32_t end)
    {
        for (std::int32_t index = first; index < end; ++index)
        {
            next->stored.insert_or_assign({id, index}, TaggedBlock(index, DataOf(index)));
        }
    }

    // The intervals of the gets the store below received, in order, and forgets them.
    std::vector<BlockInterval> TakeGets()
    {
        std::vector<BlockInterval> gets;
        for (const StageTest::StoreCall& call : next->calls)
        {
            if (call.operation == "Get")
            {
                gets.push_back(call.blocks);
            }
        }
        next->calls.clear();
        return gets;
    }

    // The block indexes the page map holds for the interval.
    std::vector<std::uint32_t> MappedBlocks(const ExtendedObjectId& id, const BlockInterval& blocks)
    {
        return host.Run([&] {
            std::vector<std::uint32_t> mapped;
            for (const auto& page : Cache().GetPageMap()->GetPages(id, blocks))
            {
                mapped.push_back(page.blockId);
            }
            return mapped;
        });
    }

    // Starts `function` on the host's fiber without waiting for it.
    template <typename Function>
    auto Start(Function function)
    {
        auto future = ActorsTest::SendScript(host.actor, std::move(function));
        host.system.RunUntilIdle();
        return future;
    }

    // Blocks fill at most a page: data and the aux area.
    BlockTestSupport::ScopedBlockDataSize blockDataSize{pageSize -
                                                        BlockStore::BlockBuffer::AuxBufferSize};
    BlockStoreTest::CacheTestHost host;
    StageTest::NextStore* next = nullptr;
    ActorRef below;
    std::shared_ptr<SwitchableUpdater> updater = std::make_shared<SwitchableUpdater>();
};

} // namespace CacheRequestFixtureLocal
