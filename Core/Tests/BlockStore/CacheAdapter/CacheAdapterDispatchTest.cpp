#include "Actors/ActorStoppedException.h"
#include "Actors/CompletionSignal.h"
#include "BlockStore/Cache/CacheAdapter.h"
#include "BlockStore/Cache/CacheFactory.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "ConfigManager/ConfigManagerBase.h"
#include "Support/BlockStore/CacheAdapterWorld.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace CacheAdapterDispatchTestLocal {

using BlockStore::CacheAdapter;
using BlockStoreTest::CacheAdapterWorld;

// The adapter with a window on how calls reach it: the priority each probed operation is served
// at, and a start that can be held open (and made to fail) by the test.
class ProbeAdapter : public CacheAdapter
{
public:
    using CacheAdapter::CacheAdapter;

    void RegisterSettings() override
    {
        if (startGate)
        {
            startGate->Await();
        }
        if (failStart)
        {
            THROW_EXCEPTION(InvalidStateException("start refused"));
        }
        CacheAdapter::RegisterSettings();
    }
    void ResizeToConfiguredSize() override
    {
        Record("ResizeToConfiguredSize");
        CacheAdapter::ResizeToConfiguredSize();
    }
    void AwaitInvalidations() override
    {
        Record("AwaitInvalidations");
        CacheAdapter::AwaitInvalidations();
    }
    void RunDeferredUpdate(std::shared_ptr<BlockStore::CacheUpdater> updater) override
    {
        Record("RunDeferredUpdate");
        CacheAdapter::RunDeferredUpdate(std::move(updater));
    }
    void PeriodicCall() override
    {
        Record("PeriodicCall");
        CacheAdapter::PeriodicCall();
    }

    std::shared_ptr<CompletionSignal> startGate;
    bool failStart = false;
    // Each served probe: the operation and the priority it ran at.
    std::vector<std::pair<std::string, MessagePriority>> served;

private:
    void Record(const std::string& operation)
    {
        served.emplace_back(operation, GetCurrentPriority());
    }
};

// An enabled-state subscriber that throws a value that is no std::exception.
class ThrowingHandler : public EventHandlerBase<bool>
{
public:
    void Handle(bool) override { throw 42; }
    bool IsEqual(const EventHandlerBase<bool>& other) const override { return &other == this; }
};

struct DispatchFixture : ::testing::Test
{
    // Creates the probe as the world's "DataCache" actor over the real log store; its start
    // waits for `gate` when given.
    void CreateProbe(std::shared_ptr<CompletionSignal> gate = nullptr, bool failStart = false)
    {
        if (!world.below.logStore)
        {
            world.below.Start();
        }
        PathPair folders;
        folders.SetBase(Poco::Path(world.Folder().string() + "/"));
        folders.AddDirectory("client");
        auto factory =
            std::make_unique<BlockStore::CacheFactory>(folders, KeyStoreFatalErrorHandler(), "");
        world.adapter =
            world.system.CreateActorOf(world.system.GetDefaultDispatcher(), "DataCache", [&] {
                auto actor = std::make_unique<ProbeAdapter>(
                    world.below.logStore, world.scheduler, world.configManager,
                    std::vector<Config::Setting>(), std::move(factory), CacheResetPolicy::Keep,
                    false);
                actor->startGate = gate;
                actor->failStart = failStart;
                probe = actor.get();
                return actor;
            });
    }

    // Runs `function(adapter)` on the adapter's thread, outside any call, at `priority`.
    template <typename Function>
    void OnAdapter(MessagePriority priority, Function function)
    {
        world.RunIn<CacheAdapter>(world.adapter, [priority, function](CacheAdapter& adapter) {
            adapter.SetCurrentPriority(priority);
            function(adapter);
            adapter.SetCurrentPriority(0);
        });
        world.system.RunUntilIdle();
    }

    std::vector<std::pair<std::string, MessagePriority>> Served()
    {
        return world.RunIn<ProbeAdapter>(world.adapter,
                                         [](ProbeAdapter& adapter) { return adapter.served; });
    }

    CacheAdapterWorld world;
    ProbeAdapter* probe = nullptr;
};

// An in-memory cache over the recording store.
BlockStoreTest::CacheAdapterOptions OverRecordingStore()
{
    BlockStoreTest::CacheAdapterOptions options;
    options.recordingBelow = true;
    options.inMemory = true;
    return options;
}

// The plain message of an error that crossed the actor boundary.
std::string MessageOf(const std::exception& error)
{
    const auto* wrapped = dynamic_cast<const ExceptionWrapperBase*>(&error);
    return wrapped != nullptr ? wrapped->GetWhat() : error.what();
}

