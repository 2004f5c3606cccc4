#pragma once

// An in-process hub service for tests of proxies, on ServiceBase: it answers each request as its
// script says (at once, after a delay, never, or when the test releases it; with success or any
// error type, any server version and any payload), and records what it received.
//
//     auto script = std::make_shared<ServiceTest::ServiceScript>();
//     script->Push(ServiceTest::Answer::Error(6, "not you"));   // the first request
//     script->SetDefault(ServiceTest::Answer::Hold());           // every later one
//     ActorRef service = system.CreateActorOf(dispatcher, "Service", [script] {
//         return std::make_unique<ServiceTest::ScriptedService>(script);
//     });

#include "Actors/ActorRef.h"
#include "Actors/CallableActor.h"
#include "Common/Utils/ExecutableVersion.h"
#include "Service/ServiceBase/ServiceBase.h"
#include "Service/ServiceBase/ServiceMessages.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace ServiceTest {

// What the service does with one request.
struct Answer
{
    enum class Action
    {
        Reply, // answer, after `delayMs` when it is above 0
        Drop,  // never answer
        Hold,  // keep the request until the test releases it (ScriptedService::ReleaseHeld)
    };

    // Fills the answer's payload (the service's extension) from the request; may be empty.
    using Payload = std::function<void(const RequestMessage&, ResponseMessage&)>;

    Action action = Action::Reply;
    // Any value: one the envelope does not know (9, 999) arrives as it would through the
    // transport, with the error's type absent and the value among its unknown fields.
    std::int32_t errorType = 1000;
    std::string errorText;
    // False: the answer carries no error record at all.
    bool withError = true;
    std::int64_t delayMs = 0;
    // The server version written into the answer; the client's own when absent.
    std::optional<ExecutableVersion::SemVer> serverVersion;
    Payload payload;

    static Answer Success(Payload payload = {});
    static Answer Error(std::int32_t type, std::string text);
    static Answer Delayed(std::int64_t delayMs, Answer answer);
    static Answer Drop();
    static Answer Hold();
};

// One request as the service received it.
struct ReceivedRequest
{
    ServiceBaseProto::RequestMsg envelope;
    MessagePriority priority = 0;
    ActorRef sender;
    // Whether the request marked a field as a secret (RequestMessage::HoldsSecret).
    bool holdsSecret = false;
};

// The script of a ScriptedService, shared with the test. Thread-safe.
class ServiceScript
{
public:
    // Queues an answer: requests take the queued answers in arrival order.
    void Push(Answer answer);
    // The answer of every request once the queue is empty; Success() at first.
    void SetDefault(Answer answer);
    // Whether Next keeps a copy of each request (true at first); a benchmark's service does not.
    void SetRecording(bool on);
    std::vector<ReceivedRequest> Received() const;
    std::size_t ReceivedCount() const;

    // For the service: records the request and returns its answer.
    Answer Next(const RequestMessage& request);

private:
    mutable std::mutex mutex;
    std::deque<Answer> queue;
    Answer fallback;
    std::vector<ReceivedRequest> received;
    bool recording = true;
};

// The answer to `request` as `answer` describes it, sent as by `from`: request id, error record,
// server version and payload.
std::unique_ptr<ResponseMessage> MakeResponse(const RequestMessage& request, const Answer& answer,
                                              const ActorRef& from);

// A session-information manager that knows every token: its session names the token as the
// user; it does not require tokens.
class AcceptingSessionManager : public CallableActor<SessionInfoManager>
{
public:
    SessionPolicy GetSessionPolicy() const override { return {false, std::nullopt}; }
    SessionInfo GetSessionInfo(const SessionId& token) override;
};

// The service: key-stack version 0 (every client version passes). Without a session manager
// the base refuses every request that carries a token (type 6); pass an
// AcceptingSessionManager to take them. A request that a check of the base refuses is answered
// by the base and never reaches the script.
class ScriptedService : public ServiceBase<CallableActor<>>
{
public:
    explicit ScriptedService(std::shared_ptr<ServiceScript> script,
                             ActorRef sessionManager = nullptr, int maxInFlight = 100);

    void ProcessRequest(std::unique_ptr<RequestMessage> request) override;

    // Call on the service's host: answers every held request with `answer` (its action is not
    // looked at); returns how many.
    std::size_t ReleaseHeld(const Answer& answer);
    std::size_t HeldCount() const { return held.size(); }

private:
    void Reply(const RequestMessage& request, const Answer& answer);

    std::shared_ptr<ServiceScript> script;
    std::vector<std::unique_ptr<RequestMessage>> held;
};

} // namespace ServiceTest
