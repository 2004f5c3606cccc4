#include "Metadata/DirReader.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/LogCapture.h"
#include "Common/ThrownMessage.h"
#include "Crypto/AESCrypto.h"
#include "Crypto/CryptoException.h"
#include "MetaStore/MetaStoreClient/ClientMetaStoreActor.h"
#include "Metadata/DataStream/NullDataStreamReader.h"
#include "Metadata/FileSystemInternalTable.h"
#include "Metadata/FileSystemManagerTestSupport.h"
#include "Metadata/FileSystemStoredProcs.h"
#include "Metadata/FsCryptoContext.h"
#include "Metadata/KvHelpers/FileAttributeKvHelperWrapper.h"
#include "Metadata/KvHelpers/FileMetadataKvHelper.h"
#include "Metadata/KvHelpers/NameIv.h"
#include "Metadata/KvHelpers/NodeFwdBase.h"
#include "Metadata/ManagerStoreTestSupport.h"
#include "Metadata/MetadataTestSupport.h"
#include "Metadata/RawFileSystemManager.h"
#include "Metadata/TestCryptoContext.h"
#include "Metadata/V4/DirReader.h"

#include <boost/uuid/uuid.hpp>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace DirReaderTestLocal {

using namespace MetadataTest;

namespace {

using Type = FsEntry::Type;

constexpr NodeId OwnNode{1u};
constexpr NodeId OtherNode{2u};
constexpr std::uint32_t ProcessMark = 0xFFFFFFFF;

FileMetadata Metadata(std::uint64_t size)
{
    return FileMetadata{size, 1000 + size, 2000 + size, {}};
}

// The plain attribute values that carry a mode and an owner: an encoded tuple each.
std::string ModeValue(std::uint32_t mode)
{
    const Tuple value = MakeTuple(mode);
    return std::string(value.GetData(), value.GetSize());
}

std::string OwnerValue(std::uint32_t user, std::uint32_t group)
{
    const Tuple value = MakeTuple(user, group);
    return std::string(value.GetData(), value.GetSize());
}

// What an entry is written with, besides its name and type.
struct EntryShape
{
    // The global metadata record; none writes no metadata record at all.
    std::optional<FileMetadata> global = Metadata(7);
    // Local metadata records by node.
    std::map<NodeId, FileMetadata> local;
    // Extended attributes: name, visibility and plain value bytes.
    struct Attribute
    {
        std::string name;
        AttributeVisibility visibility;
        std::string plain;
    };
    std::vector<Attribute> attributes;
    // The stored name is the encryption of this text instead of the name.
    std::optional<std::string> storedName;
    // The global metadata value written as it is, in place of `global`.
    std::optional<Tuple> rawGlobal;
};

struct Keys
{
    SecureString fwd;
    SecureString bwd;
};

// The client store of node 1 (in memory or on LMDB) with the file-system procedures, the real
// key chain behind a crypto context with a share of the root, and a writer of entries as the
// file-system manager writes them: the name HMAC under the parent's forward key, the name and
// the keys encrypted under the name IV, from version 11 a link id apart from the file id.
class DirWorld
{
public:
    explicit DirWorld(bool lmdb)
        : store(FilespaceVersion::V11, lmdb ? OpenLmdb(folder.Path()) : nullptr, true, OwnNode)
        , raw(store.Store(), store.Helper())
        , metadataHelper(store.helper)
    {
        keys[FileId::Root()] = Keys{crypto.GenerateKey(), crypto.GenerateKey()};
        ShareAccess root;
        root.id = FileId::Root();
        root.access.key = keys[FileId::Root()].fwd;
        root.access.bwdKey = keys[FileId::Root()].bwd;
        root.access.permissions = Permissions{Permissions::Full};
        context = std::make_unique<FsCryptoContext>(std::vector<ShareAccess>{root},
                                                    std::make_unique<AESCrypto>(), 10000);
        context->SetRawFileSystemManager(&raw);
        attributeHelper = std::make_unique<FileAttributeKvHelperWrapper>(
            context.get(), std::make_unique<NullDataStreamReader>());
        store.client.OnActor([this](ClientMetaStoreActor& actor) {
            FileSystemStoredProcs::Register(actor, store.helper, OwnNode, false);
        });
        reader = MakeReader(context.get());
    }

    std::unique_ptr<DirReaderBase> MakeReader(FsCryptoContextBase* cryptoContext)
    {
        return CreateDirReader(-1, OwnNode, cryptoContext, &metadataHelper, attributeHelper.get(),
                               &fileSystem, &raw, store.helper.get(), store.client.actor);
    }

