/*
 * Checks how Unix modes and owners of entries are stored as attributes and how they read back when
 * nothing is stored. One metadata world backs two attribute managers that differ in their node id,
 * each wrapped by its own helper, so a value written through one node can be read through the
 * other. Tests write with SetMode, SetOwner or Put, then look at the result either through Read,
 * which applies the defaults, or through Stored, which gives the raw tuple text. Read takes two
 * paths to the same answer, directly from the store and from records read ahead by name, and
 * expects them to agree. Store calls run inside world.OnOwner.
 */
#include "FileSystem/Client/UnixFsPlatformHelper.h"

#include "Metadata/DataStream/NullDataStreamReader.h"
#include "Metadata/DataStream/NullDataStreamWriter.h"
#include "Metadata/FileAttributeManager.h"
#include "Metadata/FileSystemManagerTestSupport.h"
#include "Metadata/MetadataTestSupport.h"

#include <unistd.h>

#include <memory>
#include <optional>
#include <string>

namespace UnixFsPlatformHelperTestLocal {

using namespace MetadataTest;

// The two ids only have to differ; the tests expect owner records, unlike modes, to be visible to
// the node that wrote them and not to the other.
const NodeId OwnNode(7u);
const NodeId OtherNode(8u);
// Passed for a user or group that the call must leave alone. With no earlier value to keep it is
// itself stored, as 4294967295.
constexpr std::uint32_t Keep = FsPlatformHelperBase::Unchanged;

// Two clients' attribute managers over one client metadata store: what one writes with its own
// node's visibility the other does not see.
class UnixFsPlatformHelperTest : public ::MetadataTest::MetadataTest
{
protected:
    // The type is a field of its own so that a test can replace it and read the same stored entry
    // as another kind.
    struct FsEntryKeyRef
    {
        LinkId linkId;
        FileId fileId;
        FsEntry::Type type;
        // Its name under the root, by which the lookup reads its records ahead.
        std::string name;
    };
    // Knows the file and the directory by file id and calls anything else "l", so the key must be
    // one of the three entries made in the constructor. Otherwise the lookup in Read would bring
    // the records of a different entry.
    FsEntryKeyRef Ref(const FsManager::EntryKey& key) const
    {
        const std::string name = key.fileId == file.fileId  ? "f"
                                 : key.fileId == dir.fileId ? "d"
                                                            : "l";
        return {key.linkId, key.fileId, key.type, name};
    }

    UnixFsPlatformHelperTest()
        : own(MakeAttributes(OwnNode))
        , other(MakeAttributes(OtherNode))
        , helper(own.get())
        , otherHelper(other.get())
    {
        file = world.Create(FsEntry::Type::File, FileId::Root(), "f");
        dir = world.Create(FsEntry::Type::Directory, FileId::Root(), "d");
        link = world.Create(FsEntry::Type::Link, FileId::Root(), "l", "f");
    }

    // Both managers share the store and world.attributes, so a difference in what they see comes
    // from the node id alone.
    std::unique_ptr<FileAttributeManager> MakeAttributes(NodeId node)
    {
        return std::make_unique<FileAttributeManager>(
            &world.store.Store(), std::make_unique<DefaultSystemVisibilityProvider>(),
            world.attributes.get(), std::make_unique<NullDataStreamReader>(),
            std::make_unique<NullDataStreamWriter>(), node);
    }

