/*
 * Tests TcpActorTransport on three levels. DeliveryRig hands frames straight to the receive
 * handler and looks at which root actor got them; FakeWire runs a started transport over fake
 * connections, so a test can see the frame in flight and finish the send itself; TlsHubAndClient
 * joins two actor systems over real loopback TLS. Work on the I/O or actor threads is waited for
 * with RunUntilIdle, Eventually or a future before anything is checked. Log lines are checked
 * through a LogCapture that has to exist before the action that writes them.
 */
#include "Actors/ActorSystem.h"
#include "Actors/ExternalQuery.h"
#include "Actors/ProtoBufSerializer.h"
#include "Actors/ResumableActor.h"
#include "Actors/TcpTransport/HostTestDoubles.h"
#include "Actors/TcpTransport/RecycleHostAddressMessage.h"
#include "Actors/TcpTransport/TcpActorMessage.h"
#include "Actors/TcpTransport/TcpActorRef.h"
#include "Actors/TcpTransport/TcpActorTransport.h"
#include "Actors/TcpTransport/TcpMessageCompressor.h"
#include "Actors/ThreadPoolDispatcher.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/Compression/Lz4Compressor.h"
#include "Common/Eventually.h"
#include "Common/LogCapture.h"
#include "Common/Profile/EventTracerManager.h"
#include "Common/Proxy/Utils.h"
#include "Service/ServiceBase/ServiceMessages.h"
#include "Support/Actors/TestActorSystem.h"
#include "Support/Hub/HubTestCertificates.h"
#include "Support/Service/CallFailure.h"
#include "Support/Service/ProbeProxy.h"
#include "Support/Service/ScriptedService.h"

#include <Poco/URI.h>
#include <boost/asio/connect.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace TcpActorTransportTestsLocal {
namespace {

using boost::asio::ip::tcp;

// The constructor arguments that the tests vary. It can only be moved, because it owns the TLS
// factory. Without a listen endpoint the transport only connects outwards and reports no local
// addresses.
struct TransportOptions
{
    ActorSystem* system = nullptr;
    std::unique_ptr<SecureContextFactory> tls = std::make_unique<NullTlsFactory>();
    TcpHostConfig::ConnectionFactory connectionFactory;
    std::optional<tcp::endpoint> listen;
    std::string proxySetting;
};

// Takes the options by value and moves the TLS and connection factories out of them, so each call
// needs options of its own.
std::shared_ptr<TcpActorTransport> MakeTransport(TransportOptions options)
{
    return std::make_shared<TcpActorTransport>(
        options.system, std::make_shared<ProtoBufSerializer>(), std::move(options.tls),
        std::make_unique<TcpActorMessageFactory>(), options.proxySetting, 8910, "actor.tcp",
        nullptr, nullptr, nullptr, std::move(options.connectionFactory), "Tcp", options.listen);
}

// Whether a TCP connection to the endpoint is accepted.
bool Reachable(const tcp::endpoint& endpoint)
{
    // Connects synchronously with an error code, so a refused connection gives false instead of an
    // exception. The socket closes on return, leaving only a short-lived connection at the
    // listener.
    boost::asio::io_context context;
    tcp::socket socket(context);
    boost::system::error_code error;
    socket.connect(endpoint, error);
    return !error;
}

TEST(TcpActorTransportTests, StartStopStartBuildsEverythingAnew)
{
    const tcp::endpoint loopback(boost::asio::ip::make_address("127.0.0.1"), 0);
    TransportOptions options;
    options.listen = loopback;
    auto transport = MakeTransport(std::move(options));

    // Stopping a transport that never started must do no harm. Until the first start, asking for
    // the endpoint or registering a host throws, while GetActor just returns null.
    transport->Stop();
    EXPECT_EQ(InvalidStateTextOf([&] { transport->GetLocalEndpoint(); }),
              "Manager is not initialized yet");
    EXPECT_EQ(InvalidStateTextOf([&] { transport->RegisterHost("hub", {}, "hub"); }),
              "Manager is not initialized yet");
    EXPECT_EQ(transport->GetActor(Poco::URI("actor.tcp://hub/Svc")), nullptr);

    LogCapture capture("Tcp");
    transport->Start();
    EXPECT_TRUE(capture.Contains(LogLevel::Info, "Starting TcpTransport with 1 thread(s)"));
    const tcp::endpoint first = transport->GetLocalEndpoint();
    // Port 0 in the options lets the system pick a free port; the transport must report the one
    // picked, not the 0 it was given.
    ASSERT_NE(first.port(), 0);
    EXPECT_EQ(transport->GetLocalAddresses(),
              std::vector<std::string>{"127.0.0.1:" + std::to_string(first.port())});
    // A second Start on a running transport must change nothing: the endpoint stays the same and
    // the start line is still counted once.
    transport->Start();
    EXPECT_EQ(transport->GetLocalEndpoint(), first);
    EXPECT_EQ(capture.Count(LogLevel::Info, "Starting TcpTransport with 1 thread(s)"), 1U);
    EXPECT_TRUE(Reachable(first));

    transport->Stop();
    EXPECT_EQ(InvalidStateTextOf([&] { transport->GetLocalEndpoint(); }),
              "Manager is not initialized yet");
    EXPECT_FALSE(Reachable(first));

    transport->Start();
    // The endpoint is asked for again because each start binds port 0 anew and may get another
    // port than the first time.
    EXPECT_TRUE(Reachable(transport->GetLocalEndpoint()));
    EXPECT_NE(transport->GetActor(Poco::URI("actor.tcp://hub/Svc")), nullptr);
    transport->Stop();

    auto outgoingOnly = MakeTransport({});
    outgoingOnly->Start();
    EXPECT_TRUE(outgoingOnly->GetLocalAddresses().empty());

    // On the any-address: one entry per interface address, loopback left out.
    TransportOptions any;
    any.listen = tcp::endpoint(boost::asio::ip::address_v4::any(), 0);
    auto everywhere = MakeTransport(std::move(any));
    everywhere->Start();
    const std::string port = ":" + std::to_string(everywhere->GetLocalEndpoint().port());
    // A machine without any interface besides loopback gives an empty list, and then the loop
    // checks nothing. The any-address is an IPv4 one, so no entry may have the brackets of an IPv6
    // address.
    for (const std::string& address : everywhere->GetLocalAddresses())
    {
        EXPECT_TRUE(address.ends_with(port)) << address;
        EXPECT_NE(address, "127.0.0.1" + port);
        EXPECT_EQ(address.find('['), std::string::npos) << address;
    }
}

TEST(TcpActorTransportTests, StartThatCannotListenLeavesTheTransportAbleToStartAgain)
{
    TransportOptions first;
    first.listen = tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0);
    auto holder = MakeTransport(std::move(first));
    holder->Start();
    // The holder keeps this port bound, which makes the start of the second transport fail.
    const tcp::endpoint taken = holder->GetLocalEndpoint();

