/*
 * Runs KeyVersionsHelper against an in-memory store and compares the records left, the callback's
 * arguments and the log lines with the expected ones. Two stages are covered:
 * ReplacePreviousVersion looks at records already stored and adds deletions to a write batch,
 * while CheckForDuplicates and RemoveDuplicates work on the pending batch itself. What a helper
 * adds to a batch reaches the store only through CommitWrites, so the checks of the stored records
 * come after it. With the repair flag off, surplus stored versions stay and the batch check
 * returns no duplicates.
 */
#include "KeyStore/V3/VersionedKeyStore/KeyVersionsHelper.h"

#include "Common/LogCapture.h"
#include "Support/V3/VersionedStoreRig.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace V3Test {
namespace {

using namespace std::string_literals;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using V3::KeyVersionsHelper;
using V3::RecordKind;

const char* const LoggerName = "KeyVersionsHelperTest";

class KeyVersionsHelperTest : public ::testing::Test
{
protected:
    // Gives a new helper on each call, so a repairing and a non-repairing one can look at the same
    // batch. The comparator is read from the rig's store at the call, so make the helper after
    // rig.Reset(), not before.
    KeyVersionsHelper MakeHelper(bool repair)
    {
        return KeyVersionsHelper(logger, repair, rig.store->GetComparator());
    }

    // Adds a record and its index record to the batch, as a write batch stamps them.
    static void PutRecord(V3::ConsistentWriteBatchBase& batch, RecordKind kind,
                          const ConstTuple& userKey, const Version& version)
    {
        // The last key element is 3:1 for every record, so records of one user key differ only in
        // kind and version.
        const Tuple key = V3::MakeRecordKey(kind, userKey, version, V(3, 1));
        // Deriving the index record from the record key keeps the two in step: (1, ("k"), 3:7,
        // 3:1) gets the index key (255, 3:7, ("k"), 3:1).
        const V3::VersionIndexRecord index = V3::MakeVersionIndexRecord(key);
        batch.Put(key.GetMemRange(), MemRange(), std::nullopt);
        batch.Put(index.key.GetMemRange(), index.GetValue(), std::nullopt);
    }

    // Lists the operations in the order Visit gives them, without their values, for example "put
    // (1, ("k"), 3:8, 3:1)". Any operation other than Put is shown as a delete.
    static std::vector<std::string> KeysOf(const V3::ConsistentWriteBatchBase& batch)
    {
        std::vector<std::string> keys;
        batch.Visit([&](KeyStoreOperation operation, const MemRange& key, const V3::OptionalValue&,
                        const V3::OptionalValue&) {
            keys.push_back((operation == KeyStoreOperation::Put ? "put " : "delete ") +
                           ConstTuple(key).ToString());
        });
        return keys;
    }

