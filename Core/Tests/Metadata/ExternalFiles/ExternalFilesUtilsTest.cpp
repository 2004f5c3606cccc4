/*
 * Checks the helpers for external files: two guards that throw, one query on a layout manager, and
 * one writer of single-object file records. The guards run directly, one under a temporary
 * filespace version and one with the setting passed in. The other two run against doubles defined
 * here, which note what reaches them and throw from calls that a test does not expect. The
 * writer's test then reads the stored keys back through its double, so both the commits and their
 * bytes are checked.
 */
#include "Metadata/ExternalFiles/ExternalFilesUtils.h"

#include "Common/ThrownMessage.h"
#include "KeyStore/Common/KeyRangeQuery.h"
#include "KeyStore/MemKeyStore/TupleMemKeyStore.h"
#include "Metadata/ExternalFiles/SingleObjectFileRecord.h"
#include "Metadata/FileLayoutManagerBase.h"
#include "Metadata/KvHelpers/ExternalFilesKvHelper.h"
#include "Metadata/MetadataTestSupport.h"

#include <gmock/gmock.h>

#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace ExternalFilesUtilsTestLocal {

using namespace MetadataTest;
namespace Kv = ExternalFilesKvHelper::SingleObjectFiles;

namespace {

using ExternalFilesUtilsTest = ::MetadataTest::MetadataTest;

TEST_F(ExternalFilesUtilsTest, TheVersionGuardRefusesFilespacesBelowNine)
{
    const struct
    {
        FilespaceVersion version;
        bool supported;
    } cases[] = {
        {FilespaceVersion::V3, false}, {FilespaceVersion::V8, false}, {FilespaceVersion::V9, true},
        {FilespaceVersion::V10, true}, {FilespaceVersion::V11, true},
    };
    for (const auto& testCase : cases)
    {
        SCOPED_TRACE(testCase.version.ToString());
        // The guard takes no argument, so the version reaches it only through this scoped setting,
        // which must stay alive until the expectations below have run.
        const ScopedFilespaceVersion version(testCase.version);
        if (testCase.supported)
        {
            EXPECT_NO_THROW(ExternalFilesUtils::ValidateExternalFilesSupported());
        }
        else
        {
            EXPECT_EQ(ThrownMessage<FilespaceVersionException>(
                          [] { ExternalFilesUtils::ValidateExternalFilesSupported(); }),
                      "External files are not supported in filespace versions < V9");
        }
    }
}

TEST_F(ExternalFilesUtilsTest, TheFeatureGuardPassesOnlyAnEnabledSetting)
{
    EXPECT_NO_THROW(
        ExternalFilesUtils::ValidateExternalFilesEnabled(Config::OptionalBoolean::True));
    // 7 is cast in by number and has to fail like Unset and False, so the guard must look for True
    // rather than for known bad values.
    for (const auto value : {Config::OptionalBoolean::Unset, Config::OptionalBoolean::False,
                             static_cast<Config::OptionalBoolean>(7)})
    {
        SCOPED_TRACE(static_cast<std::uint32_t>(value));
        EXPECT_EQ(ThrownMessage<InvalidStateException>(
                      [&] { ExternalFilesUtils::ValidateExternalFilesEnabled(value); }),
                  "External files feature is not enabled");
    }
}

// Answers layout reads with the external type it is given and keeps what it was asked.
class LayoutReads final : public FileLayoutManagerBase
{
public:
    LayoutInfo GetLayoutInfo(const FileId& id, const std::int32_t& snapshotId) const override
    {
        asked.emplace_back(id, snapshotId);
        LayoutInfo info;
        info.externalMetadata.type = externalType;
        info.externalMetadata.size = 12;
        return info;
    }
    // This and the remaining overrides throw, so a query that touched root pointers or wrote
    // anything would fail the test instead of passing on made-up data.
    ObjectLayout::Pointer GetRootPointer(const FileId&, const std::int32_t&) const override
    {
        throw std::logic_error("not read");
    }
    std::vector<ObjectLayout::Pointer> ListRootPointers(const FileId&) const override
    {
        throw std::logic_error("not read");
    }
    void WriteRootPointer(const FileId&, const ObjectLayout::Pointer&) const override
    {
        throw std::logic_error("not written");
    }
    void WriteLayoutBasePointer(const FileId&, const ObjectLayout::BasePointer&,
                                const ExternalFileMetadata&) const override
    {
        throw std::logic_error("not written");
    }
    void DeleteLayout(const FileId&) const override { throw std::logic_error("not written"); }
    void MarkForGc(const FileId&, const ObjectLayout::Pointer&) const override
    {
        throw std::logic_error("not written");
    }
    Tuple GetLayoutValue(const FileId&, const std::int32_t&) const override
    {
        throw std::logic_error("not read");
    }

