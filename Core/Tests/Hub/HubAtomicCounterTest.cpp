/*
 * Checks a hub's named 64-bit counters at three levels: through a proxy actor on a virtual clock,
 * on a hub object reopened on its own store, and with client nodes that reach a hub process over
 * TLS. In the first, a call goes from the fixture's helpers to the proxy actor and on to the
 * counter service, and the outcome is compared with the table the hub holds. The other two follow
 * the "NodeIndex" counter, from which a new node draws its index, and check that no restart hands
 * an index out twice. The hub options have to be complete before a hub is built from them.
 */
#include "Actors/ThreadPoolDispatcher.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/Buffers/MemRange.h"
#include "Common/Buffers/MutableBuffer.h"
#include "KeyStore/Common/KeyComparator.h"
#include "KeyStore/LMDBStore/LMDBStore.h"
#include "Node/AtomicCounterProxy.h"
#include "Node/Node.h"
#include "Support/Actors/CallFromTest.h"
#include "Support/Actors/TestActorSystem.h"
#include "Support/Hub/HubAtomicCounterService.h"
#include "Support/Hub/HubClient.h"
#include "Support/Hub/HubCommands.h"
#include "Support/Hub/HubJwt.h"
#include "Support/Hub/TestHub.h"
#include "Support/Hub/TestHubProcess.h"
#include "Support/Peers/ScratchFolder.h"
#include "Support/Service/CallFailure.h"
#include "Support/Service/ProbeProxy.h"

#include <Poco/JSON/Parser.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace HubAtomicCounterTestLocal {
namespace {

using ServiceTest::FailureOf;
using ServiceTest::OnVirtualClock;

// The hub and the counter proxy on one virtual clock; the parameter is the direct road's wire
// mode.
class HubAtomicCounterTest : public ::testing::TestWithParam<bool>
{
protected:
    HubAtomicCounterTest()
    {
        TestHubOptions options;
        options.openSession = true;
        options.tokenKeyFile = HubTest::WriteHubTokenKey(folder.Path());
        hub = std::make_unique<TestHub>(options, system);
        hub->AttachDirect(system, GetParam());
        // Looked up once the direct road is attached. The factory below captures the reference by
        // value, so it does not depend on this local.
        const ActorRef service =
            system.GetActor(hub->DirectAddress(HubTest::AtomicCounterServiceName));
        counter =
            system.CreateActorOf(system.GetDefaultDispatcher(), "RemoteAtomicCounter", [service] {
                return std::make_unique<OnVirtualClock<AtomicCounterProxy>>(service, ActorRef(),
                                                                            ActorRef());
            });
        // Lets the actors finish their start, so that a test's first call meets an idle system.
        system.RunUntilIdle();
    }

    // Members are destroyed in reverse order, which would drop the counter reference before the
    // hub. The reset makes the hub go first, while everything it was built with is still there.
    ~HubAtomicCounterTest() override { hub.reset(); }

    // Goes through the proxy actor and not straight to the hub's table, so a result covers the
    // road under test. A negative amount counts down.
    std::int64_t Increment(const std::string& name, std::int64_t amount)
    {
        return ActorsTest::Call(system, counter, &AtomicCounterBase::Increment, name, amount);
    }
    // Answers the value the counter had before the call, which is 0 for a name not used yet.
    std::int64_t Exchange(const std::string& name, std::int64_t value)
    {
        return ActorsTest::Call(system, counter, &AtomicCounterBase::Exchange, name, value);
    }

