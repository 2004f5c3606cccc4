#include "Service/ServiceBase/ServiceMessages.h"

#include "Actors/MessageTypeRegistry.h"
#include "Actors/ProtoBufSerializer.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/LogCapture.h"
#include "ServiceEnvelopeTest.pb.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace ServiceMessagesTestLocal {
namespace {

std::string Bytes(std::initializer_list<int> values)
{
    std::string bytes;
    for (int value : values)
    {
        bytes.push_back(static_cast<char>(value));
    }
    return bytes;
}

std::unique_ptr<Message> Decode(std::int16_t typeCode, const std::string& bytes)
{
    ProtoBufSerializer serializer;
    return serializer.Deserialize(typeCode, bytes.data(), static_cast<std::int32_t>(bytes.size()));
}

template <typename T>
std::unique_ptr<T> DecodeAs(std::int16_t typeCode, const std::string& bytes)
{
    std::unique_ptr<Message> message = Decode(typeCode, bytes);
    auto* typed = dynamic_cast<T*>(message.get());
    if (typed == nullptr)
    {
        return nullptr;
    }
    message.release();
    return std::unique_ptr<T>(typed);
}

std::string Encode(const Serializable& message)
{
    ProtoBufSerializer serializer;
    std::unique_ptr<MutableBuffer> buffer = serializer.Serialize(&message);
    return buffer ? std::string(buffer->GetData(), buffer->GetSize()) : std::string();
}

// Fields in number order, extension 290, then fields this program does not know: field 50 (a
// varint) and extension number 300, which nothing registers. The same bytes were checked against
// `protoc --decode_raw` once: 1: 7, 2: 9, 3: 3, 4: 7, 5: 8299, 6: "tok", 7: 30000,
// 290 {1: "abc"}, 50: 1, 300: "x".
const std::string goldenRequest =
    Bytes({0x08, 0x07, 0x10, 0x09, 0x18, 0x03, 0x20, 0x07, 0x28, 0xEB, 0x40, 0x32,
           0x03, 't',  'o',  'k',  0x38, 0xB0, 0xEA, 0x01, 0x92, 0x12, 0x05, 0x0A,
           0x03, 'a',  'b',  'c',  0x90, 0x03, 0x01, 0xE2, 0x12, 0x01, 'x'});

// 1: 7, 2 {1: 5, 2: "busy"}, 3: 1 (zigzag of -1), 4: 3, 5: 7, 6: 8299, 290 {1: "s"}, 60: 2.
const std::string goldenResponse = Bytes(
    {0x08, 0x07, 0x12, 0x08, 0x08, 0x05, 0x12, 0x04, 'b',  'u',  's',  'y', 0x18, 0x01, 0x20,
     0x03, 0x28, 0x07, 0x30, 0xEB, 0x40, 0x92, 0x12, 0x03, 0x0A, 0x01, 's', 0xE0, 0x03, 0x02});

TEST(ServiceMessagesTest, RequestGoldenBytesRoundTrip)
{
    auto request = DecodeAs<RequestMessage>(10, goldenRequest);
    ASSERT_NE(request, nullptr);
    const ServiceBaseProto::RequestMsg& envelope = request->GetContent();
    EXPECT_EQ(envelope.request_id(), 7u);
    EXPECT_EQ(envelope.priority(), -5);
    EXPECT_EQ(request->GetPriority(), -5);
    EXPECT_EQ(envelope.client_major(), 3u);
    EXPECT_EQ(envelope.client_minor(), 7u);
    EXPECT_EQ(envelope.client_build(), 8299u);
    EXPECT_EQ(envelope.session_token(), "tok");
    EXPECT_EQ(envelope.timeout_ms(), 30000u);
    ASSERT_TRUE(envelope.HasExtension(ServiceEnvelopeTest::login));
    EXPECT_EQ(envelope.GetExtension(ServiceEnvelopeTest::login).login_token(), "abc");
    EXPECT_EQ(Encode(*request), goldenRequest);

    // The same envelope built field by field gives the known part of the bytes.
    RequestMessage built;
    built.SetPriority(-5);
    ServiceBaseProto::RequestMsg& fields = built.GetContent();
    fields.set_request_id(7);
    fields.set_priority(-5);
    fields.set_client_major(3);
    fields.set_client_minor(7);
    fields.set_client_build(8299);
    fields.set_session_token("tok");
    fields.set_timeout_ms(30000);
    fields.MutableExtension(ServiceEnvelopeTest::login)->set_login_token("abc");
    EXPECT_EQ(Encode(built), goldenRequest.substr(0, goldenRequest.size() - 7));
    EXPECT_EQ(built.GetPriority(), -5);
}

TEST(ServiceMessagesTest, ResponseGoldenBytesRoundTrip)
{
    auto response = DecodeAs<ResponseMessage>(11, goldenResponse);
    ASSERT_NE(response, nullptr);
    const ServiceBaseProto::ResponseMsg& envelope = response->GetContent();
    EXPECT_EQ(envelope.request_id(), 7u);
    EXPECT_EQ(envelope.error().type(), ServiceBaseProto::InvalidStateWithError);
    EXPECT_EQ(envelope.error().message(), "busy");
    EXPECT_EQ(envelope.server_detail(), -1);
    EXPECT_EQ(envelope.server_major(), 3u);
    EXPECT_EQ(envelope.server_minor(), 7u);
    EXPECT_EQ(envelope.server_build(), 8299u);
    EXPECT_EQ(envelope.GetExtension(ServiceEnvelopeTest::login_answer).session_token(), "s");
    EXPECT_EQ(response->GetPriority(), 0);
    EXPECT_EQ(Encode(*response), goldenResponse);
}

// A hub error type this client does not know stays among the error's unknown fields; the answer
// is still delivered, and written again the kept value follows the error's known fields.
TEST(ServiceMessagesTest, UnknownErrorTypeIsKeptAndDelivered)
{
    for (const auto& [type, varint] : {std::pair{9, Bytes({0x09})}, {999, Bytes({0xE7, 0x07})}})
    {
        SCOPED_TRACE(type);
        const std::string error = Bytes({0x08}) + varint + Bytes({0x12, 0x01, 'x'});
        const std::string tail = Bytes({0x20, 0x03, 0x28, 0x07});
        const std::string bytes =
            Bytes({0x08, 0x07, 0x12, static_cast<int>(error.size())}) + error + tail;
        auto response = DecodeAs<ResponseMessage>(11, bytes);
        ASSERT_NE(response, nullptr);
        const ServiceBaseProto::ResponseError& decoded = response->GetContent().error();
        EXPECT_FALSE(decoded.has_type());
        EXPECT_EQ(decoded.type(), ServiceBaseProto::Unspecified);
        EXPECT_EQ(decoded.message(), "x");
        const std::string rewritten = Bytes({0x12, 0x01, 'x', 0x08}) + varint;
        EXPECT_EQ(Encode(*response),
                  Bytes({0x08, 0x07, 0x12, static_cast<int>(error.size())}) + rewritten + tail);
    }
}

struct RequiredCase
{
    const char* name;
    std::int16_t typeCode;
    std::function<void(Serializable&)> change;
    bool delivered;
};

void FillRequest(ServiceBaseProto::RequestMsg& envelope)
{
    envelope.set_request_id(1);
    envelope.set_client_major(3);
    envelope.set_client_minor(7);
}

void FillResponse(ServiceBaseProto::ResponseMsg& envelope)
{
    envelope.set_request_id(1);
    envelope.mutable_error()->set_type(ServiceBaseProto::Success);
    envelope.set_server_major(3);
    envelope.set_server_minor(7);
}

ServiceBaseProto::RequestMsg& RequestOf(Serializable& message)
{
    return static_cast<RequestMessage&>(message).GetContent();
}

ServiceBaseProto::ResponseMsg& ResponseOf(Serializable& message)
{
    return static_cast<ResponseMessage&>(message).GetContent();
}

// The required fields decide delivery through the serializer; a response's missing error type is
// the one gap let through, and only when it is the only one.
TEST(ServiceMessagesTest, RequiredFieldsDecideDelivery)
{
    const RequiredCase cases[] = {
        {"request with 1, 3 and 4 only", 10, [](Serializable&) {}, true},
        {"request without 1", 10, [](Serializable& m) { RequestOf(m).clear_request_id(); }, false},
        {"request without 3", 10, [](Serializable& m) { RequestOf(m).clear_client_major(); },
         false},
        {"request without 4", 10, [](Serializable& m) { RequestOf(m).clear_client_minor(); },
         false},
        {"request with an incomplete payload", 10,
         [](Serializable& m) { RequestOf(m).MutableExtension(ServiceEnvelopeTest::login); }, false},
        {"response with 1, 2, 4 and 5", 11, [](Serializable&) {}, true},
        {"response without 4", 11, [](Serializable& m) { ResponseOf(m).clear_server_major(); },
         false},
        {"response without 5", 11, [](Serializable& m) { ResponseOf(m).clear_server_minor(); },
         false},
        {"response without 2", 11, [](Serializable& m) { ResponseOf(m).clear_error(); }, false},
        {"response without error type", 11,
         [](Serializable& m) { ResponseOf(m).mutable_error()->clear_type(); }, true},
        {"response without error type and 5", 11,
         [](Serializable& m) {
             ResponseOf(m).mutable_error()->clear_type();
             ResponseOf(m).clear_server_minor();
         },
         false},
        {"response without error type, incomplete payload", 11,
         [](Serializable& m) {
             ResponseOf(m).mutable_error()->clear_type();
             ResponseOf(m).MutableExtension(ServiceEnvelopeTest::login_answer);
         },
         false},
    };
    for (const RequiredCase& test : cases)
    {
        SCOPED_TRACE(test.name);
        RequestMessage request;
        ResponseMessage response;
        FillRequest(request.GetContent());
        FillResponse(response.GetContent());
        Serializable& message = test.typeCode == 10 ? static_cast<Serializable&>(request)
                                                    : static_cast<Serializable&>(response);
        test.change(message);
        std::string bytes;
        ASSERT_TRUE(message.GetProtoContent()->SerializePartialToString(&bytes));
        LogCapture capture("ProtoBufSerializer");
        std::unique_ptr<Message> decoded = Decode(test.typeCode, bytes);
        EXPECT_EQ(decoded != nullptr, test.delivered);
        EXPECT_EQ(capture.Contains(LogLevel::Error, "Received a message, that cannot be parsed."),
                  !test.delivered);
    }
}

// A message class without a rule of its own: the serializer delivers it only with every
// required field, as before it parsed partially.
class KeyValueMessage : public ProtoMessage<KeyValueMessage, ServiceBaseProto::KeyValueMsg, 1201>
{};
ZT_REGISTER_SERIALIZABLE_MESSAGE(KeyValueMessage);

TEST(ServiceMessagesTest, KeyValuePairNeedsBothFields)
{
    const struct
    {
        std::string bytes;
        bool delivered;
    } cases[] = {
        {Bytes({0x0A, 0x00, 0x12, 0x01, 'v'}), true}, // an empty key that is present
        {Bytes({0x0A, 0x01, 'k'}), false},            // no value
        {Bytes({0x12, 0x01, 'v'}), false},            // no key
    };
    for (const auto& test : cases)
    {
        std::unique_ptr<Message> decoded = Decode(KeyValueMessage::TypeId, test.bytes);
        EXPECT_EQ(decoded != nullptr, test.delivered);
    }
}

TEST(ServiceMessagesTest, ParsePriorityKeepsToASignedByte)
{
    for (const int value : {-128, 127, -5})
    {
        RequestMessage request;
        request.GetContent().set_priority(value);
        request.ParsePriority();
        EXPECT_EQ(request.GetPriority(), value);
    }
    for (const int value : {-129, 128})
    {
        SCOPED_TRACE(value);
        RequestMessage request;
        request.SetPriority(5);
        request.GetContent().set_priority(value);
        try
        {
            request.ParsePriority();
            ADD_FAILURE() << "accepted";
        }
        catch (const InvalidArgumentException& error)
        {
            const auto& details = dynamic_cast<const ExceptionWrapperBase&>(error);
            EXPECT_STREQ(details.GetWhat(), "Invalid argument");
            EXPECT_NE(std::string(details.GetBriefReport()).find(std::to_string(value)),
                      std::string::npos);
        }
        EXPECT_EQ(request.GetPriority(), 5);
    }
    RequestMessage absent;
    absent.SetPriority(3);
    absent.ParsePriority();
    EXPECT_EQ(absent.GetPriority(), 3);
}

// A decoded request is queued by its field 2; a value that no message priority can hold refuses
// the request with the reason in the log.
TEST(ServiceMessagesTest, DecodedRequestTakesItsPriority)
{
    RequestMessage request;
    FillRequest(request.GetContent());
    request.GetContent().set_priority(200);
    LogCapture capture("ProtoBufSerializer");
    EXPECT_EQ(Decode(10, Encode(request)), nullptr);
    EXPECT_TRUE(capture.Contains(LogLevel::Error, "cannot be parsed: Invalid argument"));
}

// An answer that does not parse but names its call gives that call's answer with the reason; one
// whose request id cannot be read gives none. The id is read up to the first damage.
TEST(ServiceMessagesTest, UnreadableAnswerKeepsOnlyItsRequestIdAndTheReason)
{
    // request_id 7, error {type 1000}, server 3.7: every field a response needs.
    const std::string whole =
        Bytes({0x08, 0x07, 0x12, 0x03, 0x08, 0xe8, 0x07, 0x20, 0x03, 0x28, 0x07});
    struct Case
    {
        const char* name;
        std::string bytes;
        std::optional<std::uint64_t> requestId;
        const char* reason;
    };
    const Case cases[] = {
        {"cut inside the error", whole.substr(0, 5), 7, "it is cut short or malformed"},
        {"without the error", Bytes({0x08, 0x07, 0x20, 0x03, 0x28, 0x07}), 7,
         "a field it needs is missing"},
        {"id after a damaged length", Bytes({0x12, 0x7f, 0x08, 0x07}), std::nullopt, ""},
        {"id cut short", Bytes({0x08, 0x87}), std::nullopt, ""},
        {"no id at all", Bytes({0x20, 0x03}), std::nullopt, ""},
        {"empty", std::string(), std::nullopt, ""},
        {"large id after the error",
         Bytes({0x12, 0x03, 0x08, 0xe8, 0x07, 0x08, 0xff, 0xff, 0xff, 0xff, 0x0f, 0x12}),
         0xffffffffULL, "it is cut short or malformed"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Each of them is refused by the serializer.
        EXPECT_EQ(Decode(11, c.bytes), nullptr);
        const std::unique_ptr<ResponseMessage> answer =
            ResponseMessage::FromUnreadable(c.bytes.data(), c.bytes.size());
        if (!c.requestId)
        {
            EXPECT_EQ(answer, nullptr);
            continue;
        }
        ASSERT_NE(answer, nullptr);
        EXPECT_EQ(answer->GetContent().request_id(), *c.requestId);
        EXPECT_FALSE(answer->GetContent().has_error());
        EXPECT_EQ(
            answer->GetTransportFailure(),
            std::string("The answer of the Zeltorane Filespaces service could not be read: ") +
                c.reason);
    }
    // A whole answer is no transport failure.
    auto decoded = DecodeAs<ResponseMessage>(11, whole);
    ASSERT_NE(decoded, nullptr);
    EXPECT_TRUE(decoded->GetTransportFailure().empty());
}

TEST(ServiceMessagesTest, TypeCodesCreateEmptyMessages)
{
    std::unique_ptr<Message> request = MessageTypeRegistry::Create(10);
    auto* typedRequest = dynamic_cast<RequestMessage*>(request.get());
    ASSERT_NE(typedRequest, nullptr);
    EXPECT_EQ(typedRequest->GetTypeId(), 10);
    EXPECT_EQ(typedRequest->GetContent().ByteSizeLong(), 0u);
    EXPECT_EQ(typedRequest->GetSender(), nullptr);
    EXPECT_EQ(typedRequest->GetAcceptance().stage, RequestAcceptance::Stage::NotVerified);
    std::unique_ptr<Message> response = MessageTypeRegistry::Create(11);
    auto* typedResponse = dynamic_cast<ResponseMessage*>(response.get());
    ASSERT_NE(typedResponse, nullptr);
    EXPECT_EQ(typedResponse->GetTypeId(), 11);
    EXPECT_EQ(typedResponse->GetContent().ByteSizeLong(), 0u);
}

} // namespace
} // namespace ServiceMessagesTestLocal
