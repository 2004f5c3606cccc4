/*
 * Drives the key-store proxy actor against a scripted service actor and checks both directions:
 * the requests it sends and what it makes of the answers. A test queues answers on the script,
 * starts a call through Start, which runs the actor system until it is idle, then reads the future
 * and the recorded requests by index. Time limits run on a virtual clock that the test moves
 * forward. Besides the message contents, the tests fix what happens to the caller's vectors on
 * failure, where time limits come from, and how an epoch is taken, used up or kept for the next
 * apply.
 */
#include "KeyStore/V3/KeyStoreService/KeyStoreProxy.h"

#include "Actors/ActorStoppedException.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/Buffers/MutableBuffer.h"
#include "Common/LogCapture.h"
#include "Common/Tuple/Tuple.h"
#include "Common/Tuple/TupleTestUtils.h"
#include "ConfigManager/ConfigManagerBase.h"
#include "KeyStore/V3/KeyStoreService/ProxyKeyStoreIterator.h"
#include "KeyStore/V3/KeyStoreService/StoreRequestV3.pb.h"
#include "KeyStore/V3/VersionedKeyStore/RawRecordListIterator.h"
#include "MetaStore/MetaStoreProxy/RemoteKeystoreSettings.h"
#include "Node/EpochManager.h"
#include "Support/Actors/CallFromTest.h"
#include "Support/Actors/RunInActor.h"
#include "Support/Actors/TestActorSystem.h"
#include "Support/ConfigManager/LocalConfigManager.h"
#include "Support/Peers/ScratchFolder.h"
#include "Support/Service/CallFailure.h"
#include "Support/Service/ProbeProxy.h"
#include "Support/Service/ScriptedService.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <tuple>
#include <typeinfo>
#include <vector>

namespace KeyStoreProxyTestLocal {
namespace {

using ServiceTest::Answer;
using ServiceTest::FailureOf;
using ServiceTest::IsReady;
using TupleTest::ToHex;
using V3::KeyStoreRequestMsg;
using V3::KeyStoreResponseMsg;

// Both overloads give the raw bytes expected in a message field, so fields are compared as strings
// without being parsed. The length is passed along because the bytes may contain zeros.
std::string Bytes(const ConstTuple& tuple)
{
    return std::string(tuple.GetData(), tuple.GetSize());
}

std::string Bytes(const VersionVector& vector)
{
    MutableBuffer bytes;
    vector.Serialize(bytes, 0);
    return std::string(bytes.GetData(), bytes.GetSize());
}

Version At(std::uint32_t node, std::uint64_t counter)
{
    return Version::FromNodeAndCounter(NodeId(node), counter);
}

// The name is element 1, behind a fixed first element; Walk reads it back from that position.
Tuple Key(const std::string& name)
{
    return MakeTuple(std::uint8_t{1}, name);
}

// A successful answer whose key-store payload `fill` sets.
Answer Reply(std::function<void(KeyStoreResponseMsg&)> fill)
{
    return Answer::Success([fill](const RequestMessage&, ResponseMessage& response) {
        fill(*response.GetContent().MutableExtension(V3::key_store_response));
    });
}

void AddPair(KeyStoreResponseMsg& answer, const std::string& key, const std::string& value)
{
    V3::KeyValuePairMsg& pair = *answer.add_pairs();
    pair.set_key(Bytes(Key(key)));
    pair.set_value(Bytes(MakeTuple(value)));
}

// The names of the keys from the iterator's position to its end.
std::vector<std::string> Walk(TupleIterator& entries)
{
    std::vector<std::string> keys;
    for (; entries.IsValid(); entries.MoveNext())
    {
        keys.push_back(entries.GetKey().Get(1).TextAsString());
    }
    return keys;
}

// Raw records ("a", "value of a") ... for the applies.
std::unique_ptr<V3::RawRecordListIterator> Records(const std::vector<std::string>& keys)
{
    std::vector<V3::RawRecord> records;
    for (const std::string& key : keys)
    {
        V3::RawRecord& record = records.emplace_back();
        record.key = Key(key);
        record.value = MakeTuple("value of " + key);
    }
    return std::make_unique<V3::RawRecordListIterator>(std::move(records));
}

// Holds the actor system, the scripted service and the proxy under test, with helpers that start
// calls and look at what was sent or stored. No epoch manager and no configuration is set here, so
// a test that needs either one supplies it.
class KeyStoreProxyTest : public ::testing::Test
{
protected:
    KeyStoreProxyTest()
    {
        // Created before the proxy, which takes this reference when it is constructed.
        service = system.CreateActorOf(system.GetDefaultDispatcher(), "KeyStoreService", [this] {
            return std::make_unique<ServiceTest::ScriptedService>(script);
        });
        // The tests meet this name again in the log capture, in the text of the time-out and in
        // the refusal of a second registration.
        proxy = system.CreateActorOf(system.GetDefaultDispatcher(), "RemoteKeystore", [this] {
            return std::make_unique<ServiceTest::OnVirtualClock<V3::KeyStoreProxy>>(
                service, ActorRef(), ActorRef());
        });
        system.RunUntilIdle();
    }

