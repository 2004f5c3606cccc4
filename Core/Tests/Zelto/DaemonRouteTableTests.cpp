// The routes of a hub-linked filespace on the daemon's REST service, over the components the real
// filespace client reports: every route of the table is there once the link is done, the
// statistics routes answer from their components, and the unlink takes all of them away while
// the daemon's own routes stay.

#include "Rest/RestTestClient.h"
#include "Rest/RestfulServiceBase.h"
#include "Zelto/DaemonHubLinkWorld.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace DaemonRouteTableTestsLocal {
namespace {

using DaemonHubLinkTesting::HubLinkWorld;

// Every route of a linked version 10 filespace but its public one, whose name follows the
// filespace's. "synchronizer" is not among them: only a version-3 filespace has a key-store
// synchronizer.
const std::vector<std::string> FixedRoutes = {
    "objectstore", "logstore",   "cache",    "memcache",       "prefetcher",
    "encryptor",   "compressor", "files",    "external-files", "fs",
    "fsEntry",     "pin",        "corvelle", "preloader",      "keyStore",
    "config",      "snapshot",   "trace",    "metastore",      "fileLocking"};

std::vector<std::string> RouteNames(const RestfulServiceBase& service)
{
    std::vector<std::string> names;
    for (const auto& [name, handler] : service.GetHandlers())
    {
        names.push_back(name);
    }
    return names;
}

uint16_t PortOf(const RestfulServiceBase& service)
{
    const std::string endpoint = service.GetEndpoints().front();
    return static_cast<uint16_t>(std::stoi(endpoint.substr(endpoint.rfind(':') + 1)));
}

TEST(DaemonRouteTableTest, ALinkedFilespaceServesItsWholeTableUntilTheUnlink)
{
    HubLinkWorld world{"ram"};
    world.GrantShares();
    RestfulServiceBase& service = *world.Daemon().GetRestService();
    const uint16_t port = PortOf(service);
    const std::vector<std::string> daemonRoutes = RouteNames(service);
    ASSERT_NE(std::find(daemonRoutes.begin(), daemonRoutes.end(), "v1"), daemonRoutes.end());
    world.Link();

    const std::string publicRoute = "v1/" + world.hubOptions.filespaceName;
    std::vector<std::string> expected = daemonRoutes;
    expected.insert(expected.end(), FixedRoutes.begin(), FixedRoutes.end());
    expected.push_back(publicRoute);
    expected.push_back("net"); // the daemon's, while a filespace is active
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(RouteNames(service), expected);

    // A version 10 filespace: the metadata store's statistics, the non-versioned key store's.
    for (const char* target :
         {"/objectstore/info", "/objectstore/perf", "/logstore/perf", "/prefetcher/info",
          "/prefetcher/perf", "/encryptor/perf", "/compressor/info", "/compressor/perf",
          "/keyStore/stats", "/metastore/stats", "/metastore/info"})
    {
        const RestReply reply = SendRest(service, port, "GET", target);
        EXPECT_EQ(reply.status, 200) << target << ": " << reply.body;
        EXPECT_TRUE(reply.body.starts_with("{")) << target << ": " << reply.body;
        EXPECT_EQ(SendRest(service, port, "GET", target, "", {}, false).status, 401) << target;
    }
    EXPECT_EQ(SendRest(service, port, "GET", "/keyStore/vksStats").status, 405);
    // No synchronizer component, no route: the metadata store synchronises by itself.
    EXPECT_EQ(SendRest(service, port, "GET", "/synchronizer/perf").status, 404);
    // The switches do their work and cannot be worked without the token.
    EXPECT_EQ(SendRest(service, port, "PUT", "/objectstore/down", "", {}, false).status, 401);
    EXPECT_NE(SendRest(service, port, "GET", "/objectstore/info").body.find("\"accessible\": true"),
              std::string::npos);
    EXPECT_EQ(SendRest(service, port, "PUT", "/objectstore/down").status, 200);
    EXPECT_NE(
        SendRest(service, port, "GET", "/objectstore/info").body.find("\"accessible\": false"),
        std::string::npos);
    EXPECT_EQ(SendRest(service, port, "PUT", "/objectstore/up").status, 200);
    EXPECT_NE(SendRest(service, port, "GET", "/objectstore/info").body.find("\"accessible\": true"),
              std::string::npos);

    world.Unlink();
    EXPECT_EQ(RouteNames(service), daemonRoutes);
    for (const std::string& route : FixedRoutes)
    {
        EXPECT_EQ(SendRest(service, port, "GET", "/" + route + "/perf").status, 404) << route;
    }
}

} // namespace
} // namespace DaemonRouteTableTestsLocal