    // A new entry under parent (a link id); returns its link id. Its file id is the link id's
    // counter plus 1000.
    LinkId Add(const LinkId& parent, const std::string& name, Type type,
               const EntryShape& shape = {})
    {
        const LinkId link(NodeId(1u), ++counter);
        const FileId file(NodeId(1u), 1000 + counter);
        Keys own{crypto.GenerateKey(), {}};
        own.bwd = type == Type::Directory ? crypto.GenerateKey() : own.fwd;
        keys[link] = own;
        fileIds[link] = file;
        const Keys& up = keys.at(parent);
        const MutableBuffer hmac = crypto.HashText(name, Text(up.fwd));
        const std::string iv = MakeNameIv(hmac.GetMemRange());
        const auto seal = [&](const SecureString& plain, const SecureString& key) {
            return crypto.EncryptSecure(plain, AESCryptoKey{key, iv}).ciphertext;
        };
        const MutableBuffer encryptedName =
            crypto.EncryptString(shape.storedName.value_or(name), AESCryptoKey{own.bwd, iv})
                .ciphertext;
        const MutableBuffer fwdKey = seal(own.fwd, up.fwd);
        const MutableBuffer bwdKey = seal(own.bwd, own.fwd);
        const MutableBuffer chainKey = seal(up.bwd, own.bwd);
        std::optional<MemRange> bwdElement;
        if (type == Type::Directory)
        {
            bwdElement = bwdKey.GetMemRange();
        }
        const Tuple fwdValue = store.Helper().GetFwdHelper().MakeValue(FwdValueParams(
            encryptedName.GetMemRange(), link, file, static_cast<std::uint8_t>(type),
            fwdKey.GetMemRange(), bwdElement, chainKey.GetMemRange(), MemRange(), false));
        const Tuple fwdKeyTuple = NodeKvHelper::FwdBase::MakeKey(parent, hmac.GetMemRange());

        store.OnOwner([&] {
            // The forward record first: the attribute key comes from the backward record that
            // the store derives from it.
            auto batch = store.Store().CreateWriteBatch();
            batch->Put(fwdKeyTuple, fwdValue);
            store.Store().Commit(batch);

            batch = store.Store().CreateWriteBatch();
            if (shape.rawGlobal)
            {
                batch->Put(metadataHelper.MakeGlobalMetadataKey(file), *shape.rawGlobal);
            }
            else if (shape.global)
            {
                batch->Put(metadataHelper.MakeGlobalMetadataKey(file),
                           metadataHelper.MakeMetadataValue(*shape.global));
            }
            for (const auto& [node, metadata] : shape.local)
            {
                batch->Put(metadataHelper.MakeLocalMetadataKey(node, file),
                           metadataHelper.MakeMetadataValue(metadata));
            }
            for (const EntryShape::Attribute& attribute : shape.attributes)
            {
                batch->Put(attributeHelper->MakeAttributeKey(
                               FsEntryAttribute{file, attribute.name, attribute.visibility}),
                           attributeHelper->MakeAttributeValue(link, Bytes(attribute.plain)));
            }
            store.Store().Commit(batch);
        });
        return link;
    }

    ReadDirResult Page(const LinkId& directory, const Tuple& cursor, std::uint64_t maxEntries,
                       DirReaderBase* with = nullptr)
    {
        DirReaderBase& used = with != nullptr ? *with : *reader;
        return store.OnOwner([&] { return used.ReadDirPartial(directory, cursor, maxEntries); });
    }

    DirListing Whole(const LinkId& directory, DirReaderBase* with = nullptr)
    {
        DirReaderBase& used = with != nullptr ? *with : *reader;
        return store.OnOwner([&] { return used.ReadDir(directory); });
    }

    static std::string Text(const SecureString& key) { return std::string(key.data(), key.size()); }

