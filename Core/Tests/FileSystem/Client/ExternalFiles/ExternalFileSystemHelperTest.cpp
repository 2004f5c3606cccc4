/*
 * Checks the rules ExternalFileSystemHelper applies to external files: who may create one, which
 * kind of pointer a file has, how its URL may change and how it is indexed. The helper works on a
 * table of layouts, an in-memory key store and a FileSystemHelper that carries the limits, all
 * owned by the fixture. The table answers reads from three prepared files and records writes and
 * snapshot ids, so a test can tell what the helper asked for and what it stored. A separate test
 * covers the times set by MakeExternalFileMetadata.
 */
#include "FileSystem/Client/ExternalFiles/ExternalFileSystemHelper.h"

#include "Common/BasicTypes/Exceptions.h"
#include "Common/ScopedFilespaceVersion.h"
#include "Common/ThrownMessage.h"
#include "Common/Utils/ClockUtils.h"
#include "FileSystem/Client/ExternalFiles/ExternalFilesExceptions.h"
#include "FileSystem/Client/FileSystemHelper.h"
#include "KeyStore/Common/KeyRangeQuery.h"
#include "KeyStore/MemKeyStore/TupleMemKeyStore.h"
#include "Metadata/FileLayoutManagerBase.h"
#include "Metadata/KvHelpers/ExternalFilesKvHelper.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace ExternalFileSystemHelperTestLocal {

// The layouts of a few files, as the metadata store would give them back; every write is kept.
class LayoutTable final : public FileLayoutManagerBase
{
public:
    // The arguments of one WriteLayoutBasePointer call, kept in call order. The write does not
    // change the layouts, so later reads still give the prepared ones.
    struct Write
    {
        FileId id;
        ObjectLayout::BasePointer basePointer;
        ExternalFileMetadata metadata;
    };

    ObjectLayout::Pointer GetRootPointer(const FileId&, const std::int32_t&) const override
    {
        return {};
    }
    LayoutInfo GetLayoutInfo(const FileId& id, const std::int32_t& snapshotId) const override
    {
        // Noted before the lookup, so refused reads are counted too. The lookup throws
        // std::out_of_range for a file that has not been put into the table.
        snapshotsAsked.push_back(snapshotId);
        return layouts.at(id);
    }
    std::vector<ObjectLayout::Pointer> ListRootPointers(const FileId&) const override { return {}; }
    void WriteRootPointer(const FileId&, const ObjectLayout::Pointer&) const override {}
    void WriteLayoutBasePointer(const FileId& id, const ObjectLayout::BasePointer& basePointer,
                                const ExternalFileMetadata& metadata) const override
    {
        writes.push_back({id, basePointer, metadata});
    }
    void DeleteLayout(const FileId&) const override {}
    void MarkForGc(const FileId&, const ObjectLayout::Pointer&) const override {}
    Tuple GetLayoutValue(const FileId&, const std::int32_t&) const override { return {}; }

    std::map<FileId, LayoutInfo> layouts;
    // Mutable because the overridden functions that fill these lists are const.
    mutable std::vector<Write> writes;
    mutable std::vector<std::int32_t> snapshotsAsked;
};

const FileId Plain(NodeId(1), 10);
const FileId Single(NodeId(1), 11);
const FileId Http(NodeId(1), 12);

LayoutInfo Layout(ObjectLayout::BasePointer basePointer, std::uint8_t type, std::uint64_t size)
{
    LayoutInfo info;
    info.basePointer = std::move(basePointer);
    info.externalMetadata = ExternalFileMetadata{type, size};
    return info;
}

// Each call builds an equal pointer, so a test can compare what the helper returns with a fresh
// one.
ObjectLayout::SingleObjectPointer SinglePointer()
{
    ObjectLayout::SingleObjectPointer pointer;
    pointer.encryptedUrl = "sealed-url";
    pointer.encryptedObjectId = "sealed-key";
    pointer.iv = std::string(12, 'i');
    pointer.checksum = "etag";
    return pointer;
}

