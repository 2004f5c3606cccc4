/*
 * Runs the proxy against a scripted service and checks both of its sides: the request messages
 * that arrive at the service, and the results or exceptions that come back to the caller. A test
 * queues answers first and then makes a call, which uses up one answer per request, so a listing
 * over several pages needs several answers in order. The script object is shared between the
 * fixture and the service actor and also records what was received. The fixture remembers a
 * position in that record, so a test can look at its latest requests alone.
 */
#include "FileSystem/Auth/V6/PrincipalManagerService/PrincipalManagerProxy.h"

#include "Common/BasicTypes/Exceptions.h"
#include "Common/ThrownMessage.h"
#include "FileSystem/Auth/V6/PrincipalManagerService/PrincipalManagerRequest.pb.h"
#include "Support/Actors/CallFromTest.h"
#include "Support/Actors/TestActorSystem.h"
#include "Support/Service/ScriptedService.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace PrincipalManagerProxyTestLocal {
namespace {

using namespace Auth::V6;
using Payload = PrincipalManagerResponseMsg;

// Keys, values and cursors in these tests are all one-element tuples made from a text.
Tuple T(const std::string& text)
{
    return MakeTuple(text);
}

// Takes the size explicitly, so zero bytes inside the encoded tuple do not cut the string short.
std::string Bytes(const ConstTuple& tuple)
{
    return std::string(tuple.GetData(), tuple.GetSize());
}

// Expects plain texts and encodes them itself; passing already encoded bytes would wrap them in a
// tuple a second time.
void SetRecord(KeyValueRecordMsg& record, const std::string& key, const std::string& value)
{
    record.set_key(Bytes(T(key)));
    record.set_value(Bytes(T(value)));
}

// A successful answer whose payload is filled by `fill`.
ServiceTest::Answer Answer(std::function<void(Payload&)> fill)
{
    // The function is copied into the answer because it runs only when a request arrives, long
    // after the argument is gone. MutableExtension creates the payload even if fill sets nothing,
    // which differs from a Success() without a function.
    return ServiceTest::Answer::Success([fill](const RequestMessage&, ResponseMessage& response) {
        fill(*response.GetContent().MutableExtension(principal_manager_response));
    });
}

// A page of a principal or membership listing: records named by `keys`, then `cursor`.
ServiceTest::Answer ListPage(bool principals, std::vector<std::string> keys,
                             const std::string& cursor)
{
    // Captures by value, since the keys and the cursor are needed after ListPage has returned.
    return Answer([=](Payload& payload) {
        auto& list = *payload.mutable_list();
        for (const std::string& key : keys)
        {
            // The two listings use different repeated fields of the same message. The value is
            // derived from the key, "a" getting "va", so that Record can work out the expected
            // text from the key alone.
            SetRecord(principals ? *list.add_principals()->mutable_principal_record()
                                 : *list.add_memberships()->mutable_membership_record(),
                      key, "v" + key);
        }
        // The last page leaves the cursor field unset instead of sending an encoded empty text,
        // which would be a cursor like any other.
        if (!cursor.empty())
        {
            list.set_cursor(Bytes(T(cursor)));
        }
    });
}

// The texts contain the value too, in the format that Record produces for the expected side.
std::vector<std::string> Keys(const std::vector<KeyValue>& records)
{
    std::vector<std::string> keys;
    for (const KeyValue& record : records)
    {
        keys.push_back(record.key.ToString() + "=" + record.value.ToString());
    }
    return keys;
}

// Holds only for records whose value is "v" plus the key, which the login item tests keep to by
// hand: "g1" goes with "vg1".
std::string Record(const std::string& key)
{
    return T(key).ToString() + "=" + T("v" + key).ToString();
}

// Every test gets its own script, service and proxy, so answers left in a queue or requests
// received in one test cannot affect another.
class PrincipalManagerProxyTest : public ::testing::Test
{
protected:
    PrincipalManagerProxyTest()
    {
        // The service has to exist before the proxy, whose factory passes the reference on. The
        // constructor body runs after all members are initialized, so script is already set when
        // the service is made.
        service = system.CreateActorOf(&system.GetDispatcher(), "PrincipalManagerService", [this] {
            return std::make_unique<ServiceTest::ScriptedService>(script);
        });
        proxy = system.CreateActorOf(&system.GetDispatcher(), "PrincipalManagerProxy", [this] {
            return std::make_unique<PrincipalManagerProxy>(service, ActorRef(), ActorRef());
        });
        // Lets both actors finish their pending work before a test makes its first call.
        system.RunUntilIdle();
    }

