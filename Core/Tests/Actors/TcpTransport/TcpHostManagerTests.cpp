/*
 * Exercises the host manager's states, its table of hosts and its listener against fake
 * connections, with real loopback sockets only where a listener is needed. Each test builds a
 * ManagerRig, which hooks the manager's slots and the factory for accepted sockets and records
 * what comes through them. Without a listener, everything these tests check happens on the test's
 * own thread. With one, accepts arrive on the rig's runner thread, so the tests poll with
 * Eventually and share the recorded connections under the rig's mutex. A listening rig has to run
 * its context before a stop can complete, and its destructor sees to that for tests that end
 * early.
 */
#include "Actors/TcpTransport/HostTestDoubles.h"
#include "Actors/TcpTransport/TcpHostManager.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/Eventually.h"
#include "Common/LogCapture.h"
#include "Common/Proxy/Utils.h"
#include "Common/Unicode/ToValidUtf8.h"

#include <Poco/URI.h>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/system/system_error.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace TcpHostManagerTestsLocal {
namespace {

using State = TcpHostManager::State;

// The host rig's fakes under a manager; accepted sockets become fake peer connections named by
// the peer's address and port, as real accepted connections are. The I/O context runs only when
// the test starts it, so that a listener's stop can be kept from ever completing.
struct ManagerRig
{
    // The port counts only when listening is true; zero then lets the system pick a free one. The
    // factory and the slots capture this, so the rig has to stay where it was built.
    explicit ManagerRig(bool listening = false, std::uint16_t port = 0)
    {
        rig.config.defaultPort = 8910;
        // No reconnect tick interferes while the context runs.
        rig.config.reconnectInterval = std::chrono::hours(1);
        // Runs for each accepted socket, on the runner thread. The socket is kept in the rig and
        // not in the fake connection, so the client's end stays open until the rig goes.
        rig.config.acceptedConnectionFactory =
            [this](std::unique_ptr<boost::asio::ip::tcp::socket> socket, TcpMessageFactory&) {
                // Read before the socket is moved into the vector below; after that the local
                // pointer is null.
                const auto peer = socket->remote_endpoint();
                auto connection = std::make_shared<FakeConnection>(
                    RemoteTcpEndpoint{EndpointToString(peer), peer}, std::nullopt,
                    ConnectionOrigin::Remote);
                // Pairs with the lock in Accepted(), since the test's thread reads the vector
                // while accepts may still come in.
                std::lock_guard guard(mutex);
                sockets.push_back(std::move(socket));
                accepted.push_back(connection);
                return std::shared_ptr<TcpConnectionBase>(connection);
            };
        manager = listening ? std::make_shared<TcpHostManager>(
                                  rig.config, boost::asio::ip::tcp::endpoint(
                                                  boost::asio::ip::make_address("127.0.0.1"), port))
                            : std::make_shared<TcpHostManager>(rig.config);
        // The tests that read these two counts cause the events themselves, by Establish,
        // Disconnect or Stop, and read them afterwards on the same thread, so the counts take no
        // lock.
        manager->hostConnectedSlot.Set([this](TcpHost*) { ++connected; });
        manager->hostDisconnectedSlot.Set([this](TcpHost*) { ++disconnected; });
        // The message comes by reference to its owning pointer; moving it out makes the rig its
        // owner and leaves the caller's pointer null.
        manager->messageReceivedSlot.Set([this](const std::shared_ptr<TcpHost>& host,
                                                const RemoteTcpEndpoint&,
                                                std::unique_ptr<TcpMessage>& message) {
            std::lock_guard guard(mutex);
            receivedOn.push_back(host);
            received.push_back(std::move(message));
        });
    }