    // The owner and mode as the reader reads them from the store; each read is made a second
    // time from the records that a lookup of the entry by name brought along, which must agree.
    FsEntry Read(const FsEntryKeyRef& key, const FsPlatformHelperBase& reader)
    {
        FsEntry entry;
        entry.linkId = key.linkId;
        entry.fileId = key.fileId;
        entry.type = key.type;
        // Copied before the first read fills the entry, so the second read starts from the bare
        // key and cannot pass by inheriting the first result.
        FsEntry fromReadAhead = entry;
        world.OnOwner([&] {
            reader.GetUnixPermissions(entry);
            reader.FillPlatformAttributes(entry);
            NamedAttributeRecords readAhead = FsPlatformHelperBase::ReadAheadNames();
            EXPECT_TRUE(world.manager->TryGetEntryInfoByName(
                FileId::Root(), key.name, nullptr, nullptr, nullptr, nullptr, nullptr, &readAhead));
            // Without this flag the records were not brought along, and the second read would
            // prove nothing about the read-ahead path.
            EXPECT_TRUE(readAhead.read);
            reader.GetUnixPermissions(fromReadAhead, &readAhead);
        });
        EXPECT_EQ(fromReadAhead.unixMode, entry.unixMode) << key.name;
        EXPECT_EQ(fromReadAhead.unixUserId, entry.unixUserId) << key.name;
        EXPECT_EQ(fromReadAhead.unixGroupId, entry.unixGroupId) << key.name;
        return entry;
    }

    FsEntry Read(const FsManager::EntryKey& key) { return Read(Ref(key), helper); }

    // The stored value of the attribute as this node sees it, as tuple text; nullopt when absent.
    std::optional<std::string> Stored(const FsManager::EntryKey& key, const char* name,
                                      const FileAttributeManager& attributes)
    {
        // The return type is spelled out because the two returns, nullopt and a string, would not
        // deduce to one type. The text is made inside the lambda since the buffer behind the tuple
        // ends with it.
        return world.OnOwner([&]() -> std::optional<std::string> {
            GetAttrParams params;
            params.name = name;
            MutableBuffer value;
            if (!attributes.GetAttribute(key.linkId, key.fileId, params, &value))
            {
                return std::nullopt;
            }
            return ConstTuple(value.GetMemRange()).ToString();
        });
    }

    std::optional<std::string> Stored(const FsManager::EntryKey& key, const char* name)
    {
        return Stored(key, name, *own);
    }

    // Writes past the helper, so a test can plant values that the setters are not asked to
    // produce, such as an element of the wrong type or a tuple with extra elements.
    void Put(const FsManager::EntryKey& key, const char* name, AttributeVisibility visibility,
             const Tuple& value)
    {
        world.OnOwner([&] {
            SetAttrParams params;
            params.name = name;
            params.visibility = visibility;
            own->SetAttribute(key.linkId, key.fileId, params, value.GetMemRange(), {});
        });
    }

    void SetMode(const FsManager::EntryKey& key, std::uint32_t mode)
    {
        world.OnOwner([&] { helper.SetUnixMode(key.linkId, key.fileId, mode); });
    }

    void SetOwner(const FsManager::EntryKey& key, std::uint32_t user, std::uint32_t group)
    {
        world.OnOwner([&] { helper.SetUnixOwner(key.linkId, key.fileId, {user, group}); });
    }

    std::size_t RecordCount() { return world.Records().size(); }

