/*
 * Runs RemoteRequest against two counterparts: a hub in virtual time, and a link that only records
 * what it is handed. Requests mostly come from Make, which ties them to the fixture's listener and
 * LiveState, and are sent from inside OnHost. A test then judges them by what reached the
 * listener, what the response holds and how many calls the hub counted. Tests that mark the
 * LiveState closed put a new one in place at the start of each case, before the request is made,
 * because a request keeps the one it was built with.
 */
#include "MetaStore/MetaStoreCache/RemoteRequest.h"

#include "Common/LogCapture.h"
#include "MetaStore/MetaStoreCache/CachePrefetchManagerInternal.h"
#include "MetaStore/MetaStoreCache/CachePrefetchTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace RemoteRequestTestLocal {

namespace {

using namespace CachePrefetchTest;

// Records the answers it is told of; can throw from the completion as the manager may.
class RemoteRequestTestListener : public CachePrefetchManagerInternal
{
public:
    void FetchRequestCompleted(RemoteRequest* request) override
    {
        // Recorded before the throw, so a completion that ends in a cancellation still counts as
        // delivered and the test can see it.
        completed.push_back(request);
        if (cancelFromCompletion)
        {
            THROW_EXCEPTION(OperationCancelledException());
        }
    }
    void FetchRequestFailed(RemoteRequest* request, std::exception_ptr error) override
    {
        failed.push_back(request);
        lastError = std::move(error);
    }

    // Raw pointers kept for comparing identity. They own nothing, so an entry must not be
    // dereferenced once the test has let go of its request.
    std::vector<RemoteRequest*> completed;
    std::vector<RemoteRequest*> failed;
    std::exception_ptr lastError;
    bool cancelFromCompletion = false;
};

// Keeps what the requests send and never answers.
class RemoteRequestTestLink : public AwaitableSyncStoreAdapter
{
public:
    void FetchDataWithCallback(MessagePriority priority, const FetchQuery& query,
                               FutureMessage::CompleteCallback) override
    {
        // Fetches and procedures both add to this one list, so it keeps the overall order of
        // sending, while the other two vectors each keep the order of their own kind.
        priorities.push_back(priority);
        fetches.push_back(query);
    }
    void InvokeStageProcWithCallback(MessagePriority priority, const ProcParams& params,
                                     FutureMessage::CompleteCallback) override
    {
        priorities.push_back(priority);
        procedures.push_back(params);
    }
    void ApplyDataWithCallback(MessagePriority, StageKeyRangeData*, const StageStoreTime&,
                               FutureMessage::CompleteCallback) override
    {
        // This and the remaining overrides throw, so a request that took any route but the two
        // callback sends above would raise an exception instead of passing unnoticed.
        THROW_EXCEPTION(NotImplementedException());
    }
    FutureRef<FetchResult> FetchDataAsync(const FetchQuery&) override
    {
        THROW_EXCEPTION(NotImplementedException());
    }
    FutureRef<ApplyDataResult> ApplyDataAsync(StageKeyRangeData*, const StageStoreTime&) override
    {
        THROW_EXCEPTION(NotImplementedException());
    }
    FutureRef<StageProcResult> InvokeStageProcAsync(const ProcParams&) override
    {
        THROW_EXCEPTION(NotImplementedException());
    }
    FetchResult AwaitFetchData(const FetchQuery&) override
    {
        THROW_EXCEPTION(NotImplementedException());
    }
    ApplyDataResult AwaitApplyData(StageKeyRangeData*, const StageStoreTime&) override
    {
        THROW_EXCEPTION(NotImplementedException());
    }
    StageProcResult AwaitInvokeStageProc(const ProcParams&) override
    {
        THROW_EXCEPTION(NotImplementedException());
    }

    std::vector<MessagePriority> priorities;
    std::vector<FetchQuery> fetches;
    std::vector<ProcParams> procedures;
};

class RemoteRequestTest : public ::testing::Test, public HubAndHost
{
protected:
    // GoogleTest builds a new fixture for each test, so the four keys are put again every time and
    // the listener begins empty.
    RemoteRequestTest() { PutOnHub(system, hub, {"a", "b", "c", "d"}); }

