#include "Common/LogCapture.h"
#include "Common/Proxy/ProxyObserver.h"
#include "Common/ThrownMessage.h"
#include "ObjectStore/Common/ObjectStoreExceptions.h"
#include "ObjectStore/SchedulerTestRig.h"

#include <boost/asio/ip/tcp.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace SchedulerConnectionTestLocal {

using SchedulerTest::ConnectionRecorder;
using SchedulerTest::SchedulerOptions;
using SchedulerTest::SchedulerRig;
using SchedulerTest::SchedulerUnderTest;
using SchedulerTest::WindowRecorder;
using State = ObjectStoreScheduler::ConnectionState;

const ConnectionParams StoreEndpoint = {{"protocol", "https"}, {"endpoint", "s3.example.com"}};
const std::string StoreUrl = "https://s3.example.com";

// What the fake resolver was asked and what it hands out; shared with the test.
struct ResolverScript
{
    std::mutex mutex;
    std::vector<std::string> proxies; // cached for every URL, handed out in turn
    std::size_t next = 0;
    std::vector<std::string> resolvedUrls;
    std::vector<std::string> askedUrls;
    std::shared_ptr<ProxyObserverBase> observer;
    bool awaiting = false; // the answer of a run under way is not in yet
    std::size_t awaitQuestions = 0;

    std::size_t Resolutions()
    {
        const std::lock_guard lock(mutex);
        return resolvedUrls.size();
    }
};

class FakeProxyResolver : public ProxyResolverBase
{
public:
    explicit FakeProxyResolver(std::shared_ptr<ResolverScript> script)
        : script(std::move(script))
    {}

    void Resolve(const std::string& url) override { ResolveAsync(url, nullptr); }
    void ResolveAsync(const std::string& url,
                      const std::shared_ptr<ProxyObserverBase>& observer) override
    {
        const std::lock_guard lock(script->mutex);
        script->resolvedUrls.push_back(url);
        script->observer = observer;
    }
    void ResolveAsync(const boost::asio::ip::tcp::endpoint& endpoint,
                      const std::shared_ptr<ProxyObserverBase>& observer) override
    {
        ResolveAsync(endpoint.address().to_string() + ":" + std::to_string(endpoint.port()),
                     observer);
    }
    bool HasMoreProxies(const std::string& url) override
    {
        const std::lock_guard lock(script->mutex);
        script->askedUrls.push_back(url);
        return !script->proxies.empty();
    }
    TcpProxyConfig GetNextProxy(const std::string&) override
    {
        const std::lock_guard lock(script->mutex);
        const std::string& text = script->proxies.at(script->next++ % script->proxies.size());
        return TcpProxyConfig(text, "");
    }
    bool AwaitsFirstAnswer(const std::string&) override
    {
        const std::lock_guard lock(script->mutex);
        ++script->awaitQuestions;
        return script->awaiting;
    }
    bool HasOverride() const override { return false; }
    std::string GetName() const override { return "fake-proxy-source"; }

private:
    std::shared_ptr<ResolverScript> script;
};

// Calls a function with every value it is handed; equal to no other handler.
template <typename T>
class CallbackHandler : public EventHandlerBase<T>
{
public:
    explicit CallbackHandler(std::function<void(T)> callback)
        : callback(std::move(callback))
    {}
    void Handle(T value) override { callback(value); }
    bool IsEqual(const EventHandlerBase<T>& other) const override { return &other == this; }

private:
    std::function<void(T)> callback;
};

// Puts the scheduler into `state` through reports, as finished operations would.
void Reach(SchedulerRig& rig, State state)
{
    rig.Run([state](SchedulerUnderTest& scheduler) {
        if (state != State::Unknown)
        {
            scheduler.SetConnectionState(state == State::Established ? OperationOutcome::Succeeded
                                                                     : OperationOutcome::Failed,
                                         scheduler.configGeneration);
        }
        ASSERT_EQ(scheduler.connectionState, state);
    });
}

// The scheduler started over the stand-in store with the given endpoint; with a resolver when
// `script` is given.
void StartWithEndpoint(SchedulerRig& rig, const std::shared_ptr<ResolverScript>& script)
{
    rig.Call(rig.store->GetActor(), &ObjectStoreConfig::Reconfigure, StoreEndpoint);
    SchedulerOptions options;
    if (script)
    {
        options.proxyResolver = std::make_unique<FakeProxyResolver>(script);
    }
    rig.Start(std::move(options));
}

