#pragma once

#include "Common/Buffers/MutableBuffer.h"

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>

// Largest body a frame may carry on the wire (40 MiB; the compressed length when compressed).
inline constexpr std::uint64_t MaxTcpBodyLength = 41943040;

// Size of the fixed frame header.
inline constexpr std::uint64_t TcpHeaderLength = 8;

// What a frame that carries a call gives its host: the key of the answer (the text the transport
// builds from the caller and the call's id, the same for the call and its answer), and the
// notice that the connection which carried the call closed before the answer came. The host
// keeps the ticket from the moment it hands the frame to a connection until the answer comes or
// that connection closes.
class TcpCallTicket
{
public:
    explicit TcpCallTicket(std::string answerKey)
        : answerKey(std::move(answerKey))
    {}
    virtual ~TcpCallTicket() = default;

    // Called once, on a thread of the transport's I/O context with no lock of the transport held,
    // when the connection closed after the frame had gone to it and before its answer came.
    virtual void OnConnectionLost() = 0;

    const std::string answerKey;
};

// One frame of the actor transport, the unit a connection reads and writes. On the wire (all
// integers big-endian): i16 message type, u16 header length (8 + option area), u32 body length,
// the option area (items naming the sender and the target, and the uncompressed length of a
// compressed body; zero-padded to a multiple of 4), then the body.
//
// A reader fills a fresh object in this order: 8 bytes into GetHeaderBuffer(), ParseHeader(),
// optionLength bytes into optionBuffer and bodyLength bytes into bodyBuffer, ParseOptions(). A
// writer sets the fields and calls PrepareToSend(), then sends the header view, the option area
// (when optionLength is not 0) and the body. The object owns its buffers; no lock: one user at a
// time.
class TcpMessage
{
public:
    TcpMessage() = default;
    TcpMessage(const TcpMessage&) = delete;
    TcpMessage& operator=(const TcpMessage&) = delete;
    // Wipes the body first when it holds a secret.
    virtual ~TcpMessage();

    // A deep copy: the option and body bytes in new buffers, every field and text.
    virtual std::unique_ptr<TcpMessage> Clone() const = 0;

    // 8 + optionLength: on a fresh object the bytes a reader reads first; after PrepareToSend the
    // bytes of header and option area that go out before the body.
    virtual std::uint64_t GetHeaderSize() const { return TcpHeaderLength + optionLength; }

    // The 8 raw header bytes, writable.
    virtual std::span<std::uint8_t, TcpHeaderLength> GetHeaderBuffer() { return headerBytes; }

    // Fixes optionLength, writes headerBytes and fills optionBuffer from the fields.
    virtual void PrepareToSend() = 0;

    // Decodes headerBytes into messageType, bodyLength and optionLength. False, with the
    // refusal counted (FrameErrorCounters), for a body length of 0 or above MaxTcpBodyLength, a
    // header length below 8 or a type that no message class registered.
    virtual bool ParseHeader();

    // Reads the option area (optionLength bytes of optionBuffer). False, with the refusal counted,
    // for a malformed item or items that do not end exactly at the end of the area (padding after
    // an end item is not examined). Reads no byte outside the area.
    virtual bool ParseOptions() = 0;

    // Absent when the option area is empty.
    std::unique_ptr<MutableBuffer> optionBuffer;
    std::uint64_t optionLength = 0;
    std::unique_ptr<MutableBuffer> bodyBuffer;
    std::uint64_t bodyLength = 0;
    // The body's length before compression; 0 when the body is not compressed.
    std::uint64_t numericOption = 0;
    // The carried message's priority; not sent, orders the send queue.
    std::int8_t priority = 0;
    std::array<std::uint8_t, TcpHeaderLength> headerBytes{};
    std::int16_t messageType = 0;
    // Set by the sender of a call that awaits an answer; not sent. A clone shares it.
    std::shared_ptr<TcpCallTicket> callTicket;
    // The body encodes a secret (Serializable::HoldsSecret): it is never compressed, and its
    // bytes are wiped when the frame goes. Not sent; a clone keeps it.
    bool bodyHoldsSecret = false;
    // Frames that go out in the same write right after this one, in order: a host hands a
    // connection what waits in its queue at once, so that a burst of small frames costs one TLS
    // record and one system call instead of one each. Not sent as part of this frame; Clone does
    // not copy them.
    std::unique_ptr<TcpMessage> following;

    // Overwrites the whole body buffer with zeros.
    void WipeBody() noexcept;

protected:
    // Copies the fields and buffers of this frame into `target` (Clone of a kind).
    void CopyTo(TcpMessage& target) const;
};

// Makes the empty frame objects a connection reads into.
class TcpMessageFactory
{
public:
    virtual ~TcpMessageFactory() = default;

    virtual std::unique_ptr<TcpMessage> Create() = 0;
};