    TransportOptions second;
    second.listen = taken;
    auto transport = MakeTransport(std::move(second));
    EXPECT_ANY_THROW(transport->Start());
    // A failed start has to leave the transport in the stopped state. If it counted as running,
    // the Start below would be taken for a repeated one, do nothing, and never listen.
    EXPECT_EQ(InvalidStateTextOf([&] { transport->GetLocalEndpoint(); }),
              "Manager is not initialized yet");

    holder->Stop();
    transport->Start();
    EXPECT_EQ(transport->GetLocalEndpoint(), taken);
}

// A root actor that keeps every message it receives, for the test thread to look at.
struct Inbox
{
    // Messages are added on the thread that runs the actor. Tests that read the vector directly do
    // so after Deliver has run the system until idle.
    std::mutex mutex;
    std::vector<std::unique_ptr<Message>> messages;

    std::size_t Size()
    {
        std::lock_guard guard(mutex);
        return messages.size();
    }
};

// Takes over each message and keeps it in the shared inbox, so a test can still inspect the
// message, and the sender it names, after the actor has handled it.
class RecordingActor : public ResumableActor
{
public:
    explicit RecordingActor(std::shared_ptr<Inbox> inbox)
        : inbox(std::move(inbox))
    {}

    void OnReceive(std::unique_ptr<Message> message) override
    {
        std::lock_guard guard(inbox->mutex);
        inbox->messages.push_back(std::move(message));
    }

private:
    std::shared_ptr<Inbox> inbox;
};

// A transport of another scheme that counts the addresses asked of it.
class CountingTransport : public Transport
{
public:
    void Start() override {}
    void Stop() override {}
    std::string GetScheme() const override { return "actor.direct"; }
    ActorRef GetActor(const Poco::URI&) override
    {
        // The null result looks like an unknown actor, so the counter is the only sign that an
        // incoming frame's target was passed on to another transport.
        ++asked;
        return nullptr;
    }
    int asked = 0;
};

// The id tells the requests of a test apart; the caller may set further fields before sending it.
std::unique_ptr<RequestMessage> MakeRequest(std::uint64_t id)
{
    auto request = std::make_unique<RequestMessage>();
    request->GetContent().set_request_id(id);
    request->GetContent().set_client_major(3);
    request->GetContent().set_client_minor(7);
    return request;
}