// The "proxy" values of the store's reconfigurations, in order ("" for none).
std::vector<std::string> ProxiesApplied(SchedulerRig& rig)
{
    std::vector<std::string> proxies;
    for (const ConnectionParams& params : rig.store->Control().Reconfigurations())
    {
        const auto found = std::find_if(params.begin(), params.end(),
                                        [](const auto& entry) { return entry.first == "proxy"; });
        proxies.push_back(found == params.end() ? "" : found->second);
    }
    return proxies;
}

TEST(SchedulerConnectionTest, ReportsMoveTheStateAsTheTableSays)
{
    struct Row
    {
        State from;
        OperationOutcome report;
        State to;
        // The line logged, or none.
        std::optional<std::pair<LogLevel, std::string>> line;
        std::vector<std::uint32_t> windows; // what each window handler hears
        std::vector<bool> connection;
    };
    const auto lost =
        std::make_pair(LogLevel::Warning, std::string("Connection to ObjectStore lost."));
    const auto established =
        std::make_pair(LogLevel::Notice, std::string("Connection to ObjectStore established."));
    const std::vector<Row> rows = {
        {State::Unknown, OperationOutcome::Succeeded, State::Established, std::nullopt, {}, {}},
        {State::Unknown, OperationOutcome::Failed, State::Lost, lost, {0}, {false}},
        {State::Established, OperationOutcome::Succeeded, State::Established, std::nullopt, {}, {}},
        {State::Established, OperationOutcome::Failed, State::Lost, lost, {0}, {false}},
        {State::Lost, OperationOutcome::Failed, State::Lost, std::nullopt, {}, {}},
        {State::Lost, OperationOutcome::Succeeded, State::Established, established, {32}, {true}},
        {State::Unknown, OperationOutcome::Cancelled, State::Unknown, std::nullopt, {}, {}},
        {State::Established, OperationOutcome::Cancelled, State::Established, std::nullopt, {}, {}},
        {State::Lost, OperationOutcome::Cancelled, State::Lost, std::nullopt, {}, {}},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE("from " + std::to_string(row.from) + " report " +
                     std::to_string(static_cast<int>(row.report)));
        SchedulerRig rig;
        rig.Start();
        Reach(rig, row.from);
        auto get = std::make_shared<WindowRecorder>(1);
        auto put = std::make_shared<WindowRecorder>(2);
        auto connection = std::make_shared<ConnectionRecorder>();
        rig.Call(&StoreSchedulerEventSource::AddGetWindowHandler,
                 std::shared_ptr<EventHandlerBase<std::uint32_t>>(get));
        rig.Call(&StoreSchedulerEventSource::AddPutWindowHandler,
                 std::shared_ptr<EventHandlerBase<std::uint32_t>>(put));
        rig.Call(&StoreSchedulerEventSource::AddConnectionHandler,
                 std::shared_ptr<EventHandlerBase<bool>>(connection));
        get->values.clear();
        put->values.clear();
        connection->values.clear();

        LogCapture capture;
        rig.Run([&row](SchedulerUnderTest& scheduler) {
            scheduler.SetConnectionState(row.report, scheduler.configGeneration);
            EXPECT_EQ(scheduler.connectionState, row.to);
        });
        if (row.line)
        {
            EXPECT_TRUE(capture.Contains(row.line->first, row.line->second));
        }
        for (const char* text :
             {"Connection to ObjectStore lost.", "Connection to ObjectStore established."})
        {
            if (!row.line || row.line->second != text)
            {
                EXPECT_FALSE(capture.Contains(LogLevel::Warning, text) ||
                             capture.Contains(LogLevel::Notice, text))
                    << text;
            }
        }
        EXPECT_EQ(get->values, row.windows);
        EXPECT_EQ(put->values, row.windows);
        EXPECT_EQ(connection->values, row.connection);
    }
}

