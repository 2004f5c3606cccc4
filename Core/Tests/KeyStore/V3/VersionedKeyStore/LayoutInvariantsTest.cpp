/*
 * Checks the rig's FindProblems by writing records to an in-memory store and comparing the
 * reported texts. Records put through the rig come with a matching index record, while writes
 * straight to rig.store bypass that and create the breaches. One test expects silence for a sound
 * store, one goes through a table of single breaches, and one covers the option that tolerates
 * duplicates.
 */
#include "Common/Buffers/MutableBuffer.h"
#include "Support/V3/VersionedStoreRig.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace V3Test {
namespace {

using namespace std::string_literals;
using ::testing::HasSubstr;
using V3::RecordKind;

// The checker must see every way a writer can break the layout; each case breaks it once.
class LayoutInvariantsTest : public ::testing::Test
{
protected:
    ScopedKeyStackVersion keyStack{KeyStackVersion::V1};
    ConsistentMemStore rig;

    // Reads the value now stored under a key, so that an overwrite can name it as the value it
    // replaces. The result may point into `buffer`, so use it before the next call.
    MemRange OldValue(const ConstTuple& key) { return rig.store->Get(key.GetMemRange(), &buffer); }

    MutableBuffer buffer;
};

// The record of kind 3 shares the user key "a" with the live one, which must not count as a second
// current record.
TEST_F(LayoutInvariantsTest, ASoundStoreHasNoProblems)
{
    rig.PutRecord(RecordKind::Live, MakeTuple("a"s), V(1, 1), V(1, 1), MakeTuple("x"s));
    rig.PutRecord(RecordKind::Deleted, MakeTuple("b"s), V(1, 2), V(1, 1));
    rig.PutRecord(MakeTuple(std::uint8_t{3}, std::uint32_t{4}, MakeTuple("a"s), V(1, 1), V(1, 1),
                            std::uint8_t{1}),
                  MakeTuple("old"s));
    EXPECT_THAT(rig.FindProblems(), ::testing::IsEmpty());
}

TEST_F(LayoutInvariantsTest, EachBreachIsReported)
{
    const Tuple userKey = MakeTuple("k"s);
    const Tuple live = MakeRecordKey(RecordKind::Live, userKey, V(1, 3), V(1, 2));
    const Tuple index = V3::MakeVersionIndexKey(userKey, V(1, 3), V(1, 2));
    struct Case
    {
        const char* name;
        // Run only after the store has been reset, so each breach starts from an empty store.
        std::function<void()> breakIt;
        const char* report;
        bool allowDuplicates = false;
    };
    const std::vector<Case> cases = {
        {"record without index",
         [&] { rig.store->Put(live.GetMemRange(), MemRange(), std::nullopt); },
         "no index record for"},
        {"index without record",
         [&] {
             // The index value is one raw byte holding the record's kind, not a tuple.
             const char kind = 1;
             rig.store->Put(index.GetMemRange(), MemRange(&kind, 1), std::nullopt);
         },
         "without its record"},
        {"index value as a tuple",
         [&] {
             // Starts from a sound pair and spoils only the index value. Passing the true old
             // value keeps the checksum right, so the index value is the only breach.
             rig.PutRecord(live, Tuple());
             const Tuple asTuple = MakeTuple(std::uint8_t{1});
             rig.store->Put(index.GetMemRange(), asTuple.GetMemRange(), OldValue(index));
         },
         "one byte"},
        {"index of the other kind",
         [&] {
             // The index now names kind 2 while the stored record has kind 1, so no record matches
             // it.
             rig.PutRecord(live, Tuple());
             const char kind = 2;
             rig.store->Put(index.GetMemRange(), MemRange(&kind, 1), OldValue(index));
         },
         "without its record"},
        {"two current records",
         [&] {
             // A live record at 1:3 and a deletion record at 1:4 are each complete with their
             // index; only having both for one user key is wrong.
             rig.PutRecord(live, Tuple());
             rig.PutRecord(RecordKind::Deleted, userKey, V(1, 4), V(1, 2));
         },
         "2 records of kind 1 or 2 for user key (\"k\")"},
        {"unknown kind",
         [&] {
             const Tuple odd = MakeTuple(std::uint8_t{9}, "x"s);
             rig.store->Put(odd.GetMemRange(), MemRange(), std::nullopt);
         },
         "unknown kind"},
        {"wrong old value",
         [&] {
             // The stored value is "v" but the overwrite claims to replace "w", so the store's
             // checksum no longer fits its content.
             rig.PutRecord(live, MakeTuple("v"s));
             const Tuple wrong = MakeTuple("w"s);
             const Tuple value = MakeTuple("v2"s);
             rig.store->Put(live.GetMemRange(), value.GetMemRange(), wrong.GetMemRange());
         },
         "InvalidChecksum"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        rig.Reset();
        c.breakIt();
        const std::vector<std::string> problems = rig.FindProblems();
        // One breach may lead to several reports, so it is enough that one of them contains the
        // text.
        EXPECT_THAT(problems, ::testing::Contains(HasSubstr(c.report)));
    }
}

// Two live versions of one key give a single report for the user key, not one per record, and
// allowing duplicates silences exactly that report.
TEST_F(LayoutInvariantsTest, DuplicatesCanBeAllowed)
{
    rig.PutRecord(RecordKind::Live, MakeTuple("k"s), V(1, 1), V(1, 1));
    rig.PutRecord(RecordKind::Live, MakeTuple("k"s), V(1, 2), V(1, 1));
    EXPECT_THAT(rig.FindProblems(), ::testing::SizeIs(1));
    EXPECT_THAT(rig.FindProblems({.allowDuplicates = true}), ::testing::IsEmpty());
}

} // namespace
} // namespace V3Test
