// The route "net" on the real REST service over loopback, in front of a started actor transport
// whose connections are the host tests' fakes, so that the test decides when a host is connected
// and when its messages have gone out.

#include "Actors/ProtoBufSerializer.h"
#include "Actors/TcpTransport/FrameErrorCounters.h"
#include "Actors/TcpTransport/HostTestDoubles.h"
#include "Actors/TcpTransport/TcpActorMessage.h"
#include "Actors/TcpTransport/TcpActorTransport.h"
#include "Actors/TcpTransport/TcpMessageCompressor.h"
#include "Actors/TcpTransport/TcpTransportRest.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/Compression/Lz4Compressor.h"
#include "Common/Eventually.h"
#include "Rest/RestTestClient.h"
#include "Rest/RestfulService.h"
#include "Service/ServiceBase/ServiceMessages.h"

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>
#include <Poco/URI.h>

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace TcpTransportRestTestsLocal {
namespace {

// Poco keeps the members of an object in a sorted map, so the keys come out in alphabetical order
// whatever their order in the reply. Expected lists have to be written sorted.
std::vector<std::string> KeysOf(const Poco::JSON::Object& object)
{
    std::vector<std::string> keys;
    for (const auto& [key, value] : object)
    {
        keys.push_back(key);
    }
    return keys;
}

// Compared letter by letter with the keys of the reply, so both the spelling and the sorted order
// matter here.
const std::vector<std::string> ConnectionKeys = {
    "bytesRecieved", "bytesSent", "localEndpoint",  "messagesReceived",
    "messagesSent",  "origin",    "remoteEndpoint", "state"};

// Sends real HTTP requests to a service on a free loopback port. The transport is built but not
// started, so a test can look at that state first and call ConnectHub when it needs a host.
class TcpTransportRestTest : public ::testing::Test
{
protected:
    TcpTransportRestTest()
    {
        // The fake factory is a member with an initializer, so it already exists when the
        // constructor's body asks it for its function.
        transport = std::make_shared<TcpActorTransport>(
            nullptr, std::make_shared<ProtoBufSerializer>(), std::make_unique<NullTlsFactory>(),
            std::make_unique<TcpActorMessageFactory>(), "", 8910, "actor.tcp", nullptr, nullptr,
            nullptr, factory->Function(), "Tcp", std::nullopt);
        // The handler gets a plain pointer to the transport and does not keep it alive.
        service.RegisterHandler("net", std::make_shared<TcpTransportRest>(transport.get()));
        service.Start();
        const std::string endpoint = service.GetEndpoints().front();
        // The service was given port 0, so the system chose one. It is known after Start and is
        // read from behind the last colon of the endpoint.
        port = static_cast<uint16_t>(std::stoi(endpoint.substr(endpoint.rfind(':') + 1)));
    }

    ~TcpTransportRestTest() override
    {
        // The service goes first, so that no request can reach the handler while the transport is
        // stopping.
        service.Stop();
        transport->Stop();
    }

    // The path is put behind "/net/" as it is, without encoding, so a test can pass an escape such
    // as "%20".
    RestReply Get(const std::string& path, bool withToken = true)
    {
        return SendRest(service, port, "GET", "/net/" + path, "", {}, withToken);
    }

    Poco::Dynamic::Var GetJson(const std::string& path)
    {
        const RestReply reply = Get(path);
        EXPECT_EQ(reply.status, 200) << path << ": " << reply.body;
        // A body that is not JSON makes the parser throw, which ends the test; the status check
        // above has then already reported the reply.
        return Poco::JSON::Parser().parse(reply.body);
    }

    // Starts the transport with the host "hub-a" and establishes its connection.
    std::shared_ptr<FakeConnection> ConnectHub()
    {
        transport->Start();
        transport->RegisterHost("hub-a", {"10.0.0.5:8910"}, "hub-a.example");
        // The connection attempt need not have been made when RegisterHost returns, so it is
        // waited for.
        EXPECT_TRUE(Eventually([&] { return factory->LastConnecting() != nullptr; }));
        const auto connection = factory->LastConnecting();
        // The check above does not stop the function. Without this guard a missing connection
        // would crash the test; now null is returned for the caller to check.
        if (connection)
        {
            connection->Establish();
        }
        return connection;
    }

    std::shared_ptr<FakeConnectionFactory> factory = std::make_shared<FakeConnectionFactory>();
    std::shared_ptr<TcpActorTransport> transport;
    // Declared after the transport and so destroyed before it, in keeping with the plain pointer
    // that the handler holds.
    RestfulService service{"127.0.0.1", 0, "TcpTransportRestTest"};
    uint16_t port = 0;
};

} // namespace

// Follows one host through its states: not started, connected but idle, one message sent, and
// disconnected. "conns" lists the host from its registration on, while "active" lists a connection
// once it has carried something.
TEST_F(TcpTransportRestTest, HostsAndActiveConnectionsFollowTheTransport)
{
    // Not started: no host manager, so no hosts.
    EXPECT_EQ(GetJson("conns").extract<Poco::JSON::Array::Ptr>()->size(), 0u);
    EXPECT_EQ(GetJson("active").extract<Poco::JSON::Object::Ptr>()->getArray("connections")->size(),
              0u);

    const auto connection = ConnectHub();
    ASSERT_NE(connection, nullptr);
    // Two names for the same listing, so both have to give the same document.
    for (const char* path : {"conns", "connections"})
    {
        const auto hosts = GetJson(path).extract<Poco::JSON::Array::Ptr>();
        ASSERT_EQ(hosts->size(), 1u) << path;
        const auto host = hosts->getObject(0);
        EXPECT_EQ(KeysOf(*host),
                  (std::vector<std::string>{"activePath", "connections", "hostname"}));
        EXPECT_EQ(host->getValue<std::string>("hostname"), "hub-a");
        const auto active = host->getObject("activePath");
        EXPECT_EQ(KeysOf(*active), ConnectionKeys);
        EXPECT_EQ(active->getValue<std::string>("state"), "connected");
        EXPECT_EQ(active->getValue<std::string>("origin"), "local");
        EXPECT_EQ(active->getValue<std::string>("localEndpoint"), "0.0.0.0:0");
        EXPECT_EQ(active->getValue<std::string>("remoteEndpoint"), "10.0.0.5:8910");
        EXPECT_EQ(host->getArray("connections")->size(), 1u);
    }

    // Connected, but nothing exchanged yet.
    const RestReply idle = Get("active");
    // Compared as raw text, because parsing would hide the layout: an indent of four spaces and an
    // empty array written with a blank line inside.
    EXPECT_EQ(idle.body, "{\n    \"connections\": [\n\n    ]\n}");

    auto request = std::make_unique<RequestMessage>();
    request->GetContent().set_request_id(1);
    transport->GetActor(Poco::URI("actor.tcp://hub-a/Svc"))->Tell(std::move(request), nullptr);
    // The message reaches the fake connection some time after Tell. CompleteSend needs a message
    // in flight, so the test waits for it and stops if none comes.
    ASSERT_TRUE(Eventually([&] { return connection->inFlight != nullptr; }));
    // The fake holds the message until this call, which reports it as sent. That is what raises
    // messagesSent to 1.
    connection->CompleteSend();
    const auto active = GetJson("active").extract<Poco::JSON::Object::Ptr>();
    const auto connections = active->getArray("connections");
    ASSERT_EQ(connections->size(), 1u);
    EXPECT_EQ(KeysOf(*connections->getObject(0)), ConnectionKeys);
    EXPECT_EQ(connections->getObject(0)->getValue<std::uint64_t>("messagesSent"), 1u);

    // A host without an active path shows the zeroed record.
    connection->Disconnect();
    // The host may take note of the disconnection later, so the route is asked repeatedly until
    // the state changes. The size is checked first, since getObject(0) needs an entry.
    ASSERT_TRUE(Eventually([&] {
        const auto hosts = GetJson("conns").extract<Poco::JSON::Array::Ptr>();
        return hosts->size() == 1 &&
               hosts->getObject(0)->getObject("activePath")->getValue<std::string>("state") ==
                   "initialized";
    }));
    const auto zeroed =
        GetJson("conns").extract<Poco::JSON::Array::Ptr>()->getObject(0)->getObject("activePath");
    // The earlier count of 1 and the remote address are gone: the record describes no connection,
    // not the last one.
    EXPECT_EQ(zeroed->getValue<std::string>("origin"), "none");
    EXPECT_EQ(zeroed->getValue<std::string>("remoteEndpoint"), "");
    EXPECT_EQ(zeroed->getValue<std::uint64_t>("messagesSent"), 0u);
    EXPECT_EQ(GetJson("active").extract<Poco::JSON::Object::Ptr>()->getArray("connections")->size(),
              0u);
}

TEST_F(TcpTransportRestTest, CompressionShowsTheConfigurationFlagOrTheCompressor)
{
    auto document = GetJson("compression").extract<Poco::JSON::Object::Ptr>();
    EXPECT_EQ(KeysOf(*document),
              (std::vector<std::string>{"compressedBytesIn", "compressedBytesOut", "concurrency",
                                        "enabled", "totalBytesIn", "totalBytesOut",
                                        "uncompressedBytesIn", "uncompressedBytesOut"}));
    // No compressor has been set yet, and the route still answers with all its keys, zero totals
    // and a concurrency of 1.
    EXPECT_FALSE(document->getValue<bool>("enabled"));
    EXPECT_EQ(document->getValue<int>("concurrency"), 1);
    EXPECT_EQ(document->getValue<std::uint64_t>("totalBytesOut"), 0u);

    // Set while the service is running. The next request shows it, so the handler asks the
    // transport each time and keeps no copy from its construction.
    transport->SetCompressor(
        std::make_shared<TcpMessageCompressor>(std::make_unique<Lz4Compressor>(1), true));
    document = GetJson("compression").extract<Poco::JSON::Object::Ptr>();
    EXPECT_TRUE(document->getValue<bool>("enabled"));
    EXPECT_EQ(document->getValue<int>("concurrency"), 1);
}

TEST_F(TcpTransportRestTest, ErrorsListTheSixFrameCountersInKeyOrder)
{
    // Sorted by key, because the names collected from this list are compared with the sorted
    // result of KeysOf.
    const std::vector<std::pair<std::string, FrameError>> kinds = {
        {"bodyTooLong", FrameError::BodyTooLong},
        {"headerTooShort", FrameError::HeaderTooShort},
        {"invalidHeaderLength", FrameError::InvalidHeaderLength},
        {"invalidMessageType", FrameError::InvalidMessageType},
        {"invalidOptHeader", FrameError::InvalidOptHeader},
        {"noBody", FrameError::NoBody},
    };
    // Makes sure that at least one counter is not zero. The counters are process-wide, so the last
    // check asks for 1 or more and not for exactly 1.
    FrameErrorCounters::Count(FrameError::HeaderTooShort);
    const RestReply reply = Get("errors");
    ASSERT_EQ(reply.status, 200);
    // The first key has to follow the opening brace directly: '{' is at position 0 and the line
    // break at 1. This looks at the text itself, since the parsed object is sorted anyway.
    EXPECT_EQ(reply.body.find("\n    \"bodyTooLong\""), 1u) << reply.body;
    const auto document = Poco::JSON::Parser().parse(reply.body).extract<Poco::JSON::Object::Ptr>();
    std::vector<std::string> keys;
    for (const auto& [key, kind] : kinds)
    {
        keys.push_back(key);
        EXPECT_EQ(document->getValue<std::uint64_t>(key), FrameErrorCounters::Get(kind)) << key;
    }
    EXPECT_EQ(KeysOf(*document), keys);
    EXPECT_GE(document->getValue<std::uint64_t>("headerTooShort"), 1u);
}

TEST_F(TcpTransportRestTest, OtherPathsVerbsAndRequestsWithoutTheTokenAreRefused)
{
    ConnectHub();
    // Each path is close to a valid one: a different case, a shortened name, an extra segment, and
    // an escaped leading space that must not be trimmed away.
    for (const char* path : {"", "Conns", "conn", "errors/x", "%20active"})
    {
        const RestReply reply = Get(path);
        EXPECT_EQ(reply.status, 405) << "'" << path << "'";
        EXPECT_EQ(reply.body, "This operation is not implemented.") << path;
    }
    // The service drops a trailing '/' before routing; the handler itself compares exactly.
    TcpTransportRest handler(transport.get());
    std::ostringstream out;
    // Called without the service, the handler refuses by exception; a client of the service sees
    // status 405.
    EXPECT_THROW(handler.Get("conns/", {}, {}, nullptr, &out), NotImplementedException);
    // The path is valid for GET, so the refusal is due to the verb alone.
    for (const char* method : {"POST", "PUT", "DELETE"})
    {
        EXPECT_EQ(SendRest(service, port, method, "/net/conns").status, 405) << method;
    }
    // These paths all work with the token, so the 401 comes from its absence, and the empty body
    // gives away nothing of the route.
    for (const char* path : {"conns", "connections", "active", "compression", "errors"})
    {
        const RestReply reply = Get(path, false);
        EXPECT_EQ(reply.status, 401) << path;
        EXPECT_EQ(reply.body, "") << path;
    }
}

} // namespace TcpTransportRestTestsLocal