TEST_F(DispatchFixture, EveryServedInterfaceReachesItsOperation)
{
    world.SetSetting("Enabled", "0");
    world.CreateAdapter(OverRecordingStore());
    world.Initialize();
    world.AddFile(FileId(7, 1));
    // One operation of each of the eight interfaces, each answerable on a disabled cache.
    const std::vector<std::pair<std::string, std::function<void()>>> calls{
        {"BlockStoreBase", [&] { world.Call(&BlockStore::BlockStoreBase::FlushAll); }},
        {"DeferredUpdateHelper",
         [&] {
             world.Call(&BlockStore::DeferredUpdateHelper::RunDeferredUpdate,
                        std::shared_ptr<BlockStore::CacheUpdater>());
         }},
        {"BlockStoreInvalidate",
         [&] { world.Call(&BlockStore::BlockStoreInvalidate::AwaitInvalidations); }},
        {"CacheInternal", [&] { world.Call(&BlockStore::CacheInternal::ProcessInvalidations); }},
        {"CacheControl",
         [&] { EXPECT_FALSE(world.Call(&BlockStore::CacheControl::GetCacheInfo).opened); }},
        {"MetadataCleanup",
         [&] {
             world.Call(&BlockStore::MetadataCleanup::CleanupMetadata, FileId(7, 1),
                        FileMetadataOperation());
         }},
        {"Configurable", [&] { world.Call(&Config::Configurable::GetConfigStatus); }},
        {"PeriodicCallBase", [&] { world.Call(&PeriodicCallBase::PeriodicCall); }},
    };
    for (const auto& [name, call] : calls)
    {
        SCOPED_TRACE(name);
        EXPECT_NO_THROW(call());
    }
    // The forwarded flush and the existence question reached their peers.
    ASSERT_EQ(world.recording->calls.size(), 1u);
    EXPECT_EQ(world.recording->calls[0].operation, "FlushAll");
    EXPECT_EQ(world.fileNodes->CallsOf("GetFileMetadata").size(), 1u);
}

TEST_F(DispatchFixture, AnUnknownInterfaceAndInjectDependencyActorsAreNotImplemented)
{
    world.CreateAdapter(OverRecordingStore());
    for (int round = 0; round < 2; ++round)
    {
        try
        {
            world.Call(&ConfigManagerBase::GetConfigList);
            ADD_FAILURE() << "an unknown interface was served";
        }
        catch (const NotImplementedException& error)
        {
            EXPECT_EQ(MessageOf(error), "This operation is not implemented.");
        }
        try
        {
            world.Call(&BlockStore::BlockStoreInvalidate::InjectDependencyActors,
                       ActorRefWeak(world.observer));
            ADD_FAILURE() << "InjectDependencyActors was served";
        }
        catch (const NotImplementedException& error)
        {
            EXPECT_EQ(MessageOf(error), "This operation is not implemented.");
        }
    }
    // The adapter goes on serving as before.
    world.Initialize();
    EXPECT_TRUE(world.Call(&BlockStore::CacheControl::GetCacheInfo).opened);
}

TEST_F(DispatchFixture, ANonStandardThrowReachesTheCallerAsAnUnknownError)
{
    world.SetSetting("Enabled", "0");
    world.CreateAdapter(OverRecordingStore());
    world.Initialize();
    world.Call(&BlockStore::CacheControl::AddEnabledHandler,
               BlockStore::CacheControl::EnabledHandler(std::make_shared<ThrowingHandler>()));
    try
    {
        world.Call(&BlockStore::CacheControl::EnableCache, CacheResetPolicy::Keep);
        ADD_FAILURE() << "the handler's throw was lost";
    }
    catch (const std::runtime_error& error)
    {
        EXPECT_EQ(MessageOf(error), "Unknown non-standard error occurred.");
    }
}

TEST_F(DispatchFixture, CallsDuringTheStartWaitForIt)
{
    auto gate = std::make_shared<CompletionSignal>();
    CreateProbe(gate);
    world.system.RunUntilIdle();
    auto periodic = world.Send(3, &PeriodicCallBase::PeriodicCall);
    world.system.RunUntilIdle();
    EXPECT_EQ(periodic.wait_for(std::chrono::seconds(0)), std::future_status::timeout);

    gate->NotifyAll();
    world.system.RunUntilIdle();
    periodic.get();
    EXPECT_EQ(Served(),
              (std::vector<std::pair<std::string, MessagePriority>>{{"PeriodicCall", 3}}));
}

TEST_F(DispatchFixture, CallsDuringAStartThatFailsEndWithActorStopped)
{
    auto gate = std::make_shared<CompletionSignal>();
    CreateProbe(gate, true);
    world.system.RunUntilIdle();
    auto periodic = world.Send(0, &PeriodicCallBase::PeriodicCall);
    world.system.RunUntilIdle();
    gate->NotifyAll();
    world.system.RunUntilIdle();
    EXPECT_THROW(periodic.get(), ActorStoppedException);
    world.adapter = nullptr;
}

