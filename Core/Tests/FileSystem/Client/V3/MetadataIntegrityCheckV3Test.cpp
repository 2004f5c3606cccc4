/*
 * Runs the start-up integrity check on a real LMDB database in a scratch folder and compares what
 * it reports. Check opens the database and hands it, with the fixture's context, to
 * CreateCheckedConsistentKeyStore. The outcome arrives in four places: the type of the returned
 * store, the status texts, the telemetry properties and the log. Between checks,
 * SeedCrashedDatabase and EditRaw change the files on disk beneath the checksum layer. The tests
 * let go of one store before they open the folder again, since closing is what writes the clean
 * checksum record.
 */
#include "FileSystem/Client/V3/MetadataIntegrityCheckV3.h"

#include "Common/BasicTypes/Exceptions.h"
#include "Common/LogCapture.h"
#include "Common/ThrownMessage.h"
#include "Common/Tuple/Tuple.h"
#include "DevSupport/DebugPointManager.h"
#include "KeyStore/Common/TupleKeyComparator.h"
#include "KeyStore/LMDBStore/LMDBStore.h"
#include "KeyStore/V3/ConsistentKeyStore/ConsistentKeyStore.h"
#include "KeyStore/V3/ConsistentKeyStore/ConsistentKeyStoreAdapter.h"
#include "KeyStore/Wrappers/AsyncFlushKeyStoreWrapper.h"
#include "Support/Peers/ScratchFolder.h"

#include <Poco/AutoPtr.h>
#include <Poco/Util/MapConfiguration.h>
#include <boost/uuid/uuid_generators.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <vector>

namespace MetadataIntegrityCheckV3TestLocal {
using namespace std::string_literals;

const std::string ProgressPrefix =
    "Performing a metadata integrity check (do not shut down Zelto during this step)... ";
const std::string CorruptionLine =
    "Detected local metadata corruption caused by system failure or hard reset/shutdown! The "
    "file index, the data cache and all local settings will be lost (reset)!";

// The checksum record of the metadata database: key (0, 0), value (16 bytes, dirty flag).
Tuple ChecksumKey()
{
    return MakeTuple(std::uint8_t{0}, std::uint8_t{0});
}

class MetadataIntegrityCheckV3Test : public ::testing::Test
{
protected:
    MetadataIntegrityCheckV3Test()
    {
        // A random, non-nil id stands for a healthy node configuration, so "BadNodeConfig" stays
        // out of the tests that are not about it.
        context.identity.nodeUuid = boost::uuids::random_generator()();
        // With this version a missing checksum record is a finding; the test with an empty
        // database lowers it to 1.20.0.
        context.identity.recordedVersion = ExecutableVersion::SemVer{3, 7, 0};
        // The context points at the fixture's map, so clearing `properties` between checks
        // separates the results of one run from the next.
        context.properties = &properties;
        // These records are copied into the text of a reset report, where the tests look for them
        // as name and tuple text.
        context.telemetryRecords = {{"ZeltoUser", MakeTuple("someone"s)}};
        context.startupStatus = [this](std::uint8_t status, const std::string& text) {
            EXPECT_EQ(status, 0);
            statuses.push_back(text);
        };
        context.configuration = configuration.get();
    }

    // The host's persistent store over the folder "metadb", opened; `created` tells whether the
    // open made the database.
    std::shared_ptr<PersistentKeyStore> OpenPersistent(bool* created = nullptr)
    {
        auto lmdb = std::make_shared<LMDBStore>(std::make_shared<TupleIKeyComparator>());
        auto store = std::make_shared<AsyncFlushKeyStoreWrapper>(std::move(lmdb));
        const auto result = store->Open((folder.Path() / "metadb").string(),
                                        PersistentKeyStore::ResourcePolicy::Keep);
        if (created != nullptr)
        {
            *created = result == PersistentKeyStore::OpenResult::Created;
        }
        return store;
    }

    // Whether the open created the database is passed on because a new one may lack what an
    // existing one must have, such as a node identity.
    std::shared_ptr<V3::ConsistentKeyStoreBase> Check()
    {
        bool created = false;
        auto store = OpenPersistent(&created);
        return V3::CreateCheckedConsistentKeyStore(std::move(store), created, context);
    }

