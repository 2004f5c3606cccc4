#include "KeyStore/SnapshotService/SnapshotProxy.h"

#include "Actors/ActorStoppedException.h"
#include "Actors/ExternalQuery.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/Buffers/MutableBuffer.h"
#include "Common/LogCapture.h"
#include "KeyStore/SnapshotService/SnapshotRequest.pb.h"
#include "Support/Actors/CallFromTest.h"
#include "Support/Actors/HoldingActor.h"
#include "Support/Actors/RunInActor.h"
#include "Support/Actors/TestActorSystem.h"
#include "Support/Service/CallFailure.h"
#include "Support/Service/ProbeProxy.h"
#include "Support/Service/ScriptedService.h"
#include "Support/Session/ServerSessionStandIn.h"

#include <boost/uuid/nil_generator.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace SnapshotProxyTestLocal {
namespace {

using ServiceTest::Answer;
using ServiceTest::FailureOf;
using ServiceTest::IsReady;
using ListFuture = std::future<SnapshotList>;

// Compared as a whole with the message of the exception, so a change of the wording shows up here.
constexpr const char* NotImplemented = "This operation is not implemented.";

// Gives the serialized form of a vector as a string for the version field of a snapshot message.
// The string is built from pointer and size, so zero bytes inside the form do not cut it short.
std::string Bytes(const VersionVector& vector)
{
    MutableBuffer buffer;
    vector.Serialize(buffer, 0);
    return std::string(buffer.GetBegin(), buffer.GetSize());
}

// One snapshot as the hub would send it, in raw field types. The state is a plain number and the
// version a plain byte string, so that a test can also send states beyond one byte and versions
// that cannot be read.
struct Record
{
    std::uint32_t id;
    std::uint32_t state;
    std::string name;
    std::string version;
    std::uint64_t creationTime;
};

// A successful answer listing the records.
Answer Listing(std::vector<Record> records)
{
    // The records are captured by value because this function runs when a request is answered,
    // after Listing has returned. As a default answer it may run for several requests, so it
    // leaves its records unchanged.
    return Answer::Success([records](const RequestMessage&, ResponseMessage& response) {
        SnapshotResponseMsg& answer = *response.GetContent().MutableExtension(snapshot_response);
        for (const Record& record : records)
        {
            SnapshotMsg& snapshot = *answer.add_snapshots();
            snapshot.set_id(record.id);
            snapshot.set_state(record.state);
            snapshot.set_name(record.name);
            snapshot.set_version(record.version);
            snapshot.set_creation_time(record.creationTime);
        }
    });
}

// Two entries, so that cutting the serialized form by one byte leaves a count that the remaining
// bytes no longer satisfy.
const VersionVector Vector{Version(1, 5), Version(2, 3)};

class SnapshotProxyTest : public ::testing::Test
{
protected:
    SnapshotProxyTest()
    {
        ActorRef sessions = system.CreateActorOf(system.GetDefaultDispatcher(), "Sessions", [] {
            return std::make_unique<ServiceTest::AcceptingSessionManager>();
        });
        // The service gets the session manager's reference when it is made, so the manager is
        // created before it.
        service = system.CreateActorOf(
            system.GetDefaultDispatcher(), "SnapshotService", [this, sessions] {
                return std::make_unique<ServiceTest::ScriptedService>(script, sessions);
            });
        session = system.CreateActorOf(system.GetDefaultDispatcher(), "ServerSession",
                                       [] { return std::make_unique<ServerSessionStandIn>(); });
        // The session actor has to exist before the token can be set inside it.
        system.RunUntilIdle();
        // The token is set before the proxy is created, so it is already there when the first
        // request is sent.
        ActorsTest::RunInActor<ServerSessionStandIn>(
            system, session, [](ServerSessionStandIn& s) { s.SetSessionToken("token"); });
        // The function reads both references through this; they have been assigned by now.
        proxy = system.CreateActorOf(system.GetDefaultDispatcher(), "SnapshotProxy", [this] {
            return std::make_unique<ServiceTest::OnVirtualClock<SnapshotProxy>>(service, session);
        });
        // Lets the proxy finish its start, including its registration with the session, before a
        // test makes its first call.
        system.RunUntilIdle();
    }

    template <typename Function>
    auto OnSession(Function function)
    {
        return ActorsTest::RunInActor<ServerSessionStandIn>(system, session, function);
    }

