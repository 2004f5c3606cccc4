/*
 * Runs the FileSystemConflicts strategy on records that the real file-system manager encrypted,
 * for filespace versions V10 and V11. Tests create entries in the world, fetch their stored
 * forward records with FwdRecord, and give them to the strategy to parse, rename or resolve. Apply
 * writes a resolution back, and Lookup and Names then read it through the world. The fixture's
 * store and key work goes through OnOwner, and exceptions thrown there reach the test. A separate
 * test at the end checks which strategy class the factory picks for a version.
 */
#include "Metadata/FileSystemConflicts.h"

#include "Common/ThrownMessage.h"
#include "Crypto/CryptoException.h"
#include "Metadata/ConflictsTestSupport.h"
#include "Metadata/FileSystemManagerTestSupport.h"
#include "Metadata/MetadataTestSupport.h"
#include "Metadata/V4/FileSystemConflicts.h"

#include <optional>
#include <string>
#include <tuple>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace FileSystemConflictsTestLocal {

using namespace MetadataTest;

namespace {

using Type = FsEntry::Type;

// One forward record in clear, as the strategy parses it.
struct Parsed
{
    FileId parent;
    FsManager::EntryKey entry;
    std::optional<SecureString> bwdKey;
    std::string name;
    std::string target;
};

// Entries written by the real file-system manager with the real record cipher; the strategy
// reads the store through the owner's view, as the file-system actor's strategy does.
class FileSystemConflictsTest : public ::testing::TestWithParam<FilespaceVersion>
{
protected:
    // The forward record of name under parent; the value is empty when there is none.
    KeyValue FwdRecord(const LinkId& parent, const std::string& name)
    {
        return world.OnOwner([&] {
            // The stored key holds an HMAC of the name under the parent's forward key, not the
            // name itself, so it is computed again here to find the record directly.
            const MutableBuffer hmac =
                world.context->ComputeNameHmac(name, world.context->GetFwdCryptoKey(parent));
            KeyValue record;
            record.key = NodeKvHelper::FwdBase::MakeKey(parent, hmac.GetMemRange());
            const auto found = world.store.Store().GetIterator(
                KeyRangeQuery::FromRange(KvHelperSupport::MakeSingleKeyRange(record.key)));
            // The key is filled in even when nothing is stored under it; the renaming test uses
            // that to get the key a name would have.
            if (found->IsValid())
            {
                record.value.Assign(found->GetValue());
            }
            return record;
        });
    }

    Parsed Parse(const KeyValue& record)
    {
        return world.OnOwner([&] {
            Parsed parsed;
            strategy.ParsePathKeyValue(record.key, record.value, &parsed.parent, &parsed.entry,
                                       &parsed.bwdKey, &parsed.name, &parsed.target);
            return parsed;
        });
    }

    KeyValue Conflicted(const KeyValue& record, const FileSystemConflicts& renaming)
    {
        return world.OnOwner(
            [&] { return renaming.MakeConflictedEntry(record.key, record.value); });
    }

    // Applies the transactions in order, each as one batch.
    void Apply(const std::vector<TransactionUpdates>& transactions)
    {
        world.OnOwner([&] {
            for (const TransactionUpdates& transaction : transactions)
            {
                // Each transaction is committed before the next one starts, so a later one
                // overrides an earlier one on the same key. The versions of the updates play no
                // part here.
                const auto batch = world.store.Store().CreateWriteBatch();
                for (const KeyValueUpdate& update : transaction)
                {
                    if (update.kind == KeyStoreOperation::Put)
                    {
                        batch->Put(update.key, update.value);
                    }
                    else
                    {
                        batch->Delete(update.key);
                    }
                }
                world.store.Store().Commit(batch);
            }
        });
    }

    // Ids and type found by name; nullopt when there is no such entry.
    std::optional<std::tuple<LinkId, FileId, Type>> Lookup(const LinkId& parent,
                                                           const std::string& name)
    {
        return world.OnOwner([&]() -> std::optional<std::tuple<LinkId, FileId, Type>> {
            LinkId link;
            FileId file;
            Type type{};
            if (!world.manager->TryGetEntryInfoByName(parent, name, nullptr, &link, &file, &type,
                                                      nullptr))
            {
                return std::nullopt;
            }
            return std::make_tuple(link, file, type);
        });
    }

    std::vector<std::string> Names(const LinkId& directory) { return world.Names(directory); }

