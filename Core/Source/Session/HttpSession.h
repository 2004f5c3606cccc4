#pragma once

#include "Common/Log/Logger.h"

#include <Poco/Dynamic/Var.h>
#include <Poco/Net/Context.h>
#include <Poco/URI.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace Poco::Net {
class HTMLForm;
class HTTPClientSession;
class HTTPRequest;
} // namespace Poco::Net

class TcpProxyConfig;
class ThreadPool;

// The request counters of one owner, all changed on the owner's (actor's) thread only.
struct HttpRequestStats
{
    // Started and not yet finished.
    std::int64_t pending = 0;
    // Finished, successful or not.
    std::int64_t finished = 0;
    // Ended with an exception.
    std::int64_t failed = 0;
    // Microseconds the requests waited before a pool thread took them.
    std::int64_t queueTimeUs = 0;
    // Microseconds the exchanges took on the pool thread.
    std::int64_t requestTimeUs = 0;
};

// The header names whose lines an HttpException's headers leave out (compared exactly).
extern const std::vector<std::string> ExcludedHttpExceptionHeaders;

// HTTP and HTTPS requests with JSON answers against one base URI, for one owner actor. The
// exchange runs on the owner's thread pool while the calling fiber is suspended; an answer
// outside 2xx is thrown as HttpException (the exchange and the whole answer), other failures
// (connection, TLS, 15-second time-outs, proxy tunnel, a body that is not JSON) as the library
// threw them. One request at a time: the caller awaits each one before the next or SetProxy.
class HttpSession : private Logger
{
public:
    using SteadyClock = std::function<std::chrono::steady_clock::time_point()>;

    // Every member refers to an object of the caller, which outlives the session.
    struct InitParams
    {
        const Poco::URI& baseUri;
        ThreadPool* threadPool = nullptr;
        HttpRequestStats* stats = nullptr;
        // For "https" base URIs; null: the process's default client context (InitializeSsl).
        Poco::Net::Context::Ptr tlsContext;
        // The clock of the queue limit; empty: the steady clock.
        SteadyClock clock;
    };

    // One request's parameters; the caller keeps them until HttpRequest returns.
    struct Params
    {
        // Relative to the base URI's path, joined with exactly one "/".
        std::optional<std::string> path;
        // Added in this order; a repeated name gives several lines.
        std::optional<std::vector<std::pair<std::string, std::string>>> headers;
        // Goes into the query for "GET", else (without a body) into the body.
        std::unique_ptr<Poco::Net::HTMLForm> form;
        // Moved out by the request: afterwards present and empty.
        std::optional<std::string> body;
    };

    // Makes the client session (a PocoHttpsClientSession for the scheme "https", else a plain
    // one) with a time-out of 15 seconds for connecting, sending and receiving. Throws what the
    // TLS set-up throws.
    explicit HttpSession(const InitParams& params);
    ~HttpSession();

    HttpSession(const HttpSession&) = delete;
    HttpSession& operator=(const HttpSession&) = delete;

    // Requests go through the proxy from now on, or direct when it has no host. REQUIRES: no
    // request of this session runs.
    void SetProxy(const TcpProxyConfig& proxy);

    // Sends the request and returns the parsed JSON answer, or an empty value for 202 and 204.
    // A request that waited more than 45 seconds for the pool fails with TimeoutException
    // "Request could not be processed in a timely manner" without being sent. Every failure is
    // counted and rethrown; the session stays usable.
    // REQUIRES: called on a task of a resumable actor.
    Poco::Dynamic::Var HttpRequest(const std::string& method, Params* params);

    // The URI of a request: the base URI with `path` joined to its path.
    Poco::URI MakeRequestUri(const Params* params) const;

private:
    void CreateClientSession(Poco::Net::Context::Ptr context);
    std::pair<std::unique_ptr<Poco::Net::HTTPRequest>, std::string>
    BuildRequest(const std::string& method, Params* params) const;

    // Shared with the request running on the pool, which may outlive the session when its
    // owner stops mid-request.
    std::shared_ptr<Poco::Net::HTTPClientSession> m_clientSession;
    bool m_secure = false;
    Poco::URI m_baseUri;
    ThreadPool* m_threadPool;
    HttpRequestStats* m_stats;
    SteadyClock m_clock;
};
