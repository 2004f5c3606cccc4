/*
 * Exercises the rules by which a client store syncs with a hub: which side wins a key, which range
 * updates survive filtering, how progress and staleness are worked out, and which sync time a
 * local commit carries. Most tests drive one rule class with hand-made versions, while the fixture
 * tests run a ClientSynchronizer inside a real stage chain. In these versions node 0 is the hub,
 * Own is this client and other node ids are other writers.
 */
#include "Common/BasicTypes/Exceptions.h"
#include "ConfigManager/SettingValidationExceptions.h"
#include "MetaStore/Common/ConflictExtendedException.h"
#include "MetaStore/Common/MetaStoreCacheInternal.h"
#include "MetaStore/Common/MetaStoreDirtyData.h"
#include "MetaStore/Common/MetaStoreStaleNotifications.h"
#include "MetaStore/MetaStoreSynchronizer/ApplyRangeRequest.h"
#include "MetaStore/MetaStoreSynchronizer/ClientConflictDetector.h"
#include "MetaStore/MetaStoreSynchronizer/ClientSynchronizerCommon.h"
#include "MetaStore/MetaStoreSynchronizer/ClientSynchronizerSettings.h"
#include "MetaStore/MetaStoreSynchronizer/ClientTestSupport.h"
#include "MetaStore/MetaStoreSynchronizer/StaleMetadataChecker.h"
#include "MetaStore/MetaStoreSynchronizer/SyncProgress.h"

#include <gtest/gtest.h>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace ClientRulesTestLocal {

using namespace SyncTest;
using Comparison = MetaStoreSynchronizer::UpdateKeyComparison;
using StageChainTest::StageChain;

namespace {

constexpr NodeId Own = 1;

// A time left out differs from an empty Version(): the cases below use a missing modified time for
// a value without a writer, and an empty sync time for a value written offline.
BoxedValue Value(std::optional<Version> syncTime, std::optional<Version> modified)
{
    BoxedValue value = BoxedValue::FromValue(T("v"));
    if (syncTime)
    {
        value.SetSTime(*syncTime);
    }
    if (modified)
    {
        value.SetMTime(*modified);
    }
    return value;
}

// `previous` is the value the client holds and `incoming` the one from the hub; no previous value
// means the key is new to the client.
MetaStoreUpdate Put(std::optional<BoxedValue> previous, const BoxedValue& incoming,
                    KeySpace space = KeySpaces::App)
{
    return MetaStoreUpdate::MakePut(BoxedKey(space, T("k")), BoxedValue(incoming),
                                    std::move(previous));
}

} // namespace