    ScopedKeyStackVersion keyStack{KeyStackVersion::V3};
    ScopedFilespaceVersion filespace{FilespaceVersion::V11};
    ScopedTempFolder folder;
    AESCrypto crypto;
    ManagerStore store;
    RawFileSystemManager raw;
    FileMetadataKvHelper metadataHelper;
    FileSystemInternalTable fileSystem;
    std::unique_ptr<FsCryptoContext> context;
    std::unique_ptr<FileAttributeKvHelperWrapper> attributeHelper;
    std::unique_ptr<DirReaderBase> reader;
    std::map<LinkId, Keys> keys;
    std::map<LinkId, FileId> fileIds;
    std::uint64_t counter = 100;
};

std::vector<std::string> Names(const std::vector<FsEntry>& entries)
{
    std::vector<std::string> names;
    for (const FsEntry& entry : entries)
    {
        names.push_back(entry.name);
    }
    return names;
}

std::uint64_t Owner(std::uint64_t user, std::uint64_t group)
{
    return (group << 32) | user;
}

const std::uint64_t ProcessOwner = Owner(getuid(), getgid());

class DirReaderBackendTest : public ::testing::TestWithParam<bool>
{};

INSTANTIATE_TEST_SUITE_P(Backends, DirReaderBackendTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Lmdb" : "Memory"; });

TEST_P(DirReaderBackendTest, PagesOfTwoMakeUpTheOnePageOfFiveInNameHmacOrder)
{
    DirWorld world(GetParam());
    const LinkId dir = world.Add(FileId::Root(), "dir", Type::Directory);
    std::vector<std::pair<std::string, std::string>> byHmac;
    for (int i = 0; i < 5; ++i)
    {
        const std::string name = "file " + std::to_string(i);
        EntryShape shape;
        shape.global = Metadata(10 + i);
        world.Add(dir, name, Type::File, shape);
        const MutableBuffer hmac =
            world.crypto.HashText(name, DirWorld::Text(world.keys.at(dir).fwd));
        byHmac.emplace_back(std::string(hmac.GetBegin(), hmac.GetSize()), name);
    }
    std::sort(byHmac.begin(), byHmac.end());
    std::vector<std::string> expected;
    for (const auto& [hmac, name] : byHmac)
    {
        expected.push_back(name);
    }

    const ReadDirResult whole = world.Page(dir, Tuple(), 5);
    EXPECT_EQ(Names(whole.entries), expected);
    EXPECT_TRUE(whole.cursor.IsEmpty());

    std::vector<FsEntry> paged;
    std::vector<std::size_t> sizes;
    Tuple cursor;
    do
    {
        ReadDirResult page = world.Page(dir, cursor, 2);
        sizes.push_back(page.entries.size());
        paged.insert(paged.end(), page.entries.begin(), page.entries.end());
        cursor = page.cursor;
    } while (!cursor.IsEmpty() && sizes.size() < 10);
    EXPECT_EQ(sizes, (std::vector<std::size_t>{2, 2, 1}));
    EXPECT_EQ(Names(paged), expected);

    ASSERT_EQ(paged.size(), whole.entries.size());
    for (std::size_t i = 0; i < paged.size(); ++i)
    {
        const FsEntry& entry = paged[i];
        SCOPED_TRACE(entry.name);
        EXPECT_EQ(entry.linkId, whole.entries[i].linkId);
        EXPECT_EQ(entry.fileId, world.fileIds.at(entry.linkId));
        EXPECT_NE(entry.fileId, entry.linkId);
        EXPECT_EQ(entry.type, Type::File);
        EXPECT_EQ(entry.snapshotId, -1);
        const FileMetadata expectedMetadata = Metadata(10 + (entry.name.back() - '0'));
        EXPECT_EQ(entry.size, expectedMetadata.size);
        EXPECT_EQ(entry.creationTime, expectedMetadata.creationTime);
        EXPECT_EQ(entry.updateTime, expectedMetadata.updateTime);
        EXPECT_FALSE(entry.isRoot);
        EXPECT_FALSE(entry.isShare);
    }

    const ReadDirResult empty = world.Page(world.Add(dir, "empty", Type::Directory), Tuple(), 2);
    EXPECT_TRUE(empty.entries.empty());
    EXPECT_TRUE(empty.cursor.IsEmpty());
}

// Entries whose metadata only the file system knows are completed by asking it in id order, while
// the listing keeps the names' hash order and each entry its own answer; one the file system does
// not know is left out without moving any other entry's answer.
TEST_P(DirReaderBackendTest, AnEntryCompletedFromTheFileSystemKeepsItsPlaceAndItsOwnAnswer)
{
    DirWorld world(GetParam());
    const LinkId dir = world.Add(FileId::Root(), "dir", Type::Directory);
    EntryShape unrecorded;
    unrecorded.global.reset();
    std::vector<std::pair<std::string, std::string>> byHmac;
    std::map<std::string, std::uint64_t> sizes;
    std::vector<FileId> unrecordedIds;
    for (int i = 0; i < 12; ++i)
    {
        const std::string name = "entry " + std::to_string(i);
        const bool recorded = i % 4 == 0;
        EntryShape shape;
        shape.global = Metadata(100 + i);
        const LinkId link = world.Add(dir, name, Type::File, recorded ? shape : unrecorded);
        if (!recorded)
        {
            unrecordedIds.push_back(world.fileIds.at(link));
        }
        if (i == 3 || i == 10)
        {
            continue; // known to nobody
        }
        if (!recorded)
        {
            world.fileSystem.files[world.fileIds.at(link)] = Metadata(200 + i);
        }
        sizes[name] = Metadata(recorded ? 100 + i : 200 + i).size;
        const MutableBuffer hmac =
            world.crypto.HashText(name, DirWorld::Text(world.keys.at(dir).fwd));
        byHmac.emplace_back(std::string(hmac.GetBegin(), hmac.GetSize()), name);
    }
    std::sort(byHmac.begin(), byHmac.end());
    std::vector<std::string> expected;
    for (const auto& [hmac, name] : byHmac)
    {
        expected.push_back(name);
    }
    std::sort(unrecordedIds.begin(), unrecordedIds.end());

    world.fileSystem.asked.clear();
    const ReadDirResult whole = world.Page(dir, Tuple(), ProcParams::Unlimited);
    EXPECT_EQ(Names(whole.entries), expected);
    EXPECT_TRUE(whole.cursor.IsEmpty());
    for (const FsEntry& entry : whole.entries)
    {
        EXPECT_EQ(entry.size, sizes.at(entry.name)) << entry.name;
        EXPECT_EQ(entry.fileId, world.fileIds.at(entry.linkId)) << entry.name;
    }
    EXPECT_EQ(world.fileSystem.asked, unrecordedIds);

    // A page that ends before the directory does still goes on from where it ended.
    const ReadDirResult first = world.Page(dir, Tuple(), 5);
    const ReadDirResult rest = world.Page(dir, first.cursor, ProcParams::Unlimited);
    std::vector<std::string> paged = Names(first.entries);
    for (const std::string& name : Names(rest.entries))
    {
        paged.push_back(name);
    }
    EXPECT_EQ(paged, expected);
    EXPECT_TRUE(rest.cursor.IsEmpty());
}

TEST(DirReaderTest, ThisNodesLocalMetadataOverTheGlobalRecord)
{
    DirWorld world(false);
    EntryShape shape;
    shape.global = Metadata(10);
    shape.local = {{OwnNode, Metadata(20)}, {OtherNode, Metadata(30)}};
    world.Add(FileId::Root(), "local", Type::File, shape);
    shape.local = {{OtherNode, Metadata(30)}};
    world.Add(FileId::Root(), "global", Type::File, shape);

    const ReadDirResult page = world.Page(FileId::Root(), Tuple(), 10);
    std::map<std::string, std::uint64_t> sizes;
    for (const FsEntry& entry : page.entries)
    {
        sizes[entry.name] = entry.size;
    }
    EXPECT_EQ(sizes, (std::map<std::string, std::uint64_t>{{"local", 20}, {"global", 10}}));
}

TEST(DirReaderTest, OwnerAndModeFromTheirAttributesElseByTypeAndTheProcess)
{
    struct Case
    {
        std::string name;
        Type type;
        std::vector<EntryShape::Attribute> attributes;
        std::uint32_t mode;
        std::uint64_t owner;
    };
    const std::string ownMode = ModeValue(0100600);
    const std::string owner = OwnerValue(500, 20);
    const std::string markedOwner = OwnerValue(ProcessMark, 20);
    const std::vector<Case> cases = {
        {"file", Type::File, {}, 0100644, ProcessOwner},
        {"directory", Type::Directory, {}, 040755, ProcessOwner},
        {"link", Type::Link, {}, 0120777, ProcessOwner},
        {"stream", Type::DataStream, {}, 0777, ProcessOwner},
        {"mode only", Type::File, {{"$zr.g", -2, ownMode}}, 0100600, ProcessOwner},
        {"owner only", Type::Directory, {{"$zr.c", 1, owner}}, 040755, Owner(500, 20)},
        {"both",
         Type::File,
         {{"$zr.c", 1, owner}, {"$zr.g", -2, ownMode}},
         0100600,
         Owner(500, 20)},
        {"process user", Type::File, {{"$zr.c", 1, markedOwner}}, 0100644, Owner(getuid(), 20)},
        {"another node's owner", Type::File, {{"$zr.c", 2, owner}}, 0100644, ProcessOwner},
    };
    DirWorld world(false);
    for (const Case& item : cases)
    {
        EntryShape shape;
        shape.attributes = item.attributes;
        world.Add(FileId::Root(), item.name, item.type, shape);
    }
    const ReadDirResult page = world.Page(FileId::Root(), Tuple(), 100);
    ASSERT_EQ(page.entries.size(), cases.size());
    for (const Case& item : cases)
    {
        SCOPED_TRACE(item.name);
        const auto entry =
            std::find_if(page.entries.begin(), page.entries.end(),
                         [&](const FsEntry& read) { return read.name == item.name; });
        ASSERT_NE(entry, page.entries.end());
        EXPECT_EQ(entry->type, item.type);
        EXPECT_EQ(entry->unixMode, item.mode);
        EXPECT_EQ(Owner(entry->unixUserId, entry->unixGroupId), item.owner);
        EXPECT_TRUE(entry->attributes.empty());
    }
}

TEST(DirReaderTest, ExtendedAttributesThatThisNodeSeesComeDecryptedInNameOrder)
{
    DirWorld world(false);
    EntryShape shape;
    shape.attributes = {{"colour", -1, "blue"},
                        {"mine", 1, "of node 1"},
                        {"theirs", 2, "of node 2"},
                        {"empty", -1, ""},
                        {"$zr.g", -2, ModeValue(0100640)}};
    world.Add(FileId::Root(), "tagged", Type::File, shape);

    const ReadDirResult page = world.Page(FileId::Root(), Tuple(), 10);
    ASSERT_EQ(page.entries.size(), 1u);
    EXPECT_EQ(
        page.entries[0].attributes,
        (std::vector<FsEntry::Attrib>{{"colour", "blue"}, {"empty", ""}, {"mine", "of node 1"}}));
    EXPECT_EQ(page.entries[0].unixMode, 0100640u);
}

TEST(DirReaderTest, ARowWithBrokenMetadataIsLeftOutForAFileAndFailsThePageForADirectory)
{
    DirWorld world(false);
    const LinkId dir = world.Add(FileId::Root(), "dir", Type::Directory);
    world.Add(dir, "good", Type::File);
    EntryShape broken;
    broken.rawGlobal = MakeAdaptiveTuple(TupleElement::Empty());
    const LinkId brokenFile = world.Add(dir, "secret broken name", Type::File, broken);
    world.Add(dir, "also good", Type::File);

    LogCapture capture("Metadata.DirReader");
    const ReadDirResult page = world.Page(dir, Tuple(), 10);
    std::vector<std::string> names = Names(page.entries);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"also good", "good"}));
    EXPECT_TRUE(capture.Contains(LogLevel::Warning, "Skipping dir entry in dir " + dir.ToString()));
    EXPECT_TRUE(capture.Contains(LogLevel::Error,
                                 "Broken metadata value for entry " + brokenFile.ToString()));
    for (const LogCapture::Record& record : capture.GetRecords())
    {
        if (record.level != LogLevel::Trace)
        {
            EXPECT_EQ(record.text.find("secret"), std::string::npos) << record.text;
        }
    }

    world.Add(dir, "broken directory", Type::Directory, broken);
    EXPECT_THROW(world.Page(dir, Tuple(), 10), std::out_of_range);
}