std::unique_ptr<TcpMessage> FrameOf(const Message& message, const std::string& sender,
                                    const std::string& target)
{
    ProtoBufSerializer serializer;
    return MakeTcpActorMessage(serializer, &message, sender, target);
}

// The transport of a TestActorSystem with the root actors "Svc" and "F/S", and a host of the
// host rig that frames arrive on: its one connection is established, so what goes back over the
// host can be seen on it.
struct DeliveryRig
{
    DeliveryRig()
    {
        for (const char* name : {"Svc", "F/S"})
        {
            auto& inbox = inboxes[name];
            inbox = std::make_shared<Inbox>();
            // The local name is a reference into the map, but the capture copies the shared
            // pointer, so the actor and the map share one inbox.
            system.CreateActorOf(&system.GetDispatcher(), name,
                                 [inbox] { return std::make_unique<RecordingActor>(inbox); });
        }
        system.RegisterTransport(direct);
        TransportOptions options;
        options.system = &system;
        transport = MakeTransport(std::move(options));
        system.RegisterTransport(transport);

        // This host belongs to the host rig and not to the transport. The transport's own host
        // list therefore stays empty, and any entry there means that a delivery or an answer
        // opened a way of its own.
        arrivalHost = rig.MakeHost("10.0.0.5:8910");
        arrivalHost->UpdateEndpoints({{"10.0.0.5:8910", Endpoint("10.0.0.5", 8910)}});
        arrivalHost->Start();
        rig.factory->Last()->Establish();
    }

    ~DeliveryRig()
    {
        // A test may have stopped and released the host already, hence the check for null.
        if (arrivalHost)
        {
            arrivalHost->Stop();
        }
    }

    // Stands in for the network: calls the receive handler directly as if the frame had come from
    // the arrival host, then runs the system until idle, so the inboxes can be checked as soon as
    // it returns.
    void Deliver(std::unique_ptr<TcpMessage> frame)
    {
        const RemoteTcpEndpoint endpoint{"10.0.0.5:8910", Endpoint("10.0.0.5", 8910)};
        transport->OnMessageReceivedHandler(arrivalHost, endpoint, frame);
        system.RunUntilIdle();
    }

    std::size_t TotalReceived()
    {
        std::size_t total = 0;
        for (auto& [name, inbox] : inboxes)
        {
            total += inbox->Size();
        }
        return total;
    }

    // Declared first and so destroyed last: the transport, which holds a plain pointer to the
    // system, and the host are gone by then.
    TestActorSystem system;
    std::map<std::string, std::shared_ptr<Inbox>> inboxes;
    std::shared_ptr<CountingTransport> direct = std::make_shared<CountingTransport>();
    std::shared_ptr<TcpActorTransport> transport;
    HostRig rig;
    std::shared_ptr<TcpHost> arrivalHost;
};

TEST(TcpActorTransportTests, FramesReachOnlyTheLocalRootActorTheirTargetNames)
{
    struct Case
    {
        std::string target;
        // Empty: dropped with the "No actor with name" line.
        std::string receiver;
        std::string warning;
    };
    // A target is a root actor's name with at most one leading slash taken off, so "/F/S" finds
    // "F/S". A blank is removed with a warning, which turns "/S vc" into "Svc", whereas control
    // characters are not removed and find nobody. Full addresses find nobody either, even when
    // their path names a local actor. The last literal is split because c is a hex digit and would
    // otherwise become part of the escape.
    const std::vector<Case> cases = {
        {"/Svc", "Svc", ""},
        {"Svc", "Svc", ""},
        {"/F/S", "F/S", ""},
        {"/S vc", "Svc", "Received actor name that contains a whitespace: /S vc"},
        {"/Nobody", "", ""},
        {"", "", ""},
        {"actor.direct://local/Svc", "", ""},
        {"actor.tcp://10.0.0.5/Svc", "", ""},
        {"x:Svc", "", ""},
        {"/Svc\n", "", ""},
        {std::string("/S\x01vc"), "", ""},
        {"/Sv\x7f"
         "c",
         "", ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.target);
        // A new rig for each case, so that the counts start from zero.
        DeliveryRig rig;
        LogCapture capture("Tcp");
        rig.Deliver(FrameOf(*MakeRequest(1), "", c.target));
        if (c.receiver.empty())
        {
            EXPECT_EQ(rig.TotalReceived(), 0U);
            EXPECT_TRUE(capture.Contains(LogLevel::Debug, "No actor with name "));
        }
        else
        {
            EXPECT_EQ(rig.inboxes[c.receiver]->Size(), 1U);
            EXPECT_EQ(rig.TotalReceived(), 1U);
        }
        if (!c.warning.empty())
        {
            EXPECT_TRUE(capture.Contains(LogLevel::Warning, c.warning));
        }
        // Whatever the target says, a frame from the network must not make the system look up
        // another transport or open a host.
        EXPECT_EQ(rig.direct->asked, 0);
        EXPECT_TRUE(rig.transport->GetHostsInfo()->empty());
    }
}