    std::shared_ptr<RemoteRequest> Make(FetchRequest<BoxedRange> request,
                                        RequestType type = RequestType::ClientRequest)
    {
        // The size limit of 1 << 20 is 1,048,576, far above what four short keys need, so an
        // answer here is cut short by splitKeys and not by size. The current value of alive is
        // handed over, so a test that replaces it must do so before calling Make.
        return std::make_shared<RemoteRequest>(logger, &listener, link.get(), type,
                                               std::move(request), 1 << 20, alive);
    }

    static FetchRequest<BoxedRange> Range(const BoxedRange& range)
    {
        FetchRequest<BoxedRange> request;
        request.kind = FetchRequest<BoxedRange>::FetchRange;
        request.range = range;
        return request;
    }

    // AProcedureAnswerReplacesTheResponse opens its LogCapture under this same name, so the two
    // have to change together.
    Logger logger{"RemoteRequestTest"};
    RemoteRequestTestListener listener;
    std::shared_ptr<LiveState> alive = std::make_shared<LiveState>();
};

TEST_F(RemoteRequestTest, EachPartialAnswerAddsToItsOwnRequest)
{
    // With splitKeys at 2, the answer to a..d covers a..b and the continuation is b, the last key
    // delivered and not the next one. Resuming from b then yields b..c, so the cursor itself is
    // not counted as a new key.
    hub.Control().splitKeys = 2;
    const auto first = Make(Range(AppRange("a", "d")));
    OnHost([&] { first->Send(Version()); });

    ASSERT_EQ(listener.completed, (std::vector<RemoteRequest*>{first.get()}));
    ASSERT_EQ(first->GetResponse().data.size(), 1u);
    EXPECT_EQ(first->GetResponse().data[0].GetRange(), AppRange("a", "b"));
    EXPECT_EQ(ConstBoxedKey(first->GetContinuation()), AppKey("b"));
    EXPECT_EQ(first->GetSendCount(), 1u);

    // Copying keeps what is asked for and the send count, but drops the response, the continuation
    // and the send time. That is why the cursor has to be set by hand below, and why the count
    // goes on from 1 to 2 instead of starting again.
    auto next = std::make_shared<RemoteRequest>(*first);
    EXPECT_TRUE(next->GetResponse().data.empty());
    EXPECT_EQ(next->GetContinuation().GetSize(), 0u);
    EXPECT_EQ(next->GetSendCount(), 1u);
    EXPECT_EQ(next->GetSendTime(), std::chrono::steady_clock::time_point());
    next->SetCursor(first->GetContinuation());
    OnHost([&] { next->Send(Version()); });

    ASSERT_EQ(listener.completed.size(), 2u);
    EXPECT_EQ(listener.completed[1], next.get());
    // Still one range here: the second answer went into the copy and left the first response
    // alone.
    EXPECT_EQ(first->GetResponse().data.size(), 1u);
    ASSERT_EQ(next->GetResponse().data.size(), 1u);
    EXPECT_EQ(next->GetResponse().data[0].GetRange(), AppRange("b", "c"));
    EXPECT_EQ(next->GetSendCount(), 2u);
}

TEST_F(RemoteRequestTest, SendsAskForOneBatchFromTheCursorAtTheirTypesPriority)
{
    RemoteRequestTestLink recording;
    FetchRequest<BoxedRange> procedure;
    procedure.kind = FetchRequest<BoxedRange>::RunProcedure;
    procedure.procName = "Proc";
    procedure.procArgs = MakeTuple(std::string("arg"));
    const Version version(3, 4);
    const Tuple cursor = MakeTuple(std::string("resume"));
    // Two types times two kinds gives four sends, in the order client range, client procedure,
    // prefetch range, prefetch procedure. The checks below depend on that order: index 0 of each
    // list belongs to the client request.
    for (const RequestType type : {RequestType::ClientRequest, RequestType::PrefetchRequest})
    {
        for (const FetchRequest<BoxedRange>& kind : {Range(AppRange("a", "b")), procedure})
        {
            // A local that ends with its loop pass. The link has already stored what it was sent,
            // and no answer will come looking for the request.
            RemoteRequest request(logger, &listener, &recording, type, kind, 4096, alive);
            request.SetCursor(cursor);
            request.Send(version);
        }
    }
    // The priority follows the type alone: 5 for both client sends and -5 for both prefetches,
    // whether range or procedure.
    EXPECT_EQ(recording.priorities, (std::vector<MessagePriority>{5, 5, -5, -5}));
    ASSERT_EQ(recording.fetches.size(), 2u);
    const FetchQuery& query = recording.fetches[0];
    EXPECT_EQ(query.range, AppRange("a", "b"));
    // Only the total size bounds a fetch; keys and single size stay unlimited. For a procedure the
    // same 4096 arrives in maxSize.
    EXPECT_EQ(query.maxKeys, FetchQuery::Unlimited);
    EXPECT_EQ(query.maxSize, FetchQuery::Unlimited);
    EXPECT_EQ(query.maxTotalSize, 4096u);
    EXPECT_EQ(query.resumeKey.Compare(cursor), 0);
    EXPECT_EQ(query.version, version);
    ASSERT_EQ(recording.procedures.size(), 2u);
    const ProcParams& params = recording.procedures[0];
    EXPECT_EQ(params.procName, "Proc");
    EXPECT_EQ(params.args.Compare(procedure.procArgs), 0);
    // A procedure receives the cursor in extraArgs, apart from the caller's own arguments, whereas
    // a range fetch carries it in resumeKey.
    EXPECT_EQ(params.extraArgs.Compare(cursor), 0);
    EXPECT_EQ(params.maxSize, 4096u);
    EXPECT_EQ(params.maxKeys, ProcParams::Unlimited);
    EXPECT_EQ(params.fetchVersion, version);
}

TEST_F(RemoteRequestTest, AProcedureAnswerReplacesTheResponse)
{
    FetchRequest<BoxedRange> procedure;
    procedure.kind = FetchRequest<BoxedRange>::RunProcedure;
    procedure.procName = "GetHubTime";
    const auto request = Make(procedure);
    LogCapture capture("RemoteRequestTest", LogLevel::Trace);
    OnHost([&] { request->Send(Version()); });

    ASSERT_EQ(listener.completed.size(), 1u);
    EXPECT_EQ(request->GetResponse().result.Get(0).AsVersion(), hub.Synchronizer().GetHubTime());
    EXPECT_TRUE(request->GetResponse().data.empty());
    EXPECT_TRUE(capture.Contains(LogLevel::Trace, "] StoredProc response time: "));
    // The trace speaks of empty results because data is empty, even though result holds a version.
    // Tuple() matches the arguments because procArgs was left unset.
    EXPECT_TRUE(capture.Contains(LogLevel::Trace, "] StoredProc GetHubTime(" + Tuple().ToString() +
                                                      ") returned empty results!"));
    EXPECT_EQ(hub.Control().procCalls, 1u);
}

TEST_F(RemoteRequestTest, LateAnswersReachNobody)
{
    struct Case
    {
        const char* name;
        bool closeCache;
        bool dropRequest;
    };
    const Case cases[] = {{"the cache closed", true, false},
                          {"the owner dropped the request", false, true}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The first case closes its LiveState; without a new one the second case would pass for
        // the wrong reason.
        alive = std::make_shared<LiveState>();
        listener.completed.clear();
        // Holding the answer back for 10 ms opens a gap between send and answer, in which the
        // cache is closed or the request dropped.
        hub.Control().delayMs = 10;
        auto request = Make(Range(AppRange("a", "b")));
        OnHost([&] { request->Send(Version()); });
        if (c.closeCache)
        {
            alive->MarkClosed();
        }
        if (c.dropRequest)
        {
            request.reset();
        }
        // Moves exactly to the moment the answer is due. Without this step the empty lists would
        // prove nothing, as no answer could have come yet.
        system.AdvanceTime(10);
        EXPECT_TRUE(listener.completed.empty());
        EXPECT_TRUE(listener.failed.empty());
    }
}

TEST_F(RemoteRequestTest, HubErrorsGoToTheListener)
{
    hub.Control().failNext = 1;
    const auto request = Make(Range(AppRange("a", "b")));
    OnHost([&] { request->Send(Version()); });

    EXPECT_TRUE(listener.completed.empty());
    ASSERT_EQ(listener.failed, (std::vector<RemoteRequest*>{request.get()}));
    // The error arrives as an exception_ptr, so it has to be rethrown before its type can be
    // checked.
    EXPECT_THROW(std::rethrow_exception(listener.lastError), TransportException);
}

TEST_F(RemoteRequestTest, ACancelledCompletionIsSwallowed)
{
    listener.cancelFromCompletion = true;
    LogCapture capture("", LogLevel::Error);
    const auto request = Make(Range(AppRange("a", "b")));
    OnHost([&] { request->Send(Version()); });
    EXPECT_EQ(listener.completed.size(), 1u);
    // The listener's OperationCancelledException counts as an ordinary end and leaves no error
    // record.
    EXPECT_TRUE(capture.GetRecords().empty());
}

TEST_F(RemoteRequestTest, ARequestForNothingIsCountedButNeverSent)
{
    const auto request = Make(FetchRequest<BoxedRange>());
    OnHost([&] { request->Send(Version()); });
    // The count and the time are set although nothing goes out, so GetSendCount tells how often
    // Send was called and not how many messages reached the hub.
    EXPECT_EQ(request->GetSendCount(), 1u);
    EXPECT_NE(request->GetSendTime(), std::chrono::steady_clock::time_point());
    EXPECT_EQ(hub.Control().fetchCalls + hub.Control().procCalls, 0u);
    EXPECT_TRUE(listener.completed.empty());
}

TEST_F(RemoteRequestTest, OnlyPrefetchesYieldAndTheyStopWhenTheCacheClosed)
{
    struct Case
    {
        const char* name;
        RequestType type;
        bool closeWhileYielding;
        bool queuedRanFirst;
        bool cancelled;
    };
    const Case cases[] = {
        {"a client request returns at once", RequestType::ClientRequest, false, false, false},
        {"a prefetch lets queued work run", RequestType::PrefetchRequest, false, true, false},
        {"a prefetch finds the cache closed", RequestType::PrefetchRequest, true, true, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        alive = std::make_shared<LiveState>();
        const auto request = Make(Range(AppRange("a", "b")), c.type);
        bool queuedRan = false;
        bool ranBefore = false;
        bool cancelled = false;
        PostToHost([&] {
            // Posted from inside the running job, so it waits behind that job. It can run before
            // the job ends only if AwaitYield gives way, which is what each case measures.
            PostToHost([&] {
                queuedRan = true;
                if (c.closeWhileYielding)
                {
                    alive->MarkClosed();
                }
            });
            // Caught inside the job so that ranBefore is still set after a cancellation. In the
            // third case the queued job closes the cache during the yield, AwaitYield then throws,
            // and both flags end up true.
            try
            {
                request->AwaitYield();
            }
            catch (const OperationCancelledException& error)
            {
                cancelled =
                    std::string(error.what()).find("Operation cancelled") != std::string::npos;
            }
            // Taken right after the yield, because queuedRan by itself is true at the end of every
            // case once RunUntilIdle has emptied the queue.
            ranBefore = queuedRan;
        });
        system.RunUntilIdle();
        EXPECT_EQ(ranBefore, c.queuedRanFirst);
        EXPECT_EQ(cancelled, c.cancelled);
    }
}

} // namespace

} // namespace RemoteRequestTestLocal
