/*
 * Runs CurlEngine against local peers: a server whose replies can be cut, stalled or trickled, an
 * S3 server and a proxy. Requests go in through Send and each comes back as one HttpResponse
 * passed to a completion on the engine's thread; most tests wait for it with SendAndWait. A broken
 * exchange is reported in transportError rather than thrown, so the tests tell the kinds of
 * failure apart by that field. The later tests cover stopping, destruction with exchanges in
 * flight, TLS checks and sending from many threads at once.
 */
#include "ObjectStore/Common/Http/CurlEngine.h"

#include "ObjectStore/Common/MemRangeStream.h"
#include "Support/ObjectStore/Peers/FaultServer.h"
#include "Support/ObjectStore/Peers/S3rverPeer.h"
#include "Support/ObjectStore/Peers/SendAndWait.h"
#include "Support/Peers/PeerProcess.h"
#include "Support/Peers/TestCertificates.h"
#include "Support/Peers/TinyproxyPeer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace CurlEngineTestLocal {

// Builds a GET request. With a buffer the body is written straight into the caller's memory, so
// the vector must outlive the exchange and keep its size; without one no stream factory is set.
std::shared_ptr<HttpRequest> Get(const std::string& url, std::vector<char>* into = nullptr)
{
    auto request = std::make_shared<HttpRequest>();
    request->url = url;
    if (into != nullptr)
    {
        request->responseStreamFactory = [into]() -> std::unique_ptr<std::iostream> {
            return std::make_unique<MemRangeStream>(MemRange(into->data(), into->size()));
        };
    }
    return request;
}

// Short limits, so that the stalled and refused exchanges end quickly. The request limit of 300 ms
// has to stay well below the 3000 ms stall for the timeout to be what ends it.
ClientConfiguration FastLimits()
{
    ClientConfiguration configuration;
    configuration.connectTimeout = std::chrono::milliseconds(1000);
    configuration.requestTimeout = std::chrono::milliseconds(300);
    return configuration;
}

} // namespace CurlEngineTestLocal

TEST(CurlEngineTest, ClassifiesAnswersAndBrokenExchanges)
{
    FaultServer server([](const FaultRequest& request) {
        const std::string& path = request.target;
        if (path == "/ok")
        {
            return FaultReply::Status(200, "hello", "ETag: \"e\"\r\n");
        }
        if (path == "/error")
        {
            return FaultReply::Status(503, "<Error><Code>SlowDown</Code></Error>");
        }
        if (path == "/huge-error")
        {
            // 200 KiB, more than the 64 KiB of an error body that the engine keeps.
            return FaultReply::Status(500, std::string(200 * 1024, 'e'));
        }
        if (path == "/redirect")
        {
            return FaultReply::Status(302, "", "Location: /ok\r\n");
        }
        if (path == "/cut")
        {
            FaultReply reply = FaultReply::Status(200, std::string(100, 'x'));
            // Counted from the end of the raw reply, headers included, so the headers and the
            // first 50 of 100 body bytes go out before the connection is cut.
            reply.cutAfter = reply.raw.size() - 50;
            return reply;
        }
        // Any other path, "/stall" in this test: the same half body, but the connection stays open
        // and silent for three seconds.
        FaultReply stall = FaultReply::Status(200, std::string(100, 'x'));
        stall.stallAfter = stall.raw.size() - 50;
        stall.stallMs = 3000;
        return stall;
    });
    CurlEngine engine(CurlEngineTestLocal::FastLimits());
    std::vector<char> memory(100);

    auto response = SendAndWait(engine, CurlEngineTestLocal::Get(server.Url() + "/ok", &memory));
    EXPECT_EQ(response.statusCode, 200);
    EXPECT_EQ(response.transportError, HttpTransportError::None);
    // The server wrote "ETag"; the lookup does not depend on the case, and the value keeps its
    // quotes.
    EXPECT_EQ(response.Header("etag"), "\"e\"");
    EXPECT_EQ(response.ContentLength(), 5u);
    EXPECT_EQ(std::string(memory.data(), response.bodyBytes), "hello");

    // An error body goes to the response, never into the caller's buffer.
    std::fill(memory.begin(), memory.end(), '-');
    response = SendAndWait(engine, CurlEngineTestLocal::Get(server.Url() + "/error", &memory));
    EXPECT_EQ(response.statusCode, 503);
    EXPECT_EQ(response.errorBody, "<Error><Code>SlowDown</Code></Error>");
    EXPECT_EQ(response.bodyBytes, 0u);
    EXPECT_EQ(memory.front(), '-');

    response = SendAndWait(engine, CurlEngineTestLocal::Get(server.Url() + "/huge-error"));
    EXPECT_EQ(response.statusCode, 500);
    // An HTTP error is a complete exchange for the engine: the status carries it, and
    // transportError stays None even where the body was truncated.
    EXPECT_EQ(response.transportError, HttpTransportError::None);
    EXPECT_EQ(response.errorBody.size(), 64u * 1024);
    EXPECT_TRUE(response.errorBodyTruncated);

    response = SendAndWait(engine, CurlEngineTestLocal::Get(server.Url() + "/redirect"));
    EXPECT_EQ(response.statusCode, 302); // not followed
    // The last request seen is still the first target; a followed redirect would have left "/ok"
    // here.
    EXPECT_EQ(server.Requests().back().target, "/redirect");

    // The status line said 200, yet the body ended short of its announced length, so the exchange
    // counts as broken.
    response = SendAndWait(engine, CurlEngineTestLocal::Get(server.Url() + "/cut", &memory));
    EXPECT_EQ(response.transportError, HttpTransportError::Other);

    const auto start = std::chrono::steady_clock::now();
    response = SendAndWait(engine, CurlEngineTestLocal::Get(server.Url() + "/stall", &memory));
    EXPECT_EQ(response.transportError, HttpTransportError::Timeout);
    // What arrived before the timeout is still counted: the 50 bytes sent ahead of the stall.
    EXPECT_EQ(response.bodyBytes, 50u);
    // Less than the three second stall, so it was the engine's limit that ended the exchange and
    // not the server going on.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2500));

    // A port just found free has no listener, so the connection is refused; without an answer the
    // status stays 0.
    response = SendAndWait(
        engine, CurlEngineTestLocal::Get("http://127.0.0.1:" + std::to_string(FindFreeTcpPort())));
    EXPECT_EQ(response.transportError, HttpTransportError::Connect);
    EXPECT_EQ(response.statusCode, 0);

    // libcurl itself can speak these protocols, so the engine has to refuse them: a file URL would
    // otherwise hand out local files as a response body.
    for (const char* url : {"ftp://127.0.0.1/x", "file:///etc/passwd"})
    {
        response = SendAndWait(engine, CurlEngineTestLocal::Get(url));
        EXPECT_EQ(response.transportError, HttpTransportError::Other) << url;
        EXPECT_EQ(response.bodyBytes, 0u);
    }
}