TEST(TcpActorTransportTests, FramesThatGiveNoMessageAreDroppedWithTheirReason)
{
    struct Case
    {
        std::string name;
        // A function and not a frame, because the cases are copied out of an initializer list and
        // a unique_ptr cannot be copied.
        std::function<std::unique_ptr<TcpMessage>()> frame;
        std::string line;
    };
    const std::vector<Case> cases = {
        {"body that does not parse",
         [] {
             auto frame = FrameOf(*MakeRequest(1), "/Proxy", "/Svc");
             auto garbage = std::make_unique<MutableBuffer>(3);
             // In a protobuf varint the high bit says that another byte follows. With three bytes
             // of 0xff the first tag never ends, so the parse fails. The length is changed along
             // with the buffer so that the two still agree.
             std::memset(garbage->GetData(), 0xff, 3);
             frame->bodyBuffer = std::move(garbage);
             frame->bodyLength = 3;
             return frame;
         },
         "Unable to convert the incoming message from 10.0.0.5:8910"},
        {"type nobody registered",
         [] {
             auto frame = FrameOf(*MakeRequest(1), "/Proxy", "/Svc");
             // The body stays a valid request, so the type lookup is the only thing that can fail
             // here.
             frame->messageType = 999;
             return frame;
         },
         "Unable to convert the incoming message from 10.0.0.5:8910"},
        {"frame of another kind", [] { return std::unique_ptr<TcpMessage>(); },
         "Expected TCP Message!"},
    };
    // The null frame of the last case takes another path than the two conversion failures and must
    // be dropped with its own line, without being dereferenced.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        DeliveryRig rig;
        LogCapture capture("Tcp");
        rig.Deliver(c.frame());
        EXPECT_EQ(rig.TotalReceived(), 0U);
        EXPECT_TRUE(capture.Contains(LogLevel::Error, c.line));
    }
}

// A peer that keeps sending frames that give no message gets one line, not one per frame.
TEST(TcpActorTransportTests, UnreadableFramesFromAPeerAreLoggedOnce)
{
    DeliveryRig rig;
    LogCapture capture("Tcp");
    for (int i = 0; i < 30; ++i)
    {
        auto frame = FrameOf(*MakeRequest(1), "/Proxy", "/Svc");
        frame->messageType = 999;
        rig.Deliver(std::move(frame));
    }
    std::size_t lines = 0;
    for (const LogCapture::Record& record : capture.GetRecords())
    {
        // Matched by its start, since the peer's address follows. Thirty frames from one address
        // must leave a count of 1.
        lines += record.text.starts_with("Unable to convert the incoming message from") ? 1 : 0;
    }
    EXPECT_EQ(lines, 1u);
    EXPECT_EQ(rig.TotalReceived(), 0U);
}

TEST(TcpActorTransportTests, SenderIsBoundToTheArrivalHostAndAnswersGoBackOverIt)
{
    DeliveryRig rig;
    // Tracing has to be on before the first delivery, as the dump below is expected to show both
    // the delivery and the answer.
    EventTracerManager::Enable();
    EventTracerManager::StartTracer("transport");
    rig.Deliver(FrameOf(*MakeRequest(1), "", "/Svc"));
    rig.Deliver(FrameOf(*MakeRequest(2), "/Proxy", "/Svc"));
    auto& messages = rig.inboxes["Svc"]->messages;
    ASSERT_EQ(messages.size(), 2U);
    // An empty sender address gives no sender at all, not a reference to the bare host.
    EXPECT_EQ(dynamic_cast<RequestMessage&>(*messages[0]).GetSender(), nullptr);
    const ActorRef sender = dynamic_cast<RequestMessage&>(*messages[1]).GetSender();
    ASSERT_NE(sender, nullptr);
    // The name is put together from the scheme, the name of the endpoint the frame arrived from
    // and the sender path in the frame.
    EXPECT_EQ(sender->GetName(), "actor.tcp://10.0.0.5:8910/Proxy");
    EXPECT_EQ(sender->GetState(), RemoteActorState);

    auto response = std::make_unique<ResponseMessage>();
    response->GetContent().set_request_id(2);
    sender->Tell(std::move(response), nullptr);
    // The fake connection keeps the frame being sent in inFlight until the test completes the
    // send, so the answer can be read there.
    const auto connection = rig.rig.factory->Last();
    ASSERT_NE(connection->inFlight, nullptr);
    EXPECT_EQ(dynamic_cast<TcpActorMessage&>(*connection->inFlight).targetPath, "/Proxy");
    // The answer opened nothing: no host in the transport, one connection in the rig.
    EXPECT_TRUE(rig.transport->GetHostsInfo()->empty());
    EXPECT_EQ(rig.rig.factory->Made().size(), 1U);

    std::ostringstream events;
    EventTracerManager::GetTracer("transport")->Dump(events);
    EventTracerManager::Disable();
    EXPECT_NE(events.str().find("TcpActorTransport Deliver RequestMessage"), std::string::npos);
    EXPECT_NE(events.str().find("Svc"), std::string::npos);
    EXPECT_NE(events.str().find("TcpActorTransport Send ResponseMessage"), std::string::npos);

    // Once its host has gone, a bound reference drops what it is told instead of finding
    // another way to the peer.
    rig.arrivalHost->Stop();
    rig.arrivalHost.reset();
    rig.rig.factory->Last()->inFlight.reset();
    sender->Tell(std::make_unique<ResponseMessage>(), nullptr);
    EXPECT_TRUE(rig.transport->GetHostsInfo()->empty());
}