    // Returns once the system is idle, which does not mean that the call is finished: with a held
    // or dropped answer the future is still open. Calling get() on such a future would block the
    // test thread, which is the one that has to run the system.
    template <typename Method, typename... Args>
    auto Start(Method method, Args&&... args)
    {
        auto future = ActorsTest::SendCall(0, proxy, method, std::forward<Args>(args)...);
        system.RunUntilIdle();
        return future;
    }

    // Start and end go into the request, and a good answer overwrites all three vectors through
    // the pointers, so they have to live until the future is ready.
    std::future<std::unique_ptr<TupleIterator>> Fetch(VersionVector* start, VersionVector* end,
                                                      VersionVector* gc,
                                                      const V3::FetchUpdatesOptions& options = {},
                                                      std::uint64_t maxFetchSize = 100)
    {
        return Start(&V3::KeyStoreUpdater::FetchUpdates, start, end, maxFetchSize, gc, options);
    }

    // The proxy works on the caller's iterator through a bare pointer and leaves it at its end.
    // The caller keeps it alive until the future is ready and calls MoveFirst before sending the
    // same records again.
    std::future<std::uint64_t> Apply(TupleIterator* updates)
    {
        return Start(&V3::KeyStoreUpdater::ApplyUpdates, updates, VersionVector{At(7, 3)},
                     VersionVector{At(7, 4)});
    }

    // Requests are numbered from 0 in the order they arrived during the test. If fewer were sent,
    // at() throws and the test fails instead of reading past the end.
    KeyStoreRequestMsg Sent(std::size_t index) const
    {
        return script->Received().at(index).envelope.GetExtension(V3::key_store_request);
    }

    // In milliseconds, while the setting is given in seconds: a setting of 5 shows up here as
    // 5000.
    std::uint64_t SentLimit(std::size_t index) const
    {
        return script->Received().at(index).envelope.timeout_ms();
    }

    // The given epoch is saved as already used, so the first apply takes the next one:
    // Manager(folder, 41) leads to an apply under 42.
    std::unique_ptr<EpochManager> Manager(const ScratchFolder& folder, std::uint64_t epoch)
    {
        auto manager = std::make_unique<EpochManager>(EpochManagerParameters{
            folder.Path().string(), NodeId(7), ActorRef(),
            [this](const std::string& text) { epochFailures.push_back(text); }});
        manager->SaveEpoch(epoch, true);
        return manager;
    }

    // Opens the folder with a separate manager, so the result is what was written to disk and not
    // what the proxy's manager holds in memory. The flag tells whether the epoch is used up: after
    // (43, true) the next apply takes 44, after (44, false) it takes 44 again.
    static std::tuple<std::uint64_t, bool> StoredEpoch(const ScratchFolder& folder)
    {
        return EpochManager(
                   EpochManagerParameters{folder.Path().string(), NodeId(7), ActorRef(), nullptr})
            .LoadEpoch();
    }

