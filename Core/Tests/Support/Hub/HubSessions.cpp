#include "Support/Hub/HubSessions.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/Utils/StringUtils.h"
#include "Crypto/CryptoRandom.h"

#include <array>

namespace HubTest {

HubSessionTable::HubSessionTable(std::optional<std::chrono::milliseconds> lifetime)
    : m_lifetime(lifetime)
{}

std::string HubSessionTable::Open(const std::string& principal, const std::string& filespaceId)
{
    std::array<char, 32> random{};
    FillCryptoRandom(random.data(), random.size());
    std::string token = ToHexString(std::string_view(random.data(), random.size()));
    HubSession session{principal, filespaceId, "", std::nullopt};
    if (m_lifetime)
    {
        session.expiresAt = std::chrono::system_clock::now() + *m_lifetime;
    }
    const std::lock_guard lock(m_mutex);
    m_sessions[token] = std::move(session);
    return token;
}

std::optional<HubSession> HubSessionTable::Find(const std::string& token) const
{
    const std::lock_guard lock(m_mutex);
    const auto found = m_sessions.find(token);
    if (found == m_sessions.end())
    {
        return std::nullopt;
    }
    const HubSession& session = found->second;
    if (session.expiresAt && *session.expiresAt <= std::chrono::system_clock::now())
    {
        return std::nullopt;
    }
    return session;
}

std::size_t HubSessionTable::Count() const
{
    const std::lock_guard lock(m_mutex);
    return m_sessions.size();
}

std::string HubSessionTable::BindNode(const std::string& token, const std::string& node)
{
    const std::lock_guard lock(m_mutex);
    const auto found = m_sessions.find(token);
    if (found == m_sessions.end())
    {
        return {};
    }
    HubSession& session = found->second;
    if (session.expiresAt && *session.expiresAt <= std::chrono::system_clock::now())
    {
        return {};
    }
    if (session.node.empty())
    {
        session.node = node;
    }
    return session.node;
}

void HubSessionTable::Clear()
{
    const std::lock_guard lock(m_mutex);
    m_sessions.clear();
}

HubSessionManager::HubSessionManager(std::shared_ptr<const HubSessionTable> sessions,
                                     bool tokensRequired)
    : m_sessions(std::move(sessions))
    , m_tokensRequired(tokensRequired)
{}

SessionPolicy HubSessionManager::GetSessionPolicy() const
{
    if (m_tokensRequired)
    {
        return {true, false};
    }
    return {false, std::nullopt};
}

SessionInfo HubSessionManager::GetSessionInfo(const SessionId& token)
{
    const std::optional<HubSession> session = m_sessions->Find(token);
    if (!session)
    {
        THROW_EXCEPTION(InvalidSessionException("Invalid session: unknown or expired token"));
    }
    SessionInfo info;
    info.userName = session->principal;
    if (session->expiresAt)
    {
        info.expiresAt = static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::seconds>(session->expiresAt->time_since_epoch())
                .count());
    }
    return info;
}

} // namespace HubTest