TEST(ClientConflictDetectorTest, DecidesByWriterAndSyncTime)
{
    // The own counter 5 is the limit up to which this client's writes have reached the hub, so in
    // the cases below Own:4 counts as pushed and Own:6 does not.
    const ClientSyncTimes times{Version(0, 20), Version(Own, 5)};
    const ClientConflictDetector detector(times);
    struct Case
    {
        const char* name;
        MetaStoreUpdate update;
        Comparison expected;
        Version ours;
    };
    std::vector<Case> cases;
    cases.push_back({"new key", Put(std::nullopt, Value(Version(0, 9), Version(2, 1))),
                     Comparison::ApplyIncoming, Version()});
    // The local writer Own:9 lies above the pushed limit 5, which would be a conflict in the App
    // space; here the key space alone decides.
    cases.push_back({"snapshot key",
                     Put(Value(Version(0, 1), Version(Own, 9)), Value(Version(0, 9), Version(2, 1)),
                         KeySpaces::SnapView),
                     Comparison::ApplyIncoming, Version()});
    cases.push_back({"local without writer",
                     Put(Value(Version(0, 1), std::nullopt), Value(Version(0, 9), Version(2, 1))),
                     Comparison::ApplyIncoming, Version()});
    // The empty sync time makes this a conflict even though the local writer is node 2 and not
    // Own.
    cases.push_back({"local written offline",
                     Put(Value(Version(), Version(2, 3)), Value(Version(0, 9), Version(3, 1))),
                     Comparison::ConflictDetected, Version(2, 3)});
    // With Own as the writer on both sides the counters decide: local 7 is newer than incoming 6,
    // so the local value stays although the incoming hub time 9 is above 1.
    cases.push_back(
        {"own over older own",
         Put(Value(Version(0, 1), Version(Own, 7)), Value(Version(0, 9), Version(Own, 6))),
         Comparison::KeepLocal, Version(Own, 7)});
    cases.push_back(
        {"newer own",
         Put(Value(Version(0, 1), Version(Own, 5)), Value(Version(0, 9), Version(Own, 6))),
         Comparison::ApplyIncoming, Version(Own, 5)});
    // The writers differ, so the hub times are compared: the local value is based on 9 and the
    // incoming one carries only 8.
    cases.push_back({"local based on a newer hub time",
                     Put(Value(Version(0, 9), Version(2, 1)), Value(Version(0, 8), Version(3, 1))),
                     Comparison::KeepLocal, Version(2, 1)});
    cases.push_back({"other node's older value",
                     Put(Value(Version(0, 1), Version(2, 1)), Value(Version(0, 8), Version(3, 1))),
                     Comparison::ApplyIncoming, Version(2, 1)});
    // Differs from the next case only in the local counter: 4 is within the pushed limit 5, so the
    // hub has already seen this write and its value may replace it, while 6 is above the limit and
    // would be lost.
    cases.push_back(
        {"own change already pushed",
         Put(Value(Version(0, 1), Version(Own, 4)), Value(Version(0, 8), Version(3, 1))),
         Comparison::ApplyIncoming, Version(Own, 4)});
    cases.push_back(
        {"own change not pushed",
         Put(Value(Version(0, 1), Version(Own, 6)), Value(Version(0, 8), Version(3, 1))),
         Comparison::ConflictDetected, Version(Own, 6)});
    for (const Case& test : cases)
    {
        // Starts at a version that no case expects, so a detector that left the output untouched
        // would fail even where the expected result is an empty version.
        Version ours(9, 9);
        EXPECT_EQ(detector.DetectConflict(test.update, &ours), test.expected) << test.name;
        EXPECT_EQ(ours, test.ours) << test.name;
        // The output is optional, and the decision must not depend on whether it is asked for.
        EXPECT_EQ(detector.DetectConflict(test.update, nullptr), test.expected) << test.name;
    }
    // The GC time key space has no conflict rule, so an update there trips an assertion instead of
    // getting a decision.
    EXPECT_THROW(
        detector.DetectConflict(Put(Value(Version(0, 1), Version(2, 1)),
                                    Value(Version(0, 2), Version(2, 2)), KeySpaces::GcTime),
                                nullptr),
        AssertionFailedException);
}

namespace {
// Uses the same limit as the detector's own time, Own:5, so that the dirty check for deletes and
// the conflict rule for puts agree on what is not yet pushed.
class OwnAboveFive : public MetaStoreDirtyData
{
public:
    bool IsDirty(const ConstBoxedValue& value) const override
    {
        // The modified time is optional, so its presence is tested before it is read; a value
        // without a writer is not dirty.
        return value.GetMTime() && value.GetMTime()->GetNodeId() == Own &&
               Version(Own, 5) < *value.GetMTime();
    }
    bool HasDirtyData() const override { return true; }
    Version GetLocalSyncTime() const override { return Version(); }
};
} // namespace

