/*
 * Runs an HTTP object store against local servers with scripted replies and checks what it
 * returns, which exception it fails with and what it sends. A test calls or sends to the store
 * through StoreRig; the bytes land in a buffer the test owns, and the server's list of received
 * requests shows which exchanges really went out. Tests with overlapping requests first pump until
 * the server or a gated accessor reports them running, and only then reset, resize or stop.
 * Buffers filled with '#' reveal whether a request ever wrote into its memory.
 */
#include "ObjectStore/HttpStore/HttpStore.h"

#include "Actors/ActorStoppedException.h"
#include "Actors/RequestDroppedException.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/LogCapture.h"
#include "Common/Profile/EventTracer.h"
#include "Common/Profile/EventTracerManager.h"
#include "ConfigManager/ConfigManagerBase.h"
#include "DevSupport/DebugPointControl.h"
#include "DevSupport/DebugPointManager.h"
#include "ObjectStore/Common/ObjectStoreExceptions.h"
#include "ObjectStore/HttpStore/HttpStoreExceptions.h"
#include "ObjectStore/HttpStoreTestRig.h"
#include "Support/ObjectStore/Peers/FaultServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace HttpStoreTestLocal {

// Builds a partial reply that starts at byte 0 whatever range was asked for: "abcd" with total 10
// gives "Content-Range: bytes 0-3/10". The body must not be empty, because size() - 1 would wrap
// around, and extra headers have to bring their own line ends.
FaultReply Ranged(const std::string& body, std::uint64_t total,
                  const std::string& extraHeaders = {})
{
    return FaultReply::Status(206, body,
                              "Content-Range: bytes 0-" + std::to_string(body.size() - 1) + "/" +
                                  std::to_string(total) + "\r\n" + extraHeaders);
}

// An accessor whose exchanges wait until the test opens the gate and then succeed, whatever a
// reset did meanwhile (its DisableRequests stops nothing).
class GatedAccessor : public HttpObjectAccessorBase
{
public:
    HeadObjectResult Head(boost::urls::url_view) override
    {
        Wait();
        return HeadObjectResult{4, "tag"};
    }
    HttpFileSizeResult FetchFileSize(boost::urls::url_view) override
    {
        Wait();
        return HttpFileSizeResult{HttpFileSizeStatus::Ok, 4};
    }
    HttpObject GetRange(boost::urls::url_view, BasicMutableBuffer* buffer, std::uint64_t) override
    {
        Wait();
        // Copies four bytes without looking at the buffer's size, so callers must pass a buffer of
        // at least four.
        std::memcpy(buffer->GetData(), "abcd", 4);
        return HttpObject{CacheStatus::None, MemRange(buffer->GetData(), 4), std::nullopt};
    }
    void Put(boost::urls::url_view, MemRange) override {}
    void Reconfigure(const HttpClientSettings&) override {}
    void SetRequestBuilder(std::unique_ptr<HttpRequestBuilder>) override {}
    // Left empty on purpose for the reset test: exchanges that already wait here go on to succeed
    // after the store has reset its connections.
    void DisableRequests() override {}

    // Opens once for all waiting exchanges; a second set_value would throw std::future_error.
    std::promise<void> gate;
    // Counts the exchanges that have entered and never goes down. It is atomic because the test
    // polls it while exchanges increment it.
    std::atomic<int> waiting{0};

private:
    void Wait()
    {
        // Counted before the wait, so the test can see the exchange while it is held. A gate
        // opened between the two lines is not missed, as the future stays ready.
        ++waiting;
        // The result is ignored: after 30 seconds the exchange goes on and succeeds even if the
        // gate never opened, so a failed test does not hang here.
        opened.wait_for(std::chrono::seconds(30));
    }

    // Has to stay below the gate: members are initialized in order of declaration, and
    // get_future() needs a constructed promise. It is shared because several exchanges wait for
    // the one gate.
    std::shared_future<void> opened = gate.get_future().share();
};

// Both texts are taken from the exceptions themselves, so the tests compare messages without
// repeating their wording.
const std::string cancelled = ObjectStoreOperationCancelledException().what();
const std::string reset = ObjectStoreConnectionResetException().what();

} // namespace HttpStoreTestLocal

using namespace HttpStoreRig;
using namespace HttpStoreTestLocal;

