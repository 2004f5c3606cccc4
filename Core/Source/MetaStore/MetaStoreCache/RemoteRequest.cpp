/*
 * Sends one cache request to the hub and feeds its answer back to the listener. Send picks the
 * range fetch or the procedure run, and both hand the store a callback from MakeCompletion. That
 * callback checks the shared LiveState, locks the request, stores the answer through TakeFetched
 * or TakeProcedureAnswer and then tells the listener. The cursor says where a send starts and the
 * continuation where the next one should, so the owner carries the second over into the cursor of
 * a copy. AwaitYield stands apart from this path and lets prefetch work give way to queued
 * messages.
 */
#include "MetaStore/MetaStoreCache/RemoteRequest.h"

#include "Actors/ActorHost.h"
#include "Actors/PromiseMessage.h"
#include "Actors/ResultMessage.h"
#include "Actors/ResumableActor.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "MetaStore/Common/AwaitableSyncStoreAdapter.h"
#include "MetaStore/Common/FetchQuery.h"
#include "MetaStore/Common/ProcParams.h"
#include "MetaStore/MetaStoreCache/CachePrefetchManagerInternal.h"

#include <optional>
#include <utility>

namespace {

// The sign matters as well as the size: ClientMetaStoreActor queues calls of negative priority in
// its throttler and sends the others at once.
constexpr MessagePriority ClientRequestPriority = 5;
constexpr MessagePriority PrefetchRequestPriority = -5;

MessagePriority RemoteRequestPriority(RequestType type)
{
    // A type other than PrefetchRequest gets the client priority, 5.
    return type == RequestType::PrefetchRequest ? PrefetchRequestPriority : ClientRequestPriority;
}

} // namespace

RemoteRequest::RemoteRequest(const Logger& logger, CachePrefetchManagerInternal* listener,
                             AwaitableSyncStoreAdapter* store, RequestType type,
                             FetchRequest<BoxedRange> request, std::uint64_t batchSize,
                             std::shared_ptr<LiveState> live, PrefetchContext prefetchContext)
    : logger(logger)
    , listener(listener)
    , store(store)
    , type(type)
    , request(std::move(request))
    , batchSize(batchSize)
    , live(std::move(live))
    , prefetchContext(std::move(prefetchContext))
{}

// The base is default-constructed, so the copy does not share the source's ownership. It needs its
// own std::shared_ptr before Send, or weak_from_this is empty and its answer is dropped. The send
// count carries on: a copy of a request sent once starts at 1 and its own Send makes it 2.
RemoteRequest::RemoteRequest(const RemoteRequest& other)
    : std::enable_shared_from_this<RemoteRequest>()
    , logger(other.logger)
    , listener(other.listener)
    , store(other.store)
    , type(other.type)
    , request(other.request)
    , batchSize(other.batchSize)
    , cursor(other.cursor)
    , live(other.live)
    , sendCount(other.sendCount)
{}

void RemoteRequest::Send(const Version& version)
{
    sendTime = std::chrono::steady_clock::now();
    // Counted before the call: its answer may arrive inside it and be continued by a copy, which
    // must carry this send too.
    ++sendCount;
    // For any other kind no completion is made, so the listener hears nothing, although the send
    // time and the count have already changed.
    if (request.kind == FetchRequest<BoxedRange>::FetchRange)
    {
        FetchData(request.range, version);
    }
    else if (request.kind == FetchRequest<BoxedRange>::RunProcedure)
    {
        InvokeProc(request, version);
    }
}

// Result must be the type the store call answers with, because the callback gets an untyped future
// and casts it without a check: FetchResult for a fetch, StageProcResult for a procedure.
template <typename Result, typename Take>
FutureMessage::CompleteCallback RemoteRequest::MakeCompletion(Take take)
{
    // The LiveState is captured on its own, so that it can be asked even after the request is
    // gone.
    return [weak = weak_from_this(), live = live, take = std::move(take)](FutureMessage* future) {
        if (!live || !live->IsLive())
        {
            return;
        }
        // Held for the whole completion: the listener may drop the request while handling it.
        const std::shared_ptr<RemoteRequest> self = weak.lock();
        if (!self)
        {
            return;
        }
        std::optional<Result> result;
        std::exception_ptr error;
        try
        {
            // Get throws the failure of the call. It is only recorded here and reported after the
            // try block, so that an exception thrown by the listener is not mistaken for a failed
            // answer.
            result.emplace(static_cast<Future<Result>*>(future)->Get());
        }
        catch (const std::exception&)
        {
            error = std::current_exception();
        }
        if (error)
        {
            self->listener->FetchRequestFailed(self.get(), error);
            return;
        }
        // Runs before the listener is told, since the listener reads the response and the
        // continuation from the request.
        take(*self, *result);
        try
        {
            self->listener->FetchRequestCompleted(self.get());
        }
        catch (const OperationCancelledException&)
        {
            // The cache closed while the answer was being applied; nothing is waiting for it.
        }
    };
}

