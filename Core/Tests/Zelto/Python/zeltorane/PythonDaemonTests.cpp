// The accessors of the Python layer's daemon, before a link, on a linked in-memory filespace and
// while a local program unlinks it through the route "app".

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/KilledChild.h"
#include "LinkedWrapperWorld.h"
#include "Rest/RestTestClient.h"
#include "Zelto/Client/Client.h"
#include "Zelto/DaemonTestWorld.h"
#include "Zelto/Python/zeltorane/PythonDaemon.h"
#include "Zelto/Python/zeltorane/PythonDataStoresManager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <exception>
#include <string>
#include <thread>

namespace PythonDaemonTestsLocal {

struct PythonDaemonWorld : DaemonTestWorld
{
    PythonDaemonWorld()
        : DaemonTestWorld("zt-python-daemon")
    {
        pythonDaemon = ZeltoPythonTest::MakeMemoryPythonDaemon(*this);
    }
    ~PythonDaemonWorld() { pythonDaemon.reset(); }

    std::unique_ptr<PythonDaemon> pythonDaemon;
};

LinkToFileSystemParams MemLink()
{
    LinkToFileSystemParams params;
    params.fileSystemName = "Memory.zelto";
    params.principal.name = "ann";
    params.noMount = true;
    return params;
}

} // namespace PythonDaemonTestsLocal

using namespace PythonDaemonTestsLocal;

TEST(PythonDaemonTest, WithoutALinkedFilespaceTheAccessorsRefuseOrAnswerNull)
{
    PythonDaemonWorld world;
    PythonDaemon& daemon = *world.pythonDaemon;

    const auto expectInitError = [](const auto& call, const char* what) {
        try
        {
            call();
            ADD_FAILURE() << what << " did not throw";
        }
        catch (const ExceptionWrapper<InitException>& error)
        {
            EXPECT_STREQ(error.GetWhat(), "Initialization error.") << what;
        }
    };
    expectInitError([&] { daemon.GetHubRsaPublicKey(); }, "GetHubRsaPublicKey");
    expectInitError([&] { daemon.GetCommonConfigKey(); }, "GetCommonConfigKey");
    expectInitError([&] { daemon.GetNodeId(); }, "GetNodeId");
    EXPECT_EQ(daemon.GetAdminGroupCrypto(), nullptr);
}

TEST(PythonDaemonTest, OnALinkedFilespaceTheAccessorsReachItsActors)
{
    PythonDaemonWorld world;
    PythonDaemon& daemon = *world.pythonDaemon;
    daemon.Start();
    daemon.LinkToFS(MemLink()).get();

    // The in-memory filespace stores neither value globally: the lookups reach the
    // configuration manager and report the absence, not an initialisation error.
    EXPECT_THROW(
        {
            try
            {
                daemon.GetHubRsaPublicKey();
            }
            catch (const std::runtime_error& error)
            {
                EXPECT_STREQ(error.what(), "Hub RSA public key not found in config");
                throw;
            }
        },
        std::runtime_error);
    EXPECT_THROW(
        {
            try
            {
                daemon.GetCommonConfigKey();
            }
            catch (const std::runtime_error& error)
            {
                EXPECT_STREQ(error.what(), "Common config key not found in config");
                throw;
            }
        },
        std::runtime_error);
    EXPECT_NO_THROW(daemon.GetAdminGroupCrypto());
    EXPECT_NE(static_cast<uint32_t>(daemon.GetNodeId()), static_cast<uint32_t>(NodeId::MaxValue()));
    // The registry is this client's: its locks are owned by the client's node.
    std::unique_ptr<PythonDataStoresManager> registry = daemon.CreateDataStoresManager();
    ASSERT_NE(registry, nullptr);
    EXPECT_EQ(static_cast<uint32_t>(registry->GetNodeId()),
              static_cast<uint32_t>(daemon.GetNodeId()));
    // Released before the unlink, as the Daemon wrapper does: it keeps the actor system's address.
    registry.reset();

    daemon.UnlinkFromFS().get();
    EXPECT_THROW(daemon.GetNodeId(), InitException);
    EXPECT_THROW(daemon.CreateDataStoresManager(), InitException);
    EXPECT_EQ(daemon.GetAdminGroupCrypto(), nullptr);
    daemon.Stop();
}

TEST(PythonDaemonTest, AccessorsRacingAnUnlinkThroughTheAppRouteNeverReachAFreedClient)
{
    // The unlink runs on the daemon's worker while the reader runs on its own thread, as a
    // Python call would: a reader that dereferences the client being freed ends the child.
    KilledChild child([](int reportFd) {
        char report = 'n';
        {
            PythonDaemonWorld world;
            PythonDaemon& daemon = *world.pythonDaemon;
            daemon.Start();
            daemon.LinkToFS(MemLink()).get();
            std::atomic<bool> done{false};
            std::atomic<int> linkedReads{0};
            std::thread reader([&] {
                while (!done)
                {
                    try
                    {
                        daemon.GetNodeId();
                        linkedReads += daemon.GetLinkedInterfaces().fileSystem != nullptr;
                    }
                    catch (const std::exception&)
                    {
                        // No client at this moment.
                    }
                }
            });
            RestfulServiceBase& service = *daemon.GetRestService();
            const std::string endpoint = service.GetEndpoints().front();
            const auto port =
                static_cast<uint16_t>(std::stoi(endpoint.substr(endpoint.rfind(':') + 1)));
            bool unlinked = true;
            for (int cycle = 0; cycle < 3; ++cycle)
            {
                unlinked = unlinked && SendRest(service, port, "PUT", "/app/unlink").status == 200;
                daemon.LinkToFS(MemLink()).get();
            }
            done = true;
            reader.join();
            daemon.UnlinkFromFS().get();
            daemon.Stop();
            report = unlinked && linkedReads > 0 ? 'y' : 'n';
        }
        // Only once the world has removed its folder: the parent kills the child when it has read
        // the report.
        [[maybe_unused]] const auto written = ::write(reportFd, &report, 1);
        ::_exit(0);
    });
    char report = 0;
    ASSERT_TRUE(child.Read(report)) << "the child ended before it reported";
    EXPECT_EQ(report, 'y') << "an unlink through \"app\" failed or no read found the client";
}
