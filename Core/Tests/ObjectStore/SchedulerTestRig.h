#pragma once

// Test support for the "ObjectScheduler" actor: the scheduler on a TestActorSystem with its
// neighbours, all run by the test thread on virtual time.
// - "ClientConfigManager": the real configuration manager with the scheduler's settings table;
//   SetSetting changes a value as a user would (before the start, or while running);
// - the stand-in object store below the scheduler, with its control for delays and failures;
// - the scheduler's clock follows the system's virtual clock; the filespace block size is set.
//
//     SchedulerTest::SchedulerRig rig;
//     rig.SetSetting("MaxDownloadConns", "10");
//     rig.Start();
//     ObjectStoreInfo info = rig.Call(&ObjectStoreSchedulerBase::GetInfo);
//     rig.Run([](ObjectStoreScheduler& scheduler) { ... on the actor's thread ... });

#include "Actors/Throttler.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/FileSpace/FilespaceBlockSize.h"
#include "Common/Proxy/ProxyResolverBase.h"
#include "ConfigManager/ConfigManagerBase.h"
#include "ConfigManager/SettingName.h"
#include "ObjectStore/Common/ErrorRetryPolicy.h"
#include "ObjectStore/ObjectStoreScheduler/ClientObjectStoreSettings.h"
#include "ObjectStore/ObjectStoreScheduler/ObjectStoreScheduler.h"
#include "Support/Actors/CallFromTest.h"
#include "Support/Actors/RunInActor.h"
#include "Support/Actors/TestActorSystem.h"
#include "Support/Actors/VirtualTimeProvider.h"
#include "Support/ConfigManager/LocalConfigManager.h"
#include "Support/ObjectStore/StandInObjectStore.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace SchedulerTest {

// A subscriber that records every value it is called with. Handlers with the same tag are equal,
// so a second one made with the same tag stands for the same subscriber.
template <typename T>
class RecordingHandler : public EventHandlerBase<T>
{
public:
    explicit RecordingHandler(int tag = 0)
        : tag(tag)
    {}

    void Handle(T value) override { values.push_back(value); }

    bool IsEqual(const EventHandlerBase<T>& other) const override
    {
        const auto* same = dynamic_cast<const RecordingHandler*>(&other);
        return same != nullptr && same->tag == tag;
    }

    int tag;
    std::vector<T> values;
};

using WindowRecorder = RecordingHandler<std::uint32_t>;
using ConnectionRecorder = RecordingHandler<bool>;

// The scheduler with its inner state open to the tests, which look at it and drive it on the
// actor's thread (SchedulerRig::Run).
class SchedulerUnderTest : public ObjectStoreScheduler
{
public:
    using ObjectStoreScheduler::ObjectStoreScheduler;

    using ObjectStoreScheduler::CheckFilesystemState;
    using ObjectStoreScheduler::OnGetOutcome;
    using ObjectStoreScheduler::OnPutOutcome;
    using ObjectStoreScheduler::SetConnectionState;
    using ObjectStoreScheduler::StartRateLimiter;

    using ObjectStoreScheduler::bucketName;
    using ObjectStoreScheduler::clockTickScheduled;
    using ObjectStoreScheduler::configGeneration;
    using ObjectStoreScheduler::connectionState;
    using ObjectStoreScheduler::deleteStats;
    using ObjectStoreScheduler::enabled;
    using ObjectStoreScheduler::errorLogger;
    using ObjectStoreScheduler::getCongestion;
    using ObjectStoreScheduler::getLatencyLogger;
    using ObjectStoreScheduler::getObserver;
    using ObjectStoreScheduler::getStats;
    using ObjectStoreScheduler::getThrottler;
    using ObjectStoreScheduler::lastConnectionReport;
    using ObjectStoreScheduler::proxyReconfigurationPending;
    using ObjectStoreScheduler::putCongestion;
    using ObjectStoreScheduler::putLatencyLogger;
    using ObjectStoreScheduler::putObserver;
    using ObjectStoreScheduler::putStats;
    using ObjectStoreScheduler::putThrottler;
    using ObjectStoreScheduler::rateLimiterStarted;
    using ObjectStoreScheduler::retryableOpsInFlight;
    using ObjectStoreScheduler::retryStrategy;
    using ObjectStoreScheduler::totalGetBytes;
    using ObjectStoreScheduler::totalPutBytes;
};

