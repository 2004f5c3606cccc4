#pragma once

// Test support for the actor stages of the block-store chain ("Compressor", "CryptoStore"): the
// neighbours a stage meets, all on one TestActorSystem run by the test thread (the worker pool
// included, so tasks run when the test runs the actors).
//
// - NextStore: the store below the stage. It keeps what is written to it (a byte-exact in-memory
//   sink, by file and block index), answers Get with copies of what it holds or with blocks the
//   test chose, fails an operation on demand, records every call with its argument and
//   priority, and can hold its replies until the test releases them, in any order.
// - DataCacheRecorder: the "DataCache" actor as far as a stage uses it: it records the
//   invalidations it receives.
// - LocalConfigManager: the real configuration manager ("ClientConfigManager") with its local
//   scope in memory, over a metadata store that holds no global values; a stage registers with
//   it and receives changes.
//
//     StageTest::StageRig rig;
//     rig.AddDefinitions(Config::GetCryptoStoreSettings());
//     ActorRef stage = rig.CreateStage("CryptoStore", [&] { return ...; });
//     rig.next->holdOperations = {"Get"};
//     auto reply = rig.Send(stage, &BlockStore::BlockStoreBase::Get, &request);
//     rig.RunUntilIdle();
//     rig.next->Release(0);

#include "Actors/CallableActor.h"
#include "Actors/CompletionSignal.h"
#include "Actors/Spinning.h"
#include "BlockStore/Common/BlockBufferPool.h"
#include "BlockStore/Common/BlockStoreBase.h"
#include "BlockStore/LogStore/BlockStoreInvalidate.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/OneCoreScope.h"
#include "ConfigManager/ConfigManager.h"
#include "ConfigManager/SettingName.h"
#include "KeyStore/Common/TupleKeyStore.h"
#include "Support/Actors/CallFromTest.h"
#include "Support/Actors/TestActorSystem.h"
#include "Support/ConfigManager/LocalConfigManager.h"

#include <sched.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <exception>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace StageTest {

inline constexpr std::size_t DefaultBlockSize = 4096;

// Tests of how blocks go to tasks need a process that may use two cores: on one, the stages
// transform every block on their actor (the one-core tests cover that).
#define SKIP_UNLESS_TASKS_RUN_BESIDE_THE_STAGE()                                                   \
    if (UsableCores() < 2)                                                                         \
    GTEST_SKIP() << "one usable core: every block is transformed on the stage's actor"

// A stage made inside the scope sees one usable core.
using OneCoreScope = ::OneCoreScope;

// The data of a block as text.
inline std::string DataOf(const BlockStore::Block& block)
{
    const MemRange data = block.buffer.GetMemRange();
    return std::string(data.GetData(), data.GetSize());
}

// A block with the data and, when given, aux entries.
inline BlockStore::Block MakeBlock(std::int32_t index, const std::string& data,
                                   const AuxData& aux = {})
{
    BlockStore::Block block(index, BlockStore::BlockBuffer(data.size()));
    if (!data.empty())
    {
        std::memcpy(block.buffer.GetData(), data.data(), data.size());
    }
    if (!aux.empty())
    {
        block.SetAuxData(aux);
    }
    return block;
}

// Copies of blocks (a block's copy owns a new buffer).
inline std::vector<BlockStore::Block> CopyBlocks(const std::vector<BlockStore::Block>& blocks)
{
    return std::vector<BlockStore::Block>(blocks.begin(), blocks.end());
}

// One call the next store received.
struct StoreCall
{
    // "Put", "Get", "Truncate", "Delete", "FlushAll" or "Flush".
    std::string operation;
    MessagePriority priority = 0;
    // Put, Truncate, Delete: the file; Get: the request's file.
    ExtendedObjectId id;
    // Get: the interval asked for.
    BlockInterval blocks;
    // Flush: the files.
    VecINodeIds ids;
    // Put, Get and Truncate: the request's key.
    std::string key;
    // Put and Truncate: copies of the blocks as they arrived.
    std::vector<BlockStore::Block> written;
};

