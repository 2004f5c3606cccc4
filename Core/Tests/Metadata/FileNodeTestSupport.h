#pragma once

// Test support for the file node managers: the client metadata store actor (over the in-memory
// store or LMDB, without hub stages) with the path index registered as the file-system actor
// registers it, an owner actor standing in for the file store on whose fibers the managers run,
// and a store between the two that counts commits and reads and can hold a caller's fiber.
// Managers built over the harness must be destroyed before it.

#include "KeyStore/LMDBStore/LMDBStore.h"
#include "KeyStore/Wrappers/AwaitingTupleKeyStore.h"
#include "MetaStore/Common/IndexBuilders.h"
#include "MetaStore/Common/MetaStoreIndexControl.h"
#include "MetaStore/MetaStoreClient/ClientStoreTestSupport.h"
#include "Metadata/FileNodeManager.h"
#include "Metadata/KvHelpers/FileMetadataKvHelper.h"
#include "Metadata/KvHelpers/NodeBwdBase.h"
#include "Metadata/KvHelpers/NodeFwdBase.h"
#include "Metadata/KvHelpers/NodeMetaBase.h"
#include "Metadata/ManagerStoreTestSupport.h"
#include "Support/Actors/HoldingActor.h"
#include "Support/Actors/ScriptedActor.h"

#include <future>
#include <map>
#include <memory>
#include <string>
#include <type_traits>

namespace FileNodeTest {

// Always the same day, so that created records can be compared.
class FixedTieringDataBuilder : public TieringDataBuilderBase
{
public:
    TieringData Build(bool) override { return TieringData{day}; }
    void InstrumentedIncrement() override { ++day; }

    std::uint64_t day = 19000;
};

// Forwards to the client store. Counts commits and reads; while `holdReads` or `holdCommits` is
// set, a call first suspends its fiber on the holding actor until the test releases it.
class ProbedStore : public TupleKeyStore
{
public:
    ProbedStore(std::shared_ptr<TupleKeyStore> inner, ActorRef holder)
        : inner(std::move(inner))
        , holder(std::move(holder))
    {}

    std::shared_ptr<TupleWriteBatch> CreateWriteBatch() const override
    {
        return inner->CreateWriteBatch();
    }

    void Commit(std::shared_ptr<TupleWriteBatch> batch) override
    {
        if (holdCommits)
        {
            Hold();
        }
        if (failCommits)
        {
            throw std::runtime_error("commit refused");
        }
        ++commits;
        inner->Commit(std::move(batch));
    }

    std::unique_ptr<TupleIterator> GetIterator(const KeyRangeQuery& query) const override
    {
        if (holdReads)
        {
            Hold();
        }
        ++reads;
        return inner->GetIterator(query);
    }

    void Flush() override { inner->Flush(); }

    int commits = 0;
    mutable int reads = 0;
    bool holdReads = false;
    bool holdCommits = false;
    bool failCommits = false;

private:
    void Hold() const { CurrentActor()->AwaitCall(0, holder, &ActorsTest::Held::Wait); }

    std::shared_ptr<TupleKeyStore> inner;
    ActorRef holder;
};

// The one opener of the managers' tests, so that a unity batch holding both supports sees one.
using MetadataTest::OpenLmdb;

class FileNodeHarness
{
public:
    // A fresh store, unless `keyStore` holds one to reopen (then `fresh` is false).
    explicit FileNodeHarness(std::shared_ptr<KeyStore> keyStore = nullptr, bool fresh = true)
        : client(system, 1, std::move(keyStore))
    {
        client.Start(fresh);
        RegisterPathIndex();
        owner = system.CreateActorOf(system.GetDefaultDispatcher(), "FileStore",
                                     [] { return std::make_unique<ScriptedActor>(); });
        holder = system.CreateActorOf(system.GetDefaultDispatcher(), "Holder",
                                      [] { return std::make_unique<ActorsTest::HoldingActor>(); });
        store = std::make_shared<ProbedStore>(std::make_shared<AwaitingTupleKeyStore>(client.actor),
                                              holder);
    }

    ~FileNodeHarness() { system.StopActor(owner, 10); }

    FileNodeHarness(const FileNodeHarness&) = delete;
    FileNodeHarness& operator=(const FileNodeHarness&) = delete;