    // Members are built in this order and destroyed in reverse: the two version scopes exist
    // before the world is built and outlast it, and `strategy`, which is given raw pointers into
    // the world, comes last.
    ScopedKeyStackVersion keyStack{KeyStackVersion::V3};
    ScopedFilespaceVersion filespace{GetParam()};
    const FileId Root = FileId::Root();
    FsManagerWorld world{GetParam()};
    FileSystemConflicts strategy{world.context.get(), world.store.helper.get(),
                                 &world.store.Store()};
};

INSTANTIATE_TEST_SUITE_P(Versions, FileSystemConflictsTest,
                         ::testing::Values(FilespaceVersion::V10, FilespaceVersion::V11),
                         [](const auto& info) {
                             return "V" + std::to_string(info.param.GetValue());
                         });

TEST_P(FileSystemConflictsTest, ARenamedEntryDecryptsAsConflictedWithItsIdsKeysAndTarget)
{
    struct Case
    {
        Type type;
        const char* name;
        std::optional<std::string> target;
        bool shared;
    };
    // The link target holds accented letters as two UTF-8 bytes each. A hex escape runs on for as
    // long as hex digits follow, so a letter from a to f straight after one would change the byte.
    const Case cases[] = {
        {Type::File, "report", std::nullopt, false},
        {Type::Directory, "docs", std::nullopt, true},
        {Type::Link, "shortcut", std::string("../elsewhere/\xc3\xa9t\xc3\xa9"), false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const FsManager::EntryKey created = world.Create(c.type, Root, c.name, c.target);
        KeyValue ours = FwdRecord(Root, c.name);
        // Set before the first parse, so that both parses should report the flag. Nothing is
        // encrypted again for it, and Parse still accepts the record.
        world.store.helper->GetFwdHelper().SetShared(ours.value, c.shared);
        const Parsed before = Parse(ours);
        EXPECT_EQ(before.name, c.name);
        EXPECT_EQ(before.target, c.target.value_or(""));
        EXPECT_EQ(before.entry.fwdKey, created.fwdKey);
        EXPECT_EQ(before.bwdKey.has_value(), c.type == Type::Directory);

        const KeyValue renamed = Conflicted(ours, strategy);
        const Parsed after = Parse(renamed);
        EXPECT_EQ(after.parent, Root);
        EXPECT_EQ(after.name, std::string(c.name) + "_conflicted");
        EXPECT_EQ(after.entry.fileId, created.fileId);
        // The link id has to survive the rename, because the records of a directory's children are
        // keyed by it.
        EXPECT_EQ(after.entry.linkId, created.linkId);
        EXPECT_EQ(after.entry.type, c.type);
        EXPECT_EQ(after.entry.shared, c.shared);
        EXPECT_EQ(after.entry.fwdKey, created.fwdKey);
        EXPECT_EQ(after.bwdKey, before.bwdKey);
        EXPECT_EQ(after.target, c.target.value_or(""));
        // The renamed record must lie under the key that a lookup of the new name computes. It was
        // never stored, so FwdRecord returns that key with an empty value.
        EXPECT_EQ(renamed.key.ToString(), FwdRecord(Root, after.name).key.ToString());
    }
}

TEST_P(FileSystemConflictsTest, TwoEntriesUnderOneNameKeepTheirsAndRenameOursReadably)
{
    // Ours: a directory with a child, created here and then deleted, so that their entry can
    // take the name in this store; the child's record stays under our directory's link.
    const FsManager::EntryKey ourDir = world.Create(Type::Directory, Root, "docs");
    world.Create(Type::File, ourDir.linkId, "inside");
    // Has to be read before DeleteEntry: FwdRecord finds `docs` by name, and the name later
    // belongs to their file.
    const KeyValue ours = FwdRecord(Root, "docs");
    const KeyValue child = FwdRecord(ourDir.linkId, "inside");
    world.OnOwner([&] { world.manager->DeleteEntry(ourDir.linkId, Type::Directory); });
    const FsManager::EntryKey theirFile = world.Create(Type::File, Root, "docs");
    const KeyValue theirs = FwdRecord(Root, "docs");

    // Both records have the same parent and name, so their keys are equal and the two puts
    // conflict. The expected pair is their put under `docs`, then ours under `docs_conflicted`.
    const std::vector<TransactionUpdates> resolved = world.OnOwner([&] {
        return strategy.ResolveConflict(ConflictingTransactions(
            {{KeyStoreOperation::Put, ours.key, ours.value, Version(1, 7)}},
            {{KeyStoreOperation::Put, theirs.key, theirs.value, Version(2, 9)}}));
    });
    ASSERT_EQ(resolved.size(), 2u);
    Apply(resolved);
    // Puts the child's saved record back under its old key, which holds our directory's link id,
    // so that the listing at the end has something to find.
    Apply({{{KeyStoreOperation::Put, child.key, child.value, Version()}}});
    world.ForgetKeys();

    EXPECT_EQ(Lookup(Root, "docs"),
              std::make_tuple(theirFile.linkId, theirFile.fileId, Type::File));
    // These are the ids our directory had before it was deleted, so the rename brings back the
    // same entry and does not make a new one.
    EXPECT_EQ(Lookup(Root, "docs_conflicted"),
              std::make_tuple(ourDir.linkId, ourDir.fileId, Type::Directory));
    // The renamed directory still opens its children: they lie under the link it kept.
    EXPECT_EQ(Names(ourDir.linkId), std::vector<std::string>{"inside"});
}

TEST_P(FileSystemConflictsTest, ATakenConflictedNameGetsACounter)
{
    world.Create(Type::File, Root, "report");
    // Fetched once and reused: the name chosen below depends on what the store holds at the time
    // of each call, not on a change to this record.
    const KeyValue ours = FwdRecord(Root, "report");
    world.Create(Type::File, Root, "report_conflicted");
    // The plain suffix is taken, so counting starts at 2; once that name is taken as well, the
    // next call gives 3.
    EXPECT_EQ(Parse(Conflicted(ours, strategy)).name, "report_conflicted2");
    world.Create(Type::File, Root, "report_conflicted2");
    EXPECT_EQ(Parse(Conflicted(ours, strategy)).name, "report_conflicted3");

    // Without the store's view nothing is checked; a name with the suffix gets it again.
    const FileSystemConflicts unchecked(world.context.get(), world.store.helper.get());
    EXPECT_EQ(Parse(Conflicted(ours, unchecked)).name, "report_conflicted");
    EXPECT_EQ(Parse(Conflicted(FwdRecord(Root, "report_conflicted"), unchecked)).name,
              "report_conflicted_conflicted");
}

TEST_P(FileSystemConflictsTest, ARecordMovedWithoutReencryptionIsAnHmacMismatch)
{
    world.Create(Type::File, Root, "honest");
    world.Create(Type::File, Root, "victim");
    const KeyValue honest = FwdRecord(Root, "honest");
    const KeyValue victim = FwdRecord(Root, "victim");
    // The key belongs to `victim` while the value was encrypted for `honest`. A value is bound to
    // the name in its key, so parsing must throw and not return either name.
    const KeyValue moved{victim.key, honest.value};
    const auto before = world.Records();

    EXPECT_EQ(ThrownMessage<CryptoException>([&] { Parse(moved); }), "HMAC mismatch.");
    EXPECT_EQ(ThrownMessage<CryptoException>([&] { Conflicted(moved, strategy); }),
              "HMAC mismatch.");
    // Resolving has to parse the records to compare their entries, so it throws as well and
    // returns no resolution.
    EXPECT_EQ(ThrownMessage<CryptoException>([&] {
                  world.OnOwner([&] {
                      strategy.ResolveConflict(ConflictingTransactions(
                          {{KeyStoreOperation::Put, moved.key, moved.value, Version(1, 7)}},
                          {{KeyStoreOperation::Put, victim.key, victim.value, Version(2, 9)}}));
                  });
              }),
              "HMAC mismatch.");
    // None of the three failed calls may leave a change in the store.
    EXPECT_EQ(world.Records(), before);
}

TEST(FileSystemConflictsFactoryTest, VersionsFromFourGetTheirStrategyAndVersionThreeIsRefused)
{
    ScopedKeyStackVersion keyStack{KeyStackVersion::V3};
    ScopedFilespaceVersion filespace{FilespaceVersion::V11};
    const auto helpers = NodeKvHelper::Create(FilespaceVersion::V11);
    EXPECT_EQ(ThrownMessage<FilespaceVersionException>([&] {
                  MakeFileSystemConflicts(FilespaceVersion::V3, nullptr, helpers.get(), nullptr);
              }),
              "The file-system conflict strategy of this filespace version is not available.");
    // Null context and store are enough here, because the strategies are built but never asked to
    // resolve anything. dynamic_cast gives null for an unrelated class, so a non-null result
    // proves the type, and the temporary owner lives until the whole expression ends.
    EXPECT_NE(
        dynamic_cast<V4::FileSystemConflicts*>(
            MakeFileSystemConflicts(FilespaceVersion::V4, nullptr, helpers.get(), nullptr).get()),
        nullptr);
    // `Unknown` gets the same class as V6 and V11 and is not refused the way V3 is.
    for (const FilespaceVersion version :
         {FilespaceVersion::V6, FilespaceVersion::V11, FilespaceVersion::Unknown})
    {
        EXPECT_NE(dynamic_cast<FileSystemConflicts*>(
                      MakeFileSystemConflicts(version, nullptr, helpers.get(), nullptr).get()),
                  nullptr);
    }
}

} // namespace
} // namespace FileSystemConflictsTestLocal
