#include "Actors/CallableActor.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/ThrownMessage.h"
#include "Common/Tuple/Tuple.h"
#include "ConfigManager/Client/ClientConfigManagerBase.h"
#include "ConfigManager/Client/ServerCryptoConfig.h"
#include "ConfigManager/Configurable.h"
#include "FileSystem/Auth/AccessEntryKeys.h"
#include "FileSystem/Client/FileSystemClientTestAccess.h"
#include "KeyRangeLocking/KeyRangeLocking.h"
#include "Node/EpochManager.h"
#include "Support/FileSystem/CallLog.h"
#include "Support/FileSystem/RecordingConfigManager.h"
#include "Support/Hub/HubSnapshotService.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace FileSystemClientServicesTestLocal {
namespace {

namespace fs = std::filesystem;
using Access = FileSystemClientTestAccess;
using FileSystemClientTesting::FileSystemClientHubFixture;

class FileSystemClientServicesTest : public FileSystemClientHubFixture
{
protected:
    // The count runs on through a test and is not reset between mounts, so expectations are
    // cumulative.
    std::uint64_t SnapshotListings()
    {
        return hub->Counters().Get(HubTest::SnapshotServiceName, "LIST_SNAPSHOTS_REQUEST").calls;
    }

    // Creates the snapshot manager for a mount, then stops it again; what the creation threw
    // passes on.
    void MountSnapshots(std::uint8_t kind, std::uint32_t snapshot)
    {
        // The options must be in place first, since the mount kind and snapshot id are not passed
        // to CreateSnapshotManager.
        Access::Options(Client()) = StartOptions{kind, snapshot};
        // Declared before the creation so that its destructor also runs when CreateSnapshotManager
        // throws. The actor is then stopped on both paths and the exception still reaches the
        // caller.
        struct StopProxy
        {
            FileSystemClientServicesTest& test;
            ~StopProxy() { test.system.StopActor(Access::SnapshotManager(test.Client()), 30); }
        } stop{*this};
        Client().CreateSnapshotManager();
    }
};

TEST_F(FileSystemClientServicesTest, StartupRequestReadsOneKeyAtATime)
{
    EXPECT_EQ(Client().ReadStartupRecoveryRequest(), StartupFlag::None);

    values->setBool("resetLocalFs", true);
    values->setBool("resetCacheLocation", true);
    // With both reset keys set, the local reset wins and only its own key is removed. The other
    // key stays for the next read, so two pending requests take two calls.
    EXPECT_EQ(Client().ReadStartupRecoveryRequest(), StartupFlag::ResetLocalFs);
    EXPECT_FALSE(configuration->has("resetLocalFs"));
    EXPECT_TRUE(configuration->has("resetCacheLocation"));
    EXPECT_EQ(Client().ReadStartupRecoveryRequest(), StartupFlag::ResetCacheLocation);
    EXPECT_FALSE(configuration->has("resetCacheLocation"));

    values->setBool("syncStaleMetadata", true);
    // Unlike the reset keys, this one is not consumed by reading: it keeps being reported until
    // the setting turns false.
    EXPECT_EQ(Client().ReadStartupRecoveryRequest(), StartupFlag::SyncStaleMetadata);
    EXPECT_EQ(Client().ReadStartupRecoveryRequest(), StartupFlag::SyncStaleMetadata);
    values->setBool("syncStaleMetadata", false);
    EXPECT_EQ(Client().ReadStartupRecoveryRequest(), StartupFlag::None);
}

// A builder is bound to one key space and decides by the first element of the first range's begin
// key. That element must match in type as well as value: a 32-bit 7 does not match the 8-bit key
// space 7.
TEST(FileSystemClientRequestBuilderTest, AsksForTheWholeKeySpaceOfTheFirstRangeOnly)
{
    // The end key is the same in every case, so only the begin key decides the outcome.
    const auto range = [](const Tuple& begin) {
        return TupleRange(begin, MakeTuple(std::uint8_t{9}));
    };
    struct Case
    {
        const char* name;
        std::uint8_t keySpace;
        std::vector<TupleRange> ranges;
        bool fetches;
    };
    const std::vector<Case> cases = {
        {"own key space", 7, {range(MakeTuple(std::uint8_t{7}, std::string("a")))}, true},
        {"principals", 6, {range(MakeTuple(std::uint8_t{6}))}, true},
        {"another key space", 7, {range(MakeTuple(std::uint8_t{6}, std::string("a")))}, false},
        {"only a later range",
         7,
         {range(MakeTuple(std::uint8_t{6})), range(MakeTuple(std::uint8_t{7}))},
         false},
        {"no range", 7, {}, false},
        {"an empty begin key", 7, {range(Tuple())}, false},
        {"a wider first element", 7, {range(MakeTuple(std::uint32_t{7}))}, false},
    };
    for (const Case& c : cases)
    {
        const FetchRequest<TupleRange> request =
            FileSystemClient::MakeRequestBuilder(c.keySpace)(c.ranges, 3);
        if (!c.fetches)
        {
            EXPECT_EQ(request.kind, FetchRequest<TupleRange>::Nothing) << c.name;
            continue;
        }
        // The requested range is widened, not passed through: a range beginning at (7, "a") must
        // still produce the full range of key space 7.
        const TupleRange whole = Auth::GetAuthKeySpaceRange(c.keySpace);
        EXPECT_EQ(request.kind, FetchRequest<TupleRange>::FetchRange) << c.name;
        EXPECT_EQ(request.range.begin.Compare(whole.begin), 0) << c.name;
        EXPECT_EQ(request.range.end.Compare(whole.end), 0) << c.name;
    }
}

TEST_F(FileSystemClientServicesTest, MetadataEnvironmentOpensTheEpochChainAndTakesTheBuilders)
{
    CreateMetadataEnvironment();
    const NodeId nodeId = Access::NodeOf(Client())->GetNodeInfo().nodeIndex;
    // The handshake stored its epoch, acknowledged, and the hub holds the node's chain.
    EpochManagerParameters parameters;
    // A separate manager opened on the same folder reads the stored epoch, so the check does not
    // rely on the client's own state.
    parameters.folder = folder.string();
    const auto [epoch, acknowledged] = EpochManager(parameters).LoadEpoch();
    EXPECT_TRUE(acknowledged);
    EXPECT_EQ(hub->Epochs().EpochOf(nodeId), epoch);
    EXPECT_NO_THROW(Client().RegisterRequestBuilders());
}

TEST_F(FileSystemClientServicesTest, CorruptNodeIdentityIsMadeAnewOnce)
{
    Client().CreateAtomicCounterProxy();
    Client().CreateNode();
    const auto first = Access::NodeOf(Client())->GetIdentity().nodeUuid;
    // Creating the node again over the same folder must load the stored identity, not generate
    // another.
    Client().CreateNode();
    EXPECT_EQ(Access::NodeOf(Client())->GetIdentity().nodeUuid, first) << "a sound file is kept";

    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before CreateNode reads it.
    std::ofstream(folder / Node::ConfigFileName, std::ios::trunc) << "{ not json";
    Client().CreateNode();
    const auto remade = Access::NodeOf(Client())->GetIdentity().nodeUuid;
    EXPECT_NE(remade, first);
    // Shows that the replacement identity was written back. If it lived only in memory, this
    // creation would yield yet another UUID.
    Client().CreateNode();
    EXPECT_EQ(Access::NodeOf(Client())->GetIdentity().nodeUuid, remade) << "the new file is sound";
}

TEST_F(FileSystemClientServicesTest, SnapshotMountNeedsAValidSnapshot)
{
    const std::uint32_t valid = hub->Snapshots().Create("kept").back().id;
    // Gives the refusal loop an id that once existed, next to one well above those created here.
    const std::uint32_t deleted = hub->Snapshots().Create("gone").back().id;
    hub->Snapshots().Delete(deleted);

    // Live and all-snapshot mounts list nothing.
    MountSnapshots(0, StartOptions::NoSnapshot);
    MountSnapshots(2, StartOptions::NoSnapshot);
    EXPECT_EQ(SnapshotListings(), 0u);

    EXPECT_NO_THROW(MountSnapshots(1, valid));
    for (const std::uint32_t refused : {deleted, valid + 100})
    {
        EXPECT_EQ(ThrownMessage<InvalidArgumentException>([&] { MountSnapshots(1, refused); }),
                  "Snapshot with ID " + std::to_string(refused) + " does not exist");
    }
    // One listing for the accepted mount and one for each of the two refused mounts: a refusal
    // also comes after asking the hub.
    EXPECT_EQ(SnapshotListings(), 3u);
}

// The actors the session wiring talks to, recording what they were asked.
class WiringConfigManager : public CallableActor<RecordingConfigManager, ClientConfigManagerBase>
{
public:
    using CallableActor::CallableActor;

