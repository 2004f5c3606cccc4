#pragma once

// The route "net" of the local REST API: a read-only look into the running actor transport.
//   GET "conns" or "connections"   every registered host with its active path and connections
//   GET "active"                   {"connections": [...]}: the active path of every host that is
//                                  connected and has exchanged at least one message
//   GET "compression"              the message compression counters
//   GET "errors"                   the counts of refused frames, by kind
// Paths are compared whole and case-sensitively; any other path and every other verb answer
// 405. The host listings of a transport that is not started are empty.

#include "Rest/HttpHandler.h"

class TcpTransport;

class TcpTransportRest : public HttpHandler
{
public:
    // `transport` is not owned; its owner keeps it alive while the route is registered.
    explicit TcpTransportRest(TcpTransport* transport);

protected:
    void HttpGet(const std::string& path, const HttpHeaders& headers,
                 const HttpParameters& parameters, std::istream* body,
                 std::ostream* reply) override;

private:
    TcpTransport* transport;
};