TEST(ApplyRangeRequestTest, KeepsOnlyUpdatesToApplyAndReportsConflicts)
{
    const ClientSyncTimes times{Version(0, 20), Version(Own, 5)};
    const ClientConflictDetector detector(times);
    const OwnAboveFive dirty;
    const ApplyRangeRequest request(Logger("Test"), dirty, detector);

    MetaStoreUpdates updates(MetaStoreUpdates::UpdateOrigin::RemoteData);
    // Deletes are judged by the value they would remove: Own:6 is above 5 and still unpushed, so
    // this delete is dropped, while the next one removes Own:4 and stays. A delete without a
    // previous value has nothing to lose and stays too.
    updates.AddDelete(AppKey("dirty-delete"), Value(Version(0, 1), Version(Own, 6)));
    updates.AddDelete(AppKey("clean-delete"), Value(Version(0, 1), Version(Own, 4)));
    updates.AddDelete(AppKey("new-delete"));
    // AddPut takes the incoming value first and the previous one second, the reverse of Put above.
    // Incoming hub time 8 against local 9 means the local value is kept and the update is removed.
    updates.AddPut(AppKey("kept-local"), Value(Version(0, 8), Version(3, 1)),
                   Value(Version(0, 9), Version(2, 1)));
    updates.AddPut(AppKey("applied"), Value(Version(0, 9), Version(3, 1)));
    // False although two updates are dropped: keeping a local value is not a conflict.
    EXPECT_FALSE(request.FilterRangeUpdates(&updates));
    std::vector<std::string> kept;
    for (const MetaStoreUpdate& update : updates)
    {
        kept.push_back(StageChainTest::Text(update.key.GetKey()));
    }
    // The survivors come out in key order, not in the order they were added: "applied" was added
    // last and is first here.
    EXPECT_EQ(kept, (std::vector<std::string>{"applied", "clean-delete", "new-delete"}));

    MetaStoreUpdates conflicting(MetaStoreUpdates::UpdateOrigin::RemoteData);
    // Previous value written offline by Own:9, so the put is a conflict; it is reported through
    // the result and also taken out of the set.
    conflicting.AddPut(AppKey("c"), Value(Version(0, 8), Version(3, 1)),
                       Value(Version(), Version(Own, 9)));
    EXPECT_TRUE(request.FilterRangeUpdates(&conflicting));
    EXPECT_TRUE(conflicting.IsEmpty());
}

TEST(SyncProgressTest, PercentOfTheWayFromBaseToTarget)
{
    struct Case
    {
        const char* name;
        std::uint64_t start;
        std::uint64_t target;
        std::uint64_t local;
        std::int32_t percent;
    };
    // The percentage is (local - start) / (target - start), rounded up and held within 0 to 100.
    // Half way is 5 of 10, so 50; 1 of 3 is 33.3 and gives 34. With target equal to start there is
    // no distance to divide by, and the answer is 100. Local 5 lies below start 10 and gives 0,
    // and 30 lies past 20 and gives 100.
    const std::vector<Case> cases = {
        {"half way", 10, 20, 15, 50},           {"rounded up", 10, 13, 11, 34},
        {"target at base", 10, 10, 10, 100},    {"local rewound below base", 10, 20, 5, 0},
        {"local past target", 10, 20, 30, 100},
    };
    for (const Case& test : cases)
    {
        SyncProgress progress(Logger("Test"));
        progress.Begin(Version(0, test.start), Version(0, test.target), Version(0, test.start));
        progress.SetLocal(Version(0, test.local));
        EXPECT_EQ(progress.GetPercent(), test.percent) << test.name;
        // Finishing reports 100 wherever the local time stood, even for the case rewound below its
        // base.
        progress.Finish();
        EXPECT_EQ(progress.GetPercent(), 100) << test.name;
    }
}

namespace {
class CountingCache : public MetaStoreCacheInternal
{
public:
    void MarkAllStale() override { ++marked; }
    void AwaitPendingRequests() override {}
    void FlushAccessTimes() override {}
    int marked = 0;
};
} // namespace

TEST(StaleMetadataCheckerTest, StaleOncePerNewStartAboveTheKnownTime)
{
    CountingCache cache;
    StaleMetadataChecker checker(Logger("Test"), &cache);
    // Nothing is known of the remote yet, so a start of 50 has nothing to be compared with and is
    // not stale.
    EXPECT_FALSE(checker.Check(Version(0, 50), Version(0, 10)));
    checker.SetKnownRemote(Version(0, 10));
    // A start equal to the known time is not stale; it has to lie above it.
    EXPECT_FALSE(checker.Check(Version(0, 10), Version(0, 10)));
    EXPECT_TRUE(checker.Check(Version(0, 50), Version(0, 10)));
    // The same start again is not reported twice, because the checker remembers the highest start
    // it has reported.
    EXPECT_FALSE(checker.Check(Version(0, 50), Version(0, 10)));
    EXPECT_EQ(checker.GetMaxStart(), Version(0, 50));
    EXPECT_TRUE(checker.Check(Version(0, 60), Version(0, 55)));
    // 58 is above the known 55 but below the highest start 60 reported so far, so it is not new.
    EXPECT_FALSE(checker.Check(Version(0, 58), Version(0, 55)));
    // The cache is marked once for each check that returned true: the starts 50 and 60.
    EXPECT_EQ(cache.marked, 2);
}

