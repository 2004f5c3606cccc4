#include "Common/BasicTypes/Exceptions.h"
#include "Common/LogCapture.h"
#include "Common/ThrownMessage.h"
#include "Zelto/Client/RestTokenFolder.h"
#include "Zelto/Client/ZeltoPortFinder.h"
#include "Zelto/PortWindowServer.h"
#include "Zelto/ScopedTokenFolder.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace ZeltoPortFinderTestsLocal {
namespace {

// Tokens by port, recording the ports asked for.
struct Tokens
{
    std::map<uint16_t, std::string> byPort;
    std::vector<uint16_t> asked;
    std::function<void(uint16_t)> onAsk;

    ZeltoPortFinder::TokenLookup Lookup()
    {
        return [this](uint16_t port) -> std::optional<std::string> {
            asked.push_back(port);
            if (onAsk)
            {
                onAsk(port);
            }
            const auto found = byPort.find(port);
            if (found == byPort.end())
            {
                return std::nullopt;
            }
            return found->second;
        };
    }

    void Add(const PortWindowServer& server) { byPort[server.port] = server.Token(); }
};

std::vector<uint16_t> Filter(std::vector<uint16_t> ports, Tokens& tokens, bool stopped = false)
{
    const std::atomic<bool> stop{stopped};
    ::testing::internal::CaptureStderr();
    ZeltoPortFinder::FilterPortsByProductVersion(&ports, stop, tokens.Lookup());
    ::testing::internal::GetCapturedStderr();
    return ports;
}

} // namespace

TEST(ZeltoPortFinderTest, OnlyPortsInsideTheWindowAreLookedAtAndAPortWithoutTokenGetsNoTraffic)
{
    Tokens tokens;
    EXPECT_TRUE(Filter({7777, 7778, 19278, 19279, 1, 65535}, tokens).empty());
    EXPECT_EQ(tokens.asked, (std::vector<uint16_t>{7778, 19278}));

    PortWindowServer client(InfoOfVersion(3));
    EXPECT_TRUE(Filter({client.port}, tokens).empty());
    EXPECT_EQ(client.Requests(), 0);
}

TEST(ZeltoPortFinderTest, VersionTableKeepsThreeAndAboveAndDropsTheRestWithoutFailing)
{
    struct Case
    {
        std::string body;
        bool kept;
        bool malformed;
    };
    const std::vector<Case> cases = {
        {InfoOfVersion(2), false, false},
        {InfoOfVersion(3), true, false},
        {InfoOfVersion(255), true, false},
        {InfoOfVersion(0), false, false},
        {"{}", false, false},
        {R"({"process": {}})", false, false},
        {R"({"process": {"version": {}}})", false, false},
        {"[1, 2]", false, true},
        {R"({"process": 5})", false, true},
        {R"({"process": {"version": "3.7"}})", false, true},
        {InfoOfVersion(300), false, true},
        {InfoOfVersion(-1), false, true},
        {R"({"process": {"version": {"versionMajor": "three"}}})", false, true},
        {InfoOfVersion(4), true, false},
    };
    Tokens tokens;
    std::vector<std::unique_ptr<PortWindowServer>> servers;
    std::vector<uint16_t> ports;
    std::vector<uint16_t> expected;
    for (const auto& entry : cases)
    {
        servers.push_back(std::make_unique<PortWindowServer>(entry.body));
        tokens.Add(*servers.back());
        ports.push_back(servers.back()->port);
        if (entry.kept)
        {
            expected.push_back(servers.back()->port);
        }
    }
    LogCapture capture("", LogLevel::Debug);
    EXPECT_EQ(Filter(ports, tokens), expected);
    for (size_t index = 0; index < cases.size(); ++index)
    {
        SCOPED_TRACE(cases[index].body);
        EXPECT_EQ(servers[index]->Requests(), 1);
        const std::string line =
            "dropping port " + std::to_string(servers[index]->port) + ": malformed";
        EXPECT_EQ(capture.Contains(LogLevel::Debug, line), cases[index].malformed);
    }
    // No line names a token.
    for (const auto& record : capture.GetRecords())
    {
        for (const auto& [port, token] : tokens.byPort)
        {
            EXPECT_EQ(record.text.find(token), std::string::npos) << record.text;
        }
    }
}