// An entry without a metadata record in the store (an in-memory filespace keeps its files'
// metadata in the file store alone) takes its size and times from the file system; one that the
// file system does not know either is left out but still counts against the page. Rows with a
// record never ask the file system.
TEST(DirReaderTest, AnEntryWithoutAMetadataRecordTakesItsMetadataFromTheFileSystem)
{
    DirWorld world(false);
    const LinkId dir = world.Add(FileId::Root(), "dir", Type::Directory);
    EntryShape unrecorded;
    unrecorded.global.reset();
    const LinkId inFileStore = world.Add(dir, "in file store", Type::File, unrecorded);
    world.Add(dir, "nowhere", Type::File, unrecorded);
    world.Add(dir, "recorded", Type::File);
    world.fileSystem.files[world.fileIds.at(inFileStore)] = Metadata(42);
    world.fileSystem.questions = 0;

    const ReadDirResult whole = world.Page(dir, Tuple(), 10);
    std::map<std::string, std::uint64_t> sizes;
    for (const FsEntry& entry : whole.entries)
    {
        sizes[entry.name] = entry.size;
        if (entry.linkId == inFileStore)
        {
            EXPECT_EQ(entry.creationTime, 1042u);
            EXPECT_EQ(entry.updateTime, 2042u);
        }
    }
    EXPECT_EQ(sizes,
              (std::map<std::string, std::uint64_t>{{"in file store", 42}, {"recorded", 7}}));
    EXPECT_TRUE(whole.cursor.IsEmpty());
    EXPECT_EQ(world.fileSystem.questions, 2u);

    // Page by page every known entry comes once; the page of the unknown one comes back empty
    // with a cursor that goes on.
    std::vector<std::string> paged;
    std::size_t emptyPages = 0;
    Tuple cursor;
    int pages = 0;
    do
    {
        const ReadDirResult page = world.Page(dir, cursor, 1);
        emptyPages += page.entries.empty() ? 1 : 0;
        for (const FsEntry& entry : page.entries)
        {
            paged.push_back(entry.name);
        }
        cursor = page.cursor;
    } while (!cursor.IsEmpty() && ++pages < 10);
    std::sort(paged.begin(), paged.end());
    EXPECT_EQ(paged, (std::vector<std::string>{"in file store", "recorded"}));
    EXPECT_EQ(emptyPages, 1u);
}

