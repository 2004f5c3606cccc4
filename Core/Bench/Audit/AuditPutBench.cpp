// Records per second through the audit file store: `Put`, the record's JSON line, the record
// buffer and its write into the active log file through the file-system actor (on the in-memory
// file store, in an "Auditor" actor as in the product; PutRatio<AuditorRoad> sends the events to
// the auditor itself, through its whole pipeline), against the plain road of Poco's
// stringify of the same records into a buffer of the same capacity appended to a file with
// pwrite. Both run alternately in one loop; "ratio" is the store's rate divided by the plain one
// (1.0 = no overhead).

#include "Actors/CallActor.h"
#include "Actors/ResumableActor.h"
#include "Audit/Actors/Auditor.h"
#include "Audit/AuditLogWorld.h"
#include "Audit/Stores/AuditorPipelineBuilder.h"
#include "Audit/Stores/File/AuditorFileStore.h"
#include "Audit/Utils/AuditTimeUtils.h"
#include "Audit/Utils/Json/Detail.h"
#include "ConfigManager/ConfigManagerBase.h"
#include "Support/Actors/VirtualTimeProvider.h"

#include <Poco/JSON/Object.h>
#include <fcntl.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace AuditPutBenchLocal {

constexpr std::size_t BatchRecords = 1000;
constexpr std::size_t Capacity = 2000000;

AuditRecordEnrichment Enrichment()
{
    return {"6f1c2a9e-3b7d-4c1e-9a2f-0d5e8b7c4a31",
            "maria.keller",
            "studio-mac-07",
            "Linux",
            "6.1.0",
            "Projects.zelto",
            "0b6d9f3e-57a4-4e2c-8d1b-9c7e2f4a6b05",
            "3"};
}

// A batch of records as the enrichment store leaves them, on paths of a project tree, each path
// its own (so that the absorb store drops none).
std::vector<AuditRecord> MakeBatch(std::uint64_t first)
{
    static const AuditOperation::Type types[] = {
        AuditOperation::Type::FileRead, AuditOperation::Type::FileWritten,
        AuditOperation::Type::FileCreate, AuditOperation::Type::Move};
    std::vector<AuditRecord> batch;
    batch.reserve(BatchRecords);
    for (std::size_t i = 0; i < BatchRecords; ++i)
    {
        const AuditOperation::Type type = types[i % 4];
        const std::string entry = "/projects/2024/client-" + std::to_string(i % 37) + "/report-" +
                                  std::to_string(first + i) + ".docx";
        std::optional<std::string> target;
        if (type == AuditOperation::Type::Move)
        {
            target = "/archive/2024/report-" + std::to_string(first + i) + ".docx";
        }
        AuditRecord record(
            AuditFsEvent(AuditOperation(type, FileId(3, 1000 + i), entry, target), first + i));
        record.schemaVersion = "1.1";
        const AuditRecordEnrichment texts = Enrichment();
        record.user = {texts.userId, texts.userName};
        record.device = {texts.hostName, texts.osName, texts.osVersion};
        record.event = {texts.filespace, texts.filespaceUuid, texts.nodeId};
        batch.push_back(std::move(record));
    }
    return batch;
}

// The store's road: node 3's file store with the product's buffer, in the auditor.
class StoreRoad
{
public:
    StoreRoad()
    {
        world.MakeAuditDir();
        world.Inside([&] {
            AuditorFileStore::Params params;
            params.fileSystem = world.fs.actor;
            params.pathParams.nodeId = 3;
            store = std::make_unique<AuditorFileStore>(params);
            store->Init({CurrentActor(), &dispatcher});
        });
    }

    ~StoreRoad()
    {
        world.Inside([&] {
            store->Deinit();
            store.reset();
        });
    }

    void Put(const std::vector<AuditRecord>& batch)
    {
        world.Inside([&] {
            for (const AuditRecord& record : batch)
            {
                auto owned = std::make_unique<AuditRecord>(record);
                store->Put(owned);
            }
        });
    }

    std::size_t Records()
    {
        AuditRecords records;
        world.Inside([&] { records = store->Get({0, ~std::uint64_t{0}}, {~std::uint64_t{0}}); });
        return records.size();
    }

private:
    AuditLogTest::AuditLogWorld world;
    TimerDispatcher dispatcher{"Auditor", std::make_unique<VirtualTimeProvider>(world.fs.system)};
    std::unique_ptr<AuditorFileStore> store;
};

// The auditor's road: events sent to a started "Auditor" (without waiting, as the facade sends
// them) through the product's pipeline (enrichment, debug and absorb stores, then the file
// store), in the tests' file-system world.
class AuditorRoad
{
public:
    AuditorRoad()
    {
        world.MakeAuditDir();
        world.fs.CallActor(world.fs.configManager, &ConfigManagerBase::SetGlobalConfig,
                           Config::SettingList{Config::Setting("Audit.FsEvents", std::uint32_t{1})},
                           ConfigManagerBase::CallerKind::Administrator);
        AuditorPipelineBuilderParams pipeline;
        pipeline.configManager = world.fs.configManager;
        pipeline.fileSystem = world.fs.actor;
        pipeline.pathParams.nodeId = 3;
        pipeline.enrichment = Enrichment();
        AuditorParams params;
        params.configManager = world.fs.configManager;
        params.fileSystem = world.fs.actor;
        TestActorSystem& system = world.fs.system;
        auditor = system.CreateActorOf(system.GetDefaultDispatcher(), "AuditTrail", [=, &system] {
            return std::make_unique<Auditor>(params,
                                             std::make_unique<AuditorPipelineBuilder>(pipeline),
                                             std::make_unique<VirtualTimeProvider>(system));
        });
        system.RunUntilIdle();
    }

