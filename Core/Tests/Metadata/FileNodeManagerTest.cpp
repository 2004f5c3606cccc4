#include "Metadata/V3/FileNodeManager.h"

#include "Common/LogCapture.h"
#include "Common/Profile/EventTracer.h"
#include "Common/ThrownMessage.h"
#include "Metadata/FileNodeTestSupport.h"
#include "Metadata/KvHelpers/NodeBasePointerBase.h"
#include "Metadata/KvHelpers/RangeKvHelperBase.h"
#include "Metadata/MetadataTestSupport.h"

#include <sstream>
#include <string>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace FileNodeManagerTestLocal {

using namespace MetadataTest;
using namespace FileNodeTest;

namespace {

constexpr NodeId Own = 1;
constexpr NodeId Other = 2;

const FileId A(NodeId(5u), 1);
const FileId B(NodeId(5u), 2);
const FileId C(NodeId(5u), 3);

FileMetadata Metadata(std::uint64_t size, std::uint64_t time = 100, std::uint64_t day = 7)
{
    return FileMetadata{size, time, time + 1, TieringData{day}};
}

// A change that leaves a record with the given size (by either rule) and times of `time`.
FileMetadataOperation Change(std::uint64_t size, std::uint64_t time = 100, std::uint64_t day = 7)
{
    return FileMetadataOperation(time, time + 1, size, size, TieringData{day});
}

class FileNodeManagerTest : public ::MetadataTest::MetadataTest
{
protected:
    void Build(FilespaceVersion version = FilespaceVersion::V11,
               std::uint64_t capacity = FileNodeManager::DefaultCacheCapacity)
    {
        version_ = version;
        manager = std::make_unique<FileNodeManager>(harness.Params(version, Own, capacity),
                                                    harness.store);
    }

    // Runs the call on the owner's fiber, where the manager's store calls may suspend.
    template <typename Function>
    auto Run(Function call)
    {
        return harness.OnOwner([this, call](ResumableActor&) { return call(*manager); });
    }

    std::optional<FileMetadata> Effective(const FileId& id)
    {
        FileMetadata metadata;
        const bool found =
            Run([&](FileNodeManager& m) { return m.GetFileMetadata(id, &metadata); });
        return found ? std::optional<FileMetadata>(metadata) : std::nullopt;
    }

    bool Cached(const FileId& id)
    {
        return Run([&](FileNodeManager& m) { return m.IsCached(id); });
    }

    // Record pairs as another client (or the hub) would have written them.
    std::pair<Tuple, Tuple> Global(const FileId& id, const FileMetadata& metadata) const
    {
        return {helper.MakeGlobalMetadataKey(id), helper.MakeMetadataValue(metadata)};
    }
    std::pair<Tuple, Tuple> Local(NodeId node, const FileId& id, const FileMetadata& metadata) const
    {
        return {helper.MakeLocalMetadataKey(node, id), helper.MakeMetadataValue(metadata)};
    }

    // The stored local record of the node, if any.
    std::optional<FileMetadata> StoredLocal(NodeId node, const FileId& id)
    {
        const auto records = harness.ReadMetadata(id);
        const auto found = records.find(helper.MakeLocalMetadataKey(node, id).ToString());
        if (found == records.end())
        {
            return std::nullopt;
        }
        return helper.ParseMetadataValue(found->second);
    }
    std::optional<FileMetadata> StoredGlobal(const FileId& id)
    {
        const auto records = harness.ReadMetadata(id);
        const auto found = records.find(helper.MakeGlobalMetadataKey(id).ToString());
        if (found == records.end())
        {
            return std::nullopt;
        }
        return helper.ParseMetadataValue(found->second);
    }

