#include "Actors/CallableActor.h"
#include "Audit/AuditorBase.h"
#include "Common/Eventually.h"
#include "Common/ThrownMessage.h"
#include "FileSystem/Client/FileSystemClientFixture.h"

#include <algorithm>

using namespace FileSystemClientTesting;

namespace {

// The stop order of the metadata environment's actors; the host's two calls stand where the
// host stops.
const std::vector<std::string> StopOrder = {
    "TelemetryClient",     "ClientConfigManager",     "host StopServices",
    "host StopActors",     "SnapshotProxy",           "RemoteEpochService",
    "RemoteAtomicCounter", "ServerSession",           "SessionProxy",
    "AuthProxy",           "IdServiceActor",          "WebServiceClientActor",
    "TelemetryActor",      "ClientWebServiceHeaders", "WebServiceFetcherActor",
};

class JournalingHost : public MetadataServicesHost
{
public:
    explicit JournalingHost(Journal& journal)
        : MetadataServicesHost(MetadataServicesParams())
        , journal(journal)
    {}

    void StopServices() override { journal.Add("host StopServices"); }
    void StopActors() override { journal.Add("host StopActors"); }

private:
    Journal& journal;
};

// Journals the calls of the client's auditor stop; the handler it is given must equal the
// client's.
class JournalingAuditor final : public CallableActor<AuditorBase>
{
public:
    JournalingAuditor(Journal& journal, std::shared_ptr<AuditSettingChangesHandler> expected)
        : journal(journal)
        , expected(std::move(expected))
    {}

    void SubscribeSettingChanges(const std::shared_ptr<AuditSettingChangesHandler>&) override {}
    void
    UnsubscribeSettingChanges(const std::shared_ptr<AuditSettingChangesHandler>& handler) override
    {
        journal.Add(handler->IsEqual(*expected) ? "unsubscribe" : "unsubscribe another handler");
    }
    void Shutdown() override { journal.Add("shutdown"); }
    void Put(AuditFsEvent) const override {}
    AuditRecords Get(AuditQuery, AuditQueryLimiter) const override { return {}; }
    void StopChildren() override
    {
        journal.Add("stopped");
        CallableActor<AuditorBase>::StopChildren();
    }

private:
    Journal& journal;
    std::shared_ptr<AuditSettingChangesHandler> expected;
};

class FileSystemClientTeardownTest : public FileSystemClientFixture
{
protected:
    // Puts a journaling actor (or the host) in place of each named member.
    void Populate(FileSystemClient& client, const std::vector<std::string>& names)
    {
        for (const std::string& name : names)
        {
            if (name.starts_with("host "))
            {
                FileSystemClientProbe::Host(client) = std::make_unique<JournalingHost>(journal);
            }
            else
            {
                FileSystemClientProbe::Ref(client, name) = MakeRecorder(name);
            }
        }
    }
};

TEST_F(FileSystemClientTeardownTest, RefusedWhileRunningStopsNothing)
{
    FileSystemClient client(clientParams);
    Populate(client, StopOrder);
    FileSystemClientProbe::Started(client) = true;
    EXPECT_EQ(ThrownMessage<InvalidStateException>([&] { client.TearDownMetadataEnv(); }),
              "Filespace is still running.");
    EXPECT_TRUE(journal.Lines().empty());
    EXPECT_TRUE(Exists("TelemetryClient") && Exists("WebServiceFetcherActor"));
    FileSystemClientProbe::Started(client) = false;
}

TEST_F(FileSystemClientTeardownTest, StopsWhatExistsInOrder)
{
    // The whole environment, then what a set-up leaves when it fails after the identity service
    // and after the snapshot proxy.
    const std::vector<std::vector<std::string>> environments = {
        StopOrder,
        {"WebServiceFetcherActor", "WebServiceClientActor", "IdServiceActor"},
        {"WebServiceFetcherActor", "WebServiceClientActor", "IdServiceActor", "ServerSession",
         "SessionProxy", "AuthProxy", "RemoteAtomicCounter", "RemoteEpochService", "SnapshotProxy"},
    };
    for (const std::vector<std::string>& present : environments)
    {
        FileSystemClient client(clientParams);
        Populate(client, present);
        const std::size_t linesBefore = journal.Lines().size();
        client.TearDownMetadataEnv();

        std::vector<std::string> expected;
        std::copy_if(StopOrder.begin(), StopOrder.end(), std::back_inserter(expected),
                     [&](const std::string& name) {
                         return std::find(present.begin(), present.end(), name) != present.end();
                     });
        std::vector<std::string> lines = journal.Lines();
        lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(linesBefore));
        std::vector<std::string> stops;
        std::copy_if(lines.begin(), lines.end(), std::back_inserter(stops),
                     [](const std::string& line) { return !line.starts_with("1 "); });
        EXPECT_EQ(stops, expected);
        EXPECT_EQ(lines.front(), "1 Stopping the metadata services...");
        for (const std::string& name : present)
        {
            EXPECT_TRUE(name.starts_with("host ") || !Exists(name)) << name;
        }
        // Only the session, the telemetry actor and the host are forgotten.
        EXPECT_FALSE(FileSystemClientProbe::Ref(client, "ServerSession"));
        EXPECT_FALSE(FileSystemClientProbe::Ref(client, "TelemetryActor"));
        EXPECT_FALSE(FileSystemClientProbe::Host(client));
        EXPECT_TRUE(FileSystemClientProbe::Ref(client, "WebServiceFetcherActor"));
    }
}

TEST_F(FileSystemClientTeardownTest, UnmountStopsTheAuditor)
{
    FileSystemClient client(clientParams);
    client.PrepareUnmount(); // no auditor: nothing
    const auto expected = client.MakeAuditSettingsHandler();

    struct Case
    {
        bool stoppedBefore;
        std::vector<std::string> calls;
    };
    const std::vector<Case> cases = {
        {false, {"unsubscribe", "shutdown", "stopped"}},
        // One that does not run is asked nothing (a call would fail on it); "stopped" is the
        // test's own stop.
        {true, {"stopped"}},
    };
    for (const Case& row : cases)
    {
        Journal calls;
        ActorRef& auditor = FileSystemClientProbe::Ref(client, "Auditor");
        auditor = system.CreateActorOf(system.GetDefaultDispatcher(), "Auditor", [&] {
            return std::make_unique<JournalingAuditor>(calls, expected);
        });
        if (row.stoppedBefore)
        {
            system.StopActor(auditor, 30);
        }
        else
        {
            ASSERT_TRUE(Eventually([&] { return auditor->GetState() == ActorState::Running; }));
        }
        client.PrepareUnmount();
        EXPECT_EQ(calls.Lines(), row.calls);
        EXPECT_FALSE(auditor);
        EXPECT_FALSE(Exists("Auditor"));
    }
}

} // namespace
