#include "Common/BasicTypes/Exceptions.h"
#include "Common/ThrownMessage.h"
#include "Rest/HttpHandler.h"
#include "Rest/RequestSourceHttpHeader.h"
#include "Rest/Utils.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <sstream>
#include <thread>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace HttpHandlerTestsLocal {

namespace {

class GetOnlyHandler : public HttpHandler
{
public:
    std::promise<void> entered;
    std::shared_future<void> release;
    std::atomic<bool> finished{false};

protected:
    void HttpGet(const std::string& path, const HttpHeaders&, const HttpParameters&, std::istream*,
                 std::ostream* reply) override
    {
        if (release.valid())
        {
            entered.set_value();
            release.wait();
        }
        *reply << path;
        finished = true;
    }
};

using VerbCall = void (HttpHandlerBase::*)(const std::string&, const HttpHeaders&,
                                           const HttpParameters&, std::istream*, std::ostream*);
const VerbCall allVerbs[] = {&HttpHandlerBase::Get, &HttpHandlerBase::Post, &HttpHandlerBase::Put,
                             &HttpHandlerBase::Delete};

template <typename E>
std::string CallVerb(HttpHandlerBase& handler, VerbCall verb)
{
    std::ostringstream reply;
    const HttpHeaders headers;
    const HttpParameters parameters;
    return ThrownMessage<E>([&] { (handler.*verb)("x", headers, parameters, nullptr, &reply); });
}

} // namespace

TEST(HttpHandlerTest, VerbsNotOverriddenAreNotImplemented)
{
    HttpHandler handler;
    for (const auto verb : allVerbs)
    {
        EXPECT_EQ(CallVerb<NotImplementedException>(handler, verb),
                  "This operation is not implemented.");
    }
    GetOnlyHandler getOnly;
    std::ostringstream reply;
    getOnly.Get("sub/path", HttpHeaders(), HttpParameters(), nullptr, &reply);
    EXPECT_EQ(reply.str(), "sub/path");
}

TEST(HttpHandlerTest, StoppedHandlerRefusesEveryVerb)
{
    GetOnlyHandler handler;
    handler.Stop();
    for (const auto verb : allVerbs)
    {
        EXPECT_EQ(CallVerb<InvalidStateException>(handler, verb), "Calling a stopped handler");
    }
}

TEST(HttpHandlerTest, StopWaitsForTheRunningVerb)
{
    GetOnlyHandler handler;
    std::promise<void> release;
    handler.release = release.get_future().share();
    auto running = std::async(std::launch::async, [&] {
        std::ostringstream reply;
        handler.Get("", HttpHeaders(), HttpParameters(), nullptr, &reply);
    });
    handler.entered.get_future().wait();
    auto stopping = std::async(std::launch::async, [&] { handler.Stop(); });
    EXPECT_EQ(stopping.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    release.set_value();
    stopping.get();
    EXPECT_TRUE(handler.finished);
    running.get();
}

TEST(RestUtilsTest, ParameterLookupIgnoresCaseAndTheFirstPairDecides)
{
    struct Case
    {
        HttpParameters parameters;
        std::string value;     // GetParameterValue, not required
        std::string orDefault; // GetParameterValueOrDefault with "dflt"
        bool requiredThrows;
    };
    const Case cases[] = {
        {{{"Path", "x"}}, "x", "x", false},
        {{{"PATH", "x"}, {"path", "y"}}, "x", "x", false},
        {{{"path", ""}, {"path", "x"}}, "", "dflt", true},
        {{{"other", "x"}}, "", "dflt", true},
        {{}, "", "dflt", true},
        {{{"paths", "x"}, {"pat", "y"}}, "", "dflt", true},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(GetParameterValue(c.parameters, "path", false), c.value);
        EXPECT_EQ(GetParameterValueOrDefault(c.parameters, "path", "dflt"), c.orDefault);
        if (c.requiredThrows)
        {
            EXPECT_EQ(ThrownMessage<InvalidArgumentException>(
                          [&] { GetParameterValue(c.parameters, "path", true); }),
                      "Empty required parameter 'path' is not allowed!");
        }
        else
        {
            EXPECT_EQ(GetParameterValue(c.parameters, "path", true), c.value);
        }
    }
    const HttpParameters parameters{{"a", "1"}, {"B", "2"}, {"b", "3"}};
    EXPECT_EQ(FindQueryParameter(parameters, "b") - parameters.begin(), 1);
    EXPECT_EQ(FindQueryParameter(parameters, "c"), parameters.end());
}

TEST(RestUtilsTest, RequestSourceHeader)
{
    const auto headersWith = [](const std::string& name, const std::string& value) {
        HttpHeaders headers;
        headers.add("Accept", "*/*");
        headers.add(name, value);
        return headers;
    };
    EXPECT_EQ(RequestSourceHttpHeader::GetValue({}), "DirectRest");
    EXPECT_EQ(RequestSourceHttpHeader::GetValue(headersWith("Zeltorane-Request-Source", "Cli")),
              "Cli");
    EXPECT_EQ(
        RequestSourceHttpHeader::GetValue(headersWith("Zeltorane-Request-Source", "DesktopClient")),
        "DesktopClient");
    // The header's name is matched exactly, unlike the collection's own lookups.
    EXPECT_EQ(RequestSourceHttpHeader::GetValue(headersWith("zeltorane-request-source", "x")),
              "DirectRest");
    for (const std::string bad : {"cli", "", "DirectRest", "Cli "})
    {
        EXPECT_EQ(ThrownMessage<InternalErrorException>([&] {
                      RequestSourceHttpHeader::GetValue(
                          headersWith("Zeltorane-Request-Source", bad));
                  }),
                  "Unknown http request source: " + bad);
    }
}

} // namespace HttpHandlerTestsLocal