    // A database of `keys` entries beside its checksum record, closed cleanly, then marked as
    // left by a crash: the flag of the record set again, the checksum itself right.
    void SeedCrashedDatabase(std::size_t keys)
    {
        {
            // The inner block ends the store's life, which closes the database and writes its
            // checksum record, before EditRaw opens the same folder.
            auto checked = Check();
            for (std::size_t n = 0; n < keys; ++n)
            {
                const Tuple key = MakeTuple(std::uint8_t{1}, "k" + std::to_string(n));
                checked->Put(key.GetMemRange(), MakeTuple("v"s).GetMemRange(), std::nullopt);
            }
        }
        EditRaw([](PersistentKeyStore& raw) {
            MutableBuffer value;
            const ConstTuple record(raw.Get(ChecksumKey().GetMemRange(), &value));
            // Element 0, the checksum, is written back unchanged and only the flag becomes 1. The
            // next check must then recompute the checksum and will find it right.
            raw.Put(ChecksumKey().GetMemRange(),
                    MakeTuple(record.Get(0).AsMemRange(), std::uint8_t{1}).GetMemRange());
        });
        // The seeding run goes through the check too, so its own messages and properties are
        // dropped here.
        statuses.clear();
        properties.clear();
    }

    // Works on the persistent store directly, so the checksum record does not follow the change;
    // that is how the tests make a mismatch. The database must not be open elsewhere in the test
    // meanwhile.
    template <typename Edit>
    void EditRaw(Edit edit)
    {
        auto raw = OpenPersistent();
        edit(*raw);
        raw->Close();
    }

    std::string Property(const std::string& name) const
    {
        const auto found = properties.find(name);
        // The placeholder lets a test tell a property that was not recorded from one recorded with
        // an empty text.
        return found == properties.end() ? "<none>" : found->second;
    }

    ScratchFolder folder;
    Poco::AutoPtr<Poco::Util::MapConfiguration> configuration{new Poco::Util::MapConfiguration};
    TelemetryProperties properties;
    std::vector<std::string> statuses;
    V3::MetadataIntegrityCheckContext context;
};

// Percentages are taken of the total with the checksum record, although the count stops one short
// of it. So 150 entries end at 149/150, shown as 99%, and 400 end at 399/400 = 99.75, shown as
// 100%.
TEST_F(MetadataIntegrityCheckV3Test,
       ACrashedDatabaseIsRecomputedWithProgressEveryTwoHundredthOfItsEntries)
{
    struct Case
    {
        std::size_t total; // the entries of the database, its checksum record among them
        // Written as first message, step messages, final message. For 400 entries the step is 2,
        // and the multiples of 2 up to 398 make 199, so 201 messages in all.
        std::size_t messages;
        std::vector<std::string> shown; // progress texts that must be among the messages
    };
    // The recomputation reports 0, every step-th key and the final count; the record is not
    // counted, so the final count is total - 1.
    const std::vector<Case> cases = {
        {150, 1 + 149 + 1, {"0%", "1%", "99%"}},   // step 1
        {400, 1 + 199 + 1, {"0%", "50%", "100%"}}, // step 2: 2, 4, ... 398, then 399
        {3, 1 + 2 + 1, {"0%", "33%", "67%"}},      // 1/3 rounds down
        {8, 1 + 7 + 1, {"38%", "88%"}},            // 3/8 = 37.5 and 7/8 = 87.5 round up
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.total);
        // One key fewer than the total, because closing the store adds the checksum record itself.
        SeedCrashedDatabase(c.total - 1);
        auto checked = Check();
        EXPECT_NE(dynamic_cast<V3::ConsistentKeyStore*>(checked.get()), nullptr);
        EXPECT_EQ(statuses.size(), c.messages);
        for (const std::string& shown : c.shown)
        {
            EXPECT_NE(std::find(statuses.begin(), statuses.end(), ProgressPrefix + shown),
                      statuses.end())
                << shown;
        }
        EXPECT_TRUE(std::regex_match(
            Property("IntegrityCheckStats"),
            std::regex("duration: [0-9]+ms; checked keys: " + std::to_string(c.total - 1))))
            << Property("IntegrityCheckStats");
        // A crash mark alone is no damage: the recomputed checksum matches, so no reset is
        // recorded.
        EXPECT_EQ(Property("ResetLocalIndex"), "<none>");
        // The store is released before its folder is deleted, and the next case then starts
        // without a database.
        checked.reset();
        std::filesystem::remove_all(folder.Path() / "metadb");
    }
}

