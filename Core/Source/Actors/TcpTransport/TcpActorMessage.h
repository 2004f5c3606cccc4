#pragma once

#include "Actors/TcpTransport/TcpMessage.h"

#include <memory>
#include <string>

class Message;
class MessageSerializer;

// The frame of an actor message: names the sending actor (its address) and the receiving one
// (the path of its address) in the option area.
class TcpActorMessage : public TcpMessage
{
public:
    std::unique_ptr<TcpMessage> Clone() const override;
    void PrepareToSend() override;
    bool ParseOptions() override;

    // Writes messageType, 8 + optionLength and bodyLength into headerBytes. With the debug
    // condition "WrongTotalHeaderLength" set the header length goes out one lower, read as a
    // little-endian number, to exercise a peer's checks.
    void WriteHeader();

    std::string senderAddress;
    std::string targetPath;
};

class TcpActorMessageFactory : public TcpMessageFactory
{
public:
    std::unique_ptr<TcpMessage> Create() override;
};

// The frame of `message`: its type code and priority, the two texts and the serialized body
// (moved, not copied), uncompressed. Null for a null message, one that is not Serializable, or
// one the serializer cannot encode. The header is written by PrepareToSend.
std::unique_ptr<TcpActorMessage> MakeTcpActorMessage(MessageSerializer& serializer,
                                                     const Message* message,
                                                     const std::string& senderAddress,
                                                     const std::string& targetPath);
