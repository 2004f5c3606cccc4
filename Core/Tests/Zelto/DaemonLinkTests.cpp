// Linking and unlinking an in-memory filespace through the daemon: the configuration keys a link
// leaves or rolls back, the statuses in their order, and workers that never outlive the daemon.

#include "Actors/ActorSystem.h"
#include "Actors/ThreadPoolDispatcher.h"
#include "Common/BasicTypes/FilespaceStartupExceptions.h"
#include "Common/KilledChild.h"
#include "Common/LogCapture.h"
#include "Common/OneCoreScope.h"
#include "Common/PocoUtils/ConfigProcessor.h"
#include "Zelto/Client/ZeltoServiceBase.h"
#include "Zelto/DaemonLinkWorld.h"
#include "Zelto/DaemonTestWorld.h"

#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Util/JSONConfiguration.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <thread>

namespace DaemonLinkTestsLocal {

using namespace DaemonLinkSupport;

// The daemon's runtime environment opened to the tests.
class EnvironmentDaemon : public TestDaemon
{
public:
    using TestDaemon::TestDaemon;

    // Handing out a weak pointer keeps a test from prolonging the actor system's life, so
    // expired() shows that the daemon let it go. The member is read without a lock, so ask only
    // between finished requests.
    std::weak_ptr<ActorSystem> GetActorSystem() const { return actorSystem; }
    FileSystemModeParam GetActivationMode() const { return activationMode; }
};

// The HTTP status of GET /v1, asked with nothing but the port and the token, so that it can be
// asked while the stop takes the service away.
int GetV1Status(uint16_t port, const std::string& token, std::string* text = nullptr)
{
    // Each call opens a connection of its own, so an answer does not depend on one that an earlier
    // stop or unlink may have closed.
    Poco::Net::HTTPClientSession session("127.0.0.1", port);
    Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, "/v1",
                                   Poco::Net::HTTPMessage::HTTP_1_1);
    request.set("Authorization", "Bearer " + token);
    session.sendRequest(request);
    Poco::Net::HTTPResponse response;
    std::istream& body = session.receiveResponse(response);
    if (text != nullptr)
    {
        // The stream belongs to the session, which ends with this function, so the body is copied
        // out to its end before returning.
        text->assign(std::istreambuf_iterator<char>(body), std::istreambuf_iterator<char>());
    }
    else
    {
        // Nobody wants the text here, so up to 1 MiB (1 << 20 bytes) of it is read and dropped.
        body.ignore(1 << 20);
    }
    return response.getStatus();
}

// The smallest request the tests need: nothing is mounted, and "ann" is the name that comes back
// as the "user" key and as the loginName in the log. Tests add to the returned copy what they are
// about.
LinkToFileSystemParams MemLink(const std::string& name = "Memory.zelto")
{
    LinkToFileSystemParams params;
    params.fileSystemName = name;
    params.principal.name = "ann";
    params.noMount = true;
    return params;
}

void ExpectStatus(const TestDaemon& daemon, LinkState state, LinkErrorCode code,
                  const std::string& message)
{
    // The status is fetched once, so the three checks look at the same moment even if a worker
    // changes it meanwhile. The states are compared by name to make a failure readable.
    const LinkStatus status = daemon.GetLinkStatus();
    EXPECT_EQ(LinkStateName(status.state), LinkStateName(state));
    EXPECT_EQ(status.code, code);
    EXPECT_EQ(status.message, message);
}

} // namespace DaemonLinkTestsLocal

using namespace DaemonLinkTestsLocal;

