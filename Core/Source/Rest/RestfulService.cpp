/*
 * Runs the local HTTP service. Start binds the socket and connects a gate, a dispatcher and a
 * one-thread pool; a request then passes the access check, target parsing and route lookup before
 * its verb runs, and exceptions are turned into status codes. The route map and the changes of
 * state are guarded by serviceMutex, which Stop holds while it calls EraseHandler, so the mutex
 * has to be recursive. The state moves from Initialized to Started to Stopped and never back, and
 * Stop takes the parts down from the gate towards the pool.
 */
#include "Rest/RestfulService.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/Utils/SecureRandom.h"
#include "Common/Utils/StringUtils.h"
#include "Common/Utils/WipeMemory.h"
#include "Rest/RequestHeadGate.h"
#include "Rest/RequestTarget.h"

#include <Poco/Exception.h>
#include <Poco/JSON/Array.h>
#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServerConnectionFactory.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/TCPServerDispatcher.h>
#include <Poco/ThreadPool.h>

#include <array>
#include <exception>
#include <sstream>

namespace {

constexpr int listenBacklog = 64;
constexpr int poolIdleSeconds = 60;
constexpr long connectionTimeoutSeconds = 5;

// The raw bytes and their hex text are both wiped once used, which leaves the returned
// SecureString as the holder of the token.
SecureString MakeAccessToken()
{
    std::array<char, 32> bytes{};
    FillRandomBytes(bytes.data(), bytes.size());
    std::string hex = ToHexString(std::string_view(bytes.data(), bytes.size()));
    WipeMemory(bytes.data(), bytes.size());
    SecureString token(hex.begin(), hex.end());
    WipeMemory(hex.data(), hex.size());
    return token;
}

} // namespace

// Lists the registered routes.
class ServiceHelpHandler : public HttpHandler
{
public:
    explicit ServiceHelpHandler(RestfulService* service)
        : service(service)
    {}

protected:
    void HttpGet(const std::string&, const HttpHeaders&, const HttpParameters&, std::istream*,
                 std::ostream* reply) override
    {
        Poco::JSON::Array routes;
        // GetHandlers returns a copy of the map, so the service mutex is not held while the list
        // is built and written.
        for (const auto& [route, handler] : service->GetHandlers())
        {
            routes.add(route);
        }
        routes.stringify(*reply, 4);
    }

private:
    RestfulService* service;
};

// Serves one request on the pool thread (see RestfulService for the outcomes).
class RestfulServiceHandler : public Poco::Net::HTTPRequestHandler
{
public:
    explicit RestfulServiceHandler(RestfulService* service)
        : service(service)
    {}