    // Members are built in this order and destroyed in reverse, so the key stack version is set
    // before the rig exists and restored only after it is gone.
    ScopedKeyStackVersion keyStack{KeyStackVersion::V1};
    Logger logger{LoggerName};
    ConsistentMemStore rig;
};

TEST_F(KeyVersionsHelperTest, ReplacePreviousVersion)
{
    const Tuple k = MakeTuple("k"s);
    struct Stored
    {
        RecordKind kind;
        Version version;
    };
    struct Case
    {
        const char* name;
        std::vector<Stored> stored;
        bool repair;
        // What the callback returns: true lets the reported record be deleted, false keeps it.
        bool answer;
        // The version handed to the callback; none: not called.
        std::optional<Version> reported;
        bool hadDuplicates;
        // The records of kinds 1 and 2 after the batch is committed.
        std::vector<std::string> left;
        // Each record of a duplicate group gets its own line, the reported one included, so three
        // live records give 3 and not 2.
        std::size_t duplicateLines;
        bool fatalLine;
        bool removedLine;
    };
    const std::string live5 = "(1, (\"k\"), 3:5, 3:1)";
    const std::string live6 = "(1, (\"k\"), 3:6, 3:1)";
    const std::string live7 = "(1, (\"k\"), 3:7, 3:1)";
    const std::string deleted4 = "(2, (\"k\"), 3:4, 3:1)";
    // Stored out of version order on purpose: the reported version must follow from the keys, not
    // from the order of insertion.
    const std::vector<Stored> three = {
        {RecordKind::Live, V(3, 6)}, {RecordKind::Live, V(3, 5)}, {RecordKind::Live, V(3, 7)}};
    // With repair, 3:5 and 3:6 go whatever the callback answers, and its answer decides about 3:7
    // alone. Without repair the callback is given 3:5, the first in key order, and only that
    // record is deleted, which leaves 3:6 and 3:7. A deletion record beside a single live one does
    // not count as a duplicate and stays where it is.
    const std::vector<Case> cases = {
        {"no record", {}, true, true, std::nullopt, false, {}, 0, false, false},
        {"deletion record only",
         {{RecordKind::Deleted, V(3, 4)}},
         false,
         true,
         V(3, 4),
         false,
         {},
         0,
         false,
         false},
        {"kept when the callback says so",
         {{RecordKind::Deleted, V(3, 4)}},
         false,
         false,
         V(3, 4),
         false,
         {deleted4},
         0,
         false,
         false},
        {"live plus stray deletion",
         {{RecordKind::Live, V(3, 5)}, {RecordKind::Deleted, V(3, 4)}},
         true,
         true,
         V(3, 5),
         false,
         {deleted4},
         0,
         false,
         false},
        {"three live, repair", three, true, true, V(3, 7), true, {}, 3, true, true},
        {"three live, repair, kept", three, true, false, V(3, 7), true, {live7}, 3, true, false},
        {"three live, no repair",
         three,
         false,
         true,
         V(3, 5),
         true,
         {live6, live7},
         3,
         true,
         false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        rig.Reset();
        for (const Stored& stored : c.stored)
        {
            rig.PutRecord(stored.kind, k, stored.version, V(3, 1));
        }
        // A new capture for each case, so the counts below hold only this case's lines.
        LogCapture capture(LoggerName);
        std::optional<Version> reported;
        bool hadDuplicates = false;
        auto batch = rig.store->CreateWriteBatch();
        // The callback must run at most once, even with three stored versions; `reported` stays
        // empty when it does not run at all.
        MakeHelper(c.repair).ReplacePreviousVersion(
            k, *rig.store, *batch,
            [&](const ConstTuple& key, const ConstTuple& value, bool duplicates) {
                EXPECT_FALSE(reported.has_value()) << "called twice";
                reported = V3::GetRecordVersion(key);
                EXPECT_TRUE(value.IsEmpty());
                hadDuplicates = duplicates;
                return c.answer;
            });
        EXPECT_EQ(reported, c.reported);
        EXPECT_EQ(hadDuplicates, c.hadDuplicates);
        // The deletions sit in the batch until this commit; reading the records earlier would show
        // them all still there.
        rig.store->CommitWrites(batch);

        EXPECT_THAT(rig.CurrentRecords(), ElementsAreArray(c.left));
        // The case without repair leaves two live records behind, so duplicates are allowed here;
        // each deleted record must still have taken its index record with it.
        EXPECT_THAT(rig.FindProblems({.allowDuplicates = true}), IsEmpty());

        // 3:5 is part of every duplicate group in the table, so its exact line is expected once
        // whenever any duplicate line is.
        EXPECT_EQ(capture.Count(LogLevel::Warning, "Detected duplicate key: " + live5),
                  c.duplicateLines > 0 ? 1u : 0u);
        std::size_t duplicateLines = 0;
        for (const auto& record : capture.GetRecords())
        {
            duplicateLines += record.text.starts_with("Detected duplicate key: ") ? 1 : 0;
        }
        EXPECT_EQ(duplicateLines, c.duplicateLines);
        EXPECT_EQ(capture.Count(LogLevel::Fatal, "Found 3 key duplicates in previous versions!"),
                  c.fatalLine ? 1u : 0u);
        // Logged only when no previous version is left: repair with the answer false keeps 3:7,
        // and the line is absent.
        EXPECT_EQ(capture.Count(LogLevel::Warning,
                                "All previous version duplicates for (\"k\") have been removed"),
                  c.removedLine ? 1u : 0u);
    }
}

// Follows one batch from the check to the commit: the older put of a key and its index record are
// dropped, while deletions and other keys pass through.
TEST_F(KeyVersionsHelperTest, DuplicatesInABatchAreRemovedWithTheirIndexRecords)
{
    const Tuple k = MakeTuple("k"s);
    const Tuple other = MakeTuple("other"s);
    rig.PutRecord(RecordKind::Live, k, V(3, 2), V(3, 1));
    auto batch = rig.store->CreateWriteBatch();
    // Two transactions of one apply both replaced the stored record.
    MakeHelper(true).ReplacePreviousVersion(
        k, *rig.store, *batch, [](const ConstTuple&, const ConstTuple&, bool) { return true; });
    // Neither put knows of the other, so the batch now holds two live versions of k; the put of
    // `other` shows that a version shared between user keys is no duplicate.
    PutRecord(*batch, RecordKind::Live, k, V(3, 7));
    PutRecord(*batch, RecordKind::Live, k, V(3, 8));
    PutRecord(*batch, RecordKind::Live, other, V(3, 8));

    LogCapture capture(LoggerName);
    const std::vector<Tuple> duplicates = MakeHelper(true).CheckForDuplicates(*batch);
    ASSERT_EQ(duplicates.size(), 1u);
    EXPECT_EQ(duplicates[0].ToString(), "(1, (\"k\"), 3:7, 3:1)");
    EXPECT_TRUE(
        capture.Contains(LogLevel::Fatal, "Found 1 duplicates to remove from write batch:"));
    // The batch has 8 operations: one deletion and three puts of records, and the same four for
    // their index records.
    EXPECT_EQ(capture.Count(LogLevel::Trace, "   | [1/8] op=Delete, key=(1, (\"k\"), 3:2, 3:1)"),
              1u);
    EXPECT_EQ(capture.Count(LogLevel::Trace, "   | [2/8] op=Put, key=(1, (\"k\"), 3:7, 3:1)"), 1u);

    // RemoveDuplicates fills a second batch and leaves out 3:7 and its index record, so 6 of the 8
    // operations arrive.
    auto target = rig.store->CreateWriteBatch();
    MakeHelper(true).RemoveDuplicates(duplicates, *batch, *target);
    // Records come before index records although they were added in pairs, because the batch is
    // visited in key order.
    EXPECT_THAT(KeysOf(*target),
                ElementsAre("delete (1, (\"k\"), 3:2, 3:1)", "put (1, (\"k\"), 3:8, 3:1)",
                            "put (1, (\"other\"), 3:8, 3:1)", "delete (255, 3:2, (\"k\"), 3:1)",
                            "put (255, 3:8, (\"k\"), 3:1)", "put (255, 3:8, (\"other\"), 3:1)"));
    EXPECT_EQ(capture.Count(LogLevel::Warning,
                            "Removing duplicate key (1, (\"k\"), 3:7, 3:1) from the write batch."),
              1u);
    EXPECT_EQ(capture.Count(LogLevel::Warning, "Removing duplicate's version key (255, 3:7, "
                                               "(\"k\"), 3:1) from the write batch."),
              1u);
    // Without the copied deletion of 3:2 the store would now hold two live records of k, which
    // this check does not allow.
    rig.store->CommitWrites(target);
    EXPECT_THAT(rig.FindProblems(), IsEmpty());
}

// The survivor is chosen by version and not by position: in "put after delete" the live 3:8 sorts
// before the deletion 3:7, yet 3:7 is the one reported.
TEST_F(KeyVersionsHelperTest, TheHighestVersionOfABatchSurvives)
{
    const Tuple k = MakeTuple("k"s);
    struct Case
    {
        const char* name;
        std::vector<std::pair<RecordKind, Version>> puts;
        std::vector<std::string> duplicates;
    };
    const std::vector<Case> cases = {
        // Key order lists every live record before the deletion records of the same key.
        {"put after delete",
         {{RecordKind::Deleted, V(3, 7)}, {RecordKind::Live, V(3, 8)}},
         {"(2, (\"k\"), 3:7, 3:1)"}},
        {"delete after put",
         {{RecordKind::Live, V(3, 7)}, {RecordKind::Deleted, V(3, 8)}},
         {"(1, (\"k\"), 3:7, 3:1)"}},
        {"three puts",
         {{RecordKind::Live, V(3, 7)}, {RecordKind::Live, V(3, 8)}, {RecordKind::Live, V(3, 9)}},
         {"(1, (\"k\"), 3:7, 3:1)", "(1, (\"k\"), 3:8, 3:1)"}},
        {"one put", {{RecordKind::Live, V(3, 7)}}, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto batch = rig.store->CreateWriteBatch();
        for (const auto& [kind, version] : c.puts)
        {
            PutRecord(*batch, kind, k, version);
        }
        std::vector<std::string> found;
        for (const Tuple& duplicate : MakeHelper(true).CheckForDuplicates(*batch))
        {
            found.push_back(duplicate.ToString());
        }
        EXPECT_THAT(found, ElementsAreArray(c.duplicates));
        // The same batch gives an empty list without repair, so a caller then has nothing to
        // remove.
        EXPECT_THAT(MakeHelper(false).CheckForDuplicates(*batch), IsEmpty());
    }
}

} // namespace
} // namespace V3Test