TEST(DaemonLinkTest, LinksAndUnlinksAnInMemoryFilespaceWritingItsKeys)
{
    LinkWorld world("zt-link-keys");
    TestDaemon& daemon = world.MakeStarted();
    // Both keys are planted so that their absence after the link proves a removal and not just
    // that nobody wrote them.
    world.SetKey("mountPoint", "/mnt/old");
    world.SetKey("syncStaleMetadata", "false");

    LinkToFileSystemParams params = MemLink();
    params.rendezvousAddress = "rendezvous:443";
    params.proxy = "10.0.0.1:3128";
    params.resetLocalFs = true;
    params.syncStaleMetadata = true;
    params.skipAddToFavorites = true;
    // Of the cache location keys, this strategy must leave requireCacheDirExists set and
    // resetCacheLocation absent, as checked below.
    params.cacheLocationStrategy = CacheLocationStrategy::RequireCacheDirExists;
    params.crypto.webServiceUrl = "https://ws.example";
    {
        LogCapture capture("Daemon");
        // LinkToFS hands the work to a worker; get() waits for its end and rethrows its failure,
        // so everything after this line sees the finished link.
        daemon.LinkToFS(params).get();
        EXPECT_TRUE(capture.Contains(LogLevel::Info, "Activating filespace Memory.zelto"));
        EXPECT_TRUE(capture.Contains(LogLevel::Notice,
                                     "Activated filespace 'Memory.zelto' with loginName 'ann'"));
    }
    ExpectStatus(daemon, LinkState::Linked, LinkErrorCode::None, "");
    ASSERT_NE(daemon.GetClient(), nullptr);

    const auto& config = *world.configuration;
    EXPECT_EQ(config.getString("fileSystemName"), "Memory.zelto");
    EXPECT_EQ(config.getString("user"), "ann");
    EXPECT_EQ(config.getUInt("fileSystemMode"), 0u);
    EXPECT_EQ(config.getString("webServiceUrl"), "https://ws.example");
    EXPECT_EQ(config.getString("rendezvousAddress"), "rendezvous:443");
    EXPECT_EQ(config.getString("proxy"), "10.0.0.1:3128");
    // A false fuseAllowOther is written as a key of its own: getBool without a default throws when
    // the key is missing.
    EXPECT_FALSE(config.getBool("fuseAllowOther"));
    EXPECT_TRUE(config.getBool("skipAddToFavorites"));
    EXPECT_TRUE(config.getBool("resetLocalFs"));
    EXPECT_TRUE(config.getBool("requireCacheDirExists"));
    EXPECT_FALSE(config.has("resetCacheLocation"));
    // The request asked for syncStaleMetadata and the key held "false" before, yet a successful
    // link leaves no such key. After a failed activation it stays, as the next test shows.
    EXPECT_FALSE(config.has("syncStaleMetadata"));
    EXPECT_FALSE(config.has("mountPoint"));
    EXPECT_FALSE(config.has("snapshotId"));
    // The link's transaction saved the settings file.
    EXPECT_NE(world.SettingsFileText().find("Memory.zelto"), std::string::npos);

    daemon.UnlinkFromFS().get();
    ExpectStatus(daemon, LinkState::Unlinked, LinkErrorCode::None, "");
    EXPECT_EQ(daemon.GetClient(), nullptr);
    // The link above wrote no mountPoint, but it is among the keys that must be absent once the
    // filespace is unlinked.
    for (const char* key : {"fileSystemName", "user", "mountPoint", "fuseAllowOther",
                            "skipAddToFavorites", "mountType"})
    {
        EXPECT_FALSE(config.has(key)) << key;
    }
    EXPECT_EQ(world.SettingsFileText().find("Memory.zelto"), std::string::npos);
    // Unlinking again, with nothing linked, ends the same way.
    daemon.UnlinkFromFS().get();
    ExpectStatus(daemon, LinkState::Unlinked, LinkErrorCode::None, "");
}

