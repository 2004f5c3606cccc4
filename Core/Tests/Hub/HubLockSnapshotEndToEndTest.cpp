#include "Actors/ExternalQuery.h"
#include "Actors/ThreadPoolDispatcher.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/KilledChild.h"
#include "Common/Tuple/Tuple.h"
#include "ConfigManager/ConfigSettingsBuilder.h"
#include "ConfigManager/SettingDefinition.h"
#include "KeyRangeLocking/KeyRangeLockingProxy.h"
#include "KeyStore/MemKeyStore/TupleMemKeyStore.h"
#include "KeyStore/SnapshotService/SnapshotProxy.h"
#include "Support/ConfigManager/LocalConfigManager.h"
#include "Support/Hub/HubCertificatesTest.h"
#include "Support/Hub/HubClient.h"
#include "Support/Hub/HubJwt.h"
#include "Support/Hub/HubKeyRangeLockRawProxy.h"
#include "Support/Hub/HubKeyRangeLockService.h"
#include "Support/Hub/HubSnapshotService.h"
#include "Support/Hub/HubTestCertificates.h"
#include "Support/Hub/TestHubProcess.h"
#include "Support/Peers/ScratchFolder.h"
#include "Support/Session/ServerSessionStandIn.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace HubLockSnapshotEndToEndTestLocal {
namespace {

using KeyRangeLocking::KeyRangeLockingBase;
using KeyRangeLocking::LockParams;
using KeyRangeLocking::LockRangeParams;
using KeyRangeLocking::LockResult;
using KeyRangeLocking::LockType;
using Clock = std::chrono::steady_clock;

LockRangeParams Claim(std::uint32_t node, std::uint64_t key, std::uint64_t retention = 60)
{
    return {{node, 0}, LockType::Exclusive, TupleRange(MakeTuple(key), MakeTuple(key)), retention};
}

// The exception's plain message, or "" when the call succeeded.
template <typename T>
std::string FailureText(std::future<T>& future)
{
    try
    {
        HubTest::WaitFor(future);
    }
    catch (const ExceptionWrapperBase& error)
    {
        return error.GetWhat();
    }
    return "";
}

// A filespace global-scope store whose commits can be held until the test lets them go.
class GatedStore : public CallableActor<TupleKeyStore>
{
public:
    explicit GatedStore(std::shared_future<void> gate)
        : m_gate(std::move(gate))
    {}

    std::shared_ptr<TupleWriteBatch> CreateWriteBatch() const override
    {
        return m_store.CreateWriteBatch();
    }
    void Commit(std::shared_ptr<TupleWriteBatch> batch) override
    {
        // Blocks one of the node's threads: the node's other actors go on on the other.
        m_gate.wait();
        m_store.Commit(std::move(batch));
    }
    std::unique_ptr<TupleIterator> GetIterator(const KeyRangeQuery& query) const override
    {
        return m_store.GetIterator(query);
    }
    void Flush() override {}

private:
    std::shared_future<void> m_gate;
    TupleMemKeyStore m_store;
};

// One client node against the stand-in hub's process over loopback TLS: its own actor system and
// transport, a session stand-in holding the token of its login, and the real proxies.
class HubNode
{
public:
    HubNode(const HubTestCertificates& certificates, const TestHubOptions& options,
            std::uint16_t port, std::uint32_t node)
        : node(node)
        , system(std::make_unique<ClientDispatcher>(2))
        , filespaceId(options.filespaceId)
    {
        const std::string token =
            HubTest::HubClient(certificates, options.filespaceId, port)
                .Login(HubTest::HubJwtMaker(options.tokenKeyFile)
                           .Make("node" + std::to_string(node), options.filespaceId));
        transport = HubTest::ConnectHubTransport(system, certificates, options.filespaceId, port);
        session = system.CreateActorOf(system.GetDefaultDispatcher(), "ServerSession", [token] {
            auto standIn = std::make_unique<ServerSessionStandIn>();
            standIn->SetSessionToken(token);
            return standIn;
        });
        const ActorRef lockService = Service(HubTest::KeyRangeLockingServiceName);
        locking = system.CreateActorOf(
            system.GetDefaultDispatcher(), "KeyRangeLockingProxy", [this, lockService] {
                return std::make_unique<KeyRangeLocking::KeyRangeLockingProxy>(lockService,
                                                                               session);
            });
    }

