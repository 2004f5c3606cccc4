/*
 * Puts the file store together: one optional buffer is shared by the writer that fills the log
 * files and the reader that answers queries, and a statistics collector counts the records.
 * Construction builds the parts, Init starts the writer and the statistics, and Deinit shuts the
 * parts down in order of dependency.
 */
#include "Audit/Stores/File/AuditorFileStore.h"

#include "Audit/Stores/File/Helpers/Log/StaleActiveLogFileRenamer.h"

AuditorFileStore::AuditorFileStore(const Params& params)
    : Logger("AuditorFileStore")
{
    // Refuses a bad period before the stale active file is touched.
    stats = std::make_unique<StatsCollector>("AuditorFileStore", params.telemetry,
                                             params.statisticsPeriod);
    const boost::filesystem::path nodeDir = MakeAuditLogDirPath(params.pathParams);
    StaleActiveLogFileRenamer::CleanUp(this, params.fileSystem, nodeDir);
    if (params.buffer.mode == 1)
    {
        buffer = std::make_unique<AuditRecordBuffer>(params.buffer);
    }
    // Both helpers get a null buffer pointer when the mode is not 1.
    writer = std::make_unique<StorePutter>(StorePutter::Params{
        "AuditorFileStore", params.fileSystem, nodeDir, params.rotationTime, buffer.get()});
    reader = std::make_unique<StoreGetter>(StoreGetter::Params{
        "AuditorFileStore", params.fileSystem, nodeDir, params.readChunkSize, buffer.get()});
}

AuditorFileStore::~AuditorFileStore()
{
    // The buffer's timer callback refers to the writer: the buffer goes first.
    buffer.reset();
}

void AuditorFileStore::Init(const InitParams& params)
{
    writer->Init(params.timers);
    stats->Init(params.timers);
}

void AuditorFileStore::Deinit()
{
    if (buffer)
    {
        // The buffer hands its last lines to the writer, so the writer must still be running here.
        buffer->Stop();
    }
    stats->Stop();
    writer->Stop();
}

void AuditorFileStore::Put(std::unique_ptr<AuditRecord>& record)
{
    // Counted first, because the writer may move the record out and leave the pointer null.
    stats->Count(record->operation.type);
    writer->Put(record);
    record.reset();
}

AuditRecords AuditorFileStore::Get(const AuditQuery& query, const AuditQueryLimiter& limiter)
{
    return reader->Get(query, limiter);
}
