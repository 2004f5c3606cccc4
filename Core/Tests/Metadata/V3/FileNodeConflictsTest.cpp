/*
 * Checks which side wins when two transactions change the global metadata record of one file.
 * Updates are built with a chosen kind and size, passed through ConflictingTransactions to the
 * strategy, and the single winning update is compared as text. Further tests cover batches without
 * a matching conflict, batches with more than one, and the factory that builds the strategy.
 */
#include "Metadata/V3/FileNodeConflicts.h"

#include "Common/LogCapture.h"
#include "Common/ScopedFilespaceVersion.h"
#include "Common/ScopedKeyStackVersion.h"
#include "KeyStore/Common/KeyValueUpdateFormat.h"
#include "MetaStore/Common/ConflictException.h"
#include "Metadata/ConflictsTestSupport.h"
#include "Metadata/FileNodeConflicts.h"
#include "Metadata/KvHelpers/V3/FileMetadataKvHelper.h"
#include "Metadata/MetadataTestSupport.h"

#include <string>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace V3FileNodeConflictsTestLocal {

using namespace MetadataTest;

namespace {

class V3FileNodeConflictsTest : public ::MetadataTest::MetadataTest
{
protected:
    KeyValueUpdate Update(Tuple key, bool put, std::uint64_t size) const
    {
        // The size serves as the mark of a side: it goes into the value of a put and into the
        // version, so size 10 is stamped 50 and size 20 is stamped 60. A delete has no value and
        // is told apart by kind.
        KeyValueUpdate update;
        update.kind = put ? KeyStoreOperation::Put : KeyStoreOperation::Delete;
        update.key = std::move(key);
        if (put)
        {
            update.value = helper.MakeMetadataValue(FileMetadata{size, 1, 2, {}});
        }
        update.version = Version(NodeId(4u), 40 + size);
        return update;
    }

    KeyValueUpdate Global(bool put, std::uint64_t size, const FileId& file = F) const
    {
        // The file defaults to F, so two calls without a file clash on one key; another file id
        // makes an unrelated update.
        return Update(helper.MakeGlobalMetadataKey(file), put, size);
    }

    // The version scopes come first so that they cover the helper and the strategy, and the helper
    // precedes the strategy that receives its address.
    const ScopedFilespaceVersion version{FilespaceVersion::V3};
    const ScopedKeyStackVersion stack{KeyStackVersion::V1};
    const V3::FileMetadataKvHelper helper;
    V3::FileNodeConflicts strategy{&helper};
};

TEST_F(V3FileNodeConflictsTest, ADeleteOnOurSideWinsAnyOtherCaseKeepsTheirs)
{
    const struct
    {
        const char* name;
        bool ourPut;
        bool theirPut;
        bool ourWins;
        const char* logged;
    } cases[] = {
        {"our delete, their put", false, true, true,
         "Resolved file metadata conflict by using our side: "},
        {"our put, their delete", true, false, false,
         "Resolved file metadata conflict by using their side: "},
        {"two puts", true, true, false, "Resolved file metadata conflict by using their side: "},
        {"two deletes", false, false, true, "Resolved file metadata conflict by using our side: "},
    };
    for (const auto& row : cases)
    {
        SCOPED_TRACE(row.name);
        // A new capture for each row keeps a message logged by an earlier row from satisfying this
        // one.
        LogCapture capture("Conflicts.FileNode", LogLevel::Info);
        const KeyValueUpdate ours = Global(row.ourPut, 10);
        // Our update alone decides: a delete from us wins whatever they did, and a put from us
        // loses even to their delete.
        const KeyValueUpdate theirs = Global(row.theirPut, 20);
        // Unrelated updates of either side are not part of the answer.
        const ConflictingTransactions provider({ours, Global(true, 1, L)},
                                               {theirs, Global(true, 2, FileId(NodeId(7u), 10))});

        const std::vector<TransactionUpdates> resolved = strategy.ResolveConflict(provider);
        KeyValueUpdate winner = row.ourWins ? ours : theirs;
        // The inputs carry nonzero versions, but the strategy returns the winner with the zero
        // version. Comparing against the stamped update would fail on that field alone.
        winner.version = Version();
        // One group with one update also proves that the unrelated updates for the other files
        // were left out. Both sizes are asserted before the answer is indexed.
        ASSERT_EQ(resolved.size(), 1u);
        ASSERT_EQ(resolved[0].size(), 1u);
        EXPECT_EQ(FormatKeyValueUpdateRaw(resolved[0][0]), FormatKeyValueUpdateRaw(winner));
        EXPECT_TRUE(capture.Contains(LogLevel::Info, row.logged));
    }
}

TEST_F(V3FileNodeConflictsTest, OtherKeysAreDeclinedAndSeveralConflictsRefused)
{
    // Two empty transactions have no conflict at all and must give an empty answer, not an
    // exception.
    EXPECT_TRUE(strategy.ResolveConflict(ConflictingTransactions({}, {})).empty());
    // A local record first: not this strategy's, whatever follows.
    const KeyValueUpdate local = Update(helper.MakeLocalMetadataKey(NodeId(1u), F), true, 3);
    EXPECT_TRUE(strategy
                    .ResolveConflict(
                        ConflictingTransactions({local, Global(true, 1)}, {local, Global(true, 2)}))
                    .empty());

    try
    {
        // F and L clash on both sides, so there are two global conflicts in one batch. The
        // strategy must throw and not settle just the first.
        strategy.ResolveConflict(ConflictingTransactions({Global(true, 1), Global(true, 1, L)},
                                                         {Global(true, 2), Global(true, 2, L)}));
        ADD_FAILURE() << "resolved";
    }
    catch (const ConflictException& error)
    {
        // GetWhat holds the bare message, while what() also carries the arguments; the 2 found
        // there is the number of conflicts.
        EXPECT_EQ(std::string(dynamic_cast<const ExceptionWrapperBase&>(error).GetWhat()),
                  "Unsupported conflict in the filestore.");
        EXPECT_NE(std::string(error.what()).find("Additional arguments: 2"), std::string::npos)
            << error.what();
    }
    EXPECT_FALSE(strategy.GetConflictFilter());
}

TEST_F(V3FileNodeConflictsTest, TheFactoryBuildsItBelowVersion4)
{
    for (const FilespaceVersion asked : {FilespaceVersion::V3, FilespaceVersion::Unknown})
    {
        SCOPED_TRACE(asked.ToString());
        // Only the version 3 helper is supplied and the remaining arguments are null, so building
        // and using the strategy for these versions must work without them.
        const auto built = CreateFileNodeConflicts(asked, &helper, nullptr, nullptr);
        auto* v3 = dynamic_cast<V3::FileNodeConflicts*>(built.get());
        ASSERT_NE(v3, nullptr);
        // Over the helper it was given.
        EXPECT_EQ(
            v3->ResolveConflict(ConflictingTransactions({Global(false, 1)}, {Global(true, 2)}))
                .size(),
            1u);
    }
}

} // namespace
} // namespace V3FileNodeConflictsTestLocal