    void handleRequest(Poco::Net::HTTPServerRequest& request,
                       Poco::Net::HTTPServerResponse& response) override
    {
        response.setContentType("application/json");
        // Access is judged before the target is parsed or a route is looked up, so a refused
        // caller learns nothing about which routes exist.
        switch (service->CheckAccess(request))
        {
        case RestAccessGuard::Verdict::ForeignHost:
            return SendEmpty(response, Poco::Net::HTTPResponse::HTTP_FORBIDDEN);
        case RestAccessGuard::Verdict::Unauthorized:
            return SendEmpty(response, Poco::Net::HTTPResponse::HTTP_UNAUTHORIZED);
        case RestAccessGuard::Verdict::Allowed:
            break;
        }

        RequestTarget target;
        try
        {
            target = ParseRequestTarget(request.getURI());
        }
        catch (const ExceptionWrapper<HttpErrorException>& error)
        {
            // The target is not logged: its query may carry secrets.
            service->GetLogger().Log(LogLevel::Trace, "HTTP ", request.getMethod(),
                                     " with an invalid target returned with ",
                                     error.GetStatusCode(), " ", error.GetWhat());
            return SendError(
                response, static_cast<Poco::Net::HTTPResponse::HTTPStatus>(error.GetStatusCode()),
                error.GetWhat());
        }
        const std::string requestPath = target.path;
        // FindHandler cuts the matched route off the string it is given. The full path stays in
        // requestPath for the second lookup in the InvalidStateException branch.
        std::string path = requestPath;
        HttpParameters& parameters = target.parameters;
        // The shared pointer keeps the handler alive for the whole request, even if its route is
        // unregistered meanwhile.
        const auto handler = service->FindHandler(path);
        if (!handler)
        {
            return SendEmpty(response, Poco::Net::HTTPResponse::HTTP_NOT_FOUND);
        }

        const std::string& method = request.getMethod();
        // By now path is only what follows the route: with a route "a", a request for "/a/b" is
        // logged as "b".
        const std::string prefix = "HTTP " + method + " for " + path;
        Logger& log = service->GetLogger();
        try
        {
            log.Log(LogLevel::Trace, prefix, " received");
            HttpHeaders headers = request;
            // The verbs have no use for the token, and some log what they are given.
            headers.erase("Authorization");
            // The reply is collected in memory, so the status can still be chosen after the verb
            // has run. A verb that throws halfway leaves none of its partial output in the error
            // reply.
            std::ostringstream reply;
            CallVerb(*handler, method, path, headers, parameters, request.stream(), reply);
            for (auto& [name, value] : parameters)
            {
                WipeMemory(value.data(), value.size());
            }
            if (request.has("Origin"))
            {
                log.Log(LogLevel::Trace, "Received request ", method, " ", path,
                        " with Origin: ", request.get("Origin"));
            }
            response.setStatus(Poco::Net::HTTPResponse::HTTP_OK);
            std::ostream& body = response.send();
            log.Log(LogLevel::Trace, prefix, " returned with 200 (OK)");
            body << reply.str();
        }
        catch (const ExceptionWrapper<NotImplementedException>& error)
        {
            // Comes from CallVerb for a method it does not know, or from a verb that throws
            // NotImplementedException itself.
            log.Log(LogLevel::Trace, prefix, " returned with 405 (Method not allowed) ",
                    error.GetDetailedReport());
            SendError(response, Poco::Net::HTTPResponse::HTTP_METHOD_NOT_ALLOWED, error.GetWhat());
        }
        catch (const ExceptionWrapper<ResourceNotFoundException>& error)
        {
            log.Log(LogLevel::Trace, prefix, " returned with 404 (Not found)");
            SendError(response, Poco::Net::HTTPResponse::HTTP_NOT_FOUND, error.GetWhat());
        }
        catch (const ExceptionWrapper<HttpErrorException>& error)
        {
            log.Log(LogLevel::Trace, prefix, " returned with error.");
            SendError(response,
                      static_cast<Poco::Net::HTTPResponse::HTTPStatus>(error.GetStatusCode()),
                      error.GetWhat());
        }
        catch (const ExceptionWrapper<InvalidStateException>& error)
        {
            // The route was removed between finding its handler and calling it: the caller gets
            // what a moment later would have told it, not a fault of its request.
            std::string again = requestPath;
            // FindHandler also gives null once the service has left Started, so a request
            // overtaken by Stop ends in this 404 too. If the same handler is still registered, the
            // exception came from the verb and is reported as 400 below.
            if (service->FindHandler(again) != handler)
            {
                log.Log(LogLevel::Trace, prefix, " returned with 404 (route removed)");
                return SendEmpty(response, Poco::Net::HTTPResponse::HTTP_NOT_FOUND);
            }
            log.Log(LogLevel::Trace, prefix, " returned with 400 (Bad Request) ", error.GetWhat());
            SendError(response, Poco::Net::HTTPResponse::HTTP_BAD_REQUEST, error.GetWhat());
        }
        catch (const ExceptionWrapperBase& error)
        {
            // Catch clauses are tried from top to bottom, so this general one has to stay below
            // the specific wrappers, or their 404 and 405 would turn into 400.
            log.Log(LogLevel::Trace, prefix, " returned with 400 (Bad Request) ", error.GetWhat());
            SendError(response, Poco::Net::HTTPResponse::HTTP_BAD_REQUEST, error.GetWhat());
        }
        catch (const Poco::Exception& error)
        {
            // For a Poco exception what() gives only the kind of error and message() the details,
            // hence both. This clause must precede std::exception, which is the base of
            // Poco::Exception.
            const std::string text = std::string(error.what()) + " (" + error.message() + ")";
            log.Log(LogLevel::Trace, prefix, " returned with 400 (Bad Request) ", text);
            SendError(response, Poco::Net::HTTPResponse::HTTP_BAD_REQUEST, text);
        }
        catch (const std::exception& error)
        {
            log.Log(LogLevel::Trace, prefix, " returned with 400 (Bad Request) ", error.what());
            SendError(response, Poco::Net::HTTPResponse::HTTP_BAD_REQUEST, error.what());
        }
    }

private:
    // Method names are compared exactly, as HTTP defines them: "get", HEAD or PATCH all end in the
    // exception that handleRequest answers with 405.
    static void CallVerb(HttpHandlerBase& handler, const std::string& method,
                         const std::string& path, const HttpHeaders& headers,
                         const HttpParameters& parameters, std::istream& body, std::ostream& reply)
    {
        if (method == "GET")
        {
            handler.Get(path, headers, parameters, &body, &reply);
        }
        else if (method == "POST")
        {
            handler.Post(path, headers, parameters, &body, &reply);
        }
        else if (method == "PUT")
        {
            handler.Put(path, headers, parameters, &body, &reply);
        }
        else if (method == "DELETE")
        {
            handler.Delete(path, headers, parameters, &body, &reply);
        }
        else
        {
            THROW_EXCEPTION(NotImplementedException());
        }
    }