    // Starts a call on the proxy, as the filespace's actors do, and runs the actors until idle.
    template <typename Method, typename... Args>
    auto Start(Method method, Args... args)
    {
        // If the script answered, the future is ready when Start returns and get() does not block.
        // After a dropped or held answer it is still pending, and get() on the test's thread would
        // wait with nobody running the actors.
        auto future = ActorsTest::SendCall(0, proxy, method, args...);
        system.RunUntilIdle();
        return future;
    }

    ListFuture StartCreate(const std::string& name)
    {
        return Start(&SnapshotManagerBase::CreateSnapshot, name);
    }
    ListFuture StartDelete(std::uint32_t id)
    {
        return Start(&SnapshotManagerBase::DeleteSnapshot, id);
    }
    ListFuture StartList() { return Start(&SnapshotManagerBase::ListSnapshots); }

    // The payload of the index-th request the hub received.
    SnapshotRequestMsg Payload(std::size_t index) const
    {
        // Requests are counted from 0 in the order of arrival. at() throws for an index past the
        // last request, which fails the test instead of reading beyond the vector.
        return script->Received().at(index).envelope.GetExtension(snapshot_request);
    }

    // Declared first and therefore destroyed last, after the actor references below it.
    TestActorSystem system;
    // Shared with the service actor, so a test can change the answers between two calls and read
    // the received requests afterwards.
    std::shared_ptr<ServiceTest::ServiceScript> script =
        std::make_shared<ServiceTest::ServiceScript>();
    ActorRef service;
    ActorRef session;
    ActorRef proxy;
};

// The script has no answers set here, and the calls still succeed with empty lists. They run one
// after the other, so the payloads 0, 1 and 2 are the creation, the deletion and the listing.
TEST_F(SnapshotProxyTest, EachOperationSendsOneRequestOfItsKind)
{
    EXPECT_TRUE(StartCreate("nightly").get().empty());
    EXPECT_TRUE(StartDelete(7).get().empty());
    EXPECT_TRUE(StartList().get().empty());

    const auto received = script->Received();
    // Checked with ASSERT because the payloads are read by index below.
    ASSERT_EQ(received.size(), 3u);
    for (const auto& request : received)
    {
        EXPECT_EQ(request.envelope.timeout_ms(), 30000u);
        EXPECT_EQ(request.envelope.session_token(), "token");
        EXPECT_TRUE(request.envelope.GetExtension(snapshot_request).has_request_type());
    }
    const SnapshotRequestMsg create = Payload(0);
    EXPECT_EQ(create.request_type(), SnapshotRequestMsg::CREATE_SNAPSHOT_REQUEST);
    EXPECT_EQ(create.name(), "nightly");
    EXPECT_FALSE(create.has_snapshot_id());
    const SnapshotRequestMsg remove = Payload(1);
    EXPECT_EQ(remove.request_type(), SnapshotRequestMsg::DELETE_SNAPSHOT_REQUEST);
    EXPECT_EQ(remove.snapshot_id(), 7u);
    EXPECT_FALSE(remove.has_name());
    // The listing is its type alone: 08 03.
    EXPECT_EQ(Payload(2).SerializeAsString(), std::string("\x08\x03"));

    // The proxy only ever registered as a session-token observer.
    const std::vector<std::string> calls =
        OnSession([](ServerSessionStandIn& s) { return s.calls; });
    EXPECT_EQ(calls, std::vector<std::string>{"RegisterSessionTokenObserver"});
}

TEST_F(SnapshotProxyTest, AnswersBecomeSnapshotRecordsInTheHubsOrder)
{
    // The ids 3, 1, 2 are out of order on purpose of the check: a sorted result would fail it.
    // State 257 is 256 + 1, so its low byte is 1 and it reads as Valid, while 3 reads as Deleted.
    // The second version is the serialized form of an empty vector, not an empty string.
    script->SetDefault(Listing({{3, 1, "c", Bytes(Vector), 30},
                                {1, 257, "a", Bytes(VersionVector()), 10},
                                {2, 3, "", Bytes(Vector), 20}}));
    LogCapture capture;
    const SnapshotList created = StartCreate("c").get();
    ASSERT_EQ(created.size(), 3u);
    EXPECT_EQ(created[0].id, 3u);
    EXPECT_EQ(created[0].state, SnapshotState::Valid);
    EXPECT_EQ(created[0].name, "c");
    EXPECT_EQ(created[0].version.GetVersions(), Vector.GetVersions());
    EXPECT_EQ(created[0].creationTime, 30u);
    // Only the low 8 bits of a state reach the record.
    EXPECT_EQ(created[1].state, SnapshotState::Valid);
    EXPECT_TRUE(created[1].version.IsEmpty());
    EXPECT_EQ(created[2].state, SnapshotState::Deleted);
    EXPECT_EQ(created[2].name, "");
    for (const SnapshotInfo& info : created)
    {
        // Listing sets no schedule, and the records then hold the nil id.
        EXPECT_EQ(info.scheduleId, boost::uuids::nil_uuid());
    }
    // The creation line names the last listed record, whatever was asked for.
    EXPECT_EQ(capture.Count(LogLevel::Info, "Creating snapshot..."), 1u);
    // The request was for "c", which is listed first with id 3. The last record has id 2 and an
    // empty name, hence the empty brackets.
    EXPECT_EQ(capture.Count(LogLevel::Info, "Snapshot 2 () created."), 1u);

    // The default answer is still in force, so all three operations must turn the same response
    // into equal lists.
    EXPECT_EQ(StartList().get(), created);
    // The deletion line names the requested id, whatever the list holds.
    capture.Clear();
    // Id 7 is in none of the listed records, so the number in the log can come from the request
    // alone.
    EXPECT_EQ(StartDelete(7).get(), created);
    EXPECT_EQ(capture.Count(LogLevel::Info, "Starting the deletion of snapshot 7..."), 1u);
    EXPECT_EQ(capture.Count(LogLevel::Info, "Snapshot 7 deleted."), 1u);
}

TEST_F(SnapshotProxyTest, EmptyAnswersGiveEmptyLists)
{
    // Touching the extension makes it present with no snapshots in it, which differs from a
    // success that carries no extension at all. Both have to give an empty list.
    Answer emptyExtension = Answer::Success([](const RequestMessage&, ResponseMessage& response) {
        response.GetContent().MutableExtension(snapshot_response);
    });
    // Pushed answers are used up in order: the first two serve the listings, the third the
    // creation below.
    script->Push(Answer::Success());
    script->Push(emptyExtension);
    script->Push(Answer::Success());
    EXPECT_TRUE(StartList().get().empty());
    EXPECT_TRUE(StartList().get().empty());

    // A creation that the hub answers with no snapshot names none: a warning takes the place of
    // the creation line.
    LogCapture capture;
    EXPECT_TRUE(StartCreate("lost").get().empty());
    // With no record to take a name from, the warning uses the requested one.
    EXPECT_TRUE(capture.Contains(LogLevel::Warning, "snapshot lost"));
    EXPECT_FALSE(capture.Contains(LogLevel::Info, "created."));
    EXPECT_FALSE(capture.Contains(LogLevel::Error, "Failed"));
}

// A version vector that cannot be read fails the whole call: no partial list. The creation and
// the deletion log the failure; the listing only passes it on.
TEST_F(SnapshotProxyTest, UnreadableVersionVectorFailsTheCall)
{
    // The two damaged versions fail in different ways: seven bytes end in std::bad_cast, a vector
    // cut short in SerializationException. Both types have to come through to the caller
    // unchanged.
    const std::string sevenBytes(7, '\0');
    // A count of two with the bytes of one entry.
    std::string shortOfEntries = Bytes(Vector);
    shortOfEntries.resize(shortOfEntries.size() - 1);
    // The readable record comes first, so it has been passed by the time the second one fails, and
    // the caller still gets the exception and no list.
    script->SetDefault(Listing({{1, 1, "good", Bytes(Vector), 1}, {2, 1, "bad", sevenBytes, 2}}));
    LogCapture capture;

    ListFuture create = StartCreate("n");
    EXPECT_THROW(create.get(), std::bad_cast);
    EXPECT_TRUE(capture.Contains(LogLevel::Error, "Failed to create snapshot n: "));
    EXPECT_FALSE(capture.Contains(LogLevel::Info, "created."));
    ListFuture list = StartList();
    EXPECT_THROW(list.get(), std::bad_cast);

    // From here on the default answer carries the vector that was cut short.
    script->SetDefault(Listing({{2, 1, "bad", shortOfEntries, 2}}));
    capture.Clear();
    ListFuture remove = StartDelete(7);
    FailureOf<SerializationException>(remove);
    EXPECT_TRUE(capture.Contains(LogLevel::Error, "Failed to delete snapshot 7: "));
    EXPECT_FALSE(capture.Contains(LogLevel::Info, "Snapshot 7 deleted."));
    capture.Clear();
    ListFuture listAgain = StartList();
    FailureOf<SerializationException>(listAgain);
    for (const LogCapture::Record& record : capture.GetRecords())
    {
        EXPECT_GT(record.level, LogLevel::Info) << "the listing logs nothing: " << record.text;
    }
}

// The pushed answers meet the calls in order: error 5 goes to the deletion and becomes
// InvalidStateWithErrorException, 6 goes to the creation and becomes UnauthorizedException, 4 goes
// to the listing and becomes InvalidArgumentException.
TEST_F(SnapshotProxyTest, HubErrorsReachTheCallerAsTheTemplatesExceptions)
{
    script->Push(Answer::Error(5, "snapshot busy"));
    script->Push(Answer::Error(6, "not an administrator"));
    script->Push(Answer::Error(4, "bad id"));
    LogCapture capture;

    ListFuture remove = StartDelete(3);
    // Caught by hand, since the response inside the exception is examined as well as its message.
    try
    {
        remove.get();
        ADD_FAILURE() << "the deletion succeeded";
    }
    catch (const InvalidStateWithErrorException& error)
    {
        // The hub's text is read through the wrapper base. If the exception were not a wrapper,
        // the cast of the reference would throw std::bad_cast and fail the test.
        EXPECT_STREQ(dynamic_cast<const ExceptionWrapperBase&>(error).GetWhat(), "snapshot busy");
        // The whole answer travels with the exception.
        ASSERT_NE(error.GetResponse(), nullptr);
        EXPECT_EQ(error.GetResponse()->GetContent().error().type(), 5);
    }
    EXPECT_TRUE(capture.Contains(LogLevel::Error, "Failed to delete snapshot 3: "));
    ListFuture create = StartCreate("n");
    EXPECT_EQ(FailureOf<UnauthorizedException>(create), "not an administrator");
    EXPECT_TRUE(capture.Contains(LogLevel::Error, "Failed to create snapshot n: "));
    EXPECT_TRUE(capture.Contains(LogLevel::Error, "not an administrator"));
    capture.Clear();
    ListFuture list = StartList();
    EXPECT_EQ(FailureOf<InvalidArgumentException>(list), "bad id");
    // The listing passes the failure on without a log line of its own, unlike the deletion and the
    // creation above.
    EXPECT_FALSE(capture.Contains(LogLevel::Error, "Failed"));
}

TEST_F(SnapshotProxyTest, RefusedOperationsSendNothing)
{
    // The refusal arrives through the future like any other failure; the call itself does not
    // throw at the place where it is sent.
    ListFuture scheduled = Start(&SnapshotManagerBase::CreateScheduledSnapshot, std::string("s"),
                                 boost::uuids::nil_uuid());
    EXPECT_EQ(FailureOf<NotImplementedException>(scheduled), NotImplemented);
    std::future<SnapshotStats> stats = Start(&SnapshotManagerBase::GetSnapshotStats);
    EXPECT_EQ(FailureOf<NotImplementedException>(stats), NotImplemented);
    EXPECT_EQ(script->ReceivedCount(), 0u);
    EXPECT_EQ(system.PendingDelayedCount(), 0u) << "no time-out check was armed";
}

// Without a heartbeat source nothing tells the proxy that the hub is gone: requests are sent and
// end at their deadline, at the first check after 30 s.
TEST_F(SnapshotProxyTest, UnansweredCallTimesOutAfterThirtySeconds)
{
    // The service takes the requests and gives no answer, so the deadline alone can end the calls.
    script->SetDefault(Answer::Drop());
    ListFuture list = StartList();
    ListFuture create = StartCreate("n");
    EXPECT_EQ(script->ReceivedCount(), 2u);
    // 29999 ms is one millisecond short of the 30000 ms limit. The next step goes to 31000 ms,
    // which leaves a full second after the deadline for the periodic check to come round.
    system.AdvanceTime(29999);
    EXPECT_FALSE(IsReady(list));
    system.AdvanceTime(1001);
    const std::string timedOut =
        "SnapshotProxy: Call to the Zeltorane Filespaces service timed out.";
    EXPECT_EQ(FailureOf<TimeoutException>(list), timedOut);
    EXPECT_EQ(FailureOf<TimeoutException>(create), timedOut);
}

TEST_F(SnapshotProxyTest, StopFailsWaitingCallsAndDeregistersFromTheSession)
{
    // The answer is held back, so the call is still waiting when the proxy stops and its failure
    // can come from the stop alone.
    script->SetDefault(Answer::Hold());
    ListFuture create = StartCreate("n");
    system.StopActor(proxy, 5);
    FailureOf<ActorStoppedException>(create);
    const std::vector<std::string> calls =
        OnSession([](ServerSessionStandIn& s) { return s.calls; });
    // The extra parentheses keep the preprocessor from splitting the braced list at its comma.
    EXPECT_EQ(calls, (std::vector<std::string>{"RegisterSessionTokenObserver",
                                               "DeregisterSessionTokenObserver"}));
}

// The filespace client lists the snapshots from a thread outside the actor system, blocked until
// the list or the call's failure arrives; a blocked thread is never left waiting for ever.
TEST_F(SnapshotProxyTest, ExternalListCallBlocksUntilTheAnswer)
{
    auto listFromThread = [this](const ActorRef& target) {
        // launch::async forces a separate thread. A deferred call would run inside get() on the
        // test's thread, which would then block while nobody runs the actors.
        std::future<SnapshotList> blocked = std::async(std::launch::async, [target] {
            return ExternalQuery<>::AwaitCall(0, target, &SnapshotManagerBase::ListSnapshots);
        });
        // Each round waits up to 100 microseconds for the result and then lets the actors work,
        // since this thread is the one that drives them. The limit of 100000 rounds comes to at
        // least about ten seconds.
        for (int spin = 0;
             blocked.wait_for(std::chrono::microseconds(100)) != std::future_status::ready; ++spin)
        {
            if (spin == 100000)
            {
                ADD_FAILURE() << "the blocked thread never woke";
                break;
            }
            system.RunUntilIdle();
        }
        return blocked;
    };

    // One answer for each of the two threads' calls, used in this order.
    script->Push(Listing({{4, 1, "x", Bytes(Vector), 1}}));
    script->Push(Answer::Error(6, "refused"));
    const SnapshotList listed = listFromThread(proxy).get();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].id, 4u);
    ListFuture refused = listFromThread(proxy);
    EXPECT_EQ(FailureOf<UnauthorizedException>(refused), "refused");

    // A query that is dropped unanswered breaks its promise, which wakes the thread.
    ActorRef holder = system.CreateActorOf(system.GetDefaultDispatcher(), "Holder", [] {
        // This actor keeps the messages it receives instead of answering them, so the test decides
        // when the query is destroyed.
        return std::make_unique<ActorsTest::HoldingActor>();
    });
    std::future<SnapshotList> dropped = std::async(std::launch::async, [holder] {
        return ExternalQuery<>::AwaitCall(0, holder, &SnapshotManagerBase::ListSnapshots);
    });
    // The count is taken inside the actor, as the query arrives from another thread.
    auto heldCount = [&] {
        return ActorsTest::RunInActor<ActorsTest::HoldingActor>(
            system, holder, [](ActorsTest::HoldingActor& actor) { return actor.held.size(); });
    };
    for (int spin = 0; heldCount() == 0; ++spin)
    {
        ASSERT_LT(spin, 100000) << "the query never arrived";
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    // Done only after the query has been seen: clearing earlier would drop nothing, and a query
    // arriving later would stay held with its thread blocked.
    ActorsTest::RunInActor<ActorsTest::HoldingActor>(
        system, holder, [](ActorsTest::HoldingActor& actor) { actor.held.clear(); });
    ASSERT_EQ(dropped.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    try
    {
        dropped.get();
        ADD_FAILURE() << "no exception";
    }
    catch (const std::future_error& error)
    {
        // The code the standard library sets when a promise is destroyed without a value or an
        // exception.
        EXPECT_EQ(error.code(), std::future_errc::broken_promise);
    }
}

} // namespace
} // namespace SnapshotProxyTestLocal