    // The parameters of a manager of this node over the helpers of the version.
    FileNodeManager::Params Params(FilespaceVersion version, NodeId node = 1,
                                   std::uint64_t capacity = FileNodeManager::DefaultCacheCapacity)
    {
        std::shared_ptr<const NodeKvHelper> nodeHelper = NodeKvHelper::Create(version);
        return FileNodeManager::Params(Logger("FileNodeManager"), nullptr, node, -1,
                                       std::make_shared<FileMetadataKvHelper>(nodeHelper),
                                       nodeHelper, tiering, CreateLayoutKvHelper(version),
                                       capacity);
    }

    // Sends `work` to run as a task on a fiber of the owner; the actors do not run yet.
    template <typename Function>
    auto Post(Function work) -> std::future<std::invoke_result_t<Function, ResumableActor&>>
    {
        using Result = std::invoke_result_t<Function, ResumableActor&>;
        auto promise = std::make_shared<std::promise<Result>>();
        auto future = promise->get_future();
        owner->Tell(std::make_unique<ScriptMessage>([promise, work](ResumableActor& actor) mutable {
                        try
                        {
                            if constexpr (std::is_void_v<Result>)
                            {
                                work(actor);
                                promise->set_value();
                            }
                            else
                            {
                                promise->set_value(work(actor));
                            }
                        }
                        catch (...)
                        {
                            promise->set_exception(std::current_exception());
                        }
                    }),
                    nullptr);
        return future;
    }

    // Runs `work` on a fiber of the owner until the actors are idle; returns its result or
    // rethrows its exception.
    template <typename Function>
    auto OnOwner(Function work)
    {
        auto future = Post(std::move(work));
        system.RunUntilIdle();
        if (future.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
        {
            throw std::runtime_error("OnOwner: the task is still suspended once the actors idle");
        }
        return future.get();
    }

    // Resumes every fiber held by the probed store and runs the actors until idle.
    void ReleaseHeld()
    {
        ActorsTest::RunInActor<ActorsTest::HoldingActor>(
            system, holder, [](ActorsTest::HoldingActor& held) { held.AnswerAll(0); });
        system.RunUntilIdle();
    }

    // Writes the records straight into the client store, in one batch.
    void Write(const std::vector<std::pair<Tuple, Tuple>>& records)
    {
        auto batch = client.Call(&TupleKeyStore::CreateWriteBatch);
        for (const auto& [key, value] : records)
        {
            batch->Put(key, value);
        }
        client.Call(&TupleKeyStore::Commit, batch);
    }

    // The records of the range, read straight from the client store: key text -> value.
    std::map<std::string, Tuple> Read(const TupleRange& range)
    {
        std::map<std::string, Tuple> records;
        auto iterator = client.Call(&TupleKeyStore::GetIterator, KeyRangeQuery(range));
        for (; iterator->IsValid(); iterator->MoveNext())
        {
            Tuple value;
            value.Assign(iterator->GetValue());
            records.emplace(iterator->GetKey().ToString(), std::move(value));
        }
        return records;
    }

    // Every record of the file node's metadata range.
    std::map<std::string, Tuple> ReadMetadata(const FileId& id)
    {
        return Read(NodeKvHelper::MetaBase::MakeMetadataRange(id));
    }

    TestActorSystem system;
    ClientStoreTest::ClientStore client;
    ActorRef owner;
    ActorRef holder;
    std::shared_ptr<ProbedStore> store;
    std::shared_ptr<FixedTieringDataBuilder> tiering = std::make_shared<FixedTieringDataBuilder>();

private:
    // As the file-system actor registers it on every store it opens.
    void RegisterPathIndex()
    {
        std::shared_ptr<const NodeKvHelper> helper = NodeKvHelper::Create(FilespaceVersion::V11);
        MetaStoreIndexBuilder index;
        index.filter = &NodeKvHelper::BwdBase::IsBwdKey;
        index.builder = [helper](const ConstKeyValue& record) {
            return helper->GetFwdHelper().MakeBwdKeyValue(record);
        };
        client.Call(&MetaStoreIndexControl::RegisterIndex, index);
    }
};

} // namespace FileNodeTest