// What the filespace client chooses when it builds the scheduler.
struct SchedulerOptions
{
    bool aimdEnabled = true;
    std::uint64_t pingInterval = 5000;
    std::unique_ptr<ProxyResolverBase> proxyResolver;
    std::shared_ptr<ObjectStore::ErrorRetryPolicy> errorRetryPolicy =
        std::make_shared<ObjectStore::RetryOnlyRetriableErrors>();
    std::string bucketName = StandInObjectStore::DefaultBucket;
    std::string objectPrefix = "prefix";
    // The store below the scheduler; the stand-in store when empty.
    ActorRef downstream;
};

class SchedulerRig
{
public:
    static constexpr std::uint64_t BlockSize = 65536;

    SchedulerRig()
        : clock(std::make_shared<VirtualTimeProvider>(system))
    {
        FilespaceBlockSize::Set(BlockSize);
        metaStore = system.CreateActorOf(system.GetDefaultDispatcher(), "MetaStore", [] {
            return std::make_unique<ConfigTest::EmptyMetaStore>();
        });
        configManager =
            system.CreateActorOf(system.GetDefaultDispatcher(), "ClientConfigManager", [this] {
                auto created = std::make_unique<ConfigTest::LocalConfigManager>(metaStore);
                manager = created.get();
                return created;
            });
        store = std::make_unique<StandInObjectStore>(system);
        system.RunUntilIdle();
        Call(configManager, &ConfigManagerBase::AddDefinitions,
             Config::GetClientObjectStoreSettings());
    }

    ~SchedulerRig()
    {
        Stop();
        system.RunUntilIdle();
        FilespaceBlockSize::Set(0);
    }

    SchedulerRig(const SchedulerRig&) = delete;
    SchedulerRig& operator=(const SchedulerRig&) = delete;

    // Creates "ObjectScheduler" over the stand-in store and runs its start. A start that fails
    // leaves the actor stopped.
    const ActorRef& Start(SchedulerOptions options = {})
    {
        scheduler = system.CreateActorOf(
            system.GetDefaultDispatcher(), ObjectStoreScheduler::ActorName,
            [this, options = std::make_shared<SchedulerOptions>(std::move(options))] {
                return std::make_unique<SchedulerUnderTest>(
                    options->bucketName, options->objectPrefix,
                    options->downstream ? options->downstream : store->GetActor(), configManager,
                    std::move(options->proxyResolver), options->errorRetryPolicy,
                    options->pingInterval, options->aimdEnabled, clock);
            });
        system.RunUntilIdle();
        return scheduler;
    }

    void Stop()
    {
        if (scheduler)
        {
            system.StopActor(scheduler, 10);
            scheduler = nullptr;
        }
    }

    // Changes a setting of section "ObjectScheduler" as a user would: the text passes the
    // definition's input converter ("10MB"), then the manager, and a running scheduler receives
    // it. Throws what the converter or the manager throws for a refused value.
    void SetSetting(const std::string& name, const std::string& value)
    {
        const Config::SettingDefinition definition = Call(
            configManager,
            static_cast<Config::SettingDefinition (ConfigManagerBase::*)(
                const std::string&, const std::string&) const>(&ConfigManagerBase::GetDefinition),
            std::string(ObjectStoreScheduler::SettingsSection), name);
        Call(configManager, &ConfigManagerBase::SetLocalConfig,
             Config::SettingList{Config::Setting(
                 Config::JoinSettingName(ObjectStoreScheduler::SettingsSection, name),
                 definition.ConvertInput(value, "set"))},
             ConfigManagerBase::CallerKind::User);
    }