TEST(ZeltoPortFinderTest, AWrongTokenOrANotFoundAnswerDropsThePort)
{
    PortWindowServer wrongToken(InfoOfVersion(3));
    PortWindowServer good(InfoOfVersion(3));
    Tokens tokens;
    tokens.byPort[wrongToken.port] = "not-the-token";
    tokens.Add(good);
    EXPECT_EQ(Filter({wrongToken.port, good.port}, tokens), std::vector<uint16_t>{good.port});
    // The wrong token is refused before the handler.
    EXPECT_EQ(wrongToken.Requests(), 0);
    EXPECT_EQ(good.Requests(), 1);
}

TEST(ZeltoPortFinderTest, TheWipeZeroesTheBearerLineOnly)
{
    HttpHeaders headers;
    headers.set("Accept", "application/json");
    ZeltoPortFinder::WipeAuthorization(headers);
    headers.set("Authorization", "Bearer published-token");
    ZeltoPortFinder::WipeAuthorization(headers);
    EXPECT_EQ(headers.get("Authorization"), std::string(22, '\0'));
    EXPECT_EQ(headers.get("Accept"), "application/json");
}

TEST(ZeltoPortFinderTest, APortListedTwiceIsProbedAndKeptTwice)
{
    PortWindowServer client(InfoOfVersion(3));
    Tokens tokens;
    tokens.Add(client);
    EXPECT_EQ(Filter({client.port, 7000, client.port}, tokens),
              (std::vector<uint16_t>{client.port, client.port}));
    EXPECT_EQ(client.Requests(), 2);
}

TEST(ZeltoPortFinderTest, TheStopFlagIsReadBeforeEachPortAndNeverForAnEmptyList)
{
    Tokens tokens;
    EXPECT_TRUE(Filter({}, tokens, true).empty());

    std::vector<uint16_t> ports{7000, 8000};
    const std::atomic<bool> set{true};
    EXPECT_EQ(ThrownMessage<InvalidStateException>([&] {
                  ZeltoPortFinder::FilterPortsByProductVersion(&ports, set, tokens.Lookup());
              }),
              "Zelto daemon is stopping");
    EXPECT_TRUE(tokens.asked.empty());

    // A stop that comes while the first port is probed lets that probe end and stops before the
    // second.
    PortWindowServer first(InfoOfVersion(3));
    PortWindowServer second(InfoOfVersion(3));
    tokens.Add(first);
    tokens.Add(second);
    std::atomic<bool> stop{false};
    tokens.onAsk = [&](uint16_t) { stop = true; };
    std::vector<uint16_t> both{first.port, second.port};
    LogCapture capture("", LogLevel::Notice);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(ThrownMessage<InvalidStateException>([&] {
                  ZeltoPortFinder::FilterPortsByProductVersion(&both, stop, tokens.Lookup());
              }),
              "Zelto daemon is stopping");
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(first.Requests(), 1);
    EXPECT_EQ(second.Requests(), 0);
    EXPECT_TRUE(capture.Contains(LogLevel::Notice, "Interrupting ZeltoPortFinder on stop"));
}

TEST(ZeltoPortFinderTest, TheDefaultLookupReadsTheTokenPublishedInTheUsersFolder)
{
    const ScopedTokenFolder tokenFolder;
    PortWindowServer published(InfoOfVersion(5));
    PortWindowServer unpublished(InfoOfVersion(5));
    RestTokenFolder().Write(published.port, published.Token());
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(ZeltoPortFinder::QueryMajorVersion(published.port), std::optional<uint8_t>(5));
    EXPECT_EQ(ZeltoPortFinder::QueryMajorVersion(unpublished.port), std::nullopt);
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(unpublished.Requests(), 0);

    // The whole search over the machine's table finds the published one and only it.
    const std::atomic<bool> stop{false};
    ::testing::internal::CaptureStderr();
    const auto found = ZeltoPortFinder::FindClientPorts(stop);
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(found, std::vector<uint16_t>{published.port});
}

} // namespace ZeltoPortFinderTestsLocal