namespace {

class ClientStampingTest : public ::testing::Test
{
protected:
    ClientStampingTest()
        : settings(MakeSettings())
        , chain(
              false,
              [this] {
                  // The lambda both fills the member and puts the same object in the chain, so the
                  // tests can reach the stage directly while the chain uses it.
                  synchronizer =
                      std::make_shared<ClientSynchronizer>(Logger("Client"), Own, nullptr);
                  const Logger log("Client");
                  return std::vector<std::shared_ptr<MetaStoreStage>>{
                      std::make_shared<MetaStoreHash>(log, HashParams()),
                      std::make_shared<MetaStoreIndex>(log),
                      std::make_shared<MetaStoreView>(log),
                      std::make_shared<MetaStoreProcedure>(log),
                      synchronizer,
                      std::make_shared<ClientMetaStoreVersion>(log, Own),
                      std::make_shared<MetaStorePartialValues>(log)};
              },
              settings)
    {}

    static std::shared_ptr<MapSettings> MakeSettings()
    {
        auto made = std::make_shared<MapSettings>();
        made->values["DefaultHubTimeRemote"] = std::uint64_t{7};
        return made;
    }

    // Gives nullopt both when the iterator finds no record and when the record has no sync time.
    std::optional<Version> SyncTimeOf(const std::string& key)
    {
        auto iterator = synchronizer->GetIterator(StageQuery(AppKey(key)));
        return iterator->IsValid() ? iterator->GetValue().GetSTime() : std::nullopt;
    }

    std::shared_ptr<MapSettings> settings;
    // Must stay declared before `chain`: the chain's stage factory assigns this member, and
    // members are initialised in declaration order.
    std::shared_ptr<ClientSynchronizer> synchronizer;
    StageChain chain;
};

} // namespace

TEST_F(ClientStampingTest, LocalCommitsCarryTheSyncTimeTheyAreBasedOn)
{
    // The setting's 7 becomes hub time 0:7 in a store that has none of its own.
    EXPECT_EQ(synchronizer->GetHubTimeLocal(), Version(0, 7));
    chain.Commit({{"online", "1"}});
    EXPECT_EQ(SyncTimeOf("online"), Version(0, 7));

    synchronizer->SetOfflineMode(true);
    chain.Commit({{"offline", "1"}});
    // An offline commit gets an empty sync time instead of 0:7, which marks it as based on no hub
    // state.
    EXPECT_EQ(SyncTimeOf("offline"), Version());
    synchronizer->SetOfflineMode(false);
    // A changed value keeps the sync time of the value it replaced.
    chain.Commit({{"offline", "2"}});
    EXPECT_EQ(SyncTimeOf("offline"), Version());
    EXPECT_TRUE(synchronizer->HasDirtyData());

    // A resolution value that has a sync time keeps it; one without gets the hub time.
    MetaStoreUpdates resolution(MetaStoreUpdates::UpdateOrigin::ConflictResolution);
    resolution.AddPut(AppKey("resolved"), Value(Version(0, 99), std::nullopt));
    resolution.AddPut(AppKey("plain"), Value(std::nullopt, std::nullopt));
    const std::vector<MetaStoreUpdates*> sets{&resolution};
    // Both phases are called on the stage itself, prepare before commit, so the set reaches it
    // with the ConflictResolution origin and not as a local commit.
    synchronizer->PrepareUpdates(sets);
    synchronizer->CommitUpdates(sets);
    EXPECT_EQ(SyncTimeOf("resolved"), Version(0, 99));
    EXPECT_EQ(SyncTimeOf("plain"), Version(0, 7));

    // The hub time survives a restart; a new store logs that it had none.
    chain.Reopen();
    EXPECT_EQ(synchronizer->GetHubTimeLocal(), Version(0, 7));
}