TEST(HttpStoreTest, ServesOnlyWhileExternalFilesAreEnabledAndMakesNoPoolBefore)
{
    FaultServer server([](const FaultRequest&) { return Ranged("abcd", 4); });
    const std::string url = server.Url() + "/o?X-Amz-Signature=s";
    std::vector<char> memory(4);
    BasicMutableBuffer buffer(memory.data(), memory.size());

    // Only the value 1 serves. A missing setting, 0 and 2 all refuse, each in a store of its own
    // that starts with that value.
    const struct
    {
        const char* name;
        std::optional<std::uint32_t> value;
        bool served;
    } starts[] = {{"absent", std::nullopt, false},
                  {"unset", 0, false},
                  {"enabled", 1, true},
                  {"disabled", 2, false}};
    for (const auto& start : starts)
    {
        SCOPED_TRACE(start.name);
        StoreRig store(start.value, {3, 1});
        // The server outlives the single cases and its list keeps growing: when "disabled" runs,
        // the requests of "enabled" are already in it. Hence the comparison with a count taken
        // here and not with zero.
        const std::size_t before = server.Requests().size();
        if (!start.served)
        {
            // All three operations must be refused, each with the cancelled exception; another
            // exception type would leave the loop and fail the test.
            for (const auto& call : std::vector<std::function<void()>>{
                     [&] { store.Get(url, buffer); },
                     [&] { store.Call(&HttpObjectStore::HeadObject, url); },
                     [&] { store.Call(&HttpObjectStore::FetchHttpFileSize, url); }})
            {
                try
                {
                    call();
                    ADD_FAILURE() << "served";
                }
                catch (const ObjectStoreOperationCancelledException& error)
                {
                    EXPECT_EQ(cancelled, What(error));
                }
            }
            // A refused call must stop early enough to start no threads and send nothing.
            EXPECT_EQ(0u, store.PoolThreads());
            EXPECT_EQ(before, server.Requests().size());
            continue;
        }
        EXPECT_EQ(0u, store.PoolThreads()) << "a pool before the first request";
        EXPECT_EQ("abcd", Text(store.Get(url, buffer)));
        EXPECT_EQ(4u, store.Call(&HttpObjectStore::FetchHttpFileSize, url).size);
        // The first number of the concurrency pair, 3, is the thread count; the pool appears with
        // the first served request.
        EXPECT_EQ(3u, store.PoolThreads());
    }

    // Changes come through the manager; a list without the setting leaves it, the first of two
    // counts.
    StoreRig store(1);
    EXPECT_EQ("abcd", Text(store.Get(url, buffer)));
    store.SetSwitch(2);
    EXPECT_THROW(store.Get(url, buffer), ObjectStoreOperationCancelledException);
    store.SetSwitch(1);
    EXPECT_EQ("abcd", Text(store.Get(url, buffer)));
    store.Call(&Config::ConfigObserver::OnConfigChanged,
               Config::SettingList{Config::Setting("FileSystem.Other", std::uint32_t{2})});
    EXPECT_EQ("abcd", Text(store.Get(url, buffer)));
    // The setting is found by the part after the section: the 2 under "Elsewhere" comes first and
    // counts, so the read is refused. If the section mattered, the 1 behind it would apply and the
    // read would succeed.
    store.Call(
        &Config::ConfigObserver::OnConfigChanged,
        Config::SettingList{Config::Setting("Elsewhere.ExternalFilesEnabled", 2u), Switch(1)});
    EXPECT_THROW(store.Get(url, buffer), ObjectStoreOperationCancelledException);
}