    // The folder and the system are declared before the hub and so outlive it: the hub's key file
    // lies in the one, and the hub is attached to the other.
    ScratchFolder folder;
    TestActorSystem system;
    std::unique_ptr<TestHub> hub;
    ActorRef counter;
};

TEST_P(HubAtomicCounterTest, CountersStartAtZeroAndAnswerAsTheHubDoes)
{
    // Increments answer the new value, exchanges the old one; names are apart.
    EXPECT_EQ(Increment("NodeIndex", 1), 1);
    EXPECT_EQ(Increment("NodeIndex", 1), 2);
    EXPECT_EQ(Increment("other", -5), -5);
    EXPECT_EQ(Exchange("NodeIndex", 10), 2);
    EXPECT_EQ(Exchange("NodeIndex", 0), 10);
    // The empty name is a counter like others, not an error.
    EXPECT_EQ(Exchange("", 7), 0);
    EXPECT_EQ(hub->AtomicCounters().Get(""), 7);

    // The command sets a counter; a bad one is refused and changes nothing.
    HubTest::HubCommands commands(*hub);
    EXPECT_EQ(commands.Execute("counter NodeIndex 41"), "OK");
    EXPECT_EQ(Increment("NodeIndex", 1), 42);
    // The lowest 64-bit value is still accepted, while the last entry of the list below is one
    // above the highest and is refused.
    EXPECT_EQ(commands.Execute("counter big -9223372036854775808"), "OK");
    EXPECT_EQ(hub->AtomicCounters().Get("big"), std::numeric_limits<std::int64_t>::min());
    for (const char* bad : {"counter", "counter NodeIndex", "counter NodeIndex x",
                            "counter NodeIndex 9223372036854775808"})
    {
        SCOPED_TRACE(bad);
        // With position 0, rfind can match only at the start of the answer, so this reads as
        // "begins with ERR".
        EXPECT_EQ(commands.Execute(bad).rfind("ERR ", 0), 0u);
    }
    EXPECT_EQ(hub->AtomicCounters().Get("NodeIndex"), 42);

    // Past the 64-bit range: refused, the counter stays.
    std::future<std::int64_t> overflow = ActorsTest::SendCall(
        0, counter, &AtomicCounterBase::Increment, std::string("big"), std::int64_t{-1});
    // SendCall only hands out a future. The failure reaches it while the system runs, so this has
    // to come before FailureOf reads it.
    system.RunUntilIdle();
    EXPECT_NE(FailureOf<InvalidArgumentException>(overflow).find("would overflow"),
              std::string::npos);
    EXPECT_EQ(hub->AtomicCounters().Get("big"), std::numeric_limits<std::int64_t>::min());

    // The hub keeps its counters while its services restart.
    hub->RestartServices();
    // 42 before the restart, so 43 shows that the value was carried over; a fresh counter would
    // have answered 1.
    EXPECT_EQ(Increment("NodeIndex", 1), 43);
}

// A probe proxy is pointed at the counter service and sends it a call that carries no counter
// request. The service has to answer with an error and stay usable: the increment afterwards gets
// 1, the first value of an untouched counter.
TEST_P(HubAtomicCounterTest, RequestWithoutThePayloadIsRefused)
{
    const ActorRef service = system.GetActor(hub->DirectAddress(HubTest::AtomicCounterServiceName));
    const ActorRef probe = system.CreateActorOf(system.GetDefaultDispatcher(), "Probe", [service] {
        return std::make_unique<OnVirtualClock<ServiceTest::ProbeProxy>>(service, ActorRef(),
                                                                         ActorRef());
    });
    std::future<std::uint64_t> empty =
        ActorsTest::SendCall(0, probe, &ServiceTest::Probe::Call, std::int64_t{5000});
    system.RunUntilIdle();
    EXPECT_EQ(FailureOf<InvalidArgumentException>(empty), "No counter request in the call");
    EXPECT_EQ(Increment("NodeIndex", 1), 1);
}

// A hub restarted on the store it kept goes on counting: the node indices it handed out stay
// taken, as the epoch chains of those nodes stay.
TEST(HubAtomicCounterKeptTest, AHubOnItsKeptStoreHandsOutNoNodeIndexTwice)
{
    ScratchFolder folder;
    TestHubOptions options;
    options.openSession = true;
    options.tokenKeyFile = HubTest::WriteHubTokenKey(folder.Path());
    // Both hubs below and the later damaged start use this one folder. The scopes around the hubs
    // end the first before the second opens the store.
    options.storeFolder = folder.Path() / "hub";
    // Any byte may be in a counter's name, blanks and digits included.
    const std::string oddName = "a 3 b\n7 ";
    {
        TestHub hub(options);
        EXPECT_EQ(hub.AtomicCounters().Increment("NodeIndex", 1), 1);
        EXPECT_EQ(hub.AtomicCounters().Increment("NodeIndex", 1), 2);
        EXPECT_EQ(hub.AtomicCounters().Exchange(oddName, -4), 0);
        // Here "set" is the counter's name and 9 its value; the command has no such keyword.
        HubTest::HubCommands(hub).Execute("counter set 9");
    }
    {
        TestHub hub(options);
        // 3 follows the 1 and 2 given out by the first hub.
        EXPECT_EQ(hub.AtomicCounters().Increment("NodeIndex", 1), 3);
        EXPECT_EQ(hub.AtomicCounters().Get(oddName), -4);
        EXPECT_EQ(hub.AtomicCounters().Get("set"), 9);
    }

    // What it kept, cut short, is refused when the hub starts, and stays as it was.
    const std::filesystem::path kept = options.storeFolder / "epochs";
    // Returns the counters' record as it was before the call and, if a replacement is given,
    // writes that afterwards; with nullopt it only reads. A record that is not there reads as
    // empty text. It opens the store itself, so it is called only while no hub is running on the
    // folder.
    const auto keptText = [&kept](const std::optional<std::string>& replacement) {
        LMDBStore store(std::make_shared<DefaultKeyComparator>());
        store.Open(kept.string(), PersistentKeyStore::ResourcePolicy::Keep);
        const std::string key = "counters";
        MutableBuffer buffer;
        const std::optional<MemRange> found =
            store.TryGet(MemRange(key.data(), key.size()), &buffer);
        // The text is copied out before the store is written and closed, because the range found
        // only refers to memory held elsewhere.
        std::string text = found ? std::string(found->GetData(), found->GetSize()) : "";
        if (replacement)
        {
            store.Put(MemRange(key.data(), key.size()),
                      MemRange(replacement->data(), replacement->size()));
        }
        store.Close();
        return text;
    };
    const std::string whole = keptText(std::nullopt);
    // Ends the record inside the odd name, after its first two bytes "a ", so the name is there
    // only in part and its value is gone.
    const std::string cut = whole.substr(0, whole.find(oddName) + 2);
    keptText(cut);
    try
    {
        // The constructor itself has to throw; the next line is reached only if the cut record was
        // accepted.
        TestHub hub(options);
        ADD_FAILURE() << "a damaged record of the counters was taken";
    }
    catch (const std::runtime_error& error)
    {
        EXPECT_EQ(std::string(error.what()), "the stand-in hub's counters are damaged: " + cut);
    }
    // The refused start must not have repaired or overwritten the record, so it still equals the
    // cut text.
    EXPECT_EQ(keptText(std::nullopt), cut);
}

INSTANTIATE_TEST_SUITE_P(Roads, HubAtomicCounterTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& road) {
                             // Names the two runs of each parameterized test: true is "Wire",
                             // false is "Objects".
                             return road.param ? "Wire" : "Objects";
                         });

