// The logged-in user's password on a started version 6 filespace, through the client against the
// seeded stand-in hub: a change refused or stored, the next start with the new password, and the
// password-change flag an administrator sets in the user's login information.

#include "Actors/ActorSystem.h"
#include "Audit/Stores/AuditorPipelineBuilder.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/ThrownMessage.h"
#include "Common/Time/MonotonicClock.h"
#include "Crypto/CryptoException.h"
#include "FileSystem/Auth/V6/ClientPrincipalManagerImpl.h"
#include "FileSystem/Auth/V6/PrincipalManagerHelpers/PrincipalKeyValueHelper.h"
#include "FileSystem/Client/FileSystemClientTestAccess.h"
#include "FileSystem/Common/UserCrypto/UserCryptoConfig.h"
#include "Node/Node.h"
#include "Service/TimeSyncService/TimeSyncProxy.h"
#include "Support/Actors/ScriptedActor.h"
#include "Support/FileSystem/FileSystemClientHubWorld.h"
#include "Support/FileSystem/VersionSixSeed.h"
#include "Support/Hub/SeedFilespace.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <string>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace FileSystemClientPasswordTestLocal {
namespace {

using FileSystemClientTesting::FileSystemClientHubWorld;
using FileSystemClientTesting::HubRoad;
using Access = FileSystemClientTestAccess;

const std::string WrongCredentials =
    "Hmm, that didn't work. Please check your username / password.";

// The root user as another client of the same node sees it, for the one change the session does
// not serve here: an administrator's edit of a user's login information.
class RootSession : public Auth::SessionInfoProvider, public Auth::V6::PrincipalManagerOwner
{
public:
    std::shared_ptr<Auth::LoggedInUser> GetLoggedInUser() const override
    {
        return std::make_shared<Auth::LoggedInUser>(Auth::LoggedInUser{current, crypto});
    }
    std::shared_ptr<UserCryptoConfig> GetUserCryptoConfig() const override { return crypto; }
    Auth::Principal GetPrincipal() const override { return current; }
    bool IsAdmin() const override { return true; }

    Auth::Principal current;
    std::shared_ptr<UserCryptoConfig> crypto;
};

class FileSystemClientPasswordTest : public testing::Test
{
protected:
    FileSystemClientPasswordTest() { world.StartSeededHub(copy.Path()); }

    FileSystemClient& MakeClient()
    {
        return world.Client([](FileSystemClientParams params) {
            params.timeSyncProxyFactory = MakeTimeSyncProxy;
            params.monotonicClockFactory = CreateMonotonicClock;
            params.auditorParamsCustomizer = [](AuditorParams&) {};
            params.auditorPipelineParamsCustomizer = [](AuditorPipelineBuilderParams& pipeline) {
                pipeline.useInMemStore = true;
            };
            return std::make_unique<FileSystemClient>(std::move(params));
        });
    }

    Auth::UserCredentials Root(const std::string& password) const
    {
        Auth::UserCredentials root;
        root.key.name = "root";
        root.secret = SecureString(password.c_str());
        return root;
    }

    // Starts the client as root with the password; the error text of a refused start, "" when it
    // started.
    std::string StartAs(const std::string& password)
    {
        try
        {
            MakeClient().Start(Root(password), StartOptions());
            return "";
        }
        catch (const std::exception& error)
        {
            return error.what();
        }
    }

