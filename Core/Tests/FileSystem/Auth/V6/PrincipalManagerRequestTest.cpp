/*
 * Builds the principal manager's request and response messages, serialises them and compares the
 * bytes with hand-written hex, then parses such bytes back and reads the fields. Besides the plain
 * layout, the tests follow input the schema does not know, an unlisted enum value or extra fields,
 * through a parse and a second write. The last two tests put the payload into the service's
 * ResponseMsg as an extension, where its required fields count for the envelope as well.
 */
#include "Common/Tuple/TupleTestUtils.h"
#include "FileSystem/Auth/V6/PrincipalManagerService/PrincipalManagerRequest.pb.h"

#include <gtest/gtest.h>

#include <string>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace PrincipalManagerRequestTestLocal {
namespace {

using TupleTest::FromHex;
using TupleTest::ToHex;

// Enough for an initialised envelope without any payload, as AbsentPayloadReadsAsAnEmptyAnswer
// asserts. A failing IsInitialized elsewhere therefore points at the payload.
ServiceBaseProto::ResponseMsg MakeResponse()
{
    ServiceBaseProto::ResponseMsg response;
    response.set_request_id(7);
    response.mutable_error()->set_type(ServiceBaseProto::Success);
    response.set_server_major(3);
    response.set_server_minor(7);
    return response;
}

TEST(PrincipalManagerRequestTest, ListRequestCarriesOnlyAPresentCursor)
{
    PrincipalManagerRequestMsg::ListRequestMsg list;
    EXPECT_EQ(list.SerializeAsString(), "");
    list.set_cursor(FromHex("01 02 FF"));
    // 32 is field 6 with wire type 2 (6 * 8 + 2), 03 the length. The cursor is raw bytes, so FF
    // needs no valid text encoding.
    EXPECT_EQ(ToHex(list.SerializeAsString()), "32 03 01 02 FF");
}

TEST(PrincipalManagerRequestTest, CreatePrincipalGoldenBytes)
{
    PrincipalManagerRequestMsg request;
    request.set_type(CREATE_PRINCIPAL);
    request.set_node_id(5);
    KeyValueRecordMsg& record = *request.mutable_principal()->mutable_principal_record();
    record.set_key("A");
    record.set_value("B");
    // Reads as type 2, node_id 5, then field 4 with 8 bytes, holding field 1 with 6 bytes: key "A"
    // (0A 01 41) and value "B" (12 01 42).
    const std::string golden = FromHex("08 02 10 05 22 08 0A 06 0A 01 41 12 01 42");
    EXPECT_EQ(ToHex(request.SerializeAsString()), ToHex(golden));

    PrincipalManagerRequestMsg parsed;
    ASSERT_TRUE(parsed.ParseFromString(golden));
    EXPECT_EQ(parsed.type(), CREATE_PRINCIPAL);
    EXPECT_EQ(parsed.node_id(), 5u);
    EXPECT_EQ(parsed.principal().principal_record().value(), "B");
    EXPECT_FALSE(parsed.principal().has_scram_record());
}

TEST(PrincipalManagerRequestTest, UnknownTypeStaysUnknownThroughARoundTrip)
{
    // type 10 (unknown), node_id 300 as a two-byte varint.
    const std::string bytes = FromHex("08 0A 10 AC 02");
    PrincipalManagerRequestMsg request;
    // The unlisted type goes to the unknown fields and leaves the required one unset, so a full
    // parse would fail here; only the partial one returns true.
    ASSERT_TRUE(request.ParsePartialFromString(bytes));
    EXPECT_FALSE(request.has_type());
    EXPECT_EQ(request.type(), GET_PRINCIPAL);
    EXPECT_FALSE(request.IsInitialized());
    EXPECT_EQ(request.node_id(), 300u);
    // The kept value is written after the known fields.
    EXPECT_EQ(ToHex(request.SerializePartialAsString()), "10 AC 02 08 0A");

    // Clear drops the unknown fields too; otherwise 08 0A would still be written below.
    request.Clear();
    EXPECT_EQ(request.type(), GET_PRINCIPAL);
    EXPECT_EQ(request.node_id(), 0u);
    EXPECT_EQ(request.SerializePartialAsString(), "");
}

TEST(PrincipalManagerRequestTest, UnknownFieldsSurviveInsideNestedMessages)
{
    // type 7; membership { membership_record { key "k", field 9 = 1 }, field 8 = "x" }; field 40
    // = 2.
    const std::string bytes = FromHex("08 07 2A 0A 0A 05 0A 01 6B 48 01 42 01 78 C0 02 02");
    PrincipalManagerRequestMsg request;
    ASSERT_TRUE(request.ParseFromString(bytes));
    EXPECT_EQ(request.membership().membership_record().key(), "k");
    // Equal bytes hold only because the unknown fields already stand last at each level, which is
    // where they are written.
    EXPECT_EQ(ToHex(request.SerializeAsString()), ToHex(bytes));
}

TEST(PrincipalManagerRequestTest, EnvelopeMaterialisesThePayloadAndChecksIt)
{
    ServiceBaseProto::ResponseMsg response = MakeResponse();
    auto& list = *response.MutableExtension(principal_manager_response)->mutable_list();
    list.add_principals()->mutable_principal_record()->set_key("p1");
    list.set_cursor("c");

    ServiceBaseProto::ResponseMsg parsed;
    ASSERT_TRUE(parsed.ParseFromString(response.SerializeAsString()));
    ASSERT_TRUE(parsed.HasExtension(principal_manager_response));
    const auto& payload = parsed.GetExtension(principal_manager_response);
    ASSERT_EQ(payload.list().principals_size(), 1);
    EXPECT_EQ(payload.list().principals(0).principal_record().key(), "p1");
    EXPECT_EQ(payload.list().cursor(), "c");

    // A second principal without its record leaves the whole envelope uninitialised.
    response.MutableExtension(principal_manager_response)->mutable_list()->add_principals();
    EXPECT_FALSE(response.IsInitialized());
    // The Partial variants skip the check for required fields, so the incomplete payload gets
    // across. Parsing clears `parsed` first, so `payload` must not be read from here on.
    ASSERT_TRUE(parsed.ParsePartialFromString(response.SerializePartialAsString()));
    EXPECT_FALSE(parsed.IsInitialized());
}

TEST(PrincipalManagerRequestTest, AbsentPayloadReadsAsAnEmptyAnswer)
{
    const ServiceBaseProto::ResponseMsg response = MakeResponse();
    ASSERT_TRUE(response.IsInitialized());
    // On a const message an absent extension yields the default instance; nothing is added to the
    // response.
    const auto& payload = response.GetExtension(principal_manager_response);
    EXPECT_EQ(payload.list().principals_size(), 0);
    EXPECT_EQ(payload.list().cursor(), "");
    EXPECT_FALSE(payload.login_items().has_user());
    EXPECT_EQ(payload.login_items().groups_size(), 0);
    EXPECT_EQ(payload.login_items().cursor(), "");
}

} // namespace
} // namespace PrincipalManagerRequestTestLocal
