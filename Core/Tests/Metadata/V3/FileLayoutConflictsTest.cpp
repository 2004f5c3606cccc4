/*
 * Checks how conflicting root pointer updates of two transactions are settled. The fixture builds
 * updates by hand, ConflictingTransactions pairs our side with theirs, and the strategy answers
 * with three groups: their unrelated updates, markers for a losing pointer, and the winner. The
 * tests compare whole answers as text, then cover the batches the strategy declines or refuses, a
 * loser it cannot parse, and the log lines it writes.
 */
#include "Metadata/V3/FileLayoutConflicts.h"

#include "Common/LogCapture.h"
#include "Common/ScopedFilespaceVersion.h"
#include "Common/ScopedKeyStackVersion.h"
#include "Common/ThrownMessage.h"
#include "KeyStore/Common/KeyValueUpdateFormat.h"
#include "MetaStore/Common/ConflictException.h"
#include "Metadata/ConflictsTestSupport.h"
#include "Metadata/KvHelpers/V3/LayoutKvHelper.h"
#include "Metadata/LayoutTestSupport.h"
#include "Metadata/MetadataTestSupport.h"

#include <optional>
#include <string>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace V3FileLayoutConflictsTestLocal {

using namespace MetadataTest;
using ObjectLayout::Pointer;

namespace {

Pointer MakePointer(std::uint8_t idByte, std::uint64_t counter)
{
    return MakeDescriptorPointer(idByte, NodeId(3u), counter);
}

// The pointers differ in id byte and counter, so a marker or winner taken from the wrong side
// shows up in the compared text.
const Pointer Ours = MakePointer(0xA1, 10);
const Pointer Theirs = MakePointer(0xB2, 11);

class V3FileLayoutConflictsTest : public ::MetadataTest::MetadataTest
{
protected:
    // A root pointer update of F; a delete when there is no pointer. Every update carries a
    // version, so that the zero version of the result is the strategy's doing.
    KeyValueUpdate Root(std::optional<Pointer> pointer, const FileId& file = F) const
    {
        KeyValueUpdate update;
        update.kind = pointer ? KeyStoreOperation::Put : KeyStoreOperation::Delete;
        update.key = helper.MakeRootPointerKey(file);
        // A delete keeps the default empty value, which is what the strategy meets when the losing
        // side holds no pointer.
        if (pointer)
        {
            update.value = helper.MakeRootPointerValue(*pointer);
        }
        update.version = Version(NodeId(4u), 77);
        return update;
    }

    KeyValueUpdate Other(std::uint8_t space) const
    {
        // Stands for an update outside the root pointers. Two calls with the same space give the
        // same key and so a conflict, while 131 on one side and 132 on the other do not clash.
        KeyValueUpdate update;
        update.key = MakeTuple(space, F);
        update.value = MakeTuple(std::uint8_t{1});
        update.version = Version(NodeId(4u), 78);
        return update;
    }

    KeyValueUpdate Marker(const Pointer& pointer) const
    {
        // The expected marker sits under a key made from both file and pointer, and its version
        // stays at the default, as in the strategy's answer.
        KeyValueUpdate update;
        update.key = helper.MakeObjectRecordKey(F, pointer);
        update.value = helper.MakeObjectRecordValue(pointer);
        return update;
    }

