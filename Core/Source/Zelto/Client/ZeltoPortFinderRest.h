#pragma once

// The port finder's own small REST service, beside the daemon's: one route, "v1", whose GET
// answers {"ports": [...]} with the ports of the local clients that ZeltoPortFinder finds. The
// endpoint is a fixed, well-known one that another client process may hold, so the service keeps
// trying to start, once a second, on a thread of its own; the daemon's start never waits for it.
// Once it serves, its access token is published under its port in the token folder it was given,
// and removed again before it stops.
//
// Thread-safe: TryStartRestServiceLoop and Stop come from the daemon's thread, the searches from
// the service's request thread; a search in progress fails at its next port once Stop began.

#include "Rest/HttpHandler.h"
#include "Rest/RestfulServiceBase.h"

#include <Poco/JSON/Object.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

class ZeltoPortFinderRest
{
public:
    static constexpr const char* LoggerName = "PortFinderRest";
    static constexpr const char* Route = "v1";

    // Serves "v1": ignores the path below the route, the headers, the parameters and the body.
    class Handler : public HttpHandler
    {
    public:
        explicit Handler(const std::atomic<bool>* stop)
            : stop(stop)
        {}

        // {"ports": the finder's ports in its order}. Throws what the finder throws.
        Poco::JSON::Object FindPorts();

    protected:
        // A search cut by the stop answers 400 "Zelto daemon is stopping", also once the route
        // is gone.
        void HttpGet(const std::string& path, const HttpHeaders& headers,
                     const HttpParameters& parameters, std::istream* body,
                     std::ostream* reply) override;

    private:
        const std::atomic<bool>* stop;
    };

    // Stores the factory; nothing starts.
    explicit ZeltoPortFinderRest(RestfulServiceFactory factory);
    // Stops.
    ~ZeltoPortFinderRest();

    ZeltoPortFinderRest(const ZeltoPortFinderRest&) = delete;
    ZeltoPortFinderRest& operator=(const ZeltoPortFinderRest&) = delete;

    // Clears the stop flag and returns its earlier value. Unless a service exists already (then
    // nothing else happens, whatever the arguments), makes one through the factory for host and
    // port and starts the thread that registers "v1" and starts the service once a second until
    // it serves; it then publishes the service's token in `tokenFolder` when one is given. Throws
    // what the factory throws, and std::system_error when the thread cannot be created.
    bool TryStartRestServiceLoop(const std::string& host, uint16_t port,
                                 std::optional<std::filesystem::path> tokenFolder = std::nullopt);

    // Sets the stop flag, withdraws the published token, removes "v1" (waiting for a search in
    // progress, which fails at its next port), stops and deletes the service and joins the
    // thread. No effect without a service.
    void Stop();

    // Whether the service exists and serves.
    bool IsServing() const;

private:
    void RunStartThread(std::optional<std::filesystem::path> tokenFolder);
    // REQUIRES: the mutex is held and the service serves.
    void PublishToken(const std::filesystem::path& tokenFolder);
    // REQUIRES: the mutex is held.
    void WithdrawToken();

    RestfulServiceFactory factory;
    std::atomic<bool> stop{false};
    mutable std::mutex mutex;
    // Cuts the start thread's pause short when the service goes.
    std::condition_variable serviceGone;
    std::shared_ptr<RestfulServiceBase> service;
    std::thread startThread;
    // Where the token was published, and under which port.
    std::optional<std::filesystem::path> publishedFolder;
    uint16_t publishedPort = 0;
};
