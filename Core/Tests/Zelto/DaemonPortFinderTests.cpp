/*
 * Runs daemons with a port finder, a second REST service beside the daemon's own, and checks the
 * token files both publish by port. Each test builds a DaemonTestWorld and sets its configuration
 * keys before it makes and starts the daemon. A test that must see the port finder's service
 * passes in PortFinderFactory::Make(), which notes each one created. Serving can begin after
 * Start() has returned, so the tests poll for it, while Stop() must have removed the files by the
 * time it returns.
 */
#include "Common/Eventually.h"
#include "Common/LogCapture.h"
#include "Rest/RestTestClient.h"
#include "Zelto/Client/RestTokenFolder.h"
#include "Zelto/DaemonTestWorld.h"

#include <Poco/Net/ServerSocket.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace DaemonPortFinderTestsLocal {
namespace {

uint16_t PortOf(RestfulServiceBase& service)
{
    const std::string endpoint = service.GetEndpoints().front();
    return static_cast<uint16_t>(std::stoul(endpoint.substr(endpoint.rfind(':') + 1)));
}

// The mask drops the file type, so a regular file with st_mode 0100600 compares as 0600. If stat
// fails, the test is marked failed and the zeroed status gives 0.
mode_t ModeOf(const std::filesystem::path& path)
{
    struct stat status
    {};
    EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
}

// A file that cannot be opened reads as an empty string, not as an error.
std::string ReadFile(const std::filesystem::path& path)
{
    std::ifstream file(path);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

// The real REST service; remembers the port finder's services and the hosts asked for.
struct PortFinderFactory
{
    std::mutex mutex;
    std::vector<std::string> portFinderHosts;
    // Points to the service without owning it, so it is usable only while the daemon keeps that
    // service. Null until the first port finder service is made.
    std::shared_ptr<RestfulServiceBase*> last = std::make_shared<RestfulServiceBase*>(nullptr);

    RestfulServiceFactory Make()
    {
        // The function captures this, so the PortFinderFactory must outlive every call the daemon
        // makes to it.
        return [this](const std::string& host, uint16_t port, const std::string& logger) {
            auto service = CreateRestfulService(host, port, logger);
            // Services with another logger name are created in the same way but leave no trace
            // here.
            if (logger == "PortFinderRest")
            {
                std::lock_guard lock(mutex);
                portFinderHosts.push_back(host);
                *last = service.get();
            }
            return service;
        };
    }

    RestfulServiceBase* Last()
    {
        std::lock_guard lock(mutex);
        return *last;
    }
};

} // namespace

TEST(DaemonPortFinderTest, StartPublishesBothTokensByPortAndStopWithdrawsThem)
{
    DaemonTestWorld world("zt-daemon-finder");
    PortFinderFactory factory;
    TestDaemon& daemon = world.Make(factory.Make());
    LogCapture capture;
    daemon.Start();
    // Fatal on failure, because without a port finder service factory.Last() would be null below.
    ASSERT_TRUE(Eventually([&] { return daemon.IsPortFinderServing(); }));

    RestfulServiceBase& rest = *daemon.GetRestService();
    RestfulServiceBase& finder = *factory.Last();
    const auto restFile = world.tokenFolder.FileOf(PortOf(rest));
    const auto finderFile = world.tokenFolder.FileOf(PortOf(finder));
    EXPECT_EQ(ReadFile(restFile), std::string(rest.GetAccessToken()));
    EXPECT_EQ(ReadFile(finderFile), std::string(finder.GetAccessToken()));
    EXPECT_EQ(ModeOf(restFile), 0600u);
    EXPECT_EQ(ModeOf(finderFile), 0600u);
    EXPECT_EQ(ModeOf(world.tokenFolder.Path()), 0700u);

    // The daemon's own port lies outside the window: nothing qualifies.
    ::testing::internal::CaptureStderr();
    const RestReply reply = SendRest(finder, PortOf(finder), "GET", "/v1");
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(reply.status, 200) << reply.body;
    EXPECT_NE(reply.body.find("\"ports\""), std::string::npos);

    // The tokens are copied before Stop(), since the references to the services cannot be used
    // after it.
    const std::string restToken = std::string(rest.GetAccessToken());
    const std::string finderToken = std::string(finder.GetAccessToken());
    daemon.Stop();
    EXPECT_FALSE(daemon.IsPortFinderServing());
    EXPECT_FALSE(std::filesystem::exists(restFile));
    EXPECT_FALSE(std::filesystem::exists(finderFile));
    // The capture began before Start(), so the lines of the start and the stop are searched too.
    for (const auto& record : capture.GetRecords())
    {
        EXPECT_EQ(record.text.find(restToken), std::string::npos) << record.text;
        EXPECT_EQ(record.text.find(finderToken), std::string::npos) << record.text;
    }
}

TEST(DaemonPortFinderTest, AnEphemeralDaemonPublishesNoToken)
{
    DaemonTestWorld world("zt-daemon-finder-ephemeral");
    world.keys->setBool("ephemeral", true);
    world.keys->remove("configPath");
    TestDaemon& daemon = world.Make();
    daemon.Start();
    ASSERT_TRUE(Eventually([&] { return daemon.IsPortFinderServing(); }));
    // Holds when the folder is missing and when it is there but empty. The existence check comes
    // first because is_empty throws for a missing path.
    EXPECT_FALSE(std::filesystem::exists(world.tokenFolder.Path()) &&
                 !std::filesystem::is_empty(world.tokenFolder.Path()));
    daemon.Stop();
}

TEST(DaemonPortFinderTest, AnEndpointThatIsNotLoopbackIsRefusedAndTheDaemonStillServes)
{
    // The wildcard addresses of IPv4 and IPv6; port 0 leaves the choice of port to the system.
    for (const char* endpoint : {"0.0.0.0:0", "[::]:0"})
    {
        SCOPED_TRACE(endpoint);
        DaemonTestWorld world("zt-daemon-finder-wide");
        world.keys->setString("portFinderEndpoint", endpoint);
        PortFinderFactory factory;
        TestDaemon& daemon = world.Make(factory.Make());
        LogCapture capture("Daemon");
        daemon.Start();
        EXPECT_TRUE(capture.Contains(LogLevel::Error, "must be a loopback address"));
        // The address is refused before a service is made for it: the factory was not asked for
        // one.
        EXPECT_TRUE(factory.portFinderHosts.empty());
        EXPECT_FALSE(daemon.IsPortFinderServing());
        RestfulServiceBase& rest = *daemon.GetRestService();
        EXPECT_EQ(SendRest(rest, PortOf(rest), "GET", "/v1").status, 200);
        daemon.Stop();
    }
}

TEST(DaemonPortFinderTest, AHeldEndpointDoesNotStopTheStartAndIsServedOnceFreed)
{
    DaemonTestWorld world("zt-daemon-finder-held");
    // Binds a port picked by the system and keeps it, so the port finder cannot bind the same one.
    auto holder =
        std::make_unique<Poco::Net::ServerSocket>(Poco::Net::SocketAddress("127.0.0.1", 0));
    const uint16_t held = holder->address().port();
    world.keys->setString("portFinderEndpoint", "127.0.0.1:" + std::to_string(held));
    PortFinderFactory factory;
    TestDaemon& daemon = world.Make(factory.Make());
    daemon.Start();
    RestfulServiceBase& rest = *daemon.GetRestService();
    EXPECT_EQ(SendRest(rest, PortOf(rest), "GET", "/v1").status, 200);
    EXPECT_FALSE(daemon.IsPortFinderServing());
    // One entry: by now the port finder has been tried once, and its failure did not make Start()
    // throw.
    EXPECT_EQ(factory.portFinderHosts, std::vector<std::string>{"127.0.0.1"});

    holder.reset();
    // Closing the socket is all the test does; the daemon has to try again by itself.
    ASSERT_TRUE(Eventually([&] { return daemon.IsPortFinderServing(); }));
    // Looks the token up by port alone, as a default-constructed folder finds it. It must belong
    // to the service created last.
    const auto token = RestTokenFolder().Read(held);
    ASSERT_TRUE(token);
    EXPECT_EQ(*token, std::string(factory.Last()->GetAccessToken()));
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(SendRest(*factory.Last(), held, "GET", "/v1").status, 200);
    ::testing::internal::GetCapturedStderr();
    daemon.Stop();
    EXPECT_FALSE(std::filesystem::exists(world.tokenFolder.FileOf(held)));
}

} // namespace DaemonPortFinderTestsLocal