// The store below a stage. Every field is touched on the test thread only (the actors run
// there), between runs of the actors or inside them.
class NextStore : public CallableActor<BlockStore::BlockStoreBase>
{
public:
    using Key = std::pair<ExtendedObjectId, std::int32_t>;

    // BlockStoreBase. Each call is recorded, then fails when a failure was queued for its
    // operation, else does its work; its reply is then held when its operation is in
    // `holdOperations`. The work is done when the call arrives, so a held Get answers with what
    // the store held then.
    void Put(BlockStore::PutRequest* request) override
    {
        StoreCall& call = Record("Put", ExtendedObjectId(request->objectId));
        call.key = std::string(request->key.data(), request->key.size());
        call.written = CopyBlocks(request->blocks);
        Finish("Put", [&] {
            Store(ExtendedObjectId(request->objectId), request->blocks);
            if (putReply)
            {
                putReply(*request);
            }
        });
    }

    std::vector<BlockStore::Block> Get(BlockStore::GetRequest* request) override
    {
        StoreCall& call = Record("Get", request->id);
        call.blocks = request->blocks;
        call.key = std::string(request->key.data(), request->key.size());
        std::vector<BlockStore::Block> result;
        Finish("Get", [&] {
            if (getReply)
            {
                result = getReply(*request);
                return;
            }
            for (const auto& [key, block] : stored)
            {
                if (key.first == request->id && key.second >= 0 &&
                    static_cast<std::uint32_t>(key.second) >= request->blocks.first &&
                    static_cast<std::uint32_t>(key.second) < request->blocks.end)
                {
                    result.push_back(block);
                }
            }
        });
        return result;
    }

    // Drops the file's blocks from the index of the request's block on, then stores that block
    // when it holds data.
    void Truncate(BlockStore::TruncateRequest* request) override
    {
        StoreCall& call = Record("Truncate", ExtendedObjectId(request->objectId));
        call.key = std::string(request->key.data(), request->key.size());
        call.written = CopyBlocks(request->blocks);
        Finish("Truncate", [&] {
            const ExtendedObjectId id(request->objectId);
            if (!request->blocks.empty())
            {
                const std::int32_t end = request->blocks.front().index;
                std::erase_if(stored, [&](const auto& entry) {
                    return entry.first.first == id && entry.first.second >= end;
                });
            }
            Store(id, request->blocks);
        });
    }

    void Delete(const FileId& id) override
    {
        Record("Delete", ExtendedObjectId(id));
        Finish("Delete", [&] {
            std::erase_if(stored,
                          [&](const auto& entry) { return entry.first.first.fileId == id; });
        });
    }

    void FlushAll() override
    {
        Record("FlushAll", {});
        Finish("FlushAll", [] {});
    }

    void Flush(const VecINodeIds& ids) override
    {
        Record("Flush", {}).ids = ids;
        Finish("Flush", [] {});
    }

    // Number of replies held now.
    std::size_t HeldCount() const { return held.size(); }
    // The operations of the held replies, oldest first.
    std::vector<std::string> HeldOperations() const
    {
        std::vector<std::string> operations;
        for (const auto& entry : held)
        {
            operations.push_back(entry.first);
        }
        return operations;
    }
    // Lets the `position`-th held reply (0: the oldest still held) go; it is sent when the
    // actors next run. Throws std::out_of_range when fewer are held.
    void Release(std::size_t position)
    {
        auto signal = held.at(position).second;
        held.erase(held.begin() + static_cast<std::ptrdiff_t>(position));
        signal->NotifyOne();
    }
    void ReleaseAll()
    {
        while (!held.empty())
        {
            Release(0);
        }
    }