    TestActorSystem system;
    // Shared with the service actor, which lets a test add answers and read the received requests
    // directly, without sending the actor a message.
    std::shared_ptr<ServiceTest::ServiceScript> script =
        std::make_shared<ServiceTest::ServiceScript>();
    ActorRef service;
    ActorRef proxy;
    // Filled by the handler that Manager installs, with one text for each epoch failure reported.
    std::vector<std::string> epochFailures;
};

TEST_F(KeyStoreProxyTest, GetSyncTimeAndInvokeProcSendTheirTypeAndReadTheirField)
{
    script->Push(Reply([](KeyStoreResponseMsg& answer) {
        answer.set_sync_time(Bytes(VersionVector{At(0, 9), At(7, 2)}));
    }));
    EXPECT_EQ(Start(&V3::KeyStoreUpdater::GetSyncTime).get(), (VersionVector{At(0, 9), At(7, 2)}));
    // Compares the whole serialised request instead of single fields, so a field set by mistake
    // would show up as well.
    EXPECT_EQ(ToHex(Sent(0).SerializeAsString()), "08 01");

    script->Push(Reply([](KeyStoreResponseMsg& answer) {
        answer.set_proc_result(Bytes(MakeTuple(std::string("r"))));
    }));
    // Queued ahead of both calls. Pushed answers are taken in order, so this one, with a payload
    // but no result in it, goes to the second InvokeProc.
    script->Push(Reply([](KeyStoreResponseMsg&) {}));
    const V3::StoredProcBase::StageProcResult result =
        Start(&V3::StoredProcBase::InvokeProc, V3::StoredProcBase::ProcParams("GetVersion")).get();
    EXPECT_EQ(result.result.Get(0).TextAsString(), "r");
    EXPECT_EQ(ToHex(Sent(1).SerializeAsString()),
              "08 06 32 0C 0A 0A 47 65 74 56 65 72 73 69 6F 6E");
    // An answer without a result: an empty tuple.
    const V3::StoredProcBase::StageProcResult none =
        Start(&V3::StoredProcBase::InvokeProc, V3::StoredProcBase::ProcParams("GetVersion")).get();
    EXPECT_EQ(none.result.GetSize(), 0U);
}

TEST_F(KeyStoreProxyTest, FetchUpdatesSendsTheQueryAndReadsTheAnswer)
{
    script->Push(Reply([](KeyStoreResponseMsg& answer) {
        AddPair(answer, "a", "1");
        AddPair(answer, "b", "2");
        answer.set_start_time(Bytes(VersionVector{At(7, 5)}));
        answer.set_sync_time(Bytes(VersionVector{At(7, 9)}));
        answer.set_gc_time(Bytes(VersionVector{At(0, 1)}));
    }));
    // Each of the three vectors differs from the one in the answer, so the comparisons after the
    // call prove that the proxy wrote them: start goes from (7, 1) to (7, 5), end from empty to
    // (7, 9), gc from (3, 3) to (0, 1).
    VersionVector start{At(7, 1)};
    VersionVector end;
    VersionVector gc{At(3, 3)};
    V3::FetchUpdatesOptions options;
    // Added as 133 and then 3, so the checks on the request also show that the keys keep the
    // caller's order and are not sorted.
    options.optionalKeys.push_back(MakeTuple(std::uint8_t{133}));
    options.optionalKeys.push_back(MakeTuple(std::uint8_t{3}));
    options.useAltSkippedPrefixes = true;
    std::unique_ptr<TupleIterator> entries = Fetch(&start, &end, &gc, options, 0).get();
    EXPECT_EQ(start, (VersionVector{At(7, 5)}));
    EXPECT_EQ(end, (VersionVector{At(7, 9)}));
    EXPECT_EQ(gc, (VersionVector{At(0, 1)}));
    EXPECT_EQ(Walk(*entries), (std::vector<std::string>{"a", "b"}));

    const KeyStoreRequestMsg sent = Sent(0);
    EXPECT_EQ(sent.request_type(), KeyStoreRequestMsg::FETCH_UPDATES_REQUEST);
    const V3::FetchUpdatesMsg& fetch = sent.fetch_updates();
    EXPECT_EQ(fetch.start_time(), Bytes(VersionVector{At(7, 1)}));
    EXPECT_EQ(fetch.end_time(), Bytes(VersionVector()));
    // A size of 0 is sent all the same; the skip-list choice stays local.
    ASSERT_TRUE(fetch.has_max_fetch_size());
    EXPECT_EQ(fetch.max_fetch_size(), 0U);
    ASSERT_EQ(fetch.optional_keys().keys_size(), 2);
    EXPECT_EQ(fetch.optional_keys().keys(0), Bytes(MakeTuple(std::uint8_t{133})));
    EXPECT_EQ(fetch.optional_keys().keys(1), Bytes(MakeTuple(std::uint8_t{3})));
    EXPECT_EQ(sent.unknown_fields(), "");

    // No prefixes: the optional keys go as an empty message.
    script->Push(Reply([](KeyStoreResponseMsg& answer) {
        // The three time fields are set even though their vectors are empty, because a fetch fails
        // when one of them is missing. The pairs may be left out, which gives an iterator that is
        // not valid from the start.
        for (std::string* field :
             {answer.mutable_start_time(), answer.mutable_sync_time(), answer.mutable_gc_time()})
        {
            *field = Bytes(VersionVector());
        }
    }));
    std::unique_ptr<TupleIterator> none = Fetch(&start, &end, &gc).get();
    EXPECT_FALSE(none->IsValid());
    EXPECT_TRUE(Sent(1).fetch_updates().has_optional_keys());
    EXPECT_EQ(Sent(1).fetch_updates().optional_keys().ByteSizeLong(), 0U);
    EXPECT_EQ(Sent(1).fetch_updates().max_fetch_size(), 100U);
}

// The synchroniser takes a moved start as a batch received: an answer with any of its three
// vectors missing or malformed must leave all three of the caller's as they were.
TEST_F(KeyStoreProxyTest, AFetchAnswerWithABadVectorChangesNoneOfTheCallersVectors)
{
    // Each row damages one field of an otherwise good answer, so a failure can be traced to that
    // field.
    struct Case
    {
        const char* name;
        std::function<void(KeyStoreResponseMsg&)> spoil;
    };
    const std::vector<Case> cases = {
        {"no gc_time", [](KeyStoreResponseMsg& m) { m.clear_gc_time(); }},
        {"no sync_time", [](KeyStoreResponseMsg& m) { m.clear_sync_time(); }},
        {"no start_time", [](KeyStoreResponseMsg& m) { m.clear_start_time(); }},
        {"gc_time of 7 bytes", [](KeyStoreResponseMsg& m) { m.set_gc_time(std::string(7, '\0')); }},
    };
    for (const Case& row : cases)
    {
        SCOPED_TRACE(row.name);
        // Takes the row by reference, which works because Fetch below runs the system, and with it
        // this function, before the loop moves on.
        script->Push(Reply([&row](KeyStoreResponseMsg& answer) {
            AddPair(answer, "a", "1");
            answer.set_start_time(Bytes(VersionVector{At(7, 5)}));
            answer.set_sync_time(Bytes(VersionVector{At(7, 9)}));
            answer.set_gc_time(Bytes(VersionVector{At(0, 1)}));
            row.spoil(answer);
        }));
        VersionVector start{At(7, 1)};
        VersionVector end{At(7, 2)};
        VersionVector gc{At(0, 0)};
        std::future<std::unique_ptr<TupleIterator>> fetch = Fetch(&start, &end, &gc);
        // A missing field and one of the wrong length fail alike. This differs from an answer
        // without any key-store payload, which gives an InvalidStateException.
        EXPECT_EQ(FailureOf<std::bad_cast>(fetch), "std::bad_cast");
        // All three are compared, not just the damaged one: with a bad gc_time the start_time is
        // still good, and code that assigned each vector as it read it would have moved start
        // already.
        EXPECT_EQ(start, (VersionVector{At(7, 1)}));
        EXPECT_EQ(end, (VersionVector{At(7, 2)}));
        EXPECT_EQ(gc, (VersionVector{At(0, 0)}));
    }
}

TEST_F(KeyStoreProxyTest, AnswersWithoutThePayloadFailWhereOneIsRead)
{
    // The default serves each call that has no pushed answer of its own. This one reports success
    // but carries no key-store payload.
    script->SetDefault(Answer::Success());
    VersionVector start;
    VersionVector end;
    VersionVector gc;
    std::future<VersionVector> syncTime = Start(&V3::KeyStoreUpdater::GetSyncTime);
    std::future<std::unique_ptr<TupleIterator>> fetch = Fetch(&start, &end, &gc);
    std::future<std::unique_ptr<TupleIterator>> ranges =
        Start(&V3::KeyStoreUpdater::FetchRanges, std::vector<TupleRange>(), &start,
              V3::FetchRangesOptions());
    std::future<V3::StoredProcBase::StageProcResult> proc =
        Start(&V3::StoredProcBase::InvokeProc, V3::StoredProcBase::ProcParams("GetVersion"));
    EXPECT_EQ(FailureOf<InvalidStateException>(syncTime), "Invalid server response!");
    EXPECT_EQ(FailureOf<InvalidStateException>(fetch), "Invalid server response!");
    EXPECT_EQ(FailureOf<InvalidStateException>(ranges), "Invalid server response!");
    EXPECT_EQ(FailureOf<InvalidStateException>(proc), "Invalid server response!");

    // The two applies read nothing back.
    auto records = Records({"a"});
    // The answer is as empty as before, so the count of 1 can only come from the records the proxy
    // sent.
    EXPECT_EQ(Apply(records.get()).get(), 1U);
    auto pairs = Records({"a"});
    // Start deduces its argument types and would pass on a pointer to the record list; the cast
    // hands over the base type. Apply does without it because its own parameter converts the
    // pointer.
    Start(&V3::KeyStoreUpdater::ApplyRanges, static_cast<TupleIterator*>(pairs.get()),
          VersionVector())
        .get();
}

TEST_F(KeyStoreProxyTest, AppliesSendTheIteratorFromItsPositionWithoutEpoch)
{
    // Has to exist before the apply, since it is the apply that writes the message looked for
    // below.
    const LogCapture capture("RemoteKeystore");
    auto records = Records({"a", "b", "c", "d"});
    // Two steps move the iterator from "a" to "c". The proxy must send "c" and "d" only, so it may
    // not rewind, and the returned count is 2 and not 4.
    records->MoveNext();
    records->MoveNext();
    EXPECT_EQ(Apply(records.get()).get(), 2U);
    EXPECT_FALSE(records->IsValid());
    EXPECT_TRUE(capture.Contains(LogLevel::Debug, "Sending request without epoch"));
    const KeyStoreRequestMsg sent = Sent(0);
    EXPECT_EQ(sent.request_type(), KeyStoreRequestMsg::APPLY_UPDATES_REQUEST);
    const V3::ApplyUpdatesMsg& apply = sent.apply_updates();
    ASSERT_EQ(apply.pairs_size(), 2);
    EXPECT_EQ(apply.pairs(0).key(), Bytes(Key("c")));
    EXPECT_EQ(apply.pairs(1).value(), Bytes(MakeTuple(std::string("value of d"))));
    EXPECT_EQ(apply.update_time(), Bytes(VersionVector{At(7, 3)}));
    EXPECT_EQ(apply.end_time(), Bytes(VersionVector{At(7, 4)}));
    // No manager is set in this test, so the fields are absent, which is not the same as zero:
    // with a manager, epoch_connection is sent with the value 0.
    EXPECT_FALSE(apply.has_node_id() || apply.has_epoch() || apply.has_epoch_connection());

    // An iterator at its end still sends its request, with no pairs.
    EXPECT_EQ(Apply(records.get()).get(), 0U);
    EXPECT_EQ(Sent(1).apply_updates().pairs_size(), 0);

    auto pairs = Records({"x", "y"});
    pairs->MoveNext();
    Start(&V3::KeyStoreUpdater::ApplyRanges, static_cast<TupleIterator*>(pairs.get()),
          VersionVector{At(0, 4)})
        .get();
    const KeyStoreRequestMsg ranges = Sent(2);
    EXPECT_EQ(ranges.request_type(), KeyStoreRequestMsg::APPLY_RANGES_REQUEST);
    ASSERT_EQ(ranges.apply_ranges().pairs_size(), 1);
    EXPECT_EQ(ranges.apply_ranges().pairs(0).key(), Bytes(Key("y")));
    EXPECT_EQ(ranges.apply_ranges().sync_time(), Bytes(VersionVector{At(0, 4)}));
}

TEST_F(KeyStoreProxyTest, FetchRangesSendsTheBoundsAndReadsTheSyncTime)
{
    // A default and not a pushed answer, because both calls of this test need it; each fetch of
    // ranges requires a sync_time.
    script->SetDefault(Reply([](KeyStoreResponseMsg& answer) {
        AddPair(answer, "b", "2");
        answer.set_sync_time(Bytes(VersionVector{At(0, 7)}));
    }));
    VersionVector syncTime;
    // The second range begins and ends at the same key. It has to be sent like the first and not
    // dropped on the way.
    const std::vector<TupleRange> ranges = {TupleRange(Key("a"), Key("c")),
                                            TupleRange(Key("x"), Key("x"))};
    std::unique_ptr<TupleIterator> entries =
        Start(&V3::KeyStoreUpdater::FetchRanges, ranges, &syncTime, V3::FetchRangesOptions{true})
            .get();
    EXPECT_EQ(syncTime, (VersionVector{At(0, 7)}));
    EXPECT_EQ(Walk(*entries), std::vector<std::string>{"b"});
    const V3::FetchRangesMsg fetch = Sent(0).fetch_ranges();
    ASSERT_EQ(fetch.ranges_size(), 2);
    EXPECT_EQ(fetch.ranges(0).begin(), Bytes(Key("a")));
    EXPECT_EQ(fetch.ranges(0).end(), Bytes(Key("c")));
    EXPECT_EQ(fetch.ranges(1).end(), Bytes(Key("x")));

    // No ranges: an empty payload, and the options never reach the wire.
    Start(&V3::KeyStoreUpdater::FetchRanges, std::vector<TupleRange>(), &syncTime,
          V3::FetchRangesOptions{true})
        .get();
    EXPECT_EQ(ToHex(Sent(1).SerializeAsString()), "08 04 22 00");
}

// The iterator owns its answer: it walks on after the proxy has stopped.
TEST_F(KeyStoreProxyTest, TheIteratorWalksTheAnswerItOwns)
{
    script->Push(Reply([](KeyStoreResponseMsg& answer) {
        AddPair(answer, "a", "1");
        AddPair(answer, "b", "2");
        answer.set_sync_time(Bytes(VersionVector()));
    }));
    VersionVector syncTime;
    std::unique_ptr<TupleIterator> entries =
        Start(&V3::KeyStoreUpdater::FetchRanges, std::vector<TupleRange>(), &syncTime,
              V3::FetchRangesOptions())
            .get();
    system.StopActor(proxy, 5);
    // What one answer holds is all the iterator offers, so it never announces more.
    EXPECT_FALSE(entries->HasMore());
    EXPECT_FALSE(entries->IsBypassed());
    EXPECT_EQ(entries->GetValue().Get(0).TextAsString(), "1");
    EXPECT_EQ(Walk(*entries), (std::vector<std::string>{"a", "b"}));
    // Walk has already reached the end. A further step is allowed and changes nothing, and
    // MoveFirst still returns to "a".
    entries->MoveNext();
    EXPECT_FALSE(entries->IsValid());
    entries->MoveFirst();
    EXPECT_EQ(entries->GetKey().Get(1).TextAsString(), "a");

    auto empty = std::make_unique<ResponseMessage>();
    // Called for its side effect: asking for the mutable extension creates it, so the iterator
    // gets an answer with a payload that has no pairs.
    empty->GetContent().MutableExtension(V3::key_store_response);
    V3::ProxyKeyStoreIterator none(std::move(empty));
    EXPECT_FALSE(none.IsValid());
    none.MoveFirst();
    none.MoveNext();
    EXPECT_FALSE(none.IsValid());
}

// Before any configuration requests wait 60 s; the setting counts for the calls started after it;
// the range calls keep their fixed limits.
TEST_F(KeyStoreProxyTest, TimeLimitsOnTheVirtualClock)
{
    // No answer ever comes, so each call to the service stays open until its own time limit ends
    // it.
    script->SetDefault(Answer::Drop());
    std::future<VersionVector> first = Start(&V3::KeyStoreUpdater::GetSyncTime);
    const Config::SettingDefinition& limit = Config::GetRemoteKeystoreSettings().at(0);
    // Goes to the proxy itself and not to the service, so it takes no index among the sent
    // requests. The first call is already under way and keeps the limit it started with.
    Start(&Config::Configurable::Reconfigure, Config::SettingList{limit.CreateSetting(5U)}).get();
    VersionVector syncTime;
    std::future<VersionVector> second = Start(&V3::KeyStoreUpdater::GetSyncTime);
    std::future<std::unique_ptr<TupleIterator>> ranges =
        Start(&V3::KeyStoreUpdater::FetchRanges, std::vector<TupleRange>(), &syncTime,
              V3::FetchRangesOptions());
    auto pairs = Records({});
    std::future<void> applyRanges =
        Start(&V3::KeyStoreUpdater::ApplyRanges, static_cast<TupleIterator*>(pairs.get()),
              VersionVector());
    // In the order of sending: the call made before the setting with 60 s, the one after it with 5
    // s, the fetch of ranges with 60 s and the apply of ranges with 30 s. The last two ignore the
    // setting of 5.
    EXPECT_EQ(SentLimit(0), 60000U);
    EXPECT_EQ(SentLimit(1), 5000U);
    EXPECT_EQ(SentLimit(2), 60000U);
    EXPECT_EQ(SentLimit(3), 30000U);

    // The clock is now 6 s on, past the 5 s of the second call and short of the other limits.
    system.AdvanceTime(6000);
    EXPECT_EQ(FailureOf<TimeoutException>(second),
              "RemoteKeystore: Call to the Zeltorane Filespaces service timed out.");
    EXPECT_FALSE(IsReady(first));
    // Now at 31 s: the 30 s of the range apply are over, while the two calls with 60 s still wait.
    system.AdvanceTime(25000);
    EXPECT_FALSE(FailureOf<TimeoutException>(applyRanges).empty());
    EXPECT_FALSE(IsReady(first));
    EXPECT_FALSE(IsReady(ranges));
    // At 61 s the remaining two have run out as well.
    system.AdvanceTime(30000);
    EXPECT_FALSE(FailureOf<TimeoutException>(first).empty());
    EXPECT_FALSE(FailureOf<TimeoutException>(ranges).empty());

    // A list without the setting keeps the limit.
    std::future<void> missing = Start(&Config::Configurable::Reconfigure, Config::SettingList{});
    EXPECT_ANY_THROW(missing.get());
    // The future is dropped on purpose, as the limit can be read from the request as soon as it is
    // sent. It is the fifth request, hence index 4.
    Start(&V3::KeyStoreUpdater::GetSyncTime);
    EXPECT_EQ(SentLimit(4), 5000U);
}

// Through the configuration manager: the section's value on registration, its later changes,
// and a second registration refused.
TEST_F(KeyStoreProxyTest, TheProxyTakesItsSectionFromTheConfigurationManager)
{
    const ActorRef store = system.CreateActorOf(system.GetDefaultDispatcher(), "MetaStore", [] {
        return std::make_unique<ConfigTest::EmptyMetaStore>();
    });
    const ActorRef manager =
        system.CreateActorOf(system.GetDefaultDispatcher(), "ClientConfigManager", [store] {
            return std::make_unique<ConfigTest::LocalConfigManager>(store);
        });
    system.RunUntilIdle();
    // The manager learns the definitions first, so that the values set below belong to a setting
    // it knows.
    ActorsTest::Call(system, manager, &ConfigManagerBase::AddDefinitions,
                     Config::GetRemoteKeystoreSettings());
    const Config::SettingDefinition& limit = Config::GetRemoteKeystoreSettings().at(0);
    // Set before the proxy registers, so 120 can reach it only through the registration itself.
    // The first request then carries 120000 ms.
    ActorsTest::Call(system, manager, &ConfigManagerBase::SetLocalConfig,
                     Config::SettingList{limit.CreateSetting(120U)},
                     ConfigManagerBase::CallerKind::User);
    ActorsTest::Call(system, proxy, &MetaStoreProxyConfig::SetConfigManager, manager);
    script->SetDefault(Answer::Drop());
    Start(&V3::KeyStoreUpdater::GetSyncTime);
    // The test does not tell the proxy about this change; the manager has to pass it on to the
    // actor registered with it.
    ActorsTest::Call(system, manager, &ConfigManagerBase::SetLocalConfig,
                     Config::SettingList{limit.CreateSetting(7U)},
                     ConfigManagerBase::CallerKind::User);
    // The new value travels between actors as a message, so the system runs until idle before the
    // next call reads the limit.
    system.RunUntilIdle();
    Start(&V3::KeyStoreUpdater::GetSyncTime);
    // A second registration under the same name is refused, and the limit stays.
    std::future<void> again = Start(&MetaStoreProxyConfig::SetConfigManager, manager);
    EXPECT_EQ(FailureOf<InvalidStateException>(again),
              "Configurable actor or target already registered: RemoteKeystore");
    Start(&V3::KeyStoreUpdater::GetSyncTime);
    EXPECT_EQ(SentLimit(0), 120000U);
    EXPECT_EQ(SentLimit(1), 7000U);
    EXPECT_EQ(SentLimit(2), 7000U);
}

TEST_F(KeyStoreProxyTest, AppliesGoUnderTheEpoch)
{
    ScratchFolder folder;
    // The manager is handed over to the proxy, and from here on the test looks at the epoch
    // through the folder. Epoch 41 counts as used, so the first apply goes out under 42.
    ActorsTest::Call(system, proxy, &ProxyEpochControl::SetEpochManager, Manager(folder, 41));
    auto records = Records({"a"});
    EXPECT_EQ(Apply(records.get()).get(), 1U);
    const V3::ApplyUpdatesMsg sent = Sent(0).apply_updates();
    EXPECT_EQ(sent.node_id(), 7U);
    EXPECT_EQ(sent.epoch(), 42U);
    // Presence is checked apart from the value, since an absent number would normally read as 0
    // too.
    ASSERT_TRUE(sent.has_epoch_connection());
    EXPECT_EQ(sent.epoch_connection(), 0U);
    EXPECT_EQ(StoredEpoch(folder), std::make_tuple(std::uint64_t{42}, true));

    // Type 7: the handler hears the hub's text, the apply returns its count and the epoch is used.
    script->Push(Answer::Error(7, "epoch 43 is stale"));
    // The apply before left the iterator at its end; without the rewind this one would send no
    // pairs and return 0.
    records->MoveFirst();
    EXPECT_EQ(Apply(records.get()).get(), 1U);
    EXPECT_EQ(epochFailures, std::vector<std::string>{"epoch 43 is stale"});
    EXPECT_EQ(Sent(1).apply_updates().epoch(), 43U);
    EXPECT_EQ(StoredEpoch(folder), std::make_tuple(std::uint64_t{43}, true));

    // Type 2: the caller gets the failure and the epoch stays unused, for the next apply.
    script->Push(Answer::Error(2, "disk"));
    records->MoveFirst();
    std::future<std::uint64_t> failed = Apply(records.get());
    EXPECT_EQ(FailureOf<IoException>(failed), "disk");
    // Epoch 44 was taken for the failed apply and stays marked as unused, so the next apply sends
    // 44 again and not 45.
    EXPECT_EQ(StoredEpoch(folder), std::make_tuple(std::uint64_t{44}, false));
    records->MoveFirst();
    Apply(records.get()).get();
    EXPECT_EQ(Sent(3).apply_updates().epoch(), 44U);
    // Still the one entry from the stale epoch: the disk failure went to the caller and not to the
    // handler.
    EXPECT_EQ(epochFailures.size(), 1U);

    // The range applies never carry an epoch.
    Start(&V3::KeyStoreUpdater::ApplyRanges, static_cast<TupleIterator*>(records.get()),
          VersionVector())
        .get();
    EXPECT_EQ(Sent(4).request_type(), KeyStoreRequestMsg::APPLY_RANGES_REQUEST);
    // Left as the last ApplyUpdates wrote it. Had the range apply taken an epoch, 45 would be
    // stored here.
    EXPECT_EQ(StoredEpoch(folder), std::make_tuple(std::uint64_t{44}, true));
}

// An apply waiting for its answer keeps the manager it started with: replacing the manager, or
// stopping the proxy, neither destroys it under the call nor moves the call's epoch elsewhere.
TEST_F(KeyStoreProxyTest, AManagerReplacedDuringAnApplyServesThatApplyToItsEnd)
{
    // One folder for each manager, so the epochs of the old and the new one can be read apart.
    ScratchFolder first;
    ScratchFolder second;
    ActorsTest::Call(system, proxy, &ProxyEpochControl::SetEpochManager, Manager(first, 10));
    // Keeps the apply waiting until ReleaseHeld answers it, which leaves room to replace the
    // manager in between.
    script->Push(Answer::Hold());
    auto records = Records({"a"});
    std::future<std::uint64_t> waiting = Apply(records.get());
    // Completes while the apply is still open, so the proxy goes on handling messages during a
    // call to the service.
    ActorsTest::Call(system, proxy, &ProxyEpochControl::SetEpochManager, Manager(second, 20));
    EXPECT_FALSE(IsReady(waiting));
    ActorsTest::RunInActor<ServiceTest::ScriptedService>(
        system, service, [](ServiceTest::ScriptedService& self) {
            return self.ReleaseHeld(Answer::Error(7, "stale"));
        });
    system.RunUntilIdle();
    EXPECT_EQ(waiting.get(), 1U);
    EXPECT_EQ(epochFailures, std::vector<std::string>{"stale"});
    // The apply started under the first manager, which moves from 10 to 11 and marks it used,
    // although it was replaced before the answer came. The second still stands at the 20 it was
    // created with.
    EXPECT_EQ(StoredEpoch(first), std::make_tuple(std::uint64_t{11}, true));
    EXPECT_EQ(StoredEpoch(second), std::make_tuple(std::uint64_t{20}, true));

    // Stopped while an apply waits: the apply fails and its epoch stays for the next.
    script->Push(Answer::Hold());
    records->MoveFirst();
    // This apply starts under the second manager and takes 21. Stopping the proxy ends it without
    // an answer, so 21 is stored as unused.
    std::future<std::uint64_t> stopped = Apply(records.get());
    system.StopActor(proxy, 5);
    EXPECT_FALSE(FailureOf<ActorStoppedException>(stopped).empty());
    EXPECT_EQ(StoredEpoch(second), std::make_tuple(std::uint64_t{21}, false));
}

} // namespace
} // namespace KeyStoreProxyTestLocal
