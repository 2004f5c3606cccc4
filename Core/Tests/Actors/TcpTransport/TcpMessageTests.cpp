/*
 * Checks actor frames byte by byte, first as a sender writes them and then as a receiver parses
 * them, with no socket involved. A frame is an 8-byte header (type, total header length and body
 * length, high byte first) followed by an option area of two texts and one number, and then the
 * body. Fields go through PrepareToSend to bytes; received bytes go through ParseHeader, which
 * sets the option length, and then ParseOptions. Refusals are counted in process-wide counters, so
 * the tests compare counts before and after a step, not absolute values. The later tests cover the
 * log of refusals, cloning, building a frame from a message and wiping a secret body.
 */
#include "Actors/ProtoBufSerializer.h"
#include "Actors/TcpTransport/FrameErrorCounters.h"
#include "Actors/TcpTransport/TcpActorMessage.h"
#include "Actors/TcpTransport/TcpMessageCompressor.h"
#include "Common/Compression/Lz4Compressor.h"
#include "Common/Log/CoalescingLogger.h"
#include "Common/LogCapture.h"
#include "DevSupport/DebugPointManager.h"
#include "Service/ServiceBase/ServiceMessages.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace TcpMessageTestsLocal {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Both the snapshot and the comparison walk this list, so a refusal of a kind that is not listed
// here would go unnoticed by CountedSince.
constexpr std::array<FrameError, 6> allErrors = {
    FrameError::NoBody,      FrameError::HeaderTooShort,   FrameError::InvalidMessageType,
    FrameError::BodyTooLong, FrameError::InvalidOptHeader, FrameError::InvalidHeaderLength};

// The counters are shared by the whole process and earlier tests leave them raised, so a test
// takes this copy just before the step it watches.
std::map<FrameError, std::uint64_t> CounterSnapshot()
{
    std::map<FrameError, std::uint64_t> counts;
    for (FrameError error : allErrors)
    {
        counts[error] = FrameErrorCounters::Get(error);
    }
    return counts;
}

// The kind that was counted once since `before`, or nothing when none was; fails the test when
// more than one count moved.
std::optional<FrameError> CountedSince(const std::map<FrameError, std::uint64_t>& before)
{
    std::optional<FrameError> counted;
    for (FrameError error : allErrors)
    {
        // The difference is unsigned: a counter that went down would wrap to a huge number and
        // fail the next check too.
        const std::uint64_t moved = FrameErrorCounters::Get(error) - before.at(error);
        EXPECT_LE(moved, 1u) << FrameErrorCounters::ListingKey(error);
        if (moved == 1)
        {
            EXPECT_FALSE(counted) << "two kinds counted for one frame";
            counted = error;
        }
    }
    return counted;
}

Bytes HeaderOf(const TcpMessage& frame)
{
    return Bytes(frame.headerBytes.begin(), frame.headerBytes.end());
}

// Takes optionLength bytes from the buffer, padding included. A frame without a buffer gives an
// empty result, which a case without options expects.
Bytes OptionsOf(const TcpMessage& frame)
{
    if (!frame.optionBuffer)
    {
        return {};
    }
    const auto* begin = reinterpret_cast<const std::uint8_t*>(frame.optionBuffer->GetBegin());
    return Bytes(begin, begin + frame.optionLength);
}