    // Makes the next call of the operation throw the exception (wrapped, as stores throw).
    template <typename E>
    void FailNext(const std::string& operation, E exception)
    {
        failures[operation].push_back(std::make_exception_ptr(
            ExceptionWrapper<E>(std::move(exception), "StageTest::NextStore", __FILE__, __LINE__)));
    }

    // The stored block of the file, or null.
    const BlockStore::Block* Find(const ExtendedObjectId& id, std::int32_t index) const
    {
        const auto found = stored.find({id, index});
        return found == stored.end() ? nullptr : &found->second;
    }

    // What the store holds, by file and block index.
    std::map<Key, BlockStore::Block> stored;
    // Every call, in arrival order.
    std::vector<StoreCall> calls;
    // When set, Get answers with what it returns instead of the stored blocks.
    std::function<std::vector<BlockStore::Block>(const BlockStore::GetRequest&)> getReply;
    // When set, called with each put request once its blocks are stored, for example to append
    // the versions a log store would.
    std::function<void(BlockStore::PutRequest&)> putReply;
    // The operations whose replies are held until released.
    std::set<std::string> holdOperations;

private:
    StoreCall& Record(const std::string& operation, const ExtendedObjectId& id)
    {
        StoreCall call;
        call.operation = operation;
        call.priority = GetCurrentPriority();
        call.id = id;
        calls.push_back(std::move(call));
        return calls.back();
    }

    void Store(const ExtendedObjectId& id, const std::vector<BlockStore::Block>& blocks)
    {
        for (const auto& block : blocks)
        {
            if (block.index >= 0 && block.buffer.GetSize() > 0)
            {
                stored.insert_or_assign(Key{id, block.index}, block);
            }
        }
    }

    // Fails with the queued exception or does the work, then holds the reply when asked to.
    void Finish(const std::string& operation, const std::function<void()>& work)
    {
        std::exception_ptr error;
        auto queued = failures.find(operation);
        if (queued != failures.end() && !queued->second.empty())
        {
            error = queued->second.front();
            queued->second.erase(queued->second.begin());
        }
        else
        {
            work();
        }
        if (holdOperations.count(operation) != 0)
        {
            auto signal = std::make_shared<CompletionSignal>();
            held.emplace_back(operation, signal);
            signal->Await();
        }
        if (error)
        {
            std::rethrow_exception(error);
        }
    }

    std::map<std::string, std::vector<std::exception_ptr>> failures;
    std::vector<std::pair<std::string, std::shared_ptr<CompletionSignal>>> held;
};

// One invalidation received.
struct Invalidation
{
    FileId file;
    BlockInterval blocks;
    bool deleted = false;
    MessagePriority priority = 0;
};

// The "DataCache" actor as the stages see it.
class DataCacheRecorder : public CallableActor<BlockStore::BlockStoreInvalidate>
{
public:
    void Invalidate(const FileId& file, BlockInterval blocks, bool deleted) override
    {
        received.push_back({file, blocks, deleted, GetCurrentPriority()});
    }
    void InjectDependencyActors(ActorRefWeak) override {}
    void AwaitInvalidations() override {}
    void AwaitFileInvalidations(const VecINodeIds&) override {}

    std::vector<Invalidation> received;
};

// The configuration manager of the rig and its empty filespace-wide scope.
using ConfigTest::EmptyMetaStore;
using ConfigTest::LocalConfigManager;

// The neighbours of a stage on one test actor system: "ClientConfigManager", the next store
// ("NextStore") and "DataCache". Sets the block pool's data size and drains the pool at the end.
class StageRig
{
public:
    explicit StageRig(std::size_t blockSize = DefaultBlockSize)
    {
        BlockBufferPool::Instance().SetDataSize(blockSize);
        metaStore = system.CreateActorOf(system.GetDefaultDispatcher(), "MetaStore",
                                         [] { return std::make_unique<EmptyMetaStore>(); });
        configManager = system.CreateActorOf(
            system.GetDefaultDispatcher(), "ClientConfigManager",
            [store = metaStore] { return std::make_unique<LocalConfigManager>(store); });
        nextRef = system.CreateActorOf(system.GetDefaultDispatcher(), "NextStore", [this] {
            auto store = std::make_unique<NextStore>();
            next = store.get();
            return store;
        });
        dataCacheRef = system.CreateActorOf(system.GetDefaultDispatcher(), "DataCache", [this] {
            auto recorder = std::make_unique<DataCacheRecorder>();
            dataCache = recorder.get();
            return recorder;
        });
        system.RunUntilIdle();
    }

