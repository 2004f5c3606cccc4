#include "Actors/ResumableActor.h"
#include "Audit/AuditLogWorld.h"
#include "Audit/Stores/AuditorAbsorbStore.h"
#include "Audit/Stores/AuditorDebugStore.h"
#include "Audit/Stores/AuditorInMemStore.h"
#include "Audit/Stores/AuditorPipelineBuilder.h"
#include "Audit/Stores/AuditorPipelineHelper.h"
#include "Audit/Stores/File/AuditorFileStore.h"
#include "Audit/Utils/AuditTimeUtils.h"
#include "Common/LogCapture.h"
#include "Support/Actors/VirtualTimeProvider.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace AuditPipelineTestLocal {

using AuditLogTest::AuditLogWorld;
using Type = AuditOperation::Type;
using Times = std::vector<std::uint64_t>;

const std::uint64_t March = DateToTimestamp(2024, 3, 5);

std::unique_ptr<AuditRecord> Record(std::uint64_t timestamp, Type type = Type::FileRead,
                                    const std::string& path = "/docs/a.txt")
{
    return std::make_unique<AuditRecord>(
        AuditFsEvent(AuditOperation(type, FileId(1, 5), path, std::nullopt), timestamp));
}

Times TimesOf(const AuditRecords& records)
{
    Times times;
    for (const AuditRecord& record : records)
    {
        times.push_back(record.timestamp);
    }
    return times;
}

// The kind of each store, head first.
std::vector<std::string> Kinds(const AuditorPipeline& pipeline)
{
    std::vector<std::string> kinds;
    for (const auto& store : pipeline)
    {
        AuditorStore* s = store.get();
        kinds.push_back(dynamic_cast<AuditorEnrichmentStore*>(s) ? "enrichment"
                        : dynamic_cast<AuditorDebugStore*>(s)    ? "debug"
                        : dynamic_cast<AuditorAbsorbStore*>(s)   ? "absorb"
                        : dynamic_cast<AuditorInMemStore*>(s)    ? "in-memory"
                        : dynamic_cast<AuditorFileStore*>(s)     ? "file"
                                                                 : "?");
    }
    return kinds;
}

// The pipeline built and run in the "Auditor" actor, over a file-system actor that has the audit
// directory, with the dispatcher on the virtual clock.
class PipelineTest : public ::testing::Test
{
protected:
    PipelineTest()
    {
        world.MakeAuditDir();
        params.configManager = world.fs.configManager;
        params.fileSystem = world.fs.actor;
        params.pathParams.nodeId = 7;
        params.enrichment = {"u-id", "u-name", "host", "MacOS", "14.1", "fs", "fs-uuid", "7"};
    }

    ~PipelineTest() override { Stop(); }

    void Start()
    {
        world.Inside([&] {
            helper = std::make_unique<AuditorPipelineHelper>(
                std::make_unique<AuditorPipelineBuilder>(params), CurrentActor());
            helper->StartPipeline({CurrentActor(), &dispatcher}, &pipeline);
        });
    }

    void Stop()
    {
        if (helper)
        {
            world.Inside([&] {
                helper->StopPipeline(&pipeline);
                helper->ClearPipeline(&pipeline);
            });
            helper.reset();
        }
    }

    void Put(std::unique_ptr<AuditRecord> record)
    {
        world.Inside([&] { pipeline.front()->Put(record); });
    }

    AuditRecords Get(std::uint64_t from, std::uint64_t to, std::uint64_t limit = 100)
    {
        AuditRecords records;
        world.Inside([&] { records = pipeline.front()->Get({from, to}, {limit}); });
        return records;
    }

    AuditLogWorld world;
    TimerDispatcher dispatcher{"Auditor", std::make_unique<VirtualTimeProvider>(world.fs.system)};
    AuditorPipelineBuilderParams params;
    std::unique_ptr<AuditorPipelineHelper> helper;
    AuditorPipeline pipeline;
};

TEST_F(PipelineTest, TheBuilderMakesFourShapes)
{
    using Kinds_ = std::vector<std::string>;
    const struct
    {
        const char* name;
        bool snapshotMount;
        bool useInMemStore;
        bool noFileSystem;
        std::uint32_t absorbMode;
        Kinds_ kinds;
    } cases[] = {
        {"normal", false, false, false, 1, {"enrichment", "debug", "absorb", "file"}},
        {"snapshot", true, false, false, 1, {"enrichment", "debug", "absorb"}},
        {"in-memory", false, true, false, 1, {"enrichment", "debug", "in-memory"}},
        {"no file system", true, false, true, 1, {"enrichment", "debug", "in-memory"}},
        {"no absorb", false, false, false, 0, {"enrichment", "debug", "file"}},
    };
    for (const auto& entry : cases)
    {
        params.snapshotMount = entry.snapshotMount;
        params.useInMemStore = entry.useInMemStore;
        params.fileSystem = entry.noFileSystem ? ActorRef() : world.fs.actor;
        params.absorbMode = entry.absorbMode;
        Start();
        EXPECT_EQ(Kinds(pipeline), entry.kinds) << entry.name;
        Stop();
    }
}

// Every store is chained to the next: a record put at the head reaches the tail enriched, and a
// query entered at the head is answered there.
TEST_F(PipelineTest, RecordsPassTheChainEnriched)
{
    params.useInMemStore = true;
    Start();
    Put(Record(March));
    const AuditRecords records = Get(0, March + 1);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].schemaVersion, "1.1");
    EXPECT_EQ(records[0].user, (AuditUser{"u-id", "u-name"}));
    EXPECT_EQ(records[0].device, (AuditDevice{"host", "MacOS", "14.1"}));
    EXPECT_EQ(records[0].event, (AuditEventSource{"fs", "fs-uuid", "7"}));
}

