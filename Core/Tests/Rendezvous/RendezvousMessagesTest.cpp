#include "Rendezvous/RendezvousService/RendezvousMessages.h"

#include "Common/Tuple/TupleTestUtils.h"
#include "Rendezvous/RendezvousService/Rendezvous.pb.h"
#include "Support/Service/WireCases.h"

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace RendezvousMessagesTestLocal {
namespace {

using TupleTest::FromHex;
using TupleTest::ToHex;

const std::string Uuid = FromHex("00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F");

// A node with every field set: UUID 00..0F, index 5, host "h", version 3.7.9, data endpoints
// "d1" and "d2", REST endpoint "r".
void FillNode(NodeMsg& node)
{
    node.set_node_uuid(Uuid);
    node.set_node_index(5);
    node.set_host_name("h");
    node.set_version_major(3);
    node.set_version_minor(7);
    node.add_data_endpoints("d1");
    node.add_data_endpoints("d2");
    node.add_rest_endpoints("r");
    node.set_version_patch(9);
}
// The bytes of FillNode's node.
#define ZT_NODE_HEX                                                                                \
    "0A 10 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 05 1A 01 68 20 03 28 07 32 02 64 "   \
    "31 "                                                                                          \
    "32 02 64 32 3A 01 72 40 09"

using ServiceTest::Build;

TEST(RendezvousMessagesTest, MessagesGiveTheirWireBytes)
{
    ServiceTest::ExpectWireCases({
        {"default request", Build<RendezvousMsg>([](RendezvousMsg&) {}), "", false},
        {"query", Build<RendezvousMsg>([](RendezvousMsg& m) {
             m.set_type(RendezvousMsg::QUERY);
             m.mutable_query_msg()->set_name("abc");
         }),
         "08 03 1A 05 0A 03 61 62 63", true},
        // The body that the type names may be absent: it reads as the default body.
        {"query without its body",
         Build<RendezvousMsg>([](RendezvousMsg& m) { m.set_type(RendezvousMsg::QUERY); }), "08 03",
         true},
        {"query body without a name", Build<RendezvousMsg>([](RendezvousMsg& m) {
             m.set_type(RendezvousMsg::QUERY);
             m.mutable_query_msg();
         }),
         "08 03 1A 00", false},
        {"deregister", Build<RendezvousMsg>([](RendezvousMsg& m) {
             m.set_type(RendezvousMsg::DEREGISTER);
             m.mutable_deregister_msg()->set_name("fs");
         }),
         "08 02 2A 04 0A 02 66 73", true},
        // An empty filespace part is still written, as a field of length 0.
        {"register", Build<RendezvousMsg>([](RendezvousMsg& m) {
             m.set_type(RendezvousMsg::REGISTER);
             RendezvousRegisterMsg& body = *m.mutable_register_msg();
             body.set_name("n");
             FillNode(*body.mutable_node());
             body.mutable_filespace();
         }),
         "08 01 22 2F 0A 01 6E 12 28 " ZT_NODE_HEX " 1A 00", true},
        {"register without a node", Build<RendezvousMsg>([](RendezvousMsg& m) {
             m.set_type(RendezvousMsg::REGISTER);
             m.mutable_register_msg()->set_name("n");
         }),
         "08 01 22 03 0A 01 6E", false},
        {"node without patch", Build<NodeMsg>([](NodeMsg& m) {
             FillNode(m);
             m.clear_version_patch();
             m.clear_data_endpoints();
             m.clear_rest_endpoints();
         }),
         "0A 10 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 05 1A 01 68 20 03 28 07", true},
        {"node without host name", Build<NodeMsg>([](NodeMsg& m) {
             FillNode(m);
             m.clear_host_name();
         }),
         "0A 10 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 05 20 03 28 07 32 02 64 31 32 "
         "02 "
         "64 32 3A 01 72 40 09",
         false},
        // Unsigned 32-bit varints: the largest takes five bytes.
        {"node with wide numbers", Build<NodeMsg>([](NodeMsg& m) {
             m.set_node_uuid("");
             m.set_node_index(4294967295u);
             m.set_host_name("");
             m.set_version_major(300);
             m.set_version_minor(0);
         }),
         "0A 00 10 FF FF FF FF 0F 1A 00 20 AC 02 28 00", true},
        {"empty response", Build<RendezvousResponseMsg>([](RendezvousResponseMsg&) {}), "", true},
        {"response", Build<RendezvousResponseMsg>([](RendezvousResponseMsg& m) {
             FillNode(*m.mutable_node());
             m.mutable_filespace()->set_sso_provider("p");
             (*m.mutable_filespace()->mutable_sso_params())["k"] = "";
         }),
         "12 28 " ZT_NODE_HEX " 1A 0A 0A 01 70 12 05 0A 01 6B 12 00", true},
        {"response with an incomplete node",
         Build<RendezvousResponseMsg>([](RendezvousResponseMsg& m) {
             FillNode(*m.mutable_node());
             m.mutable_node()->clear_version_minor();
         }),
         "12 26 0A 10 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 05 1A 01 68 20 03 32 02 "
         "64 "
         "31 32 02 64 32 3A 01 72 40 09",
         false},
        {"empty filespace", Build<FilespaceMsg>([](FilespaceMsg&) {}), "", true},
    });
}

TEST(RendezvousMessagesTest, DefaultsAndNamesReadAsThePartsSay)
{
    RegisterRendezvousMessages();
    RendezvousMsg request;
    EXPECT_FALSE(request.has_type());
    EXPECT_EQ(request.type(), RendezvousMsg::REGISTER);
    EXPECT_EQ(request.query_msg().name(), "");
    EXPECT_EQ(request.register_msg().node().node_index(), 0u);
    const RendezvousResponseMsg response;
    EXPECT_FALSE(response.has_node());
    EXPECT_EQ(response.node().node_uuid(), "");
    EXPECT_EQ(response.filespace().sso_params_size(), 0);

    EXPECT_EQ(request.GetTypeName(), "RendezvousMsg");
    EXPECT_EQ(RendezvousRegisterMsg().GetTypeName(), "RendezvousRegisterMsg");
    EXPECT_EQ(RendezvousQueryMsg().GetTypeName(), "RendezvousQueryMsg");
    EXPECT_EQ(RendezvousDeregisterMsg().GetTypeName(), "RendezvousDeregisterMsg");
    EXPECT_EQ(response.GetTypeName(), "RendezvousResponseMsg");
    EXPECT_EQ(NodeMsg().GetTypeName(), "NodeMsg");
    EXPECT_EQ(FilespaceMsg().GetTypeName(), "FilespaceMsg");
    EXPECT_EQ(RendezvousMsg_RequestType_Name(RendezvousMsg::DEREGISTER), "DEREGISTER");
    EXPECT_FALSE(RendezvousMsg_RequestType_IsValid(0));
    EXPECT_FALSE(RendezvousMsg_RequestType_IsValid(4));

    // Clearing resets the type's default and the node's numbers.
    request.set_type(RendezvousMsg::QUERY);
    request.mutable_register_msg()->mutable_node()->set_node_index(7);
    request.Clear();
    EXPECT_EQ(request.type(), RendezvousMsg::REGISTER);
    EXPECT_FALSE(request.has_register_msg());
    EXPECT_EQ(request.SerializePartialAsString(), "");
}

// A type value outside the enum is kept as an unknown varint and written back after the known
// fields; the type keeps its earlier value (or stays unset), so the message may not be
// initialised.
TEST(RendezvousMessagesTest, UnknownTypeValuesAreKeptAndWrittenBack)
{
    RendezvousMsg request;
    ASSERT_TRUE(request.ParsePartialFromString(FromHex("08 04 1A 03 0A 01 61")));
    EXPECT_FALSE(request.has_type());
    EXPECT_FALSE(request.IsInitialized());
    EXPECT_EQ(request.query_msg().name(), "a");
    EXPECT_EQ(ToHex(request.SerializePartialAsString()), "1A 03 0A 01 61 08 04");

    RendezvousMsg earlier;
    ASSERT_TRUE(earlier.ParsePartialFromString(FromHex("08 02 08 04")));
    EXPECT_EQ(earlier.type(), RendezvousMsg::DEREGISTER);
    EXPECT_TRUE(earlier.IsInitialized());
    EXPECT_EQ(ToHex(earlier.SerializePartialAsString()), "08 02 08 04");

    // Unknown fields of a node are kept the same way; a scalar that comes twice keeps the last.
    NodeMsg node;
    ASSERT_TRUE(node.ParsePartialFromString(FromHex("10 01 48 07 10 02")));
    EXPECT_EQ(node.node_index(), 2u);
    EXPECT_EQ(ToHex(node.SerializePartialAsString()), "10 02 48 07");
}

TEST(RendezvousMessagesTest, SingleSignOnEntriesReadAsOneMapEntryEach)
{
    struct EntryCase
    {
        const char* name;
        const char* hex;
        std::map<std::string, std::string> expected;
    };
    const std::vector<EntryCase> cases = {
        {"empty value", "12 05 0A 01 6B 12 00", {{"k", ""}}},
        {"value missing", "12 03 0A 01 6B", {{"k", ""}}},
        {"key missing", "12 03 12 01 76", {{"", "v"}}},
        {"value before key", "12 06 12 01 76 0A 01 6B", {{"k", "v"}}},
        {"other field skipped", "12 08 0A 01 6B 18 05 12 01 76", {{"k", "v"}}},
        {"later duplicate wins", "12 06 0A 01 6B 12 01 61 12 06 0A 01 6B 12 01 62", {{"k", "b"}}},
        {"two keys", "12 06 0A 01 62 12 01 32 12 06 0A 01 61 12 01 31", {{"a", "1"}, {"b", "2"}}},
    };
    for (const EntryCase& entry : cases)
    {
        SCOPED_TRACE(entry.name);
        FilespaceMsg filespace;
        ASSERT_TRUE(filespace.ParseFromString(FromHex(entry.hex)));
        const std::map<std::string, std::string> read(filespace.sso_params().begin(),
                                                      filespace.sso_params().end());
        EXPECT_EQ(read, entry.expected);
    }

    // A writer writes key and value, also when empty; asked for it, sorted by key.
    FilespaceMsg filespace;
    (*filespace.mutable_sso_params())["b"] = "2";
    (*filespace.mutable_sso_params())[""] = "";
    (*filespace.mutable_sso_params())["a"] = "1";
    std::string bytes;
    {
        google::protobuf::io::StringOutputStream stream(&bytes);
        google::protobuf::io::CodedOutputStream output(&stream);
        output.SetSerializationDeterministic(true);
        ASSERT_TRUE(filespace.SerializeToCodedStream(&output));
    }
    EXPECT_EQ(ToHex(bytes), "12 04 0A 00 12 00 12 06 0A 01 61 12 01 31 12 06 0A 01 62 12 01 32");
}

TEST(RendezvousMessagesTest, EnvelopesParseTheExtensionTyped)
{
    RegisterRendezvousMessages();
    ServiceBaseProto::RequestMsg request;
    request.set_request_id(1);
    request.set_client_major(3);
    request.set_client_minor(7);
    RendezvousMsg& asked = *request.MutableExtension(rendezvous_request);
    asked.set_type(RendezvousMsg::QUERY);
    asked.mutable_query_msg()->set_name("abc");
    EXPECT_EQ(ToHex(request.SerializeAsString()),
              "08 01 18 03 20 07 C2 06 09 08 03 1A 05 0A 03 61 62 63");
    ServiceBaseProto::ResponseMsg response;
    response.set_request_id(1);
    response.mutable_error()->set_type(ServiceBaseProto::Success);
    response.set_server_major(3);
    response.set_server_minor(7);
    FillNode(*response.MutableExtension(rendezvous_response)->mutable_node());

    ServiceBaseProto::RequestMsg parsedRequest;
    ASSERT_TRUE(parsedRequest.ParseFromString(request.SerializeAsString()));
    EXPECT_EQ(parsedRequest.unknown_fields(), "");
    EXPECT_EQ(parsedRequest.GetExtension(rendezvous_request).query_msg().name(), "abc");
    ServiceBaseProto::ResponseMsg parsedResponse;
    ASSERT_TRUE(parsedResponse.ParseFromString(response.SerializeAsString()));
    EXPECT_EQ(parsedResponse.unknown_fields(), "");
    EXPECT_EQ(parsedResponse.GetExtension(rendezvous_response).node().node_uuid(), Uuid);

    // A payload that misses a required field leaves the whole envelope uninitialised.
    request.MutableExtension(rendezvous_request)->mutable_query_msg()->clear_name();
    EXPECT_FALSE(request.IsInitialized());
    response.MutableExtension(rendezvous_response)->mutable_node()->clear_host_name();
    EXPECT_FALSE(response.IsInitialized());
    // An answer without the payload reads as the empty response.
    response.ClearExtension(rendezvous_response);
    EXPECT_FALSE(response.GetExtension(rendezvous_response).has_node());
}

} // namespace
} // namespace RendezvousMessagesTestLocal

// Not for the sources after this one in its unity batch.
#undef ZT_NODE_HEX
