#pragma once

#include "Common/BasicTypes/Version.h"
#include "MetaStore/Common/MetaStoreProcContext.h"
#include "MetaStore/Common/MetaStoreStoredProc.h"
#include "MetaStore/Common/RemoteMetaStoreStoredProc.h"
#include "MetaStore/Common/StageProcContext.h"
#include "MetaStore/Common/StageRangeFetch.h"
#include "MetaStore/Common/TupleKeyStoreWrapper.h"

#include <memory>

// The tuple-level context of one stored-procedure call, made by the store's procedure wrapper
// around the call's stage-level context. Reads and writes go to the store through its adapter;
// the answer, the limits and the time budget are the stage context's; nested calls go to the
// store's procedure entries. Ranges added to the answer keep every record a caller that has
// synchronised up to the fetch version needs: live records, the stages' own records, and
// deletions newer than that version, even where the store's readers hide them.
//
// Lives for one call; the context and the store's entries outlive it, the adapter is owned.
// Nothing is caught: errors of the store, the context and malformed keys or values
// (BadValueException) reach the procedure. Used on the store's thread only.
class MetaStoreProcHost final : public MetaStoreProcContext
{
public:
    // REQUIRES: context, storeAdapter, remoteProcedures and localProcedures are not null.
    // rangeFetch, the store's stage that fetches from the hub, may be null (none).
    MetaStoreProcHost(StageProcContext* context, std::unique_ptr<TupleKeyStoreWrapper> storeAdapter,
                      RemoteMetaStoreStoredProc* remoteProcedures,
                      MetaStoreStoredProc* localProcedures, const Version& fetchVersion,
                      StageRangeFetch* rangeFetch = nullptr);

    std::unique_ptr<TupleIterator> GetIterator(const KeyRangeQuery& query) override;
    std::shared_ptr<TupleWriteBatch> CreateWriteBatch() override;
    void Commit(std::shared_ptr<TupleWriteBatch> batch) override;
    TupleKeyStore* GetStore() override;

    void SetStatus(const ConstTuple& status) override;

    // Boxes the range and the resume key into the App key space, reaches through `records` to
    // the stage iterator underneath (or boxes its records), keeps the records the fetch version
    // asks for, and hands them to the stage context's AddResult. Returns its truncated flag and
    // its resume key unboxed (empty when not truncated).
    std::pair<bool, Tuple> AddResult(const TupleRange& range, const Tuple& resumeKey,
                                     TupleIterator* records, bool applyLimits, bool force) override;

    void SetResult(const ConstTuple& result) override;
    std::uint64_t CountRecord(const ConstTuple& key, const ConstTuple& value) override;

    RemoteMetaStoreProcResult InvokeRemoteProc(const ProcParams& params) override;
    MetaStoreProcResult InvokeProc(const ProcParams& params) override;

    // Fetches the files' ranges through the range-fetch stage in one wait, then counts each
    // file's records through the store's read path.
    MetaStoreFetchOutcome AwaitFetchFiles(const std::vector<FileId>& files) override;

    std::uint64_t GetCurrentSize() override;
    bool IsTimeExceeded() override;

    // A live query without limits or a resume key reads through the adapter's first-record road;
    // any other the iterator's.
    bool VisitFirst(const KeyRangeQuery& query, const TupleKeyStore::RecordVisitor& visit) override;

    const Version& GetFetchVersion() const { return fetchVersion; }

private:
    StageProcContext* context;
    std::unique_ptr<TupleKeyStoreWrapper> storeAdapter;
    RemoteMetaStoreStoredProc* remoteProcedures;
    MetaStoreStoredProc* localProcedures;
    Version fetchVersion;
    StageRangeFetch* rangeFetch;
};