class ExternalFileSystemHelperTest : public ::testing::Test
{
protected:
    ExternalFileSystemHelperTest()
    {
        // The metadata type goes with the kind of pointer: 0 without a base pointer, 1 for a
        // single object, 2 for an HTTP link. The sizes 7 and 12 are what the URL change test is
        // measured against.
        table.layouts[Plain] = Layout(ObjectLayout::NoBasePointer(), 0, 0);
        table.layouts[Single] = Layout(SinglePointer(), 1, 7);
        table.layouts[Http] = Layout(ObjectLayout::HttpPointer{"old-sealed-url"}, 2, 12);
    }

    std::vector<std::string> IndexKeys() const
    {
        std::vector<std::string> keys;
        // Only the keys are collected, in the order of the iterator. HTTP link files are found in
        // this range as well, as the index test shows.
        const auto range = ExternalFilesKvHelper::SingleObjectFiles::MakeRange();
        for (const auto iterator = store.GetIterator(KeyRangeQuery::FromRange(range));
             iterator->IsValid(); iterator->MoveNext())
        {
            keys.push_back(iterator->GetKey().ToString());
        }
        return keys;
    }

    // Declared first, so it is in place before the members below are built and is destroyed after
    // them.
    ScopedFilespaceVersion version{FilespaceVersion::V10};
    LayoutTable table;
    TupleMemKeyStore store;
    // No path manager: every check before the permission check must refuse on its own.
    FileSystemHelper checks{nullptr, nullptr, nullptr};
    // Takes the addresses of the members above and is therefore declared last, so that it goes
    // away before they do.
    ExternalFileSystemHelper helper{&table, &store, &checks};
};

TEST_F(ExternalFileSystemHelperTest, CreationChecksRefuseInOrderBeforeThePermissionCheck)
{
    // One creation attempt with the usage at that moment and the message expected. A row passes
    // the checks that come before its own, unless it is there to show which of two comes first.
    struct Case
    {
        const char* name;
        FilespaceVersion version;
        Config::OptionalBoolean enabled;
        const char* path;
        std::uint64_t usedCount;
        std::uint64_t usedSize;
        std::string message;
    };
    using Config::OptionalBoolean;
    const std::string old = "External files are not supported in filespace versions < V9";
    const std::string off = "External files feature is not enabled";
    const std::vector<Case> cases = {
        // The version comes first, whatever the setting says.
        {"v8 off", FilespaceVersion::V8, OptionalBoolean::Unset, "a", 0, 0, old},
        {"v8 on", FilespaceVersion::V8, OptionalBoolean::True, "a", 0, 0, old},
        {"unset", FilespaceVersion::V9, OptionalBoolean::Unset, "a", 0, 0, off},
        {"switched off", FilespaceVersion::V10, OptionalBoolean::False, "a", 0, 0, off},
        {"audit dir", FilespaceVersion::V10, OptionalBoolean::True, ".zelto_audit/a", 0, 0,
         "Authorization exception."},
        {"count limit", FilespaceVersion::V10, OptionalBoolean::True, "a", 3, 0,
         "The external files count limit of the filespace is reached!"},
        {"size limit", FilespaceVersion::V10, OptionalBoolean::True, "a", 3, 50,
         "The external files size limit of the filespace is reached!"},
        {"bad name", FilespaceVersion::V10, OptionalBoolean::True, "dir/..", 0, 0,
         "The path is invalid."},
    };
    // Usage equal to a limit is already refused: 3 files of 3 gives the count message. The size
    // row has 3 files and 50 bytes, so both limits are reached, and expects the size message,
    // which means the size is compared first.
    checks.SetMaxExternalFilesCount(3);
    checks.SetMaxExternalFilesSize(50);
    for (const Case& item : cases)
    {
        SCOPED_TRACE(item.name);
        // Replaces the fixture's V10 for this row only; the next row sets its own version.
        const ScopedFilespaceVersion scoped(item.version);
        // The rows share one helper, so both usage numbers are set every time, or a row would
        // inherit those of the row before.
        checks.SetExternalFilesCount(static_cast<std::int64_t>(item.usedCount));
        checks.SetExternalFilesSize(static_cast<std::int64_t>(item.usedSize));
        EXPECT_EQ(ThrownMessage<std::runtime_error>(
                      [&] { helper.ValidateCreation(item.enabled, item.path); }),
                  item.message);
    }
}

