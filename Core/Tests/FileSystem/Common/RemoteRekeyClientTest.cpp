/*
 * Tests the client that runs at start and replaces the object store credentials an administrator
 * has left as a pending pair. The fixture stores a filespace and a request in a configuration
 * manager, runs the client once per simulated start, then compares the stored settings, the log
 * lines and the telemetry records. A successful run makes the pending pair current, moves the old
 * pair to the rotated settings and clears the request. Failures are provoked in three ways: an
 * initializer that throws, an empty manager reference and a debug condition. Log texts are
 * searched for unmasked keys in the runs that change credentials or fail to.
 */
#include "FileSystem/Common/RemoteRekeyClient.h"

#include "Actors/CallableActor.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/LogCapture.h"
#include "Common/Utils/MaskSecret.h"
#include "DevSupport/DebugPointManager.h"
#include "FileSystem/Common/FileSystemInitManager.h"
#include "FileSystem/Common/InitSettingsFixture.h"
#include "MetaStore/Common/SynchronizerControl.h"
#include "Support/Telemetry/RecordingTelemetryClient.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

namespace RemoteRekeyClientTestLocal {

// Realistic lengths: a 20-character key id is masked whole, a 40-character secret would show its
// ends, so a leak of either is visible in the texts.
const ObjectStoreCredentials Old{"AKIAOLDOLDOLDOLD0001",
                                 "oldSecretOldSecretOldSecretOldSecret0001"};
// The pair an administrator asks for; it differs from Old in both halves, so a half-finished
// exchange shows in the comparisons.
const ObjectStoreCredentials New{"AKIANEWNEWNEWNEW0002",
                                 "newSecretNewSecretNewSecretNewSecret0002"};
// Fills the rotated settings where a test needs a pair left over from a previous rotation,
// distinct from the current and the pending one.
const ObjectStoreCredentials Earlier{"AKIAEARLIEREARLIE003",
                                     "earlierSecretEarlierSecretEarlierSecre03"};

// Counts the suspensions the client asks for. The counter is shared with the fixture, so a test
// can read it without sending the actor a message; the other calls do nothing.
class CountingSynchronizer : public CallableActor<SynchronizerControl>
{
public:
    explicit CountingSynchronizer(std::shared_ptr<std::atomic<int>> suspends)
        : suspends(std::move(suspends))
    {}

    void Synchronize() override {}
    void SuspendSync() override { ++*suspends; }
    void ResumeSync() override {}
    SyncStatus GetSyncStatus() const override { return {}; }

private:
    std::shared_ptr<std::atomic<int>> suspends;
};

// An initializer whose credential storage fails, in place of the stored type's.
class RefusingInitializer : public FileSystemInitializer
{
public:
    // Init, ChangeParams and validation succeed without effect, so the one failure a test sees is
    // that of storing the credentials.
    std::shared_ptr<UserCryptoConfig> Init(ActorRef, const FileSystemInitParams&) override
    {
        return nullptr;
    }
    void ChangeParams(const FileSystemInitParams&, ActorRef, FilespaceVersion) override {}
    void ValidateObjectStoreCredentials(const ObjectStoreCredentials&) override {}
    void StoreObjectStoreCredentials(const ObjectStoreCredentials&) override
    {
        // Thrown through the macro because the failure test expects the file name and this
        // method's name in the logged report. Moving or renaming the method means changing those
        // checks too.
        THROW_EXCEPTION(ObjectStoreException("The object store refused the keys", false));
    }
    FileSystemInitInfo GetInfo() const override { return {}; }
};

// Opens the base class's table of initializers to the tests, so that one store type can be made to
// fail while the rest of the manager stays real.
class InitManager : public FileSystemInitManager
{
public:
    using FileSystemInitManager::FileSystemInitManager;

