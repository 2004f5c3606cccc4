/*
 * Checks a proxy actor that turns sync-store calls into protobuf requests to a service and the
 * answers back into results or exceptions. The fixture puts a scripted service behind the proxy: a
 * test queues answers in a shared script, starts a call, runs the actor system until idle, and
 * then looks at both the recorded request and the returned future. The current key-stack version
 * is state shared by test and proxy, and decides whether times travel as packed integers or as
 * VersionMsg pairs. Time is virtual, so deadlines pass when a test advances the clock.
 */
#include "MetaStore/MetaStoreProxy/MetaStoreProxy.h"

#include "Actors/ActorStoppedException.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/LogCapture.h"
#include "Common/ScopedKeyStackVersion.h"
#include "Common/Tuple/Tuple.h"
#include "Common/Tuple/TupleTestUtils.h"
#include "ConfigManager/ConfigManagerBase.h"
#include "MetaStore/Common/BoxedKeyValue.h"
#include "MetaStore/Common/ConflictExtendedException.h"
#include "MetaStore/Common/Iterators/StagePersistentIterator.h"
#include "MetaStore/MetaStoreProxy/MetaStoreService.pb.h"
#include "MetaStore/MetaStoreProxy/MetaStoreServiceMessages.h"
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
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace MetaStoreProxyTestLocal {
namespace {

using ServiceTest::Answer;
using ServiceTest::FailureOf;
using ServiceTest::IsReady;
using TupleTest::ToHex;

constexpr std::uint64_t Unlimited = ~std::uint64_t{0};

// The size is passed explicitly because encoded tuples are binary and may contain zero bytes, at
// which a plain C string would end.
std::string Bytes(const ConstTuple& tuple)
{
    return std::string(tuple.GetData(), tuple.GetSize());
}

BoxedKey Key(const std::string& name)
{
    return BoxedKey(KeySpaces::App, MakeTuple(name));
}

BoxedValue Value(const std::string& text)
{
    return BoxedValue::FromValue(MakeTuple(text));
}

Version At(std::uint32_t node, std::uint64_t counter)
{
    return Version::FromNodeAndCounter(NodeId(node), counter);
}

// A successful answer whose metadata-store payload `fill` sets.
Answer Reply(std::function<void(MetaStoreResponseMsg&)> fill)
{
    // `fill` is copied into the answer, which may be used long after this function returns and, as
    // a default, several times. Whatever `fill` itself captures by reference has to live that
    // long. The message type is left unset, which reads as a fetch answer, so replies to applies
    // and procedure calls must set it.
    return Answer::Success([fill](const RequestMessage&, ResponseMessage& response) {
        fill(*response.GetContent().MutableExtension(meta_store_response));
    });
}

void AddEntry(KeyRangeDataMsg& data, const std::string& key, const std::string& value)
{
    // Key and value go out in their boxed encodings, the same forms the tests compare against when
    // they read a request.
    ServiceBaseProto::KeyValueMsg& entry = *data.add_key_values();
    entry.set_key(Bytes(Key(key).GetBoxedKey()));
    entry.set_value(Bytes(Value(value).GetBoxedValue()));
}

void SetRange(KeyRangeMsg& range, const std::string& begin, const std::string& end)
{
    range.set_begin(Bytes(Key(begin).GetBoxedKey()));
    range.set_end(Bytes(Key(end).GetBoxedKey()));
}

// The store time (node 0, 5) to (node 0, 6), packed.
void PackedTimes(MetaStoreResponseMsg& answer)
{
    // A packed time holds the node from bit 48 upwards and the counter below it, so small numbers
    // such as 5 belong to node 0.
    answer.set_start_time(5);
    answer.set_current_time(6);
}

Answer ConflictAnswer(int transactions)
{
    // Each transaction gets two keys numbered by its index: for 2 transactions they are k1-0,
    // k2-0, k1-1 and k2-1. For 0 the extension is still created, just without transactions, which
    // gives a conflict that names no keys.
    return Answer::Success([transactions](const RequestMessage&, ResponseMessage& response) {
        ServiceBaseProto::ResponseError& error = *response.GetContent().mutable_error();
        error.set_type(ServiceBaseProto::InvalidStateWithError);
        error.set_message("conflict");
        ConflictErrorResponseMsg& conflict = *error.MutableExtension(conflict_error);
        for (int t = 0; t < transactions; ++t)
        {
            ConflictedTransactionMsg& transaction = *conflict.add_transactions();
            for (const char* key : {"k1", "k2"})
            {
                ServiceBaseProto::KeyValueMsg& entry = *transaction.add_key_values();
                entry.set_key(Bytes(Key(std::string(key) + "-" + std::to_string(t)).GetBoxedKey()));
                entry.set_value(Bytes(Value("v").GetBoxedValue()));
            }
        }
    });
}

// Keys of an iterator from its position to its end.
std::vector<std::string> Walk(StageIterator& entries)
{
    std::vector<std::string> keys;
    // Moves the caller's iterator and leaves it past the end, so anything to be read at the
    // starting position has to be read first.
    for (; entries.IsValid(); entries.MoveNext())
    {
        keys.push_back(entries.GetKey().GetKey().Get(0).TextAsString());
    }
    return keys;
}

// A record of the data to apply: the range [a, z] and an iterator over the keys.
StageKeyRangeData ApplyRecord(const std::vector<std::string>& keys)
{
    // The source below borrows `next` and `keys`, neither of which can be relied on once this
    // function has returned, so it depends on the iterator pulling all its records while it is
    // being constructed.
    std::size_t next = 0;
    auto entries = std::make_unique<StagePersistentIterator>(
        [&keys, &next] {
            if (next == keys.size())
            {
                // An empty pair ends the source. For {"a"} the first call yields the entry for a
                // and the second yields this; for an empty list the first call already does.
                return BoxedKeyValue();
            }
            const std::string& key = keys[next++];
            return BoxedKeyValue(Key(key), Value("value of " + key));
        },
        nullptr);
    // The range stays [a, z] whatever the keys are, so a record without entries still says which
    // range it covers.
    return StageKeyRangeData(BoxedRange(Key("a"), Key("z")), std::move(entries), Tuple());
}

class MetaStoreProxyTest : public ::testing::Test
{
protected:
    // The service is created before the proxy because the proxy's factory hands over its
    // reference. The final run lets both actors start before a test makes its first call.
    MetaStoreProxyTest()
    {
        RegisterMetaStoreServiceMessages();
        service = system.CreateActorOf(system.GetDefaultDispatcher(), "KeyStoreService", [this] {
            return std::make_unique<ServiceTest::ScriptedService>(script);
        });
        proxy = system.CreateActorOf(system.GetDefaultDispatcher(), "RemoteKeystore", [this] {
            return std::make_unique<ServiceTest::OnVirtualClock<MetaStoreProxy>>(
                service, ActorRef(), ActorRef(), 5);
        });
        system.RunUntilIdle();
    }

    // Posts the call to the proxy and runs all work that is due. The future is ready if the script
    // answered and still pending if the answer is held or dropped, so tests of waiting calls check
    // IsReady before get().
    template <typename Method, typename... Args>
    auto Start(Method method, Args&&... args)
    {
        auto future = ActorsTest::SendCall(0, proxy, method, std::forward<Args>(args)...);
        system.RunUntilIdle();
        return future;
    }

    std::future<FetchResult> Fetch(const FetchQuery& query)
    {
        return Start(&SyncStore::FetchData, query);
    }

    std::future<ApplyDataResult> Apply(StageKeyRangeData& data, const StageStoreTime& time = {})
    {
        // The record is passed by address: the caller keeps it, must keep it alive until the call
        // has ended, and finds its iterator moved to the end afterwards.
        return Start(&SyncStore::ApplyData, &data, time);
    }

    std::future<StageProcResult> Invoke(const ProcParams& params)
    {
        return Start(&SyncStore::InvokeStageProc, params);
    }

    // Answers the held requests; returns how many.
    std::size_t Release(const Answer& answer)
    {
        // The held answers are released inside the service actor. The run after it delivers them
        // to the proxy, which may then send requests that were waiting for a place; under a
        // holding default those are held in turn and not counted here.
        const std::size_t released = ActorsTest::RunInActor<ServiceTest::ScriptedService>(
            system, service,
            [&answer](ServiceTest::ScriptedService& self) { return self.ReleaseHeld(answer); });
        system.RunUntilIdle();
        return released;
    }

    MetaStoreRequestMsg Sent(std::size_t index) const
    {
        // The index counts every request the service received in the test, from 0, including those
        // it refused. at() throws if there were fewer, so a missing request fails the test instead
        // of reading past the end.
        return script->Received().at(index).envelope.GetExtension(meta_store_request);
    }

    // Builds a manager for node 7 whose folder already records `epoch` as acknowledged. The next
    // apply therefore goes out under the number after it: starting from 41, the request carries
    // 42.
    std::unique_ptr<EpochManager> Manager(const ScratchFolder& folder, std::uint64_t epoch)
    {
        auto manager = std::make_unique<EpochManager>(EpochManagerParameters{
            folder.Path().string(), NodeId(7), ActorRef(),
            [this](const std::string& text) { epochFailures.push_back(text); }});
        manager->SaveEpoch(epoch, true);
        return manager;
    }

    // Declared first, so version 2 is in force before the actors are created and until they are
    // gone. Tests that need version 3 put another scope on top.
    ScopedKeyStackVersion keyStack{KeyStackVersion::V2};
    TestActorSystem system;
    // Shared with the service actor, so a test can queue answers and inspect requests without
    // entering the actor.
    std::shared_ptr<ServiceTest::ServiceScript> script =
        std::make_shared<ServiceTest::ServiceScript>();
    ActorRef service;
    ActorRef proxy;
    std::vector<std::string> epochFailures;
};

// The fetch of the range with empty bounds at node 7, counter 1000 gives the service's pinned
// bytes in either time form; a limit is left out only when it is all ones, the cursor only when
// empty.
TEST_F(MetaStoreProxyTest, FetchRequestsCarryTheQuery)
{
    struct Case
    {
        const char* name;
        KeyStackVersion keyStack;
        std::uint64_t maxKeys;
        std::uint64_t maxSize;
        bool cursor;
        const char* hex;
    };
    const std::vector<Case> cases = {
        {"key stack 2, nothing but the range", KeyStackVersion::V2, Unlimited, Unlimited, false,
         "08 01 10 E8 87 80 80 80 80 C0 03 1A 06 0A 04 0A 00 12 00"},
        {"key stack 3, nothing but the range", KeyStackVersion::V3, Unlimited, Unlimited, false,
         "08 01 1A 06 0A 04 0A 00 12 00 32 05 08 07 10 E8 07"},
        {"limits 0 and 5", KeyStackVersion::V3, 0, 5, false,
         "08 01 1A 0A 0A 04 0A 00 12 00 10 05 18 00 32 05 08 07 10 E8 07"},
        {"a cursor", KeyStackVersion::V3, Unlimited, Unlimited, true,
         "08 01 1A 0F 0A 04 0A 00 12 00 22 07 02 01 01 01 00 63 00 32 05 08 07 10 E8 07"},
    };
    script->SetDefault(Reply([](MetaStoreResponseMsg& answer) { PackedTimes(answer); }));
    for (std::size_t i = 0; i < cases.size(); ++i)
    {
        const Case& row = cases[i];
        SCOPED_TRACE(row.name);
        // Lives for one round of the loop, so each row builds its request under its own key-stack
        // version.
        const ScopedKeyStackVersion form(row.keyStack);
        FetchQuery query;
        query.version = At(7, 1000);
        query.maxKeys = row.maxKeys;
        query.maxSize = row.maxSize;
        if (row.cursor)
        {
            query.resumeKey = MakeTuple(std::uint8_t{1}, std::string("c"));
        }
        std::future<FetchResult> future = Fetch(query);
        // Readiness is all that is asked of the future. In the version 3 rows the answer's packed
        // times cannot be read, so get() would throw; the subject here is the request.
        ASSERT_TRUE(IsReady(future));
        // Each row sends exactly one request, so request i belongs to row i.
        EXPECT_EQ(ToHex(Sent(i).SerializeAsString()), row.hex);
        EXPECT_EQ(script->Received().at(i).envelope.timeout_ms(), 60000U);
    }
}

TEST_F(MetaStoreProxyTest, AFetchAnswerBecomesTheRangeItsIteratorAndTheTimes)
{
    script->Push(Reply([](MetaStoreResponseMsg& answer) {
        PackedTimes(answer);
        FetchKeysResponse& fetched = *answer.mutable_fetch_keys();
        // The requested range is [a, z] but the result range ends at c, which marks the answer as
        // partial: GetRange must give the covered part and HasMore must be true.
        SetRange(*fetched.mutable_data()->mutable_range(), "a", "z");
        SetRange(*fetched.mutable_data()->mutable_result_range(), "a", "c");
        fetched.set_cursor(Bytes(Key("c").GetBoxedKey()));
        for (const char* key : {"a", "b", "c"})
        {
            AddEntry(*fetched.mutable_data(), key, std::string("value of ") + key);
        }
    }));
    FetchResult result = Fetch(FetchQuery(BoxedRange(Key("a"), Key("z")))).get();
    EXPECT_EQ(result.time.start, At(0, 5));
    EXPECT_EQ(result.time.current, At(0, 6));
    EXPECT_EQ(result.data.GetRequestedRange(), BoxedRange(Key("a"), Key("z")));
    EXPECT_EQ(result.data.GetRange(), BoxedRange(Key("a"), Key("c")));
    EXPECT_EQ(Bytes(result.data.GetCursor()), Bytes(Key("c").GetBoxedKey()));

    // The cast to a reference throws if the iterator cannot move backwards, which would fail the
    // test here.
    auto& entries = dynamic_cast<StageBidirectionalIterator&>(*result.data.GetData());
    EXPECT_TRUE(entries.HasMore());
    EXPECT_FALSE(entries.IsBypassed());
    EXPECT_EQ(entries.GetTag(), -1);
    // Read before Walk, which moves the iterator away from its first entry.
    EXPECT_EQ(Bytes(entries.GetValue().GetBoxedValue()),
              Bytes(Value("value of a").GetBoxedValue()));
    EXPECT_EQ(Walk(entries), (std::vector<std::string>{"a", "b", "c"}));
    // Past the end it stays there; from the last entry backwards to before the first, and no
    // further.
    entries.MoveNext();
    EXPECT_FALSE(entries.IsValid());
    // MoveLast and, further down, MoveFirst have to work from an invalid position too, whether the
    // iterator ran off the end or off the beginning.
    entries.MoveLast();
    EXPECT_EQ(entries.GetKey().GetKey().Get(0).TextAsString(), "c");
    std::vector<std::string> backwards;
    for (; entries.IsValid(); entries.MovePrev())
    {
        backwards.push_back(entries.GetKey().GetKey().Get(0).TextAsString());
    }
    EXPECT_EQ(backwards, (std::vector<std::string>{"c", "b", "a"}));
    entries.MovePrev();
    EXPECT_FALSE(entries.IsValid());
    entries.MoveFirst();
    EXPECT_EQ(entries.GetKey().GetKey().Get(0).TextAsString(), "a");
    EXPECT_EQ(entries.GetCount(), 3U);

    // The answer outlives the call in its iterator; without result_range nothing is partial.
    script->Push(Reply([](MetaStoreResponseMsg& answer) {
        PackedTimes(answer);
        SetRange(*answer.mutable_fetch_keys()->mutable_data()->mutable_range(), "a", "z");
    }));
    FetchResult whole = Fetch(FetchQuery(BoxedRange(Key("a"), Key("z")))).get();
    EXPECT_FALSE(whole.data.GetData()->HasMore());
    // No entries were sent, so the iterator exists but is at its end from the start.
    EXPECT_FALSE(whole.data.GetData()->IsValid());
    EXPECT_EQ(whole.data.GetCursor().GetSize(), 0U);
}

TEST_F(MetaStoreProxyTest, AppliesSendTheCoveredRangeTheRestOfTheIteratorAndTheTimes)
{
    script->SetDefault(Reply([](MetaStoreResponseMsg& answer) {
        answer.set_type(APPLY_DATA_RESPONSE);
        PackedTimes(answer);
        answer.mutable_apply()->set_flag(true);
    }));
    const LogCapture capture("RemoteKeystore");
    StageKeyRangeData data = ApplyRecord({"a", "b", "c"});
    // Narrows the covered range from [a, z] to [a, m]. The request has to name the covered range
    // as its plain range, without a separate result range.
    data.SetResultRange(BoxedRange(Key("a"), Key("m")));
    // Steps past a, so the request may carry just b and c: an apply sends from the iterator's
    // current position, not from its first entry.
    data.GetData()->MoveNext();
    ApplyDataResult result = Apply(data, StageStoreTime{At(7, 5), At(7, 6), 0}).get();
    // Comes from the flag in the answer. The pushed answer further down leaves the flag unset, and
    // there the result must be false.
    EXPECT_TRUE(result.conflicts);
    EXPECT_EQ(result.time.start, At(0, 5));
    EXPECT_FALSE(data.GetData()->IsValid());
    EXPECT_TRUE(capture.Contains(LogLevel::Warning, "ApplyData() called without EpochManager!"));

    const MetaStoreRequestMsg first = Sent(0);
    EXPECT_EQ(first.type(), APPLY_DATA_REQUEST);
    // An apply carries its times inside its own payload, so both time fields of the enclosing
    // request stay empty.
    EXPECT_FALSE(first.has_time());
    EXPECT_FALSE(first.has_time_version());
    const ApplyDataMsg& apply = first.apply_data();
    EXPECT_EQ(apply.data().range().end(), Bytes(Key("m").GetBoxedKey()));
    ASSERT_EQ(apply.data().key_values_size(), 2);
    EXPECT_EQ(apply.data().key_values(0).key(), Bytes(Key("b").GetBoxedKey()));
    EXPECT_EQ(apply.data().key_values(1).value(), Bytes(Value("value of c").GetBoxedValue()));
    EXPECT_FALSE(apply.data().has_result_range());
    // Node 7 is shifted by 48 bits and the counter added: 7 * 2^48 + 5 = 1970324836974597.
    EXPECT_EQ(apply.start_time(), 5 + (std::uint64_t{7} << 48));
    EXPECT_EQ(apply.current_time(), 6 + (std::uint64_t{7} << 48));
    EXPECT_FALSE(apply.has_start_version());
    // Without an epoch manager the apply still goes out, with the warning checked above and none
    // of the epoch fields.
    EXPECT_FALSE(apply.has_node_id() || apply.has_epoch() || apply.has_connection());

    // An iterator already at its end, at key stack 3: the range, no key/values, VersionMsg times.
    const ScopedKeyStackVersion wide(KeyStackVersion::V3);
    // A pushed answer is used ahead of the default, which would bring packed times that version 3
    // cannot read.
    script->Push(Reply([](MetaStoreResponseMsg& answer) {
        answer.set_type(APPLY_DATA_RESPONSE);
        for (VersionMsg* time : {answer.mutable_start_version(), answer.mutable_current_version()})
        {
            time->set_node_id(0);
            time->set_counter(8);
        }
    }));
    StageKeyRangeData done = ApplyRecord({});
    const ApplyDataResult wideResult = Apply(done, StageStoreTime{At(7, 5), At(7, 6), 0}).get();
    EXPECT_FALSE(wideResult.conflicts);
    EXPECT_EQ(wideResult.time.current, At(0, 8));
    const MetaStoreRequestMsg second = Sent(1);
    const ApplyDataMsg& empty = second.apply_data();
    // The range is sent even though there is nothing to put in it, so the service still learns
    // what the apply covers.
    EXPECT_EQ(empty.data().range().begin(), Bytes(Key("a").GetBoxedKey()));
    EXPECT_EQ(empty.data().key_values_size(), 0);
    EXPECT_FALSE(empty.has_start_time() || empty.has_current_time());
    EXPECT_EQ(ToHex(empty.start_version().SerializeAsString()), "08 07 10 05");
    EXPECT_EQ(ToHex(empty.current_version().SerializeAsString()), "08 07 10 06");
}

TEST_F(MetaStoreProxyTest, ProcedureCallsCarryTheirParametersAndReadTheAnswer)
{
    script->SetDefault(Reply([](MetaStoreResponseMsg& answer) {
        answer.set_type(INVOKE_PROCEDURE_RESPONSE);
        PackedTimes(answer);
        InvokeProcResponse& procedure = *answer.mutable_invoke_proc();
        procedure.set_result(Bytes(MakeTuple(std::string("r"))));
        procedure.set_cursor(Bytes(MakeTuple(std::string("next"))));
        KeyRangeDataMsg& first = *procedure.add_data();
        SetRange(*first.mutable_range(), "a", "f");
        AddEntry(first, "b", "1");
        KeyRangeDataMsg& second = *procedure.add_data();
        SetRange(*second.mutable_range(), "g", "z");
        // The second record alone has a result range, so it is the partial one: its range becomes
        // [g, h] and its iterator reports more.
        SetRange(*second.mutable_result_range(), "g", "h");
    }));
    ProcParams bare("GetHubTime", Tuple(), Tuple());
    StageProcResult result = Invoke(bare).get();
    EXPECT_EQ(result.result.Get(0).TextAsString(), "r");
    // The answer's cursor comes back as the result's status. It belongs to the whole procedure, so
    // the cursors of the single data records stay empty.
    EXPECT_EQ(result.status.Get(0).TextAsString(), "next");
    EXPECT_EQ(result.storeTime.current, At(0, 6));
    ASSERT_EQ(result.data.size(), 2U);
    EXPECT_EQ(result.data[0].GetRange(), BoxedRange(Key("a"), Key("f")));
    EXPECT_EQ(Walk(*result.data[0].GetData()), std::vector<std::string>{"b"});
    EXPECT_EQ(result.data[1].GetRange(), BoxedRange(Key("g"), Key("h")));
    EXPECT_TRUE(result.data[1].GetData()->HasMore());
    EXPECT_EQ(result.data[1].GetCursor().GetSize(), 0U);

    // Empty arguments still go as `params`; no time, cursor or limits.
    const MetaStoreRequestMsg plain = Sent(0);
    EXPECT_EQ(plain.type(), INVOKE_PROCEDURE_REQUEST);
    EXPECT_FALSE(plain.has_time() || plain.has_time_version());
    EXPECT_EQ(ToHex(plain.invoke_proc().SerializeAsString()),
              "0A 0A 47 65 74 48 75 62 54 69 6D 65 12 00");

    // The two limits are given as size first, then keys: 9 must arrive as max_size and 3 as
    // max_keys. Different numbers make a swap show up.
    ProcParams full("GetSyncTime", MakeTuple(std::string("x")), MakeTuple(std::string("y")), 9, 3,
                    At(7, 1000));
    Invoke(full).get();
    const MetaStoreRequestMsg sent = Sent(1);
    // The version given to the call travels as the request's own time, here 7 * 2^48 + 1000 =
    // 1970324836975592.
    EXPECT_EQ(sent.time(), 1000 + (std::uint64_t{7} << 48));
    EXPECT_EQ(sent.invoke_proc().params(), Bytes(MakeTuple(std::string("x"))));
    EXPECT_EQ(sent.invoke_proc().cursor(), Bytes(MakeTuple(std::string("y"))));
    EXPECT_EQ(sent.invoke_proc().max_keys(), 3U);
    EXPECT_EQ(sent.invoke_proc().max_size(), 9U);
}

TEST_F(MetaStoreProxyTest, ParseStoreTimeTakesTheWholePairOfOneForm)
{
    // A row without an expected pair is one that has to be refused.
    struct Case
    {
        const char* name;
        std::function<void(MetaStoreResponseMsg&)> fill;
        std::optional<std::pair<Version, Version>> expected;
    };
    const auto version = [](VersionMsg& message, std::uint32_t node, std::uint64_t counter) {
        message.set_node_id(node);
        message.set_counter(counter);
    };
    const std::vector<Case> cases = {
        {"both forms: the VersionMsg pair",
         [&](MetaStoreResponseMsg& m) {
             PackedTimes(m);
             // Node 70000 does not fit the 16 bits that a packed time has for the node, so the
             // expected result can come from the VersionMsg pair alone. The packed pair in the
             // same message must be passed over.
             version(*m.mutable_start_version(), 70000, 1);
             version(*m.mutable_current_version(), 70000, 2);
         },
         std::make_pair(At(70000, 1), At(70000, 2))},
        {"start_version alone and the packed pair: the packed pair",
         [&](MetaStoreResponseMsg& m) {
             // A lone start_version is no pair, so it is neither used nor mixed with the packed
             // fields: the start is node 7, counter 1000, and nothing of (9, 9) appears.
             m.set_start_time(1000 + (std::uint64_t{7} << 48));
             m.set_current_time(6);
             version(*m.mutable_start_version(), 9, 9);
         },
         std::make_pair(At(7, 1000), At(0, 6))},
        {"start_time alone", [](MetaStoreResponseMsg& m) { m.set_start_time(5); }, std::nullopt},
        {"current_version alone",
         [&](MetaStoreResponseMsg& m) { version(*m.mutable_current_version(), 1, 1); },
         std::nullopt},
        {"nothing", [](MetaStoreResponseMsg&) {}, std::nullopt},
    };
    for (const Case& row : cases)
    {
        SCOPED_TRACE(row.name);
        MetaStoreResponseMsg response;
        row.fill(response);
        if (row.expected)
        {
            const StageStoreTime time = MetaStoreProxy::ParseStoreTime(response);
            EXPECT_EQ(time.start, row.expected->first);
            EXPECT_EQ(time.current, row.expected->second);
            EXPECT_EQ(time.traceNumber, 0U);
            continue;
        }
        try
        {
            MetaStoreProxy::ParseStoreTime(response);
            ADD_FAILURE() << "parsed";
        }
        catch (const InvalidArgumentException& error)
        {
            // The text is read through the wrapper base. The reference cast throws if the
            // exception was raised without its wrapper, so it checks that as well.
            EXPECT_EQ(std::string(dynamic_cast<const ExceptionWrapperBase&>(error).GetWhat()),
                      "Unable to deserialize message time.");
        }
    }
    // Packed times need the narrow widths.
    const ScopedKeyStackVersion wide(KeyStackVersion::V3);
    MetaStoreResponseMsg packed;
    PackedTimes(packed);
    EXPECT_ANY_THROW(MetaStoreProxy::ParseStoreTime(packed));
}

// An answer for another operation, or none at all (which reads as a fetch answer without times).
TEST_F(MetaStoreProxyTest, AnswersOfAnotherTypeFail)
{
    const Answer fetchAnswer = Reply([](MetaStoreResponseMsg& answer) { PackedTimes(answer); });
    const Answer applyAnswer = Reply([](MetaStoreResponseMsg& answer) {
        answer.set_type(APPLY_DATA_RESPONSE);
        PackedTimes(answer);
    });
    // Pushed answers are used in order, one for each call below: two fetches, two applies and one
    // procedure call.
    script->Push(applyAnswer);
    script->Push(Answer::Success());
    script->Push(fetchAnswer);
    script->Push(Answer::Success());
    script->Push(applyAnswer);
    std::future<FetchResult> fetch = Fetch(FetchQuery());
    EXPECT_EQ(FailureOf<InvalidStateException>(fetch), "Incorrect response type for fetch");
    fetch = Fetch(FetchQuery());
    // An answer without a payload passes the type check of a fetch and fails at the missing times.
    // The same answer to an apply, below, already fails on its type.
    EXPECT_EQ(FailureOf<InvalidArgumentException>(fetch), "Unable to deserialize message time.");
    StageKeyRangeData data = ApplyRecord({});
    std::future<ApplyDataResult> apply = Apply(data);
    EXPECT_EQ(FailureOf<InvalidStateException>(apply), "Incorrect response type for apply");
    apply = Apply(data);
    EXPECT_EQ(FailureOf<InvalidStateException>(apply), "Incorrect response type for apply");
    std::future<StageProcResult> invoke = Invoke(ProcParams("P", Tuple(), Tuple()));
    EXPECT_EQ(FailureOf<InvalidStateException>(invoke), "Incorrect response type for invoke proc");
}

// Only the procedure named exactly "GetVersion" sets the key-stack version, before the answer's
// times are read, so that a failure there still switches the next request's form.
TEST_F(MetaStoreProxyTest, GetVersionSetsTheKeyStackVersionByItsExactName)
{
    // Captured by reference in the answer below, so it has to outlive the calls that use that
    // answer; it lives to the end of the test.
    const Tuple record = MakeTuple(
        MakeTuple(std::uint32_t{3}, std::uint32_t{7}, std::uint32_t{8299}), std::uint32_t{3});
    const Answer versionAnswer = Reply([&record](MetaStoreResponseMsg& answer) {
        answer.set_type(INVOKE_PROCEDURE_RESPONSE);
        answer.mutable_invoke_proc()->set_result(Bytes(record));
    });
    // One name too long, one in the wrong case and one too short: prefix matching or ignoring case
    // would let one of them through.
    for (const char* name : {"GetVersionX", "getversion", "GetVersio"})
    {
        SCOPED_TRACE(name);
        script->Push(versionAnswer);
        std::future<StageProcResult> other = Invoke(ProcParams(name, Tuple(), Tuple()));
        EXPECT_EQ(FailureOf<InvalidArgumentException>(other),
                  "Unable to deserialize message time.");
        // Each of these calls fails with the same text as the real one below, so the version is
        // what tells them apart.
        EXPECT_EQ(CurrentKeyStackVersion(), KeyStackVersion::V2);
    }
    script->Push(versionAnswer);
    std::future<StageProcResult> getVersion = Invoke(ProcParams("GetVersion", Tuple(), Tuple()));
    EXPECT_EQ(FailureOf<InvalidArgumentException>(getVersion),
              "Unable to deserialize message time.");
    EXPECT_EQ(CurrentKeyStackVersion(), KeyStackVersion::V3);

    script->Push(Reply([](MetaStoreResponseMsg& answer) { PackedTimes(answer); }));
    FetchQuery query;
    query.version = At(7, 1000);
    std::future<FetchResult> fetch = Fetch(query);
    // Request 4 is the fetch: 0 to 2 were the near misses and 3 was GetVersion.
    EXPECT_TRUE(Sent(4).has_time_version());
    EXPECT_FALSE(Sent(4).has_time());
    // The hub's packed times no longer fit the widths.
    EXPECT_ANY_THROW(fetch.get());
}

TEST_F(MetaStoreProxyTest, ConflictRefusalsOfAnApply)
{
    StageKeyRangeData data = ApplyRecord({"a"});
    script->Push(ConflictAnswer(2));
    std::future<ApplyDataResult> conflicted = Apply(data);
    ASSERT_TRUE(IsReady(conflicted));
    try
    {
        conflicted.get();
        ADD_FAILURE() << "applied";
    }
    catch (const ConflictExtendedException& error)
    {
        // The answer held two transactions with two keys each, but the exception lists the first
        // transaction's keys, k1-0 and k2-0, and not k1-1 or k2-1.
        ASSERT_EQ(error.GetKeyValues().size(), 2U);
        EXPECT_EQ(error.GetKeyValues()[0].key.GetKey().Get(0).TextAsString(), "k1-0");
        EXPECT_EQ(error.GetKeyValues()[1].key.GetKey().Get(0).TextAsString(), "k2-0");
        EXPECT_NE(dynamic_cast<const ExceptionWrapperBase*>(&error), nullptr);
    }

    // Without transactions: logged, and the refusal as it came, with its answer.
    const LogCapture capture("RemoteKeystore");
    script->Push(ConflictAnswer(0));
    std::future<ApplyDataResult> bare = Apply(data);
    try
    {
        bare.get();
        ADD_FAILURE() << "applied";
    }
    catch (const ConflictExtendedException&)
    {
        ADD_FAILURE() << "a conflict without keys";
    }
    catch (const InvalidStateWithErrorException& error)
    {
        EXPECT_EQ(std::string(dynamic_cast<const ExceptionWrapperBase&>(error).GetWhat()),
                  "conflict");
        // The original answer stays attached to the exception, so a caller can still see that the
        // refusal was a conflict.
        ASSERT_NE(error.GetResponse(), nullptr);
        EXPECT_TRUE(error.GetResponse()->GetContent().error().HasExtension(conflict_error));
    }
    EXPECT_TRUE(
        capture.Contains(LogLevel::Error, "Received conflict error without any conflicted keys!"));

    // A fetch passes the same refusal on unconverted.
    script->Push(ConflictAnswer(1));
    std::future<FetchResult> fetch = Fetch(FetchQuery());
    EXPECT_EQ(FailureOf<InvalidStateWithErrorException>(fetch), "conflict");
}

TEST_F(MetaStoreProxyTest, AppliesGoUnderTheEpochAndRefusalsReachTheHandler)
{
    ScratchFolder folder;
    // The proxy takes over the manager, so the test later looks at its effects through the folder
    // and through `epochFailures`.
    ActorsTest::Call(system, proxy, &ProxyEpochControl::SetEpochManager, Manager(folder, 41));
    const Answer applied = Reply([](MetaStoreResponseMsg& answer) {
        answer.set_type(APPLY_DATA_RESPONSE);
        PackedTimes(answer);
    });
    script->Push(applied);
    StageKeyRangeData data = ApplyRecord({"a"});
    Apply(data).get();
    EXPECT_EQ(Sent(0).apply_data().node_id(), 7U);
    EXPECT_EQ(Sent(0).apply_data().epoch(), 42U);
    EXPECT_TRUE(Sent(0).apply_data().has_connection());
    // The connection is sent explicitly as 0. The value alone would read the same if the field
    // were missing, hence the presence check before it.
    EXPECT_EQ(Sent(0).apply_data().connection(), 0U);

    // The hub refuses the epoch: the handler gets the hub's text, and as it returns the apply
    // fails with the refusal; the epoch is used.
    script->Push(Answer::Error(7, "epoch 43 is stale"));
    std::future<ApplyDataResult> refused = Apply(data);
    EXPECT_EQ(FailureOf<EpochServiceException>(refused), "epoch 43 is stale");
    EXPECT_EQ(epochFailures, std::vector<std::string>{"epoch 43 is stale"});
    EXPECT_EQ(Sent(1).apply_data().epoch(), 43U);
    // A second manager on the same folder reads what was stored, independently of the state held
    // by the proxy's own manager.
    const EpochManager reader(
        EpochManagerParameters{folder.Path().string(), NodeId(7), ActorRef(), nullptr});
    // The stored flag is true although the apply was refused: number 43 counts as used, so it will
    // not be offered again.
    EXPECT_EQ(reader.LoadEpoch(), std::make_tuple(std::uint64_t{43}, true));
}

// An apply waiting for its answer keeps the manager it started with: the replacement neither
// destroys it under the call nor takes the call's epoch acknowledgement.
TEST_F(MetaStoreProxyTest, AManagerReplacedDuringAnApplyServesThatApplyToItsEnd)
{
    ScratchFolder first;
    ScratchFolder second;
    ActorsTest::Call(system, proxy, &ProxyEpochControl::SetEpochManager, Manager(first, 10));
    script->Push(Answer::Hold());
    StageKeyRangeData data = ApplyRecord({"a"});
    std::future<ApplyDataResult> waiting = Apply(data);
    // Swaps the manager while the apply is held at the service, after the first manager has
    // already given it epoch 11.
    ActorsTest::Call(system, proxy, &ProxyEpochControl::SetEpochManager, Manager(second, 20));
    EXPECT_FALSE(IsReady(waiting));
    Release(Reply([](MetaStoreResponseMsg& answer) {
        answer.set_type(APPLY_DATA_RESPONSE);
        PackedTimes(answer);
    }));
    ASSERT_TRUE(IsReady(waiting));
    waiting.get();
    const auto load = [](const ScratchFolder& folder) {
        return EpochManager(
                   EpochManagerParameters{folder.Path().string(), NodeId(7), ActorRef(), nullptr})
            .LoadEpoch();
    };
    // The first folder shows 11 as acknowledged, from 10 plus one for the apply. The second still
    // shows the 20 it was created with, because no apply ran under it.
    EXPECT_EQ(load(first), std::make_tuple(std::uint64_t{11}, true));
    EXPECT_EQ(load(second), std::make_tuple(std::uint64_t{20}, true));
}

TEST_F(MetaStoreProxyTest, StopFailsTheWaitingCalls)
{
    ScratchFolder folder;
    ActorsTest::Call(system, proxy, &ProxyEpochControl::SetEpochManager, Manager(folder, 1));
    script->SetDefault(Answer::Hold());
    StageKeyRangeData data = ApplyRecord({"a"});
    std::future<ApplyDataResult> apply = Apply(data);
    std::future<FetchResult> fetch = Fetch(FetchQuery());
    // Both calls are waiting at the service here; stopping the proxy has to end them with an
    // exception instead of leaving their futures pending.
    system.StopActor(proxy, 5);
    EXPECT_FALSE(FailureOf<ActorStoppedException>(apply).empty());
    EXPECT_FALSE(FailureOf<ActorStoppedException>(fetch).empty());
    // The apply did not get through: its epoch stays for the next.
    const EpochManager reader(
        EpochManagerParameters{folder.Path().string(), NodeId(7), ActorRef(), nullptr});
    // The epoch went from 1 to 2 when the apply started, and with no answer the flag stays false,
    // unlike after a refusal by the service.
    EXPECT_EQ(reader.LoadEpoch(), std::make_tuple(std::uint64_t{2}, false));
}

// A new limit holds for the requests sent after it; one already waiting keeps its deadline.
TEST_F(MetaStoreProxyTest, TheTimeLimitFollowsTheSetting)
{
    // Dropped requests get no answer, so the deadline is what ends these calls.
    script->SetDefault(Answer::Drop());
    std::future<FetchResult> before = Fetch(FetchQuery());
    const Config::SettingDefinition& limit = Config::GetRemoteKeystoreSettings().at(0);
    // The setting is in seconds and the request carries milliseconds: 300 becomes 300000.
    ActorsTest::Call(system, proxy, &Config::Configurable::Reconfigure,
                     Config::SettingList{limit.CreateSetting(300U)});
    std::future<FetchResult> after = Fetch(FetchQuery());
    EXPECT_EQ(script->Received().at(0).envelope.timeout_ms(), 60000U);
    EXPECT_EQ(script->Received().at(1).envelope.timeout_ms(), 300000U);

    // 61000 ms is past the first call's 60000 but far from the second's 300000. The next step
    // reaches 299000, just short of the second deadline, and the last one 301000, just past it.
    system.AdvanceTime(61000);
    EXPECT_FALSE(FailureOf<TimeoutException>(before).empty());
    EXPECT_FALSE(IsReady(after));
    system.AdvanceTime(238000);
    EXPECT_FALSE(IsReady(after));
    system.AdvanceTime(2000);
    EXPECT_EQ(FailureOf<TimeoutException>(after),
              "RemoteKeystore: Call to the Zeltorane Filespaces service timed out.");

    // A list without the setting changes nothing.
    std::future<void> missing =
        ActorsTest::SendCall(0, proxy, &Config::Configurable::Reconfigure, Config::SettingList{});
    system.RunUntilIdle();
    EXPECT_ANY_THROW(missing.get());
    Fetch(FetchQuery());
    EXPECT_EQ(script->Received().at(2).envelope.timeout_ms(), 300000U);
}

// Through the real configuration manager: the section's value on registration, its later
// changes, and a second registration refused with the limit kept.
TEST_F(MetaStoreProxyTest, TheProxyTakesItsSectionFromTheConfigurationManager)
{
    const ActorRef store = system.CreateActorOf(system.GetDefaultDispatcher(), "MetaStore", [] {
        return std::make_unique<ConfigTest::EmptyMetaStore>();
    });
    const ActorRef manager =
        system.CreateActorOf(system.GetDefaultDispatcher(), "ClientConfigManager", [store] {
            return std::make_unique<ConfigTest::LocalConfigManager>(store);
        });
    system.RunUntilIdle();
    // The definitions are added before a value is set, so the manager knows the setting by the
    // time SetLocalConfig names it.
    ActorsTest::Call(system, manager, &ConfigManagerBase::AddDefinitions,
                     Config::GetRemoteKeystoreSettings());
    const Config::SettingDefinition& limit = Config::GetRemoteKeystoreSettings().at(0);
    // Set before the proxy is connected, so the 120 seconds can reach it through the registration
    // alone and not as a later change.
    ActorsTest::Call(system, manager, &ConfigManagerBase::SetLocalConfig,
                     Config::SettingList{limit.CreateSetting(120U)},
                     ConfigManagerBase::CallerKind::User);
    ActorsTest::Call(system, proxy, &MetaStoreProxyConfig::SetConfigManager, manager);
    script->SetDefault(Reply([](MetaStoreResponseMsg& answer) { PackedTimes(answer); }));
    Fetch(FetchQuery());
    ActorsTest::Call(system, manager, &ConfigManagerBase::SetLocalConfig,
                     Config::SettingList{limit.CreateSetting(7U)},
                     ConfigManagerBase::CallerKind::User);
    // The change travels from the manager to the proxy as messages; the run makes sure it has
    // arrived before the next request is built.
    system.RunUntilIdle();
    Fetch(FetchQuery());
    std::future<void> again =
        ActorsTest::SendCall(0, proxy, &MetaStoreProxyConfig::SetConfigManager, manager);
    system.RunUntilIdle();
    EXPECT_ANY_THROW(again.get());
    Fetch(FetchQuery());
    // Request 0 has the value present at registration, 120 s, and request 1 the later change, 7 s.
    // Request 2 still has 7 s, so the refused second registration did not reset the limit.
    EXPECT_EQ(script->Received().at(0).envelope.timeout_ms(), 120000U);
    EXPECT_EQ(script->Received().at(1).envelope.timeout_ms(), 7000U);
    EXPECT_EQ(script->Received().at(2).envelope.timeout_ms(), 7000U);
}

TEST_F(MetaStoreProxyTest, AtMostFiveRequestsAreAtTheHub)
{
    script->SetDefault(Answer::Hold());
    std::vector<std::future<FetchResult>> calls;
    for (int i = 0; i < 7; ++i)
    {
        calls.push_back(Fetch(FetchQuery()));
    }
    // Seven calls were started one after another and each was run until idle, so the two missing
    // requests are waiting in the proxy and are not merely late.
    EXPECT_EQ(script->ReceivedCount(), 5U);
    const Answer answer = Reply([](MetaStoreResponseMsg& message) { PackedTimes(message); });
    EXPECT_EQ(Release(answer), 5U);
    // The five answers made room for the two waiting requests, giving 5 + 2 = 7 received. The
    // holding default keeps those two as well, so the next release answers exactly 2.
    EXPECT_EQ(script->ReceivedCount(), 7U);
    EXPECT_EQ(Release(answer), 2U);
    // Every call has to finish with a proper result, including the two that had to wait for a
    // place.
    for (auto& call : calls)
    {
        ASSERT_TRUE(IsReady(call));
        EXPECT_EQ(call.get().time.current, At(0, 6));
    }
}

} // namespace
} // namespace MetaStoreProxyTestLocal