    ~HubNode()
    {
        system.Stop(30);
        transport->Stop();
    }

    ActorRef Service(const std::string& name)
    {
        return system.GetActor("actor.tcp://" + filespaceId + "/" + filespaceId + "/" + name);
    }

    std::future<LockResult> StartLock(std::vector<LockRangeParams> ranges, std::int64_t waitTime)
    {
        return ExternalQuery<>::SendCall(5, locking, &KeyRangeLockingBase::Lock,
                                         LockParams{std::move(ranges), waitTime, 0});
    }
    bool Lock(std::vector<LockRangeParams> ranges, std::int64_t waitTime = 0)
    {
        std::future<LockResult> result = StartLock(std::move(ranges), waitTime);
        return HubTest::WaitFor(result).acquired;
    }
    // The owners' nodes of the listed claims.
    std::vector<std::uint32_t> ListedNodes()
    {
        std::future<std::vector<LockRangeParams>> listed =
            ExternalQuery<>::SendCall(5, locking, &KeyRangeLockingBase::ListLockedRanges);
        std::vector<std::uint32_t> nodes;
        for (const LockRangeParams& claim : HubTest::WaitFor(listed))
        {
            nodes.push_back(claim.owner.nodeId);
        }
        return nodes;
    }

    // The listing once it is `expected`, or the last one asked within 10 s. A release goes out
    // without waiting for the hub's answer, so a listing asked on another connection right after
    // it may reach the hub first and still show the claim.
    std::vector<std::uint32_t> ListedNodesOnce(const std::vector<std::uint32_t>& expected)
    {
        const Clock::time_point deadline = Clock::now() + std::chrono::seconds(10);
        std::vector<std::uint32_t> listed = ListedNodes();
        while (listed != expected && Clock::now() < deadline)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            listed = ListedNodes();
        }
        return listed;
    }

    const std::uint32_t node;
    ActorSystem system;
    std::string filespaceId;
    std::shared_ptr<TcpActorTransport> transport;
    ActorRef session;
    ActorRef locking;
};

class HubLockSnapshotEndToEndTest : public HubCertificatesTest
{
protected:
    HubLockSnapshotEndToEndTest()
    {
        options.tokenKeyFile = HubTest::WriteHubTokenKey(keyFolder.Path());
        hub = std::make_unique<TestHubProcess>(options, certificates.Hub());
    }

    std::unique_ptr<HubNode> Node(std::uint32_t node)
    {
        return std::make_unique<HubNode>(certificates, options, hub->Port(), node);
    }

    const HubTestCertificates& certificates = *shared;
    ScratchFolder keyFolder;
    TestHubOptions options;
    std::unique_ptr<TestHubProcess> hub;
};

// The snapshot proxy of the node on the hub's "SnapshotService".
ActorRef SnapshotProxyOf(HubNode& node)
{
    const ActorRef service = node.Service(HubTest::SnapshotServiceName);
    const ActorRef session = node.session;
    return node.system.CreateActorOf(
        node.system.GetDefaultDispatcher(), "SnapshotProxy",
        [service, session] { return std::make_unique<SnapshotProxy>(service, session); });
}

template <typename Method, typename... Args>
SnapshotList CallSnapshots(const ActorRef& proxy, Method method, Args... args)
{
    std::future<SnapshotList> answer = ExternalQuery<>::SendCall(0, proxy, method, args...);
    return HubTest::WaitFor(answer);
}