    void RefuseCredentials(const std::string& type)
    {
        initializers[type] = std::make_unique<RefusingInitializer>();
    }
};

// Sets a debug condition for its lifetime.
class ScopedCondition
{
public:
    // The parameter has been moved from by the time the body runs, and it hides the member of the
    // same name. That is why the condition is set through this->name.
    explicit ScopedCondition(std::string name)
        : name(std::move(name))
    {
        DebugPointManager::Enable();
        DebugPointManager::Instance().SetCondition(this->name);
    }
    // Resets the condition even when a failed assertion leaves the test early, so it does not
    // reach the next test.
    ~ScopedCondition() { DebugPointManager::Instance().ResetCondition(name); }

private:
    std::string name;
};

// A snapshot of the settings a rotation touches. An empty optional is not equal to an empty text,
// so a check against "" demands that the setting is stored and cleared, not that it is missing.
struct RekeySettings
{
    std::optional<std::string> pendingId, pendingSecret, rotatedId, rotatedSecret;
    std::optional<std::string> accessKeyId, secretKey, sequence;
};

class RemoteRekeyClientTest : public InitSettingsFixture
{
protected:
    RemoteRekeyClientTest()
    {
        // The request settings have to be defined before StoreRekey can write them.
        Call(&ConfigManagerBase::AddDefinitions, Config::GetRemoteRekeySettings());
        synchronizer =
            system.CreateActorOf(system.GetDefaultDispatcher(), "RekeySynchronizer", [this] {
                return std::make_unique<CountingSynchronizer>(suspends);
            });
        telemetry =
            system.CreateActorOf(system.GetDefaultDispatcher(), "RekeyTelemetryClient", [this] {
                return std::make_unique<RecordingTelemetryClient>(recorded);
            });
        system.RunUntilIdle();
        // The version matches the one StoreFilespace writes with, so the client stores credentials
        // by the rules of the same filespace version.
        initManager = std::make_unique<InitManager>(nullptr, managerRef, boost::uuids::uuid{},
                                                    FilespaceVersion(10));
        // As a started client's manager, which holds the user's keys: the encrypted settings
        // (both credential pairs) are in the section listings.
        manager->clientCrypto = true;
    }

    // A filespace of that object-store type whose current pair is `current` (not stored when
    // one half is empty).
    void StoreFilespace(const std::string& type, const ObjectStoreCredentials& current)
    {
        // A half left out here is not written, and this function removes nothing. A test that
        // stores several filespaces in turn has to delete the old values itself.
        FileSystemInitParams params{{"objectStore", type}};
        if (!current.accessKeyId.empty())
        {
            params["accessKeyId"] = current.accessKeyId;
        }
        if (!current.secretKey.empty())
        {
            params["secretKey"] = current.secretKey;
        }
        Run([&] {
            FileSystemInitHelper::StoreInitParams(managerRef, &params, FilespaceVersion(10));
        });
    }

    // What an administrator's re-key request leaves: the settings as given, the empty texts too.
    void StoreRekey(const ObjectStoreCredentials& pending, const ObjectStoreCredentials& rotated)
    {
        // All four settings go in with one call, so no request is ever stored in part. They may be
        // written by an administrator, unlike the credentials in "FilespaceConfig".
        Call(&ConfigManagerBase::SetGlobalConfig,
             Config::SettingList{
                 Config::Setting("RemoteRekey.pendingAccessKeyId", pending.accessKeyId),
                 Config::Setting("RemoteRekey.pendingSecretKey", pending.secretKey),
                 Config::Setting("RemoteRekey.rotatedAccessKeyId", rotated.accessKeyId),
                 Config::Setting("RemoteRekey.rotatedSecretKey", rotated.secretKey)},
             ConfigManagerBase::CallerKind::Administrator);
    }

    RekeySettings Read()
    {
        // Filled by position in the order the members are declared. All seven have the same type,
        // so the compiler would not notice two swapped lines.
        return {InitSettingsFixture::Stored("RemoteRekey", "pendingAccessKeyId"),
                InitSettingsFixture::Stored("RemoteRekey", "pendingSecretKey"),
                InitSettingsFixture::Stored("RemoteRekey", "rotatedAccessKeyId"),
                InitSettingsFixture::Stored("RemoteRekey", "rotatedSecretKey"),
                InitSettingsFixture::Stored("FilespaceConfig", "accessKeyId"),
                InitSettingsFixture::Stored("FilespaceConfig", "secretKey"),
                InitSettingsFixture::Stored("FilespaceConfig", "reconfigureSequence")};
    }

    // One simulated start: a new client is made on each call, so nothing but the stored settings
    // connects one run to the next. The manager is a parameter so that a test can pass an empty
    // reference.
    void RunClient(ActorRef configManager)
    {
        RemoteRekeyClient client("RemoteRekey", initManager.get(), configManager, synchronizer,
                                 telemetry);
        Run([&] { client.Run(); });
        // The telemetry client is an actor of its own, so the system runs on until the report has
        // been delivered and recorded.
        system.RunUntilIdle();
    }
    void RunClient() { RunClient(managerRef); }