// Every message from a sender names it, whichever frames came from other senders between; a
// reference that a recycle moved to another address names the sender no more, and the next
// message from the sender gets one that does.
TEST(TcpActorTransportTests, EveryMessageOfASenderNamesItEvenAfterItsReferenceMoved)
{
    DeliveryRig rig;
    // The last path has no leading slash and must still lead to the same name as "/Proxy".
    const char* paths[] = {"/Proxy", "/Other", "/Proxy", "Proxy"};
    for (std::size_t i = 0; i < std::size(paths); ++i)
    {
        rig.Deliver(FrameOf(*MakeRequest(i + 1), paths[i], "/Svc"));
    }
    auto& messages = rig.inboxes["Svc"]->messages;
    ASSERT_EQ(messages.size(), std::size(paths));
    // Looks the message up at the time of the call and through a reference to the inbox, so it
    // also works for the message delivered later on.
    const auto senderOf = [&](std::size_t index) {
        return dynamic_cast<RequestMessage&>(*messages[index]).GetSender();
    };
    EXPECT_EQ(senderOf(0)->GetName(), "actor.tcp://10.0.0.5:8910/Proxy");
    EXPECT_EQ(senderOf(1)->GetName(), "actor.tcp://10.0.0.5:8910/Other");
    EXPECT_EQ(senderOf(2)->GetName(), "actor.tcp://10.0.0.5:8910/Proxy");
    EXPECT_EQ(senderOf(3)->GetName(), "actor.tcp://10.0.0.5:8910/Proxy");

    // Changes the reference held by the third message in place, as the next check shows. If the
    // transport went on handing out that same object for "/Proxy", the fifth message would name
    // hub-b as its sender's address.
    senderOf(2)->Tell(std::make_unique<RecycleHostAddressMessage>("actor.tcp://hub-b/Proxy"),
                      nullptr);
    ASSERT_EQ(senderOf(2)->GetName(), "actor.tcp://hub-b/Proxy");
    rig.Deliver(FrameOf(*MakeRequest(9), "/Proxy", "/Svc"));
    ASSERT_EQ(messages.size(), std::size(paths) + 1);
    EXPECT_EQ(senderOf(std::size(paths))->GetName(), "actor.tcp://10.0.0.5:8910/Proxy");
}

// A started transport over fake connections with the host "hub-a" registered at 10.0.0.5:8910,
// whose first connection has been made.
struct FakeWire
{
    // Connections are made on the transport's own thread, so the constructor waits for the first
    // one. It records the outcome in a flag because a fatal gtest assertion cannot be used in a
    // constructor; tests that rely on the connection check the flag.
    explicit FakeWire(std::string proxySetting = "")
    {
        TransportOptions options;
        options.connectionFactory = factory->Function();
        options.proxySetting = std::move(proxySetting);
        transport = MakeTransport(std::move(options));
        transport->Start();
        transport->RegisterHost("hub-a", {"10.0.0.5:8910"}, "hub-a.example");
        made = Eventually([&] { return factory->LastConnecting() != nullptr; });
    }

    ~FakeWire() { transport->Stop(); }

    // Declared before the transport so that it outlives it; it also stays the same across a stop
    // and start, and so still knows the earlier connections.
    std::shared_ptr<FakeConnectionFactory> factory = std::make_shared<FakeConnectionFactory>();
    std::shared_ptr<TcpActorTransport> transport;
    bool made = false;
};