TEST(HttpStoreTest, RangedReadsCheckTheChecksumAndReportCacheHits)
{
    // Declared before the server, whose handler holds a reference to it, so it is destroyed after
    // the server. Each case sets it before sending its read.
    std::string headers;
    FaultServer server([&](const FaultRequest&) { return Ranged("abcd", 10, headers); });
    StoreRig store;
    // Quotes around the entity tag are dropped before the comparison, but letter case counts, so
    // 9F0A does not match 9f0a. A missing tag is an error only if a checksum was asked for. The
    // cache status, in contrast, is read without regard to case.
    const struct
    {
        const char* name;
        std::string headers;
        std::optional<std::string> checksum;
        // Empty: the read succeeds.
        std::string failure;
        bool cacheHit;
    } cases[] = {
        {"no checksum, no entity tag", "", std::nullopt, "", false},
        {"quoted tag", "ETag: \"9f0a\"\r\n", "9f0a", "", false},
        {"bare tag", "ETag: 9f0a\r\n", "9f0a", "", false},
        {"letter case differs", "ETag: \"9F0A\"\r\n", "9f0a",
         "Expected checksum 9f0a , actual checksum: 9F0A", false},
        {"no entity tag", "", "9f0a", "Failed to get checksum", false},
        {"cache hit", "x-amz-meta-cache-status: hit\r\n", std::nullopt, "", true},
        {"cache hit, upper case", "X-Amz-Meta-Cache-Status: HIT\r\n", std::nullopt, "", true},
        {"cache miss", "x-amz-meta-cache-status: MISS\r\n", std::nullopt, "", false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        headers = c.headers;
        std::vector<char> memory(4);
        BasicMutableBuffer buffer(memory.data(), memory.size());
        // Starts as the opposite of the expected value, so a store that never writes the flag
        // fails the check below.
        bool cacheHit = !c.cacheHit;
        GetObjectOptions options;
        options.cacheHit = &cacheHit;
        try
        {
            EXPECT_EQ("abcd", Text(store.Get(server.Url() + "/o", buffer, 0, c.checksum, options)));
            // Reached only if the read succeeded, so a case that should have failed is caught here
            // by its non-empty text. In the other direction, an unexpected checksum failure is
            // caught in the handler, where the expected text is empty.
            EXPECT_EQ("", c.failure);
            EXPECT_EQ(c.cacheHit, cacheHit);
        }
        catch (const HttpStoreInvalidChecksumException& error)
        {
            EXPECT_EQ(c.failure, What(error));
            EXPECT_FALSE(error.IsRetriable());
        }
    }
}

TEST(HttpStoreTest, ResetEndsTheRequestsOfTheOldConnectionsOnly)
{
    FaultServer server([](const FaultRequest& request) {
        FaultReply reply =
            request.method == "HEAD" ? FaultReply::Status(200, "", "") : Ranged("abcd", 4);
        if (request.target.starts_with("/slow"))
        {
            // Far longer than the ten seconds allowed below, so the two requests can only finish
            // in time if the reset cuts them off.
            reply.stallMs = 20000;
        }
        return reply;
    });
    StoreRig store;
    std::vector<char> memory(4);
    BasicMutableBuffer buffer(memory.data(), memory.size());

    const auto start = std::chrono::steady_clock::now();
    auto read = store.SendGet(server.Url() + "/slow-read", buffer);
    auto probe = store.Send(&HttpObjectStore::FetchHttpFileSize, server.Url() + "/slow-probe");
    // Both requests must have reached the server before the reset; otherwise it might meet one
    // that has not started, which is another case.
    store.PumpUntil([&] { return server.Requests().size() == 2; });
    store.Call(&ObjectStoreConfig::ResetConnections);
    // The zero timeouts only ask whether an answer is there. A blocking wait would keep this
    // thread from pumping the actor system.
    store.PumpUntil([&] {
        return read.wait_for(std::chrono::seconds(0)) == std::future_status::ready &&
               probe.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    });
    EXPECT_EQ(reset, FailureOf<ObjectStoreConnectionResetException>(read));
    // The probe's exchanges failed without throwing; only the reset check reports it.
    EXPECT_EQ(reset, FailureOf<ObjectStoreConnectionResetException>(probe));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));

    // The same store reads again without being set up anew, which shows that the reset did not
    // harm the connections that follow it.
    EXPECT_EQ("abcd", Text(store.Get(server.Url() + "/fast", buffer)));
}