TEST(SchedulerConnectionTest, LostFailsTheQueuedRequestsBeforeTellingTheSubscribers)
{
    auto script = std::make_shared<ResolverScript>();
    SchedulerRig rig;
    StartWithEndpoint(rig, script);
    rig.Call(&ObjectStoreSchedulerBase::SetGetLimiterConfig,
             ObjectStoreSchedulerConfig{1, std::nullopt, std::nullopt});
    rig.Call(&ObjectStoreSchedulerBase::SetPutLimiterConfig,
             ObjectStoreSchedulerConfig{1, std::nullopt, std::nullopt});
    rig.store->Control().Hold(StandInOperation::GetObject);
    rig.store->Control().Hold(StandInOperation::PutObject);
    rig.store->Storage().Put(StandInObjectStore::DefaultBucket, "k", MemRange("v", 1));

    // One request of each kind held at the store, two more of each queued behind it.
    std::vector<MutableBuffer> buffers(3, MutableBuffer(1));
    std::vector<std::future<MemRange>> gets;
    std::vector<std::future<void>> puts;
    for (MutableBuffer& buffer : buffers)
    {
        BasicMutableBuffer* target = &buffer;
        gets.push_back(rig.Send(&ObjectStore::GetObject,
                                std::string(StandInObjectStore::DefaultBucket), std::string("k"),
                                target, std::uint64_t{0}, GetObjectOptions{}));
        puts.push_back(rig.Send(&ObjectStore::PutObject,
                                std::string(StandInObjectStore::DefaultBucket), std::string("p"),
                                MemRange("v", 1), ObjectStoreRetryStrategy::None));
    }
    rig.system.RunUntilIdle();
    ASSERT_EQ(rig.store->Control().HeldCalls(), 2u);

    // Every subscriber notes what it sees of the other steps when it is called.
    LogCapture capture;
    std::vector<std::string> events;
    SchedulerUnderTest* scheduler = nullptr;
    rig.Run([&scheduler](SchedulerUnderTest& self) { scheduler = &self; });
    const auto seen = [&](const std::string& name) {
        return name +
               (capture.Contains(LogLevel::Warning, "Connection to ObjectStore lost.") ? " logged"
                                                                                       : "") +
               " queued=" +
               std::to_string(scheduler->getThrottler->GetQueuedCount() +
                              scheduler->putThrottler->GetQueuedCount()) +
               (scheduler->proxyReconfigurationPending ? " proxy" : "");
    };
    rig.Call(&StoreSchedulerEventSource::AddGetWindowHandler,
             std::shared_ptr<EventHandlerBase<std::uint32_t>>(
                 std::make_shared<CallbackHandler<std::uint32_t>>([&](std::uint32_t window) {
                     events.push_back(seen("get " + std::to_string(window)));
                 })));
    rig.Call(&StoreSchedulerEventSource::AddPutWindowHandler,
             std::shared_ptr<EventHandlerBase<std::uint32_t>>(
                 std::make_shared<CallbackHandler<std::uint32_t>>([&](std::uint32_t window) {
                     events.push_back(seen("put " + std::to_string(window)));
                 })));
    rig.Call(&StoreSchedulerEventSource::AddConnectionHandler,
             std::shared_ptr<EventHandlerBase<bool>>(std::make_shared<CallbackHandler<bool>>(
                 [&](bool accessible) { events.push_back(seen(accessible ? "up" : "down")); })));
    events.clear();

    rig.Run([](SchedulerUnderTest& self) {
        self.SetConnectionState(OperationOutcome::Failed, self.configGeneration);
    });
    EXPECT_EQ(events, (std::vector<std::string>{"get 0 logged queued=4", "put 0 logged queued=4",
                                                "down logged queued=0 proxy"}));
    for (std::size_t i = 1; i < 3; ++i)
    {
        ASSERT_EQ(gets[i].wait_for(std::chrono::seconds(0)), std::future_status::ready);
        EXPECT_EQ(ThrownMessage<ObjectStoreInaccessibleException>([&] { gets[i].get(); }),
                  "Object store is not accessible.");
        ASSERT_EQ(puts[i].wait_for(std::chrono::seconds(0)), std::future_status::ready);
        EXPECT_THROW(puts[i].get(), ObjectStoreInaccessibleException);
    }
    EXPECT_EQ(gets[0].wait_for(std::chrono::seconds(0)), std::future_status::timeout)
        << "a request already at the store is not touched";

    // The held ones go on and end normally.
    rig.store->ReleaseHeld(StandInOperation::Any);
    rig.system.RunUntilIdle();
    EXPECT_EQ(gets[0].get().GetSize(), 1u);
    puts[0].get();
}