TEST(DirReaderTest, ANameThatDoesNotHashBackToItsKeyIsLeftOutOfThePageAndEmptyInTheListing)
{
    DirWorld world(false);
    const LinkId kept = world.Add(FileId::Root(), "kept", Type::File);
    EntryShape swapped;
    swapped.storedName = "swapped secret";
    const LinkId forged = world.Add(FileId::Root(), "forged", Type::File, swapped);

    LogCapture capture("Metadata.DirReader");
    const ReadDirResult page = world.Page(FileId::Root(), Tuple(), 10);
    EXPECT_EQ(Names(page.entries), std::vector<std::string>{"kept"});
    EXPECT_TRUE(
        capture.Contains(LogLevel::Warning, "HMAC mismatch for entry " + forged.ToString()));

    const DirListing listing = world.Whole(FileId::Root());
    std::map<LinkId, std::string> names;
    for (const DirListingItem& item : listing.entries)
    {
        names[item.entry.linkId] = item.entry.name;
    }
    EXPECT_EQ(names, (std::map<LinkId, std::string>{{kept, "kept"}, {forged, ""}}));
    for (const LogCapture::Record& record : capture.GetRecords())
    {
        EXPECT_EQ(record.text.find("secret"), std::string::npos) << record.text;
    }
}

TEST(DirReaderTest, ARowWhoseNameNoKeyDecryptsIsLeftOutAndLoggedWithoutItsValue)
{
    DirWorld world(false);
    const LinkId opened = world.Add(FileId::Root(), "opened", Type::File);
    const LinkId closed = world.Add(FileId::Root(), "closed", Type::File);

    // A context whose chain has no key for one entry: the decryption refuses the empty key.
    TestCryptoContext keys;
    keys.fwdKeys[FileId::Root()] = world.keys.at(FileId::Root()).fwd;
    keys.bwdKeys[opened] = world.keys.at(opened).bwd;
    keys.bwdKeys[closed] = SecureString();
    const auto reader = world.MakeReader(&keys);

    LogCapture capture("Metadata.DirReader");
    const ReadDirResult page = world.Page(FileId::Root(), Tuple(), 10, reader.get());
    EXPECT_EQ(Names(page.entries), std::vector<std::string>{"opened"});
    const auto records = capture.GetRecords();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, LogLevel::Debug);
    EXPECT_EQ(records[0].text.find("Failed to decrypt entry in dir " + FileId::Root().ToString()),
              0u);
    EXPECT_NE(records[0].text.find("Cannot find a crypto key that decrypts"), std::string::npos);
    EXPECT_EQ(records[0].text.find("(("), std::string::npos) << "the row value is left out";
}

