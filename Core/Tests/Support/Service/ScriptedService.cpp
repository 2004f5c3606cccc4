/*
 * Answers requests from a script shared between the test and the service. The script hands out one
 * answer per request under its mutex; the service then drops the request, keeps it, or builds a
 * response and tells it to the sender. Immediate, delayed and released answers end in the same
 * reply step, so they build their envelopes alike. Kept requests belong to the service and have no
 * lock of their own, which is why they are released on its host.
 */
#include "Support/Service/ScriptedService.h"

#include "Actors/ResumableActor.h"
#include "Actors/TurnEndingSend.h"

#include <utility>

namespace ServiceTest {

namespace {
// Writes seven bits per byte, lowest group first, with the high bit set on every byte but the
// last: 300 gives AC 02. Zero still gives one byte, 00.
void AppendVarint(std::string& bytes, std::uint64_t value)
{
    while (value >= 0x80)
    {
        bytes.push_back(static_cast<char>((value & 0x7f) | 0x80));
        value >>= 7;
    }
    bytes.push_back(static_cast<char>(value));
}

// An error whose type the envelope does not know reaches a client with the type absent and the
// value among the error's unknown fields: build it the way the parser would.
void SetUnknownError(ServiceBaseProto::ResponseError& error, std::int32_t type,
                     const std::string& text)
{
    std::string bytes;
    // Field 1 is a varint and field 2 is length-delimited: type 9 with the text "no" gives 08 09
    // 12 02 6E 6F.
    AppendVarint(bytes, 1 << 3);
    // Widened with its sign, because protobuf writes a negative enum value as a 64-bit varint of
    // ten bytes.
    AppendVarint(bytes, static_cast<std::uint64_t>(static_cast<std::int64_t>(type)));
    AppendVarint(bytes, (2 << 3) | 2);
    AppendVarint(bytes, text.size());
    bytes += text;
    // A partial parse, so that the unset type cannot make it fail as a missing field.
    error.ParsePartialFromString(bytes);
}
} // namespace

Answer Answer::Success(Payload payload)
{
    // The other members keep their defaults, so a success still carries an error record, with type
    // 1000 and no text.
    Answer answer;
    answer.payload = std::move(payload);
    return answer;
}

Answer Answer::Error(std::int32_t type, std::string text)
{
    Answer answer;
    answer.errorType = type;
    answer.errorText = std::move(text);
    return answer;
}

Answer Answer::Delayed(std::int64_t delayMs, Answer answer)
{
    // Overrides the action of the answer passed in: Delayed(50, Hold()) replies after 50 ms and
    // holds nothing.
    answer.action = Action::Reply;
    answer.delayMs = delayMs;
    return answer;
}

Answer Answer::Drop()
{
    Answer answer;
    answer.action = Action::Drop;
    return answer;
}

Answer Answer::Hold()
{
    Answer answer;
    answer.action = Action::Hold;
    return answer;
}

void ServiceScript::Push(Answer answer)
{
    const std::lock_guard lock(mutex);
    queue.push_back(std::move(answer));
}

void ServiceScript::SetDefault(Answer answer)
{
    const std::lock_guard lock(mutex);
    fallback = std::move(answer);
}

void ServiceScript::SetRecording(bool on)
{
    const std::lock_guard lock(mutex);
    recording = on;
}

std::vector<ReceivedRequest> ServiceScript::Received() const
{
    const std::lock_guard lock(mutex);
    return received;
}

std::size_t ServiceScript::ReceivedCount() const
{
    const std::lock_guard lock(mutex);
    return received.size();
}

Answer ServiceScript::Next(const RequestMessage& request)
{
    // Recording and taking the answer share one lock, so the order of `received` is also the order
    // in which answers were handed out.
    const std::lock_guard lock(mutex);
    if (recording)
    {
        received.push_back({request.GetContent(), request.GetPriority(), request.GetSender(),
                            request.HoldsSecret()});
    }
    if (queue.empty())
    {
        // A copy, so the default serves any number of requests.
        return fallback;
    }
    Answer next = std::move(queue.front());
    queue.pop_front();
    return next;
}

std::unique_ptr<ResponseMessage> MakeResponse(const RequestMessage& request, const Answer& answer,
                                              const ActorRef& from)
{
    auto response = std::make_unique<ResponseMessage>();
    response->SetSender(from);
    auto& envelope = response->GetContent();
    envelope.set_request_id(request.GetContent().request_id());
    if (answer.withError)
    {
        ServiceBaseProto::ResponseError& error = *envelope.mutable_error();
        if (ServiceBaseProto::ErrorType_IsValid(answer.errorType))
        {
            error.set_type(static_cast<ServiceBaseProto::ErrorType>(answer.errorType));
            if (!answer.errorText.empty())
            {
                error.set_message(answer.errorText);
            }
        }
        else
        {
            SetUnknownError(error, answer.errorType, answer.errorText);
        }
    }
    const ExecutableVersion::SemVer version =
        answer.serverVersion.value_or(ExecutableVersion::current.version);
    envelope.set_server_major(version.major);
    envelope.set_server_minor(version.minor);
    envelope.set_server_build(version.patch);
    // Runs last, so a payload function sees the finished envelope and may overwrite any part of
    // it.
    if (answer.payload)
    {
        answer.payload(request, *response);
    }
    return response;
}

SessionInfo AcceptingSessionManager::GetSessionInfo(const SessionId& token)
{
    SessionInfo session;
    session.userName = token;
    return session;
}

ScriptedService::ScriptedService(std::shared_ptr<ServiceScript> script, ActorRef sessionManager,
                                 int maxInFlight)
    : ServiceBase(ServiceBaseParams{KeyStackVersion::V0, std::move(sessionManager)}, maxInFlight)
    , script(std::move(script))
{}

void ScriptedService::ProcessRequest(std::unique_ptr<RequestMessage> request)
{
    // Taken before any delay: a script changed while the service sleeps does not alter this
    // answer.
    const Answer answer = script->Next(*request);
    switch (answer.action)
    {
    case Answer::Action::Drop:
        return;
    case Answer::Action::Hold:
        held.push_back(std::move(request));
        return;
    case Answer::Action::Reply:
        if (answer.delayMs > 0)
        {
            // The request stays in flight meanwhile, as a slow service's would.
            Sleep(answer.delayMs);
        }
        {
            // The answer is the request's last act, as a callable actor's return is.
            const TurnEndingSend answerEndsTurn;
            Reply(*request, answer);
        }
        return;
    }
}

std::size_t ScriptedService::ReleaseHeld(const Answer& answer)
{
    // Emptying the list first means that each request is answered once and a second call returns
    // 0. The requests are destroyed when this function returns.
    std::vector<std::unique_ptr<RequestMessage>> releasing = std::move(held);
    held.clear();
    for (const auto& request : releasing)
    {
        Reply(*request, answer);
    }
    return releasing.size();
}

void ScriptedService::Reply(const RequestMessage& request, const Answer& answer)
{
    const ActorRef target = request.GetSender();
    // A request without a sender gets no response, yet ReleaseHeld still counts it.
    if (target)
    {
        target->Tell(MakeResponse(request, answer, GetSelf().lock()), GetHost());
    }
}

} // namespace ServiceTest
