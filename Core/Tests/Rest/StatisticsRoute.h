#pragma once

// Test support: one REST handler under one route of a real REST service on 127.0.0.1 (a free
// port), with the readings the statistics routes are judged by. The service stops before the
// object goes, so declare it after the actors its handler asks.

#include "Common/LogCapture.h"
#include "Rest/RestTestClient.h"
#include "Rest/RestfulService.h"

#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

class StatisticsRoute
{
public:
    StatisticsRoute(const std::string& route, std::shared_ptr<HttpHandlerBase> handler)
        : handler(handler)
    {
        service.RegisterHandler(route, std::move(handler));
        service.Start();
        const std::string endpoint = service.GetEndpoints().front();
        port = static_cast<uint16_t>(std::stoi(endpoint.substr(endpoint.rfind(':') + 1)));
    }
    ~StatisticsRoute() { service.Stop(); }

    RestReply Send(const std::string& method, const std::string& uri)
    {
        return SendRest(service, port, method, uri);
    }

    // A request without the token, one with a wrong token and one naming a foreign Host: each
    // must be refused (401, 401, 403) before the handler sees it.
    void ExpectGuarded(const std::string& method, const std::string& uri)
    {
        EXPECT_EQ(SendRest(service, port, method, uri, "", {}, false).status, 401) << uri;
        EXPECT_EQ(
            SendRest(service, port, method, uri, "", {{"Authorization", "Bearer wrong"}}, false)
                .status,
            401)
            << uri;
        EXPECT_EQ(SendRest(service, port, method, uri, "example.com").status, 403) << uri;
    }

    std::shared_ptr<HttpHandlerBase> handler;
    RestfulService service{"127.0.0.1", 0, "StatisticsRoute"};
    uint16_t port = 0;
};

// The names of the reply's members at the given depth of indentation (four spaces a level), in
// the order the text holds them; the order is part of what is tested.
inline std::vector<std::string> MemberNames(const std::string& body, int level = 1)
{
    const std::regex member("^" + std::string(4 * level, ' ') + "\"([^\"]+)\": ");
    std::vector<std::string> names;
    std::istringstream lines(body);
    for (std::string line; std::getline(lines, line);)
    {
        std::smatch match;
        if (std::regex_search(line, match, member))
        {
            names.push_back(match[1]);
        }
    }
    return names;
}

inline Poco::JSON::Object::Ptr ParseReply(const std::string& body)
{
    return Poco::JSON::Parser().parse(body).extract<Poco::JSON::Object::Ptr>();
}

// One route whose handler asks an actor that never answers, and the paths to ask it with
// `method`.
struct UnansweredRouteCase
{
    const char* route;
    std::shared_ptr<HttpHandlerBase> handler;
    std::vector<const char*> paths;
    const char* method = "GET";
};

// Each path of each case fails well within its bound with the time-out that names the silent
// actor, the time-out is logged as a warning (into the caller's capture, made before the actors'
// threads start), and the handler stops without waiting on the call.
inline void ExpectEveryRouteFailsInBoundedTime(const LogCapture& capture,
                                               const std::vector<UnansweredRouteCase>& cases,
                                               const std::string& expected)
{
    for (const UnansweredRouteCase& item : cases)
    {
        StatisticsRoute route(item.route, item.handler);
        for (const char* path : item.paths)
        {
            const std::string uri = std::string("/") + item.route + "/" + path;
            SCOPED_TRACE(std::string(item.method) + " " + uri);
            const auto start = std::chrono::steady_clock::now();
            const RestReply reply = route.Send(item.method, uri);
            EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
            EXPECT_EQ(reply.status, 400) << reply.body;
            EXPECT_NE(reply.body.find(expected), std::string::npos) << reply.body;
        }
        item.handler->Stop();
    }
    EXPECT_TRUE(capture.Contains(LogLevel::Warning, expected));
}
