// Two clients of a version 6 filespace on the seeded stand-in hub: what the root user of one
// client does to the user logged in on the other reaches that other client's session through the
// hub (its principal change records and access entries, pulled by the second client's store).

#include "Audit/Stores/AuditorPipelineBuilder.h"
#include "Common/Time/MonotonicClock.h"
#include "Common/Utils/ProcessTermination.h"
#include "FileSystem/Auth/AccessChangeObserver.h"
#include "FileSystem/Auth/Permissions.h"
#include "FileSystem/Auth/SessionInfoProvider.h"
#include "FileSystem/Auth/ShareManager.h"
#include "FileSystem/Auth/UserSession.h"
#include "FileSystem/Auth/UserSessionControl.h"
#include "FileSystem/Auth/UserStateObservable.h"
#include "FileSystem/Auth/V6/ClientPrincipalManager.h"
#include "FileSystem/Client/MetadataServicesHost.h"
#include "MetaStore/Common/SynchronizerControl.h"
#include "Service/ServiceBase/HeartbeatObserver.h"
#include "Service/TimeSyncService/TimeSyncProxy.h"
#include "Support/Actors/CallFromTest.h"
#include "Support/FileSystem/FileSystemClientHubWorld.h"
#include "Support/FileSystem/VersionSixSeed.h"
#include "Support/Hub/SeedFilespace.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace UserSessionTwoClientsTestLocal {
namespace {

using FileSystemClientTesting::FileSystemClientHubWorld;
using FileSystemClientTesting::HubRoad;

constexpr const char* BobPassword = "B0b-the-Bu1lder!";
// How long a change may take to reach the other client on a loaded machine.
constexpr auto Deadline = std::chrono::seconds(120);

// Keeps every call it gets, from whichever thread; equal only to itself.
template <typename... Args>
class Recorder : public EventHandlerBase<Args...>
{
public:
    void Handle(Args... args) override
    {
        const std::lock_guard lock(mutex);
        calls.push_back(std::vector<bool>{args...});
    }
    bool IsEqual(const EventHandlerBase<Args...>& other) const override { return &other == this; }

    std::vector<std::vector<bool>> Calls() const
    {
        const std::lock_guard lock(mutex);
        return calls;
    }

private:
    mutable std::mutex mutex;
    std::vector<std::vector<bool>> calls;
};

// The file-system actor as the second client's session sees it: keeps every share list.
class ShareLists : public CallableActor<Auth::AccessChangeObserver>
{
public:
    void OnAccessChanged(std::vector<ShareAccess> shares) override
    {
        const std::lock_guard lock(mutex);
        received.push_back(std::move(shares));
    }

    std::size_t Count() const
    {
        const std::lock_guard lock(mutex);
        return received.size();
    }

    ShareAccessList Last() const
    {
        const std::lock_guard lock(mutex);
        return received.empty() ? ShareAccessList() : received.back();
    }

private:
    mutable std::mutex mutex;
    std::vector<ShareAccessList> received;
};

Auth::UserCredentials Credentials(const std::string& name, const std::string& password)
{
    Auth::UserCredentials credentials;
    credentials.key.name = name;
    credentials.secret = SecureString(password.c_str());
    return credentials;
}

Auth::PrincipalKey User(const std::string& name)
{
    return {name, "", Auth::UserPrincipalType};
}

class UserSessionTwoClientsTest : public testing::Test
{
protected:
    UserSessionTwoClientsTest()
    {
        first.StartSeededHub(copy.Path());
        Start(first).Start(Credentials("root", first.seed->rootPassword), StartOptions());
        AsRoot(&Auth::V6::ClientPrincipalManager::CreateUser, Credentials("bob", BobPassword),
               Auth::V6::PrincipalLoginInfo{});

        second.JoinHubOf(first);
        Start(second).Start(Credentials("bob", BobPassword), StartOptions());
        SessionCall(&Auth::UserStateObservable::AddUserDeletedHandler,
                    std::shared_ptr<EventHandlerBase<>>(deleted));
        SessionCall(&Auth::UserStateObservable::AddAdminChangedHandler,
                    std::shared_ptr<EventHandlerBase<bool>>(adminChanged));
        shares =
            second.system.CreateActorOf(second.system.GetDefaultDispatcher(), "ShareLists", [this] {
                auto lists = std::make_unique<ShareLists>();
                shareLists = lists.get();
                return lists;
            });
        SessionCall(&Auth::UserSessionControl::SetFileSystemActor, shares);
        // Synchronisation on, as the daemon turns it on once a filespace is mounted.
        for (FileSystemClientHubWorld* world : {&first, &second})
        {
            auto resumed =
                ActorsTest::SendCall(0, world->system.GetActor(MetadataServicesHost::KeyStoreName),
                                     &SynchronizerControl::ResumeSync);
            if (resumed.wait_for(Deadline) != std::future_status::ready)
            {
                throw std::runtime_error("The synchronisation did not resume in time");
            }
            resumed.get();
        }
    }

