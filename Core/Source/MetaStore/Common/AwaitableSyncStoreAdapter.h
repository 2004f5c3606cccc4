#pragma once

#include "Actors/FutureMessage.h"
#include "Actors/MessagePriority.h"
#include "Actors/PromiseMessage.h"
#include "MetaStore/Common/ApplyDataResult.h"
#include "MetaStore/Common/FetchQuery.h"
#include "MetaStore/Common/FetchResult.h"
#include "MetaStore/Common/ProcParams.h"
#include "MetaStore/Common/StageProcResult.h"
#include "MetaStore/Common/StageStoreTime.h"

class StageKeyRangeData;

// The hub link of a client store: the SyncStore calls of the hub's metadata store, sent from the
// actor that hosts the local store. The stages call it on that actor's thread. The callback forms
// may run the callback inside the call when the answer is already there; the awaited forms
// suspend the calling task until the answer and rethrow the hub's errors (among them
// ConflictExtendedException). The data pointer of an apply must stay valid until the answer.
class AwaitableSyncStoreAdapter
{
public:
    virtual ~AwaitableSyncStoreAdapter() = default;

    virtual void FetchDataWithCallback(MessagePriority priority, const FetchQuery& query,
                                       FutureMessage::CompleteCallback callback) = 0;
    virtual void ApplyDataWithCallback(MessagePriority priority, StageKeyRangeData* data,
                                       const StageStoreTime& time,
                                       FutureMessage::CompleteCallback callback) = 0;
    virtual void InvokeStageProcWithCallback(MessagePriority priority, const ProcParams& params,
                                             FutureMessage::CompleteCallback callback) = 0;
    // Sent at the current priority of the calling actor.
    virtual FutureRef<FetchResult> FetchDataAsync(const FetchQuery& query) = 0;
    virtual FutureRef<ApplyDataResult> ApplyDataAsync(StageKeyRangeData* data,
                                                      const StageStoreTime& time) = 0;
    virtual FutureRef<StageProcResult> InvokeStageProcAsync(const ProcParams& params) = 0;

    // REQUIRES: called on a task of the hosting actor.
    virtual FetchResult AwaitFetchData(const FetchQuery& query) = 0;
    virtual ApplyDataResult AwaitApplyData(StageKeyRangeData* data, const StageStoreTime& time) = 0;
    virtual StageProcResult AwaitInvokeStageProc(const ProcParams& params) = 0;
};
