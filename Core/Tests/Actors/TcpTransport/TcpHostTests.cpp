/*
 * Exercises a single host: how it picks paths, connects directly, through proxies or by name,
 * queues and batches frames, compresses bodies and reports loss of its peer. The rig's factory
 * hands out FakeConnection objects, and the test plays the network by calling Establish,
 * CompleteSend, Disconnect and Deliver on them. Time passes only when a test runs the rig's ticks,
 * and call notices are delivered when it polls the rig's context. The usual order is to make the
 * host, give it endpoints, start it, fetch the fake it made and establish that. Few tests involve
 * other threads; those wait with a deadline.
 */
#include "Actors/TcpTransport/FrameErrorCounters.h"
#include "Actors/TcpTransport/HostTestDoubles.h"
#include "Actors/TcpTransport/TcpHost.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/Buffers/MutableBuffer.h"
#include "Common/Compression/Lz4Compressor.h"
#include "Common/LogCapture.h"
#include "Common/Proxy/ProxyResolver.h"
#include "Support/Peers/ScratchFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace TcpHostTestsLocal {
namespace {

// The body is what the tests recognise a frame by; the type and addresses are fixed filler.
// numericOption is left alone, and the compression tests use it for the length a body claims to
// expand to.
std::unique_ptr<TcpActorMessage> Frame(const std::string& body, std::int8_t priority = 0)
{
    auto frame = std::make_unique<TcpActorMessage>();
    frame->messageType = 10;
    frame->priority = priority;
    frame->senderAddress = "actor.tcp://a/S";
    frame->targetPath = "/T";
    frame->bodyBuffer = std::make_unique<MutableBuffer>(MemRange(body.data(), body.size()));
    frame->bodyLength = body.size();
    return frame;
}

std::string BodyOf(const TcpMessage& frame)
{
    // Takes bodyLength bytes, so a body with zero bytes in it comes back whole. The frame has to
    // have a buffer.
    return std::string(frame.bodyBuffer->GetBegin(), frame.bodyLength);
}

// The name and the address differ, so a connection's remote name shows whether the attempt went by
// name or by address.
const RemoteTcpEndpoint hub01{"hub-01", Endpoint("10.1.2.3", 8910)};

// A host of the rig started over two paths, both established: the one it made active and the
// other (both null when it did not make two).
struct TwoPaths
{
    std::shared_ptr<TcpHost> host;
    std::shared_ptr<FakeConnection> active;
    std::shared_ptr<FakeConnection> other;
};
// Both connections are established before the active one is asked for, so after this call the
// other path is ready to take over.
TwoPaths StartOverTwoPaths(HostRig& rig)
{
    TwoPaths paths{rig.MakeHost("hub-01"), nullptr, nullptr};
    // The two addresses have to differ, because endpoints with the same address share one path.
    paths.host->UpdateEndpoints({hub01, {"hub-02", Endpoint("10.1.2.4", 8910)}});
    paths.host->Start();
    const auto made = rig.factory->Made();
    if (made.size() != 2)
    {
        // Leaves both connections null, so the caller's ASSERT fails cleanly instead of this
        // function indexing past the end.
        return paths;
    }
    made[0]->Establish();
    made[1]->Establish();
    // Which of the two becomes active is not assumed but read from the host's statistics. If that
    // is made[1], the flag is false and the lines below give active = made[1] and other = made[0].
    const bool firstIsActive =
        paths.host->GetActivePathStatistics().remoteEndpoint == made[0]->remote;
    paths.active = made[firstIsActive ? 0 : 1];
    paths.other = made[firstIsActive ? 1 : 0];
    return paths;
}

// A connection that the peer 10.9.9.9:5000 opened, connected from the start.
std::shared_ptr<FakeConnection> AcceptedPeer()
{
    // Each call returns a new connection with the same remote end, which lets a test present the
    // same peer twice.
    return std::make_shared<FakeConnection>(
        RemoteTcpEndpoint{"10.9.9.9:5000", Endpoint("10.9.9.9", 5000)}, std::nullopt,
        ConnectionOrigin::Remote);
}

TcpProxyConfig Proxy(const std::string& uri)
{
    return TcpProxyConfig(uri, "");
}

TEST(TcpHost, MessageSentBeforeStartGoesOutFirstAfterConnecting)
{
    HostRig rig;
    auto host = rig.MakeHost("hub-01");
    host->UpdateEndpoints({hub01});
    // The host is not started yet, so the frame waits in its queue and no connection is made for
    // it.
    host->Send(Frame("early"));
    EXPECT_TRUE(rig.factory->Made().empty());

    host->Start();
    host->Send(Frame("later"));
    auto connection = rig.factory->Last();
    ASSERT_TRUE(connection);
    connection->Establish();
    EXPECT_EQ(rig.connectedFired, 1);
    // Reading begins once the connection is established, without a further call from the test.
    EXPECT_EQ(connection->reads, 1);
    ASSERT_TRUE(connection->inFlight);
    EXPECT_EQ(BodyOf(*connection->inFlight), "early");
    connection->CompleteSend();
    connection->CompleteSend();
    // The fake lists the frames it has written one by one, so index 1 is the second frame to go
    // out, whichever write carried it.
    ASSERT_EQ(connection->written.size(), 2U);
    EXPECT_EQ(BodyOf(*connection->written[1]), "later");
}

// One pass at the start and one on each of 29 ticks; the 30th tick gives up.
TEST(TcpHost, GivesUpAfterThirtyPassesDeletingTheQueue)
{
    HostRig rig;
    // Makes the fake connects fail, so that each pass ends without a connection and the countdown
    // runs its course.
    rig.factory->failConnects = true;
    auto host = rig.MakeHost("hub-01");
    host->UpdateEndpoints({hub01});
    host->Send(Frame("dropped"));
    host->Start();
    rig.RunTicks();
    // 1 pass at the start plus 29 on the ticks makes 30 connections; the tick that gives up makes
    // none.
    EXPECT_EQ(rig.factory->Made().size(), 30U);
    EXPECT_EQ(rig.disconnectedFired, 1);

    // The queue is gone: a connection made now carries nothing.
    rig.factory->failConnects = false;
    // Giving up is not final: an explicit Reconnect begins anew, on the same endpoints.
    host->Reconnect();
    rig.factory->Last()->Establish();
    EXPECT_FALSE(rig.factory->Last()->inFlight);
    // Still the one report of the give-up; connecting again adds none.
    EXPECT_EQ(rig.disconnectedFired, 1);
}

TEST(TcpHost, HostWithoutPathsGivesUpOnce)
{
    HostRig rig;
    auto host = rig.MakeHost("hub-01");
    host->Start();
    host->Send(Frame("dropped"));
    // With no endpoint there is nothing to connect to, yet the countdown runs and ends in the same
    // single report.
    rig.RunTicks();
    EXPECT_TRUE(rig.factory->Made().empty());
    EXPECT_EQ(rig.disconnectedFired, 1);
    host->Stop();
    EXPECT_EQ(rig.disconnectedFired, 1) << "a host that gave up fires nothing on stop";
}

// The targets of the attempts, by proxy and by-name flag.
TEST(TcpHost, ConnectAttemptsByProxyAndName)
{
    struct Case
    {
        const char* label;
        bool byName;
        bool withProxy;
        // The remote name the connection is made for. It is an address and port for a direct
        // attempt, and a name where a proxy is to find the host.
        std::string target;
        bool throughProxy;
    };
    const std::vector<Case> cases = {
        {"registered, direct", false, false, "10.1.2.3:8910", false},
        {"registered, proxy by host name", false, true, "hub-01", true},
        {"by name, placeholder through the proxy", true, true, "hub-01:8910", true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.label);
        HostRig rig;
        if (c.withProxy)
        {
            const auto proxy = Proxy("http://192.0.2.1:3128");
            // Proxies are looked up by the text of the target: the address for a registered host,
            // name and port for one reached by name. Both are filled, so the same setup serves
            // either case.
            rig.proxies->proxies["10.1.2.3:8910"] = {proxy};
            rig.proxies->proxies["hub-01:8910"] = {proxy};
        }
        auto host = rig.MakeHost("hub-01", c.byName);
        if (!c.byName)
        {
            // A by-name host is given no endpoints; its placeholder target is built from its own
            // name.
            host->UpdateEndpoints({hub01});
        }
        host->Start();
        auto connection = rig.factory->Last();
        ASSERT_TRUE(connection);
        // One path leads to one attempt, even where a proxy is in use.
        EXPECT_EQ(rig.factory->Made().size(), 1U);
        EXPECT_EQ(connection->remote.name, c.target);
        EXPECT_EQ(connection->proxy.has_value(), c.throughProxy);
        EXPECT_EQ(connection->connects, 1);
    }
}

TEST(TcpHost, HostnameAttemptThatClosesIsRetriedOnceByAddress)
{
    HostRig rig;
    // Two proxies, so that the retry can be seen to move on to the second one.
    rig.proxies->proxies["10.1.2.3:8910"] = {Proxy("http://192.0.2.1:3128"),
                                             Proxy("http://192.0.2.2:3128")};
    auto host = rig.MakeHost("hub-01");
    host->UpdateEndpoints({hub01});
    host->Start();
    auto first = rig.factory->Last();
    EXPECT_EQ(first->remote.name, "hub-01");
    // Closing the attempt before it was established triggers the retry inside this call; no tick
    // is run in between.
    first->Disconnect();

    ASSERT_EQ(rig.factory->Made().size(), 2U);
    auto second = rig.factory->Last();
    EXPECT_EQ(second->remote.name, "10.1.2.3:8910");
    ASSERT_TRUE(second->proxy);
    // The attempt by name went first; the one by address takes the next proxy of the list,
    // 192.0.2.2.
    EXPECT_EQ(second->proxy->host, "192.0.2.2");
    second->Disconnect();
    EXPECT_EQ(rig.factory->Made().size(), 2U) << "an address attempt waits for the next pass";
}

TEST(TcpHost, ByNameWithoutProxyConnectsTheAddressesOfTheAnswer)
{
    HostRig rig;
    LogCapture capture("Tcp");
    // The second argument makes the host one that is reached by name.
    auto host = rig.MakeHost("hub-01", true);
    host->Start();
    EXPECT_TRUE(
        capture.Contains(LogLevel::Trace, "Cannot connect by hostname (hub-01) without a proxy"));
    EXPECT_TRUE(rig.factory->Made().empty());

    // The lookup is answered later, on the I/O thread; nothing waits for it.
    ASSERT_EQ(rig.lookups->lookups.size(), 1U);
    EXPECT_EQ(rig.lookups->lookups[0].host, "hub-01");
    EXPECT_EQ(rig.lookups->lookups[0].port, "8910");
    // The test calls the stored answer itself, so the paths and their attempts exist when the call
    // returns.
    rig.lookups->lookups[0].answer({}, {Endpoint("10.1.2.3", 8910)});

    auto connection = rig.factory->Last();
    ASSERT_TRUE(connection);
    // The resolved address becomes an ordinary direct path: the connection is named by address and
    // port and no longer by host name.
    EXPECT_EQ(connection->remote.name, "10.1.2.3:8910");
    EXPECT_FALSE(connection->proxy);
    EXPECT_EQ(host->GetInfo().connections.size(), 1U);
}

// Without a lookup of the transport's, the host's own resolver answers on the I/O context.
TEST(TcpHost, ByNameLookupThroughTheSystemResolver)
{
    HostRig rig;
    // Cleared before MakeHost, so the host has to fall back on its own resolver.
    rig.config.nameResolver = nullptr;
    auto host = rig.MakeHost("localhost", true);
    host->Start();
    EXPECT_TRUE(rig.factory->Made().empty());
    // The resolver's answer is a handler on the rig's context, so it arrives only while the
    // context runs.
    rig.RunTicks();
    bool loopback = false;
    for (const auto& connection : rig.factory->Made())
    {
        // The system may resolve localhost to an IPv6 address as well, so it is enough that one of
        // the connections goes to 127.0.0.1.
        loopback = loopback || connection->remote.name == "127.0.0.1:8910";
    }
    EXPECT_TRUE(loopback);
}

TEST(TcpHost, StaleOrFailedLookupAddsNoPath)
{
    HostRig rig;
    auto host = rig.MakeHost("hub-01", true);
    host->Start();
    // Stopping and starting again issues a second lookup while the first is still unanswered,
    // which makes the first one stale.
    host->Stop();
    host->Start();
    ASSERT_EQ(rig.lookups->lookups.size(), 2U);
    // The late answer is a success with a usable address, so only its belonging to an earlier
    // start can be the reason to ignore it.
    rig.lookups->lookups[0].answer({}, {Endpoint("10.1.2.3", 8910)});
    EXPECT_TRUE(rig.factory->Made().empty()) << "the answer of an older lookup";
    rig.lookups->lookups[1].answer(boost::asio::error::host_not_found, {});
    EXPECT_TRUE(rig.factory->Made().empty());
}

// The attempt is refused and the path stays empty. The ticks that follow run on the I/O thread:
// each failing attempt is logged and the countdown goes on to its give-up instead of leaving the
// I/O loop.
TEST(TcpHost, NonHttpProxySchemeFailsEveryAttemptAndTheCountdownGoesOn)
{
    HostRig rig;
    auto proxy = Proxy("http://192.0.2.1:3128");
    // The cast gives the proxy a type that the host does not support; its address stays well
    // formed, so the type alone causes the refusal.
    proxy.type = static_cast<TcpProxyType>(2);
    rig.proxies->proxies["10.1.2.3:8910"] = {proxy};
    auto host = rig.MakeHost("hub-01");
    host->UpdateEndpoints({hub01});
    try
    {
        // The first attempt runs inside Start on the caller's thread, so here the exception
        // reaches the caller. On the later ticks there is no caller to take it, and it is logged
        // instead.
        host->Start();
        FAIL() << "expected the scheme to be refused";
    }
    catch (const AssertionFailedException& error)
    {
        EXPECT_NE(std::string(error.what()).find("Unsupported tcp proxy scheme"),
                  std::string::npos);
    }
    EXPECT_TRUE(rig.factory->Made().empty());
    // The refusal happens before a connection is stored, so the path remains without one and can
    // be tried again on the next tick.
    EXPECT_TRUE(host->GetInfo().connections.empty());

    LogCapture capture("Tcp");
    EXPECT_NO_THROW(rig.RunTicks());
    EXPECT_TRUE(capture.Contains(LogLevel::Error, "Reconnecting to hub-01 failed"));
    // The failing ticks count like any other failed pass and end in one report.
    EXPECT_EQ(rig.disconnectedFired, 1);
}

TEST(TcpHost, EndpointUpdates)
{
    HostRig rig;
    LogCapture capture("Tcp");
    auto host = rig.MakeHost("hub-01");
    // Same address under another name: endpoints are compared by address, and the first one given
    // wins.
    const RemoteTcpEndpoint sameAddress{"other-name", hub01.endpoint};
    const RemoteTcpEndpoint second{"hub-02", Endpoint("10.1.2.4", 8910)};
    // Three entries give two paths, since the second repeats the address of the first.
    host->UpdateEndpoints({hub01, sameAddress, second});
    EXPECT_EQ(capture.Count(LogLevel::Debug, "Registering new endpoint hub-01"), 1U);
    EXPECT_EQ(capture.Count(LogLevel::Debug, "Registering new endpoint other-name"), 0U);

    host->Start();
    ASSERT_EQ(rig.factory->Made().size(), 2U);
    auto made = rig.factory->Made();
    // The order in which the paths connect is not assumed. The hub-01 connection is established
    // first and so becomes the active one.
    auto active = made[0]->remote.endpoint == hub01.endpoint ? made[0] : made[1];
    auto other = active == made[0] ? made[1] : made[0];
    active->Establish();
    other->Establish();
    // The second connection coming up is no news to the receiver: the host was already connected.
    EXPECT_EQ(rig.connectedFired, 1);

    // Dropping the active path's endpoint: its connection goes without a report, the other
    // connected path takes over.
    host->UpdateEndpoints({second});
    EXPECT_EQ(active->disconnects, 1);
    // The callbacks are gone, so the closing connection cannot reach the host and be taken for a
    // lost path.
    EXPECT_FALSE(active->HasCallbacks());
    EXPECT_EQ(host->GetActivePathStatistics().remoteEndpoint, other->remote);
    EXPECT_EQ(rig.disconnectedFired, 0);

    capture.Clear();
    // An empty list removes the last endpoint. The host then has no path at all and starts its
    // reconnect countdown.
    host->UpdateEndpoints({});
    EXPECT_TRUE(capture.Contains(LogLevel::Debug, "Lost all paths to hub-01, trying to reconnect"));
    EXPECT_FALSE(host->HasPaths());
    // Without an active path the statistics come back in their initial state instead of failing.
    EXPECT_EQ(host->GetActivePathStatistics().state, ConnectionState::Initialized);
}

TEST(TcpHost, HandedBackMessageGoesFirstOnTheNewActivePath)
{
    HostRig rig;
    LogCapture capture("Tcp");
    const TwoPaths paths = StartOverTwoPaths(rig);
    ASSERT_TRUE(paths.active && paths.other);
    const auto& [host, active, other] = paths;
    host->Send(Frame("first"));
    host->Send(Frame("second"));
    // The first frame is being written while the second still waits in the host's queue.
    ASSERT_TRUE(active->inFlight);

    active->Disconnect();
    EXPECT_TRUE(capture.Contains(LogLevel::Debug, "The active path for hub-01 changed to: " +
                                                      other->GetDescription()));
    // Moving from one established path to another keeps the host connected, so neither slot fires.
    EXPECT_EQ(rig.connectedFired, 1);
    EXPECT_EQ(rig.disconnectedFired, 0);
    // Both go out in one write, the handed-back one first.
    ASSERT_TRUE(other->inFlight);
    // The frame handed back goes in front of the queue. Appended at the end it would leave after
    // "second" and change the order of the messages.
    EXPECT_EQ(BodyOf(*other->inFlight), "first");
    ASSERT_TRUE(other->inFlight->following);
    EXPECT_EQ(BodyOf(*other->inFlight->following), "second");
    // The chain ends after two frames, so neither was queued twice.
    EXPECT_FALSE(other->inFlight->following->following);
}

// Records the notices of its calls by their answer keys.
class RecordingTicket : public TcpCallTicket
{
public:
    RecordingTicket(std::string key, std::vector<std::string>& notices)
        : TcpCallTicket(std::move(key))
        , notices(notices)
    {}