    ~UserSessionTwoClientsTest() override
    {
        second.client.reset();
        first.client.reset();
    }

    static FileSystemClient& Start(FileSystemClientHubWorld& world)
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

    template <typename Method, typename... Args, typename R = typename MethodTraits<Method>::Result>
    static R Call(ActorSystem& system, Method method, Args&&... args)
    {
        const ActorRef session = system.GetActor("UserSessionActor");
        if (!session)
        {
            throw std::runtime_error("No user session");
        }
        auto answer = ActorsTest::SendCall(0, session, method, std::forward<Args>(args)...);
        if (answer.wait_for(Deadline) != std::future_status::ready)
        {
            throw std::runtime_error("The user session did not answer in time");
        }
        return answer.get();
    }

    // A call on the first client's session, where root is logged in.
    template <typename Method, typename... Args, typename R = typename MethodTraits<Method>::Result>
    R AsRoot(Method method, Args&&... args)
    {
        return Call<Method, Args...>(first.system, method, std::forward<Args>(args)...);
    }

    // A call on the second client's session, where bob is logged in.
    template <typename Method, typename... Args, typename R = typename MethodTraits<Method>::Result>
    R SessionCall(Method method, Args&&... args)
    {
        return Call<Method, Args...>(second.system, method, std::forward<Args>(args)...);
    }

