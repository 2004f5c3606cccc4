/*
 * Sends four frames through a real TcpConnection over a loopback socket, captures the raw bytes,
 * has a separate Python program decode them and compares its JSON lines with what the frames held.
 * What to expect is copied out of each frame after PrepareToSend and before the connection takes
 * the frame over. The order is kept from end to end, so one index means the same frame in the
 * expectations and in the decoded lines.
 */
#include "Actors/ProtoBufSerializer.h"
#include "ConnectionTestOwner.h"
#include "Service/ServiceBase/ServiceMessages.h"
#include "Support/Peers/PeerProcess.h"
#include "Support/Peers/ScratchFolder.h"

#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>
#include <boost/algorithm/hex.hpp>
#include <boost/asio/read.hpp>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace PythonFrameDecoderTestsLocal {
namespace {

using boost::asio::ip::tcp;

std::string Hex(const char* bytes, std::size_t size)
{
    // Two lowercase digits per byte, the form in which the decoder's output is compared; an empty
    // range gives an empty string.
    std::string text;
    boost::algorithm::hex_lower(bytes, bytes + size, std::back_inserter(text));
    return text;
}

std::string ReadFile(const std::filesystem::path& path)
{
    // A file that cannot be opened gives an empty string, not an exception, so a missing output
    // shows up later as zero decoded lines.
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// What the decoder has to report for one frame. It holds copies, because the frame itself has been
// moved away by the time the output is read.
struct Expected
{
    std::int16_t type;
    std::string header;
    std::string options;
    std::string body;
    std::string sender;
    std::string target;
    std::uint64_t uncompressedLength;
};

// What a connection writes is read back by the decoder in Core/Tests/Support/Hub, which knows
// the wire format and the envelope schema on its own: every byte and every envelope field.
TEST(PythonFrameDecoderTest, ReadsWhatAConnectionWrote)
{
    RequestMessage::EnsureRegistered();
    ResponseMessage::EnsureRegistered();
    ProtoBufSerializer serializer;
    std::vector<std::unique_ptr<TcpMessage>> frames;

    RequestMessage request;
    // The id needs more than 53 bits, so a JSON reader that goes through a double would lose the
    // final 1. That is why the envelope check further down compares it as the string
    // 1311768464867721217.
    request.GetContent().set_request_id(0x1234567800000001ull);
    request.GetContent().set_priority(-3);
    request.GetContent().set_client_major(3);
    request.GetContent().set_client_minor(7);
    request.GetContent().set_client_build(8299);
    request.GetContent().set_session_token("token-text");
    frames.push_back(MakeTcpActorMessage(serializer, &request,
                                         "actor.tcp://client.example.invalid/SessionProxy",
                                         "/RendezvousService"));
    ResponseMessage response;
    response.GetContent().set_request_id(42);
    response.GetContent().mutable_error()->set_type(ServiceBaseProto::Success);
    response.GetContent().mutable_error()->set_message("fine");
    response.GetContent().set_server_major(3);
    response.GetContent().set_server_minor(9);
    frames.push_back(MakeTcpActorMessage(serializer, &response, "", "/SessionProxy"));
    // A compressed body (the uncompressed length travels in the option area) and a bare frame.
    auto compressed = PatternFrame(3, 1, "", "");
    compressed->numericOption = 5;
    frames.push_back(std::move(compressed));
    frames.push_back(PatternFrame(1000, 2, "abc", ""));

    std::vector<Expected> expected;
    std::size_t total = 0;
    for (auto& frame : frames)
    {
        ASSERT_TRUE(frame);
        frame->PrepareToSend();
        // The reference cast throws for any other message type, so the pattern frames have to be
        // TcpActorMessage objects too.
        const auto& actor = dynamic_cast<const TcpActorMessage&>(*frame);
        expected.push_back(
            {frame->messageType, Hex(reinterpret_cast<const char*>(frame->headerBytes.data()), 8),
             frame->optionLength ? Hex(frame->optionBuffer->GetBegin(), frame->optionLength) : "",
             Hex(frame->bodyBuffer->GetBegin(), frame->bodyLength), actor.senderAddress,
             actor.targetPath, frame->numericOption});
        // The blocking read below waits for exactly this many bytes: a sum too large would hang
        // the test, one too small would cut the last frame.
        total += frame->GetHeaderSize() + frame->bodyLength;
    }

    boost::asio::io_context rawContext;
    tcp::acceptor acceptor(rawContext,
                           tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
    IoThread io;
    TcpActorMessageFactory factory;
    ConnectionTestOwner owner;
    owner.Own(std::make_shared<TcpConnection>(io.Context(),
                                              RemoteTcpEndpoint{"peer", acceptor.local_endpoint()},
                                              factory, nullptr, nullptr));
    // Connecting before accept is called does not deadlock, since the acceptor is already
    // listening and the system queues the connection until it is accepted.
    owner.connection->Connect(0, false);
    tcp::socket peer(rawContext);
    acceptor.accept(peer);
    ASSERT_TRUE(owner.WaitFor([&] { return owner.Connected() == 1; }));
    for (auto& frame : frames)
    {
        owner.Send(std::move(frame));
    }
    std::string captured(total, '\0');
    boost::asio::read(peer, boost::asio::buffer(captured));

    ScratchFolder folder;
    const auto capture = folder.Path() / "capture.bin";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the decoder opens it.
    std::ofstream(capture, std::ios::binary) << captured;
    const std::filesystem::path root = RepositoryRoot();
    const auto output = folder.Path() / "decoded.jsonl";
    ASSERT_EQ(RunProgram({"/usr/bin/python3",
                          (root / "Core/Tests/Support/Hub/tcp_frame_decoder.py").string(),
                          capture.string(), "--proto",
                          (root / "Core/Source/Service/ServiceBase/ServiceBase.proto").string()},
                         output),
              0)
        << ReadFile(output);

    std::istringstream lines(ReadFile(output));
    std::string line;
    std::vector<Poco::JSON::Object::Ptr> decoded;
    while (std::getline(lines, line))
    {
        decoded.push_back(Poco::JSON::Parser().parse(line).extract<Poco::JSON::Object::Ptr>());
    }
    // Must hold before the loop and the fixed indices below, which would otherwise run past the
    // end of the decoded lines.
    ASSERT_EQ(decoded.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
    {
        SCOPED_TRACE(i);
        const Poco::JSON::Object& frame = *decoded[i];
        EXPECT_EQ(frame.getValue<int>("type"), expected[i].type);
        EXPECT_EQ(frame.getValue<std::string>("header"), expected[i].header);
        EXPECT_EQ(frame.getValue<std::string>("options"), expected[i].options);
        EXPECT_EQ(frame.getValue<std::string>("body"), expected[i].body);
        // An address may come back as null or be left out, and either counts as the empty string
        // that the frame carried.
        EXPECT_EQ(frame.isNull("sender") ? "" : frame.getValue<std::string>("sender"),
                  expected[i].sender);
        EXPECT_EQ(frame.isNull("target") ? "" : frame.getValue<std::string>("target"),
                  expected[i].target);
        EXPECT_EQ(frame.getValue<std::uint64_t>("uncompressed_length"),
                  expected[i].uncompressedLength);
    }
    const auto requestEnvelope = decoded[0]->getObject("envelope");
    ASSERT_TRUE(requestEnvelope);
    EXPECT_EQ(requestEnvelope->getValue<std::string>("request_id"), "1311768464867721217");
    EXPECT_EQ(requestEnvelope->getValue<int>("priority"), -3);
    EXPECT_EQ(requestEnvelope->getValue<int>("client_major"), 3);
    EXPECT_EQ(requestEnvelope->getValue<int>("client_minor"), 7);
    EXPECT_EQ(requestEnvelope->getValue<int>("client_build"), 8299);
    EXPECT_EQ(requestEnvelope->getValue<std::string>("session_token"), "token-text");
    const auto responseEnvelope = decoded[1]->getObject("envelope");
    ASSERT_TRUE(responseEnvelope);
    EXPECT_EQ(responseEnvelope->getValue<std::string>("request_id"), "42");
    EXPECT_EQ(responseEnvelope->getObject("error")->getValue<std::string>("type"), "Success");
    EXPECT_EQ(responseEnvelope->getObject("error")->getValue<std::string>("message"), "fine");
    EXPECT_EQ(responseEnvelope->getValue<int>("server_minor"), 9);
    // The compressed frame yields neither an envelope nor an error, while the last frame, whose
    // body is no envelope, must report an error.
    EXPECT_TRUE(decoded[2]->isNull("envelope"));
    EXPECT_FALSE(decoded[2]->has("envelope_error"));
    EXPECT_TRUE(decoded[3]->has("envelope_error"));
}

} // namespace
} // namespace PythonFrameDecoderTestsLocal