TEST(CurlEngineTest, AStopRequestEndsTheExchangeAndTheNextOneRuns)
{
    // Declared ahead of the server and the engine, so it is destroyed after them; the request's
    // callback reads it from the engine's side.
    std::atomic<bool> reset{false};
    FaultServer server([](const FaultRequest& request) {
        if (request.target == "/ok")
        {
            return FaultReply::Status(200, "fine");
        }
        FaultReply stall = FaultReply::Status(200, std::string(1 << 20, 'x'));
        // Half of the 1 MiB body arrives, then nothing for five seconds, so the stop request finds
        // an exchange with no data moving.
        stall.stallAfter = stall.raw.size() / 2;
        stall.stallMs = 5000;
        return stall;
    });
    ClientConfiguration configuration;
    CurlEngine engine(configuration);
    std::vector<char> memory(1 << 20);
    auto request = CurlEngineTestLocal::Get(server.Url() + "/stall", &memory);
    // The engine asks this while the exchange runs; false means stop.
    request->continueRequest = [&reset] { return !reset.load(); };
    std::promise<HttpResponse> done;
    auto answer = done.get_future();
    engine.Send(request, [&done](HttpResponse&& response) { done.set_value(std::move(response)); });
    // Gives the exchange time to start and reach the stalled half before the flag is set.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const auto setAt = std::chrono::steady_clock::now();
    reset = true;
    const HttpResponse stopped = answer.get();
    EXPECT_EQ(stopped.transportError, HttpTransportError::Stopped);
    // Well under the five second stall: the engine must ask continueRequest even when no bytes
    // come in, not just on arriving data.
    EXPECT_LT(std::chrono::steady_clock::now() - setAt, std::chrono::milliseconds(1000));
    EXPECT_LT(stopped.bodyBytes, memory.size());

    // The engine stays usable after a stop, and the next exchange is not held up by the stopped
    // one.
    const auto next = SendAndWait(engine, CurlEngineTestLocal::Get(server.Url() + "/ok"));
    EXPECT_EQ(next.statusCode, 200);
}

