/*
 * Drives the Auditor actor through its messages on a virtual clock and checks when its stores are
 * built, used and stopped. A setting change goes to the configuration manager, which passes it on
 * to the auditor; the auditor tells its subscribers and then builds or removes the pipeline.
 * JournalBuilder puts a JournalStore ahead of the real stores, and stores, builder and handlers
 * all write to one shared journal, so comparing that vector proves the order of events across
 * them. The Holding switches let a test suspend or fail a Put at the head of the pipeline. The
 * fixture's helpers return futures without waiting on them, so a test can look at calls that are
 * still pending.
 */
#include "Audit/Actors/Auditor.h"

#include "Actors/CallActor.h"
#include "Audit/AuditLogWorld.h"
#include "Audit/Stores/AuditorPipelineBuilder.h"
#include "Audit/Utils/AuditTimeUtils.h"
#include "Common/LogCapture.h"
#include "ConfigManager/ConfigManagerBase.h"
#include "Support/Actors/HoldingActor.h"
#include "Support/Actors/RunInActor.h"
#include "Support/Actors/VirtualTimeProvider.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace AuditorTestLocal {

using AuditLogTest::AuditLogWorld;
using Journal = std::vector<std::string>;

// Midnight UTC on 5 March 2024; the log file name and its 2024/03 folder expected below follow
// from this value.
const std::uint64_t March = DateToTimestamp(2024, 3, 5);

Config::Setting Flag(bool on)
{
    return Config::Setting("Audit.FsEvents", std::uint32_t{on ? 1u : 0u});
}

// Events differ only in their timestamp, which is what the queries select by.
AuditFsEvent Event(std::uint64_t timestamp)
{
    return AuditFsEvent(
        AuditOperation(AuditOperation::Type::FileCreate, FileId(1, 5), "docs/a.txt", std::nullopt),
        timestamp);
}