    void InitializeCommonConfigKey() override {}
    void SetCryptoConfig(ActorRef keyRangeLocking, std::shared_ptr<UserCryptoConfig>,
                         std::shared_ptr<ServerCryptoConfig> serverCrypto) override
    {
        // The text shows which arguments arrived, so a missing locking actor or server crypto
        // changes the recorded line. The priority is kept beside it and appears as the "@" suffix
        // in CallsAt.
        log->Record(std::string("SetCryptoConfig(") + (keyRangeLocking ? "locking" : "none") +
                        (serverCrypto ? ", server crypto)" : ")"),
                    GetCurrentPriority());
    }
    void ResetCryptoConfig() override {}

    // The inherited constructor leaves this pointer null, so the factory must assign it before
    // handing the actor over; SetCryptoConfig dereferences it.
    std::shared_ptr<CallLog> log;
};

// Only the unlock by node id is recorded. The other operations do nothing or return empty results,
// so calls to them would not show up in the log.
class WiringKeyRangeLocking : public CallableActor<KeyRangeLocking::KeyRangeLockingBase>
{
public:
    explicit WiringKeyRangeLocking(std::shared_ptr<CallLog> log)
        : log(std::move(log))
    {}
    KeyRangeLocking::LockResult Lock(const KeyRangeLocking::LockParams&) override { return {}; }
    void Unlock(NodeId nodeId) override
    {
        log->Record("Unlock(" + std::to_string(std::uint32_t(nodeId)) + ")", GetCurrentPriority());
    }
    void Unlock(const KeyRangeLocking::LockOwner&) override {}
    void Unlock(const std::vector<KeyRangeLocking::UnlockRangeParams>&) override {}
    std::vector<KeyRangeLocking::LockRangeParams> ListLockedRanges() override { return {}; }
    void RenewLock(NodeId) override {}

private:
    std::shared_ptr<CallLog> log;
};

class WiringUserSession : public CallableActor<Config::Configurable>
{
public:
    explicit WiringUserSession(std::shared_ptr<CallLog> log)
        : log(std::move(log))
    {}
    void Reconfigure(const Config::SettingList& settings) override
    {
        // Full names are joined without a separator; the single setting used here gives
        // "Reconfigure(PasswordComplexity.MinLength)".
        std::string names;
        for (const Config::Setting& setting : settings)
        {
            names += setting.GetFullName();
        }
        log->Record("Reconfigure(" + names + ")", GetCurrentPriority());
    }
    Config::EffectiveConfigMap GetEffectiveConfig() const override { return {}; }
    Config::ConfigApplyStatusList GetConfigStatus() const override { return {}; }

private:
    std::shared_ptr<CallLog> log;
};

// Runs the same wiring on both sides of the version boundary: 6 must register the user session for
// the password section and send it the current settings, 7 must do neither.
TEST_F(FileSystemClientServicesTest, PasswordRulesReachTheUserSessionBelowVersionSeven)
{
    NodeParameters nodeParameters;
    nodeParameters.rootFolder = folder.string();
    // A fixed index makes the unlock call predictable as "Unlock(7)"; it has nothing to do with
    // the version 7 below.
    nodeParameters.nodeIndex = NodeId(7);
    Access::NodeOf(Client()) = std::make_unique<Node>(nodeParameters);

    for (const std::uint16_t version : {6, 7})
    {
        // A fresh log per version keeps the passes apart. The actor factories capture the shared
        // pointer by value, so the log lives as long as the actors use it.
        auto log = std::make_shared<CallLog>();
        // Both passes use the same actor system, so the version suffix keeps their actor names
        // distinct.
        const auto name = [version](const std::string& actor) {
            return actor + std::to_string(version);
        };
        Access::KeyRangeLocking(Client()) =
            system.CreateActorOf(system.GetDefaultDispatcher(), name("KeyRangeLockingProxy"),
                                 [log] { return std::make_unique<WiringKeyRangeLocking>(log); });
        Access::UserSession(Client()) =
            system.CreateActorOf(system.GetDefaultDispatcher(), name("UserSessionActor"),
                                 [log] { return std::make_unique<WiringUserSession>(log); });
        Access::ConfigManager(Client()) =
            system.CreateActorOf(system.GetDefaultDispatcher(), name("ConfigManager"), [log] {
                auto manager = std::make_unique<WiringConfigManager>(log);
                manager->log = log;
                // Seeded for both versions, so the missing Reconfigure call at version 7 comes
                // from the version and not from an absent section.
                manager->sections["PasswordComplexity"] = {
                    Config::Setting("PasswordComplexity.MinLength", std::uint32_t{12})};
                return manager;
            });
        Access::Properties(Client()).version = FilespaceVersion(version);

        Client().InitializeSessionServices(std::make_shared<ServerCryptoConfig>(nullptr));

        // The node's old locks are released first, at priority 5, before the crypto configuration
        // goes out at priority 0.
        std::vector<std::string> expected = {"Unlock(7)@5",
                                             "SetCryptoConfig(locking, server crypto)@0"};
        if (version == 6)
        {
            expected.push_back(
                "ConfigManager.RegisterActorForTargets(UserSessionActor: PasswordComplexity)@0");
            expected.push_back("Reconfigure(PasswordComplexity.MinLength)@0");
        }
        // Compared with no wait, so the calls must already be recorded when
        // InitializeSessionServices returns. The whole list is matched, which makes an extra or
        // reordered call fail too.
        EXPECT_EQ(log->CallsAt(), expected) << version;
    }
}

} // namespace
} // namespace FileSystemClientServicesTestLocal