    FileNodeHarness harness;
    FileMetadataKvHelper helper{NodeKvHelper::Create(FilespaceVersion::V11)};
    FilespaceVersion version_ = FilespaceVersion::V11;
    // Built over the harness, so destroyed before it.
    std::unique_ptr<FileNodeManager> manager;
};

// A file is created on its own, or into a caller's batch that the caller commits with what it
// holds already: then nothing is stored before that commit, and the file counts as created at
// once.
TEST_F(FileNodeManagerTest, ACreatedFileIsEmptyWithGlobalMetadataOnly)
{
    Build();
    for (const bool intoBatch : {false, true})
    {
        SCOPED_TRACE(intoBatch ? "into the caller's batch" : "on its own");
        const FileId id = intoBatch ? C : A;
        const int commits = harness.store->commits;
        if (intoBatch)
        {
            std::shared_ptr<TupleWriteBatch> batch;
            Run([&](FileNodeManager& m) {
                batch = harness.store->CreateWriteBatch();
                m.AddCreation(id, batch);
            });
            EXPECT_EQ(harness.store->commits, commits);
            EXPECT_FALSE(StoredGlobal(id));
            EXPECT_TRUE(Cached(id));
            harness.OnOwner([&](ResumableActor&) { harness.store->Commit(batch); });
        }
        else
        {
            Run([&](FileNodeManager& m) { m.Create(id); });
        }
        EXPECT_EQ(harness.store->commits, commits + 1);

        const std::optional<FileMetadata> created = StoredGlobal(id);
        ASSERT_TRUE(created);
        EXPECT_EQ(created->size, 0u);
        EXPECT_NE(created->creationTime, 0u);
        EXPECT_EQ(created->creationTime, created->updateTime);
        EXPECT_EQ(created->tieringData.lastAccessDay, harness.tiering->day);
        EXPECT_EQ(Effective(id), created);

        const auto records = Run([&](FileNodeManager& m) { return m.GetAllMetadataRecords(id); });
        ASSERT_TRUE(records);
        EXPECT_TRUE(records->localRecords.empty());
        EXPECT_TRUE(Run([&](FileNodeManager& m) { return m.GetFileMetadata(id, nullptr); }));
        // The stored record is what a later load finds, not only what the cache kept.
        Run([&](FileNodeManager& m) { m.InvalidateCache({id}); });
        EXPECT_EQ(Effective(id), created);
    }

    FileMetadata untouched = Metadata(42);
    EXPECT_FALSE(Run([&](FileNodeManager& m) { return m.GetFileMetadata(B, &untouched); }));
    EXPECT_EQ(untouched, Metadata(42));
    EXPECT_FALSE(Run([](FileNodeManager& m) { return m.GetAllMetadataRecords(B); }));
}

TEST_F(FileNodeManagerTest, EffectiveMetadataIsTheOwnLocalRecordElseTheGlobalOne)
{
    const struct
    {
        const char* name;
        FileId id;
        std::vector<std::pair<Tuple, Tuple>> records;
        std::optional<FileMetadata> effective;
        std::size_t localRecords;
    } cases[] = {
        {"global only", A, {Global(A, Metadata(10))}, Metadata(10), 0},
        {"another node's local record does not count",
         B,
         {Global(B, Metadata(10)), Local(Other, B, Metadata(99))},
         Metadata(10),
         1},
        {"the own local record wins",
         C,
         {Global(C, Metadata(10)), Local(Own, C, Metadata(50)), Local(Other, C, Metadata(99))},
         Metadata(50),
         2},
        {"local records without a global one", F, {Local(Own, F, Metadata(50))}, std::nullopt, 0},
    };
    Build();
    for (const auto& testCase : cases)
    {
        SCOPED_TRACE(testCase.name);
        harness.Write(testCase.records);
        EXPECT_EQ(Effective(testCase.id), testCase.effective);
        const auto records =
            Run([&](FileNodeManager& m) { return m.GetAllMetadataRecords(testCase.id); });
        EXPECT_EQ(records.has_value(), testCase.effective.has_value());
        if (records)
        {
            EXPECT_EQ(records->localRecords.size(), testCase.localRecords);
        }
    }
    // A file without a global record cannot be updated, and is not cached by trying.
    EXPECT_EQ(ThrownMessage<InvalidKeyException>(
                  [&] { Run([](FileNodeManager& m) { m.UpdateLocalMetadata(F, Change(1)); }); }),
              "Invalid key.");
    EXPECT_EQ(ThrownMessage<InvalidKeyException>(
                  [&] { Run([](FileNodeManager& m) { m.UpdateGlobalMetadata(F, Change(1)); }); }),
              "Invalid key.");
    EXPECT_FALSE(Cached(F));
    EXPECT_EQ(StoredLocal(Own, F), Metadata(50));
}

TEST_F(FileNodeManagerTest, LocalUpdatesNeverShrinkAndDropTheRecordOnceEqualToGlobal)
{
    Build();
    harness.Write({Global(A, Metadata(10))});

    Run([](FileNodeManager& m) { m.UpdateLocalMetadata(A, Change(100, 200, 8)); });
    EXPECT_EQ(StoredLocal(Own, A), Metadata(100, 200, 8));
    EXPECT_EQ(StoredGlobal(A), Metadata(10));
    EXPECT_EQ(Effective(A), Metadata(100, 200, 8));

    // A smaller file size keeps the size; times and tiering data still change.
    Run([](FileNodeManager& m) { m.UpdateLocalMetadata(A, Change(40, 300, 9)); });
    EXPECT_EQ(StoredLocal(Own, A), Metadata(100, 300, 9));

    EXPECT_EQ(ThrownMessage<InvalidArgumentException>([&] {
                  FileMetadataOperation truncation = Change(5, 400);
                  truncation.truncate = true;
                  Run([&](FileNodeManager& m) { m.UpdateLocalMetadata(A, truncation); });
              }),
              "File size can only be truncated via a global update");
    EXPECT_EQ(StoredLocal(Own, A), Metadata(100, 300, 9));

    // Equal to the global record: deleted, not written.
    harness.Write({Global(B, Metadata(10, 500, 9))});
    const int commits = harness.store->commits;
    Run([](FileNodeManager& m) { m.UpdateLocalMetadata(B, Change(10, 500, 9)); });
    EXPECT_EQ(harness.store->commits, commits + 1);
    EXPECT_FALSE(StoredLocal(Own, B));
    const auto records = Run([](FileNodeManager& m) { return m.GetAllMetadataRecords(B); });
    ASSERT_TRUE(records);
    EXPECT_TRUE(records->localRecords.empty());
}

// A shortening whose size others must not see yet: this node's record takes the smaller size, the
// global one and the other nodes' stay, later writes grow it from there, and the truncation going
// global drops it. Anything but a truncation, or a file without a global record, changes nothing.
TEST_F(FileNodeManagerTest, ALocalTruncationShrinksOnlyThisNodesRecordUntilTheGlobalOneFollows)
{
    Build();
    harness.Write({Global(A, Metadata(500)), Local(Other, A, Metadata(900))});
    FileMetadataOperation cut = Change(40, 300);
    cut.truncate = true;
    Run([&](FileNodeManager& m) { m.TruncateLocalMetadata(A, cut); });
    EXPECT_EQ(StoredLocal(Own, A), Metadata(40, 300));
    EXPECT_EQ(StoredGlobal(A), Metadata(500));
    EXPECT_EQ(StoredLocal(Other, A), Metadata(900));
    EXPECT_EQ(Effective(A), Metadata(40, 300));

    Run([](FileNodeManager& m) { m.UpdateLocalMetadata(A, Change(60, 400)); });
    EXPECT_EQ(Effective(A), Metadata(60, 400));
    FileMetadataOperation out = Change(60, 500);
    out.truncate = true;
    Run([&](FileNodeManager& m) { m.UpdateGlobalMetadata(A, out); });
    EXPECT_EQ(StoredGlobal(A), Metadata(60, 500));
    EXPECT_FALSE(StoredLocal(Own, A));
    EXPECT_EQ(Effective(A), Metadata(60, 500));

    EXPECT_EQ(ThrownMessage<InvalidArgumentException>(
                  [&] { Run([](FileNodeManager& m) { m.TruncateLocalMetadata(A, Change(5)); }); }),
              "A local truncation needs a truncation");
    EXPECT_EQ(ThrownMessage<InvalidKeyException>(
                  [&] { Run([&](FileNodeManager& m) { m.TruncateLocalMetadata(C, cut); }); }),
              "Invalid key.");
    EXPECT_FALSE(StoredLocal(Own, A));
    EXPECT_FALSE(StoredLocal(Own, C));
    EXPECT_EQ(StoredGlobal(A), Metadata(60, 500));
}

TEST_F(FileNodeManagerTest, GlobalUpdatesFollowTheBlockSizeAndDropTheLocalRecordInTheSameBatch)
{
    Build();
    harness.Write(
        {Global(A, Metadata(10)), Local(Own, A, Metadata(500)), Local(Other, A, Metadata(900))});

    // The own local record is larger: it stays in force.
    Run([](FileNodeManager& m) { m.UpdateGlobalMetadata(A, Change(200, 300)); });
    EXPECT_EQ(StoredGlobal(A), Metadata(200, 300));
    EXPECT_EQ(StoredLocal(Own, A), Metadata(500));
    EXPECT_EQ(Effective(A), Metadata(500));

    // The global record catches up with the local one: one commit writes it and drops the local
    // record; other nodes' records stay.
    int commits = harness.store->commits;
    Run([](FileNodeManager& m) { m.UpdateGlobalMetadata(A, Change(500)); });
    EXPECT_EQ(harness.store->commits, commits + 1);
    EXPECT_EQ(StoredGlobal(A), Metadata(500));
    EXPECT_FALSE(StoredLocal(Own, A));
    EXPECT_EQ(StoredLocal(Other, A), Metadata(900));
    EXPECT_EQ(Effective(A), Metadata(500));

    // A truncation shrinks the global record and drops a differing local record, in one commit.
    Run([](FileNodeManager& m) { m.UpdateLocalMetadata(A, Change(800, 600)); });
    FileMetadataOperation truncation = Change(0, 700);
    truncation.truncate = true;
    commits = harness.store->commits;
    Run([&](FileNodeManager& m) { m.UpdateGlobalMetadata(A, truncation); });
    EXPECT_EQ(harness.store->commits, commits + 1);
    EXPECT_EQ(StoredGlobal(A), Metadata(0, 700));
    EXPECT_FALSE(StoredLocal(Own, A));
    EXPECT_EQ(Effective(A), Metadata(0, 700));

    // A smaller block size without truncation leaves the size.
    Run([](FileNodeManager& m) { m.UpdateGlobalMetadata(A, Change(0, 800)); });
    Run([](FileNodeManager& m) { m.UpdateGlobalMetadata(A, Change(30, 900)); });
    Run([](FileNodeManager& m) { m.UpdateGlobalMetadata(A, Change(20, 950)); });
    EXPECT_EQ(StoredGlobal(A), Metadata(30, 950));
}

// A read's access day goes onto the global record alone, in one commit, and only when it is later
// than the stored day: the size, the times and the local records stay as they are. A file
// without records gets none.
TEST_F(FileNodeManagerTest, AnAccessDayChangesOnlyTheGlobalDayAndOnlyForALaterDay)
{
    Build();
    harness.Write(
        {Global(A, Metadata(10)), Local(Own, A, Metadata(500)), Local(Other, A, Metadata(900))});
    struct Case
    {
        std::uint64_t day;
        bool written;
        std::uint64_t dayAfter;
    };
    for (const Case c : {Case{7, false, 7}, Case{5, false, 7}, Case{9, true, 9}, Case{8, false, 9}})
    {
        SCOPED_TRACE(c.day);
        const int commits = harness.store->commits;
        EXPECT_EQ(Run([&](FileNodeManager& m) { return m.RecordAccessDay(A, {c.day}); }),
                  c.written);
        EXPECT_EQ(harness.store->commits, commits + (c.written ? 1 : 0));
        EXPECT_EQ(StoredGlobal(A), Metadata(10, 100, c.dayAfter));
        EXPECT_EQ(StoredLocal(Own, A), Metadata(500));
        EXPECT_EQ(StoredLocal(Other, A), Metadata(900));
        EXPECT_EQ(Run([](FileNodeManager& m) { return m.FindInCache(A); })->globalMetadata,
                  Metadata(10, 100, c.dayAfter));
    }

    // The day makes the global record equal to this node's local one, which goes in the same
    // commit.
    harness.Write({Global(C, Metadata(10)), Local(Own, C, Metadata(10, 100, 9))});
    const int commits = harness.store->commits;
    EXPECT_TRUE(Run([](FileNodeManager& m) { return m.RecordAccessDay(C, {9}); }));
    EXPECT_EQ(harness.store->commits, commits + 1);
    EXPECT_EQ(StoredGlobal(C), Metadata(10, 100, 9));
    EXPECT_FALSE(StoredLocal(Own, C));

    EXPECT_FALSE(Run([](FileNodeManager& m) { return m.RecordAccessDay(B, {9}); }));
    EXPECT_EQ(harness.store->commits, commits + 1);
    EXPECT_TRUE(harness.ReadMetadata(B).empty());
}

TEST_F(FileNodeManagerTest, DamagedRecords)
{
    LogCapture capture("FileNodeManager", LogLevel::Warning);
    Build();
    const Tuple damaged = MakeTuple(std::uint8_t{1});
    harness.Write({{helper.MakeGlobalMetadataKey(A), damaged},
                   Global(B, Metadata(10)),
                   {helper.MakeLocalMetadataKey(Other, B), damaged},
                   Global(C, Metadata(10)),
                   {helper.MakeLocalMetadataKey(Own, C), damaged}});

    // A global record that lacks elements: the file counts as having no metadata.
    EXPECT_FALSE(Effective(A));
    EXPECT_TRUE(capture.Contains(LogLevel::Warning, "Incomplete metadata for id: " + A.ToString()));

    // Another node's damaged record is skipped: the file stays readable and writable.
    EXPECT_EQ(Effective(B), Metadata(10));
    EXPECT_TRUE(capture.Contains(LogLevel::Warning, "Malformed local metadata of node 2"));
    Run([](FileNodeManager& m) { m.UpdateLocalMetadata(B, Change(20)); });
    EXPECT_EQ(StoredLocal(Own, B), Metadata(20));

    // The own local record is this client's view of the file: a damaged one is not replaced by
    // the global record.
    EXPECT_THROW(Effective(C), std::out_of_range);
    EXPECT_TRUE(capture.Contains(LogLevel::Warning,
                                 "Malformed local metadata of this node for id: " + C.ToString()));
}

TEST_F(FileNodeManagerTest, TheCacheAnswersHitsAndEvictsTheLeastRecentlyUsed)
{
    Build(FilespaceVersion::V11, 2);
    Run([](FileNodeManager& m) {
        m.Create(A);
        m.Create(B);
        m.IsCached(A); // a hit: B is now the least recent
        m.Create(C);
    });
    EXPECT_TRUE(Cached(A));
    EXPECT_FALSE(Cached(B));
    EXPECT_TRUE(Cached(C));

    int reads = harness.store->reads;
    Effective(A);
    Effective(C);
    EXPECT_EQ(harness.store->reads, reads);
    Effective(B);
    EXPECT_EQ(harness.store->reads, reads + 1);

    // Invalidation drops only the listed files; clearing drops all and keeps the records.
    Run([](FileNodeManager& m) { m.InvalidateCache({A, F}); });
    EXPECT_FALSE(Cached(A));
    EXPECT_TRUE(Cached(B));
    Run([](FileNodeManager& m) { m.ClearLocalMetadata(); });
    EXPECT_FALSE(Cached(B));
    EXPECT_FALSE(Cached(C));
    EXPECT_TRUE(StoredGlobal(A) && StoredGlobal(B) && StoredGlobal(C));

    // Capacity 0 keeps nothing: every read goes to the store.
    Build(FilespaceVersion::V11, 0);
    Run([](FileNodeManager& m) { m.Create(F); });
    EXPECT_FALSE(Cached(F));
    reads = harness.store->reads;
    Effective(F);
    Effective(F);
    EXPECT_EQ(harness.store->reads, reads + 2);
}

TEST_F(FileNodeManagerTest, AFailedCommitLeavesTheCacheAsItWas)
{
    Build();
    Run([](FileNodeManager& m) { m.Create(A); });
    const auto before = Run([](FileNodeManager& m) { return m.FindInCache(A); });
    ASSERT_TRUE(before);
    harness.store->failCommits = true;
    EXPECT_THROW(Run([](FileNodeManager& m) { m.UpdateLocalMetadata(A, Change(10)); }),
                 std::runtime_error);
    EXPECT_THROW(Run([](FileNodeManager& m) { m.UpdateGlobalMetadata(A, Change(10)); }),
                 std::runtime_error);
    const TieringData later{before->globalMetadata.tieringData.lastAccessDay + 1};
    EXPECT_THROW(Run([&](FileNodeManager& m) { m.RecordAccessDay(A, later); }), std::runtime_error);
    EXPECT_EQ(Run([](FileNodeManager& m) { return m.FindInCache(A); }), before);
}

// The client store takes the node range's deletion as the end of its registration as a cached
// range; the records this manager owns go by key.
TEST_F(FileNodeManagerTest, DeletionRemovesTheNodesRecordsInOneBatch)
{
    for (const FilespaceVersion version : {FilespaceVersion::V10, FilespaceVersion::V11})
    {
        SCOPED_TRACE(version.ToString());
        Build(version);
        const std::shared_ptr<const NodeKvHelper> nodeHelper = NodeKvHelper::Create(version);
        const FileId id(NodeId(6u), version.GetValue());
        Run([&](FileNodeManager& m) {
            m.CreateFromMetadata(id, Metadata(77), ObjectLayout::HttpPointer{"https://x/y"});
            m.UpdateLocalMetadata(id, Change(90));
        });
        const TupleRange nodeRange = nodeHelper->GetRangeHelper().MakeNodeRecordsRange(id);
        const std::size_t created = version == FilespaceVersion::V11 ? 3u : 2u;
        ASSERT_EQ(harness.Read(nodeRange).size(), created);

        const int commits = harness.store->commits;
        Run([&](FileNodeManager& m) { m.Delete(id); });
        EXPECT_EQ(harness.store->commits, commits + 1);
        EXPECT_TRUE(harness.Read(nodeRange).empty());
        EXPECT_FALSE(Cached(id));
        EXPECT_FALSE(Effective(id));
    }
}

TEST_F(FileNodeManagerTest, CreationFromMetadataKeepsTheBasePointer)
{
    const ObjectLayout::BasePointer pointer = ObjectLayout::HttpPointer{"https://x/y"};
    for (const FilespaceVersion version : {FilespaceVersion::V10, FilespaceVersion::V11})
    {
        SCOPED_TRACE(version.ToString());
        Build(version);
        const std::shared_ptr<const NodeKvHelper> nodeHelper = NodeKvHelper::Create(version);
        const FileId id(NodeId(6u), version.GetValue());
        Run([&](FileNodeManager& m) { m.CreateFromMetadata(id, Metadata(77), pointer); });

        // Read back by a manager without a cache.
        Build(version, 0);
        EXPECT_EQ(Effective(id), Metadata(77));
        const auto stored = harness.ReadMetadata(id);
        const auto global = stored.find(helper.MakeGlobalMetadataKey(id).ToString());
        ASSERT_NE(global, stored.end());
        const LayoutInfo layout = nodeHelper->GetMetaHelper().ParseLayoutValue(global->second);
        EXPECT_EQ(layout.externalMetadata, (ExternalFileMetadata{2, 77}));

        const Tuple basePointerKey = nodeHelper->GetBasePointerHelper().MakeBasePointerKey(id);
        if (version == FilespaceVersion::V11)
        {
            const auto records = harness.Read(TupleRange(basePointerKey, basePointerKey));
            ASSERT_EQ(records.size(), 1u);
            EXPECT_EQ(nodeHelper->GetBasePointerHelper().ParseValue(records.begin()->second),
                      pointer);
        }
        else
        {
            EXPECT_TRUE(basePointerKey.IsEmpty());
            EXPECT_EQ(layout.basePointer, pointer);
        }
    }
}

TEST_F(FileNodeManagerTest, TheVersion3ManagerNeedsAnOwnerToSendItsQueries)
{
    EXPECT_THROW(CreateFileNodeManager(FilespaceVersion::V3, harness.Params(FilespaceVersion::V4),
                                       harness.client.actor),
                 InvalidArgumentException);
    {
        ScopedFilespaceVersion known(FilespaceVersion::V3);
        EXPECT_THROW(CreateFileNodeManager(FilespaceVersion::Unknown,
                                           harness.Params(FilespaceVersion::V4),
                                           harness.client.actor),
                     InvalidArgumentException);
    }
    manager = CreateFileNodeManager(FilespaceVersion::V4, harness.Params(FilespaceVersion::V4),
                                    harness.client.actor);
    Run([](FileNodeManager& m) { m.Create(A); });
    EXPECT_EQ(Effective(A)->size, 0u);
}

TEST_F(FileNodeManagerTest, FactoryPicksTheManagerOfTheVersion)
{
    // Whether the factory builds the version-3 manager on the owner for the version asked while
    // the process knows `known`.
    const auto buildsV3 = [&](FilespaceVersion asked, FilespaceVersion known) {
        ScopedFilespaceVersion scoped(known);
        return harness.OnOwner([&](ResumableActor& owner) {
            const std::unique_ptr<FileNodeManager> made = CreateFileNodeManager(
                asked, harness.Params(FilespaceVersion::V11), harness.client.actor, &owner);
            return dynamic_cast<V3::FileNodeManager*>(made.get()) != nullptr;
        });
    };
    for (const auto& [version, v3] : {std::pair{FilespaceVersion::V3, true},
                                      {FilespaceVersion::V4, false},
                                      {FilespaceVersion::V6, false},
                                      {FilespaceVersion::V10, false},
                                      {FilespaceVersion::V11, false},
                                      {FilespaceVersion::V12, false}})
    {
        SCOPED_TRACE(version.ToString());
        EXPECT_EQ(buildsV3(version, FilespaceVersion::V11), v3);
        // An unset version is the process's.
        EXPECT_EQ(buildsV3(FilespaceVersion::Unknown, version), v3);
    }
    ScopedFilespaceVersion unknown(FilespaceVersion::Unknown);
    EXPECT_EQ(ThrownMessage<AssertionFailedException>([&] {
                  CreateFileNodeManager(FilespaceVersion::Unknown,
                                        harness.Params(FilespaceVersion::V11),
                                        harness.client.actor);
              }),
              "Querying the filespace version before it is known.");
}

// The events of a global update that drops the local record, in order, with the entry's call
// number on its exit event.
TEST_F(FileNodeManagerTest, TraceEventsOfAGlobalUpdate)
{
    EventTracer tracer("FileStore", true, 100);
    tracer.Start();
    FileNodeManager::Params params = harness.Params(FilespaceVersion::V11);
    params.eventTracer = &tracer;
    manager = std::make_unique<FileNodeManager>(std::move(params), harness.store);
    Run([](FileNodeManager& m) {
        m.Create(A);
        m.UpdateLocalMetadata(A, Change(100));
    });
    std::ostringstream ignored;
    tracer.Dump(ignored);

    Run([](FileNodeManager& m) { m.UpdateGlobalMetadata(A, Change(100)); });
    std::ostringstream dump;
    tracer.Dump(dump);
    std::vector<std::string> events;
    std::string line;
    std::istringstream lines(dump.str());
    while (std::getline(lines, line))
    {
        const std::size_t tuple = line.find(" (UTC) (");
        if (tuple != std::string::npos)
        {
            // The tuple without its time element.
            events.push_back(line.substr(line.find(", ", tuple) + 2));
        }
    }
    ASSERT_EQ(events.size(), 5u) << dump.str();
    const std::string number = events[0].substr(0, events[0].find(','));
    EXPECT_EQ(events[0], number + ", \"UpdateGlobalMetadata\", 5:1, 100, 100, 101, 0)");
    EXPECT_EQ(events[1], "\"FindInCache\", 1, 5:1, 1)");
    EXPECT_EQ(events[2], "\"DeleteLocal\", 1, 5:1)");
    EXPECT_EQ(events[3], "\"PersistGlobal\", 1, 5:1, (100, 100, 101))");
    EXPECT_EQ(events[4].substr(0, events[4].rfind(',')),
              number + ", \"UpdateGlobalMetadata exited\"");
}

} // namespace

} // namespace FileNodeManagerTestLocal