TEST_F(MetadataIntegrityCheckV3Test,
       AnEmptyExistingDatabaseCountsProcessedKeysAndACleanOneIsNotRead)
{
    // Opened once and left empty: no checksum record, written by a version before checksums.
    OpenPersistent()->Close();
    // The version recorded for the node has to fit a database without a checksum record, which
    // under 3.7.0 would be reported as missing.
    context.identity.recordedVersion = ExecutableVersion::SemVer{1, 20, 0};
    Check().reset();
    // The same text appears twice because the starting message and the final count are both 0.
    // With no entries there is no total to take a percentage of, so the number of keys is shown
    // instead.
    EXPECT_EQ(statuses, (std::vector<std::string>{ProgressPrefix + "processed keys: 0",
                                                  ProgressPrefix + "processed keys: 0"}));

    // Closed cleanly by the check's store: the next link reads no key.
    statuses.clear();
    properties.clear();
    Check();
    EXPECT_TRUE(statuses.empty());
    EXPECT_TRUE(std::regex_match(Property("IntegrityCheckStats"),
                                 std::regex("duration: [0-9]+ms; checked keys: 0")));
}

// Each case starts from a crash-marked database, because one closed cleanly is not read and a
// stray entry in it would go unnoticed. The finding goes into the properties and the log while the
// caller still gets a usable store.
TEST_F(MetadataIntegrityCheckV3Test, ChecksumFindingsAreRecordedAndLoggedAndTheStoreOpensAnyway)
{
    struct Case
    {
        const char* kind;
        std::function<void(PersistentKeyStore&)> damage;
        std::string report;
    };
    const std::vector<Case> cases = {
        {"InvalidChecksum",
         [](PersistentKeyStore& raw) {
             // Added beneath the checksum layer, so the stored checksum does not cover this entry
             // and the recomputed one differs.
             raw.Put(MakeTuple(std::uint8_t{1}, "stray"s).GetMemRange(),
                     MakeTuple("x"s).GetMemRange());
         },
         "Mismatched database checksum detected!"},
        {"MissingChecksum",
         [](PersistentKeyStore& raw) { raw.Delete(ChecksumKey().GetMemRange()); },
         "Inconsistent local file index: missing metadata checksum."},
        {"CorruptedChecksumKey",
         [](PersistentKeyStore& raw) {
             // The record is present but holds a single string where the checksum and the flag
             // belong, which is reported differently from a missing record.
             raw.Put(ChecksumKey().GetMemRange(), MakeTuple("not a checksum"s).GetMemRange());
         },
         "Detected invalid checksum key-value pair!"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.kind);
        SeedCrashedDatabase(5);
        EditRaw(c.damage);
        LogCapture capture("MetadataServicesHost");
        auto checked = Check();

        ASSERT_NE(checked, nullptr);
        const std::string report = Property("ResetLocalIndex");
        // The first line of the report is the message followed by the code of the finding; the
        // telemetry records and the times come after it.
        EXPECT_TRUE(report.starts_with(c.report + " Error code: " + c.kind + "\n")) << report;
        EXPECT_NE(report.find("ZeltoUser: (\"someone\"); "), std::string::npos) << report;
        EXPECT_TRUE(std::regex_search(report, std::regex("LocalTime: \\(\"[0-9T:+-]+\"\\); ")))
            << report;
        EXPECT_TRUE(std::regex_search(report, std::regex("UTCTime: \\(\"[0-9T:-]+Z\"\\); ")))
            << report;
        EXPECT_TRUE(capture.Contains(LogLevel::Error, CorruptionLine));
        // The run over the keys finished in spite of the finding, so its statistics are there,
        // unlike after low-level damage.
        EXPECT_NE(Property("IntegrityCheckStats"), "<none>");

        // The store goes on: what is written now survives a clean reopen without a finding.
        const Tuple key = MakeTuple(std::uint8_t{1}, "after"s);
        checked->Put(key.GetMemRange(), MakeTuple("v"s).GetMemRange(), std::nullopt);
        checked.reset();
        // Cleared so that a finding in the next check cannot be confused with the one just
        // examined.
        properties.clear();
        Check();
        EXPECT_EQ(Property("ResetLocalIndex"), "<none>");
        std::filesystem::remove_all(folder.Path() / "metadb");
    }
}

