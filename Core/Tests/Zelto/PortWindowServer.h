#pragma once

// Test support: a local REST service on a free port inside the port finder's window whose route
// "app" answers GET "info" with a fixed body, counting the requests; `hold` makes each request
// wait until it is released. Its token is the service's own, as a client's would be.

#include "Rest/RestfulService.h"
#include "Zelto/Client/ZeltoPortFinder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <random>
#include <string>

class PortWindowServer
{
public:
    explicit PortWindowServer(std::string body)
        : handler(std::make_shared<InfoHandler>(std::move(body)))
    {
        std::mt19937 random(std::random_device{}());
        std::uniform_int_distribution<int> ports(ZeltoPortFinder::LowestProbedPort,
                                                 ZeltoPortFinder::HighestProbedPort);
        for (int attempt = 0; attempt < 500 && !service; ++attempt)
        {
            const auto candidate = static_cast<uint16_t>(ports(random));
            auto made = std::make_unique<RestfulService>("127.0.0.1", candidate, "WindowServer");
            try
            {
                made->Listen();
            }
            catch (const BindToPortException&)
            {
                continue;
            }
            port = candidate;
            service = std::move(made);
        }
        if (!service)
        {
            ADD_FAILURE() << "no free port inside the window";
            std::abort();
        }
        service->RegisterHandler("app", handler);
        service->Start();
    }

    std::string Token() const { return std::string(service->GetAccessToken()); }
    int Requests() const { return handler->requests; }

    // Requests from now on wait in the handler until Release.
    void Hold()
    {
        std::lock_guard lock(handler->mutex);
        handler->held = true;
    }
    void Release()
    {
        std::lock_guard lock(handler->mutex);
        handler->held = false;
        handler->changed.notify_all();
    }

    uint16_t port = 0;

private:
    class InfoHandler : public HttpHandler
    {
    public:
        explicit InfoHandler(std::string body)
            : body(std::move(body))
        {}

        std::atomic<int> requests{0};
        std::mutex mutex;
        std::condition_variable changed;
        bool held = false;

    protected:
        void HttpGet(const std::string& path, const HttpHeaders&, const HttpParameters&,
                     std::istream*, std::ostream* reply) override
        {
            ++requests;
            {
                std::unique_lock lock(mutex);
                changed.wait(lock, [&] { return !held; });
            }
            if (path != "info")
            {
                THROW_EXCEPTION(ResourceNotFoundException("no " + path));
            }
            *reply << body;
        }

    private:
        std::string body;
    };

    std::shared_ptr<InfoHandler> handler;
    std::unique_ptr<RestfulService> service;
};

// The information document of a client of the given major version.
inline std::string InfoOfVersion(int major)
{
    return R"({"process": {"processId": "1", "version": {"versionMajor": )" +
           std::to_string(major) + R"(, "versionMinor": 7}}, "system": {}})";
}