    RemotePrincipalManager::ListResponse ListPrincipals(const std::string& cursor = "")
    {
        RemotePrincipalManager::ListPrincipalsParams params;
        // An empty text means no cursor at all. Encoding it would produce a tuple that is not
        // empty, and the proxy would send it as a position.
        if (!cursor.empty())
        {
            params.cursor = T(cursor);
        }
        return ActorsTest::Call(system, proxy, &RemotePrincipalManager::ListPrincipals, params);
    }

    RemotePrincipalManager::ListResponse ListMemberships()
    {
        return ActorsTest::Call(system, proxy, &RemotePrincipalManager::ListMemberships,
                                RemotePrincipalManager::ListMembershipsParams{});
    }

    RemotePrincipalManager::ListLoginItemsResponse ListLoginItems()
    {
        return ActorsTest::Call(system, proxy, &RemotePrincipalManager::ListLoginItems,
                                RemotePrincipalManager::ListLoginItemsParams{});
    }

    // Queues the answers of the next requests, in order.
    void Push(std::vector<ServiceTest::Answer> answers)
    {
        // The vector is the function's own copy, so its answers can be moved into the script.
        for (ServiceTest::Answer& answer : answers)
        {
            script->Push(std::move(answer));
        }
    }

    // Forgets the requests received so far, for Requests.
    void Forget() { seen = script->ReceivedCount(); }

    // The payloads of the requests received since the last Forget.
    std::vector<PrincipalManagerRequestMsg> Requests() const
    {
        // Reading does not move the mark: until the next Forget, repeated calls return the same
        // requests and any newer ones.
        std::vector<PrincipalManagerRequestMsg> requests;
        const auto received = script->Received();
        for (std::size_t i = seen; i < received.size(); ++i)
        {
            requests.push_back(received[i].envelope.GetExtension(principal_manager_request));
        }
        return requests;
    }

    // The cursors the requests carried, "-" for a request without `list`.
    std::vector<std::string> SentCursors() const
    {
        std::vector<std::string> cursors;
        for (const auto& request : Requests())
        {
            // A request that starts at the beginning has no list message, so the first entry of a
            // plain listing is "-".
            cursors.push_back(request.has_list() ? ConstTuple(request.list().cursor()).ToString()
                                                 : "-");
        }
        return cursors;
    }