    // Stores a value as it is, past every check of the manager (before the start).
    void ForceSetting(const std::string& name, std::uint32_t value)
    {
        const std::string fullName =
            Config::JoinSettingName(ObjectStoreScheduler::SettingsSection, name);
        manager->local.insert_or_assign(fullName, Config::Setting(fullName, value));
    }

    // Calls the scheduler from the test thread, running the actors until idle.
    template <typename Method, typename... Args>
    typename MethodTraits<Method>::Result Call(Method method, Args&&... args)
    {
        return Call(scheduler, method, std::forward<Args>(args)...);
    }
    template <typename Method, typename... Args>
    typename MethodTraits<Method>::Result Call(const ActorRef& target, Method method,
                                               Args&&... args)
    {
        return ActorsTest::Call(system, target, method, std::forward<Args>(args)...);
    }

    // Sends without running the actors.
    template <typename Method, typename... Args>
    std::future<typename MethodTraits<Method>::Result> Send(Method method, Args&&... args)
    {
        return ActorsTest::SendCall(0, scheduler, method, std::forward<Args>(args)...);
    }

    // For a store whose requests run on real threads (a network peer): runs the actors and moves
    // the virtual clock on by the real time that passed, so that retry waits, time budgets and
    // probes take as long as in a client.
    // Runs the actors, following the real clock, until `done` holds; throws std::runtime_error
    // after `limit`.
    void PumpUntil(const std::function<bool()>& done,
                   std::chrono::milliseconds limit = std::chrono::seconds(60))
    {
        const auto start = std::chrono::steady_clock::now();
        auto moved = start;
        for (;;)
        {
            system.RunUntilIdle();
            if (done())
            {
                return;
            }
            const auto now = std::chrono::steady_clock::now();
            if (now - start > limit)
            {
                throw std::runtime_error("SchedulerRig: not done in time");
            }
            const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - moved);
            if (elapsed.count() > 0)
            {
                system.AdvanceTime(elapsed.count());
                moved += elapsed;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    // Pumps until the call has ended; returns its value or rethrows its failure.
    template <typename R>
    R Pump(std::future<R>& future, std::chrono::milliseconds limit = std::chrono::seconds(60))
    {
        PumpUntil(
            [&future] {
                return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
            },
            limit);
        return future.get();
    }

    // Runs `function(SchedulerUnderTest&)` on the scheduler's thread, running the actors until
    // idle, and returns its result.
    template <typename Function>
    auto Run(Function function)
    {
        return ActorsTest::RunInActor<SchedulerUnderTest>(system, scheduler, std::move(function));
    }

    TestActorSystem system;
    std::shared_ptr<VirtualTimeProvider> clock;
    ActorRef metaStore;
    ActorRef configManager;
    ConfigTest::LocalConfigManager* manager = nullptr;
    std::unique_ptr<StandInObjectStore> store;
    ActorRef scheduler;
};

// Tells the sent requests' priorities apart, passing everything on to the scheduler's observer.
class PrioritySpy : public ThrottlerObserver
{
public:
    explicit PrioritySpy(std::shared_ptr<ThrottlerObserver> inner)
        : inner(std::move(inner))
    {}
    void OnMessageSent(const Message& message) override
    {
        priorities.push_back(message.GetPriority());
        inner->OnMessageSent(message);
    }
    void OnMessageCompleted(const FutureMessage& future) override
    {
        inner->OnMessageCompleted(future);
    }

    std::shared_ptr<ThrottlerObserver> inner;
    std::vector<MessagePriority> priorities;
};

// The plain message of a finished call's error, or "ok".
template <typename T>
std::string Outcome(std::future<T>& future)
{
    try
    {
        future.get();
        return "ok";
    }
    catch (const ExceptionWrapperBase& error)
    {
        return error.GetWhat();
    }
    catch (const std::exception& error)
    {
        return error.what();
    }
}

} // namespace SchedulerTest