// One client node over TLS: its own actor system, transport and counter proxy.
class NodeOverTls
{
public:
    NodeOverTls(const HubTestCertificates& certificates, const TestHubOptions& options,
                std::uint16_t port)
        : m_system(std::make_unique<ClientDispatcher>(2))
        , m_transport(
              HubTest::ConnectHubTransport(m_system, certificates, options.filespaceId, port))
    {
        const ActorRef service =
            m_system.GetActor("actor.tcp://" + options.filespaceId + "/" + options.filespaceId +
                              "/" + HubTest::AtomicCounterServiceName);
        m_counter = m_system.CreateActorOf(
            m_system.GetDefaultDispatcher(), "RemoteAtomicCounter", [service] {
                return std::make_unique<AtomicCounterProxy>(service, ActorRef(), ActorRef());
            });
    }

    ~NodeOverTls()
    {
        // The actors stop first, while the transport they send through still works.
        m_system.Stop(30);
        m_transport->Stop();
    }

    // The node of the folder, as a client builds it at each start.
    NodeInfo Start(const std::filesystem::path& folder)
    {
        NodeParameters parameters;
        parameters.rootFolder = folder.string();
        parameters.atomicCounter = m_counter;
        // The index passed in is not the one the node ends up with: on a new folder it takes its
        // index from the counter, on a known one from what the folder keeps.
        parameters.nodeIndex = NodeId::MaxValue();
        // The node lives only for this call. What a later start finds again is what it left in the
        // folder.
        Node node(parameters);
        return node.GetNodeInfo();
    }

private:
    // Members are initialized in this order, and the transport is connected with the system, so
    // the system has to stay first.
    ActorSystem m_system;
    std::shared_ptr<TcpActorTransport> m_transport;
    ActorRef m_counter;
};

