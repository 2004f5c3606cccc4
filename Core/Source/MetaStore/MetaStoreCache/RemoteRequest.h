#pragma once

#include "Actors/FutureMessage.h"
#include "Common/BasicTypes/Version.h"
#include "Common/Log/Logger.h"
#include "Common/Tuple/Tuple.h"
#include "MetaStore/Common/BoxedRange.h"
#include "MetaStore/Common/FetchRequest.h"
#include "MetaStore/Common/FetchResult.h"
#include "MetaStore/Common/PrefetchContext.h"
#include "MetaStore/Common/RequestType.h"
#include "MetaStore/Common/StageProcResult.h"
#include "MetaStore/MetaStoreCache/LiveState.h"

#include <chrono>
#include <cstdint>
#include <memory>

class AwaitableSyncStoreAdapter;
class CachePrefetchManagerInternal;

// One asynchronous call of the metadata cache to the hub: a fetch of one key range or a run of a
// stored procedure, sent through the hub link and answered through the listener. A partial
// answer is continued by a copy of the request that resumes at the answer's continuation key.
//
// Every request shares the cache stage's LiveState: an answer that arrives after the stage
// closed is dropped without telling the listener. The completion holds the request only weakly,
// so a request that its owner destroyed is never touched by a late answer; while the listener
// handles an answer the request stays alive.
//
// REQUIRES: owned through a std::shared_ptr when sent. Used on the store actor only.
class RemoteRequest : public std::enable_shared_from_this<RemoteRequest>
{
public:
    using Response = RemoteStageProcResult;

    // The response starts empty with the conflicts flag false; the cursor starts empty.
    RemoteRequest(const Logger& logger, CachePrefetchManagerInternal* listener,
                  AwaitableSyncStoreAdapter* store, RequestType type,
                  FetchRequest<BoxedRange> request, std::uint64_t batchSize,
                  std::shared_ptr<LiveState> live, PrefetchContext prefetchContext = {});

    // A copy for the next partial send: everything but the response, the continuation key, the
    // prefetch context and the send time, which start empty.
    RemoteRequest(const RemoteRequest& other);
    RemoteRequest& operator=(const RemoteRequest&) = delete;

    // Records the send time, counts the send and sends the request by its kind: a range fetch,
    // a stored procedure, or nothing for any other kind. The answer may arrive inside the call.
    void Send(const Version& version);

    // Asks the hub for the range from the cursor on, each answer at most the batch size.
    void FetchData(const BoxedRange& range, const Version& version);

    // Runs the request's stored procedure on the hub, resuming at the cursor.
    void InvokeProc(const FetchRequest<BoxedRange>& procedure, const Version& version);

    // Lets the actor serve the messages already queued at the current priority or higher, for a
    // PrefetchRequest only; a ClientRequest returns at once. Throws OperationCancelledException
    // "Operation cancelled" when the cache closed meanwhile, and what CurrentActor throws outside
    // a resumable actor.
    void AwaitYield();

    RequestType GetType() const { return type; }
    const FetchRequest<BoxedRange>& GetRequest() const { return request; }
    std::uint64_t GetBatchSize() const { return batchSize; }

    // Where the next send resumes.
    const Tuple& GetCursor() const { return cursor; }
    void SetCursor(const ConstTuple& startKey) { cursor.Assign(startKey); }

    // What the hub answered so far. A fetch answer adds its data set to the list; a procedure
    // answer replaces the whole response.
    Response& GetResponse() { return response; }
    const Response& GetResponse() const { return response; }
    // The answer's continuation key; empty when nothing remains.
    const Tuple& GetContinuation() const { return continuation; }

    const PrefetchContext& GetPrefetchContext() const { return prefetchContext; }
    std::uint32_t GetSendCount() const { return sendCount; }
    // The steady time of the last send; the clock's epoch before the first.
    std::chrono::steady_clock::time_point GetSendTime() const { return sendTime; }

private:
    // The completion of one send: reads the answer from the future, hands it to `take` and tells
    // the listener; nothing when the cache closed or the request is gone.
    template <typename Result, typename Take>
    FutureMessage::CompleteCallback MakeCompletion(Take take);

    void TakeFetched(FetchResult& result);
    void TakeProcedureAnswer(StageProcResult& result, const FetchRequest<BoxedRange>& procedure);

    Logger logger;
    CachePrefetchManagerInternal* listener;
    AwaitableSyncStoreAdapter* store;
    RequestType type;
    FetchRequest<BoxedRange> request;
    std::uint64_t batchSize;
    Tuple cursor;
    Response response;
    // The hub's record of a procedure answer has no place for it, so it is kept beside it.
    Tuple continuation;
    std::shared_ptr<LiveState> live;
    std::uint32_t sendCount = 0;
    PrefetchContext prefetchContext;
    std::chrono::steady_clock::time_point sendTime;
};