TEST(DirReaderTest, TheWholeListingTakesNamesKeysAndTheFileSystemsOwnSizes)
{
    DirWorld world(true);
    const LinkId dir = world.Add(FileId::Root(), "dir", Type::Directory);
    const LinkId file = world.Add(dir, "file", Type::File);
    const LinkId sub = world.Add(dir, "sub", Type::Directory);
    world.fileSystem.files[world.fileIds.at(file)] = Metadata(42);

    const DirListing listing = world.Whole(dir);
    ASSERT_EQ(listing.entries.size(), 2u);
    for (const DirListingItem& item : listing.entries)
    {
        const FsEntry& entry = item.entry;
        SCOPED_TRACE(entry.name);
        const bool isFile = entry.linkId == file;
        EXPECT_EQ(entry.name, isFile ? "file" : "sub");
        EXPECT_EQ(entry.linkId, isFile ? file : sub);
        EXPECT_EQ(entry.fileId, world.fileIds.at(entry.linkId));
        EXPECT_EQ(entry.type, isFile ? Type::File : Type::Directory);
        EXPECT_EQ(entry.snapshotId, -1);
        EXPECT_EQ(entry.unixUserId, FsEntry::NoUnixId);
        EXPECT_EQ(entry.unixGroupId, FsEntry::NoUnixId);
        EXPECT_EQ(entry.unixMode, 0u);
        EXPECT_EQ(entry.size, isFile ? 42u : 0u);
        EXPECT_EQ(entry.updateTime, isFile ? 2042u : 0u);
        EXPECT_EQ(DirWorld::Text(item.key), DirWorld::Text(world.keys.at(entry.linkId).fwd));
    }

    // Without a crypto context the names stay as stored and no key is had.
    const auto plain = world.MakeReader(nullptr);
    const DirListing stored = world.Whole(dir, plain.get());
    ASSERT_EQ(stored.entries.size(), 2u);
    for (const DirListingItem& item : stored.entries)
    {
        EXPECT_NE(item.entry.name, "file");
        EXPECT_NE(item.entry.name, "sub");
        EXPECT_EQ(item.entry.name.size(), item.entry.linkId == file ? 4u : 3u);
        EXPECT_TRUE(item.key.empty());
    }
}

TEST(DirReaderTest, AListingOfADirectoryTheKeyChainsDoNotKnowIsEmpty)
{
    DirWorld world(false);
    const LinkId dir = world.Add(FileId::Root(), "dir", Type::Directory);
    world.Add(dir, "file", Type::File);

    // A context that knows no key answers InvalidKeyException for the directory.
    TestCryptoContext unknowing;
    const auto reader = world.MakeReader(&unknowing);
    EXPECT_TRUE(world.Whole(dir, reader.get()).entries.empty());
    EXPECT_EQ(world.Whole(dir).entries.size(), 1u);
}