TEST(DaemonLinkTest, AFailedActivationRollsBackWhatTheRequestWroteAndRethrows)
{
    LinkWorld world("zt-link-fail");
    TestDaemon& daemon = world.MakeStarted();
    // The request below names no proxy, so this value is from before it. The rollback still
    // removes the key and does not put "old-proxy:1" back.
    world.SetKey("proxy", "old-proxy:1");
    // The exception's type matters as well as its text: it reaches the caller unchanged and it
    // selects LinkErrorCode::CacheDirMissing in the status.
    world.failure = std::make_exception_ptr(CacheDirMissingException("no cache directory"));

    LinkToFileSystemParams params = MemLink();
    // A snapshot link adds its id to the log records, here "(snapshot id 7)", and writes the
    // snapshotId key that the rollback has to remove.
    params.mode = FileSystemMode::SingleSnapshot;
    params.snapshotId = 7;
    params.rendezvousAddress = "rendezvous:443";
    params.resetLocalFs = true;
    params.syncStaleMetadata = true;
    params.crypto.webServiceUrl = "https://ws.example";
    // Set before the request, so that the check after the failure shows that a failed link also
    // forgets the password.
    daemon.SetLinkPassword("secret");
    {
        LogCapture capture("Daemon");
        // The request itself does not throw; the activation's failure is kept in the future until
        // get().
        auto future = daemon.LinkToFS(params);
        EXPECT_THROW(future.get(), CacheDirMissingException);
        EXPECT_TRUE(
            capture.Contains(LogLevel::Info, "Activating filespace Memory.zelto (snapshot id 7)"));
        EXPECT_TRUE(capture.Contains(
            LogLevel::Error,
            "Failed to activate 'Memory.zelto' with loginName 'ann' (snapshot id 7)! Reason: "
            "no cache directory"));
    }
    ExpectStatus(daemon, LinkState::Unlinked, LinkErrorCode::CacheDirMissing, "no cache directory");
    EXPECT_FALSE(daemon.HasLinkPassword());
    EXPECT_EQ(daemon.GetClient(), nullptr);

    const auto& config = *world.configuration;
    for (const char* key :
         {"fileSystemName", "user", "fileSystemMode", "snapshotId", "rendezvousAddress", "proxy"})
    {
        EXPECT_FALSE(config.has(key)) << key;
    }
    // What the request only switched on stays.
    EXPECT_EQ(config.getString("webServiceUrl"), "https://ws.example");
    EXPECT_TRUE(config.getBool("resetLocalFs"));
    EXPECT_TRUE(config.getBool("syncStaleMetadata"));
    EXPECT_TRUE(config.has("fuseAllowOther"));
    EXPECT_EQ(world.SettingsFileText().find("Memory.zelto"), std::string::npos);
}

TEST(DaemonLinkTest, ASecondRequestShowsAtOnceAndRunsAfterTheFirstWhichItReplaces)
{
    LinkWorld world("zt-link-queue");
    // The gate has to be in place before the first link, which is to stop in its activation until
    // the test opens it.
    world.gate = std::make_shared<Gate>();
    TestDaemon& daemon = world.MakeStarted();

    auto first = daemon.LinkToFS(MemLink("First.zelto"));
    world.gate->AwaitArrivals(1); // the first link holds the mutex inside its activation
    auto second = daemon.LinkToFS(MemLink("Second.zelto"));
    // The second request sets its status before its worker gets its turn, so Linking shows while
    // the first link is still held at the gate.
    ExpectStatus(daemon, LinkState::Linking, LinkErrorCode::None,
                 "Setting up the link procedure...");
    // A short wait that must time out: the first link is still unfinished, so the status just seen
    // cannot come from its completion.
    EXPECT_EQ(first.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);

    world.gate->Open();
    first.get();
    second.get();
    // Two clients mean that both links ran in full, one after the other; the second did not cancel
    // the first or take over its client.
    EXPECT_EQ(world.clientsMade.load(), 2);
    ExpectStatus(daemon, LinkState::Linked, LinkErrorCode::None, "");
    EXPECT_EQ(world.configuration->getString("fileSystemName"), "Second.zelto");
    ASSERT_NE(daemon.GetClient(), nullptr);
    EXPECT_NE(daemon.GetClient()->GetFileSystemClient(), nullptr);
}

TEST(DaemonLinkTest, AnUnlinkQueuedBehindALinkHasTheLastWord)
{
    LinkWorld world("zt-link-order");
    world.gate = std::make_shared<Gate>();
    TestDaemon& daemon = world.MakeStarted();

    auto link = daemon.LinkToFS(MemLink());
    world.gate->AwaitArrivals(1);
    // Requested while the link is held inside its activation, so the unlink can only run after it.
    auto unlink = daemon.UnlinkFromFS();
    world.gate->Open();
    // The overtaken link still ends without an exception; its filespace is then taken away by the
    // unlink and not by a cancellation.
    link.get();
    unlink.get();
    ExpectStatus(daemon, LinkState::Unlinked, LinkErrorCode::None, "");
    EXPECT_EQ(daemon.GetClient(), nullptr);
    EXPECT_FALSE(world.configuration->has("fileSystemName"));
}

