#pragma once

// The client metadata store as the metadata managers meet it: the client store actor (over the
// in-memory store or LMDB) with the path index registered as the file-system actor registers it,
// and an owner actor on whose fiber the managers run, reaching the store through an
// AwaitingTupleKeyStore; optionally the stand-in hub, which the client's cache then reads through.
// Everything runs on the test thread (TestActorSystem).

#include "Common/FileSystem/FsEntry.h"
#include "KeyStore/KeyStoreTestSupport.h"
#include "KeyStore/LMDBStore/LMDBStore.h"
#include "KeyStore/Wrappers/AwaitingTupleKeyStore.h"
#include "MetaStore/Common/IndexBuilders.h"
#include "MetaStore/MetaStoreClient/ClientStoreTestSupport.h"
#include "Metadata/KvHelpers/NodeFwdBase.h"
#include "Metadata/KvHelpers/NodeKvHelper.h"
#include "Support/Actors/RunInActor.h"
#include "Support/Actors/ScriptedActor.h"
#include "Support/MetaStore/StandInHub.h"

#include <boost/filesystem/path.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

namespace MetadataTest {

// A store the managers' tests run over: the filespace version and the key store (LMDB or the
// in-memory store), named for the test's name.
struct StoreLayout
{
    const char* name;
    FilespaceVersion version;
    bool lmdb;
};

inline std::string StoreLayoutName(const ::testing::TestParamInfo<StoreLayout>& info)
{
    return info.param.name;
}

// A stand-in for the name HMAC of a forward key: 20 bytes whose leading bytes are the name, so
// that the names' byte order is the records' order.
inline std::string FakeNameHmac(const std::string& name)
{
    std::string hmac(20, '\x5a');
    hmac.replace(0, name.size(), name);
    return hmac;
}

inline std::shared_ptr<KeyStore> OpenLmdb(const boost::filesystem::path& folder)
{
    auto store = std::make_shared<LMDBStore>(std::make_shared<TupleKeyComparator>());
    store->Open(folder, PersistentKeyStore::ResourcePolicy::Keep);
    return store;
}

// A directory entry that tests put on the stand-in hub.
struct HubEntry
{
    std::string name;
    LinkId link;
    FileId file;
};

// Entry number `counter`: file id 3:counter and, from version 11, link id 4:counter (up to
// version 10 the file id serves as both).
inline HubEntry MakeHubEntry(const std::string& name, std::uint64_t counter,
                             FilespaceVersion version)
{
    const FileId file(NodeId(3u), counter);
    return {name, version >= FilespaceVersion::V11 ? LinkId(NodeId(4u), counter) : file, file};
}

class ManagerStore
{
public:
    // A fresh in-memory store when keyStore is null; fresh tells whether keyStore is new. With
    // withHub the stand-in hub (in-memory, with the same path index) starts first under the name
    // the client store looks its hub up by.
    explicit ManagerStore(FilespaceVersion version, std::shared_ptr<KeyStore> keyStore = nullptr,
                          bool fresh = true, NodeId node = 1, bool withHub = false)
        : ownSystem(std::make_unique<TestActorSystem>())
        , system(*ownSystem)
        , client(system, node, std::move(keyStore))
        , helper(NodeKvHelper::Create(version))
    {
        if (withHub)
        {
            hub = std::make_unique<StandInHub>(
                system, std::make_shared<MemKeyStore>(std::make_shared<TupleKeyComparator>()),
                ClientMetaStoreActor::RemoteKeyStoreName);
            RegisterPathIndex(*hub);
        }
        Start(fresh, "");
    }

    // One of several clients of sharedSystem, with a fresh in-memory store; its actors' names
    // begin with name. The stand-in hub, when the test wants one, is the test's own (see
    // RegisterPathIndex).
    ManagerStore(TestActorSystem& sharedSystem, FilespaceVersion version, NodeId node,
                 const std::string& name)
        : system(sharedSystem)
        , client(system, node)
        , helper(NodeKvHelper::Create(version))
    {
        client.name = name + "ClientStore";
        Start(true, name);
    }

    ~ManagerStore()
    {
        system.StopActor(owner, 10);
        client.Stop();
    }

