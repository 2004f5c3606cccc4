#pragma once

// The stand-in hub's sessions: the table its "SessionService" opens sessions in, and the actor
// that serves SessionInfoManager over it to the other services. A session token is 32 random
// bytes as 64 hex digits; a session records its principal, its filespace, its node (none until
// sessions are bound to nodes) and its expiry (none by default).

#include "Actors/CallableActor.h"
#include "Service/ServiceBase/ServiceBase.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace HubTest {

struct HubSession
{
    std::string principal;
    std::string filespaceId;
    std::string node; // empty: bound to no node
    std::optional<std::chrono::system_clock::time_point> expiresAt;
};

// Thread-safe.
class HubSessionTable
{
public:
    // `lifetime`: how long each session lasts; absent: for ever. A zero lifetime opens sessions
    // that have expired already.
    explicit HubSessionTable(std::optional<std::chrono::milliseconds> lifetime = std::nullopt);

    // Opens a session and returns its token.
    std::string Open(const std::string& principal, const std::string& filespaceId);

    // The session of the token; absent when the token is unknown or the session has expired.
    std::optional<HubSession> Find(const std::string& token) const;

    std::size_t Count() const;

    // Binds the token's session to the node unless it is bound already; returns the session's
    // node afterwards, empty when the token is unknown or its session has expired.
    std::string BindNode(const std::string& token, const std::string& node);

    // Forgets every session: their tokens are unknown from then on.
    void Clear();

private:
    std::optional<std::chrono::milliseconds> m_lifetime;
    mutable std::mutex m_mutex;
    std::unordered_map<std::string, HubSession> m_sessions;
};

// The hub's SessionInfoManager: tokens are required unless the hub's sessions are open
// (policy (true, false), else (false, absent)); a token that the table does not know, or whose
// session has expired, throws InvalidSessionException, which the asking service answers with
// type 6.
class HubSessionManager : public CallableActor<SessionInfoManager>
{
public:
    HubSessionManager(std::shared_ptr<const HubSessionTable> sessions, bool tokensRequired);

    SessionPolicy GetSessionPolicy() const override;
    SessionInfo GetSessionInfo(const SessionId& token) override;

private:
    std::shared_ptr<const HubSessionTable> m_sessions;
    bool m_tokensRequired;
};

} // namespace HubTest
