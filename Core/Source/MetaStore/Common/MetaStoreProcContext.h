#pragma once

#include "Common/FileId/FileId.h"
#include "Common/Tuple/ConstTuple.h"
#include "Common/Tuple/Tuple.h"
#include "KeyStore/Common/KeyRangeQuery.h"
#include "KeyStore/Common/TupleIterator.h"
#include "KeyStore/Common/TupleKeyStore.h"
#include "KeyStore/Common/TupleRange.h"
#include "KeyStore/Common/TupleWriteBatch.h"
#include "MetaStore/Common/MetaStoreProcResult.h"
#include "MetaStore/Common/ProcParams.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

// What a procedure's fetch of files from the hub brought: its result tuple, and whether applying
// the fetched records met conflicts with this node's changes.
struct MetaStoreFetchOutcome
{
    Tuple result;
    bool conflicts = false;
};

// What a stored procedure written against tuples receives for one call: the store to read and
// write, the call's answer to fill, its limits, and the store's procedure entries for nested
// calls. Valid during the call only; used on the store's thread.
class MetaStoreProcContext
{
public:
    virtual ~MetaStoreProcContext() = default;

    // Reads the store through its own read path.
    virtual std::unique_ptr<TupleIterator> GetIterator(const KeyRangeQuery& query) = 0;
    virtual std::shared_ptr<TupleWriteBatch> CreateWriteBatch() = 0;
    virtual void Commit(std::shared_ptr<TupleWriteBatch> batch) = 0;
    virtual TupleKeyStore* GetStore() = 0;

    // The status tuple of the answer.
    virtual void SetStatus(const ConstTuple& status) = 0;

    // Adds the records of `records` (rewound to its first entry) as one range of the answer, the
    // range holding the records from `resumeKey` on; see StageProcContext::AddResult for the
    // limits. Returns whether the range was cut short and, when it was, the key to resume from.
    // `records` stays the caller's and must outlive the call.
    virtual std::pair<bool, Tuple> AddResult(const TupleRange& range, const Tuple& resumeKey,
                                             TupleIterator* records, bool applyLimits,
                                             bool force) = 0;

    // The result tuple of the answer.
    virtual void SetResult(const ConstTuple& result) = 0;

    // Counts one record against the call's limits and returns the bytes counted for it.
    virtual std::uint64_t CountRecord(const ConstTuple& key, const ConstTuple& value) = 0;

    // Nested calls of procedures on the hub and locally; they run inside this call.
    virtual RemoteMetaStoreProcResult InvokeRemoteProc(const ProcParams& params) = 0;
    virtual MetaStoreProcResult InvokeProc(const ProcParams& params) = 0;

    // Has the store's cache stage fetch from the hub, for each file, the records its data is found
    // through, (2, FileId, 16) to (2, FileId, 20): its base pointer and its global metadata
    // record (the nodes' local metadata excluded), whether cached or not, and waits until they are
    // applied. The result holds one uint64 per file, in the given order: how many of those records
    // the store holds for it afterwards (0 for a file the hub has none of). Throws
    // NotImplementedException "This operation is not implemented." when no stage of the store
    // fetches from the hub, and what the fetch throws.
    virtual MetaStoreFetchOutcome AwaitFetchFiles(const std::vector<FileId>& files) = 0;

    // Bytes of the records of the ranges added so far.
    virtual std::uint64_t GetCurrentSize() = 0;

    // Whether the call's time budget is spent.
    virtual bool IsTimeExceeded() = 0;

    // The record GetIterator(query) would show first, handed to `visit` in place (valid during
    // the visit only); false, without calling it, when there is none. The same record and errors
    // as that iterator, which is the default; a context with a cheaper road to one record
    // overrides it.
    virtual bool VisitFirst(const KeyRangeQuery& query, const TupleKeyStore::RecordVisitor& visit)
    {
        const std::unique_ptr<TupleIterator> records = GetIterator(query);
        if (!records->IsValid())
        {
            return false;
        }
        visit(records->GetKey(), records->GetValue());
        return true;
    }
};

// A stored procedure written against tuples.
using MetaStoreProcDefinition = std::function<void(MetaStoreProcContext*, const ProcParams&)>;
