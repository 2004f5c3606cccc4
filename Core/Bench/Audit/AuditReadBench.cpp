// Small reads per second through the file-system facade with Audit.FsEvents off and on, in one
// loop that alternates two facades over the real file-system actor on the in-memory file store
// (FacadeActorRig): one without auditing, one whose auditor (with the product's pipeline and
// buffer, its log files in the same file system) has told it auditing is on. One read opens one
// of 64 files of 4 KiB, reads it whole, reports the access (a FileRead event posted to the
// auditor) and closes it. "ratio" is the audited rate over the plain one (1.0 = no cost).
// In the product's pipeline the absorb store drops a repeated read of a path for 300 s, so after
// the first round of files almost every event ends there; the "every_event_written" variant has
// no absorb store, so every read becomes a line in the log file. "records" counts the lines the
// auditor holds at the end (the files' creation included).

#include "Actors/CallActor.h"
#include "Audit/Actors/Auditor.h"
#include "Audit/Stores/AuditorPipelineBuilder.h"
#include "ConfigManager/ConfigManagerBase.h"
#include "FileSystem/Client/Audit/AddAuditDirCryptoKeySetting.h"
#include "FileSystem/FacadeActorRig.h"
#include "Support/Audit/FacadeAuditSwitch.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace AuditReadBenchLocal {

using Clock = std::chrono::steady_clock;

constexpr std::size_t Files = 64;
constexpr std::size_t ReadSize = 4096;

std::string FileName(std::size_t index)
{
    return "small-" + std::to_string(index) + ".bin";
}

// Switches auditing on as an administrator does, then starts the auditor.
ActorRef StartAuditor(FacadeActorRig& rig, std::uint32_t absorbMode)
{
    const Config::SettingList stored = AddAuditDirCryptoKeySetting(
        rig.fileSystem, {Config::Setting("Audit.FsEvents", std::uint32_t{1})});
    CallActor(0, rig.configManager, &ConfigManagerBase::SetGlobalConfig, stored,
              ConfigManagerBase::CallerKind::Administrator);
    AuditorPipelineBuilderParams pipeline;
    pipeline.configManager = rig.configManager;
    pipeline.fileSystem = rig.fileSystem;
    pipeline.pathParams.nodeId = 1;
    pipeline.absorbMode = absorbMode;
    pipeline.enrichment = {"6f1c2a9e-3b7d-4c1e-9a2f-0d5e8b7c4a31",
                           "maria.keller",
                           "host-1",
                           "Linux",
                           "6.1.0",
                           "Projects.zelto",
                           "0b6d9f3e-57a4-4e2c-8d1b-9c7e2f4a6b05",
                           "1"};
    AuditorParams params;
    params.configManager = rig.configManager;
    params.fileSystem = rig.fileSystem;
    const ActorRef auditor =
        rig.system.CreateActorOf(rig.system.GetDefaultDispatcher(), "Auditor", [=] {
            return std::make_unique<Auditor>(params,
                                             std::make_unique<AuditorPipelineBuilder>(pipeline));
        });
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (auditor->GetState() != ActorState::Running)
    {
        if (Clock::now() > deadline || auditor->GetState() == ActorState::Stopped)
        {
            throw std::runtime_error("The auditor did not start.");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return auditor;
}

// A rig with its small files, audited or not.
class Node
{
public:
    // absorbMode: 1 as the product builds the pipeline, 0 without the absorb store.
    Node(bool audited, std::uint32_t absorbMode)
        : rig(audited ? FacadeActorRig::MakeAuditor([absorbMode](FacadeActorRig& made) {
            return StartAuditor(made, absorbMode);
        })
                      : nullptr)
        , buffer(ReadSize)
    {
        if (audited)
        {
            handler = std::make_shared<FacadeAuditSwitch>(*rig.facade);
            CallActor(0, rig.auditor, &AuditorBase::SubscribeSettingChanges,
                      std::shared_ptr<AuditSettingChangesHandler>(handler));
            if (!rig.facade->IsAuditEnabled())
            {
                throw std::runtime_error("The auditor did not switch the facade on.");
            }
        }
        const std::vector<char> bytes(ReadSize, 'r');
        for (std::size_t i = 0; i < Files; ++i)
        {
            const FileHandle handle = rig.facade->Create(FileName(i), {});
            rig.facade->Write(FileContext(handle), MemRange(bytes.data(), bytes.size()), 0);
            rig.facade->Close(handle);
        }
    }

    ~Node()
    {
        if (rig.auditor)
        {
            CallActor(0, rig.auditor, &AuditorBase::UnsubscribeSettingChanges,
                      std::shared_ptr<AuditSettingChangesHandler>(handler));
            CallActor(0, rig.auditor, &AuditorBase::Shutdown);
        }
    }

    // The records the auditor holds (in its log files and its buffer).
    std::size_t Records()
    {
        return CallActor(0, rig.auditor, &AuditorBase::Get, AuditQuery{0, ~std::uint64_t{0}},
                         AuditQueryLimiter{~std::uint64_t{0}})
            .size();
    }

    // Opens, reads and closes the next file, reporting the read as the host's layer does.
    void Read()
    {
        const std::string name = FileName(next++ % Files);
        FileHandle handle = rig.facade->Open(name, DesiredAccess::Read, {}, false);
        if (rig.facade->Read(FileContext(handle), &buffer, 0) != ReadSize)
        {
            throw std::runtime_error("short read");
        }
        handle.clientValue = FacadeAuditReporter::HandleReadFlag;
        handle.clientText = name;
        rig.facade->ReportFileAccess(handle);
        rig.facade->Close(handle);
    }

private:
    FacadeActorRig rig;
    MutableBuffer buffer;
    std::shared_ptr<FacadeAuditSwitch> handler;
    std::size_t next = 0;
};

void ReadsOffAndOn(benchmark::State& state, std::uint32_t absorbMode)
{
    Node plain(false, absorbMode);
    Node audited(true, absorbMode);
    Clock::duration plainTime{};
    Clock::duration auditedTime{};
    bool auditedFirst = true;
    for (auto _ : state)
    {
        // Alternating the order keeps either facade from always meeting the warmer caches.
        const auto start = Clock::now();
        auditedFirst ? audited.Read() : plain.Read();
        const auto middle = Clock::now();
        auditedFirst ? plain.Read() : audited.Read();
        const auto end = Clock::now();
        auditedTime += auditedFirst ? middle - start : end - middle;
        plainTime += auditedFirst ? end - middle : middle - start;
        auditedFirst = !auditedFirst;
    }
    const auto perSecond = [&](Clock::duration time) {
        return static_cast<double>(state.iterations()) /
               std::chrono::duration<double>(time).count();
    };
    state.counters["off_reads_per_s"] = perSecond(plainTime);
    state.counters["on_reads_per_s"] = perSecond(auditedTime);
    state.counters["ratio"] = std::chrono::duration<double>(plainTime).count() /
                              std::chrono::duration<double>(auditedTime).count();
    // The events that reached the log, as a check that the audited facade really audited.
    state.counters["records"] = static_cast<double>(audited.Records());
}

BENCHMARK_CAPTURE(ReadsOffAndOn, product_pipeline, 1)->UseRealTime();
BENCHMARK_CAPTURE(ReadsOffAndOn, every_event_written, 0)->UseRealTime();

} // namespace AuditReadBenchLocal
