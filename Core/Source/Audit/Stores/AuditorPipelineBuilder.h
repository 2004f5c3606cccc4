#pragma once

// Decides which stores make up the audit pipeline and creates them, head first:
//   normal                                         enrichment, debug, absorb, file
//   snapshot mount                                 enrichment, debug, absorb (records end there)
//   in-memory store asked for, or no file system   enrichment, debug, in-memory
//   normal, absorbMode other than 1                enrichment, debug, file
// Build runs on the auditor's fiber: the file store's construction, and on a snapshot mount the
// question to the configuration manager, are awaited calls.

#include "Actors/ActorRef.h"
#include "Audit/Stores/AuditorEnrichmentStore.h"
#include "Audit/Stores/AuditorStore.h"
#include "Audit/Stores/File/AuditRecordBuffer.h"
#include "Audit/Stores/File/Helpers/Log/AuditLogPath.h"
#include "Common/Log/Logger.h"

#include <cstdint>
#include <functional>
#include <memory>

class ActorSystem;

struct AuditorPipelineBuilderParams
{
    // Not read by the pipeline.
    ActorSystem* actorSystem = nullptr;
    // Asked only on a snapshot mount, for its information line.
    ActorRef configManager;
    // Empty: the records end in the in-memory store.
    ActorRef fileSystem;
    // Receives the file store's per-operation counts; empty: they go nowhere.
    ActorRef telemetryClient;
    // Microseconds (auditor.rotationTime).
    std::uint64_t rotationTime = 900000000;
    // Microseconds between two sends of the counts.
    std::uint64_t statsPeriod = 900000000;
    AuditLogPathParams pathParams;
    // The filespace's block size: the log reader's bytes per read call.
    std::uint32_t readChunkSize = 262144;
    bool snapshotMount = false;
    // auditor.useInMemStore.
    bool useInMemStore = false;
    AuditRecordEnrichment enrichment;
    AuditRecordBuffer::Params buffer;
    // 1: an absorb store precedes the file store.
    std::uint32_t absorbMode = 1;
    // The absorb window, milliseconds.
    std::uint64_t absorbPeriod = 300000;
};

class AuditorPipelineBuilderBase
{
public:
    using AddStore = std::function<void(std::unique_ptr<AuditorStore>)>;

    virtual ~AuditorPipelineBuilderBase() = default;

    // Creates the stores in pipeline order, handing each to `add`.
    virtual void Build(const AddStore& add) const = 0;
};

class AuditorPipelineBuilder : public AuditorPipelineBuilderBase, public Logger
{
public:
    explicit AuditorPipelineBuilder(const AuditorPipelineBuilderParams& params);

    // Failures of the file store's construction and of the configuration manager's answer pass to
    // the caller; the stores added until then stay with `add`.
    void Build(const AddStore& add) const override;

private:
    AuditorPipelineBuilderParams params;
};