    ~AuditorRoad()
    {
        world.fs.CallActor(auditor, &AuditorBase::Shutdown);
        world.fs.system.StopActor(auditor, 10);
    }

    std::size_t Records()
    {
        return world.fs
            .CallActor(auditor, &AuditorBase::Get, AuditQuery{0, ~std::uint64_t{0}},
                       AuditQueryLimiter{~std::uint64_t{0}})
            .size();
    }

    void Put(const std::vector<AuditRecord>& batch)
    {
        for (const AuditRecord& record : batch)
        {
            CallActorNoWait(0, auditor, &AuditorBase::Put,
                            AuditFsEvent(record.operation, record.timestamp));
        }
        world.fs.system.RunUntilIdle();
    }

private:
    AuditLogTest::AuditLogWorld world;
    ActorRef auditor;
};

// The plain road: a Poco object per record, stringified compact into a buffer that is appended
// to a local file with pwrite once it holds the capacity.
class PlainRoad
{
public:
    PlainRoad()
        : file(std::filesystem::temp_directory_path() /
               ("audit-put-bench-" + std::to_string(::getpid())))
        , fd(::open(file.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600))
    {
        if (fd < 0)
        {
            throw std::runtime_error("cannot create " + file.string());
        }
        text.reserve(Capacity + Capacity / 10);
    }

    ~PlainRoad()
    {
        Write();
        ::close(fd);
        std::filesystem::remove(file);
    }

    void Put(const std::vector<AuditRecord>& batch)
    {
        for (const AuditRecord& source : batch)
        {
            const AuditRecord record = source;
            Poco::JSON::Object root;
            root.set("timestamp", record.timestamp);
            root.set("schemaVersion", record.schemaVersion);
            Poco::JSON::Object::Ptr device = new Poco::JSON::Object;
            device->set("hostName", record.device.hostName);
            device->set("osName", record.device.osName);
            device->set("osVersion", record.device.osVersion);
            root.set("device", device);
            Poco::JSON::Object::Ptr operation = new Poco::JSON::Object;
            operation->set("action",
                           std::string(Detail::AuditOperationTypeToString(record.operation.type)));
            operation->set("fileId", record.operation.fileId.ToVersion().ToString());
            operation->set("entryPath", record.operation.entryPath);
            if (record.operation.targetPath)
            {
                operation->set("targetPath", *record.operation.targetPath);
            }
            root.set("operation", operation);
            Poco::JSON::Object::Ptr user = new Poco::JSON::Object;
            user->set("id", record.user.id);
            user->set("name", record.user.name);
            root.set("user", user);
            Poco::JSON::Object::Ptr event = new Poco::JSON::Object;
            event->set("filespace", record.event.filespace);
            event->set("filespaceUuid", record.event.filespaceUuid);
            event->set("nodeId", record.event.nodeId);
            root.set("event", event);
            std::ostringstream line;
            root.stringify(line);
            line << '\n';
            text += line.str();
            if (text.size() >= Capacity)
            {
                Write();
            }
        }
    }

private:
    void Write()
    {
        if (text.empty())
        {
            return;
        }
        if (::pwrite(fd, text.data(), text.size(), static_cast<off_t>(offset)) !=
            static_cast<ssize_t>(text.size()))
        {
            throw std::runtime_error("pwrite failed");
        }
        offset += text.size();
        text.clear();
    }

    std::filesystem::path file;
    int fd;
    std::string text;
    std::uint64_t offset = 0;
};

template <typename Road>
void PutRatio(benchmark::State& state)
{
    using Clock = std::chrono::steady_clock;
    Road store;
    PlainRoad plain;
    Clock::duration storeTime{};
    Clock::duration plainTime{};
    std::uint64_t first = DateToTimestamp(2024, 3, 5);
    bool storeFirst = true;
    for (auto _ : state)
    {
        const std::vector<AuditRecord> batch = MakeBatch(first);
        first += BatchRecords;
        // Alternating the order keeps either road from always meeting the warmer caches.
        const auto start = Clock::now();
        storeFirst ? store.Put(batch) : plain.Put(batch);
        const auto middle = Clock::now();
        storeFirst ? plain.Put(batch) : store.Put(batch);
        const auto end = Clock::now();
        storeTime += storeFirst ? middle - start : end - middle;
        plainTime += storeFirst ? end - middle : middle - start;
        storeFirst = !storeFirst;
    }
    const double records = static_cast<double>(state.iterations()) * BatchRecords;
    const auto perSecond = [&](Clock::duration time) {
        return records / std::chrono::duration<double>(time).count();
    };
    state.counters["store_records_per_s"] = perSecond(storeTime);
    state.counters["plain_records_per_s"] = perSecond(plainTime);
    state.counters["ratio"] = std::chrono::duration<double>(plainTime).count() /
                              std::chrono::duration<double>(storeTime).count();
    // Every record put is read back: a check that the road measured wrote them all.
    state.counters["records"] = static_cast<double>(store.Records());
}

BENCHMARK_TEMPLATE(PutRatio, StoreRoad)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(PutRatio, AuditorRoad)->Unit(benchmark::kMillisecond);

} // namespace AuditPutBenchLocal