TEST_F(HubLockSnapshotEndToEndTest, SnapshotsAreCreatedListedAndDeletedThroughTheProxy)
{
    const std::unique_ptr<HubNode> node = Node(1);
    const ActorRef service = node->Service(HubTest::SnapshotServiceName);
    const ActorRef session = node->session;
    const ActorRef proxy = SnapshotProxyOf(*node);
    const auto call = [&proxy](auto method, auto... args) {
        return CallSnapshots(proxy, method, args...);
    };

    const SnapshotList first = call(&SnapshotManagerBase::CreateSnapshot, std::string("monday"));
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].id, 1u);
    EXPECT_EQ(first[0].state, SnapshotState::Valid);
    EXPECT_EQ(first[0].version.Size(), 1u);
    EXPECT_GT(first[0].creationTime, 0u);
    const SnapshotList both = call(&SnapshotManagerBase::CreateSnapshot, std::string("tuesday"));
    ASSERT_EQ(both.size(), 2u);
    EXPECT_EQ(both[1].name, "tuesday");
    EXPECT_LE(first[0].creationTime, both[1].creationTime);

    // A deletion removes the snapshot: its id is unknown from then on.
    const SnapshotList deleted = call(&SnapshotManagerBase::DeleteSnapshot, std::uint32_t{1});
    ASSERT_EQ(deleted.size(), 1u);
    EXPECT_EQ(deleted[0], both[1]);
    EXPECT_EQ(call(&SnapshotManagerBase::ListSnapshots), deleted);

    // Refused: an id never given, one deleted, and a request without a type; none changes the
    // list.
    for (const std::uint32_t id : {7u, 1u})
    {
        std::future<SnapshotList> unknown =
            ExternalQuery<>::SendCall(0, proxy, &SnapshotManagerBase::DeleteSnapshot, id);
        EXPECT_EQ(FailureText(unknown), "No snapshot " + std::to_string(id));
    }
    const ActorRef raw =
        node->system.CreateActorOf(node->system.GetDefaultDispatcher(), "Raw", [service, session] {
            return std::make_unique<HubTest::RawPayloadProxy>(service, session);
        });
    std::future<std::string> typeless =
        ExternalQuery<>::SendCall(0, raw, &HubTest::RawPayload::Call, std::uint32_t{102},
                                  std::string("\x10\x01", 2), std::int64_t{1500});
    EXPECT_NE(FailureText(typeless).find("timed out"), std::string::npos);
    EXPECT_EQ(call(&SnapshotManagerBase::ListSnapshots), deleted);
    EXPECT_EQ(hub->Quit(), 0);
}

// The snapshots are records of the hub's store: a process killed and started again on its
// folder lists them as before and hands out no id twice.
TEST_F(HubLockSnapshotEndToEndTest, AKilledHubOnItsFolderKeepsTheSnapshots)
{
    EXPECT_EQ(hub->Quit(), 0);
    const ScratchFolder storeFolder;
    options.storeFolder = storeFolder.Path() / "hub";
    hub = std::make_unique<TestHubProcess>(options, certificates.Hub());
    SnapshotList before;
    std::string dumped;
    {
        const std::unique_ptr<HubNode> node = Node(1);
        const ActorRef proxy = SnapshotProxyOf(*node);
        CallSnapshots(proxy, &SnapshotManagerBase::CreateSnapshot, std::string("monday"));
        CallSnapshots(proxy, &SnapshotManagerBase::CreateSnapshot, std::string("tuesday"));
        before = CallSnapshots(proxy, &SnapshotManagerBase::DeleteSnapshot, std::uint32_t{2});
        dumped = hub->Command("dump");
    }
    ASSERT_EQ(before.size(), 1u);
    EXPECT_NE(dumped.find("\"(5, 1, 1)\""), std::string::npos) << dumped;
    // The removed record stays as a tombstone, which is how running nodes learn of the removal.
    const std::size_t removed = dumped.find("\"(5, 1, 2)\"");
    ASSERT_NE(removed, std::string::npos) << dumped;
    EXPECT_LT(dumped.find("DELETED)", removed), dumped.find('}', removed)) << dumped;
    hub->Kill();
    hub = std::make_unique<TestHubProcess>(options, certificates.Hub());
    EXPECT_EQ(hub->Command("dump"), dumped);
    const std::unique_ptr<HubNode> node = Node(2);
    const ActorRef proxy = SnapshotProxyOf(*node);
    EXPECT_EQ(CallSnapshots(proxy, &SnapshotManagerBase::ListSnapshots), before);
    const SnapshotList after =
        CallSnapshots(proxy, &SnapshotManagerBase::CreateSnapshot, std::string("wednesday"));
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(after[0], before[0]);
    EXPECT_EQ(after[1].id, 3u);
    EXPECT_EQ(hub->Quit(), 0);
}

