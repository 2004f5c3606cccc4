#pragma once

// The stand-in hub's services, each a ServiceBase actor:
// - "EchoService" answers every call with the payload it got and the principal of the call's
//   session (operation "Echo");
// - "SessionService" opens sessions: LOGIN presents the filespace access token, LEGACY_LOGIN its
//   first token, and either must be an HS256 JWT of the hub's key for this filespace and not
//   expired (HubJwt.h), else the answer is type 6 with the reason; a login needs no session
//   token. Its operations are the request types' names ("LOGIN", "LEGACY_LOGIN"; "unknown" for a
//   request without the session payload).
// Every service counts its calls and answers (HubCounters), applies the first fault rule that
// matches a call (HubFaults.h), and sends the answers of one connection in the order they were
// made, so that a delayed answer holds back those made after it.

#include "Actors/ActorRef.h"
#include "Common/FileSpace/KeyStackVersion.h"
#include "Service/ServiceBase/ServiceBase.h"
#include "Support/Hub/HubCounters.h"
#include "Support/Hub/HubFaults.h"
#include "Support/Hub/HubSessions.h"

#include <memory>
#include <string>

namespace HubTest {

inline constexpr const char* EchoServiceName = "EchoService";
inline constexpr const char* SessionServiceName = "SessionService";

// What the services of one hub share.
struct HubServiceContext
{
    KeyStackVersion version = KeyStackVersion::V3;
    std::string filespaceId;
    // The HMAC key of the login tokens.
    std::string tokenKey;
    // The HubSessionManager actor.
    ActorRef sessionManager;
    std::shared_ptr<FaultTable> faults;
    std::shared_ptr<HubCounters> counters;
    std::shared_ptr<HubSessionTable> sessions;
};

class HubOutbox;

// The counting, the fault rules and the ordered answers of every stand-in service.
class StandInService : public ServiceBase<CallableActor<>>
{
public:
    StandInService(std::string name, HubServiceContext context);
    ~StandInService() override;

    void OnReceive(std::unique_ptr<Message> message) override;

protected:
    // The operation of the request, as rules and counters name it.
    virtual std::string OperationOf(const RequestMessage& request) const = 0;
    // The stored procedure the request invokes, which a rule may name in place of the
    // operation; empty when it invokes none.
    virtual std::string ProcedureOf(const RequestMessage& request) const;

    const HubServiceContext& Context() const { return m_context; }

private:
    std::string m_name;
    HubServiceContext m_context;
    std::shared_ptr<HubOutbox> m_outbox;
};

class HubEchoService : public StandInService
{
public:
    explicit HubEchoService(HubServiceContext context);
    void ProcessRequest(std::unique_ptr<RequestMessage> request) override;

protected:
    std::string OperationOf(const RequestMessage& request) const override;
};

class HubSessionService : public StandInService
{
public:
    explicit HubSessionService(HubServiceContext context);
    void ProcessRequest(std::unique_ptr<RequestMessage> request) override;
    // Logins come without a session token whatever the policy.
    bool AllowsMissingToken() const override { return true; }

protected:
    std::string OperationOf(const RequestMessage& request) const override;
};

} // namespace HubTest