TEST_F(ExternalFileSystemHelperTest, PointerReadsTellTheKindsApart)
{
    EXPECT_EQ(helper.GetSingleObjectPointer(Single), SinglePointer());
    EXPECT_NO_THROW(helper.ValidateHttpFile(Http));
    // The plain file is in both lists: having no base pointer, it is neither a single-object file
    // nor an HTTP link, while the other two are each refused by the reader of the other kind.
    for (const FileId& id : {Plain, Http})
    {
        EXPECT_EQ(ThrownMessage<FileSystemException>([&] { helper.GetSingleObjectPointer(id); }),
                  "File is not a single-object external file");
    }
    for (const FileId& id : {Plain, Single})
    {
        EXPECT_EQ(ThrownMessage<FileSystemException>([&] { helper.ValidateHttpFile(id); }),
                  "File is not an HTTP link file");
    }
    // Every read is of the live records, all of them.
    for (const std::int32_t snapshot : table.snapshotsAsked)
    {
        EXPECT_EQ(snapshot, -1);
    }
}

TEST_F(ExternalFileSystemHelperTest, UrlChangeKeepsTheSizeOrWritesNothing)
{
    // Content of the same length is accepted whatever it is: only the length can be checked.
    helper.UpdateHttpFileLayout(Http, "new-sealed-url", 12);
    // Stops the test here if nothing was written, since the next lines index the first record.
    ASSERT_EQ(table.writes.size(), 1u);
    EXPECT_EQ(table.writes[0].id, Http);
    EXPECT_EQ(table.writes[0].basePointer,
              ObjectLayout::BasePointer(ObjectLayout::HttpPointer{"new-sealed-url"}));
    // Type and size stay as they were, 2 and 12; only the URL in the pointer is replaced.
    EXPECT_EQ(table.writes[0].metadata, (ExternalFileMetadata{2, 12}));

    // Forgets the accepted change, so the check at the end is about the two refused calls alone.
    table.writes.clear();
    EXPECT_EQ(ThrownMessage<HttpLinkFileSizeMismatchException>(
                  [&] { helper.UpdateHttpFileLayout(Http, "other", 10); }),
              "The new URL content size (10 bytes) does not match the file size (12 bytes). The "
              "URL must point to the same content.");
    // The size given is the file's own, 7, so the kind of file is the only ground left for
    // refusing.
    EXPECT_EQ(ThrownMessage<FileSystemException>(
                  [&] { helper.UpdateHttpFileLayout(Single, "other", 7); }),
              "File is not an HTTP link file");
    EXPECT_TRUE(table.writes.empty());
}

// Three registrations leave two records, because the second one for the same file makes the same
// key again. Removing one file must leave the record of the other.
TEST_F(ExternalFileSystemHelperTest, IndexHoldsOneRecordPerFile)
{
    helper.RegisterExternalFile(Single);
    helper.RegisterExternalFile(Single);
    helper.RegisterExternalFile(Http);
    EXPECT_EQ(IndexKeys(),
              (std::vector<std::string>{
                  ExternalFilesKvHelper::SingleObjectFiles::MakeKey(0, Single).ToString(),
                  ExternalFilesKvHelper::SingleObjectFiles::MakeKey(0, Http).ToString()}));

    helper.UnregisterExternalFile(Single);
    EXPECT_EQ(IndexKeys(),
              (std::vector<std::string>{
                  ExternalFilesKvHelper::SingleObjectFiles::MakeKey(0, Http).ToString()}));
}

TEST(ExternalFileMetadataTest, OneClockReadingForBothTimes)
{
    const auto before = static_cast<std::uint64_t>(NowNanoseconds());
    const FileMetadata metadata = MakeExternalFileMetadata(1234);
    const auto after = static_cast<std::uint64_t>(NowNanoseconds());
    EXPECT_EQ(metadata.size, 1234u);
    // Two separate clock readings would normally differ at nanosecond resolution, so equal times
    // point to a single one. The readings taken before and after the call then bound it from both
    // sides.
    EXPECT_EQ(metadata.creationTime, metadata.updateTime);
    EXPECT_GE(metadata.creationTime, before);
    EXPECT_LE(metadata.creationTime, after);
    EXPECT_EQ(metadata.tieringData.lastAccessDay, 1u);
}

} // namespace ExternalFileSystemHelperTestLocal