TEST_F(DispatchFixture, SelfCallsGoAtTheirPriorities)
{
    CreateProbe();
    world.system.RunUntilIdle();

    // An immediate resize goes at 5 whatever the current priority, and only once until it ran.
    OnAdapter(2, [](CacheAdapter& adapter) {
        adapter.ScheduleResize(0);
        adapter.ScheduleResize(0);
    });
    // A deferred update keeps the current priority and waits for its delay.
    OnAdapter(3, [](CacheAdapter& adapter) { adapter.ScheduleDeferredUpdate(250, nullptr); });
    EXPECT_EQ(Served(), (std::vector<std::pair<std::string, MessagePriority>>{
                            {"ResizeToConfiguredSize", 5}}));
    world.system.AdvanceTime(250);

    // An invalidation wait asked at 5 is asked again at 0, and answers after that one.
    world.Call(&BlockStore::BlockStoreInvalidate::AwaitInvalidations);
    auto wait = world.Send(5, &BlockStore::BlockStoreInvalidate::AwaitInvalidations);
    world.system.RunUntilIdle();
    wait.get();
    EXPECT_EQ(Served(),
              (std::vector<std::pair<std::string, MessagePriority>>{{"ResizeToConfiguredSize", 5},
                                                                    {"RunDeferredUpdate", 3},
                                                                    {"AwaitInvalidations", 0},
                                                                    {"AwaitInvalidations", 5},
                                                                    {"AwaitInvalidations", 0}}));
}

TEST_F(DispatchFixture, TheIndexFlushRunsEachIntervalWhileTheCacheIsEnabled)
{
    world.SetSetting("PageIndexFlushInterval", "2");
    CreateProbe();
    world.system.RunUntilIdle();
    world.Initialize();
    const auto periodicCalls = [this] {
        const auto served = Served();
        return std::count_if(served.begin(), served.end(),
                             [](const auto& call) { return call.first == "PeriodicCall"; });
    };
    // The enable's own first run is a direct call; the messages follow each interval.
    EXPECT_EQ(periodicCalls(), 0);
    world.system.AdvanceTime(2000);
    EXPECT_EQ(periodicCalls(), 1);
    world.system.AdvanceTime(2000);
    EXPECT_EQ(periodicCalls(), 2);

    // The disable ends the series: the message already sent arrives and finds nothing to run.
    world.Call(&BlockStore::CacheControl::DisableCache,
               BlockStore::CacheControl::FlushPolicy::NoFlush);
    world.system.AdvanceTime(2000);
    world.system.AdvanceTime(4000);
    EXPECT_EQ(periodicCalls(), 3);
    // A new enable starts a new series.
    world.Call(&BlockStore::CacheControl::EnableCache, CacheResetPolicy::Keep);
    world.system.AdvanceTime(2000);
    EXPECT_EQ(periodicCalls(), 4);
    world.Call(&BlockStore::CacheControl::DisableCache,
               BlockStore::CacheControl::FlushPolicy::NoFlush);
}

TEST_F(DispatchFixture, ObserverCallsReachTheObserverOnlyWhileItLives)
{
    world.CreateAdapter(OverRecordingStore());
    const FileId file(3, 1);
    // Before Initialize there is no observer: nothing is sent, nothing fails.
    OnAdapter(0, [file](CacheAdapter& adapter) { adapter.OnFileDirty(file); });
    EXPECT_TRUE(world.observerActor->calls.empty());

    world.Initialize();
    OnAdapter(4, [file](CacheAdapter& adapter) {
        adapter.OnFileDirty(file);
        adapter.OnFileClean(file);
        adapter.OnFileUnpinned(file);
        adapter.OnAllUnpinned();
    });
    ASSERT_EQ(world.observerActor->calls.size(), 4u);
    const std::vector<std::string> operations{"OnFileDirty", "OnFileClean", "OnFileUnpinned",
                                              "OnAllUnpinned"};
    for (std::size_t i = 0; i < operations.size(); ++i)
    {
        EXPECT_EQ(world.observerActor->calls[i].operation, operations[i]);
        EXPECT_EQ(world.observerActor->calls[i].priority, 4);
    }
    EXPECT_EQ(world.observerActor->calls[0].id, file);

    // Once the observer has stopped, and once it is gone, the calls are dropped without an error.
    world.system.StopActor(world.observer, 10);
    world.system.RunUntilIdle();
    EXPECT_NO_THROW(OnAdapter(0, [file](CacheAdapter& adapter) { adapter.OnFileDirty(file); }));
    world.observer = nullptr;
    EXPECT_NO_THROW(OnAdapter(0, [](CacheAdapter& adapter) { adapter.OnAllUnpinned(); }));
}

} // namespace CacheAdapterDispatchTestLocal