    TestActorSystem system;
    // Shared with the service actor, so the test can add answers and read requests while the actor
    // is using it.
    std::shared_ptr<ServiceTest::ServiceScript> script =
        std::make_shared<ServiceTest::ServiceScript>();
    ActorRef service;
    ActorRef proxy;
    // Index into the script's received requests; those before it are skipped by Requests.
    std::size_t seen = 0;
};

TEST_F(PrincipalManagerProxyTest, EachOperationSendsItsFields)
{
    const Tuple key = T("key");
    const Tuple value = T("value");
    const Tuple scramKey = T("scram");
    const Tuple scramValue = T("salted");
    const Tuple empty;
    // One operation with the message it must produce. The function expected starts from a blank
    // message and sets just the fields that should be there, so whatever the proxy adds beyond
    // them makes the comparison fail.
    struct Case
    {
        std::string what;
        std::function<void()> call;
        std::function<void(PrincipalManagerRequestMsg&)> expected;
    };
    const std::vector<Case> cases = {
        {"create without node or SCRAM record; an empty value is still sent",
         [&] {
             ActorsTest::Call(system, proxy, &RemotePrincipalManager::CreatePrincipal,
                              ConstKeyValue{key, empty}, ConstKeyValue{}, NodeId(0));
         },
         [&](PrincipalManagerRequestMsg& m) {
             m.set_type(CREATE_PRINCIPAL);
             auto& record = *m.mutable_principal()->mutable_principal_record();
             record.set_key(Bytes(key));
             // Setting a field to an empty string still marks it as present, and it is then
             // serialized. Node 0 and the empty SCRAM pair, in contrast, must leave no trace in
             // the request.
             record.set_value("");
         }},
        {"create with node and SCRAM record",
         [&] {
             ActorsTest::Call(system, proxy, &RemotePrincipalManager::CreatePrincipal,
                              ConstKeyValue{key, value}, ConstKeyValue{scramKey, scramValue},
                              NodeId(7));
         },
         [&](PrincipalManagerRequestMsg& m) {
             m.set_type(CREATE_PRINCIPAL);
             // Expected only because the caller passed a node other than 0; the update below
             // passes 0 and expects no node field.
             m.set_node_id(7);
             SetRecord(*m.mutable_principal()->mutable_principal_record(), "key", "value");
             SetRecord(*m.mutable_principal()->mutable_scram_record(), "scram", "salted");
         }},
        {"update",
         [&] {
             ActorsTest::Call(system, proxy, &RemotePrincipalManager::UpdatePrincipal,
                              ConstKeyValue{key, value}, ConstKeyValue{scramKey, scramValue},
                              NodeId(0));
         },
         [&](PrincipalManagerRequestMsg& m) {
             m.set_type(UPDATE_PRINCIPAL);
             SetRecord(*m.mutable_principal()->mutable_principal_record(), "key", "value");
             SetRecord(*m.mutable_principal()->mutable_scram_record(), "scram", "salted");
         }},
        {"delete sends the key only",
         [&] {
             ActorsTest::Call(system, proxy, &RemotePrincipalManager::DeletePrincipal,
                              ConstTuple(key), NodeId(9));
         },
         [&](PrincipalManagerRequestMsg& m) {
             m.set_type(DELETE_PRINCIPAL);
             m.set_node_id(9);
             // The value is left unset here, which is not the same on the wire as the empty value
             // that create sends.
             m.mutable_principal()->mutable_principal_record()->set_key(Bytes(key));
         }},
        {"add membership",
         [&] {
             ActorsTest::Call(system, proxy, &RemotePrincipalManager::AddMembership,
                              ConstKeyValue{key, value}, NodeId(0));
         },
         [&](PrincipalManagerRequestMsg& m) {
             m.set_type(CREATE_MEMBERSHIP);
             SetRecord(*m.mutable_membership()->mutable_membership_record(), "key", "value");
         }},
        {"remove membership sends the key only",
         [&] {
             ActorsTest::Call(system, proxy, &RemotePrincipalManager::RemoveMembership,
                              ConstTuple(key), NodeId(0));
         },
         [&](PrincipalManagerRequestMsg& m) {
             m.set_type(DELETE_MEMBERSHIP);
             m.mutable_membership()->mutable_membership_record()->set_key(Bytes(key));
         }},
        {"list principals from the start", [&] { ListPrincipals(); },
         [&](PrincipalManagerRequestMsg& m) { m.set_type(LIST_PRINCIPALS); }},
        {"list principals from a cursor", [&] { ListPrincipals("c0"); },
         [&](PrincipalManagerRequestMsg& m) {
             m.set_type(LIST_PRINCIPALS);
             m.mutable_list()->set_cursor(Bytes(T("c0")));
         }},
        {"list memberships", [&] { ListMemberships(); },
         [&](PrincipalManagerRequestMsg& m) { m.set_type(LIST_MEMBERSHIPS); }},
        {"list login items does not send the principal id",
         [&] {
             RemotePrincipalManager::ListLoginItemsParams params;
             // The id is set on purpose, to show that it is dropped: the expected message contains
             // nothing but the type.
             params.principalId = boost::uuids::uuid{{1}};
             ActorsTest::Call(system, proxy, &RemotePrincipalManager::ListLoginItems, params);
         },
         [&](PrincipalManagerRequestMsg& m) { m.set_type(LIST_LOGIN_ITEMS); }},
    };
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.what);
        Forget();
        test.call();
        const auto requests = Requests();
        // No answers were queued, and even a listing stops after one request, as no cursor comes
        // back. The assertion guards the index used below.
        ASSERT_EQ(requests.size(), 1u);
        PrincipalManagerRequestMsg expected;
        test.expected(expected);
        // Protobuf messages have no equality operator, so the serialized bytes are compared, which
        // also shows a field that is present but empty.
        EXPECT_EQ(requests[0].SerializeAsString(), expected.SerializeAsString());
        // Whatever the operation, its request carries the same timeout of 30000 milliseconds in
        // the envelope.
        EXPECT_EQ(script->Received().back().envelope.timeout_ms(), 30000u);
    }
}

