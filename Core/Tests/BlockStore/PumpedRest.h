#pragma once

// Test support: REST requests to a handler whose component runs on a TestActorSystem. The request
// waits on a thread of its own while the test thread runs the actors, as the service's thread
// waits for a component in a client.
//
//     const RestReply reply = PumpedRest::Send(rig.system, service, "GET", "/logstore/perf");

#include "Rest/RestTestClient.h"
#include "Rest/RestfulService.h"
#include "Support/Actors/TestActorSystem.h"

#include <chrono>
#include <future>
#include <stdexcept>
#include <string>

namespace PumpedRest {

// The port of the service's first endpoint.
inline uint16_t PortOf(const RestfulService& service)
{
    const std::string endpoint = service.GetEndpoints().front();
    return static_cast<uint16_t>(std::stoi(endpoint.substr(endpoint.rfind(':') + 1)));
}

// Sends one request with the service's token and runs the actors until the reply is in. Throws
// std::runtime_error when none came within a minute (the request's thread is then still waited
// for).
inline RestReply Send(TestActorSystem& system, RestfulService& service, const std::string& method,
                      const std::string& uri)
{
    const uint16_t port = PortOf(service);
    std::future<RestReply> answer = std::async(std::launch::async, [&service, port, method, uri] {
        return SendRest(service, port, method, uri);
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (answer.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready)
    {
        system.RunUntilIdle();
        if (std::chrono::steady_clock::now() > deadline)
        {
            throw std::runtime_error("PumpedRest: no reply to " + method + " " + uri);
        }
    }
    return answer.get();
}

} // namespace PumpedRest