TEST(SchedulerConnectionTest, ConnectAndDisconnectActOnceEach)
{
    SchedulerRig rig;
    rig.Start();
    auto connection = std::make_shared<ConnectionRecorder>();
    auto get = std::make_shared<WindowRecorder>();
    rig.Call(&StoreSchedulerEventSource::AddConnectionHandler,
             std::shared_ptr<EventHandlerBase<bool>>(connection));
    rig.Call(&StoreSchedulerEventSource::AddGetWindowHandler,
             std::shared_ptr<EventHandlerBase<std::uint32_t>>(get));

    LogCapture capture;
    rig.Call(&ObjectStoreSchedulerBase::Disconnect);
    rig.Call(&ObjectStoreSchedulerBase::Disconnect);
    const auto count = [&capture](const std::string& text) {
        const auto records = capture.GetRecords();
        return std::count_if(records.begin(), records.end(), [&](const LogCapture::Record& r) {
            return r.level == LogLevel::Warning && r.text.find(text) != std::string::npos;
        });
    };
    EXPECT_EQ(count("Disconnecting from the object store."), 1);
    EXPECT_EQ(count("Connection to ObjectStore lost."), 1) << "from unknown, with full effects";
    EXPECT_EQ(connection->values, (std::vector<bool>{true, false}));
    EXPECT_EQ(get->values, (std::vector<std::uint32_t>{32, 0}));
    rig.Run([](SchedulerUnderTest& scheduler) {
        EXPECT_FALSE(scheduler.enabled);
        EXPECT_FALSE(scheduler.retryStrategy.enabled);
        EXPECT_EQ(scheduler.connectionState, State::Lost);
    });
    EXPECT_THROW(rig.Call(&ObjectStore::HeadObject, std::string(StandInObjectStore::DefaultBucket),
                          std::string("k")),
                 ObjectStoreInaccessibleException);

    // Disconnected, the scheduler does not probe, however long it waits.
    rig.system.AdvanceTime(60000);
    EXPECT_EQ(rig.store->Control().Calls(StandInOperation::BucketOperation), 0u);

    rig.Call(&ObjectStoreSchedulerBase::Connect);
    rig.Call(&ObjectStoreSchedulerBase::Connect);
    EXPECT_EQ(count("Connecting to the object store..."), 1);
    EXPECT_EQ(rig.store->Control().Calls(StandInOperation::BucketOperation), 1u)
        << "connect probes at once, once";
    EXPECT_TRUE(capture.Contains(LogLevel::Notice, "Connection to ObjectStore established."));
    EXPECT_EQ(connection->values, (std::vector<bool>{true, false, true}));
    EXPECT_EQ(get->values, (std::vector<std::uint32_t>{32, 0, 32}));
    rig.Run([](SchedulerUnderTest& scheduler) {
        EXPECT_TRUE(scheduler.enabled);
        EXPECT_TRUE(scheduler.retryStrategy.enabled);
    });
}

TEST(SchedulerConnectionTest, NetworkChangeResetsTheStoresConnections)
{
    SchedulerRig rig;
    rig.Start();
    LogCapture capture;
    rig.Call(&ObjectStoreSchedulerBase::ResetConnections);
    rig.Call(&ObjectStoreConfig::ResetConnections);
    EXPECT_EQ(rig.store->Control().ConnectionResets(), 2u);
    EXPECT_TRUE(capture.Contains(LogLevel::Notice,
                                 "Network path changed, resetting object store connections"));
}

