/*
 * Answers GET requests with JSON built from a running transport's state. HttpGet picks a writer by
 * the path; the host listings go through HostsOf, which takes a snapshot of the hosts and turns a
 * transport that is not started into an empty list. HostObject and ConnectionObject convert that
 * snapshot into JSON objects, and the writer prints the finished document to the reply stream.
 * Nothing is kept between requests, so each reply shows the state at its own call.
 */
#include "Actors/TcpTransport/TcpTransportRest.h"

#include "Actors/TcpTransport/FrameErrorCounters.h"
#include "Actors/TcpTransport/TcpConnectionBase.h"
#include "Actors/TcpTransport/TcpHost.h"
#include "Actors/TcpTransport/TcpTransport.h"
#include "Common/BasicTypes/Exceptions.h"

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>

#include <memory>
#include <sstream>
#include <vector>

namespace {

// Spaces per nesting level in the printed JSON.
constexpr int Indent = 4;

std::vector<TcpHostInfo> HostsOf(TcpTransport& transport)
{
    try
    {
        // The temporary pointer owns the vector only until this statement ends, so the caller gets
        // a copy.
        return *transport.GetHostsInfo();
    }
    catch (const InvalidStateException&)
    {
        // Only a started transport has a host manager; before and after, there is no host.
        return {};
    }
}

// Shared by a host's active path and its connection list, so a key changed here changes both the
// host listing and the active listing.
Poco::JSON::Object ConnectionObject(const TcpConnectionStatistics& statistics)
{
    // The endpoints are turned into text through their stream operator, since the JSON object is
    // given strings for them.
    std::ostringstream local;
    local << statistics.localEndpoint;
    std::ostringstream remote;
    remote << statistics.remoteEndpoint;
    Poco::JSON::Object object;
    // Spelt so: tools read the key under this name.
    object.set("bytesRecieved", statistics.bytesReceived);
    object.set("bytesSent", statistics.bytesSent);
    object.set("localEndpoint", local.str());
    object.set("messagesReceived", statistics.messagesReceived);
    object.set("messagesSent", statistics.messagesSent);
    object.set("origin", ToText(statistics.origin));
    object.set("remoteEndpoint", remote.str());
    object.set("state", ToText(statistics.state));
    return object;
}

Poco::JSON::Object HostObject(const TcpHostInfo& host)
{
    Poco::JSON::Array connections;
    for (const TcpConnectionStatistics& connection : host.connections)
    {
        connections.add(ConnectionObject(connection));
    }
    Poco::JSON::Object object;
    object.set("activePath", ConnectionObject(host.activePath));
    object.set("connections", connections);
    object.set("hostname", host.hostname);
    return object;
}

void WriteHosts(TcpTransport& transport, std::ostream& reply)
{
    Poco::JSON::Array hosts;
    for (const TcpHostInfo& host : HostsOf(transport))
    {
        hosts.add(HostObject(host));
    }
    // The document's root is the array itself, unlike the active listing, which wraps its array in
    // an object. Without hosts it is an empty array.
    hosts.stringify(reply, Indent);
}

void WriteActive(TcpTransport& transport, std::ostream& reply)
{
    Poco::JSON::Array connections;
    for (const TcpHostInfo& host : HostsOf(transport))
    {
        const TcpConnectionStatistics& active = host.activePath;
        // The sum counts both directions: a connected path with 0 sent and 1 received is listed,
        // one with 0 and 0 is not.
        if (active.state == ConnectionState::Connected &&
            active.messagesSent + active.messagesReceived > 0)
        {
            connections.add(ConnectionObject(active));
        }
    }
    Poco::JSON::Object document;
    document.set("connections", connections);
    document.stringify(reply, Indent);
}

void WriteCompression(const TcpTransport& transport, std::ostream& reply)
{
    const TcpCompressionStatistics statistics = transport.GetCompressionStatistics();
    Poco::JSON::Object document;
    document.set("compressedBytesIn", statistics.compressedBytesIn);
    document.set("compressedBytesOut", statistics.compressedBytesOut);
    // A constant, not one of the transport's counters.
    document.set("concurrency", 1);
    document.set("enabled", statistics.enabled);
    document.set("totalBytesIn", statistics.totalBytesIn);
    document.set("totalBytesOut", statistics.totalBytesOut);
    document.set("uncompressedBytesIn", statistics.uncompressedBytesIn);
    document.set("uncompressedBytesOut", statistics.uncompressedBytesOut);
    document.stringify(reply, Indent);
}

// Needs no transport: the counters are read through static functions. A new kind of frame error
// appears in the reply only once it is added to this list.
void WriteErrors(std::ostream& reply)
{
    Poco::JSON::Object document;
    for (const FrameError error :
         {FrameError::NoBody, FrameError::HeaderTooShort, FrameError::InvalidMessageType,
          FrameError::BodyTooLong, FrameError::InvalidOptHeader, FrameError::InvalidHeaderLength})
    {
        document.set(FrameErrorCounters::ListingKey(error), FrameErrorCounters::Get(error));
    }
    document.stringify(reply, Indent);
}

} // namespace

TcpTransportRest::TcpTransportRest(TcpTransport* transport)
    : transport(transport)
{}

void TcpTransportRest::HttpGet(const std::string& path, const HttpHeaders& headers,
                               const HttpParameters& parameters, std::istream* body,
                               std::ostream* reply)
{
    // Both names give the same listing.
    if (path == "conns" || path == "connections")
    {
        WriteHosts(*transport, *reply);
    }
    else if (path == "active")
    {
        WriteActive(*transport, *reply);
    }
    else if (path == "compression")
    {
        WriteCompression(*transport, *reply);
    }
    else if (path == "errors")
    {
        WriteErrors(*reply);
    }
    else
    {
        DefaultHttpHandler(path, headers, parameters, body, reply);
    }
}