TEST_F(HubLockSnapshotEndToEndTest, ClaimsOfAKilledNodeLapseOnlyOnceTheirRetentionHasPassed)
{
    constexpr std::uint64_t Retention = 2;
    constexpr auto Idle = std::chrono::seconds(Retention + 1);
    // The child locks as node 1 and reports; stays connected and silent past the retention; then
    // renews, reports again and waits for the test to kill it.
    KilledChild child([this, Idle](int reportFd) {
        HubNode holder(certificates, options, hub->Port(), 1);
        char report = holder.Lock({Claim(1, 42, Retention)}) ? 'L' : 'R';
        static_cast<void>(::write(reportFd, &report, 1));
        std::this_thread::sleep_for(Idle);
        // Answered: the hub has read it before the list after it.
        ExternalQuery<>::AwaitCall(5, holder.locking, &KeyRangeLockingBase::RenewLock, NodeId(1));
        report = holder.ListedNodes().empty() ? 'E' : 'N';
        static_cast<void>(::write(reportFd, &report, 1));
        for (;;)
        {
            std::this_thread::sleep_for(std::chrono::seconds(1));
        }
    });
    char report = 0;
    ASSERT_TRUE(child.Read(report));
    ASSERT_EQ(report, 'L');

    // A connected node keeps its claims past their retention.
    const std::unique_ptr<HubNode> other = Node(2);
    std::this_thread::sleep_for(Idle - std::chrono::milliseconds(500));
    EXPECT_FALSE(other->Lock({Claim(2, 42)}));
    ASSERT_TRUE(child.Read(report));
    ASSERT_EQ(report, 'N');
    child.Kill();
    const Clock::time_point killed = Clock::now();
    // Gone, but within the retention after its last request: still refused.
    EXPECT_FALSE(other->Lock({Claim(2, 42)}));
    EXPECT_EQ(other->ListedNodes(), std::vector<std::uint32_t>{1});

    // Retried every 50 ms: granted once the retention after that request has passed.
    EXPECT_TRUE(other->Lock({Claim(2, 42)}, 10));
    const Clock::duration waited = Clock::now() - killed;
    EXPECT_GE(waited, std::chrono::seconds(Retention) - std::chrono::milliseconds(300));
    EXPECT_LT(waited, std::chrono::seconds(Retention + 2));
    EXPECT_EQ(other->ListedNodes(), std::vector<std::uint32_t>{2});

    // kill-node lapses a node's claims whatever their retention, its connection up or not.
    EXPECT_EQ(hub->Command("kill-node 2"), "OK");
    EXPECT_TRUE(other->ListedNodes().empty());
    EXPECT_EQ(hub->Quit(), 0);
}

TEST_F(HubLockSnapshotEndToEndTest, ForeignClaimsAndBadPayloadsAreRefusedAndChangeNothing)
{
    const std::unique_ptr<HubNode> one = Node(1);
    const std::unique_ptr<HubNode> two = Node(2);
    ASSERT_TRUE(one->Lock({Claim(1, 10)}));
    ASSERT_TRUE(two->Lock({Claim(2, 20)}));

    // Node 2's session claiming for node 1.
    std::future<LockResult> foreign = two->StartLock({Claim(1, 30)}, 0);
    EXPECT_EQ(FailureText(foreign), "The session belongs to node 2, not 1");

    const ActorRef service = two->Service(HubTest::KeyRangeLockingServiceName);
    const ActorRef session = two->session;
    const ActorRef raw =
        two->system.CreateActorOf(two->system.GetDefaultDispatcher(), "Raw", [service, session] {
            return std::make_unique<HubTest::RawPayloadProxy>(service, session);
        });
    const auto send = [&raw](const std::string& payload) {
        return ExternalQuery<>::SendCall(5, raw, &HubTest::RawPayload::Call, std::uint32_t{106},
                                         payload, std::int64_t{1500});
    };
    const Tuple key = MakeTuple(std::uint64_t{30});
    const std::string keyBytes(key.GetData(), key.GetSize());
    const auto field = [](char tag, const std::string& value) {
        return std::string(1, tag) + char(value.size()) + value;
    };
    const std::string range = field('\x0A', std::string("\x08\x02", 2)) +
                              std::string("\x10\x07", 2) + field('\x1A', keyBytes) +
                              field('\x22', keyBytes);
    const std::string unknownLockType =
        std::string("\x08\x01", 2) + field('\x12', field('\x0A', range));
    std::future<std::string> unknownType = send(unknownLockType);
    EXPECT_EQ(FailureText(unknownType), "A lock range needs its owner and a known lock type");
    // No type, and a cut sub-message: the envelope does not parse at the hub.
    std::future<std::string> typeless = send(std::string("\x12\x00", 2));
    std::future<std::string> cut = send(unknownLockType.substr(0, unknownLockType.size() - 2));
    EXPECT_NE(FailureText(typeless).find("timed out"), std::string::npos);
    EXPECT_NE(FailureText(cut).find("timed out"), std::string::npos);

    EXPECT_EQ(one->ListedNodes(), (std::vector<std::uint32_t>{1, 2}));
    EXPECT_EQ(hub->Quit(), 0);
}

