#pragma once

// The web-service stand-in (stand_in_web_service.py) with what a test reads and steers through
// its control routes: the fixture it made at start (ids, tokens, the user's e-mail and password,
// key material), the log of the requests it received, the telemetry events posted to it,
// scripted answers for the next requests of a route, and switches. One per test; when it goes,
// its process is parked for the next one of the test process, which renews it to serve what a
// new start would (a new fixture or its `fixtureIn`, its own log, scripts, switches and
// certificate) instead of starting an interpreter again. A parked stand-in answers nothing of the
// API, as no stand-in would.
//
//     StandInWebService service({tls.server}, tokenKeyFile);
//     service.Script("GET", "service-accounts/me", R"([{"status": 401}])");
//     ... requests to service.BaseUrl() ...
//     Poco::JSON::Array::Ptr log = service.Log();

#include "Support/Peers/ScratchFolder.h"
#include "Support/Peers/TestCertificates.h"
#include "Support/Peers/WebServiceStandInPeer.h"

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class StandInWebService
{
public:
    // Starts the stand-in (over HTTPS with `tls`), signing its filespace tokens with the key
    // file's bytes when one is given; with `fixtureIn` it serves that fixture, written earlier by
    // another stand-in (its users, keys and token key), instead of a new one. Throws
    // PeerStartException when it does not come up, among others for a fixture it cannot serve or
    // a token key file that is not the fixture's.
    explicit StandInWebService(std::optional<CertificateFiles> tls = std::nullopt,
                               const std::optional<std::filesystem::path>& tokenKeyFile = {},
                               const std::optional<std::filesystem::path>& fixtureIn = {});
    ~StandInWebService();

    StandInWebService(const StandInWebService&) = delete;
    StandInWebService& operator=(const StandInWebService&) = delete;

    // A fixture made once for the test process by a stand-in of its own, its file kept until the
    // process ends. A stand-in given it as `fixtureIn` comes up without making the users' keys
    // (a few seconds of CPU each time), for the tests that need a stand-in of their own (its log,
    // scripts and switches) but not users of their own. Throws what the constructor throws.
    static const std::filesystem::path& ProcessFixture();
    // The same for stand-ins given `tokenKeyFile`: one fixture for each token key (the file's
    // bytes), made with it.
    static std::filesystem::path ProcessFixture(const std::filesystem::path& tokenKeyFile);

    std::uint16_t Port() const { return m_peer->Port(); }
    // "<scheme>://<host>:<port>/api/v2", the URL a client is given.
    std::string BaseUrl() const { return m_peer->Url() + "/api/v2"; }

    // A text of the fixture, and one of its "chain" (the key chain's fields).
    std::string Text(const std::string& key) const;
    std::string Chain(const std::string& key) const;
    const Poco::JSON::Object::Ptr& Fixture() const { return m_fixture; }
    // The file the fixture was written to, in a scratch folder (there while this service lives,
    // removed with this service or, for a stand-in started for it, with that stand-in); a copy
    // of `fixtureIn` when it was given.
    std::filesystem::path FixtureFile() const { return m_fixtureFile; }
    // A workspace token as "workspace-login" hands it out, of the fixture's own member ("admin",
    // an administrator while the "isAdmin" switch is on) or of its plain member ("plain").
    std::string WorkspaceToken(const std::string& member) const;

    // Every request below /api/v2 so far, oldest first: {"method", "path" (as received, without
    // the query), "query", "headers" (name to value), "body"}.
    Poco::JSON::Array::Ptr Log() const;
    void ClearLog() const;
    // The bodies posted to "telemetry/events", oldest first.
    Poco::JSON::Array::Ptr Sink() const;
    // The next requests of the route (`path` below /api/v2, decoded) get these answers in turn:
    // a JSON array of {"status", "body", "delay"}; an answer without "status" only waits.
    void Script(const std::string& method, const std::string& path,
                const std::string& answers) const;
    // Switches as a JSON object: "isAdmin", "groups" (names of the fixture's groups),
    // "accessTokenTtl", "refreshTokenTtl".
    void Switch(const std::string& switches) const;

private:
    // The control route's JSON answer (empty for 204); throws std::runtime_error for another
    // status.
    std::string Control(const std::string& method, const std::string& route,
                        const std::string& body = {}) const;
    // The control route's status and answer.
    std::pair<int, std::string> Exchange(const std::string& method, const std::string& route,
                                         const std::string& body = {}) const;

    // Asks the parked m_peer to serve what a start with these arguments would; throws
    // PeerStartException with the stand-in's reason when it refuses them, and whatever the
    // request meets when it no longer runs.
    void Renew(const std::optional<CertificateFiles>& tls,
               const std::vector<std::string>& arguments);

    // Where a renewed stand-in writes this service's fixture.
    ScratchFolder m_folder;
    bool m_tls;
    std::unique_ptr<WebServiceStandInPeer> m_peer;
    std::filesystem::path m_fixtureFile;
    Poco::JSON::Object::Ptr m_fixture;
};