    // Called from the context that the test polls, hence on the test's thread, and needs no lock.
    void OnConnectionLost() override { notices.push_back(answerKey); }

private:
    // Held by reference and shared by the tickets of a test, so the order of the entries is the
    // order of the notices. The vector has to outlive the last notice.
    std::vector<std::string>& notices;
};

// Only a call that went out whole over a connection that then closes, and whose answer had not
// come, hears of it: an answered call does not, and one handed back unsent goes out again over
// the next path and is noticed only when that one closes (here by the host's stop).
TEST(TcpHost, CallsHearOfTheConnectionThatClosedBeforeTheirAnswer)
{
    HostRig rig;
    const TwoPaths paths = StartOverTwoPaths(rig);
    ASSERT_TRUE(paths.active && paths.other);
    const auto& [host, active, other] = paths;
    std::vector<std::string> notices;
    // The key serves both as the body and as the ticket's answer key, so frames and notices can be
    // matched by the same text.
    const auto call = [&](const std::string& key) {
        auto frame = Frame(key);
        frame->callTicket = std::make_shared<RecordingTicket>(key, notices);
        host->Send(std::move(frame));
    };
    // Three stages are set up on the active connection: "answered" is written and gets its answer,
    // "unanswered" is written and gets none, and "unsent" is still in flight when the connection
    // closes.
    call("answered");
    active->CompleteSend();
    call("unanswered");
    active->CompleteSend();
    host->OnAnswerReceived("answered");
    call("unsent");
    ASSERT_TRUE(active->inFlight);

    active->Disconnect();
    // The notices are queued on the context and not made inside Disconnect, so they appear only
    // after this poll.
    rig.context.poll();
    EXPECT_EQ(notices, std::vector<std::string>{"unanswered"});
    ASSERT_TRUE(other->inFlight);
    // The unsent call is already on its way over the other path, which is why it was not told of a
    // loss.
    EXPECT_EQ(BodyOf(*other->inFlight), "unsent");

    host->Stop();
    // A context that has run out of work stays stopped, and poll would then do nothing until it is
    // restarted.
    rig.context.restart();
    rig.context.poll();
    EXPECT_EQ(notices, (std::vector<std::string>{"unanswered", "unsent"}));
}

std::vector<std::string> BodiesOfTheWrite(const FakeConnection& connection)
{
    std::vector<std::string> bodies;
    // The frames of one write form a chain through following. With nothing in flight the loop does
    // not run and the result is empty.
    for (const TcpMessage* frame = connection.inFlight.get(); frame != nullptr;
         frame = frame->following.get())
    {
        bodies.push_back(BodyOf(*frame));
    }
    return bodies;
}

// What queues while a write is under way goes out in the next write, in order, up to
// MaxWriteBatchFrames frames or the frame that reaches MaxWriteBatchBytes.
TEST(TcpHost, QueuedFramesGoOutTogetherInOrderUpToOneWritesWorth)
{
    HostRig rig;
    auto host = rig.MakeHost("hub-01");
    host->UpdateEndpoints({hub01});
    host->Start();
    auto connection = rig.factory->Last();
    connection->Establish();
    // The connection is idle, so this frame goes out at once on its own; everything sent after it
    // piles up behind this write.
    host->Send(Frame("alone"));
    std::vector<std::string> expected;
    // Three frames more than one write may carry, so the first batch is cut by the count and three
    // are left over.
    for (std::size_t i = 0; i < MaxWriteBatchFrames + 3; ++i)
    {
        expected.push_back("f" + std::to_string(i));
        host->Send(Frame(expected.back()));
    }
    // This body reaches the byte limit by itself, so the write that takes it can take nothing
    // after it.
    host->Send(Frame(std::string(MaxWriteBatchBytes, 'b')));
    host->Send(Frame("after the big one"));
    EXPECT_EQ(BodiesOfTheWrite(*connection), std::vector<std::string>{"alone"});

    connection->CompleteSend();
    // The first batch is full by count: exactly MaxWriteBatchFrames frames, f0 onwards.
    EXPECT_EQ(BodiesOfTheWrite(*connection),
              std::vector<std::string>(expected.begin(), expected.begin() + MaxWriteBatchFrames));
    connection->CompleteSend();
    // The second batch holds the three left over and the big frame. The frame that reaches the
    // byte limit is still included, and only the one after it has to wait.
    std::vector<std::string> rest(expected.begin() + MaxWriteBatchFrames, expected.end());
    rest.push_back(std::string(MaxWriteBatchBytes, 'b'));
    EXPECT_EQ(BodiesOfTheWrite(*connection), rest);
    connection->CompleteSend();
    EXPECT_EQ(BodiesOfTheWrite(*connection), std::vector<std::string>{"after the big one"});
    connection->CompleteSend();
    // 1 frame alone, MaxWriteBatchFrames + 3 numbered ones, the big one and the last one add up to
    // MaxWriteBatchFrames + 6.
    EXPECT_EQ(connection->written.size(), MaxWriteBatchFrames + 6);
}

// A frame sent while the write handed over last has not begun joins that write; its call is
// tracked over that connection, and when the connection closes before the write, every frame
// of it goes out again over the next path in order, none of them told of a lost connection.
TEST(TcpHost, FramesJoiningAWriteThatIsHandedBackGoAgainInOrder)
{
    HostRig rig;
    const TwoPaths paths = StartOverTwoPaths(rig);
    ASSERT_TRUE(paths.active && paths.other);
    const auto& [host, active, other] = paths;
    // Makes the fake treat a write handed to it as not yet begun, which is the condition for later
    // frames to join it.
    active->writePending = true;
    std::vector<std::string> notices;
    for (const std::string key : {"a", "b", "c"})
    {
        auto frame = Frame(key);
        frame->callTicket = std::make_shared<RecordingTicket>(key, notices);
        host->Send(std::move(frame));
    }
    // All three were sent separately, yet they hang in one chain: the second and third joined the
    // write of the first.
    EXPECT_EQ(BodiesOfTheWrite(*active), (std::vector<std::string>{"a", "b", "c"}));

    active->Disconnect();
    rig.context.poll();
    // Nothing of the write had gone out, so no call can have lost its answer.
    EXPECT_TRUE(notices.empty());
    // The write goes to the other path as a whole, its order unchanged.
    EXPECT_EQ(BodiesOfTheWrite(*other), (std::vector<std::string>{"a", "b", "c"}));
    other->CompleteSend();
    // Once the write is complete all three calls await answers. This one settles "b", so the stop
    // leaves "a" and "c" to be notified.
    host->OnAnswerReceived("b");
    host->Stop();
    rig.context.restart();
    rig.context.poll();
    // The order of notices among calls lost together is not part of what is checked, so they are
    // sorted before the comparison.
    std::sort(notices.begin(), notices.end());
    EXPECT_EQ(notices, (std::vector<std::string>{"a", "c"}));
}

TEST(TcpHost, StopFiresDisconnectedOnlyWhenConnectedOrReconnecting)
{
    struct Case
    {
        const char* label;
        bool start;
        bool connect;
        bool giveUp;
        // The number of reports over the whole case, including those made before the stop.
        int fired;
    };
    const std::vector<Case> cases = {
        {"connected", true, true, false, 1},
        {"counting down", true, false, false, 1},
        {"given up", true, false, true, 1},
        {"not started", false, false, false, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.label);
        HostRig rig;
        // Only the give-up case has its connects fail; in the others the attempt stays open until
        // the test acts.
        rig.factory->failConnects = c.giveUp;
        auto host = rig.MakeHost("hub-01");
        host->UpdateEndpoints({hub01});
        if (c.start)
        {
            // A host that is not started is neither connected nor counting down, so its stop has
            // nothing to report: 0 in the last case.
            host->Start();
        }
        if (c.connect)
        {
            rig.factory->Last()->Establish();
        }
        if (c.giveUp)
        {
            rig.RunTicks();
        }
        // The give-up fires once by itself; the stop then adds nothing.
        host->Stop();
        EXPECT_EQ(rig.disconnectedFired, c.fired);
    }
}

TEST(TcpHost, StopKeepsRegisteredPathsAndTheQueue)
{
    HostRig rig;
    auto host = rig.MakeHost("hub-01");
    host->UpdateEndpoints({hub01});
    host->Start();
    auto outgoing = rig.factory->Last();
    outgoing->Establish();
    auto accepted = AcceptedPeer();
    // An accepted connection adds a path of its own beside the registered one, from a different
    // address.
    host->AcceptConnection(accepted);
    EXPECT_EQ(accepted->acceptedStarts, 1);

    host->Stop();
    EXPECT_EQ(outgoing->disconnects, 1);
    EXPECT_EQ(accepted->disconnects, 1);
    // The registered path remains for the next start, although no path has a connection any more.
    EXPECT_TRUE(host->HasPaths());
    EXPECT_TRUE(host->GetInfo().connections.empty());

    // Sending to a stopped host is allowed; the frame waits in the queue until a connection is
    // established after the next start.
    host->Send(Frame("kept"));
    host->Start();
    auto again = rig.factory->Last();
    // A closed connection is not used again: the restart makes a new one for the same endpoint.
    ASSERT_NE(again, outgoing);
    EXPECT_EQ(again->remote.endpoint, hub01.endpoint);
    again->Establish();
    ASSERT_TRUE(again->inFlight);
    EXPECT_EQ(BodyOf(*again->inFlight), "kept");
}

TEST(TcpHost, LastAcceptedConnectionClosingFiresDisconnectedAtOnce)
{
    HostRig rig;
    auto host = rig.MakeHost("10.9.9.9:5000");
    auto accepted = AcceptedPeer();
    // The host has no endpoint of its own, so the accepted connection is its only path.
    host->Start();
    host->AcceptConnection(accepted);
    accepted->Establish();
    EXPECT_EQ(rig.connectedFired, 1);
    accepted->Disconnect();
    // The host cannot dial such a peer, so the path goes with its connection. The report comes
    // within Disconnect, without any tick having run.
    EXPECT_FALSE(host->HasPaths());
    EXPECT_EQ(rig.disconnectedFired, 1);
}

TEST(TcpHost, ProxyResolutionAbandonsOnlyAttemptsUnderWay)
{
    HostRig rig;
    // The proxies may now change later, so the host registers an observer, through which the test
    // announces results.
    rig.proxies->fixed = false;
    auto host = rig.MakeHost("hub-01");
    const RemoteTcpEndpoint second{"", Endpoint("10.1.2.4", 8910)};
    host->UpdateEndpoints({{"", hub01.endpoint}, second});
    host->Start();
    ASSERT_TRUE(rig.proxies->observer);
    auto made = rig.factory->Made();
    ASSERT_EQ(made.size(), 2U);
    // Told apart by address, since the order in which the two paths connect is not assumed.
    auto connecting = made[0]->remote.endpoint == second.endpoint ? made[0] : made[1];
    auto connected = connecting == made[0] ? made[1] : made[0];
    connected->Establish();

    // Three notices: for a path already connected, for an address the host does not have, and for
    // an attempt under way. Only the last may have an effect.
    rig.proxies->observer->OnProxyResolved(connected->remote.endpoint);
    rig.proxies->observer->OnProxyResolved(Endpoint("10.7.7.7", 1));
    rig.proxies->observer->OnProxyResolved(connecting->remote.endpoint);
    // Delivered in order on the observer's thread: the last one's effect shows all were.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (connecting->disconnects.load() == 0 && std::chrono::steady_clock::now() < until)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Checked only after the wait: by then the earlier notice for the connected path has been
    // handled too and is seen to have done nothing.
    EXPECT_EQ(connected->disconnects.load(), 0);
    EXPECT_EQ(connecting->disconnects.load(), 1);
    host->Stop();
}

// The machine's proxies for the hub are still being found when the host starts: its first attempt
// waits for the answer and goes through the proxy it names. A "DIRECT" override or a missing
// helper leaves nothing to wait for, and the host connects at once.
TEST(TcpHost, FirstAttemptWaitsForTheProxiesBeingResolved)
{
    struct Case
    {
        const char* name;
        bool helper;
        std::string proxySetting;
        // Whether the host holds back its first attempt. In these cases that is the same as
        // whether it ends up using a proxy, so the flag is checked for both.
        bool waits;
    };
    const std::vector<Case> cases{
        {"helper answering late", true, "", true},
        {"DIRECT override", true, "DIRECT", false},
        {"no helper", false, "", false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ScratchFolder folder;
        // Serves as a gate: the helper script loops until this file exists, so the test and not
        // timing decides when the answer comes.
        const std::filesystem::path go = folder.Path() / "go";
        if (c.helper)
        {
            const std::filesystem::path helper = folder.Path() / "ProxyResolver";
            std::ofstream(helper) << "#!/bin/sh\nwhile [ ! -e '" << go.string()
                                  << "' ]; do sleep 0.01; done\necho 'PROXY 192.0.2.1:3128'\n";
            // The script has to be executable to be started as a program.
            std::filesystem::permissions(helper, std::filesystem::perms::owner_all);
        }
        HostRig rig;
        rig.config.proxySetting = c.proxySetting;
        // The location names an entry in the same folder that holds the helper script, so the
        // resolver works with this test's script and not with one installed elsewhere.
        rig.config.proxyResolverFactory = [location = (folder.Path() / "host").string()](
                                              const std::string& name, const std::string& setting) {
            return std::make_unique<ProxyResolver>(name, setting, location);
        };
        auto host = rig.MakeHost("hub-01");
        host->UpdateEndpoints({hub01});
        host->Start();
        // In the waiting case the gate is still closed, so no answer can have arrived and the
        // check does not depend on speed. In the other two the connection has to exist as soon as
        // Start returns.
        EXPECT_EQ(rig.factory->Made().empty(), c.waits);
        // Creating the file opens the gate. In the cases that do not wait for a helper it changes
        // nothing.
        std::ofstream(go).close();
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // The answer comes on another thread or process, so it is polled for; the deadline keeps a
        // lost answer from hanging the test.
        while (rig.factory->Made().empty() && std::chrono::steady_clock::now() < until)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        const auto made = rig.factory->Made();
        ASSERT_EQ(made.size(), 1U);
        EXPECT_EQ(made[0]->proxy.has_value(), c.waits);
        if (made[0]->proxy)
        {
            EXPECT_EQ(made[0]->proxy->host, "192.0.2.1");
        }
        host->Stop();
    }
}

TEST(TcpHost, InfoWithoutActivePathListsEveryConnection)
{
    HostRig rig;
    auto host = rig.MakeHost("hub-01");
    host->UpdateEndpoints({hub01});
    host->Start();
    const TcpHostInfo info = host->GetInfo();
    EXPECT_EQ(info.hostname, "hub-01");
    // The attempt has not been established, so there is no active path and its entry holds only
    // initial values.
    EXPECT_EQ(info.activePath.origin, ConnectionOrigin::None);
    EXPECT_EQ(info.activePath.state, ConnectionState::Initialized);
    EXPECT_EQ(info.activePath.remoteEndpoint.endpoint, boost::asio::ip::tcp::endpoint());
    ASSERT_EQ(info.connections.size(), 1U);
    // A connection still under way is listed all the same, so the list and the active path have to
    // be read separately.
    EXPECT_EQ(info.connections[0].state, ConnectionState::Connecting);
}

// Both sides of one compressed body: the sender's queue gets the compressed frame, the
// receiver's slot the expanded one.
TEST(TcpHost, CompressionOnBothSides)
{
    HostRig rig;
    auto compressor =
        std::make_shared<TcpMessageCompressor>(std::make_unique<Lz4Compressor>(), true);
    // Set before the hosts are made, and shared by both. Traffic out and in is counted separately,
    // so the two sides do not disturb each other's numbers.
    rig.config.compressor = compressor;
    auto sender = rig.MakeHost("hub-01");
    sender->UpdateEndpoints({hub01});
    sender->Start();
    auto out = rig.factory->Last();
    out->Establish();
    const std::string body(4000, 'z');
    sender->Send(Frame(body));
    ASSERT_TRUE(out->inFlight);
    const std::uint64_t compressedLength = out->inFlight->bodyLength;
    EXPECT_LT(compressedLength, body.size());
    // The length of the original body, here 4000, travels in numericOption; the receiver needs it
    // to expand the body and to check the result.
    EXPECT_EQ(out->inFlight->numericOption, body.size());
    // The total and the uncompressed count both take the size before compression;
    // compressedBytesOut takes what is really sent.
    EXPECT_EQ(compressor->totalBytesOut, body.size());
    EXPECT_EQ(compressor->uncompressedBytesOut, body.size());
    EXPECT_EQ(compressor->compressedBytesOut, compressedLength);

    auto receiver = rig.MakeHost("peer");
    receiver->UpdateEndpoints({hub01});
    receiver->Start();
    // Last() is now the receiver's connection, because that host was started after the sender.
    auto in = rig.factory->Last();
    in->Establish();
    // A clone is delivered because the sender's fake still owns the original.
    in->Deliver(out->inFlight->Clone());
    ASSERT_EQ(rig.received.size(), 1U);
    EXPECT_EQ(BodyOf(*rig.received[0]), body);
    // Reset to zero after the expansion, so that the frame is not taken for a compressed one
    // further on.
    EXPECT_EQ(rig.received[0]->numericOption, 0U);
    EXPECT_EQ(compressor->totalBytesIn, body.size());
    EXPECT_EQ(compressor->uncompressedBytesIn, body.size());
    EXPECT_EQ(compressor->compressedBytesIn, compressedLength);
}

// A body that claims more than a frame may carry, or does not expand to exactly what it claims,
// is never handed on: counted like a refused frame, its connection disconnected.
TEST(TcpHost, BadCompressedBodyIsRefused)
{
    const std::string body(4000, 'z');
    Lz4Compressor codec;
    // As large as the body itself, which is ample for 4000 equal bytes.
    MutableBuffer packed(body.size());
    const MemRange packedRange =
        codec.Compress(Buffer(MemRange(body.data(), body.size())), packed, body.size());
    // A copy of only the bytes produced, which each case below puts into a frame of its own.
    const std::string compressed(packedRange.GetBegin(), packedRange.GetSize());

    struct Case
    {
        const char* label;
        // Goes into numericOption, where a value other than zero marks the body as compressed.
        std::uint64_t claimed;
        bool withCompressor;
    };
    // The true length is 4000, so the first two cases claim 4001 and 3999. The last claims the
    // right length but meets a host that has nothing to expand it with.
    const std::vector<Case> cases = {
        {"one byte more than expands", body.size() + 1, true},
        {"one byte less than expands", body.size() - 1, true},
        {"beyond the largest body", MaxTcpBodyLength + 1, true},
        {"compressed without a compressor", body.size(), false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.label);
        HostRig rig;
        if (c.withCompressor)
        {
            rig.config.compressor =
                std::make_shared<TcpMessageCompressor>(std::make_unique<Lz4Compressor>(), true);
        }
        auto host = rig.MakeHost("hub-01");
        host->UpdateEndpoints({hub01});
        host->Start();
        auto connection = rig.factory->Last();
        connection->Establish();
        auto frame = Frame(compressed);
        frame->numericOption = c.claimed;
        // The counters belong to the process and not to a host, and earlier cases have raised
        // them, so only the difference is checked.
        const std::uint64_t before = FrameErrorCounters::Get(FrameError::InvalidCompressedBody);
        connection->Deliver(std::move(frame));
        EXPECT_TRUE(rig.received.empty());
        EXPECT_EQ(FrameErrorCounters::Get(FrameError::InvalidCompressedBody), before + 1);
        // The frame is dropped and the connection is closed as well, so nothing further is taken
        // from that peer.
        EXPECT_EQ(connection->disconnects, 1);
    }
}

// A path that a by-name refresh drops takes its connection with it.
TEST(TcpHost, ByNameRefreshDisconnectsTheConnectionsOfDroppedPaths)
{
    HostRig rig;
    auto host = rig.MakeHost("hub-01", true);
    host->Start();
    // The answer creates a path and an attempt on it, which the test leaves unestablished.
    rig.lookups->lookups[0].answer({}, {Endpoint("10.1.2.3", 8910)});
    auto attempt = rig.factory->Last();
    ASSERT_TRUE(attempt);
    rig.RunTicks(); // gives up while the attempt is still under way
    ASSERT_EQ(rig.disconnectedFired, 1);

    // For a by-name host a reconnect asks for the addresses anew and drops the paths of the
    // earlier answer. The old attempt has to go with its path, or it could still connect with no
    // path to belong to.
    host->Reconnect();
    EXPECT_EQ(attempt->disconnects, 1);
    EXPECT_FALSE(attempt->HasCallbacks());
    // The first lookup was made by the start, the second by the reconnect.
    ASSERT_EQ(rig.lookups->lookups.size(), 2U);
}

TEST(TcpHost, AcceptedConnectionReplacingAnotherDisconnectsIt)
{
    HostRig rig;
    auto host = rig.MakeHost("10.9.9.9:5000");
    auto first = AcceptedPeer();
    auto second = AcceptedPeer();
    host->Start();
    host->AcceptConnection(first);
    first->Establish();
    host->AcceptConnection(second);
    EXPECT_EQ(first->disconnects, 1);
    // The callbacks are removed, so the close of the replaced connection cannot be mistaken for
    // the loss of the peer.
    EXPECT_FALSE(first->HasCallbacks());
    second->Establish();
    host->Send(Frame("over the new one"));
    ASSERT_TRUE(second->inFlight);
    EXPECT_EQ(BodyOf(*second->inFlight), "over the new one");
}

TEST(TcpMessageCompressor, BodiesThatDoNotShrinkAndTheDisabledCompressor)
{
    std::string noise(512, '\0');
    std::uint32_t state = 12345;
    for (char& byte : noise)
    {
        // A generator with a fixed seed: unsigned arithmetic wraps, so the noise is the same on
        // each run and platform.
        state = state * 1103515245U + 12345U;
        // Takes the top byte, because the low bits of such a generator repeat after a short period
        // and would make the noise compressible.
        byte = static_cast<char>(state >> 24);
    }
    TcpMessageCompressor compressor(std::make_unique<Lz4Compressor>(), true);
    auto frame = Frame(noise);
    // A body that would not get smaller is left as it was, with numericOption at zero, so the
    // receiver treats it as plain.
    EXPECT_FALSE(compressor.Compress(*frame));
    EXPECT_EQ(frame->numericOption, 0U);
    EXPECT_EQ(BodyOf(*frame), noise);
    // The total counts each body offered to an enabled compressor, 512 here. The other two count
    // only bodies that were really compressed, so they stay at zero.
    EXPECT_EQ(compressor.totalBytesOut, noise.size());
    EXPECT_EQ(compressor.compressedBytesOut, 0U);
    EXPECT_EQ(compressor.uncompressedBytesOut, 0U);

    const std::string body(1000, 'a');
    auto compressible = Frame(body);
    // Compressed while the flag is still set; the expansion further down needs this frame.
    ASSERT_TRUE(compressor.Compress(*compressible));
    compressor.enabled = false;
    auto plain = Frame(body);
    EXPECT_FALSE(compressor.Compress(*plain));
    // 512 + 1000 = 1512: the body offered while the compressor was disabled is not counted at all.
    EXPECT_EQ(compressor.totalBytesOut, noise.size() + body.size());
    // Expansion does not look at the flag.
    EXPECT_TRUE(compressor.Decompress(*compressible));
    EXPECT_EQ(BodyOf(*compressible), body);
    EXPECT_EQ(compressor.uncompressedBytesIn, body.size());
}

// The host drops a peer that sent a bad body while it holds its mutex; the disconnected slot, whose
// receiver takes the host manager's mutex, must still be fired without it.
TEST(TcpHost, RefusedPeerFiresDisconnectedWithoutTheHostsMutex)
{
    HostRig rig;
    auto host = rig.MakeHost("10.9.9.9:5000");
    bool unlocked = false;
    // Outlives the slot: with the mutex held further up, it completes only afterwards.
    std::future<bool> other;
    // Replaces the function the rig had set, so the count has to be raised here.
    host->disconnectedSlot.Set([&](TcpHost*) {
        ++rig.disconnectedFired;
        // HasPaths needs the host's mutex, so it serves as a probe. It has to run on another
        // thread, since the thread that fires the slot is the one that might be holding the mutex.
        other = std::async(std::launch::async, [&] { return host->HasPaths(); });
        // If the mutex were held during the call, the probe could not finish before this function
        // returns; the wait would run out and unlocked would stay false.
        unlocked = other.wait_for(std::chrono::seconds(1)) == std::future_status::ready;
    });
    auto accepted = AcceptedPeer();
    host->Start();
    host->AcceptConnection(accepted);
    accepted->Establish();
    auto frame = Frame("not compressed at all");
    // Marks the plain text as compressed with 100 bytes to come, so the host refuses the frame and
    // drops its only path.
    frame->numericOption = 100;
    accepted->Deliver(std::move(frame));
    EXPECT_EQ(accepted->disconnects, 1);
    EXPECT_EQ(rig.disconnectedFired, 1);
    EXPECT_TRUE(unlocked);
    // The function in the slot refers to locals of this test, so it is taken out before they are
    // destroyed.
    host->disconnectedSlot.Clear();
}

} // namespace
} // namespace TcpHostTestsLocal