TEST(DaemonLinkTest, ADaemonReleasedRightAfterALinkRequestWaitsForItsWorker)
{
    LinkWorld world("zt-link-release");
    world.gate = std::make_shared<Gate>();
    world.MakeStarted();
    std::shared_future<void> link = world.daemon->LinkToFS(MemLink());
    world.gate->AwaitArrivals(1);
    // The release below blocks this thread until the worker ends, so another thread must open the
    // gate. The 100 ms give the release time to begin waiting first.
    std::thread opener([gate = world.gate] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        gate->Open();
    });
    // The destructor has to wait for the worker, which still uses the daemon.
    world.daemon.reset();
    // A wait of zero seconds proves that the future was already complete when the release
    // returned.
    EXPECT_EQ(link.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    EXPECT_NO_THROW(link.get());
    opener.join();
}

TEST(DaemonLinkTest, MountPointsAreNormalisedAndFallBackToTheRememberedOne)
{
    const std::string cwd = std::filesystem::current_path().string();
    // Trailing slashes go and relative paths are made absolute: with a current directory of /work,
    // "rel/dir/" mounts at /work/rel/dir. "///" has nothing left once stripped and so counts as no
    // request, which brings in the remembered point; with none remembered, the empty string is
    // passed on.
    const struct
    {
        std::string requested;
        std::string remembered;
        std::string mountedAt;
    } cases[] = {
        {"/tmp//", "", std::filesystem::weakly_canonical("/tmp").string()},
        {"///", "/mnt/remembered", "/mnt/remembered"},
        {"", "", ""},
        {"rel/dir/", "", (std::filesystem::path(cwd) / "rel/dir").string()},
    };
    LinkWorld world("zt-link-mount");
    TestDaemon& daemon = world.MakeStarted();
    for (const auto& c : cases)
    {
        if (!c.remembered.empty())
        {
            world.SetKey("mountPoint", c.remembered);
        }
        LinkToFileSystemParams params = MemLink();
        params.noMount = false;
        params.mountPoint = c.requested;
        params.fuseAllowOther = true;
        daemon.LinkToFS(params).get();
        // An assertion that ends the test, because back() on an empty vector is undefined.
        ASSERT_FALSE(world.mounts.mountPoints.empty());
        EXPECT_EQ(world.mounts.mountPoints.back(), c.mountedAt) << c.requested;
        EXPECT_TRUE(daemon.GetClient()->IsMounted());
        // The link consumes the remembered mount point, so a value set for one case cannot reach
        // the next.
        EXPECT_FALSE(world.configuration->has("mountPoint"));
    }
    // Each of the four links mounted exactly once, although each one after the first replaced a
    // linked filespace.
    EXPECT_EQ(world.mounts.mountPoints.size(), std::size(cases));
}

TEST(DaemonLinkTest, AServiceLinkWithoutWebServiceUrlIsRefusedAfterTheOldFilespaceWent)
{
    // Stands for a service whose credential store takes nothing. It is declared before the world,
    // so it outlives the daemon that is given its address.
    class Service : public ZeltoServiceBase
    {
    public:
        bool IsRunningAsService() const override { return true; }
        bool PersistCredentials() const override { return false; }
    } service;
    LinkWorld world("zt-link-service");
    world.daemon = std::make_unique<TestDaemon>(
        world.configuration.get(),
        [&world](const SystemContext& context) {
            return std::make_unique<Client>(context, world.mountFactory);
        },
        &service, nullptr, CreateRestfulService, nullptr, [](Poco::Util::LayeredConfiguration*) {});
    TestDaemon& daemon = *world.daemon;
    daemon.Start();
    LinkToFileSystemParams params = MemLink();
    params.crypto.webServiceUrl = "https://ws.example";
    {
        LogCapture capture("Daemon");
        // Credentials that cannot be persisted cost only a warning; the link itself succeeds and
        // leaves a filespace for the next request to replace.
        daemon.LinkToFS(params).get();
        EXPECT_TRUE(capture.Contains(
            LogLevel::Warning, "The credentials could not be persisted in the Credential Store"));
    }

    params.crypto.webServiceUrl.reset();
    // The refusal comes after the old filespace was deactivated, so the daemon ends with no client
    // and not with the earlier link still standing.
    EXPECT_THROW(daemon.LinkToFS(params).get(), InvalidArgumentException);
    ExpectStatus(daemon, LinkState::Unlinked, LinkErrorCode::Failure,
                 "webServiceUrl is required when running as a service");
    EXPECT_EQ(daemon.GetClient(), nullptr);
    // The keys of the new request were written before the refusal and stay.
    EXPECT_EQ(world.configuration->getString("fileSystemName"), "Memory.zelto");
}

