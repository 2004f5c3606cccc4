#pragma once

// Test support for the HTTP store: the store ("Http") on a test actor system beside the real
// configuration manager, driven from the test thread while its requests run on real threads.
//
//     HttpStoreRig::StoreRig store;            // "FileSystem.ExternalFilesEnabled" = 1
//     MemRange bytes = store.Get(url, buffer);
//     auto pending = store.SendGet(url, buffer); // answered later; pump with PumpUntil

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "ConfigManager/ConfigManagerBase.h"
#include "ObjectStore/HttpStore/HttpStore.h"
#include "Support/Actors/RunInActor.h"
#include "Support/ConfigManager/LocalConfigManager.h"
#include "Support/ObjectStore/Peers/AwaitingActor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace HttpStoreRig {

// The store with its pool open to the tests.
class StoreUnderTest : public HttpStore
{
public:
    using HttpStore::HttpStore;

    // 0 while the store has no pool.
    std::size_t PoolThreads() const { return threadPool ? threadPool->GetThreadCount() : 0; }

    // Requests started from now on use this accessor, until the next reset.
    void UseAccessor(std::shared_ptr<HttpObjectAccessorBase> replacement)
    {
        accessor = std::move(replacement);
    }
};

inline Config::Setting Switch(std::uint32_t value)
{
    return Config::Setting("FileSystem.ExternalFilesEnabled", value);
}

// The store ("Http") on a test actor system beside the real configuration manager, which holds
// "FileSystem.ExternalFilesEnabled" when `enabled` has a value; it trusts `trustAnchors` (empty:
// the system's authorities). Calls from the test thread pump
// the actors until the store answers.
class StoreRig
{
public:
    explicit StoreRig(std::optional<std::uint32_t> enabled = 1,
                      ObjectStoreConcurrency concurrency = {2, 2},
                      TcpProxyConfig proxy = TcpProxyConfig(),
                      std::vector<TrustAnchorSource> trustAnchors = {})
    {
        TestActorSystem& system = rig.system;
        metaStore = system.CreateActorOf(system.GetDefaultDispatcher(), "MetaStore", [] {
            return std::make_unique<ConfigTest::EmptyMetaStore>();
        });
        manager = system.CreateActorOf(
            system.GetDefaultDispatcher(), "ClientConfigManager",
            [meta = metaStore] { return std::make_unique<ConfigTest::LocalConfigManager>(meta); });
        system.RunUntilIdle();
        rig.Call(
            manager, &ConfigManagerBase::AddDefinitions,
            Config::SettingDefinitionList{Config::MakeSettingEntry(
                {"FileSystem", "ExternalFilesEnabled"},
                Config::SettingProperties(
                    TupleElement::FromUInt32(0), Config::SettingDefinition::Immediate,
                    Config::SettingDefinition::Yes, 0, "", "",
                    [](const TupleElement&) { return true; }, {}, {},
                    Config::SettingDefinition::ClientSide, Config::SettingDefinition::Local))});
        if (enabled)
        {
            SetSwitch(*enabled);
        }
        store = system.CreateActorOf(system.GetDefaultDispatcher(), "Http",
                                     [concurrency, proxy, manager = manager, &trustAnchors] {
                                         return std::make_unique<StoreUnderTest>(
                                             concurrency, proxy, std::nullopt, true, manager,
                                             std::move(trustAnchors));
                                     });
        system.RunUntilIdle();
    }

    ~StoreRig()
    {
        if (store)
        {
            rig.system.StopActor(store, 10);
        }
    }

    StoreRig(const StoreRig&) = delete;
    StoreRig& operator=(const StoreRig&) = delete;

    // Changes the setting as a user would: through the manager, which tells its observers.
    void SetSwitch(std::uint32_t value)
    {
        rig.Call(manager, &ConfigManagerBase::SetLocalConfig, Config::SettingList{Switch(value)},
                 ConfigManagerBase::CallerKind::User);
    }

    template <typename Method, typename... Args>
    auto Call(Method method, Args&&... args)
    {
        return rig.Call(store, method, std::forward<Args>(args)...);
    }

    // Sends the call without waiting for its answer.
    template <typename Method, typename... Args>
    auto Send(Method method, Args&&... args)
    {
        auto future = ActorsTest::SendCall(0, store, method, std::forward<Args>(args)...);
        rig.system.RunUntilIdle();
        return future;
    }

    MemRange Get(const std::string& url, BasicMutableBuffer& buffer, std::uint64_t offset = 0,
                 std::optional<std::string> checksum = std::nullopt, GetObjectOptions options = {})
    {
        return Call(&HttpObjectStore::GetObject, url, checksum, &buffer, offset, options);
    }

    std::future<MemRange> SendGet(const std::string& url, BasicMutableBuffer& buffer)
    {
        return Send(&HttpObjectStore::GetObject, url, std::optional<std::string>(), &buffer,
                    std::uint64_t{0}, GetObjectOptions());
    }

    std::size_t PoolThreads()
    {
        return ActorsTest::RunInActor<StoreUnderTest>(
            rig.system, store, [](StoreUnderTest& actor) { return actor.PoolThreads(); });
    }

    // Pumps the actors until the condition holds, at most 30 s.
    template <typename Condition>
    void PumpUntil(Condition condition)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!condition())
        {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "condition never held";
            rig.system.RunUntilIdle();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    AwaitingRig rig;
    ActorRef metaStore;
    ActorRef manager;
    ActorRef store;
};

// The exception's own text, without the report a wrapped exception adds around it.
inline std::string What(const std::exception& error)
{
    const auto* wrapper = dynamic_cast<const ExceptionWrapperBase*>(&error);
    return wrapper != nullptr ? wrapper->GetWhat() : error.what();
}

// The text of the future's failure of type E; "no failure" when it holds a value.
template <typename E, typename R>
std::string FailureOf(std::future<R>& future)
{
    try
    {
        future.get();
        return "no failure";
    }
    catch (const std::exception& error)
    {
        return dynamic_cast<const E*>(&error) != nullptr ? What(error)
                                                         : "other failure: " + What(error);
    }
}

inline std::string Text(MemRange range)
{
    return std::string(range.GetData(), range.GetSize());
}

} // namespace HttpStoreRig
