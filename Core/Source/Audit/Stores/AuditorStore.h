#pragma once

// One stage of the audit pipeline: the auditor hands every new record to the first store, and
// each store may change it, keep a copy, drop it or pass it on; a query enters at the first store
// and is passed along until a store answers it.
//
// Calling order on a store: Init once after the pipeline is chained; Put and Get any number of
// times; Deinit before destruction; destruction. Everything runs on the auditor's fiber. A store
// that waits on another actor suspends the fiber, so further Put and Get calls may enter the
// pipeline meanwhile.

#include "Audit/AuditQuery.h"
#include "Audit/AuditRecord.h"
#include "Common/Time/TimerDispatcher.h"

#include <memory>

class Actor;

class AuditorStoreBase
{
public:
    struct InitParams
    {
        // The actor that runs the pipeline; stores bind their actor mutexes and remove locks to it.
        Actor* owner = nullptr;
        // The auditor's dispatcher, on which stores register their periodic work; outlives the
        // stores.
        TimerDispatcher* timers = nullptr;
    };

    virtual ~AuditorStoreBase() = default;

    virtual void Init(const InitParams& params) = 0;
    virtual void Deinit() = 0;
    // A store that passes the record on or keeps it moves it out of the pointer.
    virtual void Put(std::unique_ptr<AuditRecord>& record) = 0;
    virtual AuditRecords Get(const AuditQuery& query, const AuditQueryLimiter& limiter) = 0;
};

// A store in a chain: Init and Deinit do nothing, Get asks the next store (nothing at the tail).
class AuditorStore : public AuditorStoreBase
{
public:
    void Init(const InitParams& params) override;
    void Deinit() override;
    AuditRecords Get(const AuditQuery& query, const AuditQueryLimiter& limiter) override;

    // Not owned; null at the tail.
    void SetNext(AuditorStore* store) { next = store; }

protected:
    // Hands the record to the next store; at the tail, or whatever the next store leaves in the
    // pointer, is destroyed.
    void PutNext(std::unique_ptr<AuditRecord>& record);

private:
    AuditorStore* next = nullptr;
};
