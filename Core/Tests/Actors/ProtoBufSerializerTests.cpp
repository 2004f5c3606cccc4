/*
 * Takes messages through protobuf bytes and back, using a numeric type id that a process-wide
 * registry maps to a factory. The serializer writes only a message's content, so the reader has to
 * supply the id along with the bytes. The registry tests show which class an id creates, and the
 * serializer tests cover the round trip and the refusals. A refusal is a null result plus logged
 * errors, and the serializer stays usable after it.
 */
#include "Actors/MessageTypeRegistry.h"
#include "Actors/ProtoBufSerializer.h"
#include "Actors/Serializable.h"
#include "ActorsTestMessages.pb.h"
#include "Common/LogCapture.h"

#include <gtest/gtest.h>

#include <string>

namespace {
// Each id belongs to one purpose. ReplacedId is kept apart because its factory is overwritten
// during a test, which would break the others if they shared the id.
constexpr std::int16_t GreetingId = 1001;
constexpr std::int16_t PlainId = 1002;
constexpr std::int16_t ReplacedId = 1003;
constexpr std::int16_t ReceivedOnlyId = 1004;

// No registration macro follows this class, yet Create(GreetingId) must find it, unlike
// ReceivedOnlyMessage below.
class GreetingMessage : public ProtoMessage<GreetingMessage, ActorsTest::Greeting, GreetingId>
{};

// Never constructed by this program: registered by the macro alone.
class ReceivedOnlyMessage
    : public ProtoMessage<ReceivedOnlyMessage, ActorsTest::Greeting, ReceivedOnlyId>
{};
ZT_REGISTER_SERIALIZABLE_MESSAGE(ReceivedOnlyMessage);

// Registered under an id but carries no protobuf content.
class PlainSerializable : public SerializableMessage<PlainSerializable, PlainId>
{};

// Two unrelated types let a dynamic_cast tell which factory produced the message.
class FirstKind : public Message
{};
class SecondKind : public Message
{};

std::unique_ptr<Message> DeserializeText(ProtoBufSerializer& serializer, std::int16_t id,
                                         const std::string& bytes)
{
    // The length comes from size(), so zero bytes inside the input are passed on instead of ending
    // it.
    return serializer.Deserialize(id, bytes.data(), static_cast<std::int32_t>(bytes.size()));
}
} // namespace

TEST(MessageTypeRegistryTest, ClassesRegisterThemselvesAtStartUp)
{
    std::unique_ptr<Message> message = MessageTypeRegistry::Create(GreetingId);
    ASSERT_NE(message, nullptr);
    EXPECT_NE(dynamic_cast<GreetingMessage*>(message.get()), nullptr);
    EXPECT_EQ(GreetingMessage().GetTypeId(), GreetingId);
    // An id that nobody registered gives null, not an exception.
    EXPECT_EQ(MessageTypeRegistry::Create(-7), nullptr);
    std::unique_ptr<Message> received = MessageTypeRegistry::Create(ReceivedOnlyId);
    EXPECT_NE(dynamic_cast<ReceivedOnlyMessage*>(received.get()), nullptr);
}

TEST(MessageTypeRegistryTest, LaterRegistrationReplacesTheFactory)
{
    MessageTypeRegistry::RegisterType<FirstKind>(ReplacedId);
    // The registry is static, so this registration outlasts the test. The second call for the same
    // id must win over the first.
    MessageTypeRegistry::RegisterType<SecondKind>(ReplacedId);
    std::unique_ptr<Message> message = MessageTypeRegistry::Create(ReplacedId);
    EXPECT_NE(dynamic_cast<SecondKind*>(message.get()), nullptr);
}

TEST(ProtoBufSerializerTest, RoundTripKeepsTheFields)
{
    ProtoBufSerializer serializer;
    GreetingMessage original;
    original.GetContent().set_text("hello");
    original.GetContent().set_count(-42);
    // The explicit length of 3 matters: without it the string would end at its leading zero byte
    // and the chunk would be empty.
    original.GetContent().add_chunks(std::string("\0\1\2", 3));
    std::unique_ptr<MutableBuffer> bytes = serializer.Serialize(&original);
    ASSERT_NE(bytes, nullptr);
    // The buffer holds exactly the content's encoded size, with no room for a type id or a length
    // prefix.
    EXPECT_EQ(bytes->GetSize(), original.GetContent().ByteSizeLong());

    std::unique_ptr<Message> decoded = serializer.Deserialize(
        GreetingId, bytes->GetBegin(), static_cast<std::int32_t>(bytes->GetSize()));
    auto* greeting = dynamic_cast<GreetingMessage*>(decoded.get());
    ASSERT_NE(greeting, nullptr);
    EXPECT_EQ(greeting->GetContent().text(), "hello");
    EXPECT_EQ(greeting->GetContent().count(), -42);
    ASSERT_EQ(greeting->GetContent().chunks_size(), 1);
    EXPECT_EQ(greeting->GetContent().chunks(0), std::string("\0\1\2", 3));
}