std::unique_ptr<MutableBuffer> BufferOf(const Bytes& bytes)
{
    return std::make_unique<MutableBuffer>(
        MemRange(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

class TcpMessageTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        RequestMessage::EnsureRegistered();
        ResponseMessage::EnsureRegistered();
    }

    // A received frame: the header parsed, the option area given to the reader.
    std::unique_ptr<TcpMessage> Received(const Bytes& header, const Bytes& options)
    {
        std::unique_ptr<TcpMessage> frame = factory.Create();
        // The copy below has no bounds check of its own, so a new frame must offer all 8 header
        // bytes. The checks here are EXPECT because ASSERT cannot be used in a function that
        // returns a value.
        EXPECT_EQ(frame->GetHeaderSize(), 8u);
        std::copy(header.begin(), header.end(), frame->GetHeaderBuffer().begin());
        EXPECT_TRUE(frame->ParseHeader());
        // ParseHeader gets this length as the header length less 8: 0x0014 is 20, which leaves 12
        // bytes of options. The caller's two byte lists have to agree on it.
        EXPECT_EQ(frame->optionLength, options.size());
        // An empty option area leaves the buffer null, the same state PrepareToSend leaves on the
        // sending side.
        if (!options.empty())
        {
            frame->optionBuffer = BufferOf(options);
        }
        return frame;
    }

    TcpActorMessageFactory factory;
};

// One frame given both as fields and as bytes. The same row drives the writing and the reading, so
// the two directions cannot drift apart together unnoticed.
struct EncodingCase
{
    const char* name;
    std::int16_t type;
    std::string sender;
    std::string target;
    std::uint64_t numericOption;
    std::uint64_t bodyLength;
    Bytes header;
    Bytes options;
};

TEST_F(TcpMessageTest, WritesTheWireBytesAndReadsThemBack)
{
    // A text item is its kind, a length that counts its own 4 head bytes, and the characters: "ab"
    // has length 6. Two such items make 12 bytes and a header length of 20, or 0x14. The number
    // takes 6 bytes: kind 3, flag 1 and four value bytes. The area is filled with zeros to a
    // multiple of 4, so "abc" with length 7 takes 8 bytes. Empty texts and a zero number write no
    // item.
    const std::vector<EncodingCase> cases = {
        {"both texts",
         11,
         "ab",
         "/x",
         0,
         5,
         {0x00, 0x0b, 0x00, 0x14, 0x00, 0x00, 0x00, 0x05},
         {0x01, 0x00, 0x00, 0x06, 0x61, 0x62, 0x02, 0x00, 0x00, 0x06, 0x2f, 0x78}},
        {"compressed body",
         10,
         "",
         "",
         5,
         3,
         {0x00, 0x0a, 0x00, 0x10, 0x00, 0x00, 0x00, 0x03},
         {0x03, 0x01, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00}},
        {"sender only, padded",
         11,
         "abc",
         "",
         0,
         2,
         {0x00, 0x0b, 0x00, 0x10, 0x00, 0x00, 0x00, 0x02},
         {0x01, 0x00, 0x00, 0x07, 0x61, 0x62, 0x63, 0x00}},
        {"no option area", 11, "", "", 0, 7, {0x00, 0x0b, 0x00, 0x08, 0x00, 0x00, 0x00, 0x07}, {}},
        {"largest body",
         10,
         "",
         "/t",
         0,
         MaxTcpBodyLength,
         {0x00, 0x0a, 0x00, 0x10, 0x02, 0x80, 0x00, 0x00},
         {0x02, 0x00, 0x00, 0x06, 0x2f, 0x74, 0x00, 0x00}},
    };
    for (const EncodingCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        TcpActorMessage frame;
        frame.messageType = c.type;
        frame.senderAddress = c.sender;
        frame.targetPath = c.target;
        frame.numericOption = c.numericOption;
        frame.bodyLength = c.bodyLength;
        frame.PrepareToSend();
        EXPECT_EQ(HeaderOf(frame), c.header);
        EXPECT_EQ(frame.optionLength, c.options.size());
        // The header size starts at 8 and grows by the option area once the frame is prepared, to
        // 20 in the first case.
        EXPECT_EQ(frame.GetHeaderSize(), 8 + c.options.size());
        EXPECT_EQ(OptionsOf(frame), c.options);
        EXPECT_EQ(frame.optionBuffer != nullptr, !c.options.empty());

        // Taken before Received, so that a refusal counted by either ParseHeader or ParseOptions
        // would show.
        const auto before = CounterSnapshot();
        std::unique_ptr<TcpMessage> received = Received(c.header, c.options);
        EXPECT_TRUE(received->ParseOptions());
        EXPECT_FALSE(CountedSince(before));
        // The factory returns the base type. A cast to a reference throws when the frame is of
        // another type, which fails the test without reading wrong memory.
        const auto& actor = dynamic_cast<const TcpActorMessage&>(*received);
        EXPECT_EQ(actor.messageType, c.type);
        EXPECT_EQ(actor.bodyLength, c.bodyLength);
        EXPECT_EQ(actor.senderAddress, c.sender);
        EXPECT_EQ(actor.targetPath, c.target);
        EXPECT_EQ(actor.numericOption, c.numericOption);
    }
}

// An empty refusal means that the header is accepted and no counter moves.
struct HeaderCase
{
    const char* name;
    Bytes header;
    std::optional<FrameError> refusal;
};

// Some headers break two rules at once, and the counter that moves tells which check came first. A
// missing body is found before a short header, and an unknown type before a body that is too long.
TEST_F(TcpMessageTest, HeaderChecksRefuseInTheirOrder)
{
    // The type is signed, so 0xfff5 is -11 and not a large positive number. The body limit is
    // inclusive: 0x02800000 is 41943040 and passes, one more is refused. A header length of 65535
    // passes as well, since ParseHeader does not look at the option area that it announces.
    const std::vector<HeaderCase> cases = {
        {"no body and short header: only the first check counts",
         {0x00, 0x0b, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00},
         FrameError::NoBody},
        {"header length 7",
         {0x00, 0x0b, 0x00, 0x07, 0x00, 0x00, 0x00, 0x01},
         FrameError::HeaderTooShort},
        {"type 12",
         {0x00, 0x0c, 0x00, 0x08, 0x00, 0x00, 0x00, 0x01},
         FrameError::InvalidMessageType},
        {"negative type",
         {0xff, 0xf5, 0x00, 0x08, 0x00, 0x00, 0x00, 0x01},
         FrameError::InvalidMessageType},
        {"unknown type beats a long body",
         {0x00, 0x0c, 0x00, 0x08, 0xff, 0xff, 0xff, 0xff},
         FrameError::InvalidMessageType},
        {"body 41943041",
         {0x00, 0x0a, 0x00, 0x08, 0x02, 0x80, 0x00, 0x01},
         FrameError::BodyTooLong},
        {"body 41943040", {0x00, 0x0a, 0x00, 0x08, 0x02, 0x80, 0x00, 0x00}, std::nullopt},
        {"header length 65535", {0x00, 0x0b, 0xff, 0xff, 0x00, 0x00, 0x00, 0x01}, std::nullopt},
    };
    for (const HeaderCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::unique_ptr<TcpMessage> frame = factory.Create();
        // Filled in by hand because Received expects ParseHeader to succeed.
        std::copy(c.header.begin(), c.header.end(), frame->GetHeaderBuffer().begin());
        const auto before = CounterSnapshot();
        EXPECT_EQ(frame->ParseHeader(), !c.refusal.has_value());
        EXPECT_EQ(CountedSince(before), c.refusal);
    }
}

// The sender and the number are compared for accepted areas alone; in the refused rows they are
// placeholders.
struct OptionCase
{
    const char* name;
    Bytes options;
    std::optional<FrameError> refusal;
    std::string sender;
    std::uint64_t numericOption;
};

// Two kinds of refusal are told apart. InvalidOptHeader is for an item that is wrong in itself,
// InvalidHeaderLength for an item that starts well but runs out of the area.
TEST_F(TcpMessageTest, OptionAreaIsCheckedWithinItsBounds)
{
    // Items follow each other without padding: in "later item replaces" the second text starts at
    // offset 5. A zero or unknown kind ends the list and what follows is ignored. A length of 9 in
    // an area of 8 could fit nowhere and is InvalidOptHeader, while a length of 8 in an area of 12
    // fails because of its offset, 6 + 8 = 14, and is InvalidHeaderLength. With flag 0 the value 5
    // is not taken over and the number stays 0.
    const std::vector<OptionCase> cases = {
        {"all padding", {0, 0, 0, 0}, std::nullopt, "", 0},
        {"unknown kind ends the items", {0x07, 0x01, 0x00, 0xff}, std::nullopt, "", 0},
        {"end item after a text",
         {0x01, 0x00, 0x00, 0x05, 0x61, 0x00, 0x09, 0x09},
         std::nullopt,
         "a",
         0},
        {"later item replaces",
         {0x01, 0, 0, 0x05, 0x61, 0x01, 0, 0, 0x05, 0x62, 0, 0},
         std::nullopt,
         "b",
         0},
        {"numeric flag 0", {0x03, 0x00, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00}, std::nullopt, "", 0},
        {"numeric flag 1",
         {0x03, 0x01, 0x12, 0x34, 0x56, 0x78, 0x00, 0x00},
         std::nullopt,
         "",
         0x12345678},
        {"empty text", {0x01, 0x00, 0x00, 0x04}, FrameError::InvalidOptHeader, "", 0},
        {"text longer than the area",
         {0x01, 0x00, 0x00, 0x09, 0x61, 0x62, 0x63, 0x64},
         FrameError::InvalidOptHeader,
         "",
         0},
        {"numeric flag 2",
         {0x03, 0x02, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00},
         FrameError::InvalidOptHeader,
         "",
         0},
        {"second head does not fit",
         {0x01, 0x00, 0x00, 0x06, 0x61, 0x62, 0x01, 0x00},
         FrameError::InvalidHeaderLength,
         "",
         0},
        {"second text runs past the end",
         {0x01, 0x00, 0x00, 0x06, 0x61, 0x62, 0x02, 0x00, 0x00, 0x08, 0x2f, 0x78},
         FrameError::InvalidHeaderLength,
         "",
         0},
        {"numeric flag outside the area",
         {0x01, 0x00, 0x00, 0x07, 0x61, 0x62, 0x63, 0x03},
         FrameError::InvalidHeaderLength,
         "",
         0},
        {"numeric value outside the area",
         {0x01, 0x00, 0x00, 0x06, 0x61, 0x62, 0x03, 0x01},
         FrameError::InvalidHeaderLength,
         "",
         0},
        {"bad flag is seen before the missing value",
         {0x01, 0x00, 0x00, 0x06, 0x61, 0x62, 0x03, 0x02},
         FrameError::InvalidOptHeader,
         "",
         0},
    };
    for (const OptionCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Received checks that header and options agree, so the length is computed from the row: 4
        // option bytes give 12. It is then split into high and low byte.
        const std::uint16_t headerLength = static_cast<std::uint16_t>(8 + c.options.size());
        std::unique_ptr<TcpMessage> frame =
            Received({0x00, 0x0b, static_cast<std::uint8_t>(headerLength >> 8),
                      static_cast<std::uint8_t>(headerLength), 0x00, 0x00, 0x00, 0x01},
                     c.options);
        // Taken after Received, so that just the work of ParseOptions is measured.
        const auto before = CounterSnapshot();
        EXPECT_EQ(frame->ParseOptions(), !c.refusal.has_value());
        EXPECT_EQ(CountedSince(before), c.refusal);
        if (!c.refusal)
        {
            const auto& actor = dynamic_cast<const TcpActorMessage&>(*frame);
            EXPECT_EQ(actor.senderAddress, c.sender);
            EXPECT_EQ(actor.numericOption, c.numericOption);
        }
    }
}

// A burst of refusals of one kind writes at most one line at once (none when an earlier refusal
// of the period wrote it) and then one summary line with their number.
TEST_F(TcpMessageTest, RefusalsAreCoalesced)
{
    LogCapture capture("", LogLevel::Error);
    // Not zero when another test of this process has already had a short header refused. What is
    // expected of the log below depends on that.
    const std::uint64_t start = FrameErrorCounters::Get(FrameError::HeaderTooShort);
    for (int i = 0; i < 60; ++i)
    {
        std::unique_ptr<TcpMessage> frame = factory.Create();
        // The type is valid and the body length is 1, so the header length of 4 is the one thing
        // wrong and all 60 refusals are of the same kind.
        frame->headerBytes = {0x00, 0x0b, 0x00, 0x04, 0x00, 0x00, 0x00, 0x01};
        EXPECT_FALSE(frame->ParseHeader());
    }
    EXPECT_EQ(FrameErrorCounters::Get(FrameError::HeaderTooShort), start + 60);
    // Reads the captured records afresh at each call, so the result before the flush can be
    // compared with the one after it.
    const auto lines = [&] {
        std::vector<std::string> texts;
        for (const LogCapture::Record& record : capture.GetRecords())
        {
            if (record.text.starts_with("Refused messages with too short header, count"))
            {
                EXPECT_EQ(record.level, LogLevel::Error);
                texts.push_back(record.text);
            }
        }
        return texts;
    };
    const std::vector<std::string> atOnce = lines();
    EXPECT_LE(atOnce.size(), 1u);
    // With no earlier refusal in this process, the first one has to be logged at once, with its
    // own count of 1. Otherwise that line may already have been written before the capture began.
    if (start == 0)
    {
        ASSERT_EQ(atOnce.size(), 1u);
        EXPECT_EQ(atOnce.front(), "Refused messages with too short header, count 1");
    }
    GetRefusalLog().Flush();
    const std::vector<std::string> flushed = lines();
    ASSERT_EQ(flushed.size(), atOnce.size() + 1);
    // The summary counts the refusal that was logged at once too, hence 60 and not 59. After
    // earlier refusals the number can differ, so just the ending of the text is checked.
    EXPECT_TRUE(flushed.back().ends_with(start == 0 ? "[occurred 60 times]" : " times]"))
        << flushed.back();
}

// The clone has to be ready to send without another PrepareToSend, so its header and option bytes
// are compared as well as its fields.
TEST_F(TcpMessageTest, CloneCopiesEveryFieldAndByte)
{
    TcpActorMessage frame;
    frame.messageType = 11;
    frame.senderAddress = "actor.tcp://a/b";
    frame.targetPath = "/Target";
    frame.numericOption = 9;
    frame.priority = -3;
    frame.bodyBuffer = BufferOf({1, 2, 3});
    frame.bodyLength = 3;
    frame.PrepareToSend();
    std::unique_ptr<TcpMessage> copy = frame.Clone();
    const auto& actor = dynamic_cast<const TcpActorMessage&>(*copy);
    EXPECT_EQ(HeaderOf(actor), HeaderOf(frame));
    EXPECT_EQ(OptionsOf(actor), OptionsOf(frame));
    // Equal bytes in a different buffer: the clone must not share memory with its source, here for
    // the options and below for the body.
    EXPECT_NE(actor.optionBuffer.get(), frame.optionBuffer.get());
    ASSERT_TRUE(actor.bodyBuffer);
    EXPECT_NE(actor.bodyBuffer.get(), frame.bodyBuffer.get());
    EXPECT_EQ(std::string(actor.bodyBuffer->GetBegin(), 3), std::string("\1\2\3"));
    EXPECT_EQ(actor.optionLength, frame.optionLength);
    EXPECT_EQ(actor.bodyLength, 3u);
    EXPECT_EQ(actor.numericOption, 9u);
    EXPECT_EQ(actor.priority, -3);
    EXPECT_EQ(actor.messageType, 11);
    EXPECT_EQ(actor.senderAddress, frame.senderAddress);
    EXPECT_EQ(actor.targetPath, frame.targetPath);
}

// Header bytes 2 and 3 become 0xff13 in place of 0x0014, while type, body length and optionLength
// stay right.
TEST_F(TcpMessageTest, WrongTotalHeaderLengthConditionSpoilsOnlyTheHeaderLength)
{
    DebugPointManager::Enable();
    DebugPointManager::Instance().SetCondition("WrongTotalHeaderLength");
    TcpActorMessage frame;
    frame.messageType = 11;
    frame.senderAddress = "ab";
    frame.targetPath = "/x";
    frame.bodyLength = 5;
    frame.PrepareToSend();
    // The condition lives in a singleton, so it would spoil frames prepared later, in other tests
    // too, if it were left set.
    DebugPointManager::Instance().ResetCondition("WrongTotalHeaderLength");
    EXPECT_EQ(HeaderOf(frame), (Bytes{0x00, 0x0b, 0xff, 0x13, 0x00, 0x00, 0x00, 0x05}));
    EXPECT_EQ(frame.optionLength, 12u);
    // Preparing the same frame again rebuilds its header from the fields, so nothing of the
    // spoiled length remains.
    frame.PrepareToSend();
    EXPECT_EQ(HeaderOf(frame), (Bytes{0x00, 0x0b, 0x00, 0x14, 0x00, 0x00, 0x00, 0x05}));
}

TEST_F(TcpMessageTest, MakeTcpActorMessageCarriesTheSerializedMessage)
{
    ProtoBufSerializer serializer;
    RequestMessage request;
    request.GetContent().set_request_id(77);
    request.GetContent().set_client_major(3);
    request.GetContent().set_client_minor(7);
    request.SetPriority(4);
    std::unique_ptr<TcpActorMessage> frame =
        MakeTcpActorMessage(serializer, &request, "actor.tcp://me/Sender", "/Target");
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->messageType, 10);
    EXPECT_EQ(frame->priority, 4);
    EXPECT_EQ(frame->senderAddress, "actor.tcp://me/Sender");
    EXPECT_EQ(frame->targetPath, "/Target");
    EXPECT_EQ(frame->numericOption, 0u);
    ASSERT_TRUE(frame->bodyBuffer);
    // Encoded a second time, apart from the serializer, to show that the body is the plain message
    // content with nothing put before or after it.
    const std::string encoded = request.GetContent().SerializeAsString();
    EXPECT_EQ(frame->bodyLength, encoded.size());
    EXPECT_EQ(std::string(frame->bodyBuffer->GetBegin(), frame->bodyLength), encoded);

    // A null message and a message without a serializable content both give a null frame and no
    // exception, so callers have to check the result.
    EXPECT_FALSE(MakeTcpActorMessage(serializer, nullptr, "a", "/b"));
    Message plain;
    EXPECT_FALSE(MakeTcpActorMessage(serializer, &plain, "a", "/b"));
}

