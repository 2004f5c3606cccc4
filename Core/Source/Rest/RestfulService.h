#pragma once

#include "Common/Log/Logger.h"
#include "Rest/RestAccessGuard.h"
#include "Rest/RestfulServiceBase.h"

#include <Poco/Net/ServerSocket.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

enum class RestfulServiceState : int32_t
{
    Initialized = 0,
    Started = 1,
    Stopped = 2,
};

// The local REST server over the network library's HTTP connections: one pool thread serves the
// requests one after another, each connection carries one request, every reply has the content
// type "application/json". A connection reaches that thread only with its whole request head,
// which must arrive within a few seconds (RequestHeadGate). A verb's error becomes the status:
// NotImplementedException 405, ResourceNotFoundException 404, HttpErrorException its own code, any
// other error 400; the body is then the error's message. A request that fails the access check
// (RestAccessGuard) gets 403 or 401 with an empty body before any route is looked up; then the
// target is parsed and its path resolved (RequestTarget), a malformed one getting 400. It also
// serves the route "help", the sorted list of routes.
class RestfulService : public RestfulServiceBase
{
public:
    // Only stores the endpoint and creates the logger and the access token; nothing is bound.
    RestfulService(const std::string& host, uint16_t port, const std::string& loggerName);
    // Stops the service; an error there ends the process.
    ~RestfulService() override;

    RestfulService(const RestfulService&) = delete;
    RestfulService& operator=(const RestfulService&) = delete;

    void RegisterHandler(const std::string& path,
                         std::shared_ptr<HttpHandlerBase> handler) override;
    void UnregisterHandler(const std::string& path) override;
    std::vector<std::string> GetEndpoints() const override;
    std::vector<std::string> GetUrls() const override;
    bool IsRunning() const override;
    // Throws InvalidStateException unless Initialized and not yet listening; BindToPortException
    // when the endpoint cannot be bound.
    void Listen() override;
    // No effect when Started; throws InvalidStateException when Stopped.
    void Start() override;
    // Aborts the connections in progress and joins the pool thread; no effect when Stopped.
    void Stop() override;
    void SetHandlersExiting() override;
    std::shared_ptr<HttpHandlerBase> FindHandler(std::string& path) override;
    std::map<std::string, std::shared_ptr<HttpHandlerBase>> GetHandlers() const override;
    Logger& GetLogger() override { return logger; }
    const SecureString& GetAccessToken() const override { return accessToken; }

    // Removes the route and returns its handler (null when the route is not registered). Throws
    // InvalidStateException after Stop.
    std::shared_ptr<HttpHandlerBase> EraseHandler(const std::string& path);

    // Judges the header fields of one request; called on the pool thread while Started.
    RestAccessGuard::Verdict CheckAccess(const Poco::Net::NameValueCollection& headers) const;

private:
    Poco::Net::ServerSocket BindAndListen();

    struct Serving;
    // Absent until Start and after Stop.
    std::unique_ptr<Serving> serving;
    const std::string host;
    std::atomic<uint16_t> port;
    Logger logger;
    std::optional<Poco::Net::ServerSocket> listeningSocket;
    mutable std::recursive_mutex serviceMutex;
    std::map<std::string, std::shared_ptr<HttpHandlerBase>> handlers;
    std::atomic<RestfulServiceState> state{RestfulServiceState::Initialized};
    const SecureString accessToken;
    // Built by Start, once the bound port is known.
    std::unique_ptr<RestAccessGuard> accessGuard;
};