TEST(DaemonLinkTest, CommittedLinkKeysOutliveAKilledProcessAndAFailedLinkLeavesThemConsistent)
{
    LinkWorld world("zt-link-killed");
    {
        // The daemon is made inside the child, so this process has none until the child is dead.
        // The child reports one byte after its link completed and then pauses, which leaves it
        // linked until the kill.
        KilledChild child([&world](int reportFd) {
            TestDaemon& daemon = world.MakeStarted();
            LinkToFileSystemParams params = MemLink();
            params.crypto.webServiceUrl = "https://ws.example";
            params.resetLocalFs = true;
            daemon.LinkToFS(params).get();
            const char linked = 1;
            (void)::write(reportFd, &linked, 1);
            ::pause();
        });
        char report = 0;
        ASSERT_TRUE(child.Read(report));
        // A killed process runs no destructor and no unlink, so what the next start finds must
        // have been saved by the link itself.
        child.Kill();
    }

    // The next start reads what the killed process's link committed.
    TestDaemon& daemon = world.MakeStarted();
    const auto& config = *world.configuration;
    EXPECT_EQ(config.getString("fileSystemName", ""), "Memory.zelto");
    EXPECT_EQ(config.getString("user", ""), "ann");
    EXPECT_EQ(config.getString("webServiceUrl", ""), "https://ws.example");
    EXPECT_TRUE(config.getBool("resetLocalFs", false));

    // A failed link of another filespace removes what it wrote, and the file says the same.
    world.failure = std::make_exception_ptr(std::runtime_error("no client"));
    // The rollback removes the name and the user without restoring "Memory.zelto" and "ann", so
    // neither filespace is named afterwards. This request carries no webServiceUrl, and the one
    // from the first link stays.
    EXPECT_THROW(daemon.LinkToFS(MemLink("Other.zelto")).get(), std::runtime_error);
    world.daemon.reset();
    world.failure = nullptr;
    world.MakeStarted();
    EXPECT_FALSE(config.has("fileSystemName"));
    EXPECT_FALSE(config.has("user"));
    EXPECT_EQ(world.SettingsFileText().find("Other.zelto"), std::string::npos);
    EXPECT_EQ(config.getString("webServiceUrl", ""), "https://ws.example");
    EXPECT_TRUE(config.getBool("resetLocalFs", false));
}

TEST(DaemonLinkTest, EveryActivationGetsANewActorSystemAndDeactivationTakesItAway)
{
    LinkWorld world("zt-link-environment");
    EnvironmentDaemon& daemon = world.MakeStarted<EnvironmentDaemon>();
    LogCapture capture("Daemon");

    daemon.LinkToFS(MemLink("First.zelto")).get();
    const std::weak_ptr<ActorSystem> first = daemon.GetActorSystem();
    ASSERT_FALSE(first.expired());
    // The strong pointer from lock() ends with this statement; kept longer, it would hold the
    // first actor system alive and fail the expiry check below.
    EXPECT_NE(first.lock()->GetActor("FileSystem"), nullptr);

    daemon.LinkToFS(MemLink("Second.zelto")).get();
    // The second link's activation makes its own actor system, and by its end the daemon has
    // released the first.
    EXPECT_TRUE(first.expired());
    EXPECT_FALSE(daemon.GetActorSystem().expired());
    EXPECT_TRUE(capture.Contains(LogLevel::Notice, "Deactivated filespace First.zelto"));

    daemon.UnlinkFromFS().get();
    EXPECT_TRUE(daemon.GetActorSystem().expired());
    EXPECT_TRUE(capture.Contains(LogLevel::Notice, "Deactivated filespace Second.zelto"));
    const FileSystemModeParam mode = daemon.GetActivationMode();
    // Deactivation also puts the activation mode back to its neutral values: live, no snapshot
    // (-1) and writable.
    EXPECT_EQ(mode.mode, FileSystemMode::Live);
    EXPECT_EQ(mode.snapshotId, -1);
    EXPECT_FALSE(mode.readOnly);

    // With nothing active an unlink deactivates nothing and says so nowhere.
    const size_t records = capture.GetRecords().size();
    daemon.UnlinkFromFS().get();
    for (size_t i = records; i < capture.GetRecords().size(); ++i)
    {
        EXPECT_EQ(capture.GetRecords()[i].text.find("Deactivated filespace"), std::string::npos);
    }
}