    static void SendEmpty(Poco::Net::HTTPServerResponse& response,
                          Poco::Net::HTTPResponse::HTTPStatus status)
    {
        // The status has to be set before send, which writes the response head; later changes
        // would not reach the client.
        response.setStatus(status);
        response.send();
    }

    static void SendError(Poco::Net::HTTPServerResponse& response,
                          Poco::Net::HTTPResponse::HTTPStatus status, const std::string& body)
    {
        response.setStatus(status);
        response.send() << body;
    }

    RestfulService* service;
};

// Makes the request handler of every request; the library deletes it afterwards.
class HandlerFactory : public Poco::Net::HTTPRequestHandlerFactory
{
public:
    explicit HandlerFactory(RestfulService* service)
        : service(service)
    {}

    Poco::Net::HTTPRequestHandler*
    createRequestHandler(const Poco::Net::HTTPServerRequest&) override
    {
        return new RestfulServiceHandler(service);
    }

    // Shuts the connection of the request in progress, as the library's server does when it
    // stops with its connections aborted.
    void AbortConnections()
    {
        const bool abortCurrent = true;
        serverStopped(this, abortCurrent);
    }

private:
    RestfulService* service;
};

// What serves while the service is Started. The library's HTTP server would read each request
// head on the one request thread, where a client that holds its head back holds every request
// behind it; so the gate reads the heads, and the dispatcher serves the complete requests one
// after another on the pool's only thread, in the order their heads completed.
struct RestfulService::Serving
{
    // Members are destroyed in reverse order, and this order relies on it: the gate goes first
    // because its callback holds a plain pointer to the dispatcher, and the pool goes last because
    // the dispatcher refers to it.
    Poco::ThreadPool threadPool{1, 1, poolIdleSeconds};
    Poco::SharedPtr<HandlerFactory> handlerFactory;
    Poco::AutoPtr<Poco::Net::TCPServerDispatcher> dispatcher;
    std::unique_ptr<RequestHeadGate> gate;
};

std::unique_ptr<RestfulServiceBase> CreateRestfulService(const std::string& host, uint16_t port,
                                                         const std::string& loggerName)
{
    return std::make_unique<RestfulService>(host, port, loggerName);
}

RestfulService::RestfulService(const std::string& host, uint16_t port,
                               const std::string& loggerName)
    : host(host)
    , port(port)
    , logger(loggerName)
    , accessToken(MakeAccessToken())
{
    // A wider binding is only reported, not refused.
    if (!RestAccessGuard::IsLoopbackHost(host))
    {
        logger.Log(LogLevel::Warning, "The RESTful service endpoint ", host,
                   " is not a loopback address: other machines may reach the local API.");
    }
}

RestfulService::~RestfulService()
{
    try
    {
        Stop();
    }
    catch (...)
    {
        // If Stop failed, the gate's or the pool's thread might still be using this object, so the
        // process ends instead of destroying members under them.
        std::terminate();
    }
}

// Allowed before and after Start. The path is written without a leading '/', because FindHandler
// strips that before it searches; a key "/a" would never match. Registering the same path again
// replaces the earlier handler.
void RestfulService::RegisterHandler(const std::string& path,
                                     std::shared_ptr<HttpHandlerBase> handler)
{
    std::lock_guard lock(serviceMutex);
    if (state == RestfulServiceState::Stopped)
    {
        THROW_EXCEPTION(InvalidStateException(
            "HTTP handlers cannot be registered after the service is stopped."));
    }
    handlers[path] = std::move(handler);
}

std::shared_ptr<HttpHandlerBase> RestfulService::EraseHandler(const std::string& path)
{
    std::lock_guard lock(serviceMutex);
    if (state == RestfulServiceState::Stopped)
    {
        THROW_EXCEPTION(InvalidStateException(
            "HTTP handlers cannot be unregistered after the service is stopped."));
    }
    const auto found = handlers.find(path);
    if (found == handlers.end())
    {
        return nullptr;
    }
    // Ownership moves to the caller before the entry is erased, so the handler can be stopped
    // after the lock is released. An unknown path gives null and is no error.
    auto handler = std::move(found->second);
    handlers.erase(found);
    return handler;
}

