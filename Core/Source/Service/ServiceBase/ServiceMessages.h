#pragma once

#include "Actors/ActorRef.h"
#include "Actors/MessagePriority.h"
#include "Actors/QueryMessage.h"
#include "Actors/Serializable.h"
#include "Service/ServiceBase/ServiceBase.pb.h"

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// The actor messages of a hub service call: a RequestMessage goes from a proxy to a service, a
// ResponseMessage comes back. Each is an actor message, a carrier of its sender's reference (where
// the answer goes) and, as its content, the protobuf envelope that crosses the transport (type
// code 10 for a request, 11 for a response). A message has one owner at a time and no lock.

// What a service's session-information manager knows of a session. The empty record stands for a
// request without a session.
struct SessionInfo
{
    std::string userName;
    std::string providerName;
    std::uint8_t userType = 0;
    std::array<std::uint8_t, 16> userId{};
    std::optional<std::string> clientName;
    std::optional<std::string> clientAddress;
    std::uint16_t keyStackVersion = 0;
    std::uint8_t flags = 0;
    std::uint64_t expiresAt = 0; // seconds since 1970; 0 for never

    bool operator==(const SessionInfo&) const = default;
};

// What a serving side records in a request when it accepts it (ServiceBase). A request that no
// service has accepted is at stage NotVerified with the empty session.
struct RequestAcceptance
{
    enum class Stage : std::uint8_t
    {
        NotVerified = 1,
        Accepted = 2,
    };

    Stage stage = Stage::NotVerified;
    SessionInfo session;
    // Whether the request counts as made in a session (clients from 2.3.0 on always do).
    bool sessionMark = false;
    std::uint64_t timeLimitMs = 0;
    std::uint64_t requestId = 0;
    std::chrono::steady_clock::time_point acceptedAt;
};

// The sender's reference of a service message, empty when it has none.
class ServiceMessageSender : public Sender
{
public:
    ActorRef GetSender() const override { return m_sender; }
    // The same reference without a copy (a copy costs two atomic counts on a shared line).
    const ActorRef& GetSenderRef() const { return m_sender; }
    void SetSender(ActorRef sender) { m_sender = std::move(sender); }

private:
    ActorRef m_sender;
};

// A call to a hub service. Construction gives an empty envelope, no sender, priority 0 and the
// acceptance record at stage NotVerified, and stamps the creation time.
class RequestMessage final : public ProtoMessage<RequestMessage, ServiceBaseProto::RequestMsg, 10>,
                             public ServiceMessageSender
{
public:
    RequestMessage();
    // Wipes the secret fields (WipeSecretFields).
    ~RequestMessage() override;

    RequestMessage(const RequestMessage&) = delete;
    RequestMessage& operator=(const RequestMessage&) = delete;

    // Marks a text field of the envelope as a secret: it is wiped when the message goes, and the
    // message HoldsSecret. REQUIRES: `field` is a field of this message's envelope (a
    // mutable_... pointer) that is not cleared or replaced while the message lives.
    void AddSecretField(std::string* field);
    bool HoldsSecret() const override { return !m_secretFields.empty(); }
    // Overwrites every secret field's characters with zeros; their lengths stay.
    void WipeSecretFields() noexcept;

    // The message priority, by which the receiving actor queues the request.
    MessagePriority GetPriority() const override { return m_priority; }
    // Does not touch the envelope: a proxy that sets a priority writes field 2 as well.
    void SetPriority(MessagePriority priority) { m_priority = priority; }

    // Makes the envelope's priority (field 2), when present, the message priority. Throws
    // InvalidArgumentException "Invalid argument", with the value attached and the priority
    // unchanged, when the value lies outside -128..127; nothing changes when the field is absent.
    void ParsePriority();

    // A decoded request takes its priority from field 2 (ParsePriority, which refuses a value
    // outside a signed byte); it needs its required fields.
    bool AcceptParsedContent() override;

    RequestAcceptance& GetAcceptance() { return m_acceptance; }
    const RequestAcceptance& GetAcceptance() const { return m_acceptance; }
    std::chrono::steady_clock::time_point GetCreatedAt() const { return m_createdAt; }

private:
    MessagePriority m_priority = 0;
    RequestAcceptance m_acceptance;
    std::chrono::steady_clock::time_point m_createdAt;
    std::vector<std::string*> m_secretFields;
};

// The answer of a hub service. Construction gives an empty envelope, no sender and priority 0,
// which nothing changes.
class ResponseMessage final
    : public ProtoMessage<ResponseMessage, ServiceBaseProto::ResponseMsg, 11>,
      public ServiceMessageSender
{
public:
    // Delivers an answer that has every required field, and one whose only gap is its error's
    // type: a type this client does not know (a newer hub's) is kept among the error's unknown
    // fields, reads as 0 and fails the call as an unknown error instead of leaving it to time
    // out.
    bool AcceptParsedContent() override;

    // The answer of the call with the request id that `bytes` carry, when they are an envelope
    // that does not parse (cut short, or without a field it needs) but whose request id can be
    // read: it carries nothing but the id and, as its transport failure, why it could not be
    // read. Null when no request id can be read.
    static std::unique_ptr<ResponseMessage> FromUnreadable(const void* bytes, std::size_t length);

    // Not empty on an answer that the transport made up for a call that cannot get its real one:
    // the call fails at once with TimeoutException and this text. Never crosses the wire.
    const std::string& GetTransportFailure() const { return m_transportFailure; }
    void SetTransportFailure(std::string text) { m_transportFailure = std::move(text); }

private:
    std::string m_transportFailure;
};

ZT_REGISTER_SERIALIZABLE_MESSAGE(RequestMessage);
ZT_REGISTER_SERIALIZABLE_MESSAGE(ResponseMessage);