    ~StageRig()
    {
        for (auto it = stages.rbegin(); it != stages.rend(); ++it)
        {
            system.StopActor(*it, 10);
        }
        system.RunUntilIdle();
        BlockBufferPool::Instance().Drain();
    }

    StageRig(const StageRig&) = delete;
    StageRig& operator=(const StageRig&) = delete;

    // Registers setting definitions with the configuration manager (before a stage starts).
    void AddDefinitions(const Config::SettingDefinitionList& definitions)
    {
        Call(configManager, &ConfigManagerBase::AddDefinitions, definitions);
    }

    // Changes a local setting through the manager, as a user would; the registered stage
    // receives it. Throws what the manager throws for a refused value.
    void SetSetting(const std::string& section, const std::string& name, const std::string& value)
    {
        Call(configManager, &ConfigManagerBase::SetLocalConfig,
             Config::SettingList{Config::Setting(Config::JoinSettingName(section, name), value)},
             ConfigManagerBase::CallerKind::User);
    }

    // Changes it without running the actors; the future completes once they ran.
    std::future<void> SendSetting(const std::string& section, const std::string& name,
                                  const std::string& value)
    {
        return Send(
            configManager, &ConfigManagerBase::SetLocalConfig,
            Config::SettingList{Config::Setting(Config::JoinSettingName(section, name), value)},
            ConfigManagerBase::CallerKind::User);
    }

    // Creates a stage actor under the name and runs its start; it is stopped before the rig's
    // own actors.
    template <typename Builder>
    ActorRef CreateStage(const std::string& name, Builder builder)
    {
        ActorRef stage =
            system.CreateActorOf(system.GetDefaultDispatcher(), name, std::move(builder));
        system.RunUntilIdle();
        stages.push_back(stage);
        return stage;
    }

    // Stops a stage made by CreateStage now; returns whether the stop completed.
    void StopStage(const ActorRef& stage)
    {
        std::erase(stages, stage);
        system.StopActor(stage, 10);
    }

    // Calls from the test thread, running the actors until idle.
    template <typename Method, typename... Args>
    typename MethodTraits<Method>::Result Call(const ActorRef& target, Method method,
                                               Args&&... args)
    {
        return ActorsTest::Call(system, target, method, std::forward<Args>(args)...);
    }

    // Sends without running the actors, at the priority.
    template <typename Method, typename... Args>
    std::future<typename MethodTraits<Method>::Result> Send(const ActorRef& target, Method method,
                                                            Args&&... args)
    {
        return ActorsTest::SendCall(0, target, method, std::forward<Args>(args)...);
    }
    template <typename Method, typename... Args>
    std::future<typename MethodTraits<Method>::Result>
    SendAt(MessagePriority priority, const ActorRef& target, Method method, Args&&... args)
    {
        return ActorsTest::SendCall(priority, target, method, std::forward<Args>(args)...);
    }

    void RunUntilIdle() { system.RunUntilIdle(); }

    TestActorSystem system;
    ActorRef metaStore;
    ActorRef configManager;
    ActorRef nextRef;
    ActorRef dataCacheRef;
    // Owned by their actors; valid while the rig lives.
    NextStore* next = nullptr;
    DataCacheRecorder* dataCache = nullptr;
    std::vector<ActorRef> stages;
};

// Whether the future is complete now.
template <typename T>
bool IsReady(const std::future<T>& future)
{
    return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

} // namespace StageTest
