#pragma once

// The stand-in hub's rendezvous service, "RendezvousService" (extension 104), a root actor of the
// hub's system so that "actor.tcp://<hub>/RendezvousService" names it, as a client's rendezvous
// proxy addresses it:
// - QUERY answers the registration kept under the name, or an answer without a node;
// - REGISTER keeps the request's node and filespace under its name, replacing what was there;
// - DEREGISTER forgets the name (the hub's own registration too, when it is one of its names).
// The hub's own registration is found by the filespace name and by a domain given at start: node
// UUID = the filespace id as 16 raw bytes, index 0, this host's name, this build's version, data
// endpoints = the hub's listener ("127.0.0.1:<port>"), none before it listens; a hub whose
// filespace id is not a UUID has none. Calls need no session token. A request without its body is
// answered with type 4.

#include "Rendezvous/RendezvousService/RegistrationInfo.h"
#include "Support/Hub/HubServices.h"

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace HubTest {

inline constexpr const char* RendezvousServiceName = "RendezvousService";

// The registrations of one stand-in hub, kept in memory across service restarts. Thread-safe.
class HubRendezvousTable
{
public:
    // The hub's own registration under the filespace name and, when not empty, the domain; none
    // when the filespace id is not a UUID's text.
    HubRendezvousTable(const std::string& filespaceId, const std::string& filespaceName,
                       const std::string& domain);

    // What a QUERY for the name answers: a registration kept under it, else the hub's own when
    // the name is one of its names; absent otherwise.
    std::optional<RegistrationInfo> Find(const std::string& name) const;
    void Register(const std::string& name, const RegistrationInfo& registration);
    // Whether anything was kept under the name.
    bool Deregister(const std::string& name);

    // The data endpoints of the hub's own registration.
    void SetEndpoints(std::vector<std::string> endpoints);
    RegistrationInfo Own() const;

private:
    mutable std::mutex m_mutex;
    RegistrationInfo m_own;
    std::set<std::string> m_ownNames;
    std::map<std::string, RegistrationInfo> m_registered;
};

// The endpoints of the command "rendezvous-endpoints <list>": separated by commas or blanks;
// none for an empty list.
std::vector<std::string> ParseRendezvousEndpoints(std::string_view list);

class HubRendezvousService : public StandInService
{
public:
    HubRendezvousService(HubServiceContext context, std::shared_ptr<HubRendezvousTable> table);
    void ProcessRequest(std::unique_ptr<RequestMessage> request) override;
    // The client's rendezvous proxy has no session.
    bool AllowsMissingToken() const override { return true; }

protected:
    // "REGISTER", "DEREGISTER", "QUERY"; "unknown" for a request without the payload.
    std::string OperationOf(const RequestMessage& request) const override;

private:
    std::shared_ptr<HubRendezvousTable> m_table;
};

} // namespace HubTest