TEST_F(PrincipalManagerProxyTest, ListingsCarryTheCursorThroughEveryPage)
{
    for (const bool principals : {true, false})
    {
        SCOPED_TRACE(principals ? "principals" : "memberships");
        Forget();
        // The second page has no records but does have a cursor. The listing must go on as long as
        // a cursor comes, not as long as records come, or "c" would be lost.
        Push({ListPage(principals, {"a", "b"}, "c1"), ListPage(principals, {}, "c2"),
              ListPage(principals, {"c"}, "")});
        const auto result = principals ? ListPrincipals() : ListMemberships();
        EXPECT_EQ(Keys(result.records),
                  (std::vector<std::string>{Record("a"), Record("b"), Record("c")}));
        EXPECT_TRUE(result.cursor.IsEmpty());
        // Each answer's cursor is sent back in the next request: nothing, then c1, then c2. The
        // third answer has none, so there is no fourth request.
        EXPECT_EQ(SentCursors(),
                  (std::vector<std::string>{"-", T("c1").ToString(), T("c2").ToString()}));
    }
}

TEST_F(PrincipalManagerProxyTest, LoginItemsMergeEveryPageInPairs)
{
    Push({
        Answer([](Payload& payload) {
            auto& items = *payload.mutable_login_items();
            // Only the first page names the user; the second one, which has none, must not clear
            // it in the merged result.
            SetRecord(*items.mutable_user()->mutable_principal_record(), "u", "vu");
            SetRecord(*items.add_groups()->mutable_principal_record(), "g1", "vg1");
            SetRecord(*items.add_memberships()->mutable_membership_record(), "m1", "vm1");
            items.set_cursor(Bytes(T("c1")));
        }),
        Answer([](Payload& payload) {
            auto& items = *payload.mutable_login_items();
            // The loop variable is a std::string, not the literal's pointer type, so that "g" + n
            // joins texts.
            for (const std::string n : {"2", "3"})
            {
                SetRecord(*items.add_groups()->mutable_principal_record(), "g" + n, "vg" + n);
                SetRecord(*items.add_memberships()->mutable_membership_record(), "m" + n, "vm" + n);
            }
        }),
    });
    const auto result = ListLoginItems();
    ASSERT_TRUE(result.user.has_value());
    EXPECT_EQ(Keys({*result.user}), std::vector<std::string>{Record("u")});
    EXPECT_FALSE(result.extraPrincipal.has_value());
    // Groups and memberships are appended page by page in the order received, so g2 and m2 from
    // the second page both land at index 1.
    EXPECT_EQ(Keys(result.groups),
              (std::vector<std::string>{Record("g1"), Record("g2"), Record("g3")}));
    EXPECT_EQ(Keys(result.memberships),
              (std::vector<std::string>{Record("m1"), Record("m2"), Record("m3")}));
    EXPECT_TRUE(result.cursor.IsEmpty());
    EXPECT_EQ(SentCursors(), (std::vector<std::string>{"-", T("c1").ToString()}));
}

TEST_F(PrincipalManagerProxyTest, LoginItemsPageWithFewerMembershipsThanGroupsIsRefused)
{
    Push({Answer([](Payload& payload) {
        auto& items = *payload.mutable_login_items();
        SetRecord(*items.add_groups()->mutable_principal_record(), "g1", "vg1");
        SetRecord(*items.add_groups()->mutable_principal_record(), "g2", "vg2");
        SetRecord(*items.add_memberships()->mutable_membership_record(), "m1", "vm1");
    })});
    // The text gives the memberships first and the groups second: one membership arrived for two
    // groups. The call fails as a whole and does not return the pair that does match.
    EXPECT_EQ(ThrownMessage<InvalidArgumentException>([&] { ListLoginItems(); }),
              "Got fewer memberships than groups: 1 for 2");
}