TEST(SchedulerConnectionTest, LostReportsOfTheCurrentGenerationSwitchToTheNextProxy)
{
    auto script = std::make_shared<ResolverScript>();
    script->proxies = {"10.0.0.1:3128", "10.0.0.2:8080"};
    SchedulerRig rig;
    StartWithEndpoint(rig, script);
    EXPECT_EQ(script->resolvedUrls, std::vector<std::string>{StoreUrl}) << "resolved at start";
    ASSERT_TRUE(script->observer);
    EXPECT_TRUE(std::dynamic_pointer_cast<ProxyObserver>(script->observer));
    // The probes that follow each switch get a final answer that does not count for the
    // connection, so only the reports of the test move the state.
    rig.store->Control().FailNextCalls(StandInOperation::BucketOperation,
                                       StandInObjectStoreControl::Forever,
                                       StandInObjectStoreControl::StoreError(false));
    const auto reportLost = [&rig](std::uint64_t generation) {
        rig.Run([generation](SchedulerUnderTest& scheduler) {
            scheduler.SetConnectionState(OperationOutcome::Failed, generation);
        });
    };

    LogCapture capture;
    reportLost(0);
    EXPECT_EQ(ProxiesApplied(rig), (std::vector<std::string>{"", "http://10.0.0.1:3128"}));
    EXPECT_TRUE(capture.Contains(LogLevel::Notice, "Enabling proxy http://10.0.0.1:3128"));
    EXPECT_EQ(rig.Run([](SchedulerUnderTest& scheduler) { return scheduler.configGeneration; }),
              1u);

    reportLost(0); // an operation started before the switch
    EXPECT_EQ(ProxiesApplied(rig).size(), 2u);

    reportLost(1);
    EXPECT_EQ(ProxiesApplied(rig),
              (std::vector<std::string>{"", "http://10.0.0.1:3128", "http://10.0.0.2:8080"}));
    EXPECT_EQ(rig.store->Control().Reconfigurations().back(),
              (ConnectionParams{{"protocol", "https"},
                                {"endpoint", "s3.example.com"},
                                {"proxy", "http://10.0.0.2:8080"}}));
    EXPECT_EQ(script->askedUrls, (std::vector<std::string>{StoreUrl, StoreUrl}));

    // Reports while a switch is pending queue no second one.
    rig.Run([](SchedulerUnderTest& scheduler) {
        for (int i = 0; i < 3; ++i)
        {
            scheduler.SetConnectionState(OperationOutcome::Failed, scheduler.configGeneration);
        }
        EXPECT_TRUE(scheduler.proxyReconfigurationPending);
    });
    EXPECT_EQ(ProxiesApplied(rig).size(), 4u);
    EXPECT_FALSE(rig.Run(
        [](SchedulerUnderTest& scheduler) { return scheduler.proxyReconfigurationPending; }));

    // Disconnected, lost reports try no proxy.
    rig.Call(&ObjectStoreSchedulerBase::Disconnect);
    reportLost(rig.Run([](SchedulerUnderTest& scheduler) { return scheduler.configGeneration; }));
    EXPECT_EQ(ProxiesApplied(rig).size(), 4u);
}

TEST(SchedulerConnectionTest, WithoutCachedProxiesTheResolutionIsRepeatedAfterElevenSeconds)
{
    auto script = std::make_shared<ResolverScript>();
    SchedulerRig rig;
    StartWithEndpoint(rig, script);
    rig.store->Control().FailNextCalls(StandInOperation::BucketOperation,
                                       StandInObjectStoreControl::Forever,
                                       StandInObjectStoreControl::StoreError(false));
    const auto reportLost = [&rig] {
        rig.Run([](SchedulerUnderTest& scheduler) {
            scheduler.SetConnectionState(OperationOutcome::Failed, scheduler.configGeneration);
        });
    };
    reportLost();
    rig.system.AdvanceTime(10999);
    reportLost();
    EXPECT_EQ(script->Resolutions(), 1u) << "resolved less than 11 seconds ago";
    rig.system.AdvanceTime(1);
    reportLost();
    EXPECT_EQ(script->Resolutions(), 2u);
    EXPECT_EQ(script->resolvedUrls.back(), StoreUrl);
    EXPECT_EQ(ProxiesApplied(rig).size(), 1u) << "the parameters are left alone";
}

TEST(SchedulerConnectionTest, ObserverReportsScheduleASwitch)
{
    auto script = std::make_shared<ResolverScript>();
    script->proxies = {"10.0.0.1:3128"};
    SchedulerRig rig;
    StartWithEndpoint(rig, script);
    rig.store->Control().FailNextCalls(StandInOperation::BucketOperation,
                                       StandInObjectStoreControl::Forever,
                                       StandInObjectStoreControl::StoreError(false));
    Reach(rig, State::Lost);
    ASSERT_EQ(ProxiesApplied(rig).size(), 2u);
    // Back to a direct connection through a lost report, then the resolver finds the proxy again
    // and reports on its own thread.
    script->proxies = {""};
    rig.Run([](SchedulerUnderTest& scheduler) {
        scheduler.SetConnectionState(OperationOutcome::Failed, scheduler.configGeneration);
    });
    ASSERT_EQ(ProxiesApplied(rig).back(), "");
    script->proxies = {"10.0.0.3:3128"};
    script->observer->OnProxyResolved(boost::asio::ip::tcp::endpoint());
    // The observer's thread sends the scheduler a message; wait for it to arrive.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    rig.system.RunUntilIdle();
    while (ProxiesApplied(rig).back() != "http://10.0.0.3:3128" &&
           std::chrono::steady_clock::now() < until)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        rig.system.RunUntilIdle();
    }
    EXPECT_EQ(ProxiesApplied(rig).back(), "http://10.0.0.3:3128");

    rig.Stop();
    const LogCapture stopped("ProxyObserver", LogLevel::Debug);
    script->observer->Stop();
    EXPECT_TRUE(stopped.Contains(LogLevel::Debug, "Stop called for a not-running ProxyObserver"))
        << "the scheduler's stop ends the observer";
}