TEST(CurlEngineTest, DestructionAnswersEveryExchangeInFlight)
{
    FaultServer server([](const FaultRequest&) {
        FaultReply stall = FaultReply::Status(200, "late");
        stall.stallMs = 5000;
        return stall;
    });
    std::vector<std::future<HttpResponse>> answers;
    // Outside the engine's block because the engine's destructor still completes these promises.
    // The vector has its full size from the start, so the references held by the completions stay
    // valid.
    std::vector<std::promise<HttpResponse>> promises(3);
    {
        CurlEngine engine(ClientConfiguration{});
        for (auto& promise : promises)
        {
            answers.push_back(promise.get_future());
            engine.Send(
                CurlEngineTestLocal::Get(server.Url() + "/slow"),
                [&promise](HttpResponse&& response) { promise.set_value(std::move(response)); });
        }
        // Lets the exchanges get under way, so that leaving the block destroys an engine with work
        // in flight.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    for (auto& answer : answers)
    {
        // Waiting zero seconds asks whether the answer is there already: the destructor must have
        // run every completion before it returned. The assertion also keeps get() below from
        // blocking on an unanswered promise.
        ASSERT_EQ(answer.wait_for(std::chrono::seconds(0)), std::future_status::ready);
        EXPECT_EQ(answer.get().transportError, HttpTransportError::Stopped);
    }
}

TEST(CurlEngineTest, GoesThroughAProxyWithBasicCredentials)
{
    FaultServer server([](const FaultRequest&) { return FaultReply::Status(200, "via proxy"); });
    const std::string target = server.Url() + "/object";

    TinyproxyPeer open;
    ClientConfiguration direct;
    direct.proxyScheme = ProxyScheme::Http;
    direct.proxyHost = "127.0.0.1";
    direct.proxyPort = open.Port();
    // The connect phase takes in the proxy's answer to CONNECT, and a proxy just started on a
    // loaded machine may take longer than the default second to give its first one; the test is
    // about credentials, and a stopped proxy still refuses at once.
    direct.connectTimeout = std::chrono::seconds(20);
    CurlEngine throughOpen(direct);
    auto response = SendAndWait(throughOpen, CurlEngineTestLocal::Get(target));
    EXPECT_EQ(response.statusCode, 200);
    // The proxy's log shows a CONNECT to the server's port: the engine tunnels even though the
    // target is plain HTTP.
    EXPECT_NE(open.Log().find("CONNECT 127.0.0.1:" + std::to_string(server.Port())),
              std::string::npos)
        << open.Log();

    TinyproxyPeer guarded("zelto", "proxy-secret");
    // Copied from the first configuration to keep the longer connect timeout for this proxy as
    // well.
    ClientConfiguration withCredentials = direct;
    withCredentials.proxyPort = guarded.Port();
    withCredentials.proxyUserName = "zelto";
    withCredentials.proxyPassword = "proxy-secret";
    CurlEngine throughGuarded(withCredentials);
    response = SendAndWait(throughGuarded, CurlEngineTestLocal::Get(target));
    EXPECT_EQ(response.statusCode, 200) << response.transportMessage << "\n" << guarded.Log();

    withCredentials.proxyPassword = "wrong-password";
    CurlEngine refused(withCredentials);
    response = SendAndWait(refused, CurlEngineTestLocal::Get(target));
    // A proxy that answers but refuses the credentials is an error of its own kind, apart from one
    // that cannot be reached.
    EXPECT_EQ(response.transportError, HttpTransportError::Proxy)
        << response.statusCode << " " << response.transportMessage;
    // Transport messages end up in logs and errors, so the password must not appear in them.
    EXPECT_EQ(response.transportMessage.find("wrong-password"), std::string::npos);

    guarded.Stop();
    // The engine that got through a moment ago now finds no proxy, and that counts as Connect, not
    // as Proxy.
    response = SendAndWait(throughGuarded, CurlEngineTestLocal::Get(target));
    EXPECT_EQ(response.transportError, HttpTransportError::Connect);
}

TEST(CurlEngineTest, PeersStartAnswerAndFailClearly)
{
    S3rverPeer s3;
    CurlEngine engine(ClientConfiguration{});
    // Unsigned: the peer answers, refusing.
    const auto response =
        SendAndWait(engine, CurlEngineTestLocal::Get(s3.Url() + "/no-such-bucket/key"));
    EXPECT_EQ(response.statusCode, 404);
    EXPECT_NE(response.errorBody.find("NoSuchBucket"), std::string::npos) << response.errorBody;
    // Both checks ask the port itself, so stopping must really close it and restarting must not
    // return before it answers again.
    s3.Stop();
    EXPECT_FALSE(TcpPortAnswers(s3.Port(), 200));
    s3.Restart();
    EXPECT_TRUE(TcpPortAnswers(s3.Port(), 200));

    // The command names a program that does not exist, so starting it has to fail.
    PeerProcess missing(
        "s3rver", [](std::uint16_t) { return std::vector<std::string>{"/nonexistent/s3rver"}; },
        "/dev/null");
    try
    {
        missing.Start();
        FAIL() << "a missing program started";
    }
    catch (const PeerStartException& error)
    {
        // The error must tell the reader how to get the missing program, by naming the install
        // script.
        EXPECT_NE(std::string(error.what()).find("scripts/install-deps.sh"), std::string::npos);
    }
}

TEST(CurlEngineTest, TlsVerifiesTheChainAndTheHostName)
{
    const TestCertificates certificates;
    S3rverPeer s3(S3rverOptions{certificates.CertFile(), certificates.KeyFile()});
    const std::string port = std::to_string(s3.Port());
    // Two names for the same server. An answer of 404 is the sign of success in this test: it
    // comes from the S3 server, so the TLS handshake was completed first.
    const std::string byName = "https://localhost:" + port + "/no-such-bucket/key";
    const std::string byAddress = "https://127.0.0.1:" + port + "/no-such-bucket/key";

    ClientConfiguration trusting;
    trusting.trustAnchors = {{certificates.CaFile(), "test CA"}};
    CurlEngine trusted(trusting);
    EXPECT_EQ(SendAndWait(trusted, CurlEngineTestLocal::Get(byName)).statusCode, 404);
    // The certificate names localhost only.
    auto response = SendAndWait(trusted, CurlEngineTestLocal::Get(byAddress));
    // The chain is good here and the host name alone is wrong, which shows that the two are
    // checked separately.
    EXPECT_EQ(response.transportError, HttpTransportError::Tls) << response.transportMessage;

    // The system's authorities do not know the test CA.
    CurlEngine system(ClientConfiguration{});
    response = SendAndWait(system, CurlEngineTestLocal::Get(byName));
    EXPECT_EQ(response.transportError, HttpTransportError::Tls) << response.transportMessage;
    // No status, as the exchange ended in the handshake, before any HTTP was spoken.
    EXPECT_EQ(response.statusCode, 0);

    // The local switch turns both checks off.
    ClientConfiguration unverified;
    unverified.verifySSL = false;
    CurlEngine anything(unverified);
    EXPECT_EQ(SendAndWait(anything, CurlEngineTestLocal::Get(byAddress)).statusCode, 404);
}

// Senders on several threads meet the engine both idle and at work (slow answers keep it busy,
// and the connection limit holds exchanges back until a connection frees), and completions send
// exchanges of their own: every exchange is answered once, on the engine's thread, with its own
// bytes.
TEST(CurlEngineTest, ExchangesSentFromManyThreadsAreEachAnsweredOnceOnTheEnginesThread)
{
    FaultServer server([](const FaultRequest& request) {
        // The answer repeats the target and ends with the number of body bytes received, so it can
        // match no exchange but its own and shows whether the upload arrived whole.
        FaultReply reply = FaultReply::Status(200, request.target + std::string(20000, '.') +
                                                       std::to_string(request.body.size()));
        if (request.target.find("/slow/") == 0)
        {
            // A body of some 20000 bytes in pieces of 4096 with 2 ms between them takes around 10
            // ms, long enough for other sends to meet a busy engine.
            reply.trickleBytes = 4096;
            reply.trickleMs = 2;
        }
        return reply;
    });
    ClientConfiguration configuration;
    // Far fewer connections than exchanges, so most of them have to queue.
    configuration.maxConnections = 3;

    // One slot for each possible exchange. The atomic makes the type impossible to copy or move,
    // so the vector is created at its full size and not grown; that also keeps references to its
    // slots valid.
    struct Outcome
    {
        std::string expected;
        std::vector<char> memory = std::vector<char>(32 * 1024);
        std::atomic<int> answers{0};
        std::thread::id thread;
        HttpResponse response;
    };
    constexpr int senders = 6;
    constexpr int perSender = 24;
    // 6 * 24 * 2 = 288 slots: the first 144 for the sender threads, the second 144 for exchanges
    // sent from completions.
    std::vector<Outcome> outcomes(senders * perSender * 2);
    std::vector<std::thread::id> senderThreads(senders);
    std::mutex lock;
    std::condition_variable allDone;
    int done = 0;
    std::vector<char> upload(1000, 'u');
    {
        CurlEngine engine(configuration);
        // Declared before the lambda is assigned, so that the completion inside can call send
        // again by reference.
        std::function<void(std::size_t, const std::string&, bool)> send;
        send = [&](std::size_t index, const std::string& target, bool withBody) {
            Outcome& outcome = outcomes[index];
            auto request = CurlEngineTestLocal::Get(server.Url() + target, &outcome.memory);
            if (withBody)
            {
                request->method = HttpMethod::Put;
                request->body = std::make_shared<MemRangeStream>(MemRange(upload.data(), 1000));
                request->bodyLength = upload.size();
            }
            // Also marks the slot as used: one that is still empty at the end belongs to an
            // exchange that was not sent.
            outcome.expected = target + std::string(20000, '.') + (withBody ? "1000" : "0");
            engine.Send(request, [&, index](HttpResponse&& response) {
                Outcome& answered = outcomes[index];
                answered.thread = std::this_thread::get_id();
                answered.response = std::move(response);
                // Every other answer of the first half sends one more exchange from here.
                const std::size_t half = outcomes.size() / 2;
                // Counting comes first, and only the first answer may send on, so an exchange
                // answered twice shows up as a count of 2 and not as an extra request. The test on
                // half ends the chain: follow-ups have indexes from 144 up and send nothing.
                if (answered.answers.fetch_add(1) == 0 && index < half && index % 2 == 0)
                {
                    // The answer to index 6, for example, sends the exchange of slot 150. This
                    // calls Send on the engine's own thread, which must not deadlock.
                    send(index + half, "/from-completion/" + std::to_string(index), false);
                }
                // Taken after the follow-up was sent, so the lock is not held during a call into
                // the engine.
                std::lock_guard guard(lock);
                ++done;
                allDone.notify_all();
            });
        };
        std::vector<std::thread> threads;
        for (int sender = 0; sender < senders; ++sender)
        {
            threads.emplace_back([&, sender] {
                senderThreads[static_cast<std::size_t>(sender)] = std::this_thread::get_id();
                for (int n = 0; n < perSender; ++n)
                {
                    // Each sender has a range of its own, 0 to 23 for the first and 24 to 47 for
                    // the second, so no two threads share a slot.
                    const std::size_t index = static_cast<std::size_t>(sender * perSender + n);
                    const std::string kind = n % 4 == 0 ? "/slow/" : "/get/";
                    // Every fourth exchange is slow and every sixth uploads a body. Uploads fall
                    // on odd n and slow ones on multiples of four, so the two do not coincide.
                    send(index, kind + std::to_string(index), n % 6 == 5);
                    if (n % 3 == 0)
                    {
                        // Short pauses let the engine run out of work at times, so that some sends
                        // have to wake it.
                        std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    }
                }
            });
        }
        for (auto& thread : threads)
        {
            thread.join();
        }
        // Half of the first half's answers send one more each.
        const int expected = senders * perSender + senders * perSender / 2;
        // Waits inside the block, while the engine lives: destroying it sooner would answer the
        // remaining exchanges as stopped.
        std::unique_lock guard(lock);
        ASSERT_TRUE(
            allDone.wait_for(guard, std::chrono::seconds(60), [&] { return done >= expected; }))
            << done << " of " << expected << " answered";
    }
    // The engine is gone by now, so its completions are finished and the outcomes can be read
    // without the lock.
    std::set<std::thread::id> completionThreads;
    for (std::size_t index = 0; index < outcomes.size(); ++index)
    {
        const Outcome& outcome = outcomes[index];
        // The 72 slots of the second half that belong to odd indexes were not used and must have
        // stayed untouched.
        if (outcome.expected.empty())
        {
            EXPECT_EQ(outcome.answers.load(), 0) << index;
            continue;
        }
        // 0 would be a lost exchange and 2 a repeated completion.
        ASSERT_EQ(outcome.answers.load(), 1) << index;
        EXPECT_EQ(outcome.response.statusCode, 200)
            << index << " " << outcome.response.transportMessage;
        // The body holds the exchange's own target, so bytes written to another exchange's buffer
        // would show here.
        EXPECT_EQ(std::string(outcome.memory.data(), outcome.response.bodyBytes), outcome.expected)
            << index;
        completionThreads.insert(outcome.thread);
    }
    EXPECT_EQ(completionThreads.size(), 1u);
    // Completions must not run on the thread that called Send from outside, either.
    for (const auto& sender : senderThreads)
    {
        EXPECT_EQ(completionThreads.count(sender), 0u);
    }
}