    // The texts of the "RemoteRekey" records sent so far, one vector a record.
    std::vector<std::vector<std::string>> Records()
    {
        // Read anew on each call from all updates so far, so the result grows from run to run
        // unless a test clears them. An update must carry exactly one record, under the name
        // "RemoteRekey".
        std::vector<std::vector<std::string>> records;
        for (const V6::TelemetryRecords& update : recorded->Updates())
        {
            EXPECT_EQ(update.size(), 1u);
            const auto found = update.find("RemoteRekey");
            if (found == update.end())
            {
                ADD_FAILURE() << "a record other than RemoteRekey";
                continue;
            }
            std::vector<std::string> texts;
            for (std::uint64_t i = 0; i < found->second.Count(); ++i)
            {
                texts.push_back(found->second.Get(i).TextAsString());
            }
            records.push_back(texts);
        }
        return records;
    }

    // No record of any logger carries a secret key or an unmasked key id.
    void ExpectNoKeyInLogs(const LogCapture& capture)
    {
        // Looks for all three pairs whichever the test uses, and in the records of every source,
        // since a key could also escape through the configuration manager or a store.
        for (const LogCapture::Record& record : capture.GetRecords())
        {
            for (const ObjectStoreCredentials& pair : {Old, New, Earlier})
            {
                EXPECT_EQ(record.text.find(pair.secretKey), std::string::npos) << record.text;
                EXPECT_EQ(record.text.find(pair.accessKeyId), std::string::npos) << record.text;
            }
        }
    }

    std::vector<std::string> RekeyLines(const LogCapture& capture)
    {
        std::vector<std::string> lines;
        for (const LogCapture::Record& record : capture.GetRecords())
        {
            // The source is the name RunClient gives the client, so lines of other loggers do not
            // disturb the exact comparisons of line counts and order.
            if (record.source == "RemoteRekey")
            {
                lines.push_back(record.text);
            }
        }
        return lines;
    }