TEST(TcpActorTransportTests, RecycleMessageMovesTheReferenceAndNeverReachesTheWire)
{
    FakeWire wire;
    auto& transport = wire.transport;
    const ActorRef ref = transport->GetActor(Poco::URI("actor.tcp://hub-a/F/S"));
    ASSERT_NE(ref, nullptr);
    EXPECT_EQ(ref->GetName(), "actor.tcp://hub-a/F/S");
    ASSERT_TRUE(wire.made);
    const auto connection = wire.factory->Last();
    connection->Establish();

    ref->Tell(MakeRequest(1), nullptr);
    ASSERT_NE(connection->inFlight, nullptr);
    EXPECT_EQ(dynamic_cast<TcpActorMessage&>(*connection->inFlight).targetPath, "/F/S");
    // Empties inFlight and counts the request as written. Only then do the null inFlight and the
    // count of 1 below prove that neither recycle message was sent as a frame.
    connection->CompleteSend();

    {
        LogCapture capture("Tcp");
        // The opening bracket is never closed, so the address cannot be read. The reference has to
        // keep its old address, and the failure is logged instead of thrown to the caller of Tell.
        ref->Tell(std::make_unique<RecycleHostAddressMessage>("actor.tcp://[bad/F/S"), nullptr);
        EXPECT_TRUE(capture.Contains(LogLevel::Error, "Ignoring the new address"));
        EXPECT_EQ(ref->GetName(), "actor.tcp://hub-a/F/S");
    }

    ref->Tell(std::make_unique<RecycleHostAddressMessage>("actor.tcp://hub-b/F/S"), nullptr);
    EXPECT_EQ(connection->inFlight, nullptr);
    EXPECT_EQ(connection->written.size(), 1U);
    // The old connection is dropped and the host list still has one entry, now under the new name:
    // the recycle replaces the host, it does not add a second one.
    EXPECT_GE(connection->disconnects, 1);
    EXPECT_EQ(ref->GetName(), "actor.tcp://hub-b/F/S");
    const auto hosts = transport->GetHostsInfo();
    ASSERT_EQ(hosts->size(), 1U);
    EXPECT_EQ(hosts->front().hostname, "hub-b");
}

TEST(TcpActorTransportTests, ReferenceTakesTheHostOfItsAuthorityAgainAfterARestart)
{
    FakeWire wire;
    auto& transport = wire.transport;
    auto& factory = wire.factory;
    const ActorRef ref = transport->GetActor(Poco::URI("actor.tcp://hub-a/Svc"));
    const auto* tcpRef = dynamic_cast<TcpActorRef*>(ref.get());
    ASSERT_NE(tcpRef, nullptr);
    EXPECT_NE(tcpRef->GetHost(), nullptr);

    // The hosts go with the I/O context they live on; the reference keeps none alive.
    transport->Stop();
    // The reference does not own its host, so it sees null once the transport has let go of it.
    // Telling it something in that state must simply return.
    EXPECT_EQ(tcpRef->GetHost(), nullptr);
    ref->Tell(MakeRequest(1), nullptr);

    transport->Start();
    // The same name at a different address. The reference remembers the authority "hub-a" and not
    // the host object, so the next message must go out to the new address.
    transport->RegisterHost("hub-a", {"10.0.0.6:8910"}, "hub-a.example");
    // Waits for a second connection, because the factory still knows the one made before the
    // restart.
    ASSERT_TRUE(Eventually([&] { return factory->LastConnecting(2) != nullptr; }));
    factory->Last()->Establish();
    ref->Tell(MakeRequest(2), nullptr);
    ASSERT_NE(factory->Last()->inFlight, nullptr);
    EXPECT_EQ(factory->Last()->remote.endpoint, Endpoint("10.0.0.6", 8910));
}

TEST(TcpActorTransportTests, CompressionStatisticsAreTheCompressorsOnceItIsSet)
{
    FakeWire wire;
    // Without a compressor the statistics can still be asked for; they say disabled and count
    // nothing.
    TcpCompressionStatistics none = wire.transport->GetCompressionStatistics();
    EXPECT_FALSE(none.enabled);
    EXPECT_EQ(none.totalBytesOut, 0U);

    // Taken by the hosts at the next start.
    wire.transport->SetCompressor(
        std::make_shared<TcpMessageCompressor>(std::make_unique<Lz4Compressor>(1), true));
    wire.transport->Stop();
    wire.transport->Start();
    wire.transport->RegisterHost("hub-a", {"10.0.0.5:8910"}, "hub-a.example");
    ASSERT_TRUE(Eventually([&] { return wire.factory->LastConnecting(2) != nullptr; }));
    wire.factory->Last()->Establish();
    auto request = MakeRequest(1);
    // A long run of one letter compresses well, so the compressed count must end up below the
    // uncompressed one. The latter exceeds 4096 because the envelope's other fields are counted
    // with the token.
    request->GetContent().set_session_token(std::string(4096, 'a'));
    wire.transport->GetActor(Poco::URI("actor.tcp://hub-a/Svc"))->Tell(std::move(request), nullptr);
    ASSERT_NE(wire.factory->Last()->inFlight, nullptr);

    const TcpCompressionStatistics statistics = wire.transport->GetCompressionStatistics();
    EXPECT_TRUE(statistics.enabled);
    EXPECT_GT(statistics.uncompressedBytesOut, 4096U);
    EXPECT_GT(statistics.compressedBytesOut, 0U);
    EXPECT_LT(statistics.compressedBytesOut, statistics.uncompressedBytesOut);
}