    ManagerStore(const ManagerStore&) = delete;
    ManagerStore& operator=(const ManagerStore&) = delete;

    // Registers the path index on a stand-in hub as the file-system actor's hub has it.
    void RegisterPathIndex(StandInHub& standIn) const
    {
        ActorsTest::RunInActor<StandInHubActor>(
            system, standIn.GetActor(), [&](auto&) { standIn.Store().RegisterIndex(PathIndex()); });
    }

    // The backward records of the forward records, as the file-system actor indexes them.
    MetaStoreIndexBuilder PathIndex() const
    {
        MetaStoreIndexBuilder index;
        index.filter = &NodeKvHelper::BwdBase::IsBwdKey;
        index.builder = [helper = helper](const ConstKeyValue& record) {
            return helper->GetFwdHelper().MakeBwdKeyValue(record);
        };
        return index;
    }

private:
    void Start(bool fresh, const std::string& name)
    {
        client.Start(fresh);
        client.Call(&MetaStoreIndexControl::RegisterIndex, PathIndex());
        owner = system.CreateActorOf(system.GetDefaultDispatcher(), name + "FileSystem",
                                     [] { return std::make_unique<ScriptedActor>(); });
        store = std::make_unique<AwaitingTupleKeyStore>(client.actor, MessagePriority(5));
        system.RunUntilIdle();
    }

public:
    // Writes the entry's forward record under parent to the stand-in hub: stand-in keys of 32
    // bytes, the encrypted name "encrypted " + name, the name key FakeNameHmac(name).
    void PutOnHub(const FileId& parent, const HubEntry& entry, FsEntry::Type type)
    {
        const std::string key(32, 'k');
        const std::optional<MemRange> bwd =
            type == FsEntry::Type::Directory ? std::optional<MemRange>(Bytes(key)) : std::nullopt;
        const Tuple value = helper->GetFwdHelper().MakeValue(FwdValueParams(
            Bytes("encrypted " + entry.name), entry.link, entry.file,
            static_cast<std::uint8_t>(type), Bytes(key), bwd, Bytes(key), MemRange(), false));
        PutRecordOnHub(NodeKvHelper::FwdBase::MakeKey(parent, Bytes(FakeNameHmac(entry.name))),
                       value);
    }

    // Writes one record to the stand-in hub as it is given, well formed or not.
    void PutRecordOnHub(const Tuple& key, const Tuple& value)
    {
        ActorsTest::RunInActor<StandInHubActor>(system, hub->GetActor(), [&](auto&) {
            auto batch = hub->Store().CreateWriteBatch();
            batch->Put(key, value);
            hub->Store().Commit(batch);
        });
    }

    // Runs work on the owner's fiber until the actors are idle; returns its result or rethrows
    // its exception.
    template <typename Work>
    auto OnOwner(Work work) -> std::invoke_result_t<Work>
    {
        using Result = std::invoke_result_t<Work>;
        auto promise = std::make_shared<std::promise<Result>>();
        std::future<Result> future = promise->get_future();
        owner->Tell(std::make_unique<ScriptMessage>([promise, work](ResumableActor&) mutable {
                        try
                        {
                            if constexpr (std::is_void_v<Result>)
                            {
                                work();
                                promise->set_value();
                            }
                            else
                            {
                                promise->set_value(work());
                            }
                        }
                        catch (...)
                        {
                            promise->set_exception(std::current_exception());
                        }
                    }),
                    nullptr);
        system.RunUntilIdle();
        if (future.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
        {
            throw std::runtime_error("OnOwner: no result once the actors were idle");
        }
        return future.get();
    }

    // The store as the owner reaches it; use only inside OnOwner.
    TupleKeyStore& Store() { return *store; }
    const NodeKvHelper& Helper() const { return *helper; }

    // Set when the store has the actor system to itself.
    std::unique_ptr<TestActorSystem> ownSystem;
    TestActorSystem& system;
    std::unique_ptr<StandInHub> hub;
    ClientStoreTest::ClientStore client;
    std::shared_ptr<const NodeKvHelper> helper;
    ActorRef owner;
    std::unique_ptr<AwaitingTupleKeyStore> store;
};

} // namespace MetadataTest