TEST_F(PrincipalManagerProxyTest, RepeatedCursorFailsTheListing)
{
    // A listing from start, empty for the beginning, where answer i carries pageCursors[i]. The
    // last of these is the one the proxy has already met.
    struct Case
    {
        std::string what;
        std::string start;
        std::vector<std::string> pageCursors;
        std::string repeated;
    };
    // The third case needs a memory of all cursors so far: after c1, c2 and c3 the fourth answer
    // brings c2 again, which a comparison with the previous cursor alone would miss. The first and
    // last cases show that the caller's starting cursor counts as met too.
    const std::vector<Case> cases = {
        {"first page repeats the given cursor", "c0", {"c0"}, "c0"},
        {"a page repeats its own cursor", "", {"c1", "c1"}, "c1"},
        {"cursors cycle", "", {"c1", "c2", "c3", "c2"}, "c2"},
        {"cursors come back to the given one", "c0", {"c1", "c0"}, "c0"},
    };
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.what);
        Forget();
        for (const std::string& cursor : test.pageCursors)
        {
            script->Push(ListPage(true, {"r" + cursor}, cursor));
        }
        EXPECT_EQ(ThrownMessage<AssertionFailedException>([&] { ListPrincipals(test.start); }),
                  "Got same cursor twice: " + T(test.repeated).ToString());
        // The failure comes right with the repeating answer, without another request. All queued
        // answers are used up as well, so none is left over for the next case.
        EXPECT_EQ(Requests().size(), test.pageCursors.size());
    }

    // The login items share the check.
    Push({Answer([](Payload& p) { p.mutable_login_items()->set_cursor(Bytes(T("x"))); }),
          Answer([](Payload& p) { p.mutable_login_items()->set_cursor(Bytes(T("x"))); })});
    // Pages without any records are enough for this, since only the cursors are compared.
    EXPECT_EQ(ThrownMessage<AssertionFailedException>([&] { ListLoginItems(); }),
              "Got same cursor twice: " + T("x").ToString());
    // Cursor bytes that are no tuple cannot be compared: the listing fails instead of looping.
    Push({Answer([](Payload& p) { p.mutable_login_items()->set_cursor("x"); }),
          Answer([](Payload& p) { p.mutable_login_items()->set_cursor("x"); })});
    // These cursors are raw bytes, not an encoded tuple as in the check above, so the comparison
    // itself throws, with another exception type and text.
    EXPECT_EQ(ThrownMessage<InvalidArgumentException>([&] { ListLoginItems(); }),
              "Invalid key element type");
}

TEST_F(PrincipalManagerProxyTest, ServiceErrorsReachTheCaller)
{
    // Invalid state is the service's refusal and reaches the caller as UserException with its
    // text; other errors pass as the proxy template makes them. A listing that fails on a later
    // page returns nothing.
    Push({ServiceTest::Answer::Error(5, "The group still has members.")});
    // Error code 5 becomes a UserException here, while code 4 below arrives as an
    // InvalidArgumentException.
    EXPECT_EQ(ThrownMessage<UserException>([&] {
                  ActorsTest::Call(system, proxy, &RemotePrincipalManager::DeletePrincipal,
                                   ConstTuple(T("k")), NodeId(0));
              }),
              "The group still has members.");

    Push({ListPage(true, {"a"}, "c1"), ServiceTest::Answer::Error(4, "bad cursor")});
    EXPECT_EQ(ThrownMessage<InvalidArgumentException>([&] { ListPrincipals(); }), "bad cursor");

    Push({ListPage(true, {"a"}, "c1"), ServiceTest::Answer::Error(5, "")});
    // An empty error text is passed on as it is, and the exception type still follows from the
    // code. Record "a" of the first page is lost with the exception.
    EXPECT_EQ(ThrownMessage<UserException>([&] { ListPrincipals(); }), "");
}

TEST_F(PrincipalManagerProxyTest, AnswerWithoutPayloadEndsTheListing)
{
    // The second answer succeeds but has no payload. It counts as a page without records and
    // without a cursor, so the listing ends normally and keeps what the first page brought.
    Push({ListPage(false, {"a"}, "c1"), ServiceTest::Answer::Success()});
    const auto result = ListMemberships();
    EXPECT_EQ(Keys(result.records), std::vector<std::string>{Record("a")});
    // The fixture is new and its mark is still 0, so this counts both requests without a Forget.
    EXPECT_EQ(Requests().size(), 2u);
}

} // namespace
} // namespace PrincipalManagerProxyTestLocal