    // Members are built in this order and destroyed in reverse: both version scopes are in force
    // before the helper and strategy exist, and the helper whose address the strategy receives
    // outlives it.
    const ScopedFilespaceVersion version{FilespaceVersion::V3};
    const ScopedKeyStackVersion stack{KeyStackVersion::V1};
    const ObjectLayout::V3::LayoutKvHelper helper;
    V3::FileLayoutConflicts strategy{&helper};
};

// Brackets keep the group boundaries, so an empty group still counts: one update, no marker and a
// winner give "[a;][][b;]", which differs from the same updates in two groups.
std::string Text(const std::vector<TransactionUpdates>& groups)
{
    std::string text;
    for (const TransactionUpdates& group : groups)
    {
        text += "[";
        for (const KeyValueUpdate& update : group)
        {
            text += FormatKeyValueUpdateRaw(update) + ";";
        }
        text += "]";
    }
    return text;
}

TEST_F(V3FileLayoutConflictsTest, OneSideWinsAndTheLosingPointerIsMarked)
{
    const KeyValueUpdate unrelated = Other(131);
    // Their unrelated update is passed on with its version reset to zero, so the expectation needs
    // a copy without the stamp.
    KeyValueUpdate unrelatedZero = unrelated;
    unrelatedZero.version = Version();
    const struct
    {
        const char* name;
        std::optional<Pointer> ours;
        std::optional<Pointer> theirs;
        bool ourWins;
        std::optional<Pointer> marked;
    } cases[] = {
        {"our delete against their put", std::nullopt, Theirs, true, Theirs},
        {"two puts: theirs", Ours, Theirs, false, Ours},
        {"our put against their delete", Ours, std::nullopt, false, Ours},
        // No losing pointer: the delete's empty value is no pointer to collect.
        {"both delete", std::nullopt, std::nullopt, true, std::nullopt},
        // The winner still uses that object.
        {"both put the same pointer", Ours, Ours, false, std::nullopt},
    };
    for (const auto& row : cases)
    {
        SCOPED_TRACE(row.name);
        const KeyValueUpdate ours = Root(row.ours);
        const KeyValueUpdate theirs = Root(row.theirs);
        // Only the root pointer of F is on both sides. Our Other(132) must be absent from the
        // answer, while their Other(131) fills its first group.
        const ConflictingTransactions provider({Other(132), ours}, {theirs, unrelated});

        // In the first row our delete wins over their put, so the answer is the unrelated update,
        // a marker for Theirs, then the delete. In the last row both sides hold one pointer and
        // the marker group stays empty.
        KeyValueUpdate winner = row.ourWins ? ours : theirs;
        winner.version = Version();
        TransactionUpdates markers;
        if (row.marked)
        {
            markers.push_back(Marker(*row.marked));
        }
        EXPECT_EQ(Text(strategy.ResolveConflict(provider)),
                  Text({{unrelatedZero}, markers, {winner}}));
    }
}

TEST_F(V3FileLayoutConflictsTest, BatchesOfOtherConflictsAreDeclinedOrRefused)
{
    // Declined whatever follows, when the first conflict is not on a root pointer.
    const ConflictingTransactions declined({Other(131), Root(Ours)}, {Other(131), Root(Theirs)});
    // Both sides hold Other(131) ahead of the root pointer, and that first conflict alone makes
    // the strategy return nothing instead of throwing.
    EXPECT_TRUE(strategy.ResolveConflict(declined).empty());
    // With an empty second side no key clashes, which also gives an empty answer.
    EXPECT_TRUE(strategy.ResolveConflict(ConflictingTransactions({Root(Ours)}, {})).empty());

    const struct
    {
        const char* name;
        ConflictingTransactions provider;
        const char* message;
        const char* detail;
    } refused[] = {
        {"another key after a root pointer",
         ConflictingTransactions({Root(Ours), Other(131)}, {Root(Theirs), Other(131)}),
         "Unsupported conflict in the client",
         "Only root pointer conflicts are supported in the client!"},
        {"two root pointers",
         ConflictingTransactions({Root(Ours), Root(Ours, L)}, {Root(Theirs), Root(Theirs, L)}),
         "Unsupported conflict in the logstore",
         "Multiple conflicting active roots detected in one batch."},
    };
    for (const auto& row : refused)
    {
        SCOPED_TRACE(row.name);
        try
        {
            strategy.ResolveConflict(row.provider);
            // Reached only if no exception was thrown; without it a batch that resolved by mistake
            // would pass unnoticed.
            ADD_FAILURE() << "resolved";
        }
        catch (const ConflictException& error)
        {
            const std::string text = error.what();
            // The short message and the detailed reason are searched for separately, so the test
            // does not depend on how what() joins them.
            EXPECT_NE(text.find(row.message), std::string::npos) << text;
            EXPECT_NE(text.find(row.detail), std::string::npos) << text;
        }
    }
    EXPECT_FALSE(strategy.GetConflictFilter());
}

TEST_F(V3FileLayoutConflictsTest, AnUnreadableLoserIsLoggedAndNotMarked)
{
    // The capture has to exist before the conflict is resolved, or the messages would be missed.
    LogCapture capture("Conflicts.FileLayout", LogLevel::Info);
    KeyValueUpdate ours = Root(Ours);
    // A single byte is no root pointer value. Since two puts go to their side, ours is the loser
    // whose pointer must be read for the marker.
    ours.value = MakeTuple(std::uint8_t{1});
    const ConflictingTransactions provider({ours}, {Root(Theirs)});

    const std::vector<TransactionUpdates> resolved = strategy.ResolveConflict(provider);
    // The marker group is kept even when empty, so the winner stays at index 2. The size is
    // asserted first because the lines below index into the answer.
    ASSERT_EQ(resolved.size(), 3u);
    EXPECT_TRUE(resolved[1].empty());
    ASSERT_EQ(resolved[2].size(), 1u);
    EXPECT_EQ(Hex(resolved[2][0].value), Hex(helper.MakeRootPointerValue(Theirs)));
    EXPECT_TRUE(capture.Contains(LogLevel::Warning, "Malformed file metadata record"));
    EXPECT_TRUE(
        capture.Contains(LogLevel::Info, "Resolved root pointer conflict by using their side: "));
}

TEST_F(V3FileLayoutConflictsTest, LogsUnderItsOwnName)
{
    LogCapture capture("Conflicts.FileLayout", LogLevel::Info);
    strategy.ResolveConflict(ConflictingTransactions({Root(Ours)}, {Root(Theirs)}));
    EXPECT_TRUE(capture.Contains(LogLevel::Warning,
                                 "Resolving single conflict in "
                                 "ROOT_SPACE_LAYOUT::SUB_SPACE_ACTIVE key-range"));
    EXPECT_TRUE(capture.Contains(LogLevel::Info, "Marking losing side for GC: "));
}

} // namespace
} // namespace V3FileLayoutConflictsTestLocal