    // Runs synchronisation passes of both clients' stores, as their timers would (the first's
    // pushes what its session wrote to its own store, the second's pulls), until the condition
    // holds; false after the deadline.
    bool WaitFor(const std::function<bool()>& condition)
    {
        const auto deadline = std::chrono::steady_clock::now() + Deadline;
        const ActorRef stores[] = {first.system.GetActor(MetadataServicesHost::KeyStoreName),
                                   second.system.GetActor(MetadataServicesHost::KeyStoreName)};
        while (!condition())
        {
            if (std::chrono::steady_clock::now() > deadline)
            {
                return false;
            }
            for (const ActorRef& store : stores)
            {
                auto pass = ActorsTest::SendCall(0, store, &SynchronizerControl::Synchronize);
                if (pass.wait_for(Deadline) != std::future_status::ready)
                {
                    return false;
                }
                pass.get();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }

    // Waits for the condition while only the stores' own timers synchronise; false after the
    // deadline.
    static bool WaitUntimed(const std::function<bool()>& condition)
    {
        const auto deadline = std::chrono::steady_clock::now() + Deadline;
        while (!condition())
        {
            if (std::chrono::steady_clock::now() > deadline)
            {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return true;
    }

    std::string SecondUserName()
    {
        return SessionCall(&Auth::SessionInfoProvider::GetPrincipal).key.name;
    }

    bool SecondIsAdmin() { return SessionCall(&Auth::UserSession::IsAdmin); }

    // A deleted user's client asks for the process to end: kept here instead.
    std::mutex terminationMutex;
    std::vector<ProcessTerminationRequest> terminations;
    const ScopedProcessTerminationHandler keepProcess{
        [this](const ProcessTerminationRequest& asked) {
            const std::lock_guard lock(terminationMutex);
            terminations.push_back(asked);
        }};
    VersionSixSeedCopy copy;
    const std::filesystem::path fixture = HubTest::ReadSeedFolder(copy.Path()).FixtureFile();
    FileSystemClientHubWorld first{HubRoad::Direct, std::make_unique<ClientDispatcher>(2), fixture};
    FileSystemClientHubWorld second{HubRoad::Direct, std::make_unique<ClientDispatcher>(2),
                                    fixture};
    std::shared_ptr<Recorder<>> deleted = std::make_shared<Recorder<>>();
    std::shared_ptr<Recorder<bool>> adminChanged = std::make_shared<Recorder<bool>>();
    ActorRef shares;
    ShareLists* shareLists = nullptr;
};

TEST_F(UserSessionTwoClientsTest, RenamePromotionDemotionAndDeletionReachTheOtherClient)
{
    ASSERT_EQ(SecondUserName(), "bob");
    ASSERT_FALSE(SecondIsAdmin());

    AsRoot(&Auth::V6::ClientPrincipalManager::RenamePrincipal, User("bob"), std::string("robert"));
    ASSERT_TRUE(WaitFor([&] { return SecondUserName() == "robert"; }));
    EXPECT_TRUE(adminChanged->Calls().empty());

    AsRoot(&Auth::V6::ClientPrincipalManager::AddRole, User("robert"), std::string("$admin"));
    ASSERT_TRUE(WaitFor([&] { return SecondIsAdmin(); }));
    EXPECT_EQ(adminChanged->Calls(), (std::vector<std::vector<bool>>{{true}}));

    // A change that leaves the flag alone calls no handler; the rename after it shows that the
    // second client handled it (the changes reach it in order).
    Auth::V6::PrincipalLoginInfo info;
    info.passwordChangeRequired = true;
    AsRoot(&Auth::V6::ClientPrincipalManager::SetPrincipalLoginInfo, User("robert"), info);
    AsRoot(&Auth::V6::ClientPrincipalManager::RenamePrincipal, User("robert"), std::string("rob"));
    ASSERT_TRUE(WaitFor([&] { return SecondUserName() == "rob"; }));
    EXPECT_EQ(adminChanged->Calls(), (std::vector<std::vector<bool>>{{true}}));

    AsRoot(&Auth::V6::ClientPrincipalManager::RemoveRole, User("rob"), std::string("$admin"));
    ASSERT_TRUE(WaitFor([&] { return !SecondIsAdmin(); }));
    EXPECT_EQ(adminChanged->Calls(), (std::vector<std::vector<bool>>{{true}, {false}}));
    EXPECT_TRUE(deleted->Calls().empty());

    AsRoot(&Auth::V6::ClientPrincipalManager::DeleteUser, User("rob"));
    ASSERT_TRUE(WaitFor([&] { return !deleted->Calls().empty(); }));
    EXPECT_EQ(deleted->Calls().size(), 1U);
    EXPECT_EQ(adminChanged->Calls().size(), 2U);
    {
        // The client's own reaction to the deletion.
        const std::lock_guard lock(terminationMutex);
        ASSERT_EQ(terminations.size(), 1U);
        EXPECT_EQ(terminations.front().kind, ProcessTerminationRequest::Kind::Signal);
    }
    // The user stays logged in: what follows is the handlers' owner's to decide.
    EXPECT_EQ(SecondUserName(), "rob");
}

TEST_F(UserSessionTwoClientsTest, AnAccessEntryOfAnotherGroupRefreshesNothing)
{
    const Auth::PrincipalKey others{"others", "", Auth::GroupPrincipalType};
    AsRoot(&Auth::V6::ClientPrincipalManager::CreateGroup, others, Auth::V6::PrincipalLoginInfo{});
    const std::size_t before = shareLists->Count();

    AsRoot(&Auth::ShareManager::GrantAccess, others, std::string("/"),
           Permissions{Permissions::Read});
    // The grant to the user itself, after it, shows when the second client has handled both.
    AsRoot(&Auth::ShareManager::GrantAccess, User("bob"), std::string("/"),
           Permissions{Permissions::Read});
    ASSERT_TRUE(WaitFor([&] { return shareLists->Count() > before; }));
    EXPECT_EQ(shareLists->Count(), before + 1);
    const ShareAccessList shares = shareLists->Last();
    ASSERT_EQ(shares.size(), 1U);
    EXPECT_EQ(shares.front().id, FileId::Root());
    EXPECT_TRUE(shares.front().access.permissions.Has(Permissions::Read));
    EXPECT_TRUE(adminChanged->Calls().empty());
    EXPECT_TRUE(deleted->Calls().empty());
}

// On the direct road the hub session has no connection to watch and reports none, and a store
// plans its timed passes only once a connection is reported. Told what the daemon's hub session
// tells it at its first check, the second client's timer pulls a remote change on its own.
TEST_F(UserSessionTwoClientsTest, OnceTheConnectionIsReportedTheTimerPullsARemoteChange)
{
    for (FileSystemClientHubWorld* world : {&first, &second})
    {
        auto told =
            ActorsTest::SendCall(0, world->system.GetActor(MetadataServicesHost::KeyStoreName),
                                 &HeartbeatObserver::OnHeartbeatChanged, true);
        ASSERT_EQ(told.wait_for(Deadline), std::future_status::ready);
        told.get();
    }
    AsRoot(&Auth::V6::ClientPrincipalManager::RenamePrincipal, User("bob"), std::string("robert"));
    EXPECT_TRUE(WaitUntimed([&] { return SecondUserName() == "robert"; }));
}

} // namespace
} // namespace UserSessionTwoClientsTestLocal