    ~ManagerRig()
    {
        // A test may end with the manager in any state, for instance after a failed ASSERT. The
        // context has to run before Stop, because a listener's stop completes on it and Stop would
        // otherwise sit out its whole wait.
        if (manager->GetState() != State::Stopped)
        {
            RunContext();
            try
            {
                // Stop throws when a stop is already in progress. An exception leaving a
                // destructor would end the test program, so it goes no further than here.
                manager->Stop();
            }
            catch (const std::exception&)
            {}
        }
        if (runner.joinable())
        {
            // Without the work guard and with the context stopped, run() returns even if handlers
            // are still queued. The join is required: destroying a joinable std::thread terminates
            // the process.
            work.reset();
            rig.context.stop();
            runner.join();
        }
    }

    void RunContext()
    {
        // Starts the runner at most once, so the destructor can call this whether or not the test
        // did.
        if (!runner.joinable())
        {
            runner = std::thread([this] { rig.context.run(); });
        }
    }

    // A client that connects to the listener and stays connected.
    void ConnectClient()
    {
        // The connect is synchronous, so it succeeds although nothing runs clientContext.
        // GetListenEndpoint throws unless the manager is started, so this comes after Start.
        auto socket = std::make_unique<boost::asio::ip::tcp::socket>(clientContext);
        socket->connect(manager->GetListenEndpoint());
        clients.push_back(std::move(socket));
    }

    std::vector<std::shared_ptr<FakeConnection>> Accepted()
    {
        // Returns a copy, which the caller can walk without the lock while further accepts append
        // to the original.
        std::lock_guard guard(mutex);
        return accepted;
    }

    std::size_t HostCount() { return manager->GetHostsInfo()->size(); }