TEST(DirReaderTest, ACursorFromAnotherDirectoryAndAZeroLimitAreRefusedAndLoseNothing)
{
    DirWorld world(false);
    const LinkId first = world.Add(FileId::Root(), "first", Type::Directory);
    const LinkId second = world.Add(FileId::Root(), "second", Type::Directory);
    for (const char* name : {"a", "b", "c"})
    {
        world.Add(first, name, Type::File);
        world.Add(second, name, Type::File);
    }
    const Tuple foreign = world.Page(second, Tuple(), 1).cursor;
    ASSERT_FALSE(foreign.IsEmpty());

    EXPECT_THROW(world.Page(first, foreign, 2), InvalidArgumentException);
    EXPECT_THROW(world.Page(first, Tuple(), 0), InvalidArgumentException);
    EXPECT_EQ(world.Page(first, Tuple(), 10).entries.size(), 3u);
}

// Entries made by the file-system manager's creation read back by name, type and ids, in
// the versions with one key chain, with one id per entry and with separate link ids.
TEST(DirReaderTest, EntriesCreatedByTheFileSystemManagerListByTheirNames)
{
    for (const FilespaceVersion version :
         {FilespaceVersion::V4, FilespaceVersion::V10, FilespaceVersion::V11})
    {
        SCOPED_TRACE(version.ToString());
        ScopedKeyStackVersion keyStack{KeyStackVersion::V3};
        ScopedFilespaceVersion filespace{version};
        FsManagerWorld world(version);
        const FileMetadataKvHelper metadataHelper(world.store.helper);
        const FileAttributeKvHelperWrapper attributeHelper(
            world.context.get(), std::make_unique<NullDataStreamReader>());
        FileSystemInternalTable fileSystem;
        const auto reader = CreateDirReader(
            -1, world.store.client.node, world.context.get(), &metadataHelper, &attributeHelper,
            &fileSystem, world.raw.get(), world.store.helper.get(), world.store.client.actor);

        const FsManager::EntryKey dir = world.Create(Type::Directory, FileId::Root(), "docs");
        std::map<std::string, FsManager::EntryKey> created;
        created["a.txt"] = world.Create(Type::File, dir.linkId, "a.txt");
        created["sub"] = world.Create(Type::Directory, dir.linkId, "sub");
        created["link"] = world.Create(Type::Link, dir.linkId, "link", "a.txt");
        world.OnOwner([&] {
            const auto batch = world.store.Store().CreateWriteBatch();
            for (const auto& [name, entry] : created)
            {
                batch->Put(metadataHelper.MakeGlobalMetadataKey(entry.fileId),
                           metadataHelper.MakeMetadataValue(Metadata(name.size())));
            }
            world.store.Store().Commit(batch);
        });

        const ReadDirResult page =
            world.OnOwner([&] { return reader->ReadDirPartial(dir.linkId, Tuple(), 10); });
        const DirListing listing = world.OnOwner([&] { return reader->ReadDir(dir.linkId); });
        ASSERT_EQ(page.entries.size(), created.size());
        ASSERT_EQ(listing.entries.size(), created.size());
        for (std::size_t i = 0; i < created.size(); ++i)
        {
            const FsEntry& paged = page.entries[i];
            SCOPED_TRACE(paged.name);
            ASSERT_EQ(created.count(paged.name), 1u);
            const FsManager::EntryKey& entry = created.at(paged.name);
            EXPECT_EQ(paged.linkId, entry.linkId);
            EXPECT_EQ(paged.fileId, entry.fileId);
            EXPECT_EQ(paged.type, entry.type);
            EXPECT_EQ(paged.size, paged.name.size());
            EXPECT_EQ(listing.entries[i].entry.name, paged.name);
            EXPECT_EQ(DirWorld::Text(listing.entries[i].key), DirWorld::Text(entry.fwdKey));
        }
    }
}

// What the key chain answers for an entry, as text: its access data (keys, permissions,
// audit flag) and its backward key, or the message of what a lookup threw.
std::string ChainAnswer(FsCryptoContextBase& context, const LinkId& id)
{
    std::string answer;
    try
    {
        const ShareAccess::Access access = context.GetAccessData(id);
        answer = "fwd " + DirWorld::Text(access.key) + " bwd " +
                 DirWorld::Text(access.bwdKey.value_or(SecureString())) + " permissions " +
                 std::to_string(access.permissions.GetBits()) + " audit " +
                 std::to_string(access.inAuditDir.value_or(false));
    }
    catch (const ExceptionWrapperBase& error)
    {
        answer = std::string("access error ") + error.GetWhat();
    }
    try
    {
        answer += " / bwd " + DirWorld::Text(context.GetBwdCryptoKey(id, FsEntryHints()));
    }
    catch (const ExceptionWrapperBase& error)
    {
        answer += std::string(" / bwd error ") + error.GetWhat();
    }
    return answer;
}

