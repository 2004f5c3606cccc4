#pragma once

// The store at the end of the audit pipeline that keeps the audit trail durable: every record
// that reaches it goes into this client node's log files (through the record buffer when
// buffering is on), and queries are answered from those files and the buffer; nothing is passed
// to a next store. Building it renames the active log file an earlier run left behind.
//
// Runs inside the auditor's actor: the constructor and every operation call the file-system
// actor and suspend the fiber.

#include "Actors/ActorRef.h"
#include "Audit/AuditQuery.h"
#include "Audit/AuditRecord.h"
#include "Audit/Stores/AuditorStore.h"
#include "Audit/Stores/File/AuditRecordBuffer.h"
#include "Audit/Stores/File/Helpers/Log/AuditLogPath.h"
#include "Audit/Stores/File/StatsCollector.h"
#include "Audit/Stores/File/StoreGetter.h"
#include "Audit/Stores/File/StorePutter.h"
#include "Common/Log/Logger.h"

#include <cstdint>
#include <memory>

class AuditorFileStore : public AuditorStore, public Logger
{
public:
    struct Params
    {
        ActorRef fileSystem;
        // Receives the per-operation counts (V6::TelemetryClientBase); empty: they go nowhere.
        ActorRef telemetry;
        // Microseconds.
        std::uint64_t rotationTime = 900000000;
        // Microseconds between two sends of the counts; at least 1000.
        std::uint64_t statisticsPeriod = 900000000;
        AuditLogPathParams pathParams;
        // Bytes per read call.
        std::uint32_t readChunkSize = 262144;
        AuditRecordBuffer::Params buffer;
    };

    // Renames a stale active file of the node directory; its failures pass to the caller, and so
    // does InvalidArgumentException for a statistics period below 1000 us.
    explicit AuditorFileStore(const Params& params);
    // Flushes nothing: records still buffered without Deinit are lost.
    ~AuditorFileStore() override;

    // Starts the writer (and with it the buffer's flushing and the rotation timer) and the
    // statistics timer on the dispatcher. REQUIRES: on the owner's fiber.
    void Init(const InitParams& params) override;

    // The buffered records reach the log files, the last counts are sent, then the active log
    // file is closed.
    void Deinit() override;

    // Counts the record, then takes it out of `record` (a dropped one included: records about the
    // audit directory itself are counted although they are not written).
    void Put(std::unique_ptr<AuditRecord>& record) override;

    AuditRecords Get(const AuditQuery& query, const AuditQueryLimiter& limiter) override;

private:
    std::unique_ptr<AuditRecordBuffer> buffer;
    std::unique_ptr<StorePutter> writer;
    std::unique_ptr<StoreGetter> reader;
    std::unique_ptr<StatsCollector> stats;
};
