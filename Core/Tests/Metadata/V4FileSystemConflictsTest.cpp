#include "Common/ThrownMessage.h"
#include "Crypto/CryptoException.h"
#include "Metadata/ConflictsTestSupport.h"
#include "Metadata/FileSystemManagerTestSupport.h"
#include "Metadata/MetadataTestSupport.h"
#include "Metadata/V4/FileSystemConflicts.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace V4FileSystemConflictsTestLocal {

using namespace MetadataTest;

namespace {

using Type = FsEntry::Type;

// One forward record in clear, as the strategy parses it; the target starts as a marker, so that
// an output left unwritten shows.
struct Parsed
{
    FileId parent;
    FsManager::EntryKey entry;
    std::string name;
    std::string target = "untouched";
};

// Entries written by the version-4 manager; the strategy reads the store through the owner's
// view, as the file-system actor's does.
class V4FileSystemConflictsTest : public ::testing::Test
{
protected:
    KeyValue FwdRecord(const LinkId& parent, const std::string& name)
    {
        auto [key, value] = world.FwdRecord(parent, name);
        return KeyValue(std::move(key), std::move(value));
    }

    Parsed Parse(const KeyValue& record, Parsed parsed = {})
    {
        return world.OnOwner([&] {
            strategy.ParsePathKeyValue(record.key, record.value, &parsed.parent, &parsed.entry,
                                       &parsed.name, &parsed.target);
            return parsed;
        });
    }

    KeyValue Conflicted(const KeyValue& record, const V4::FileSystemConflicts& renaming)
    {
        return world.OnOwner(
            [&] { return renaming.MakeConflictedEntry(record.key, record.value); });
    }

    ScopedKeyStackVersion keyStack{MakeKeyStackVersion(FilespaceVersion::V4)};
    ScopedFilespaceVersion filespace{FilespaceVersion::V4};
    const FileId Root = FileId::Root();
    FsManagerWorld world{FilespaceVersion::V4};
    V4::FileSystemConflicts strategy{world.context.get(), world.store.helper.get(),
                                     &world.store.Store()};
};

TEST_F(V4FileSystemConflictsTest, OurEntryRenamedKeepsItsIdTypeKeyFlagAndTarget)
{
    struct Case
    {
        Type type;
        const char* name;
        std::optional<std::string> target;
        bool shared;
    };
    const Case cases[] = {
        {Type::File, "report", std::nullopt, false},
        {Type::Directory, "docs", std::nullopt, true},
        {Type::Link, "shortcut", std::string("../elsewhere/\xc3\xa9t\xc3\xa9"), true},
        // Already conflicted once: the suffix comes again.
        {Type::File, "draft_conflicted", std::nullopt, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const FsManager::EntryKey created = world.Create(c.type, Root, c.name, c.target);
        KeyValue ours = FwdRecord(Root, c.name);
        world.store.helper->GetFwdHelper().SetShared(ours.value, c.shared);
        const Parsed before = Parse(ours);
        EXPECT_EQ(before.parent, Root);
        EXPECT_EQ(before.name, c.name);
        EXPECT_EQ(before.target, c.target.value_or(""));
        EXPECT_EQ(before.entry.fwdKey, created.fwdKey);
        EXPECT_EQ(before.entry.fileId, created.fileId);
        EXPECT_EQ(before.entry.linkId, created.fileId);
        EXPECT_EQ(before.entry.shared, c.shared);

        const KeyValue renamed = Conflicted(ours, strategy);
        const Parsed after = Parse(renamed);
        EXPECT_EQ(after.parent, Root);
        EXPECT_EQ(after.name, std::string(c.name) + "_conflicted");
        EXPECT_EQ(after.entry.fileId, created.fileId);
        EXPECT_EQ(after.entry.linkId, created.fileId);
        EXPECT_EQ(after.entry.type, c.type);
        EXPECT_EQ(after.entry.shared, c.shared);
        EXPECT_EQ(after.entry.fwdKey, created.fwdKey);
        EXPECT_EQ(after.target, c.target.value_or(""));
        EXPECT_EQ(Hex(renamed.key), Hex(FwdRecord(Root, after.name).key));
    }
}

// A second clash on one name must not write over the first conflicted entry.
TEST_F(V4FileSystemConflictsTest, ATakenConflictedNameGetsACounterWhenTheStoreIsGiven)
{
    world.Create(Type::File, Root, "report");
    world.Create(Type::File, Root, "report_conflicted");
    const KeyValue ours = FwdRecord(Root, "report");
    EXPECT_EQ(Parse(Conflicted(ours, strategy)).name, "report_conflicted2");
    const V4::FileSystemConflicts unchecked(world.context.get(), world.store.helper.get());
    EXPECT_EQ(Parse(Conflicted(ours, unchecked)).name, "report_conflicted");
}

// A record whose name was altered, or whose value sits under another name's key, decrypts to a
// name that does not hash to the key: refused before the entry key and the target are read, and
// the whole resolution fails with it rather than writing a garbled entry.
TEST_F(V4FileSystemConflictsTest, ANameThatDoesNotHashToItsKeyIsRefused)
{
    world.Create(Type::Link, Root, "honest", "target");
    world.Create(Type::File, Root, "victim");
    const KeyValue honest = FwdRecord(Root, "honest");
    const KeyValue victim = FwdRecord(Root, "victim");

    // The first byte of the encrypted name flipped.
    MutableBuffer name;
    FileId id;
    std::uint8_t type = 0;
    MutableBuffer key;
    MutableBuffer target;
    bool shared = false;
    world.store.Helper().GetFwdHelper().ParseValue(
        honest.value, V4::FwdEntryCryptoFields(&name, &id, &type, &key, &target, &shared));
    std::string altered = Text(name);
    altered[0] = static_cast<char>(altered[0] ^ 0x01);
    const KeyValue alteredName(
        honest.key,
        world.store.Helper().GetFwdHelper().MakeValue(V4::FwdValueParams(
            Bytes(altered), id, type, key.GetMemRange(), target.GetMemRange(), shared)));

    for (const KeyValue& bad : {alteredName, KeyValue(victim.key, honest.value)})
    {
        Parsed parsed;
        EXPECT_EQ(ThrownMessage<CryptoException>([&] {
                      world.OnOwner([&] {
                          strategy.ParsePathKeyValue(bad.key, bad.value, &parsed.parent,
                                                     &parsed.entry, &parsed.name, &parsed.target);
                      });
                  }),
                  "HMAC mismatch.");
        EXPECT_TRUE(parsed.entry.fwdKey.empty());
        EXPECT_EQ(parsed.target, "untouched");
        EXPECT_EQ(ThrownMessage<CryptoException>([&] { Conflicted(bad, strategy); }),
                  "HMAC mismatch.");
        EXPECT_EQ(ThrownMessage<CryptoException>([&] {
                      world.OnOwner([&] {
                          strategy.ResolveConflict(ConflictingTransactions(
                              {{KeyStoreOperation::Put, bad.key, bad.value, Version(1, 7)}},
                              {{KeyStoreOperation::Put, bad.key, victim.value, Version(2, 9)}}));
                      });
                  }),
                  "HMAC mismatch.");
    }
}

} // namespace
} // namespace V4FileSystemConflictsTestLocal