TEST_F(ClientStampingTest, ListenerAndRemoteTimeChecks)
{
    struct Listener : MetaStoreStaleNotifications
    {
        void OnStaleMetadataInvalidated() override {}
        void ArmStaleNotifications() override { ++armed; }
        int armed = 0;
    } first, second;
    synchronizer->SetExternalMetaListener(&first);
    try
    {
        synchronizer->SetExternalMetaListener(&second);
        // Reached only if the second listener was accepted; the call above has to throw while the
        // first is still set.
        ADD_FAILURE();
    }
    catch (const InvalidArgumentException& error)
    {
        EXPECT_NE(std::string(error.what()).find("External StaleMetaListener already set"),
                  std::string::npos);
    }
    // Without a hub link a pass only tells the listener.
    synchronizer->Synchronize();
    EXPECT_EQ(first.armed, 1);
    // Clearing with null is what makes room for another listener; without it the next line would
    // throw as above.
    synchronizer->SetExternalMetaListener(nullptr);
    synchronizer->SetExternalMetaListener(&second);

    const BoxedValue ownUnpushed = Value(Version(0, 7), Version(Own, 3));
    // Own:3 has not been pushed and is dirty. Own:0 is not above what the hub is taken to have,
    // and a write by node 2 is not this client's to push.
    EXPECT_TRUE(synchronizer->IsDirty(ownUnpushed));
    EXPECT_FALSE(synchronizer->IsDirty(Value(Version(0, 7), Version(Own, 0))));
    EXPECT_FALSE(synchronizer->IsDirty(Value(Version(0, 7), Version(2, 9))));
    EXPECT_EQ(synchronizer->GetSyncStatus().progress, 100);
}

TEST(ClientSynchronizerSettingsTest, BatchLimitsAreChecked)
{
    const auto& definitions = GetClientSynchronizerSettingDefinitions();
    ASSERT_EQ(definitions.size(), 2u);
    const Config::SettingDefinition& size = definitions[0];
    const Config::SettingDefinition& keys = definitions[1];
    // 2097152 is 2 * 1024 * 1024. "100M" is read with the same binary factor, 100 * 1024 * 1024 =
    // 104857600, which is also the highest size accepted: one more is refused.
    EXPECT_EQ(size.GetDefaultSetting().AsUint64(), 2097152u);
    EXPECT_EQ(size.ConvertInput("100M", "test"), "104857600");
    EXPECT_EQ(size.CreateSetting(104857600ULL).AsUint64(), 104857600u);
    EXPECT_THROW(size.CreateSetting(104857601ULL), SettingValidationFailedException);
    // The key limit defaults to the largest 64-bit number, so in effect only the size limits a
    // batch. Zero is refused and 1 is the smallest limit.
    EXPECT_EQ(keys.GetDefaultSetting().AsUint64(), std::numeric_limits<std::uint64_t>::max());
    EXPECT_THROW(keys.CreateSetting(0ULL), SettingValidationFailedException);
    EXPECT_EQ(keys.CreateSetting(1ULL).AsUint64(), 1u);
}

TEST(ConflictTextsTest, RefusalsAndReportsCarryNoValues)
{
    // The value text is a marker: it must turn up in no message or report line, while keys and
    // versions may.
    const BoxedValue secret = AppValue("secret-file-name", Version(0, 4), Version(2, 9));
    const ConflictExtendedException refusal({BoxedKeyValue(AppKey("k"), secret)});
    const std::string message = refusal.what();
    EXPECT_EQ(message.find("secret-file-name"), std::string::npos);
    EXPECT_NE(message.find("sTime=0:4, mTime=2:9"), std::string::npos);

    std::vector<std::string> report = ClientSynchronizerCommon::MakeConflictReport({}, {});
    // The two headings are there even when both key lists are empty.
    EXPECT_EQ(report, (std::vector<std::string>{"Our Keys", "Their Keys"}));
    report = ClientSynchronizerCommon::MakeConflictReport({BoxedKeyValue(AppKey("k"), secret)}, {});
    std::vector<MetaStoreUpdates> resolutions(1);
    resolutions[0].AddPut(AppKey("k"), BoxedValue(secret));
    // This record is in the GC time key space and gets no report line. The five lines are "Our
    // Keys", the line for k, "Their Keys", "Resolution" and the line for k again; with this record
    // there would be six.
    resolutions[0].AddPut(BoxedKey(KeySpaces::GcTime, T("x")), BoxedValue(secret));
    ClientSynchronizerCommon::AppendConflictResolution(resolutions, report);
    ASSERT_EQ(report.size(), 5u);
    EXPECT_EQ(report[2], "Their Keys");
    EXPECT_EQ(report[3], "Resolution");
    for (const std::string& line : report)
    {
        EXPECT_EQ(line.find("secret-file-name"), std::string::npos) << line;
    }
}

} // namespace ClientRulesTestLocal