TEST(ProtoBufSerializerTest, EmptyMessageGivesAnEmptyBuffer)
{
    ProtoBufSerializer serializer;
    GreetingMessage empty;
    std::unique_ptr<MutableBuffer> bytes = serializer.Serialize(&empty);
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(bytes->GetSize(), 0u);
    // Unset fields take no bytes, so zero bytes are a valid message and a null pointer is accepted
    // with length 0. With length 4 the same pointer is refused further down.
    EXPECT_NE(serializer.Deserialize(GreetingId, nullptr, 0), nullptr);
}

TEST(ProtoBufSerializerTest, RefusesWhatIsNotProtobuf)
{
    ProtoBufSerializer serializer;
    PlainSerializable plain;
    // This message has a type id but no protobuf content, so having an id is not enough to be
    // serialized.
    EXPECT_EQ(serializer.Serialize(&plain), nullptr);
    EXPECT_EQ(serializer.Serialize(nullptr), nullptr);
    EXPECT_EQ(DeserializeText(serializer, PlainId, ""), nullptr);
}

TEST(ProtoBufSerializerTest, RefusalsAreLoggedAsErrors)
{
    ProtoBufSerializer serializer;
    // Created before the refused calls, so that their log entries fall within its lifetime.
    LogCapture capture;
    EXPECT_EQ(DeserializeText(serializer, 999, ""), nullptr);
    EXPECT_TRUE(capture.Contains(LogLevel::Error, "TypeID 999 is not registered."));
    // One unknown id leaves two entries: the type lookup fails first, and the message creation
    // that relied on it fails as well.
    EXPECT_TRUE(capture.Contains(LogLevel::Error, "No message with type id: 999 found"));
    EXPECT_EQ(DeserializeText(serializer, GreetingId, std::string("\x0f\x01", 2)), nullptr);
    EXPECT_TRUE(capture.Contains(LogLevel::Error, "Received a message, that cannot be parsed."));
    PlainSerializable plain;
    EXPECT_EQ(serializer.Serialize(&plain), nullptr);
    EXPECT_TRUE(capture.Contains(LogLevel::Error, "Not a proto buf message."));
}

TEST(ProtoBufSerializerTest, BadInputDeliversNothing)
{
    ProtoBufSerializer serializer;
    GreetingMessage original;
    original.GetContent().set_text("a longer text that the truncation cuts");
    std::string valid = original.GetContent().SerializeAsString();

    // Each case breaks the encoding in another way. Cutting five bytes off the valid message ends
    // it inside the text, so the declared text length exceeds what is left. The label is printed
    // when a case fails.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"truncated", valid.substr(0, valid.size() - 5)},
        {"field 1 declared longer than the data", std::string("\x0a\x7f\x41", 3)},
        {"invalid wire type", std::string("\x0f\x01", 2)},
        {"unterminated varint", std::string("\x10\xff\xff\xff", 4)},
    };
    for (const auto& [what, bytes] : cases)
    {
        EXPECT_EQ(DeserializeText(serializer, GreetingId, bytes), nullptr) << what;
    }
    // The bytes are valid here, so only the id can cause the refusal. The next two checks likewise
    // spoil only the length or only the pointer.
    EXPECT_EQ(DeserializeText(serializer, 999, valid), nullptr) << "unregistered id";
    EXPECT_EQ(serializer.Deserialize(GreetingId, valid.data(), -1), nullptr) << "negative length";
    EXPECT_EQ(serializer.Deserialize(GreetingId, nullptr, 4), nullptr) << "no bytes";
    // The serializer is unharmed by what it refused.
    EXPECT_NE(DeserializeText(serializer, GreetingId, valid), nullptr);
}
