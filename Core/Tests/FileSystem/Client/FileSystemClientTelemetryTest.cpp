#include "Actors/CallableActor.h"
#include "Actors/ExternalQuery.h"
#include "Common/Eventually.h"
#include "Common/Tuple/Tuple.h"
#include "FileSystem/Client/FileSystemClientTestAccess.h"
#include "KeyStore/Common/KeyRangeQuery.h"
#include "KeyStore/Common/TupleKeyStore.h"
#include "Telemetry/TelemetryActorBase.h"
#include "Telemetry/TelemetryClientBase.h"
#include "Telemetry/TelemetryKeyValueHelper.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace FileSystemClientTelemetryTestLocal {
namespace {

using Access = FileSystemClientTestAccess;
using FileSystemClientTesting::FileSystemClientHubFixture;

// What the held telemetry actor was given; its calls wait until the test lets them go.
struct HeldEvents
{
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::mutex mutex;
    std::vector<std::string> names;

    std::vector<std::string> Names()
    {
        const std::lock_guard lock(mutex);
        return names;
    }
};

class HeldTelemetryActor : public CallableActor<TelemetryActorBase>
{
public:
    explicit HeldTelemetryActor(std::shared_ptr<HeldEvents> events)
        : events(std::move(events))
    {}

    void SendEvent(const std::string& eventName, const Poco::JSON::Object::Ptr&,
                   const std::optional<std::string>& source) override
    {
        events->released.wait();
        const std::lock_guard lock(events->mutex);
        events->names.push_back(eventName + (source ? "@" + *source : ""));
        // The sender must never hear of this.
        throw std::runtime_error("telemetry failed");
    }

private:
    std::shared_ptr<HeldEvents> events;
};

// Sends an event through the client from inside an actor's task.
class EventSender
{
public:
    virtual ~EventSender() = default;
    virtual void Send(const std::string& name) = 0;
};

class EventSenderActor : public CallableActor<EventSender>
{
public:
    explicit EventSenderActor(FileSystemClient& client)
        : client(client)
    {}
    void Send(const std::string& name) override
    {
        client.SendTelemetryEvent(name, new Poco::JSON::Object, "inside");
    }

private:
    FileSystemClient& client;
};

class FileSystemClientTelemetryTest : public FileSystemClientHubFixture
{
protected:
    // Whether the action returned within a few seconds; lets the held actor go when it did not,
    // so that the test ends either way.
    static bool ReturnsAtOnce(HeldEvents& events, const std::function<void()>& action)
    {
        auto done = std::async(std::launch::async, action);
        const bool returned = done.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
        if (!returned)
        {
            events.release.set_value();
        }
        done.get();
        return returned;
    }

    // Whether the local key store holds the record of this node.
    bool StoredLocally(const std::string& metric)
    {
        const NodeId nodeId = Access::NodeOf(Client())->GetNodeInfo().nodeIndex;
        const Tuple key = V6::TelemetryKeyValueHelper::MakeKey(nodeId, metric);
        const auto records = ExternalQuery<>::AwaitCall(0, Access::Host(Client())->GetKeyStore(),
                                                        &TupleKeyStore::GetIterator,
                                                        KeyRangeQuery(TupleRange(key, key)));
        return records->IsValid();
    }
};

TEST_F(FileSystemClientTelemetryTest, OnlyLiveMountsWriteTheirRecords)
{
    CreateMetadataEnvironment();
    struct Case
    {
        std::uint8_t mountKind;
        bool writes;
    };
    for (const Case mount : {Case{0, true}, Case{1, false}, Case{2, false}, Case{3, true}})
    {
        Access::Options(Client()).mountKind = mount.mountKind;
        Client().CreateTelemetryClient();
        const ActorRef telemetryClient = Access::TelemetryClient(Client());
        ASSERT_EQ(system.GetActor("TelemetryClient"), telemetryClient);
        const std::string metric = "Mount" + std::to_string(mount.mountKind);
        ExternalQuery<>::AwaitCall(0, telemetryClient, &V6::TelemetryClientBase::UpdateRecords,
                                   V6::TelemetryRecords{{metric, MakeTuple(std::uint32_t{1})}});
        EXPECT_EQ(StoredLocally(metric), mount.writes) << int(mount.mountKind);
        system.StopActor(telemetryClient, 30);
    }
}

TEST_F(FileSystemClientTelemetryTest, AnEventToAHeldTelemetryActorReturnsAtOnce)
{
    auto events = std::make_shared<HeldEvents>();
    Access::TelemetryActor(Client()) =
        system.CreateActorOf(system.GetDefaultDispatcher(), "TelemetryActor",
                             [events] { return std::make_unique<HeldTelemetryActor>(events); });
    const ActorRef sender =
        system.CreateActorOf(system.GetDefaultDispatcher(), "EventSender",
                             [this] { return std::make_unique<EventSenderActor>(Client()); });

    // The first event occupies the actor; the next ones find it busy.
    EXPECT_TRUE(ReturnsAtOnce(*events, [&] {
        Client().SendTelemetryEvent("FilespaceConnected", new Poco::JSON::Object);
        Client().SendTelemetryEvent("FilespaceDisconnected", nullptr, "outside");
    }));
    EXPECT_TRUE(ReturnsAtOnce(*events, [&] {
        ExternalQuery<>::AwaitCall(0, sender, &EventSender::Send, std::string("FromActor"));
    }));

    events->release.set_value();
    EXPECT_TRUE(Eventually([&] { return events->Names().size() == 3; }));
    EXPECT_EQ(events->Names(),
              (std::vector<std::string>{"FilespaceConnected", "FilespaceDisconnected@outside",
                                        "FromActor@inside"}));

    // Without a telemetry actor the event is dropped.
    Access::TelemetryActor(Client()) = ActorRef();
    EXPECT_NO_THROW(Client().SendTelemetryEvent("FilespaceConnected", nullptr));
}

TEST(FileSystemClientTelemetryPropertiesTest, SettingReplacesAndRemovingReportsWhatWasThere)
{
    TelemetryProperties properties{{"SyncTime", "1:1"}};
    FileSystemClient::SetTelemetryProperty(properties, "SyncTime", "2:2");
    EXPECT_EQ(properties, (TelemetryProperties{{"SyncTime", "2:2"}}));
    EXPECT_TRUE(FileSystemClient::RemoveTelemetryProperty(properties, "SyncTime"));
    EXPECT_FALSE(FileSystemClient::RemoveTelemetryProperty(properties, "SyncTime"));
    EXPECT_TRUE(properties.empty());
}

} // namespace
} // namespace FileSystemClientTelemetryTestLocal