    // Declared first and so destroyed last: the work guard and the manager below depend on its
    // context and configuration.
    HostRig rig;
    std::shared_ptr<TcpHostManager> manager;
    // Keeps run() from returning while nothing is pending, as when a test calls RunContext before
    // it starts the manager.
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{
        rig.context.get_executor()};
    std::thread runner;
    boost::asio::io_context clientContext;
    std::vector<std::unique_ptr<boost::asio::ip::tcp::socket>> clients;
    std::mutex mutex;
    std::vector<std::unique_ptr<boost::asio::ip::tcp::socket>> sockets;
    std::vector<std::shared_ptr<FakeConnection>> accepted;
    std::vector<std::shared_ptr<TcpHost>> receivedOn;
    std::vector<std::unique_ptr<TcpMessage>> received;
    int connected = 0;
    int disconnected = 0;
};

TEST(TcpHostManagerTests, WithoutListenerStartsAndStopsAtOnceAndLogsOnlyChanges)
{
    LogCapture log("Tcp.HostManager");
    ManagerRig rig;
    const std::string noListener = "The host manager does not accept incoming connections.";
    // With no listener the text is the same before the start, while started and after the stop; a
    // listening manager gives a different one when it is not started.
    EXPECT_EQ(InvalidStateTextOf([&] { rig.manager->GetListenEndpoint(); }), noListener);

    rig.manager->Start();
    // Starting a started manager is a silent no-op: both counts below stay at one after two calls.
    rig.manager->Start();
    EXPECT_EQ(rig.manager->GetState(), State::Started);
    EXPECT_EQ(log.Count(LogLevel::Debug, "Starting..."), 1u);
    EXPECT_EQ(log.Count(LogLevel::Debug, "Started."), 1u);
    EXPECT_EQ(InvalidStateTextOf([&] { rig.manager->GetListenEndpoint(); }), noListener);

    rig.manager->Stop();
    EXPECT_EQ(rig.manager->GetState(), State::Stopped);
    EXPECT_EQ(log.Count(LogLevel::Debug, "Stopping..."), 1u);
    EXPECT_EQ(log.Count(LogLevel::Debug, "Stopped."), 1u);
    log.Clear();
    // The log was cleared just before, so any record found now could come only from this second
    // stop, which has to change nothing.
    rig.manager->Stop();
    EXPECT_TRUE(log.GetRecords().empty());
    EXPECT_EQ(InvalidStateTextOf([&] { rig.manager->GetListenEndpoint(); }), noListener);

    // Stopped is not a final state; the same manager can be started again.
    rig.manager->Start();
    EXPECT_EQ(rig.manager->GetState(), State::Started);
}

TEST(TcpHostManagerTests, ListenerOnPortZeroGivesTheBoundPortOnlyWhileStarted)
{
    ManagerRig rig(true);
    // The runner is needed both to accept the client and to let Stop finish in this test.
    rig.RunContext();
    const std::string notStarted =
        "Host manager must be started before getting the listen endpoint.";
    EXPECT_EQ(InvalidStateTextOf([&] { rig.manager->GetListenEndpoint(); }), notStarted);

    rig.manager->Start();
    const auto bound = rig.manager->GetListenEndpoint();
    // The manager was given port zero, so any other number shows that the endpoint is read from
    // the bound socket and not from the configuration.
    EXPECT_NE(bound.port(), 0);
    rig.ConnectClient();
    // The accept is handled on the runner thread, so the host appears some time after connect has
    // returned.
    ASSERT_TRUE(Eventually([&] { return rig.HostCount() == 1; }));

    rig.manager->Stop();
    EXPECT_EQ(rig.manager->GetState(), State::Stopped);
    EXPECT_EQ(InvalidStateTextOf([&] { rig.manager->GetListenEndpoint(); }), notStarted);

    // Start, stop, start: the listener listens again and accepts again.
    rig.manager->Start();
    rig.ConnectClient();
    // The rig keeps accepted connections across stops: one from the first run and one from the
    // second make two.
    EXPECT_TRUE(Eventually([&] { return rig.Accepted().size() == 2; }));
}

TEST(TcpHostManagerTests, ListenerThatCannotBindLeavesTheManagerStartingUntilStopped)
{
    ManagerRig first(true);
    first.RunContext();
    first.manager->Start();
    // Asks for the very port that the first manager holds while it is started, so the second bind
    // has to fail.
    ManagerRig second(true, first.manager->GetListenEndpoint().port());
    second.RunContext();

    EXPECT_THROW(second.manager->Start(), boost::system::system_error);
    // The state has already moved to Starting when the bind throws, and it is not rolled back.
    EXPECT_EQ(second.manager->GetState(), State::Starting);
    // The text carries the state's number, 1 for Starting. A retry is refused until the manager
    // has been stopped.
    EXPECT_EQ(InvalidStateTextOf([&] { second.manager->Start(); }),
              "Cannot start while in 1 state");
    // Stop has to be accepted in Starting as well, since it is the way out after a failed start.
    second.manager->Stop();
    EXPECT_EQ(second.manager->GetState(), State::Stopped);
}

// The listener's stop runs on the I/O context, which nothing runs here until the wait is over.
void ExpectStopThatNeverCompletes(std::chrono::milliseconds wait)
{
    LogCapture log("Tcp.HostManager");
    ManagerRig rig(true);
    // Set before Stop, the call that this wait bounds.
    rig.manager->SetListenerStopWait(wait);
    rig.manager->Start();

    const auto before = std::chrono::steady_clock::now();
    rig.manager->Stop();
    // Only the lower bound is checked, since a busy machine may take longer than the wait.
    EXPECT_GE(std::chrono::steady_clock::now() - before, wait);
    EXPECT_EQ(log.Count(LogLevel::Fatal, "Timed out while stopping TCP listener"), 1u);
    // The timeout is logged and Stop returns without throwing, but the manager stays in Stopping,
    // number 3 in the text below. Neither a start nor another stop is accepted there.
    EXPECT_EQ(rig.manager->GetState(), State::Stopping);
    EXPECT_EQ(InvalidStateTextOf([&] { rig.manager->Start(); }), "Cannot start while in 3 state");
    EXPECT_EQ(InvalidStateTextOf([&] { rig.manager->Stop(); }), "Stop already in progress");

    // The completion that arrives late ends the stop.
    rig.RunContext();
    // The listener's stop was queued by Stop and runs only now, on the runner thread, so the
    // change of state has to be polled for.
    ASSERT_TRUE(Eventually([&] { return rig.manager->GetState() == State::Stopped; }));
    rig.manager->Start();
    EXPECT_EQ(rig.manager->GetState(), State::Started);
}

TEST(TcpHostManagerTests, ListenerStopThatNeverCompletesTimesOut)
{
    ExpectStopThatNeverCompletes(std::chrono::milliseconds(200));
}

// The wait of a real transport: 30 seconds.
TEST(TcpHostManagerTests, DISABLED_ListenerStopThatNeverCompletesTimesOutAfterThirtySeconds)
{
    // GoogleTest skips a test whose name begins with DISABLED_ unless told to run such tests as
    // well, so a normal run does not spend this half minute.
    ExpectStopThatNeverCompletes(std::chrono::seconds(30));
}

TEST(TcpHostManagerTests, RegisteredAddressesTakeTheDefaultPortWhenTheyNameNone)
{
    struct Case
    {
        std::string text;
        boost::asio::ip::tcp::endpoint endpoint;
    };
    const std::vector<Case> cases = {
        {"10.1.2.3", Endpoint("10.1.2.3", 8910)},   {"10.1.2.3:9000", Endpoint("10.1.2.3", 9000)},
        {"10.1.2.3:0", Endpoint("10.1.2.3", 8910)}, {"[::1]", Endpoint("::1", 8910)},
        {"[::1]:9001", Endpoint("::1", 9001)},
    };
    for (const Case& item : cases)
    {
        SCOPED_TRACE(item.text);
        // A new rig for each case, so that Last() can return only the connection of that case. The
        // manager is started first because a registration connects at once only then.
        ManagerRig rig;
        rig.manager->Start();
        rig.manager->RegisterHost("hub-01", {item.text}, "hub.example");
        const auto made = rig.rig.factory->Last();
        ASSERT_NE(made, nullptr);
        EXPECT_EQ(made->remote.endpoint, item.endpoint);
    }
}

TEST(TcpHostManagerTests, MalformedAddressChangesNothing)
{
    ManagerRig rig;
    rig.manager->Start();
    // An empty text must not stand for this machine (0.0.0.0 and the default port).
    for (const std::string text : {"hub.example", "10.1.2", "::1", "10.1.2.3:99999", "[::1", ""})
    {
        SCOPED_TRACE(text);
        // The list begins with a valid address, so a registration that applied addresses as it
        // parsed them would leave a host behind. All have to be parsed before anything changes.
        EXPECT_ANY_THROW(rig.manager->RegisterHost("hub-01", {"10.1.2.3", text}, "hub"));
        EXPECT_EQ(rig.HostCount(), 0u);
    }
    // The manager is started, so a host registered by any of the six texts would have tried to
    // connect.
    EXPECT_TRUE(rig.rig.factory->Made().empty());
}

TEST(TcpHostManagerTests, RegistrationWithoutAddressesReachesThePeerByNameUntilAddressesCome)
{
    ManagerRig rig;
    const auto byName = rig.manager->RegisterHost("hub-01", {}, "hub.example");
    // An empty address list is valid and marks the host as reached by name.
    EXPECT_TRUE(byName->byName);
    const auto addressed = rig.manager->RegisterHost("hub-01", {"10.1.2.3"}, "hub.example");
    // The entry is updated in place: callers that already hold the host see the addresses arrive
    // in the same object.
    EXPECT_EQ(addressed, byName);
    EXPECT_FALSE(addressed->byName);
    EXPECT_EQ(rig.HostCount(), 1u);
}

TEST(TcpHostManagerTests, ActorAddressesAndRegistrationsMeetOnOneKey)
{
    ManagerRig rig;
    const auto hub = rig.manager->RegisterHost("hub-01", {"10.1.2.3"}, "hub.example");
    // The lookup finds the registered host, and asking by actor address does not turn it back into
    // a by-name one.
    EXPECT_EQ(rig.manager->GetHost(Poco::URI("actor.tcp://hub-01/F/S")), hub);
    EXPECT_FALSE(hub->byName);

    struct Case
    {
        std::string address;
        std::string key;
    };
    const std::vector<Case> cases = {
        {"actor.tcp://peer/F/S", "peer"},
        {"actor.tcp://Other/F/S", "other"},
        {"actor.tcp://User@Other/F/S", "user@other"},
        {"actor.tcp://peer:9000/F/S", "peer:9000"},
        {"actor.tcp://user@peer:9000/F/S", "user@peer:9000"},
        {"actor.tcp://[::1]:9000/F/S", "[::1]:9000"},
        {"actor.tcp://10.1.2.3:8910/F/S", "10.1.2.3:8910"},
    };
    for (const Case& item : cases)
    {
        SCOPED_TRACE(item.address);
        // An address whose key is unknown makes a by-name host at once, so a lookup yields a host
        // before any registration.
        const auto placeholder = rig.manager->GetHost(Poco::URI(item.address));
        EXPECT_EQ(placeholder->GetName(), item.key);
        EXPECT_TRUE(placeholder->byName);
        // A second lookup must find the placeholder and not make another, or messages for one peer
        // would spread over two hosts.
        EXPECT_EQ(rig.manager->GetHost(Poco::URI(item.address)), placeholder);
        // The registration of that key fills the placeholder in.
        EXPECT_EQ(rig.manager->RegisterHost(item.key, {"10.9.9.9"}, "peer"), placeholder);
        EXPECT_FALSE(placeholder->byName);
    }
}

TEST(TcpHostManagerTests, KeysAreMadeValidUtf8AndCompareCaseInsensitively)
{
    ManagerRig rig;
    // The byte FF occurs in no valid UTF-8 text, so the name has to be changed before it is
    // stored.
    const auto invalid = rig.manager->RegisterHost("hub\xFF", {}, "hub");
    EXPECT_EQ(invalid->GetName(), ToValidUtf8("hub\xFF"));
    EXPECT_NE(invalid->GetName(), "hub\xFF");
    // The same raw name is converted in the same way each time and so meets the entry it made
    // before.
    EXPECT_EQ(rig.manager->RegisterHost("hub\xFF", {}, "hub"), invalid);

    // The URI parser lower-cases an address's host: an upper-case hub id must still reach the
    // one host its registration made.
    const std::string hubId = "5B1E0A3C-9D2F-4C11-8E7A-0F6D2B9C4A10";
    const auto upper = rig.manager->RegisterHost(hubId, {"10.1.2.3"}, "hub");
    EXPECT_EQ(rig.manager->GetHost(Poco::URI("actor.tcp://" + hubId + "/F/S")), upper);
    EXPECT_EQ(rig.manager->RegisterHost("5b1e0a3c-9d2f-4c11-8e7a-0f6d2b9c4a10", {}, "hub"), upper);
    // Deregistration takes the key as stored.
    LogCapture log("Tcp.HostManager");
    // The raw name equals no stored key, so nothing is removed or logged: the converted hub and
    // the upper-case one both remain, which makes two.
    rig.manager->DeregisterHost("hub\xFF");
    EXPECT_EQ(rig.HostCount(), 2u);
    EXPECT_TRUE(log.GetRecords().empty());
    rig.manager->DeregisterHost(ToValidUtf8("hub\xFF"));
    EXPECT_EQ(rig.HostCount(), 1u);
    // Case does not matter here either, so the id in its registered form removes the entry.
    rig.manager->DeregisterHost(hubId);
    EXPECT_EQ(rig.HostCount(), 0u);
    EXPECT_TRUE(log.Contains(LogLevel::Debug, "Remote host "));
}

TEST(TcpHostManagerTests, HostsStartWithTheManagerAndKeepTheirEntriesAcrossStops)
{
    ManagerRig rig;
    const auto early = rig.manager->RegisterHost("early", {"10.1.2.3"}, "early");
    // Registering with a manager that is not started records the host and sets its slots but makes
    // no connection.
    EXPECT_TRUE(rig.rig.factory->Made().empty());
    EXPECT_TRUE(early->connectedSlot.IsSet());

    rig.manager->Start();
    ASSERT_EQ(rig.rig.factory->Made().size(), 1u);
    rig.manager->RegisterHost("late", {"10.1.2.4"}, "late");
    ASSERT_EQ(rig.rig.factory->Made().size(), 2u);
    // The first connection belongs to the early host, which was the only one when the manager
    // started.
    rig.rig.factory->Made()[0]->Establish();
    EXPECT_EQ(rig.connected, 1);

    rig.manager->Stop();
    // Both hosts report the stop: the early one was connected and the late one was still trying to
    // connect.
    EXPECT_EQ(rig.disconnected, 2);
    EXPECT_EQ(rig.HostCount(), 2u);
    // A stopped host has its slots cleared while its entry stays; the next start has to set them
    // again, or its events would go nowhere.
    EXPECT_FALSE(early->connectedSlot.IsSet());
    EXPECT_FALSE(early->disconnectedSlot.IsSet());
    EXPECT_FALSE(early->messageSlot.IsSet());

    rig.manager->Start();
    EXPECT_TRUE(early->connectedSlot.IsSet());
    // The fakes made so far are counted over both runs: two hosts, each connected twice, give
    // four.
    EXPECT_EQ(rig.rig.factory->Made().size(), 4u);
}

TEST(TcpHostManagerTests, DeregisteredHostIsStoppedAndReplacedByAFreshOne)
{
    ManagerRig rig;
    rig.manager->Start();
    const auto old = rig.manager->GetHost(Poco::URI("actor.tcp://hub-01/F/S"));
    rig.manager->DeregisterHost("hub-01");
    EXPECT_EQ(rig.HostCount(), 0u);
    EXPECT_FALSE(old->HasPaths());
    EXPECT_FALSE(old->disconnectedSlot.IsSet());
    // The test still holds the old host, so its memory cannot be reused and the pointers differ
    // only if a new host was made.
    EXPECT_NE(rig.manager->GetHost(Poco::URI("actor.tcp://hub-01/F/S")), old);
}

TEST(TcpHostManagerTests, EachAcceptedConnectionGetsAHostThatLeavesWhenItCloses)
{
    ManagerRig rig(true);
    rig.RunContext();
    rig.manager->Start();
    rig.ConnectClient();
    rig.ConnectClient();
    // Once both hosts are in the table, both factory calls are over, so the copy taken next holds
    // two connections.
    ASSERT_TRUE(Eventually([&] { return rig.HostCount() == 2; }));
    const auto accepted = rig.Accepted();
    ASSERT_EQ(accepted.size(), 2u);
    // Both clients are open at once from the same address, so their ports differ, and with them
    // the names that key the two hosts.
    EXPECT_NE(accepted[0]->remote.name, accepted[1]->remote.name);
    EXPECT_EQ(accepted[0]->acceptedStarts, 1);

    // A message names the host it came on: the sender of an answer is bound to it.
    accepted[0]->Establish();
    EXPECT_EQ(rig.connected, 1);
    accepted[0]->Deliver(std::make_unique<TcpActorMessage>());
    {
        // The message slot fills these vectors under the same mutex.
        std::lock_guard guard(rig.mutex);
        ASSERT_EQ(rig.receivedOn.size(), 1u);
        EXPECT_EQ(rig.receivedOn[0]->GetName(), accepted[0]->remote.name);
        EXPECT_NE(rig.received[0], nullptr);
    }

    // The close is reported and the host leaves the table within this call, so no polling is
    // needed. The one entry left has to be that of the other client.
    accepted[0]->Disconnect();
    EXPECT_EQ(rig.disconnected, 1);
    ASSERT_EQ(rig.HostCount(), 1u);
    EXPECT_EQ(rig.manager->GetHostsInfo()->at(0).hostname, accepted[1]->remote.name);
}

} // namespace
} // namespace TcpHostManagerTestsLocal
