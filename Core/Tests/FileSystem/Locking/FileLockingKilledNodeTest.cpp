#include "Common/BasicTypes/Exceptions.h"
#include "Common/KilledChild.h"
#include "FileSystem/Client/Interfaces/FileSystem.h"
#include "MetaStore/MetaStoreProxy/MetaStoreServiceMessages.h"
#include "Support/Hub/HubClient.h"
#include "Support/Hub/HubJwt.h"
#include "Support/Hub/HubKeyStoreService.h"
#include "Support/Hub/HubTestCertificates.h"
#include "Support/Hub/TestHubProcess.h"
#include "Support/Peers/ScratchFolder.h"
#include "TwoFsNodesWorld.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <exception>
#include <string>
#include <thread>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace FileLockingKilledNodeTestLocal {
namespace {

using boost::filesystem::path;
using KeyRangeLocking::LockType;
using LockingClientTest::FsNode;
using LockingClientTest::FsNodeRunner;

constexpr std::chrono::milliseconds Lease{2000};
const DesiredAccess::Type ReadWrite = DesiredAccess::Read | DesiredAccess::Write;
const FileSystem::LockingOptions LockOnOpen{LockType::Exclusive, "", true};

// The stand-in hub's process with a short lease; nodes reach it over loopback TLS.
class FileLockingKilledNodeTest : public ::testing::Test
{
protected:
    FileLockingKilledNodeTest()
    {
        RegisterMetaStoreServiceMessages();
        options.tokenKeyFile = HubTest::WriteHubTokenKey(folder.Path());
        options.fileLockLease = Lease;
        // Open sessions: a session's pushes would need the node's epoch, which no node here takes.
        options.openSession = true;
        // The hub's process keeps the backward records of the nodes' entries in their layout.
        options.filespaceVersion = FsActorTest::FsActorWorldOptions().version;
        hub = std::make_unique<TestHubProcess>(options, certificates.Hub());
    }

    FsNode::Connect Road()
    {
        return [this](TestActorSystem& system) {
            HubTest::ConnectHubTransport(system, certificates, options.filespaceId, hub->Port());
            const std::string root =
                "actor.tcp://" + options.filespaceId + "/" + options.filespaceId + "/";
            return system.GetActor(root + HubTest::KeyStoreServiceName);
        };
    }

    static FileHandle Open(FsNodeRunner& nodes, FsNode& node, const std::string& name)
    {
        return nodes.OnFs(node, &FileSystem::Open, path(name), ReadWrite, LockOnOpen, false);
    }

    // Whether the node's open is refused; a granted one is closed at once (its lock stays until
    // it decays or another node asks for it).
    static bool Refused(FsNodeRunner& nodes, FsNode& node, const std::string& name)
    {
        try
        {
            nodes.OnFs(node, &FileSystem::Close, Open(nodes, node, name));
            return false;
        }
        catch (const LockingException&)
        {
            return true;
        }
    }

    // Real time passes, and the nodes' virtual clocks follow it, so that they renew their leases.
    static void Pause(FsNodeRunner& nodes, std::chrono::milliseconds time)
    {
        for (std::chrono::milliseconds done{0}; done < time; done += std::chrono::milliseconds(100))
        {
            nodes.AdvanceTime(100);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }

    ScratchFolder folder;
    const HubTestCertificates certificates{"hub"};
    TestHubOptions options;
    std::unique_ptr<TestHubProcess> hub;
};

// Node A, in a child, creates "/shared.docx", opens it for writing and is killed with SIGKILL while
// it holds the lock: B is refused until A's lease runs out, then granted. A started again gives
// back what the hub still held for it ("UnlockHost") and locks again.
TEST_F(FileLockingKilledNodeTest, AKilledNodesLockHoldsUntilItsLeaseRunsOut)
{
    // The child starts before any actor system of this process does.
    KilledChild child([&](int report) {
        char state = 0;
        try
        {
            FsNodeRunner nodes(true);
            FsNode& a = nodes.AddNode(1, "", 150, Road());
            nodes.OnFs(a, &FileSystem::Close,
                       nodes.OnFs(a, &FileSystem::Create, path("/shared.docx"),
                                  FileSystem::LockingOptions{}));
            nodes.Synchronize(a);
            Open(nodes, a, "/shared.docx");
            state = 1;
            (void)::write(report, &state, 1);
            for (;;)
            {
                Pause(nodes, std::chrono::milliseconds(100));
            }
        }
        catch (const std::exception&)
        {
            (void)::write(report, &state, 1);
        }
        ::_exit(2);
    });
    char state = 0;
    ASSERT_TRUE(child.Read(state));
    ASSERT_EQ(state, 1) << "node A did not come to hold its lock";

    FsNodeRunner nodes(true);
    FsNode& b = nodes.AddNode(2, "", 150, Road());
    nodes.Synchronize(b);
    EXPECT_TRUE(Refused(nodes, b, "/shared.docx"));
    child.Kill();
    const auto killed = std::chrono::steady_clock::now();
    EXPECT_TRUE(Refused(nodes, b, "/shared.docx"));
    bool granted = false;
    while (!granted && std::chrono::steady_clock::now() < killed + Lease * 3)
    {
        Pause(nodes, std::chrono::milliseconds(100));
        granted = !Refused(nodes, b, "/shared.docx");
    }
    EXPECT_TRUE(granted);
    EXPECT_GE(std::chrono::steady_clock::now() - killed, Lease / 4);

    // What the hub still holds for node 1 when it starts again.
    const FileHandle second =
        nodes.OnFs(b, &FileSystem::Create, path("/second.docx"), FileSystem::LockingOptions{});
    nodes.OnFs(b, &FileSystem::Close, second);
    nodes.Synchronize(b);
    ASSERT_EQ(hub->Command("hold-lock 1 " + second.fileId.ToString() + " 4"), "OK");
    EXPECT_TRUE(Refused(nodes, b, "/second.docx"));

    FsNode& restarted = nodes.AddNode(1, "", 150, Road());
    EXPECT_FALSE(Refused(nodes, b, "/second.docx"));

    // B has closed the shared file; A's request makes B give it back.
    nodes.Synchronize(restarted);
    EXPECT_TRUE(Refused(nodes, restarted, "/shared.docx"));
    Pause(nodes, std::chrono::milliseconds(2000));
    EXPECT_FALSE(Refused(nodes, restarted, "/shared.docx"));
    EXPECT_TRUE(Refused(nodes, b, "/shared.docx"));
}

} // namespace
} // namespace FileLockingKilledNodeTestLocal