void RestfulService::UnregisterHandler(const std::string& path)
{
    // Stopped outside the service mutex: Stop waits for a request running on the handler, and
    // that request may look up routes itself.
    if (auto handler = EraseHandler(path))
    {
        handler->Stop();
    }
}

std::vector<std::string> RestfulService::GetEndpoints() const
{
    // After a successful bind this is the port really in use; before that it is the one given to
    // the constructor.
    return {host + ":" + std::to_string(port.load())};
}

std::vector<std::string> RestfulService::GetUrls() const
{
    return {"http://" + host + ":" + std::to_string(port.load())};
}

bool RestfulService::IsRunning() const
{
    return state == RestfulServiceState::Started;
}

Poco::Net::ServerSocket RestfulService::BindAndListen()
{
    const Poco::Net::SocketAddress address(host, port.load());
    Poco::Net::ServerSocket socket;
    // Built only when something fails; both catch clauses share the text.
    const auto failureText = [&](const std::exception& error) {
        return std::string("bind or listen failed! Details: ") + error.what() +
               ", endpoint: " + address.toString();
    };
    try
    {
        // Address reuse only: port reuse would let a second server share the port silently.
        socket.bind(address, true, false);
        socket.listen(listenBacklog);
    }
    catch (const Poco::IOException& error)
    {
        // Poco's network exceptions derive from IOException, so a port already in use arrives here
        // and becomes a BindToPortException. Anything else is logged and passed on unchanged.
        THROW_EXCEPTION(BindToPortException(failureText(error)));
    }
    catch (const std::exception& error)
    {
        logger.Log(LogLevel::Error, failureText(error));
        throw;
    }
    // With port 0 the system picks a free one. The real number must be stored before Start builds
    // the access guard, whose allowed Host values contain it.
    port = socket.address().port();
    return socket;
}

// Reserves the port ahead of Start. Clients can already connect, but their connections wait in the
// backlog until the gate runs. The state stays Initialized, so a second call is recognised by the
// socket kept here.
void RestfulService::Listen()
{
    std::lock_guard lock(serviceMutex);
    if (state != RestfulServiceState::Initialized)
    {
        THROW_EXCEPTION(
            InvalidStateException("Listen can only be called on an Initialized service."));
    }
    if (listeningSocket)
    {
        THROW_EXCEPTION(InvalidStateException("Listen has already been called."));
    }
    listeningSocket = BindAndListen();
}

void RestfulService::Start()
{
    if (state == RestfulServiceState::Started)
    {
        return;
    }
    if (state == RestfulServiceState::Stopped)
    {
        THROW_EXCEPTION(InvalidStateException("Cannot Start a stopped service."));
    }
    // Uses the socket from Listen if there is one, otherwise binds now. Poco sockets are handles
    // to a shared, counted implementation, so the reset below drops one reference and does not
    // close the connection point.
    Poco::Net::ServerSocket socket = listeningSocket ? *listeningSocket : BindAndListen();
    listeningSocket.reset();

    auto parts = std::make_unique<Serving>();
    Poco::Net::HTTPServerParams::Ptr parameters = new Poco::Net::HTTPServerParams;
    // Applies to single socket operations on the request thread, where a request body is still
    // read after the gate has passed the connection on.
    parameters->setTimeout(Poco::Timespan(connectionTimeoutSeconds, 0));
    // The gate waits for the first head of a connection only; a second one would be read on the
    // request thread. The replies end by closing the connection anyway.
    parameters->setKeepAlive(false);
    // Must exist before the gate starts, since the request thread uses it in CheckAccess without
    // taking the mutex.
    accessGuard = std::make_unique<RestAccessGuard>(host, port.load(), accessToken);
    parts->handlerFactory = new HandlerFactory(this);
    // The dispatcher takes ownership of the connection factory through a counted pointer.
    parts->dispatcher = new Poco::Net::TCPServerDispatcher(
        new Poco::Net::HTTPServerConnectionFactory(parameters, parts->handlerFactory),
        parts->threadPool, parameters);
    parts->gate = std::make_unique<RequestHeadGate>(
        socket,
        [dispatcher = parts->dispatcher.get()](const Poco::Net::StreamSocket& connection) {
            dispatcher->enqueue(connection);
        },
        logger);
    {
        // Held until the state is Started. A request can arrive as soon as the gate runs; its
        // FindHandler call then waits here instead of seeing the old state and answering 404.
        std::lock_guard lock(serviceMutex);
        try
        {
            // A "help" handler registered by the caller takes precedence over the built-in one.
            if (!handlers.count("help"))
            {
                handlers["help"] = std::make_shared<ServiceHelpHandler>(this);
            }
            parts->gate->Start();
            // Reached only if the gate started. If it throws, serving stays empty and the state
            // stays Initialized, while the local parts are destroyed.
            serving = std::move(parts);
            state = RestfulServiceState::Started;
        }
        catch (const std::exception&)
        {
            handlers.erase("help");
            throw;
        }
    }
    logger.Log(LogLevel::Info, "RESTful service started. URLs:");
    for (const auto& url : GetUrls())
    {
        logger.Log(LogLevel::Info, "    ", url);
    }
}