// Two shares, one inside the other, and nothing above them. The pages open every entry the
// shares reach, and afterwards the chain answers for each entry (keys, merged grants, failures
// above the shares) what a chain that never listed answers; what the shares do not reach cannot
// be paged.
TEST(DirReaderTest, APageOpensItsEntriesAsTheKeyChainDoes)
{
    DirWorld world(false);
    const LinkId above = world.Add(FileId::Root(), "above", Type::Directory);
    const LinkId shared = world.Add(above, "shared", Type::Directory);
    EntryShape withMode;
    withMode.attributes = {{"$zr.g", -2, ModeValue(0100600)}};
    const LinkId file = world.Add(shared, "file", Type::File, withMode);
    const LinkId inner = world.Add(shared, "inner", Type::Directory);
    const LinkId innerFile = world.Add(inner, "inner file", Type::File, withMode);
    const LinkId plain = world.Add(shared, "plain", Type::Directory);
    const LinkId plainFile = world.Add(plain, "plain file", Type::File);

    boost::uuids::uuid user{};
    user.data[15] = 1;
    boost::uuids::uuid group{};
    group.data[15] = 2;
    const auto share = [&](const LinkId& id, std::vector<ShareAccess::PrincipalPermissions> who) {
        ShareAccess made;
        made.id = id;
        made.principals = std::move(who);
        made.access.key = world.keys.at(id).fwd;
        made.access.bwdKey = world.keys.at(id).bwd;
        for (const auto& principal : made.principals)
        {
            made.access.permissions |= principal.permissions;
        }
        return made;
    };
    const std::vector<ShareAccess> shares = {
        share(shared, {{user, Permissions{Permissions::Read}}}),
        share(inner,
              {{user, Permissions{Permissions::Write}}, {group, Permissions{Permissions::Full}}}),
    };
    const auto makeContext = [&] {
        auto context =
            std::make_unique<FsCryptoContext>(shares, std::make_unique<AESCrypto>(), 10000);
        context->SetRawFileSystemManager(&world.raw);
        return context;
    };
    const auto listing = makeContext();
    const FileAttributeKvHelperWrapper attributes(listing.get(),
                                                  std::make_unique<NullDataStreamReader>());
    const auto reader = CreateDirReader(-1, OwnNode, listing.get(), &world.metadataHelper,
                                        &attributes, &world.fileSystem, &world.raw,
                                        world.store.helper.get(), world.store.client.actor);
    const auto page = [&](const LinkId& directory) {
        std::map<std::string, std::uint32_t> modes;
        for (const FsEntry& entry : world.Page(directory, Tuple(), 10, reader.get()).entries)
        {
            modes[entry.name] = entry.unixMode;
        }
        return modes;
    };

    EXPECT_EQ(page(shared), (std::map<std::string, std::uint32_t>{
                                {"file", 0100600}, {"inner", 040755}, {"plain", 040755}}));
    EXPECT_EQ(page(inner), (std::map<std::string, std::uint32_t>{{"inner file", 0100600}}));
    EXPECT_EQ(page(plain), (std::map<std::string, std::uint32_t>{{"plain file", 0100644}}));
    EXPECT_THROW(page(above), CryptoException);
    EXPECT_THROW(page(FileId::Root()), CryptoException);

    const auto neverListed = makeContext();
    for (const LinkId& id :
         {shared, file, inner, innerFile, plain, plainFile, above, FileId::Root()})
    {
        SCOPED_TRACE(id.ToString());
        const std::string expected =
            world.store.OnOwner([&] { return ChainAnswer(*neverListed, id); });
        EXPECT_EQ(world.store.OnOwner([&] { return ChainAnswer(*listing, id); }), expected);
        if (id != above && id != FileId::Root())
        {
            EXPECT_NE(expected.find(DirWorld::Text(world.keys.at(id).bwd)), std::string::npos);
        }
    }
}

TEST(DirReaderTest, TheFilespaceVersionPicksTheReader)
{
    DirWorld world(false);
    {
        ScopedFilespaceVersion six(FilespaceVersion::V6);
        EXPECT_NE(dynamic_cast<DirReader*>(world.MakeReader(world.context.get()).get()), nullptr);
    }
    for (const FilespaceVersion version : {FilespaceVersion::V4, FilespaceVersion::V3})
    {
        ScopedFilespaceVersion old(version);
        EXPECT_NE(dynamic_cast<V4::DirReader*>(world.MakeReader(world.context.get()).get()),
                  nullptr);
    }
}

} // namespace
} // namespace DirReaderTestLocal