// Here the reading itself fails, so no store can be returned: the exception leaves Check, and the
// reset must be recorded before that happens. The crash mark is needed, since without it the check
// would read no key and not reach the armed point.
TEST_F(MetadataIntegrityCheckV3Test, LowLevelDamageRecordsAndLogsTheResetBeforeStartUpFails)
{
    SeedCrashedDatabase(20);
    DebugPointManager::Enable();
    const auto control = DebugPointManager::Instance().GetControl();
    control->Arm("ConsistentKeyStore.CalculateActualChecksum", "RaiseDataCorruptedException", 1, 1);
    LogCapture capture("MetadataServicesHost");
    // A critical start-up failure: the start-up guard keeps its marker for the reset.
    EXPECT_EQ(ThrownMessage<DataCorruptedException>([&] { Check(); }),
              "Detected inconsistent local file index.");
    // The control belongs to a process-wide instance, so an armed point would otherwise stay
    // behind for later tests.
    control->Disarm("ConsistentKeyStore.CalculateActualChecksum");
    EXPECT_TRUE(capture.Contains(LogLevel::Error, CorruptionLine));
    EXPECT_TRUE(
        Property("ResetLocalIndex")
            .starts_with("Detected inconsistent local file index. Error code: LowLevelError\n"))
        << Property("ResetLocalIndex");
    // The exception cut the calculation short, so there are no statistics to record.
    EXPECT_EQ(Property("IntegrityCheckStats"), "<none>");
}

// The database carries both a crash mark and a stray entry, yet no status, property or finding may
// appear while the check is off; the warning in the log is the one trace of it.
TEST_F(MetadataIntegrityCheckV3Test, TheDisabledCheckKeepsNoChecksumAndWarnsOnce)
{
    SeedCrashedDatabase(10);
    EditRaw([](PersistentKeyStore& raw) {
        raw.Put(MakeTuple(std::uint8_t{1}, "stray"s).GetMemRange(), MakeTuple("x"s).GetMemRange());
    });
    configuration->setBool(MetadataServicesHost::DisableIntegrityCheckKey, true);
    LogCapture capture("MetadataServicesHost");
    auto checked = Check();

    // The adapter, in place of ConsistentKeyStore, shows that writes bypass the checksum.
    EXPECT_NE(dynamic_cast<V3::ConsistentKeyStoreAdapter*>(checked.get()), nullptr);
    EXPECT_TRUE(statuses.empty());
    EXPECT_TRUE(properties.empty());
    std::size_t warnings = 0;
    for (const LogCapture::Record& record : capture.GetRecords())
    {
        warnings += record.text == "Metadata integrity check is disabled! Enabling it back will "
                                   "mark the filespace as corrupted!"
                        ? 1
                        : 0;
    }
    EXPECT_EQ(warnings, 1u);
    // Written through the adapter, so this entry is not covered by the stored checksum either.
    const Tuple key = MakeTuple(std::uint8_t{1}, "unchecked"s);
    checked->Put(key.GetMemRange(), MakeTuple("v"s).GetMemRange(), std::nullopt);
    checked.reset();

    // Switched back on, the check finds what was changed without it.
    configuration->setBool(MetadataServicesHost::DisableIntegrityCheckKey, false);
    // The old checksum record and its crash mark are still on disk. The check therefore
    // recomputes, now over "stray" and "unchecked" as well, and reports a mismatch.
    Check();
    EXPECT_NE(Property("ResetLocalIndex").find(" Error code: InvalidChecksum\n"),
              std::string::npos);
}

TEST_F(MetadataIntegrityCheckV3Test, AMissingNodeIdentityIsRecordedOnlyForAnExistingDatabase)
{
    // A nil id stands for a node configuration that is missing or could not be read.
    context.identity.nodeUuid = boost::uuids::uuid{};
    // This check creates the database, and a node without an identity is normal at that point, so
    // nothing is recorded. The reset closes the store so that the next check finds an existing
    // database.
    Check().reset();
    EXPECT_EQ(Property("BadNodeConfig"), "<none>");

    properties.clear();
    auto checked = Check();
    EXPECT_EQ(Property("BadNodeConfig"), "Missing or corrupted node config file.");
    // A missing identity is noted on its own and does not ask for a reset; the writes below show
    // that the store works as usual.
    EXPECT_EQ(Property("ResetLocalIndex"), "<none>");
    const Tuple key = MakeTuple(std::uint8_t{1}, "k"s);
    checked->Put(key.GetMemRange(), MakeTuple("v"s).GetMemRange(), std::nullopt);
    EXPECT_TRUE(checked->Exists(key.GetMemRange()));
}

} // namespace MetadataIntegrityCheckV3TestLocal