    // Declaration order matters: the managers are built from the world and the helpers from the
    // managers' raw pointers, so each must be initialised after what it uses.
    FsManagerWorld world{FilespaceVersion::V11};
    std::unique_ptr<FileAttributeManager> own;
    std::unique_ptr<FileAttributeManager> other;
    UnixFsPlatformHelper helper;
    UnixFsPlatformHelper otherHelper;
    FsManager::EntryKey file;
    FsManager::EntryKey dir;
    FsManager::EntryKey link;
    // An entry without an owner record is expected to read as owned by the user and group of the
    // running process, so these are asked for at run time.
    const std::uint32_t uid = static_cast<std::uint32_t>(getuid());
    const std::uint32_t gid = static_cast<std::uint32_t>(getgid());
};

// The expected modes carry the file type bits as well as the permissions: 0100644 is a regular
// file (0100000) with 0644, 040755 a directory with 0755 and 0120777 a link with 0777.
TEST_F(UnixFsPlatformHelperTest, AnEntryWithoutAttributesHasTheDefaultsOfItsKind)
{
    const struct
    {
        const FsManager::EntryKey* key;
        std::uint32_t mode;
    } cases[] = {{&file, 0100644}, {&dir, 040755}, {&link, 0120777}};
    for (const auto& [key, mode] : cases)
    {
        const FsEntry entry = Read(*key);
        EXPECT_EQ(entry.unixMode, mode);
        EXPECT_EQ(entry.unixUserId, uid);
        EXPECT_EQ(entry.unixGroupId, gid);
    }
    // The store still holds a plain file; only the type in the reference changes. The default
    // therefore follows the type of the entry passed in, and a data stream gets 0777 without type
    // bits.
    FsEntryKeyRef stream = Ref(file);
    stream.type = FsEntry::Type::DataStream;
    EXPECT_EQ(Read(stream, helper).unixMode, 0777u);
    EXPECT_EQ(FsPlatformHelperBase::DefaultMode(FsEntry::Type{}), 0777u);
}

TEST_F(UnixFsPlatformHelperTest, ModeIsStoredOnlyWhenItDiffersFromTheDefault)
{
    // Counted after the constructor has made the three entries, so the later counts are relative
    // to them.
    const std::size_t bare = RecordCount();
    SetMode(file, 0100644);
    EXPECT_EQ(RecordCount(), bare) << "the default mode is not stored";

    SetMode(file, 0100600);
    EXPECT_EQ(RecordCount(), bare + 1);
    // The mode is stored as a decimal number with its type bits: octal 0100600 is 32768 + 384 =
    // 33152.
    EXPECT_EQ(Stored(file, FsPlatformHelperBase::ModeAttribute), "(33152)");
    EXPECT_EQ(Read(file).unixMode, 0100600u);
    EXPECT_EQ(Read(Ref(file), otherHelper).unixMode, 0100600u) << "the mode is shared";

    // Whole records are compared rather than their number, which would stay the same if a value
    // were replaced.
    const auto records = world.Records();
    SetMode(file, 0100600);
    EXPECT_EQ(world.Records(), records) << "the same mode again writes nothing";

    // A missing record stands for the default, so going back to it deletes the record instead of
    // storing 0100644.
    SetMode(file, 0100644);
    EXPECT_EQ(Stored(file, FsPlatformHelperBase::ModeAttribute), std::nullopt);
    EXPECT_EQ(RecordCount(), bare);

    // Further elements stay: going back to the default then rewrites element 0 only.
    Put(dir, FsPlatformHelperBase::ModeAttribute, AttributeVisibilityValues::UserNamespace,
        MakeTuple(std::uint32_t{040700}, std::string("kept")));
    // Deleting the record would lose "kept", so here the default is written out: octal 040755 is
    // 16384 + 493 = 16877.
    SetMode(dir, 040755);
    EXPECT_EQ(Stored(dir, FsPlatformHelperBase::ModeAttribute), "(16877, \"kept\")");
    EXPECT_EQ(Read(dir).unixMode, 040755u);
}

TEST_F(UnixFsPlatformHelperTest, AStoredModeOfAnotherTypeFallsBackToTheDefault)
{
    Put(file, FsPlatformHelperBase::ModeAttribute, AttributeVisibilityValues::UserNamespace,
        MakeTuple(std::string("x")));
    EXPECT_EQ(Read(file).unixMode, 0100644u);
    // An empty tuple has no element 0 at all, a separate case from an element of the wrong type.
    Put(file, FsPlatformHelperBase::ModeAttribute, AttributeVisibilityValues::UserNamespace,
        Tuple());
    EXPECT_EQ(Read(file).unixMode, 0100644u);
}

TEST_F(UnixFsPlatformHelperTest, OwnerIsPrivateToTheNodeThatWroteIt)
{
    const auto records = world.Records();
    // With both values left alone and nothing stored there is nothing to write, so no record may
    // appear.
    SetOwner(file, Keep, Keep);
    EXPECT_EQ(world.Records(), records);
    SetOwner(file, uid, gid);
    EXPECT_EQ(world.Records(), records) << "the local user is not stored";

    SetOwner(file, 1001, Keep);
    EXPECT_EQ(Stored(file, FsPlatformHelperBase::OwnerAttribute), "(1001, 4294967295)");
    FsEntry entry = Read(file);
    EXPECT_EQ(entry.unixUserId, 1001u);
    EXPECT_EQ(entry.unixGroupId, gid);

    const FsEntry seenElsewhere = Read(Ref(file), otherHelper);
    EXPECT_EQ(seenElsewhere.unixUserId, uid);
    EXPECT_EQ(seenElsewhere.unixGroupId, gid);
    // Read through the other manager the attribute is absent, so the other helper's defaults come
    // from a record it cannot see.
    EXPECT_EQ(Stored(file, FsPlatformHelperBase::OwnerAttribute, *other), std::nullopt);

    // Keep now takes the stored user: (1001, 4294967295) becomes 1001 with 2002, and the earlier
    // user must survive.
    SetOwner(file, Keep, 2002);
    entry = Read(file);
    EXPECT_EQ(entry.unixUserId, 1001u);
    EXPECT_EQ(entry.unixGroupId, 2002u);

    // Back to the local user: a two-element tuple goes away.
    SetOwner(file, uid, gid);
    EXPECT_EQ(Stored(file, FsPlatformHelperBase::OwnerAttribute), std::nullopt);
    EXPECT_EQ(Read(file).unixUserId, uid);
}

// Two owner records and one shared mode record lie on the same file. Both the direct read and the
// read-ahead one must pick the record of the reading node and still find the mode.
TEST_F(UnixFsPlatformHelperTest, EachNodeReadsItsOwnOfSeveralOwnerRecords)
{
    SetOwner(file, 1001, 2002);
    world.OnOwner([&] { otherHelper.SetUnixOwner(file.linkId, file.fileId, {3003, 4004}); });
    SetMode(file, 0100600);

    const FsEntry mine = Read(file);
    EXPECT_EQ(mine.unixUserId, 1001u);
    EXPECT_EQ(mine.unixGroupId, 2002u);
    EXPECT_EQ(mine.unixMode, 0100600u);
    const FsEntry theirs = Read(Ref(file), otherHelper);
    EXPECT_EQ(theirs.unixUserId, 3003u);
    EXPECT_EQ(theirs.unixGroupId, 4004u);
    EXPECT_EQ(theirs.unixMode, 0100600u);
}

// The third element forbids deleting the tuple, so the first two are replaced by empty elements
// and "extra" stays. Empty elements then read as the process's own user and group.
TEST_F(UnixFsPlatformHelperTest, BackToTheLocalUserMarksAWiderTupleNotSet)
{
    Put(file, FsPlatformHelperBase::OwnerAttribute, AttributeVisibilityValues::OwnNode,
        MakeTuple(std::uint32_t{1001}, std::uint32_t{2002}, std::string("extra")));
    SetOwner(file, uid, gid);
    EXPECT_EQ(Stored(file, FsPlatformHelperBase::OwnerAttribute),
              "(" + TupleElement::Empty().ToString() + ", " + TupleElement::Empty().ToString() +
                  ", \"extra\")");
    const FsEntry entry = Read(file);
    EXPECT_EQ(entry.unixUserId, uid);
    EXPECT_EQ(entry.unixGroupId, gid);

    // A "not set" owner counts as absent: setting a user writes over the marks.
    SetOwner(file, 1001, Keep);
    // The group was marked empty, so Keep finds no value to carry over and 4294967295 is stored,
    // as on a file without an owner record.
    EXPECT_EQ(Stored(file, FsPlatformHelperBase::OwnerAttribute), "(1001, 4294967295, \"extra\")");
}

} // namespace UnixFsPlatformHelperTestLocal