TEST(HttpStoreTest, ExchangesThatSucceedAfterAResetKeepTheirDataButTheProbeReportsTheReset)
{
    // Three threads, because three exchanges are held at the gate at once; with fewer, the count
    // of three waiting would never be reached.
    StoreRig store(1, {3, 3});
    auto gated = std::make_shared<GatedAccessor>();
    // The accessor is swapped inside the actor and before the first request, so that all three
    // calls below go through the gate.
    ActorsTest::RunInActor<StoreUnderTest>(
        store.rig.system, store.store,
        [gated](StoreUnderTest& actor) { actor.UseAccessor(gated); });
    // Nothing is contacted at this address: the gated accessor ignores the URL it gets.
    const std::string url = "http://127.0.0.1:9/o?X-Amz-Signature=s";
    std::vector<char> memory(4);
    BasicMutableBuffer buffer(memory.data(), memory.size());
    auto read = store.SendGet(url, buffer);
    auto head = store.Send(&HttpObjectStore::HeadObject, url);
    auto probe = store.Send(&HttpObjectStore::FetchHttpFileSize, url);
    // The order matters: all three exchanges are inside the accessor, then the reset happens, and
    // only then does the gate open. Each therefore succeeds after the reset.
    store.PumpUntil([&] { return gated->waiting == 3; });
    store.Call(&ObjectStoreConfig::ResetConnections);
    gated->gate.set_value();
    store.PumpUntil([&] {
        return probe.wait_for(std::chrono::seconds(0)) == std::future_status::ready &&
               read.wait_for(std::chrono::seconds(0)) == std::future_status::ready &&
               head.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    });
    EXPECT_EQ("abcd", Text(read.get()));
    EXPECT_EQ(std::optional<std::string>("tag"), head.get().etag);
    // The gated accessor returned Ok and size 4, yet the probe reports the reset. A probe can fail
    // without throwing, so its result alone cannot tell whether a reset spoiled it.
    EXPECT_EQ(reset, FailureOf<ObjectStoreConnectionResetException>(probe));
}