    // Marks root's login information as the hub holds it: a password change at the next login,
    // written as an administrator of this node would, through a principal manager of its own
    // over the started client's store, hub session and principal service.
    void RequirePasswordChange(const std::string& rootPassword)
    {
        FileSystemClient& client = MakeClient();
        Auth::V6::ClientPrincipalManagerParams managerParams;
        managerParams.filespaceVersion = FilespaceVersion::V6;
        managerParams.recordHelper = std::make_shared<const Auth::V6::PrincipalKeyValueHelper>();
        managerParams.nodeId = NodeId(Access::NodeOf(client)->GetIdentity().nodeIndex);
        managerParams.keyStore = Access::Host(client)->GetKeyStore();
        managerParams.metaStore = managerParams.keyStore;
        managerParams.serverSession = world.system.GetActor("ServerSession");
        managerParams.principalService = world.system.GetActor("PrincipalManagerProxy");
        managerParams.serverCrypto = client.CreateServerCryptoConfig();
        ASSERT_TRUE(managerParams.serverSession && managerParams.principalService);

        auto done = std::make_shared<std::promise<void>>();
        std::future<void> finished = done->get_future();
        const ActorRef writer =
            world.system.CreateActorOf(world.system.GetDefaultDispatcher(), "LoginInfoWriter",
                                       [] { return std::make_unique<ScriptedActor>(); });
        const Auth::UserCredentials root = Root(rootPassword);
        writer->Tell(std::make_unique<ScriptMessage>([=](ResumableActor&) {
                         try
                         {
                             RootSession session;
                             Auth::V6::ClientPrincipalManagerParams own = managerParams;
                             own.sessionInfo = &session;
                             own.owner = &session;
                             Auth::V6::ClientPrincipalManagerImpl manager(own);
                             const std::unique_ptr<Auth::LoggedInUser> unlocked =
                                 manager.CryptoUnlock(root);
                             session.current = unlocked->principal;
                             session.crypto = unlocked->cryptoConfig;
                             Auth::V6::PrincipalLoginInfo info;
                             info.passwordChangeRequired = true;
                             manager.SetPrincipalLoginInfo(manager.LoadMasterKey(),
                                                           session.current.key, info);
                             done->set_value();
                         }
                         catch (...)
                         {
                             done->set_exception(std::current_exception());
                         }
                     }),
                     nullptr);
        const bool ran = finished.wait_for(std::chrono::seconds(120)) == std::future_status::ready;
        world.system.StopActor(writer, 30);
        ASSERT_TRUE(ran) << "the login information was not written in time";
        finished.get();
    }

    VersionSixSeedCopy copy;
    FileSystemClientHubWorld world{HubRoad::Direct, std::make_unique<ClientDispatcher>(2),
                                   HubTest::ReadSeedFolder(copy.Path()).FixtureFile()};
};

TEST_F(FileSystemClientPasswordTest, AWeakPasswordIsRefusedAndAGoodOneOpensTheNextStart)
{
    const std::string oldPassword = world.seed->rootPassword;
    const std::string newPassword = "Changed-r00t-Pa55word!";
    ASSERT_EQ(StartAs(oldPassword), "");
    FileSystemClient& client = MakeClient();

    EXPECT_THROW(client.ChangePassword(SecureString(oldPassword.c_str()), SecureString("weak")),
                 InvalidArgumentException);
    EXPECT_EQ(ThrownMessage<WrongCredentialsException>([&] {
                  client.ChangePassword(SecureString("Not-the-r00t-one!"),
                                        SecureString(newPassword.c_str()));
              }),
              WrongCredentials);
    client.ChangePassword(SecureString(oldPassword.c_str()), SecureString(newPassword.c_str()));
    EXPECT_FALSE(client.IsPasswordChangeRequired());
    client.Stop();

    // The refusals left the old password in place (the change took it); the next start opens
    // root's keys with the new one only.
    EXPECT_EQ(ThrownMessage<WrongCredentialsException>(
                  [&] { MakeClient().Start(Root(oldPassword), StartOptions()); }),
              WrongCredentials);
    EXPECT_EQ(StartAs(newPassword), "");
    EXPECT_EQ(MakeClient().GetLoggedInUser()->principal.key.name, "root");
    MakeClient().Stop();
}

TEST_F(FileSystemClientPasswordTest, TheChangeFlagOfTheLoginInformationIsReported)
{
    const std::string password = world.seed->rootPassword;
    ASSERT_EQ(StartAs(password), "");
    FileSystemClient& client = MakeClient();
    // What the daemon's status asks of a started filespace.
    EXPECT_FALSE(client.IsPasswordChangeRequired());
    EXPECT_NO_THROW(client.GetFilespaceInfo());
    EXPECT_NO_THROW(client.GetObjectStoreState());
    EXPECT_NO_THROW(client.GetServiceState());
    EXPECT_NO_THROW(client.GetObjectStoreLatency());
    EXPECT_NO_THROW(client.GetSyncPercentage());
    EXPECT_EQ(client.GetLoggedInUser()->principal.key.name, "root");
    EXPECT_TRUE(client.IsAdminUser());

    RequirePasswordChange(password);
    client.Stop();
    ASSERT_EQ(StartAs(password), "");
    EXPECT_TRUE(MakeClient().IsPasswordChangeRequired());

    // A new password lifts it.
    MakeClient().ChangePassword(SecureString(password.c_str()),
                                SecureString("Changed-r00t-Pa55word!"));
    EXPECT_FALSE(MakeClient().IsPasswordChangeRequired());
    MakeClient().Stop();
}

} // namespace
} // namespace FileSystemClientPasswordTestLocal
