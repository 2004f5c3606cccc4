/*
 * Hands the pipeline's stores to the callback head first, choosing the tail from the parameters:
 * in-memory, file, or neither on a snapshot mount. Ownership of each store passes to the callback
 * as it is added.
 */
#include "Audit/Stores/AuditorPipelineBuilder.h"

#include "Audit/Stores/AuditorAbsorbStore.h"
#include "Audit/Stores/AuditorDebugStore.h"
#include "Audit/Stores/AuditorInMemStore.h"
#include "Audit/Stores/File/AuditorFileStore.h"
#include "Audit/Utils/AuditFsHelpers.h"

AuditorPipelineBuilder::AuditorPipelineBuilder(const AuditorPipelineBuilderParams& params)
    : Logger("AuditorPipelineBuilder")
    , params(params)
{}

void AuditorPipelineBuilder::Build(const AddStore& add) const
{
    add(std::make_unique<AuditorEnrichmentStore>(params.enrichment));
    add(std::make_unique<AuditorDebugStore>());
    // Tested before absorbMode and snapshotMount, so the in-memory store receives repeats too and
    // is used even on a snapshot mount.
    if (params.useInMemStore || !params.fileSystem)
    {
        add(std::make_unique<AuditorInMemStore>());
        return;
    }
    if (params.absorbMode == 1)
    {
        add(std::make_unique<AuditorAbsorbStore>(params.absorbPeriod));
    }
    if (!params.snapshotMount)
    {
        add(std::make_unique<AuditorFileStore>(AuditorFileStore::Params{
            params.fileSystem, params.telemetryClient, params.rotationTime, params.statsPeriod,
            params.pathParams, params.readChunkSize, params.buffer}));
        return;
    }
    // Logged only when the flag is on, to tell that it has no lasting effect here: no store that
    // keeps the records was added.
    if (AwaitGetAuditFsEventsSetting(params.configManager) && IsEnabled(LogLevel::Info))
    {
        Log(LogLevel::Info, "Audit log is not supported on snapshot mounts");
    }
}