// The configuration manager of a node: the real one, its global scope in a store of its own,
// its lock service the node's proxy.
ActorRef StartConfigManager(HubNode& node, std::shared_future<void> gate)
{
    const ActorRef store =
        node.system.CreateActorOf(node.system.GetDefaultDispatcher(), "MetaStore",
                                  [gate] { return std::make_unique<GatedStore>(gate); });
    const ActorRef locking = node.locking;
    const std::uint32_t id = node.node;
    const ActorRef manager = node.system.CreateActorOf(
        node.system.GetDefaultDispatcher(), "ClientConfigManager", [store, locking, id] {
            Config::ConfigManagerParams params;
            params.nodeId = id;
            params.keyStackVersion = KeyStackVersion::V3;
            params.metaStore = store;
            params.keyRangeLocking = locking;
            return std::make_unique<ConfigTest::LocalConfigManager>(std::move(params));
        });
    const std::uint8_t both = Config::SettingDefinition::Local | Config::SettingDefinition::Global;
    ExternalQuery<>::AwaitCall(
        0, manager, &ConfigManagerBase::AddDefinitions,
        Config::SettingDefinitionList{Config::MakeSettingEntry(
            {"Cache", "size"},
            Config::SettingProperties(
                TupleElement::FromUInt32(10), Config::SettingDefinition::Immediate,
                Config::SettingDefinition::Yes, Config::SettingDefinition::Basic,
                Config::SettingDefinition::None, both, "", "", {}, {}, {}))});
    return manager;
}

TEST_F(HubLockSnapshotEndToEndTest, TwoConfigurationManagersSerialiseTheirGlobalChanges)
{
    const std::unique_ptr<HubNode> one = Node(1);
    const std::unique_ptr<HubNode> two = Node(2);
    std::promise<void> release;
    std::promise<void> open;
    open.set_value();
    const ActorRef first = StartConfigManager(*one, release.get_future().share());
    const ActorRef second = StartConfigManager(*two, open.get_future().share());
    const auto set = [](const ActorRef& manager, std::uint32_t value) {
        return ExternalQuery<>::SendCall(0, manager, &ConfigManagerBase::SetGlobalConfig,
                                         Config::SettingList{Config::Setting("Cache.size", value)},
                                         ConfigManagerBase::CallerKind::User);
    };

    // Node 1's change holds the configuration lock while its commit waits.
    std::future<void> held = set(first, 30);
    ASSERT_EQ(one->ListedNodesOnce({1, 1, 1}), (std::vector<std::uint32_t>{1, 1, 1}));

    // Node 2's change waits for the lock (its proxy retries for up to 30 s) ...
    std::future<void> waiting = set(second, 40);
    EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(1500)), std::future_status::timeout);
    EXPECT_EQ(two->ListedNodes(), (std::vector<std::uint32_t>{1, 1, 1}));

    // ... and goes on once node 1's has ended and released it.
    release.set_value();
    EXPECT_NO_THROW(HubTest::WaitFor(held));
    EXPECT_NO_THROW(HubTest::WaitFor(waiting));
    EXPECT_TRUE(one->ListedNodesOnce({}).empty());
    EXPECT_EQ(hub->Quit(), 0);
}

} // namespace
} // namespace HubLockSnapshotEndToEndTestLocal