void RestfulService::Stop()
{
    if (state == RestfulServiceState::Stopped)
    {
        return;
    }
    std::shared_ptr<HttpHandlerBase> help;
    {
        std::lock_guard lock(serviceMutex);
        if (listeningSocket)
        {
            listeningSocket->close();
            listeningSocket.reset();
        }
        // The service was never started, so there are no threads to end; it still becomes Stopped
        // and cannot be started later.
        if (!serving)
        {
            state = RestfulServiceState::Stopped;
            return;
        }
        // Must come before the state changes, because EraseHandler throws on a Stopped service.
        // From the next line on, FindHandler returns null, so requests that still get through are
        // answered with 404.
        help = EraseHandler("help");
        state = RestfulServiceState::Stopped;
    }
    // Outside the mutex: a "help" request in progress needs it to list the routes.
    if (help)
    {
        help->Stop();
    }
    // These numbers are only for the log and may be out of date at once, as the gate is still
    // running.
    const int handled = serving->dispatcher->currentConnections();
    const int queued = serving->dispatcher->queuedConnections();
    if (handled > 0 || queued > 0)
    {
        logger.Log(LogLevel::Warning, "Stopping RESTful service with ", handled, " handled and ",
                   queued, " queued connections");
    }
    // No new request, then none of the queued ones, then the one in progress loses its
    // connection.
    serving->gate->Stop();
    // Safe to empty the queue only now: with the gate's thread joined, nothing can enqueue another
    // connection.
    serving->dispatcher->stop();
    serving->handlerFactory->AbortConnections();
    // Losing its connection does not interrupt a verb that is busy with something else, so this
    // waits until the running verb returns. Only then may the parts it uses be destroyed.
    serving->threadPool.joinAll();
    serving.reset();
    logger.Log(LogLevel::Info, "RESTful service stopped.");
}

// Works in any state and leaves the routes in place. The lock keeps the map from changing during
// the loop.
void RestfulService::SetHandlersExiting()
{
    std::lock_guard lock(serviceMutex);
    for (const auto& [route, handler] : handlers)
    {
        handler->SetExiting();
    }
}

// Finds the longest registered route that is a prefix of the path in whole segments, and cuts it
// from the path. With routes "a" and "a/b", "/a/b/c" tries "a/b/c", then hits "a/b" and leaves
// "c"; "/abc" does not match "a". When nothing matches, the path is left unchanged.
std::shared_ptr<HttpHandlerBase> RestfulService::FindHandler(std::string& path)
{
    std::lock_guard lock(serviceMutex);
    if (state != RestfulServiceState::Started)
    {
        return nullptr;
    }
    const size_t leading = !path.empty() && path.front() == '/' ? 1 : 0;
    std::string candidate = path.substr(leading);
    while (true)
    {
        const auto found = handlers.find(candidate);
        if (found != handlers.end())
        {
            // For "/a/b/c" and the route "a/b" this is 1 + 3 = 4; the '/' at index 4 is dropped as
            // well, so the handler gets "c". For "/a/b" itself nothing remains and it gets an
            // empty string.
            size_t consumed = leading + candidate.size();
            if (consumed < path.size() && path[consumed] == '/')
            {
                ++consumed;
            }
            path.erase(0, consumed);
            return found->second;
        }
        const size_t slash = candidate.rfind('/');
        if (slash == std::string::npos)
        {
            return nullptr;
        }
        // Drops the last segment and tries the shorter route. The loop ends because the candidate
        // shrinks each time.
        candidate.resize(slash);
        if (candidate.empty())
        {
            return nullptr;
        }
    }
}

// A snapshot: later changes to the routes do not show in it, and its shared pointers keep the
// handlers alive as long as the caller holds it.
std::map<std::string, std::shared_ptr<HttpHandlerBase>> RestfulService::GetHandlers() const
{
    std::lock_guard lock(serviceMutex);
    return handlers;
}

RestAccessGuard::Verdict
RestfulService::CheckAccess(const Poco::Net::NameValueCollection& headers) const
{
    // Needs Start to have created the guard. No lock is taken, since Check only reads.
    return accessGuard->Check(headers);
}
