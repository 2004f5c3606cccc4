#include "Common/Eventually.h"
#include "Common/LogCapture.h"
#include "Rest/RestTestClient.h"
#include "Rest/RestfulService.h"
#include "Zelto/Client/RestTokenFolder.h"
#include "Zelto/Client/ZeltoPortFinderRest.h"
#include "Zelto/PortWindowServer.h"
#include "Zelto/ScopedTokenFolder.h"

#include <Poco/JSON/Parser.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/StreamSocket.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace ZeltoPortFinderRestTestsLocal {
namespace {

uint16_t PortOf(RestfulServiceBase& service)
{
    const std::string endpoint = service.GetEndpoints().front();
    return static_cast<uint16_t>(std::stoul(endpoint.substr(endpoint.rfind(':') + 1)));
}

// The real REST service, counting the attempts to start it.
class CountingService : public RestfulServiceBase
{
public:
    CountingService(std::unique_ptr<RestfulServiceBase> inner, std::atomic<int>* starts)
        : inner(std::move(inner))
        , starts(starts)
    {}

    void RegisterHandler(const std::string& path, std::shared_ptr<HttpHandlerBase> handler) override
    {
        inner->RegisterHandler(path, std::move(handler));
    }
    void UnregisterHandler(const std::string& path) override { inner->UnregisterHandler(path); }
    std::vector<std::string> GetEndpoints() const override { return inner->GetEndpoints(); }
    std::vector<std::string> GetUrls() const override { return inner->GetUrls(); }
    bool IsRunning() const override { return inner->IsRunning(); }
    void Listen() override { inner->Listen(); }
    void Start() override
    {
        ++*starts;
        inner->Start();
    }
    void Stop() override { inner->Stop(); }
    void SetHandlersExiting() override { inner->SetHandlersExiting(); }
    std::shared_ptr<HttpHandlerBase> FindHandler(std::string& path) override
    {
        return inner->FindHandler(path);
    }
    std::map<std::string, std::shared_ptr<HttpHandlerBase>> GetHandlers() const override
    {
        return inner->GetHandlers();
    }
    Logger& GetLogger() override { return inner->GetLogger(); }
    const SecureString& GetAccessToken() const override { return inner->GetAccessToken(); }

private:
    std::unique_ptr<RestfulServiceBase> inner;
    std::atomic<int>* starts;
};

// Remembers each service it makes.
struct RecordingFactory
{
    std::mutex mutex;
    std::vector<std::pair<std::string, uint16_t>> calls;
    RestfulServiceBase* last = nullptr;
    std::atomic<int> starts{0};

    RestfulServiceFactory Make()
    {
        return [this](const std::string& host, uint16_t port, const std::string& logger) {
            EXPECT_EQ(logger, "PortFinderRest");
            auto service = std::make_unique<CountingService>(
                CreateRestfulService(host, port, logger), &starts);
            std::lock_guard lock(mutex);
            calls.emplace_back(host, port);
            last = service.get();
            return service;
        };
    }
};

std::vector<uint16_t> PortsOf(const RestReply& reply)
{
    std::vector<uint16_t> ports;
    const auto object = Poco::JSON::Parser().parse(reply.body).extract<Poco::JSON::Object::Ptr>();
    for (const auto& port : *object->getArray("ports"))
    {
        ports.push_back(port.convert<uint16_t>());
    }
    EXPECT_EQ(object->size(), 1u);
    return ports;
}

class ZeltoPortFinderRestTest : public ::testing::Test
{
protected:
    // Starts on a free port and waits until the service serves.
    void StartServing()
    {
        finder.TryStartRestServiceLoop("127.0.0.1", 0, tokens.Path());
        ASSERT_TRUE(Eventually([&] { return finder.IsServing(); }));
        service = factory.last;
        port = PortOf(*service);
    }

    RestReply Get(const std::string& uri)
    {
        ::testing::internal::CaptureStderr();
        RestReply reply = SendRest(*service, port, "GET", uri);
        ::testing::internal::GetCapturedStderr();
        return reply;
    }

    ScopedTokenFolder tokens;
    RecordingFactory factory;
    ZeltoPortFinderRest finder{factory.Make()};
    RestfulServiceBase* service = nullptr;
    uint16_t port = 0;
};

} // namespace