// Polls without blocking. Tests ask this before reading a future that could still be suspended,
// because get() would then hang the test thread that has to step the actors.
template <typename T>
bool Ready(const std::future<T>& future)
{
    return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

// The text of the future's failure; empty when it holds a value.
template <typename T>
std::string Failure(std::future<T>& future)
{
    try
    {
        // get() uses the future up, so each future can be passed here only once.
        future.get();
    }
    catch (const std::exception& error)
    {
        return error.what();
    }
    return {};
}

// The pipeline's head in these tests: writes its life into the journal and, while `hold` is set,
// suspends each Put on the holding actor until the test answers.
struct Holding
{
    ActorRef holder;
    // Borrowed pointer: the actor system owns the actor, so it is usable only until the fixture
    // stops the holder.
    ActorsTest::HoldingActor* actor = nullptr;
    bool hold = false;
    // Put throws std::runtime_error "store failed".
    bool fail = false;
};

class JournalStore : public AuditorStore
{
public:
    JournalStore(int id, Journal& journal, Holding& holding)
        : id(std::to_string(id))
        , journal(journal)
        , holding(holding)
    {}

    ~JournalStore() override { journal.push_back("destroy " + id); }
    void Init(const InitParams&) override { journal.push_back("init " + id); }
    void Deinit() override { journal.push_back("deinit " + id); }

    // Both switches are read at the time of the call, and `fail` only after a held Put resumes. A
    // failure is thrown before PutNext, so the record never reaches the stores behind this one.
    void Put(std::unique_ptr<AuditRecord>& record) override
    {
        if (holding.hold)
        {
            // Suspends this Put while the auditor goes on handling other messages, which is how
            // Shutdown or a setting change can arrive in the middle of it.
            CallActor(0, holding.holder, &ActorsTest::Held::Wait);
            journal.push_back("put end " + id);
        }
        if (holding.fail)
        {
            throw std::runtime_error("store failed");
        }
        PutNext(record);
    }

private:
    std::string id;
    // Refers to the fixture's journal, which must outlive the store because even the destructor
    // writes to it.
    Journal& journal;
    Holding& holding;
};

// The real builder's stores behind a journal store.
class JournalBuilder : public AuditorPipelineBuilderBase
{
public:
    JournalBuilder(const AuditorPipelineBuilderParams& params, Journal& journal, Holding& holding)
        : builder(params)
        , journal(journal)
        , holding(holding)
    {}

    void Build(const AddStore& add) const override
    {
        journal.push_back("build");
        // Added first, so it is the head and sees every Put before the real stores do. The number
        // counts builds from 1, which tells the stores of one switch-on from those of the next.
        add(std::make_unique<JournalStore>(++builds, journal, holding));
        builder.Build(add);
    }

private:
    AuditorPipelineBuilder builder;
    Journal& journal;
    Holding& holding;
    mutable int builds = 0;
};

class JournalHandler : public AuditSettingChangesHandler
{
public:
    JournalHandler(std::string name, Journal& journal)
        : name(std::move(name))
        , journal(journal)
    {}

    void Handle(const AuditSettingChanges& changes) override
    {
        journal.push_back(name + (changes.fsEvents.value() ? " on" : " off"));
    }

    // Compares identity, so two handlers with the same name still count as different subscribers.
    bool IsEqual(const AuditSettingChangesHandler& other) const override { return this == &other; }

private:
    std::string name;
    Journal& journal;
};

// The auditor over a file-system actor with the audit directory, on the virtual clock; its
// settings come from the world's configuration manager.
class AuditorTest : public ::testing::Test
{
protected:
    AuditorTest()
        : world(false, "AuditProbe")
    {
        world.MakeAuditDir();
        holding.holder =
            world.fs.system.CreateActorOf(world.fs.system.GetDefaultDispatcher(), "Holder", [this] {
                auto actor = std::make_unique<ActorsTest::HoldingActor>();
                holding.actor = actor.get();
                return actor;
            });
    }

    // Order matters. A held Put has to finish first, then the auditor stops while the journal and
    // the holder its stores use still exist, and the holder goes last. The auditor is empty if a
    // test never started it.
    ~AuditorTest() override
    {
        holding.hold = false;
        holding.actor->AnswerAll(0);
        world.fs.system.RunUntilIdle();
        if (auditor)
        {
            world.fs.system.StopActor(auditor, 10);
        }
        world.fs.system.StopActor(holding.holder, 10);
    }

    // `inMemory`: the records end in the in-memory store; otherwise in node 7's log files.
    void StartAuditor(bool on, bool inMemory = true)
    {
        // The flag is in place before the auditor exists, so starting with `on` builds the stores
        // during startup, without a notice or a Set.
        ActorsTest::RunInActor<RecordingConfigManager>(
            world.fs.system, world.fs.configManager,
            [&](RecordingConfigManager& manager) { manager.sections["Audit"] = {Flag(on)}; });
        AuditorPipelineBuilderParams builderParams;
        builderParams.configManager = world.fs.configManager;
        builderParams.fileSystem = world.fs.actor;
        builderParams.useInMemStore = inMemory;
        builderParams.pathParams.nodeId = 7;
        const AuditorParams params{world.fs.configManager, world.fs.actor, 5000};
        // The parameters are captured by value, so the factory does not depend on locals of this
        // function.
        auditor = world.fs.system.CreateActorOf(
            world.fs.system.GetDefaultDispatcher(), "Auditor", [&, builderParams, params] {
                return std::make_unique<Auditor>(
                    params, std::make_unique<JournalBuilder>(builderParams, journal, holding),
                    std::make_unique<VirtualTimeProvider>(world.fs.system));
            });
        world.fs.system.RunUntilIdle();
    }

    // The returned future completes only when the auditor has applied the change; while a Put is
    // held in the pipeline it stays pending.
    std::future<void> Set(const Config::SettingList& settings)
    {
        auto done =
            ActorsTest::SendCall(0, world.fs.configManager, &ConfigManagerBase::SetGlobalConfig,
                                 settings, ConfigManagerBase::CallerKind::Administrator);
        world.fs.system.RunUntilIdle();
        return done;
    }

    std::future<void> Put(std::uint64_t timestamp)
    {
        auto done = ActorsTest::SendCall(0, auditor, &AuditorBase::Put, Event(timestamp));
        world.fs.system.RunUntilIdle();
        return done;
    }

    // The default range ends past March + 1, so it covers every timestamp the tests put.
    std::future<AuditRecords> Get(std::uint64_t from = 0, std::uint64_t to = March + 1000)
    {
        auto done = ActorsTest::SendCall(0, auditor, &AuditorBase::Get, AuditQuery{from, to},
                                         AuditQueryLimiter{100});
        world.fs.system.RunUntilIdle();
        return done;
    }

    std::future<void> Shutdown()
    {
        auto done = ActorsTest::SendCall(0, auditor, &AuditorBase::Shutdown);
        world.fs.system.RunUntilIdle();
        return done;
    }

    void Subscribe(const std::shared_ptr<AuditSettingChangesHandler>& handler)
    {
        ActorsTest::Call(world.fs.system, auditor, &AuditorBase::SubscribeSettingChanges, handler);
    }

    void Release()
    {
        // Cleared before answering, so that a Put arriving afterwards is not suspended again.
        holding.hold = false;
        holding.actor->AnswerAll(0);
        world.fs.system.RunUntilIdle();
    }

    AuditLogWorld world;
    Holding holding;
    Journal journal;
    ActorRef auditor;
};

TEST_F(AuditorTest, OffPutAndGetFailWhileTheAdvanceGoesOn)
{
    StartAuditor(false, false);
    auto put = Put(March);
    EXPECT_NE(Failure(put).find("Pipeline is empty"), std::string::npos);
    auto get = Get();
    const std::string failure = Failure(get);
    EXPECT_NE(failure.find("Pipeline is empty"), std::string::npos);
    EXPECT_NE(failure.find("Auditor::Get"), std::string::npos) << failure;
    // Three advances fail on the stopped dispatcher; the next ones still come and run the file
    // store's flush once auditing is on.
    world.fs.system.AdvanceTime(15000);
    Set({Flag(true)}).get();
    Put(March).get();
    // The clock stands at 15000 after three periods of 5000, so the next advance is due at 20000.
    // At 19999 the record has not been written out yet; one millisecond later its file exists.
    world.fs.system.AdvanceTime(4999);
    EXPECT_TRUE(world.Names(".zelto_audit/7").empty());
    world.fs.system.AdvanceTime(1);
    EXPECT_EQ(world.Names(".zelto_audit/7/2024/03"),
              std::vector<std::string>{"2024-03-05T00.00.00Z.log.active"});
    EXPECT_EQ(Get().get().size(), 1u);
}

TEST_F(AuditorTest, SubscribersAreToldAndSwitchesRebuildTheStoresAfterTheNotice)
{
    StartAuditor(false);
    const auto first = std::make_shared<JournalHandler>("first", journal);
    const auto second = std::make_shared<JournalHandler>("second", journal);
    Subscribe(first);
    Subscribe(first);
    Subscribe(second);
    EXPECT_EQ(journal, (Journal{"first off", "first off", "first off", "second off"}));
    journal.clear();

    Set({Flag(true)}).get();
    // Subscribers hear of the change before the stores are built. `first` was subscribed twice and
    // is told once.
    EXPECT_EQ(journal, (Journal{"first on", "second on", "build", "init 1"}));
    Put(March).get();
    EXPECT_EQ(Get().get().size(), 1u);
    // Nothing changes: no notice, no new stores.
    journal.clear();
    Set({Flag(true)}).get();
    Set({Config::Setting("Audit.Other", std::uint32_t{0})}).get();
    EXPECT_TRUE(journal.empty());

    ActorsTest::Call(world.fs.system, auditor, &AuditorBase::UnsubscribeSettingChanges,
                     std::shared_ptr<AuditSettingChangesHandler>(first));
    Set({Flag(false)}).get();
    // On the way down the notice also comes first, then the store is deinitialised and only then
    // destroyed.
    EXPECT_EQ(journal, (Journal{"second off", "deinit 1", "destroy 1"}));
    journal.clear();
    Set({Flag(true)}).get();
    EXPECT_EQ(journal, (Journal{"second on", "build", "init 2"}));
    // The in-memory records belonged to the first build, so the second one starts empty.
    EXPECT_TRUE(Get().get().empty());
}

// Nobody listens yet (the facade subscribes while the filespace starts): the change still takes
// effect, so auditing does not stay in its old state until the next change.
TEST_F(AuditorTest, AChangeWithoutSubscribersIsApplied)
{
    StartAuditor(false);
    Set({Flag(true)}).get();
    Put(March).get();
    EXPECT_EQ(Get().get().size(), 1u);
    Set({Flag(false)}).get();
    auto get = Get();
    EXPECT_NE(Failure(get).find("Pipeline is empty"), std::string::npos);
    const auto handler = std::make_shared<JournalHandler>("late", journal);
    Subscribe(handler);
    // The late subscriber is told the current state when it subscribes, not the changes it missed.
    EXPECT_EQ(journal, (Journal{"build", "init 1", "deinit 1", "destroy 1", "late off"}));
}

TEST_F(AuditorTest, ShutdownWaitsForSuspendedPutsAndRunsOnce)
{
    StartAuditor(true);
    holding.hold = true;
    auto suspended = Put(March);
    ASSERT_FALSE(Ready(suspended));
    auto shutdown = Shutdown();
    EXPECT_FALSE(Ready(shutdown));
    // Nothing enters the stores that are being stopped.
    auto late = Put(March + 1);
    ASSERT_TRUE(Ready(late));
    EXPECT_NE(Failure(late).find("Pipeline is empty"), std::string::npos);
    auto get = Get();
    ASSERT_TRUE(Ready(get));
    EXPECT_NE(Failure(get).find("Pipeline is empty"), std::string::npos);
    // No "deinit 1" yet: the stores stay up while the first Put is inside them, although new calls
    // are already refused.
    EXPECT_EQ(journal, (Journal{"build", "init 1"}));
    Release();
    suspended.get();
    shutdown.get();
    // The held Put ends before the stores are deinitialised. Unlike turning the setting off,
    // Shutdown leaves no "destroy 1" here.
    EXPECT_EQ(journal, (Journal{"build", "init 1", "put end 1", "deinit 1"}));
    // Neither a second Shutdown nor a later switch-off may deinitialise the stores again.
    Shutdown().get();
    Set({Flag(false)}).get();
    EXPECT_EQ(journal, (Journal{"build", "init 1", "put end 1", "deinit 1"}));
    // The advance that was scheduled returns without scheduling another.
    const std::size_t pending = world.fs.system.PendingDelayedCount();
    world.fs.system.AdvanceTime(5000);
    // One scheduled call was used up and none replaced it; four further periods leave the count
    // unchanged.
    EXPECT_EQ(world.fs.system.PendingDelayedCount(), pending - 1);
    world.fs.system.AdvanceTime(20000);
    EXPECT_EQ(world.fs.system.PendingDelayedCount(), pending - 1);
}

// A store's failure costs its record and nothing else.
TEST_F(AuditorTest, AFailingStoreIsLoggedAndThePutSucceeds)
{
    StartAuditor(true);
    LogCapture capture("", LogLevel::Error);
    holding.fail = true;
    // get() would rethrow a failure, so this line also proves that the caller is not told of the
    // store's error.
    Put(March).get();
    EXPECT_TRUE(capture.Contains(LogLevel::Error, "store failed"));
    holding.fail = false;
    Put(March + 1).get();
    // Only the second record is found, since the first was lost at the head of the pipeline.
    EXPECT_EQ(Get().get().size(), 1u);
}

// Turning off waits for the calls under way in the stores, as Shutdown does: a suspended Put
// must not resume into stores that are gone.
TEST_F(AuditorTest, TurningOffWaitsForTheCallsInThePipeline)
{
    StartAuditor(true);
    holding.hold = true;
    auto suspended = Put(March);
    ASSERT_FALSE(Ready(suspended));
    auto off = Set({Flag(false)});
    EXPECT_FALSE(Ready(off));
    auto late = Put(March + 1);
    ASSERT_TRUE(Ready(late));
    EXPECT_NE(Failure(late).find("Pipeline is empty"), std::string::npos);
    EXPECT_EQ(journal, (Journal{"build", "init 1"}));
    Release();
    suspended.get();
    off.get();
    // "put end 1" must come before "deinit 1" and "destroy 1"; otherwise the Put would resume
    // inside a destroyed store.
    EXPECT_EQ(journal, (Journal{"build", "init 1", "put end 1", "deinit 1", "destroy 1"}));
}

} // namespace AuditorTestLocal