TEST(HttpStoreTest, ResizeFailsRegisteredRequestsAsResetOnceTheirExchangesEnded)
{
    const std::string body = "0123456789";
    FaultServer server([&](const FaultRequest& request) {
        FaultReply reply = Ranged(body, body.size());
        if (request.target == "/running")
        {
            // The last bytes come late: the exchange still writes into the buffer meanwhile.
            reply.stallAfter = reply.raw.size() - 4;
            // The delay leaves time to queue the second read and to send the resize while this
            // exchange is still running.
            reply.stallMs = 700;
        }
        return reply;
    });
    StoreRig store(1, {1, 1});
    // Before the first request only the value changes; a second count alone changes nothing.
    store.Call(&ObjectStoreConfig::ChangeConcurrency, ObjectStoreConcurrency{2, 1});
    EXPECT_EQ(0u, store.PoolThreads());
    std::vector<char> first(body.size(), '#');
    BasicMutableBuffer firstBuffer(first.data(), first.size());
    EXPECT_EQ(body, Text(store.Get(server.Url() + "/warm", firstBuffer)));
    EXPECT_EQ(2u, store.PoolThreads());
    store.Call(&ObjectStoreConfig::ChangeConcurrency, ObjectStoreConcurrency{2, 7});
    EXPECT_EQ(2u, store.PoolThreads());
    // Down to one thread, which the next steps rely on: "/running" occupies it, so "/queued" has
    // to wait in the queue.
    store.Call(&ObjectStoreConfig::ChangeConcurrency, ObjectStoreConcurrency{1, 7});
    EXPECT_EQ(1u, store.PoolThreads());

    std::vector<char> runningMemory(body.size(), '#');
    std::vector<char> queuedMemory(body.size(), '#');
    BasicMutableBuffer running(runningMemory.data(), runningMemory.size());
    BasicMutableBuffer queued(queuedMemory.data(), queuedMemory.size());
    auto runningRead = store.SendGet(server.Url() + "/running", running);
    // Calling back() needs a non-empty list, which the "/warm" read above has provided.
    store.PumpUntil([&] { return server.Requests().back().target == "/running"; });
    auto queuedRead = store.SendGet(server.Url() + "/queued", queued);
    auto resize = store.Send(&ObjectStoreConfig::ChangeConcurrency, ObjectStoreConcurrency{3, 7});
    store.PumpUntil(
        [&] { return runningRead.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
    // Copied as soon as the answer is seen, before anything else is pumped. Bytes still missing
    // here would mean that the caller got its buffer back while the exchange could write to it.
    const std::string atAnswer(runningMemory.begin(), runningMemory.end());
    EXPECT_EQ(reset, FailureOf<ObjectStoreConnectionResetException>(runningRead));
    EXPECT_EQ(body, atAnswer) << "answered while its exchange still wrote";
    store.PumpUntil(
        [&] { return queuedRead.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
    EXPECT_EQ(reset, FailureOf<ObjectStoreConnectionResetException>(queuedRead));
    // The '#' filling is untouched, so the queued read was dropped before it ran.
    EXPECT_EQ(std::string(body.size(), '#'), std::string(queuedMemory.begin(), queuedMemory.end()));
    resize.get();
    EXPECT_EQ(3u, store.PoolThreads());

    // Repeated at once, as the scheduler does, it is served on the new threads.
    EXPECT_EQ(body, Text(store.Get(server.Url() + "/queued", queued)));
    // The single "/queued" request is the repeated read; a second one would come from the dropped
    // read.
    const auto requests = server.Requests();
    EXPECT_EQ(
        1, std::count_if(requests.begin(), requests.end(),
                         [](const FaultRequest& request) { return request.target == "/queued"; }))
        << "the dropped request ran after all";
}

TEST(HttpStoreTest, StopWaitsForRunningRequestsAndRunsNoQueuedOne)
{
    const std::string body = "0123456789";
    FaultServer server([&](const FaultRequest& request) {
        FaultReply reply = Ranged(body, body.size());
        if (request.target == "/running")
        {
            // Holds back the last four bytes: of "0123456789" the server sends "012345" at once
            // and "6789" 700 ms later, so the stop falls into the middle of the body.
            reply.stallAfter = reply.raw.size() - 4;
            reply.stallMs = 700;
        }
        return reply;
    });
    auto store = std::make_unique<StoreRig>(1, ObjectStoreConcurrency{1, 1});
    std::vector<char> runningMemory(body.size(), '#');
    std::vector<char> queuedMemory(body.size(), '#');
    BasicMutableBuffer running(runningMemory.data(), runningMemory.size());
    BasicMutableBuffer queued(queuedMemory.data(), queuedMemory.size());
    auto runningRead = store->SendGet(server.Url() + "/running", running);
    // Once the server has the first request, the only thread is busy and the next read can only
    // queue.
    store->PumpUntil([&] { return server.Requests().size() == 1; });
    auto queuedRead = store->SendGet(server.Url() + "/queued", queued);

    std::string atAnswer;
    // The stop below occupies the test's thread, so another thread takes the copy at the moment of
    // the answer. If none comes within 30 seconds, the copy stays empty and the comparison fails.
    std::thread watcher([&] {
        if (runningRead.wait_for(std::chrono::seconds(30)) == std::future_status::ready)
        {
            atAnswer.assign(runningMemory.begin(), runningMemory.end());
        }
    });
    store->rig.system.StopActor(store->store, 10);
    // The actor is stopped, so the rig's pointer to it is cleared and no later step can reach it
    // through the rig.
    store->store = nullptr;
    store->rig.system.RunUntilIdle();
    // The watcher writes its copy without a lock; joining it first makes the copy ready to read.
    watcher.join();

    EXPECT_EQ(body, atAnswer) << "answered while its exchange still wrote";
    // The queued read must fail, but the type of the exception is left open.
    EXPECT_NE("no failure", FailureOf<std::exception>(queuedRead));
    EXPECT_EQ(1u, server.Requests().size());
    EXPECT_EQ(std::string(body.size(), '#'), std::string(queuedMemory.begin(), queuedMemory.end()));
}

TEST(HttpStoreTest, RemoteCacheTakesRangedReadsOnlyAndABadEndpointChangesNothing)
{
    // The two servers differ in body and entity tag, so each result tells which of them answered.
    FaultServer origin([](const FaultRequest&) { return Ranged("orig", 4, "ETag: o\r\n"); });
    FaultServer cache([](const FaultRequest&) { return Ranged("cach", 4, "ETag: c\r\n"); });
    StoreRig store;
    std::vector<char> memory(4);
    BasicMutableBuffer buffer(memory.data(), memory.size());
    const std::string url = origin.Url() + "/bucket/key?X-Amz-Signature=s";

    store.Call(&RemoteCacheControl::ChangedRemoteCacheConfiguration,
               std::optional<RemoteCacheConfiguration>(
                   RemoteCacheConfiguration("127.0.0.1:" + std::to_string(cache.Port()))));
    EXPECT_EQ("cach", Text(store.Get(url, buffer)));
    EXPECT_EQ(std::optional<std::string>("o"), store.Call(&HttpObjectStore::HeadObject, url).etag);
    // The HEAD request went past the cache, so the list holds just the first read. The assertion
    // also guards the index 0 used below.
    ASSERT_EQ(1u, cache.Requests().size());
    EXPECT_EQ("/bucket/key?X-Amz-Signature=s", cache.Requests()[0].target);
    // The connection goes to the cache, while the Host header and the target, query included,
    // still name the origin's object.
    EXPECT_EQ("127.0.0.1:" + std::to_string(origin.Port()), cache.Requests()[0].Header("host"));
    EXPECT_EQ("1", cache.Requests()[0].Header("zeltorane-http-store"));

    // A later reset keeps the configuration for the new connections.
    store.Call(&ObjectStoreConfig::ResetConnections);
    EXPECT_EQ("cach", Text(store.Get(url, buffer)));

    // A malformed endpoint is refused with an exception, and the next read shows that the previous
    // cache stays in use.
    EXPECT_THROW(store.Call(&RemoteCacheControl::ChangedRemoteCacheConfiguration,
                            std::optional<RemoteCacheConfiguration>(
                                RemoteCacheConfiguration("http://[bad"))),
                 InvalidArgumentException);
    EXPECT_EQ("cach", Text(store.Get(url, buffer)));

    store.Call(&RemoteCacheControl::ChangedRemoteCacheConfiguration,
               std::optional<RemoteCacheConfiguration>());
    EXPECT_EQ("orig", Text(store.Get(url, buffer)));
    // A reset after switching the cache off must not bring the old configuration back.
    store.Call(&ObjectStoreConfig::ResetConnections);
    EXPECT_EQ("orig", Text(store.Get(url, buffer)));
    // Three reads went to the cache: the first one, the one after the reset and the one after the
    // refused endpoint.
    EXPECT_EQ(3u, cache.Requests().size());
}

TEST(HttpStoreTest, ReconfigureTakesTheProxyAndRefusesBadParametersWithoutLoss)
{
    FaultServer origin([](const FaultRequest&) { return Ranged("orig", 4); });
    // Opens the tunnel as a proxy would, then answers the tunnelled request itself, so that
    // what it gets shows the proxy was used.
    FaultServer proxy([](const FaultRequest& request) {
        if (request.method != "CONNECT")
        {
            return Ranged("prox", 4);
        }
        FaultReply established;
        established.raw = "HTTP/1.1 200 Connection established\r\n\r\n";
        return established;
    });
    StoreRig store;
    std::vector<char> memory(4);
    BasicMutableBuffer buffer(memory.data(), memory.size());
    const std::string url = origin.Url() + "/o";

    store.Call(&ObjectStoreConfig::Reconfigure,
               ConnectionParams{{"provider", "S3"},
                                {"proxy", "http://127.0.0.1:" + std::to_string(proxy.Port())}});
    EXPECT_EQ("prox", Text(store.Get(url, buffer)));
    // One read makes two requests at the proxy: the CONNECT that names the origin's host and port,
    // then the read itself inside the tunnel.
    ASSERT_EQ(2u, proxy.Requests().size());
    EXPECT_EQ("CONNECT", proxy.Requests()[0].method);
    EXPECT_EQ("127.0.0.1:" + std::to_string(origin.Port()), proxy.Requests()[0].target);

    EXPECT_THROW(
        store.Call(&ObjectStoreConfig::Reconfigure, ConnectionParams{{"proxy", "ftp://1.2.3.4"}}),
        InvalidArgumentException);
    EXPECT_EQ("prox", Text(store.Get(url, buffer)));

    // Parameters without a proxy remove the earlier one, so the read goes straight to the origin
    // again.
    store.Call(&ObjectStoreConfig::Reconfigure, ConnectionParams{{"region", "us-east-1"}});
    EXPECT_EQ("orig", Text(store.Get(url, buffer)));
    EXPECT_THROW(store.Call(&ObjectStoreConfig::GetConnectionParams), NotImplementedException);

    // A proxy given at construction, with credentials: they reach the proxy and no log line.
    const std::string endpoint = "127.0.0.1:" + std::to_string(proxy.Port());
    LogCapture capture("", LogLevel::Debug);
    StoreRig withProxy(1, {2, 2}, TcpProxyConfig("http://zelto:proxy-secret@" + endpoint, ""));
    EXPECT_EQ("prox", Text(withProxy.Get(url, buffer)));
    const auto requests = proxy.Requests();
    // The newest two requests are the CONNECT and the tunnelled read, which puts the CONNECT
    // second from the end. With fewer than two the index would wrap, and at() would throw.
    ASSERT_EQ("CONNECT", requests.at(requests.size() - 2).method);
    EXPECT_EQ("Basic emVsdG86cHJveHktc2VjcmV0",
              requests.at(requests.size() - 2).Header("proxy-authorization"));
    // Proves that the capture saw the store's line about the proxy, which shows the endpoint
    // without credentials. With an empty log, the search for the password would pass without
    // having checked anything.
    bool announced = false;
    for (const auto& record : capture.GetRecords())
    {
        EXPECT_EQ(std::string::npos, record.text.find("proxy-secret")) << record.text;
        announced = announced || record.text == "Build HttpStore with proxy endpoint " + endpoint;
    }
    EXPECT_TRUE(announced);
}

TEST(HttpStoreTest, TraceLinesEventsAndDebugPointsShowUrlsWithoutTheirQuery)
{
    FaultServer server([](const FaultRequest& request) {
        return request.method == "HEAD" ? FaultReply::Status(200, "", "") : Ranged("abcd", 4);
    });
    StoreRig store;
    std::vector<char> memory(4);
    BasicMutableBuffer buffer(memory.data(), memory.size());
    const std::string shown = server.Url() + "/o";
    const std::string url = shown + "?X-Amz-Signature=feedface";

    EventTracer* tracer = EventTracerManager::GetTracer("httpstore");
    EventTracerManager::Enable();
    EventTracerManager::StartTracer("httpstore");
    // Drops events recorded earlier, so the dump holds only those of the two operations below.
    tracer->Clear();
    std::vector<std::string> lines;
    {
        LogCapture capture("", LogLevel::Debug);
        store.Get(url, buffer);
        store.Call(&HttpObjectStore::HeadObject, url);
        for (const auto& record : capture.GetRecords())
        {
            EXPECT_EQ(std::string::npos, record.text.find("feedface")) << record.text;
            // Matches both "GetObject[" and "HeadObject[". Each operation logs one line on entry
            // and one on exit, which makes the four lines expected below.
            if (record.text.find("Object[") != std::string::npos)
            {
                lines.push_back(record.text);
            }
        }
    }
    std::ostringstream dump;
    tracer->Dump(dump);
    EventTracerManager::Disable();
    ASSERT_EQ(4u, lines.size());
    std::smatch number;
    // The number in brackets is captured from the entry line and must return in the exit line:
    // "GetObject[7](…/o, 0, 4) entered" goes with "GetObject[7] exited (3 ms)." The 0 and 4 are
    // the offset and the buffer's size.
    ASSERT_TRUE(std::regex_match(
        lines[0], number, std::regex(R"(GetObject\[(\d+)\]\()" + shown + R"(, 0, 4\) entered)")))
        << lines[0];
    EXPECT_TRUE(std::regex_match(
        lines[1], std::regex("GetObject\\[" + number[1].str() + R"(\] exited \(\d+ ms\)\.)")))
        << lines[1];
    EXPECT_TRUE(
        std::regex_match(lines[2], std::regex(R"(HeadObject\[\d+\]\()" + shown + R"(\) entered)")))
        << lines[2];
    const std::string events = dump.str();
    EXPECT_EQ(std::string::npos, events.find("feedface")) << events;
    EXPECT_NE(std::string::npos, events.find(shown)) << events;
    // A missing "GetObject exited" gives npos, the largest value, and fails here. A missing
    // "HeadObject" would pass this line, but the next one catches it.
    EXPECT_LT(events.find("GetObject exited"), events.find("HeadObject")) << events;
    EXPECT_NE(std::string::npos, events.find("HeadObject exited")) << events;

    // An armed point fails its operation before any request.
    DebugPointManager::Enable();
    // With debug points enabled but none armed, both operations still succeed. The request count
    // is taken after them, so it covers only the armed calls.
    store.Get(url, buffer);
    store.Call(&HttpObjectStore::HeadObject, url);
    const std::size_t before = server.Requests().size();
    auto control = DebugPointManager::Instance().GetControl();
    const std::pair<const char*, std::function<void()>> points[] = {
        {"HttpStore.GetObject", [&] { store.Get(url, buffer); }},
        {"HttpStore.HeadObject", [&] { store.Call(&HttpObjectStore::HeadObject, url); }},
    };
    for (const auto& [point, call] : points)
    {
        SCOPED_TRACE(point);
        control->Arm(point, "RaiseObjectStoreInjectedException", 1, 1);
        EXPECT_THROW(call(), ObjectStoreInjectedException);
        // Disarmed before the next round, so that each point is tested alone.
        control->Disarm(point);
    }
    EXPECT_EQ(before, server.Requests().size());
}