TEST(TcpActorTransportTests, WithoutResolverFactoryHostsGoThroughTheProxySetting)
{
    struct Case
    {
        std::string setting;
        // Empty: direct.
        std::string proxyHost;
    };
    for (const Case& c : std::vector<Case>{{"", ""}, {"http://10.9.9.9:3128", "10.9.9.9"}})
    {
        SCOPED_TRACE(c.setting);
        FakeWire wire(c.setting);
        ASSERT_TRUE(wire.made);
        const auto connection = wire.factory->Last();
        // The remote endpoint is the hub's own address in both cases; a proxy is recorded beside
        // it and does not replace it.
        EXPECT_EQ(connection->remote.endpoint, Endpoint("10.0.0.5", 8910));
        // A direct connection has no proxy value, and the default configuration put in its place
        // has an empty host, which matches the first case.
        EXPECT_EQ(connection->proxy.value_or(TcpProxyConfig()).host, c.proxyHost);
    }

    // A setting no proxy configuration reads is no override: it is logged, and the host's
    // resolver discovers the machine's proxies instead.
    const LogCapture capture("ProxyResolver", LogLevel::Warning);
    // An unreadable setting must not keep the transport from connecting, so the connection still
    // has to be made.
    FakeWire wire("socks5://10.9.9.9:1080");
    EXPECT_TRUE(wire.made);
    EXPECT_TRUE(capture.Contains(
        LogLevel::Warning,
        "* | Could not parse override socks5://10.9.9.9:1080Unsupported tcp proxy scheme: socks5"));
}

// Two transports over loopback TLS, each in an actor system of its own: the hub's listens and
// serves "f00d/Echo" as its script says; the client's proxies reach it as
// "actor.tcp://f00d/f00d/Echo".
struct TlsHubAndClient
{
    // The hub is set up first, since its port is known only once it listens and the client has to
    // register exactly that endpoint.
    TlsHubAndClient()
    {
        TLSContextConfig hubTls;
        hubTls.certificate = ReadTextFile(certificates.Hub().certificate);
        hubTls.privateKey = ReadTextFile(certificates.Hub().key);
        TransportOptions hubOptions;
        hubOptions.system = &hubSystem;
        hubOptions.tls = std::make_unique<TLSContextFactory>(hubTls);
        hubOptions.listen = tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0);
        hub = MakeTransport(std::move(hubOptions));
        // Registering also starts the transport: nothing here calls Start, and GetLocalEndpoint
        // further down would throw on a stopped one.
        hubSystem.RegisterTransport(hub);
        hubSystem.CreateActorOf(hubSystem.GetDefaultDispatcher(), "f00d/Echo", [this] {
            return std::make_unique<ServiceTest::ScriptedService>(script);
        });