// A daemon confined to 2 cores, as taskset would start it, sizes its dispatcher from those 2 and
// not from the machine's cores.
TEST(DaemonLinkTest, ADaemonPinnedToTwoCoresSizesItsDispatcherFromThem)
{
    if (CoresScope::Available() < 2)
    {
        GTEST_SKIP() << "this process may run on fewer than 2 cores";
    }
    // Set before the daemon exists, so that the dispatcher made by the link sees 2 cores, and
    // declared before the world, so that the limit holds until the daemon is gone.
    const CoresScope twoCores(2);
    LinkWorld world("zt-link-two-cores");
    EnvironmentDaemon& daemon = world.MakeStarted<EnvironmentDaemon>();
    daemon.LinkToFS(MemLink()).get();
    const std::shared_ptr<ActorSystem> system = daemon.GetActorSystem().lock();
    ASSERT_NE(system, nullptr);
    const auto* dispatcher = dynamic_cast<const ClientDispatcher*>(system->GetDefaultDispatcher());
    // The cast gives null if the default dispatcher is of another class, which has no such thread
    // count to check.
    ASSERT_NE(dispatcher, nullptr);
    // The expectation uses the pool's own rule for 2 cores instead of a fixed number, so it holds
    // if that rule changes.
    EXPECT_EQ(dispatcher->GetThreadCount(), ThreadPool::AutomaticThreadCount(2));
    daemon.UnlinkFromFS().get();
}

// Meant for the thread sanitizer as much as for a plain run: the status is read from another
// thread and over REST while links, unlinks and the stop run.
TEST(DaemonLinkTest, StatusReadsDuringLinkUnlinkAndStopSeeOnlyWholeStatuses)
{
    LinkWorld world("zt-link-readers");
    TestDaemon& daemon = world.MakeStarted();
    RestfulServiceBase& service = *daemon.GetRestService();
    const std::string endpoint = service.GetEndpoints().at(0);
    const auto port = static_cast<uint16_t>(std::stoi(endpoint.substr(endpoint.rfind(':') + 1)));
    // Port and token are copied before the readers start, so the REST reader never touches the
    // service object that the stop may take away.
    const std::string token = std::string(service.GetAccessToken());

    std::atomic<bool> done{false};
    std::atomic<int> restAnswers{0};
    std::thread statusReader([&] {
        while (!done)
        {
            const LinkStatus status = daemon.GetLinkStatus();
            EXPECT_LE(static_cast<int>(status.state), 3);
            // State and root point come from one call, so they must agree; two separate calls
            // could fall on either side of an unlink and differ rightly.
            const DaemonStatus snapshot = daemon.GetStatus();
            if (snapshot.link.state != LinkState::Linked)
            {
                EXPECT_TRUE(snapshot.rootPoint.empty());
            }
            // The result does not matter; the call is here to run against links and unlinks on the
            // other thread.
            daemon.GetFsSize();
        }
    });
    std::thread restReader([&] {
        while (!done)
        {
            try
            {
                std::string text;
                const int status = GetV1Status(port, token, &text);
                // Either answer is in order, as the route may be gone while the service still
                // responds; any other status is a failure.
                EXPECT_TRUE(status == 200 || status == 404) << status << " " << text;
                ++restAnswers;
            }
            catch (const Poco::Exception&)
            {
                // The stop took the route or the service away.
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
    });

    // Two full rounds and then a third link that stays, so that Stop() meets an active filespace.
    for (int round = 0; round < 2; ++round)
    {
        daemon.LinkToFS(MemLink()).get();
        daemon.UnlinkFromFS().get();
    }
    daemon.LinkToFS(MemLink()).get();
    daemon.Stop();
    // Set only after Stop() has returned, so both readers keep asking through the whole stop.
    done = true;
    statusReader.join();
    restReader.join();
    // The reader swallows connection errors, so without this check the test would pass even if
    // REST had never answered.
    EXPECT_GT(restAnswers.load(), 0);
    ExpectStatus(daemon, LinkState::Unlinked, LinkErrorCode::None, "");
}