    // Created before the constructor body runs, where the actor factories pick up this pointer and
    // the next one.
    std::shared_ptr<std::atomic<int>> suspends = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<RecordingTelemetryClient::Recorded> recorded =
        std::make_shared<RecordingTelemetryClient::Recorded>();
    ActorRef synchronizer;
    ActorRef telemetry;
    std::unique_ptr<InitManager> initManager;
};

// Stands for "no pair" in the current, pending or rotated position.
const ObjectStoreCredentials None{};

TEST(RemoteRekeyStateTest, ClassifiesEveryCombination)
{
    const ObjectStoreCredentials idOnly{"AKIA", ""};
    const ObjectStoreCredentials secretOnly{"", "secret"};
    struct Row
    {
        const char* name;
        RemoteRekeyParams params;
        RemoteRekeyState state;
    };
    // The parameters are the current, the pending and the rotated pair, in that order. Half a pair
    // in any position is Invalid, also for the current pair with nothing requested. So is a
    // request without a current pair, and one that arrives while an earlier rotated pair is still
    // stored.
    const Row rows[] = {
        {"nothing requested", {Old, None, None}, RemoteRekeyState::None},
        {"pending", {Old, New, None}, RemoteRekeyState::Pending},
        {"rotated", {New, None, Old}, RemoteRekeyState::Rotated},
        {"pending and rotated", {Old, New, Earlier}, RemoteRekeyState::Invalid},
        {"pending key id alone", {Old, idOnly, None}, RemoteRekeyState::Invalid},
        {"pending secret alone", {Old, secretOnly, None}, RemoteRekeyState::Invalid},
        {"rotated key id alone", {Old, None, idOnly}, RemoteRekeyState::Invalid},
        {"rotated secret alone", {Old, None, secretOnly}, RemoteRekeyState::Invalid},
        {"no current pair", {None, New, None}, RemoteRekeyState::Invalid},
        {"current key id alone", {idOnly, New, None}, RemoteRekeyState::Invalid},
        {"current secret alone", {secretOnly, None, None}, RemoteRekeyState::Invalid},
        // The state of a start after a rotation whose settings write failed: still pending.
        {"pending already current", {New, New, None}, RemoteRekeyState::Pending},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(GetRemoteRekeyState(row.params), row.state);
    }
}

TEST_F(RemoteRekeyClientTest, RotatesAPendingPairOnceAndReportsItMasked)
{
    for (const std::string type : {"ram", "s3"})
    {
        SCOPED_TRACE(type);
        // Drops the records of the first type so that the count of one below holds for the second
        // as well. The stored settings stay and are overwritten by the next two calls.
        recorded->updates.clear();
        StoreFilespace(type, Old);
        StoreRekey(New, None);
        // Read after the filespace is stored, because the sequence carries over between the two
        // types. Unset counts as "0", so a first change is expected to leave "1"; from "4" it
        // would be "5".
        const std::string sequenceBefore = Read().sequence.value_or("0");

        std::vector<std::string> lines;
        {
            LogCapture capture;
            RunClient();
            lines = RekeyLines(capture);
            ExpectNoKeyInLogs(capture);
        }
        // The full list is compared, so any additional line from the client fails the test. The
        // key id appears in its masked form.
        EXPECT_EQ(lines,
                  (std::vector<std::string>{"Re-configuring object store with new access key " +
                                                MaskSecret(New.accessKeyId),
                                            "Re-configuration completed."}));
        const RekeySettings after = Read();
        EXPECT_EQ(after.accessKeyId, New.accessKeyId);
        EXPECT_EQ(after.secretKey, New.secretKey);
        EXPECT_EQ(after.sequence, std::to_string(std::stoull(sequenceBefore) + 1));
        // The cleared request is stored as empty texts, which together with the filled rotated
        // pair makes the next start see the Rotated state.
        EXPECT_EQ(after.pendingId, "");
        EXPECT_EQ(after.pendingSecret, "");
        EXPECT_EQ(after.rotatedId, Old.accessKeyId);
        EXPECT_EQ(after.rotatedSecret, Old.secretKey);
        // Without its debug condition the client leaves the synchronizer alone.
        EXPECT_EQ(*suspends, 0);

        const auto records = Records();
        ASSERT_EQ(records.size(), 1u);
        // A success has four texts: the time, the result, the new key id and the old one. An error
        // adds its message as a fifth.
        ASSERT_EQ(records[0].size(), 4u);
        EXPECT_TRUE(
            std::regex_match(records[0][0], std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")))
            << records[0][0];
        EXPECT_EQ(records[0][1], "success");
        EXPECT_EQ(records[0][2], MaskSecret(New.accessKeyId));
        EXPECT_EQ(records[0][3], MaskSecret(Old.accessKeyId));

        // The next start finds the rotation done.
        LogCapture again;
        RunClient();
        EXPECT_TRUE(RekeyLines(again).empty());
        EXPECT_EQ(Records().size(), 1u);
        // An unchanged sequence shows that the second start did not store the credentials again.
        EXPECT_EQ(Read().sequence, after.sequence);
        EXPECT_EQ(Read().rotatedId, Old.accessKeyId);
    }
}

// Every state but Pending, and every type but "s3" and "ram", ends before anything is written,
// logged or reported.
TEST_F(RemoteRekeyClientTest, LeavesEverythingElseUntouchedAndSilent)
{
    struct Row
    {
        const char* name;
        std::string type;
        ObjectStoreCredentials current;
        ObjectStoreCredentials pending;
        ObjectStoreCredentials rotated;
    };
    // The first two rows hold a complete request and are stopped by the store type alone. The
    // others use a supported type and are stopped by the state.
    const Row rows[] = {
        {"azure with a pending pair", "azure", Old, New, None},
        {"no object store", "", Old, New, None},
        {"pending and rotated both set", "s3", Old, New, Earlier},
        {"pending key id without secret", "s3", Old, {New.accessKeyId, ""}, None},
        {"pending secret without key id", "ram", Old, {"", New.secretKey}, None},
        {"no current pair", "s3", None, New, None},
        {"nothing pending", "s3", Old, None, None},
        {"rotated already", "ram", Old, None, Earlier},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        // Clears what the previous row stored, because StoreFilespace skips empty halves: without
        // this, "no current pair" would still find Old and would be rotated.
        Call(&ConfigManagerBase::DeleteGlobalConfig,
             std::vector<std::string>{"FilespaceConfig.objectStore", "FilespaceConfig.accessKeyId",
                                      "FilespaceConfig.secretKey"},
             ConfigManagerBase::CallerKind::Internal);
        StoreFilespace(row.type, row.current);
        StoreRekey(row.pending, row.rotated);
        // Taken after the request is stored, so the comparison below covers just what the client
        // itself might change.
        const RekeySettings before = Read();
        LogCapture capture;
        RunClient();
        EXPECT_TRUE(RekeyLines(capture).empty());
        // The records are not cleared between rows, so this also holds for all the rows before.
        EXPECT_TRUE(recorded->Updates().empty());
        const RekeySettings after = Read();
        EXPECT_EQ(after.pendingId, before.pendingId);
        EXPECT_EQ(after.pendingSecret, before.pendingSecret);
        EXPECT_EQ(after.rotatedId, before.rotatedId);
        EXPECT_EQ(after.rotatedSecret, before.rotatedSecret);
        EXPECT_EQ(after.accessKeyId, before.accessKeyId);
        EXPECT_EQ(after.secretKey, before.secretKey);
        EXPECT_EQ(after.sequence, before.sequence);
    }
}

// A refused pair leaves the request pending for the next start; the record carries the message
// alone, the error line the detailed report.
TEST_F(RemoteRekeyClientTest, AFailedStoreIsLoggedInDetailReportedBrieflyAndChangesNothing)
{
    StoreFilespace("s3", Old);
    StoreRekey(New, None);
    // Replaces the initializer after the filespace was stored; the client reaches it through
    // initManager when it stores the new pair.
    initManager->RefuseCredentials("s3");
    const RekeySettings before = Read();
    LogCapture capture;
    RunClient();

    // The detailed report, one record a line: where, in which function, of which type, what.
    const std::vector<std::string> lines = RekeyLines(capture);
    // One line announces the attempt and four make up the report. The test stops on another number
    // because the lines are then taken by index.
    ASSERT_EQ(lines.size(), 5u);
    // rfind with position 0 can match only at the start of the text, so this checks a prefix
    // without searching the whole line.
    EXPECT_EQ(lines[0].rfind("Re-configuring object store with new access key ", 0), 0u);
    EXPECT_EQ(lines[1].rfind("Remote rekey error: Exception in ", 0), 0u) << lines[1];
    EXPECT_NE(lines[1].find("RemoteRekeyClientTest.cpp:"), std::string::npos) << lines[1];
    EXPECT_NE(lines[2].find("RefusingInitializer::StoreObjectStoreCredentials"), std::string::npos)
        << lines[2];
    EXPECT_NE(lines[3].find("ObjectStoreException"), std::string::npos) << lines[3];
    EXPECT_EQ(lines[4], "What: The object store refused the keys");
    EXPECT_TRUE(capture.Contains(LogLevel::Error, "Remote rekey error: "));
    ExpectNoKeyInLogs(capture);

    const auto records = Records();
    ASSERT_EQ(records.size(), 1u);
    // The time cannot be known in advance, so it is compared with itself. The comparison still
    // fixes the other four texts and their number.
    EXPECT_EQ(records[0], (std::vector<std::string>{
                              records[0][0], "error", MaskSecret(New.accessKeyId),
                              MaskSecret(Old.accessKeyId), "The object store refused the keys"}));
    const RekeySettings after = Read();
    EXPECT_EQ(after.pendingId, New.accessKeyId);
    EXPECT_EQ(after.pendingSecret, New.secretKey);
    EXPECT_EQ(after.rotatedId, "");
    EXPECT_EQ(after.accessKeyId, Old.accessKeyId);
    // The sequence did not move, so other users of the filespace are not told of a change that
    // never took place.
    EXPECT_EQ(after.sequence, before.sequence);
}

TEST_F(RemoteRekeyClientTest, AFailedReadIsReportedWithWhatWasRead)
{
    StoreFilespace("s3", Old);
    StoreRekey(New, None);
    LogCapture capture;
    // A configuration manager that is gone: the very first read fails.
    RunClient(ActorRef());
    EXPECT_TRUE(capture.Contains(LogLevel::Error, "Remote rekey error: "));
    // The report still arrives because the telemetry client is a separate reference and does not
    // depend on the configuration manager.
    const auto records = Records();
    ASSERT_EQ(records.size(), 1u);
    ASSERT_EQ(records[0].size(), 5u);
    EXPECT_EQ(records[0][1], "error");
    // Both key ids are empty because the failure came before any setting was read. The message
    // text is left open; it just has to be there.
    EXPECT_EQ(records[0][2], "");
    EXPECT_EQ(records[0][3], "");
    EXPECT_FALSE(records[0][4].empty());
    EXPECT_EQ(Read().pendingId, New.accessKeyId);
}

TEST_F(RemoteRekeyClientTest, SuspendsTheSynchroniserOnlyUnderItsCondition)
{
    StoreFilespace("ram", Old);
    StoreRekey(New, None);
    {
        // The block ends the condition before the second part of the test sets it again for
        // itself.
        ScopedCondition suspend(RemoteRekeyClient::SuspendSyncCondition);
        RunClient();
    }
    EXPECT_EQ(*suspends, 1);
    EXPECT_EQ(Read().accessKeyId, New.accessKeyId);
    EXPECT_EQ(Read().rotatedId, Old.accessKeyId);
    // Set but the state is not Pending: nothing to suspend for.
    ScopedCondition suspend(RemoteRekeyClient::SuspendSyncCondition);
    // The first run left the pair rotated, so this one ends before the point where it would
    // suspend, and the count stays at 1.
    RunClient();
    EXPECT_EQ(*suspends, 1);
}

// A start that stored the new pair and then failed to rewrite the settings: the next start finds
// the pending pair already live. It must clear the request without writing the live pair as the
// rotated one, which an administrator would then revoke.
TEST_F(RemoteRekeyClientTest, AStartAfterAFailureBeforeRotatingNeverOffersTheLivePairForRevocation)
{
    StoreFilespace("s3", Old);
    StoreRekey(New, None);
    {
        // Makes the run fail in the gap between two writes: the new pair is already stored as
        // current, while the request has not yet been turned into a rotated pair. The block ends
        // the condition so that the next start can succeed.
        ScopedCondition fail(RemoteRekeyClient::FailBeforeRotatingCondition);
        LogCapture capture;
        RunClient();
        EXPECT_TRUE(capture.Contains(LogLevel::Error, "Remote rekey error: "));
        EXPECT_TRUE(capture.Contains(LogLevel::Error, "Failed to rotate"));
        EXPECT_TRUE(capture.Contains(LogLevel::Error, "InvalidStateException"));
        ExpectNoKeyInLogs(capture);
    }
    RekeySettings failed = Read();
    EXPECT_EQ(failed.accessKeyId, New.accessKeyId);
    EXPECT_EQ(failed.secretKey, New.secretKey);
    EXPECT_EQ(failed.pendingId, New.accessKeyId);
    // At this point Old is no longer in the settings: the current and the pending pair are both
    // New and the rotated one is empty. GetRemoteRekeyState still calls this Pending, which is
    // what lets the next start finish.
    EXPECT_EQ(failed.rotatedId, "");
    auto records = Records();
    ASSERT_EQ(records.size(), 1u);
    // The old key id is still in the record because the client read it before it replaced the
    // pair, so this is where it remains visible.
    EXPECT_EQ(records[0],
              (std::vector<std::string>{records[0][0], "error", MaskSecret(New.accessKeyId),
                                        MaskSecret(Old.accessKeyId), "Failed to rotate"}));

    LogCapture capture;
    RunClient();
    const RekeySettings next = Read();
    EXPECT_EQ(next.pendingId, "");
    EXPECT_EQ(next.pendingSecret, "");
    // Copying the current pair into the rotated settings, as a normal rotation does, would put New
    // here, the pair in use. The settings are therefore left empty.
    EXPECT_EQ(next.rotatedId, "");
    EXPECT_EQ(next.rotatedSecret, "");
    EXPECT_EQ(next.accessKeyId, New.accessKeyId);
    EXPECT_EQ(next.secretKey, New.secretKey);
    // The live pair is not stored again, so the object store is not reconfigured for nothing.
    EXPECT_EQ(next.sequence, failed.sequence);
    EXPECT_TRUE(capture.Contains(LogLevel::Notice, "Re-configuration completed."));
    records = Records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1][1], "success");
    // The completed request is reported as an ordinary success with four texts, with no message
    // about the failure before it.
    EXPECT_EQ(records[1].size(), 4u);

    // And the start after that has nothing to do.
    RunClient();
    // With the request cleared and nothing rotated the state is None, so the number of records
    // does not change.
    EXPECT_EQ(Records().size(), 2u);
}

} // namespace RemoteRekeyClientTestLocal