// Both key and size limits are lifted, which leaves the batch size as the one bound on an answer.
// The end of the range is not cut; only the resume key moves between partial sends.
void RemoteRequest::FetchData(const BoxedRange& range, const Version& version)
{
    FetchQuery query(range);
    query.maxKeys = FetchQuery::Unlimited;
    query.maxSize = FetchQuery::Unlimited;
    query.maxTotalSize = batchSize;
    query.resumeKey.Assign(cursor);
    query.version = version;
    store->FetchDataWithCallback(
        RemoteRequestPriority(type), query,
        MakeCompletion<FetchResult>(
            [](RemoteRequest& self, FetchResult& result) { self.TakeFetched(result); }));
}

void RemoteRequest::TakeFetched(FetchResult& result)
{
    // The cursor must be copied out before the data set is moved into the response on the next
    // step.
    continuation.Assign(result.data.GetCursor());
    response.data.push_back(std::move(result.data));
    response.storeTime = result.time;
    if (logger.IsEnabled(LogLevel::Trace))
    {
        logger.Log(LogLevel::Trace, "FetchRequest[", static_cast<const void*>(this),
                   "] completed returned range: ", response.data.back().GetRange(),
                   ", cursor: ", continuation, ", time: ", response.storeTime);
    }
}

void RemoteRequest::InvokeProc(const FetchRequest<BoxedRange>& procedure, const Version& version)
{
    const ProcParams params(procedure.procName, procedure.procArgs, cursor, batchSize,
                            ProcParams::Unlimited, version);
    // The completion captures its own copy of the procedure, as the argument is a reference that
    // may not last until the answer arrives.
    store->InvokeStageProcWithCallback(
        RemoteRequestPriority(type), params,
        MakeCompletion<StageProcResult>([procedure](RemoteRequest& self, StageProcResult& result) {
            self.TakeProcedureAnswer(result, procedure);
        }));
}

void RemoteRequest::TakeProcedureAnswer(StageProcResult& result,
                                        const FetchRequest<BoxedRange>& procedure)
{
    // The procedure's answer carries no continuation key of its own: a procedure that cuts its
    // answer short reports it in its result, and the cache runs it once.
    const bool conflicts = response.conflicts;
    // Only the base part of the response is assigned. The conflicts flag is set back afterwards,
    // so the value held before the answer survives it.
    static_cast<StageProcResult&>(response) = std::move(result);
    response.conflicts = conflicts;
    continuation = Tuple();
    if (!logger.IsEnabled(LogLevel::Trace))
    {
        return;
    }
    const void* address = this;
    logger.Log(LogLevel::Trace, "FetchRequest[", address,
               "] StoredProc response time: ", response.storeTime);
    if (response.data.empty())
    {
        logger.Log(LogLevel::Trace, "FetchRequest[", address, "] StoredProc ", procedure.procName,
                   "(", procedure.procArgs, ") returned empty results!");
    }
    for (const StageKeyRangeData& item : response.data)
    {
        logger.Log(LogLevel::Trace, "FetchRequest[", address, "] StoredProc ", procedure.procName,
                   "(", procedure.procArgs, ") returned range: ", item.GetRange(),
                   ", cursor: ", continuation);
    }
}

void RemoteRequest::AwaitYield()
{
    if (type == RequestType::ClientRequest)
    {
        return;
    }
    ResumableActor* actor = CurrentActor();
    // The request may be destroyed while the actor serves other messages: only locals are used
    // after the wait.
    const std::shared_ptr<LiveState> share = live;
    // When the actor can no longer be locked there is no wait, but the live check below still
    // runs.
    const ActorRef self = actor->GetSelf().lock();
    if (self)
    {
        // A wake-up that the actor sends itself at the current priority: it passes the mailbox
        // after the messages already queued at that priority or higher.
        auto wakeUp = std::make_unique<Promise<void>>(actor->GetSelf());
        const FutureRef<void> future = wakeUp->GetTypedFuture();
        // The result is set before the promise is sent, so the wait lasts only as long as the
        // message's way through the mailbox.
        future->SetResult(std::make_unique<ResultMessage<void>>());
        wakeUp->SetPriority(actor->GetCurrentPriority());
        self->Tell(std::move(wakeUp), actor->GetHost());
        actor->Await(future);
    }
    if (!share || !share->IsLive())
    {
        THROW_EXCEPTION(OperationCancelledException("Operation cancelled"));
    }
}