    // Zero reads as an ordinary file; the test sets 2 to make the same layout external.
    std::uint8_t externalType = 0;
    // Mutable because GetLayoutInfo is const yet has to note its arguments.
    mutable std::vector<std::pair<FileId, std::int32_t>> asked;
};

TEST_F(ExternalFilesUtilsTest, IsExternalFileReadsTheLayoutsExternalType)
{
    LayoutReads layout;
    EXPECT_FALSE(ExternalFilesUtils::IsExternalFile(layout, F, 3));
    layout.externalType = 2;
    // The largest uint32, 4294967295, has the same bits as -1 in an int32, which is the type the
    // layout read takes.
    EXPECT_TRUE(
        ExternalFilesUtils::IsExternalFile(layout, L, std::numeric_limits<std::uint32_t>::max()));
    // The live-data selector reaches the read as -1.
    EXPECT_THAT(layout.asked, testing::ElementsAre(std::pair(F, 3), std::pair(L, -1)));
}

// A memory store whose batches keep the ranges they were given, as the metadata store's do.
class RangeKeepingStore final : public TupleKeyStore
{
public:
    // Wraps a batch of the memory store and forwards writes to it. The list of ranges belongs to
    // the outer store and is held by reference, so a batch must not outlive the store that made
    // it.
    class Batch final : public TupleWriteBatch
    {
    public:
        Batch(std::shared_ptr<TupleWriteBatch> inner, std::vector<TupleRange>& ranges)
            : inner(std::move(inner))
            , ranges(ranges)
        {}
        void Put(const ConstTuple& key, const ConstTuple& value) override
        {
            inner->Put(key, value);
        }
        void Delete(const ConstTuple& key) override { inner->Delete(key); }
        void Visit(const Visitor& visitor) const override { inner->Visit(visitor); }
        std::uint64_t GetSize() const override { return inner->GetSize(); }
        // Goes into the store's list at once, not at commit, and is not forwarded to the inner
        // batch.
        void AddRange(const TupleRange& range) override { ranges.push_back(range); }
        void DeleteRange(const TupleRange&) override { throw std::logic_error("no range drops"); }

        std::shared_ptr<TupleWriteBatch> inner;
        std::vector<TupleRange>& ranges;
    };

    std::shared_ptr<TupleWriteBatch> CreateWriteBatch() const override
    {
        return std::make_shared<Batch>(memory.CreateWriteBatch(), ranges);
    }
    // Takes batches made by CreateWriteBatch: the cast recovers the wrapper, and the memory store
    // gets back the inner batch it made itself.
    void Commit(std::shared_ptr<TupleWriteBatch> batch) override
    {
        // Fails before the count and before the memory store is touched, so a refused commit shows
        // in neither.
        if (failCommits)
        {
            throw std::runtime_error("disk full");
        }
        ++commits;
        memory.Commit(std::dynamic_pointer_cast<Batch>(batch)->inner);
    }
    std::unique_ptr<TupleIterator> GetIterator(const KeyRangeQuery& query) const override
    {
        return memory.GetIterator(query);
    }
    void Flush() override {}

    TupleMemKeyStore memory;
    // Mutable because CreateWriteBatch is const but hands out a reference through which batches
    // append.
    mutable std::vector<TupleRange> ranges;
    int commits = 0;
    bool failCommits = false;
};

TEST_F(ExternalFilesUtilsTest, ASingleObjectFileRecordIsOneCommitOverItsOwnKey)
{
    RangeKeepingStore store;
    AddSingleObjectFileRecord(store, F, 0);
    AddSingleObjectFileRecord(store, L, 5);
    EXPECT_EQ(store.commits, 2);
    // Stops here on a wrong count, since the lines below index both entries.
    ASSERT_EQ(store.ranges.size(), 2u);
    // Begin and end are the same key, so the range covers this one record and nothing beside it.
    EXPECT_EQ(Hex(store.ranges[0].begin), Hex(Kv::MakeKey(0, F)));
    EXPECT_EQ(Hex(store.ranges[0].end), Hex(Kv::MakeKey(0, F)));
    EXPECT_EQ(Hex(store.ranges[1].begin), Hex(Kv::MakeKey(5, L)));

    std::vector<std::string> records;
    // Walks the whole single-object range in key order, so the record made with 0 comes before the
    // one made with 5. The key carries all the information and the value is empty.
    for (const auto iterator = store.GetIterator(KeyRangeQuery::FromRange(Kv::MakeRange()));
         iterator->IsValid(); iterator->MoveNext())
    {
        EXPECT_EQ(iterator->GetValue().GetSize(), 0u);
        records.push_back(Hex(iterator->GetKey()));
    }
    EXPECT_THAT(records,
                testing::ElementsAre(Join({"02 12 02 14 04 00 00 00 00 00 00 00 00", FHex}),
                                     Join({"02 12 02 14 04 05 00 00 00 00 00 00 00", LHex})));

    // The store's failure reaches the caller, with nothing written.
    store.failCommits = true;
    // The key for 1 and F was not written earlier, so an iterator over just that key is valid only
    // if the failed commit let something through.
    EXPECT_THROW(AddSingleObjectFileRecord(store, F, 1), std::runtime_error);
    EXPECT_EQ(store.memory.GetIterator(KeyRangeQuery::FromRange(Kv::MakeKeyRange(1, F)))->IsValid(),
              false);
}

} // namespace

} // namespace ExternalFilesUtilsTestLocal