TEST_F(ZeltoPortFinderRestTest, ListsThePublishedClientsOfVersionThreeOnV1AndBelowIt)
{
    PortWindowServer current(InfoOfVersion(3));
    PortWindowServer old(InfoOfVersion(2));
    PortWindowServer unpublished(InfoOfVersion(3));
    RestTokenFolder().Write(current.port, current.Token());
    RestTokenFolder().Write(old.port, old.Token());
    ASSERT_NO_FATAL_FAILURE(StartServing());

    // Its own token is published under its port, for its own user only.
    EXPECT_EQ(RestTokenFolder().Read(port), std::optional<std::string>(service->GetAccessToken()));
    struct stat status
    {};
    ASSERT_EQ(::stat(tokens.FileOf(port).c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0600u);

    for (const char* uri : {"/v1", "/v1/", "/v1/any/path?x=1"})
    {
        SCOPED_TRACE(uri);
        const RestReply reply = Get(uri);
        ASSERT_EQ(reply.status, 200) << reply.body;
        EXPECT_EQ(PortsOf(reply), std::vector<uint16_t>{current.port});
    }
    EXPECT_EQ(unpublished.Requests(), 0);

    const RestReply post = SendRest(*service, port, "POST", "/v1");
    EXPECT_EQ(post.status, 405);
    EXPECT_EQ(post.body, "This operation is not implemented.");
}

TEST_F(ZeltoPortFinderRestTest, ARequestWithoutTheTokenOrFromAForeignHostChangesNothing)
{
    PortWindowServer current(InfoOfVersion(3));
    RestTokenFolder().Write(current.port, current.Token());
    ASSERT_NO_FATAL_FAILURE(StartServing());
    struct Case
    {
        std::string host;
        std::vector<std::pair<std::string, std::string>> headers;
        bool withToken;
        int status;
    };
    const std::vector<Case> cases = {
        {"", {}, false, 401},
        {"", {{"Authorization", "Bearer wrong"}}, false, 401},
        {"evil.example:" + std::to_string(port), {}, true, 403},
        {"", {{"Origin", "http://evil.example"}}, true, 403},
    };
    for (const auto& entry : cases)
    {
        const RestReply reply =
            SendRest(*service, port, "GET", "/v1", entry.host, entry.headers, entry.withToken);
        EXPECT_EQ(reply.status, entry.status);
        EXPECT_EQ(reply.body, "");
    }
    EXPECT_EQ(current.Requests(), 0);
}

TEST_F(ZeltoPortFinderRestTest, StopIsIdempotentWithdrawsTheTokenAndAllowsARestart)
{
    finder.Stop();
    EXPECT_TRUE(factory.calls.empty());

    ASSERT_NO_FATAL_FAILURE(StartServing());
    // A second start without a stop only clears the flag, whatever it names.
    EXPECT_FALSE(finder.TryStartRestServiceLoop("127.0.0.2", 1234, tokens.Path()));
    EXPECT_EQ(factory.calls.size(), 1u);

    const uint16_t firstPort = port;
    finder.Stop();
    EXPECT_FALSE(finder.IsServing());
    EXPECT_FALSE(std::filesystem::exists(tokens.FileOf(firstPort)));
    EXPECT_THROW(Poco::Net::StreamSocket(Poco::Net::SocketAddress("127.0.0.1", firstPort)),
                 Poco::Net::ConnectionRefusedException);
    finder.Stop();

    // The start after a stop reports the stop and makes a new service.
    EXPECT_TRUE(finder.TryStartRestServiceLoop("127.0.0.1", 0, tokens.Path()));
    ASSERT_TRUE(Eventually([&] { return finder.IsServing(); }));
    EXPECT_EQ(factory.calls.size(), 2u);
    service = factory.last;
    port = PortOf(*service);
    EXPECT_EQ(Get("/v1").status, 200);
    finder.Stop();
    EXPECT_FALSE(std::filesystem::exists(tokens.FileOf(port)));
}

TEST_F(ZeltoPortFinderRestTest, ATakenEndpointIsTakenOverSoonAfterItIsFreed)
{
    auto holder =
        std::make_unique<Poco::Net::ServerSocket>(Poco::Net::SocketAddress("127.0.0.1", 0));
    const uint16_t taken = holder->address().port();
    finder.TryStartRestServiceLoop("127.0.0.1", taken, tokens.Path());
    // Two attempts have failed, a second apart.
    ASSERT_TRUE(Eventually([&] { return factory.starts >= 2; }));
    EXPECT_FALSE(finder.IsServing());
    EXPECT_FALSE(std::filesystem::exists(tokens.FileOf(taken)));

    // Tried once a second: serving well within the poll's deadline.
    holder.reset();
    ASSERT_TRUE(Eventually([&] { return finder.IsServing(); }));
    service = factory.last;
    port = taken;
    EXPECT_EQ(Get("/v1").status, 200);
    EXPECT_TRUE(std::filesystem::exists(tokens.FileOf(taken)));
}

TEST_F(ZeltoPortFinderRestTest, AStopDuringASearchEndsItAtTheNextPort)
{
    PortWindowServer first(InfoOfVersion(3));
    PortWindowServer second(InfoOfVersion(3));
    RestTokenFolder().Write(first.port, first.Token());
    RestTokenFolder().Write(second.port, second.Token());
    first.Hold();
    second.Hold();
    ASSERT_NO_FATAL_FAILURE(StartServing());

    ::testing::internal::CaptureStderr();
    auto search = std::async(std::launch::async, [&] {
        try
        {
            return SendRest(*service, port, "GET", "/v1").status;
        }
        catch (const Poco::Exception&)
        {
            return 0; // the stopping service may close the connection before its answer
        }
    });
    ASSERT_TRUE(Eventually([&] { return first.Requests() + second.Requests() == 1; }));
    auto stopping = std::async(std::launch::async, [&] { finder.Stop(); });
    // The token goes right after the flag is raised, before the stop waits for the search.
    ASSERT_TRUE(Eventually([&] { return !std::filesystem::exists(tokens.FileOf(port)); }));
    first.Release();
    second.Release();
    stopping.get();
    const int status = search.get();
    ::testing::internal::GetCapturedStderr();
    EXPECT_NE(status, 200);
    EXPECT_EQ(first.Requests() + second.Requests(), 1);
}

TEST(ZeltoPortFinderRestHandlerTest, ASearchUnderTheStopFlagIsAnswered400)
{
    // Its own listening socket puts at least one port in the table.
    RestfulService service("127.0.0.1", 0, "PortFinderHandlerTest");
    service.Listen();
    std::atomic<bool> stop{true};
    service.RegisterHandler("v1", std::make_shared<ZeltoPortFinderRest::Handler>(&stop));
    service.Start();
    const RestReply reply = SendRest(service, PortOf(service), "GET", "/v1");
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(reply.body, "Zelto daemon is stopping");
}

} // namespace ZeltoPortFinderRestTestsLocal
