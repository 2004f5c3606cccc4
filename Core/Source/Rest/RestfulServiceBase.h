#pragma once

#include "Common/BasicTypes/SecureString.h"
#include "Rest/HttpHandler.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

class Logger;

// Binding or listening on the service's endpoint failed; the message names the endpoint.
class BindToPortException : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// The local REST server: a table of routes, each served by one handler. A route is the first one
// or more '/'-separated segments of a request path. Calling order: create, Listen, register the
// routes, Start; at shutdown remove routes, SetHandlersExiting, Stop, destroy. Thread-safe.
class RestfulServiceBase
{
public:
    virtual ~RestfulServiceBase() = default;

    // Stores the handler under the route, replacing (without stopping) an earlier one. Throws
    // InvalidStateException after Stop.
    virtual void RegisterHandler(const std::string& path,
                                 std::shared_ptr<HttpHandlerBase> handler) = 0;
    // Removes the route and stops its handler, which waits for a request running on it. Throws
    // InvalidStateException after Stop.
    virtual void UnregisterHandler(const std::string& path) = 0;
    // One element: host ":" port.
    virtual std::vector<std::string> GetEndpoints() const = 0;
    // One element: "http://" host ":" port.
    virtual std::vector<std::string> GetUrls() const = 0;
    virtual bool IsRunning() const = 0;
    // Binds and listens ahead of Start, so the port is known (and taken) before routes exist.
    virtual void Listen() = 0;
    virtual void Start() = 0;
    virtual void Stop() = 0;
    // Tells every registered handler, in route order, that the process shuts down.
    virtual void SetHandlersExiting() = 0;
    // The handler of the longest registered route that is a '/'-aligned prefix of `path`, which
    // is then replaced by the rest of the path; null when none matches or the service does not
    // run.
    virtual std::shared_ptr<HttpHandlerBase> FindHandler(std::string& path) = 0;
    virtual std::map<std::string, std::shared_ptr<HttpHandlerBase>> GetHandlers() const = 0;
    virtual Logger& GetLogger() = 0;
    // The random token of this service: every request must carry "Authorization: Bearer " and
    // it. The creator hands it to the local programs allowed to drive the API (through a file
    // only its user can read). Held for the service's life in a buffer wiped when it goes; hand
    // it on by reference or as a view, never as a plain copy.
    virtual const SecureString& GetAccessToken() const = 0;
};

// Makes a service for host, port and logger name; nothing is bound yet.
using RestfulServiceFactory = std::function<std::unique_ptr<RestfulServiceBase>(
    const std::string& host, uint16_t port, const std::string& loggerName)>;

// The factory of the real server (RestfulService).
std::unique_ptr<RestfulServiceBase> CreateRestfulService(const std::string& host, uint16_t port,
                                                         const std::string& loggerName);