        TLSContextConfig clientTls;
        // The client connects to a numeric loopback address, so the name to verify and the one to
        // announce through SNI both have to be given. The CA of the test certificates is added
        // explicitly so that the hub's certificate can be verified.
        clientTls.clientVerification = MakeVerifyConfig(certificates.HubName());
        clientTls.clientVerification.caCertificates.push_back(certificates.CaPem());
        clientTls.sessionHandlers.push_back(std::make_shared<SNISetter>(certificates.HubName()));
        TransportOptions clientOptions;
        clientOptions.system = &clientSystem;
        clientOptions.tls = std::make_unique<TLSContextFactory>(clientTls);
        client = MakeTransport(std::move(clientOptions));
        clientSystem.RegisterTransport(client);
        client->RegisterHost("f00d", {EndpointToString(hub->GetLocalEndpoint())},
                             certificates.HubName());
        // Has to be set before the proxy actor is created, because the lambda below reads the
        // member when it runs.
        service = clientSystem.GetActor("actor.tcp://f00d/f00d/Echo");
        proxy = clientSystem.CreateActorOf(clientSystem.GetDefaultDispatcher(), "Probe", [this] {
            return std::make_unique<ServiceTest::ProbeProxy>(service, ActorRef(), ActorRef());
        });
    }

    ~TlsHubAndClient()
    {
        // Both actor factories capture this object, so the two systems are stopped while all
        // members still exist. The client goes first, so it does not see the hub vanish.
        clientSystem.Stop(30);
        hubSystem.Stop(30);
    }

    std::future<std::uint64_t> Call(std::int64_t limitMs)
    {
        return ExternalQuery<>::SendCall(0, proxy, &ServiceTest::Probe::Call, limitMs);
    }

    // Declared first because the constructor reads the names, keys and CA from it while setting up
    // both sides.
    const HubTestCertificates certificates;
    ActorSystem hubSystem{std::make_unique<ClientDispatcher>(2)};
    const std::shared_ptr<ServiceTest::ServiceScript> script =
        std::make_shared<ServiceTest::ServiceScript>();
    std::shared_ptr<TcpActorTransport> hub;
    ActorSystem clientSystem{std::make_unique<ClientDispatcher>(2)};
    std::shared_ptr<TcpActorTransport> client;
    ActorRef service;
    ActorRef proxy;
};

TEST(TcpActorTransportTests, ProxyCallsGoOverTlsAndTheirAnswersComeBackFromTheService)
{
    TlsHubAndClient road;
    ASSERT_NE(road.service, nullptr);
    for (int i = 0; i < 3; ++i)
    {
        // The limit of 10 seconds is shorter than the wait of 15, so a call that gets no answer
        // ends in a failed future and a clear error at get, not in a wait that runs out.
        auto answer = road.Call(10000);
        ASSERT_EQ(answer.wait_for(std::chrono::seconds(15)), std::future_status::ready);
        EXPECT_NO_THROW(answer.get());
    }

    const auto received = road.script->Received();
    ASSERT_EQ(received.size(), 3U);
    ASSERT_NE(received[0].sender, nullptr);
    // The client listens nowhere, so the hub names the sender after the address its connection
    // came from, followed by the name of the client's root actor.
    EXPECT_TRUE(received[0].sender->GetName().starts_with("actor.tcp://127.0.0.1:"));
    EXPECT_TRUE(received[0].sender->GetName().ends_with("/Probe"));
    // One host on each side: the answers opened no connection of their own.
    EXPECT_EQ(road.hub->GetHostsInfo()->size(), 1U);
    EXPECT_EQ(road.client->GetHostsInfo()->size(), 1U);
}

// A call whose request went out over a connection that then closes fails at once as a timed-out
// call, not at the end of its minute; so does a call whose answer arrives but cannot
// be read, while the connection and the calls after it go on.
TEST(TcpActorTransportTests, CallsThatLoseTheirAnswerFailAtOnce)
{
    TlsHubAndClient road;
    // No required error record: the client cannot read the answer, but it can read its id.
    ServiceTest::Answer unreadable = ServiceTest::Answer::Success();
    // The error record is left out of this one answer; the script's later answers are not
    // affected.
    unreadable.withError = false;
    road.script->Push(unreadable);
    // The limit is 60 seconds but the test waits only 15, so a ready future proves that the call
    // failed because of the answer and not because its time ran out.
    auto damaged = road.Call(60000);
    ASSERT_EQ(damaged.wait_for(std::chrono::seconds(15)), std::future_status::ready);
    EXPECT_EQ(ServiceTest::FailureOf<TimeoutException>(damaged),
              "Probe: The answer of the Zeltorane Filespaces service could not be read: a field it "
              "needs is missing");
    // Succeeds only if the unreadable answer left the transport in working order.
    auto next = road.Call(60000);
    ASSERT_EQ(next.wait_for(std::chrono::seconds(15)), std::future_status::ready);
    EXPECT_NO_THROW(next.get());

    road.script->SetDefault(ServiceTest::Answer::Hold());
    auto held = road.Call(60000);
    // Three requests: the damaged one, the one after it and the held one. The hub may be stopped
    // only after the third has arrived, because the case under test is a request that was
    // delivered and then lost its connection.
    ASSERT_TRUE(Eventually([&] { return road.script->Received().size() == 3; }));
    // Closes the hub's side of the connection.
    road.hub->Stop();
    ASSERT_EQ(held.wait_for(std::chrono::seconds(15)), std::future_status::ready);
    EXPECT_EQ(ServiceTest::FailureOf<TimeoutException>(held),
              "Probe: The connection to the Zeltorane Filespaces service closed before the answer "
              "came.");
}

} // namespace
} // namespace TcpActorTransportTestsLocal