// Takes the number of increment requests from the hub's own statistics. The counter's value could
// not show this, since a command can change it without a request.
std::uint64_t IncrementCalls(TestHubProcess& hub)
{
    Poco::JSON::Parser parser;
    return parser.parse(hub.Command("counters"))
        .extract<Poco::JSON::Object::Ptr>()
        ->getObject("services")
        ->getObject(HubTest::AtomicCounterServiceName)
        ->getObject("INCREMENT_COUNTER")
        ->getValue<std::uint64_t>("calls");
}

TEST(HubAtomicCounterProcessTest, TwoNodesDrawTheirIndexesAndKeepThemAfterARestart)
{
    const HubTestCertificates certificates("hub");
    ScratchFolder folder;
    TestHubOptions options;
    options.openSession = true;
    options.tokenKeyFile = HubTest::WriteHubTokenKey(folder.Path());
    TestHubProcess hub(options, certificates.Hub());
    const std::filesystem::path first = folder.Path() / "first";
    const std::filesystem::path second = folder.Path() / "second";
    NodeInfo before[2];
    {
        NodeOverTls one(certificates, options, hub.Port());
        NodeOverTls other(certificates, options, hub.Port());
        // The starts run one after the other, so the first folder gets index 1 and the second 2,
        // although both clients are connected.
        before[0] = one.Start(first);
        before[1] = other.Start(second);
    }
    EXPECT_EQ(before[0].nodeIndex, NodeId(1));
    EXPECT_EQ(before[1].nodeIndex, NodeId(2));
    EXPECT_NE(before[0].nodeUuid, before[1].nodeUuid);
    EXPECT_EQ(IncrementCalls(hub), 2u);

    // Restarted, each client reads its identity back and draws nothing.
    for (int node = 0; node < 2; ++node)
    {
        SCOPED_TRACE(node);
        NodeOverTls client(certificates, options, hub.Port());
        const NodeInfo after = client.Start(node == 0 ? first : second);
        EXPECT_EQ(after.nodeIndex, before[node].nodeIndex);
        EXPECT_EQ(after.nodeUuid, before[node].nodeUuid);
    }
    // Still the two calls of the first starts: the restarts asked the hub for nothing.
    EXPECT_EQ(IncrementCalls(hub), 2u);

    // A third node continues where the command put the counter.
    EXPECT_EQ(hub.Command("counter NodeIndex 9"), "OK");
    // The command left the counter at 9, so the next draw gives 10.
    NodeOverTls third(certificates, options, hub.Port());
    EXPECT_EQ(third.Start(folder.Path() / "third").nodeIndex, NodeId(10));
    EXPECT_EQ(hub.Quit(), 0);
}

} // namespace
} // namespace HubAtomicCounterTestLocal