// A request that carries a secret gives a frame that holds it in one buffer: never compressed
// into a second one, kept by a clone, and wiped (as the message's own field is) on request.
TEST_F(TcpMessageTest, AFrameOfASecretKeepsItInOneBufferThatIsWiped)
{
    ProtoBufSerializer serializer;
    TcpMessageCompressor compressor(std::make_unique<Lz4Compressor>(), true);
    // Compressible, so that only the secret keeps it from being compressed.
    const std::string secret(1000, 's');
    auto makeRequest = [&](bool holdsSecret) {
        auto request = std::make_unique<RequestMessage>();
        request->GetContent().set_request_id(5);
        request->GetContent().set_session_token(secret);
        if (holdsSecret)
        {
            // Registers the address of the request's own field, not a copy of the text. That is
            // how WipeSecretFields can later clear it in place.
            request->AddSecretField(request->GetContent().mutable_session_token());
        }
        return request;
    };

    // The control case: the same content without the mark does get compressed, so the refusal
    // further down can come from nothing but the mark.
    const auto plainRequest = makeRequest(false);
    EXPECT_FALSE(plainRequest->HoldsSecret());
    const auto plainFrame = MakeTcpActorMessage(serializer, plainRequest.get(), "a", "/b");
    ASSERT_TRUE(plainFrame);
    EXPECT_FALSE(plainFrame->bodyHoldsSecret);
    EXPECT_TRUE(compressor.Compress(*plainFrame));

    const auto request = makeRequest(true);
    EXPECT_TRUE(request->HoldsSecret());
    const auto frame = MakeTcpActorMessage(serializer, request.get(), "a", "/b");
    ASSERT_TRUE(frame);
    EXPECT_TRUE(frame->bodyHoldsSecret);
    // Copied before the wipe, to search it for the secret and to keep the length that the wiped
    // body is compared with.
    const std::string body(frame->bodyBuffer->GetBegin(), frame->bodyLength);
    EXPECT_NE(body.find(secret), std::string::npos);
    EXPECT_FALSE(compressor.Compress(*frame));
    // A refused compression must leave the frame as it was, with no number set.
    EXPECT_EQ(frame->numericOption, 0u);
    EXPECT_TRUE(frame->Clone()->bodyHoldsSecret);

    frame->WipeBody();
    // Wiping overwrites the bytes with zeros but keeps the buffer and its length.
    EXPECT_EQ(std::string(frame->bodyBuffer->GetBegin(), frame->bodyLength),
              std::string(body.size(), '\0'));
    // The frame's body and the request's field are separate memory, so each needs a wipe of its
    // own.
    request->WipeSecretFields();
    EXPECT_EQ(request->GetContent().session_token(), std::string(secret.size(), '\0'));
}

} // namespace
} // namespace TcpMessageTestsLocal