// On a snapshot mount records end at the absorb store. Asking the configuration manager happens
// on the auditor's fiber: in this one-thread system a blocking query would never be answered.
TEST_F(PipelineTest, ASnapshotMountDropsRecordsAndSaysSo)
{
    params.snapshotMount = true;
    for (const bool on : {false, true})
    {
        world.Inside([&] {}); // the system is idle
        ActorsTest::RunInActor<RecordingConfigManager>(
            world.fs.system, world.fs.configManager, [&](RecordingConfigManager& manager) {
                manager.sections["Audit"] = {Config::Setting("Audit.FsEvents", std::uint32_t{on})};
            });
        LogCapture capture("AuditorPipelineBuilder", LogLevel::Info);
        Start();
        EXPECT_EQ(capture.Count(LogLevel::Info, "Audit log is not supported on snapshot mounts"),
                  on ? 1u : 0u);
        Put(Record(March));
        EXPECT_TRUE(Get(0, March + 1).empty());
        Stop();
    }
}

// The absorb store in front of the in-memory store, its window on the virtual clock.
class AbsorbTest : public ::testing::Test
{
protected:
    AbsorbTest()
    {
        absorb.SetNext(&tail);
        absorb.Init({nullptr, &dispatcher});
    }

    void Put(std::uint64_t t, Type type, const std::string& path = "/docs/a.txt")
    {
        auto record = Record(t, type, path);
        absorb.Put(record);
    }

    TestActorSystem system;
    TimerDispatcher dispatcher{"Auditor", std::make_unique<VirtualTimeProvider>(system)};
    AuditorAbsorbStore absorb{300000};
    AuditorInMemStore tail;
};

TEST_F(AbsorbTest, RepeatsWithinTheWindowAreDropped)
{
    LogCapture capture("AuditAbsorbStore", LogLevel::Debug);
    Put(1, Type::FileRead);
    Put(2, Type::FileRead);
    Put(3, Type::FileWritten);
    Put(4, Type::FileCreate);
    Put(5, Type::FileCreate);
    Put(6, Type::FileRead, "/docs/b.txt");
    Put(7, Type::FileWritten);
    EXPECT_EQ(TimesOf(tail.Get({0, 100}, {100})), (Times{1, 3, 4, 5, 6}));
    ASSERT_EQ(capture.GetRecords().size(), 2u);
    EXPECT_EQ(capture.GetRecords()[0].text.rfind("Absorbing record: 2, ", 0), 0u)
        << capture.GetRecords()[0].text;
    // The window ends when its timer fires.
    system.AdvanceTime(299999);
    dispatcher.Advance();
    Put(8, Type::FileRead);
    system.AdvanceTime(1);
    dispatcher.Advance();
    Put(9, Type::FileRead);
    Put(10, Type::FileRead);
    EXPECT_EQ(TimesOf(tail.Get({0, 100}, {100})), (Times{1, 3, 4, 5, 6, 9}));
}

// A user's file name is written into log lines: its control characters must not start a line.
TEST(AuditStoreLogLinesTest, ControlCharactersInPathsAreEscaped)
{
    TestActorSystem system;
    TimerDispatcher dispatcher{"Auditor", std::make_unique<VirtualTimeProvider>(system)};
    AuditorDebugStore debug;
    AuditorAbsorbStore absorb(300000);
    debug.SetNext(&absorb);
    absorb.Init({nullptr, &dispatcher});
    LogCapture capture("", LogLevel::Debug);
    for (std::uint64_t t : {1, 2})
    {
        auto record = Record(t, Type::FileRead, "/a\nERROR forged\r\x1b[2J");
        debug.Put(record);
    }
    std::vector<std::string> lines;
    for (const LogCapture::Record& record : capture.GetRecords())
    {
        if (record.source == "AuditorDebugStore" || record.source == "AuditAbsorbStore")
        {
            lines.push_back(record.text);
        }
    }
    ASSERT_EQ(lines.size(), 3u);
    for (const std::string& line : lines)
    {
        EXPECT_NE(line.find("\"/a\\x0aERROR forged\\x0d\\x1b[2J\""), std::string::npos) << line;
    }
}

TEST(AuditInMemStoreTest, RangeAndLimit)
{
    AuditorInMemStore store;
    EXPECT_TRUE(store.Get({0, 100}, {100}).empty());
    for (std::uint64_t t : {10, 20, 30, 40, 50})
    {
        auto record = Record(t);
        store.Put(record);
        EXPECT_FALSE(record);
    }
    const struct
    {
        std::uint64_t from, to, limit;
        Times expected;
    } cases[] = {
        {0, 100, 100, {10, 20, 30, 40, 50}},
        {10, 50, 100, {10, 20, 30, 40}},
        {11, 41, 100, {20, 30, 40}},
        {50, 51, 100, {50}},
        {51, 100, 100, {}},
        {0, 10, 100, {}},
        {30, 30, 100, {}},
        {0, 100, 2, {10, 20}},
        {25, 100, 0, {}},
    };
    for (const auto& entry : cases)
    {
        EXPECT_EQ(TimesOf(store.Get({entry.from, entry.to}, {entry.limit})), entry.expected)
            << entry.from << " " << entry.to << " " << entry.limit;
    }
}

} // namespace AuditPipelineTestLocal