// Started while the endpoint's first proxies are still being found, the scheduler holds its
// operations back. An observer report that outruns its answer is looked at again shortly; once
// the answer is in, the proxy is applied and the held operation goes.
TEST(SchedulerConnectionTest, OperationsWaitForTheFirstProxiesBeingFound)
{
    auto script = std::make_shared<ResolverScript>();
    script->awaiting = true;
    SchedulerRig rig;
    StartWithEndpoint(rig, script);
    ASSERT_TRUE(script->observer);
    auto probe = rig.Send(&ObjectStore::BucketExists, std::string("bucket"), std::string("p"));
    rig.system.RunUntilIdle();
    const auto bucketCalls = [&rig] {
        return rig.store->Control().Calls(StandInOperation::BucketOperation);
    };
    EXPECT_EQ(bucketCalls(), 0u);

    script->observer->OnProxyResolved(boost::asio::ip::tcp::endpoint());
    const auto questions = [&script] {
        const std::lock_guard lock(script->mutex);
        return script->awaitQuestions;
    };
    // The observer's thread sends the scheduler a message; wait for the switch to have asked.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    rig.system.RunUntilIdle();
    while (questions() < 2 && std::chrono::steady_clock::now() < until)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        rig.system.RunUntilIdle();
    }
    ASSERT_GE(questions(), 2u);
    EXPECT_EQ(bucketCalls(), 0u) << "the answer is not in yet";
    EXPECT_EQ(ProxiesApplied(rig).size(), 1u);

    {
        const std::lock_guard lock(script->mutex);
        script->awaiting = false;
        script->proxies = {"10.0.0.1:3128"};
    }
    rig.system.AdvanceTime(100);
    rig.system.RunUntilIdle();
    ASSERT_EQ(probe.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    EXPECT_TRUE(probe.get());
    EXPECT_EQ(bucketCalls(), 2u) << "the held call and the probe that follows the switch";
    EXPECT_EQ(ProxiesApplied(rig), (std::vector<std::string>{"", "http://10.0.0.1:3128"}));
}

TEST(SchedulerConnectionTest, AFailedSwitchLeavesNoSwitchPending)
{
    auto script = std::make_shared<ResolverScript>();
    script->proxies = {"10.0.0.1:3128"};
    SchedulerRig rig;
    StartWithEndpoint(rig, script);
    rig.store->Control().FailNextCalls(StandInOperation::BucketOperation,
                                       StandInObjectStoreControl::Forever,
                                       StandInObjectStoreControl::StoreError(false));
    // A "proxy" entry that cannot be read makes the switch fail.
    ConnectionParams broken = StoreEndpoint;
    broken.emplace_back("proxy", "ftp://10.0.0.9");
    rig.Call(rig.store->GetActor(), &ObjectStoreConfig::Reconfigure, broken);
    Reach(rig, State::Lost);
    EXPECT_FALSE(rig.Run(
        [](SchedulerUnderTest& scheduler) { return scheduler.proxyReconfigurationPending; }));
    EXPECT_EQ(rig.store->Control().Reconfigurations().size(), 2u) << "nothing applied";

    // The next lost report tries again.
    rig.Call(rig.store->GetActor(), &ObjectStoreConfig::Reconfigure, StoreEndpoint);
    rig.Run([](SchedulerUnderTest& scheduler) {
        scheduler.SetConnectionState(OperationOutcome::Failed, scheduler.configGeneration);
    });
    EXPECT_EQ(ProxiesApplied(rig).back(), "http://10.0.0.1:3128");
}

} // namespace SchedulerConnectionTestLocal
