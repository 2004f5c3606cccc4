#include "Support/WebService/StandInWebService.h"

#include "Support/Peers/ScratchFolder.h"

#include <Poco/JSON/Parser.h>
#include <Poco/Net/Context.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/HTTPSClientSession.h>
#include <Poco/Net/SSLManager.h>
#include <Poco/StreamCopier.h>

#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace {

std::vector<std::string> StartArguments(const std::optional<std::filesystem::path>& keyFile,
                                        const std::optional<std::filesystem::path>& fixtureIn)
{
    std::vector<std::string> arguments;
    if (keyFile)
    {
        arguments.insert(arguments.end(), {"--token-key", keyFile->string()});
    }
    if (fixtureIn)
    {
        arguments.insert(arguments.end(), {"--fixture-in", fixtureIn->string()});
    }
    return arguments;
}

// The stand-ins of this process that no service holds, by scheme (HTTPS or not), for the next
// service. Made by the first service, so that every service of static storage goes before it.
class ParkedStandIns
{
public:
    static ParkedStandIns& Get()
    {
        // The pool is completed inside the constructor of the first service, so before that
        // service is. Statics are destroyed in reverse order of completion, which leaves the pool
        // alive when a static service parks its peer in its destructor.
        static ParkedStandIns parked;
        return parked;
    }

    // Hands the peer over to the caller, so no two services hold the same one. Null when nothing
    // is parked for the scheme.
    std::unique_ptr<WebServiceStandInPeer> Take(bool tls)
    {
        const std::lock_guard lock(m_mutex);
        std::vector<std::unique_ptr<WebServiceStandInPeer>>& peers = m_peers[tls];
        if (peers.empty())
        {
            return nullptr;
        }
        std::unique_ptr<WebServiceStandInPeer> peer = std::move(peers.back());
        peers.pop_back();
        return peer;
    }

    void Park(bool tls, std::unique_ptr<WebServiceStandInPeer> peer)
    {
        const std::lock_guard lock(m_mutex);
        m_peers[tls].push_back(std::move(peer));
    }

private:
    std::mutex m_mutex;
    std::map<bool, std::vector<std::unique_ptr<WebServiceStandInPeer>>> m_peers;
};

} // namespace

StandInWebService::StandInWebService(std::optional<CertificateFiles> tls,
                                     const std::optional<std::filesystem::path>& tokenKeyFile,
                                     const std::optional<std::filesystem::path>& fixtureIn)
    : m_tls(tls.has_value())
{
    const std::vector<std::string> arguments = StartArguments(tokenKeyFile, fixtureIn);
    // Must be set before Renew, which reaches the peer through its port.
    m_peer = ParkedStandIns::Get().Take(m_tls);
    if (m_peer)
    {
        try
        {
            Renew(tls, arguments);
        }
        catch (const PeerStartException&)
        {
            // It stays parked: a refusal changes nothing there.
            ParkedStandIns::Get().Park(m_tls, std::move(m_peer));
            // The destructor does not run when a constructor throws, so the peer had to go back to
            // the pool by hand before this.
            throw;
        }
        catch (const std::exception&)
        {
            // Ended or broken: a new one takes its place.
            m_peer.reset();
        }
    }
    // Null here means that nothing was parked or that the renewal failed. A renewed peer wrote the
    // fixture to the path that Renew passed on, in this service's folder; a new peer has a file of
    // its own.
    if (m_peer)
    {
        m_fixtureFile = m_folder.Path() / "fixture.json";
    }
    else
    {
        m_peer = std::make_unique<WebServiceStandInPeer>(tls, arguments);
        m_fixtureFile = m_peer->FixtureFile();
    }
    std::ifstream in(m_fixtureFile);
    m_fixture = Poco::JSON::Parser().parse(in).extract<Poco::JSON::Object::Ptr>();
}

// Only a peer that confirmed the park request goes into the pool. Exceptions are caught because
// one that leaves a destructor ends the process; on that path m_peer is destroyed with the other
// members.
StandInWebService::~StandInWebService()
{
    try
    {
        Control("POST", "park");
    }
    catch (const std::exception&)
    {
        // One that does not park ends with its peer.
        return;
    }
    ParkedStandIns::Get().Park(m_tls, std::move(m_peer));
}

// Passes the argument list of a new start as a JSON array. It calls Exchange and not Control,
// because Control would turn the 409 of a refusal into a plain runtime_error, and the constructor
// would then drop the peer instead of parking it again.
void StandInWebService::Renew(const std::optional<CertificateFiles>& tls,
                              const std::vector<std::string>& arguments)
{
    Poco::JSON::Array argv;
    for (const std::string& argument :
         WebServiceStandInPeer::ScriptArguments(tls, arguments, m_folder.Path() / "fixture.json"))
    {
        argv.add(argument);
    }
    Poco::JSON::Object request;
    request.set("argv", argv);
    std::ostringstream body;
    request.stringify(body);
    const auto [status, answer] = Exchange("POST", "renew", body.str());
    if (status == 409)
    {
        throw PeerStartException("the web-service stand-in refused its start: " +
                                 Poco::JSON::Parser()
                                     .parse(answer)
                                     .extract<Poco::JSON::Object::Ptr>()
                                     ->getValue<std::string>("message"));
    }
    if (status != 200)
    {
        throw std::runtime_error("the stand-in's renewal answered " + std::to_string(status) +
                                 ": " + answer);
    }
}

const std::filesystem::path& StandInWebService::ProcessFixture()
{
    // Declared before the fixture, so the folder exists when the lambda copies into it. If the
    // maker throws, the fixture stays uninitialized and the next call tries again.
    static const ScratchFolder scratch;
    static const std::filesystem::path fixture = [] {
        const std::filesystem::path copy = scratch.Path() / "fixture.json";
        const StandInWebService maker;
        // Copied while the maker lives, since its own file goes away with it or with its peer.
        std::filesystem::copy_file(maker.FixtureFile(), copy);
        return copy;
    }();
    return fixture;
}

std::filesystem::path StandInWebService::ProcessFixture(const std::filesystem::path& tokenKeyFile)
{
    static const ScratchFolder scratch;
    static std::mutex mutex;
    static std::map<std::string, std::filesystem::path> fixtures;
    std::ifstream in(tokenKeyFile, std::ios::binary);
    if (!in)
    {
        throw std::runtime_error("cannot read the token key file " + tokenKeyFile.string());
    }
    std::ostringstream key;
    key << in.rdbuf();
    // Held while the fixture is made: a second thread asking for the same key waits and finds it,
    // and the file names, which come from the map's size (fixture-0.json, then fixture-1.json),
    // stay distinct.
    const std::lock_guard lock(mutex);
    const auto found = fixtures.find(key.str());
    if (found != fixtures.end())
    {
        return found->second;
    }
    const std::filesystem::path copy =
        scratch.Path() / ("fixture-" + std::to_string(fixtures.size()) + ".json");
    const StandInWebService maker(std::nullopt, tokenKeyFile);
    std::filesystem::copy_file(maker.FixtureFile(), copy);
    return fixtures.emplace(key.str(), copy).first->second;
}

std::string StandInWebService::Text(const std::string& key) const
{
    return m_fixture->getValue<std::string>(key);
}

std::string StandInWebService::Chain(const std::string& key) const
{
    return m_fixture->getObject("chain")->getValue<std::string>(key);
}

Poco::JSON::Array::Ptr StandInWebService::Log() const
{
    return Poco::JSON::Parser().parse(Control("GET", "log")).extract<Poco::JSON::Array::Ptr>();
}

void StandInWebService::ClearLog() const
{
    Control("DELETE", "log");
}

Poco::JSON::Array::Ptr StandInWebService::Sink() const
{
    return Poco::JSON::Parser().parse(Control("GET", "sink")).extract<Poco::JSON::Array::Ptr>();
}

void StandInWebService::Script(const std::string& method, const std::string& path,
                               const std::string& answers) const
{
    Poco::JSON::Object request;
    request.set("method", method);
    request.set("path", path);
    // Parsed so that the answers go in as a JSON array and not as one quoted string; malformed
    // text throws here, before anything is sent.
    request.set("answers", Poco::JSON::Parser().parse(answers));
    std::ostringstream body;
    request.stringify(body);
    Control("POST", "script", body.str());
}

void StandInWebService::Switch(const std::string& switches) const
{
    Control("POST", "switch", switches);
}

std::string StandInWebService::WorkspaceToken(const std::string& member) const
{
    Poco::JSON::Object request;
    request.set("member", member);
    std::ostringstream body;
    request.stringify(body);
    return Poco::JSON::Parser()
        .parse(Control("POST", "workspace-token", body.str()))
        .extract<Poco::JSON::Object::Ptr>()
        ->getValue<std::string>("accessToken");
}

std::string StandInWebService::Control(const std::string& method, const std::string& route,
                                       const std::string& body) const
{
    auto [status, answer] = Exchange(method, route, body);
    // Integer division keeps the first digit: 204 gives 2 and passes, 409 gives 4 and throws.
    if (status / 100 != 2)
    {
        throw std::runtime_error("the stand-in's control route " + route + " answered " +
                                 std::to_string(status) + ": " + answer);
    }
    // A structured binding is not moved on return by itself; without std::move the text would be
    // copied.
    return std::move(answer);
}

std::pair<int, std::string> StandInWebService::Exchange(const std::string& method,
                                                        const std::string& route,
                                                        const std::string& body) const
{
    std::unique_ptr<Poco::Net::HTTPClientSession> session;
    if (m_tls)
    {
        // The control routes are the test's own: the server's certificate is not what they test
        // (and a parked stand-in still presents the last service's).
        const Poco::Net::Context::Ptr context = new Poco::Net::Context(
            Poco::Net::Context::TLS_CLIENT_USE, "", "", "", Poco::Net::Context::VERIFY_NONE);
        session = std::make_unique<Poco::Net::HTTPSClientSession>("127.0.0.1", Port(), context);
    }
    else
    {
        session = std::make_unique<Poco::Net::HTTPClientSession>("127.0.0.1", Port());
    }
    // A renewal makes a fixture first: well past a second on two cores shared with other tests.
    session->setTimeout(Poco::Timespan(120, 0));
    Poco::Net::HTTPRequest request(method, "/control/" + route, Poco::Net::HTTPMessage::HTTP_1_1);
    // The host a client names, which the workspace tokens the route hands out carry as their
    // issuer.
    request.setHost(m_tls ? "localhost" : "127.0.0.1", Port());
    request.setContentLength(static_cast<std::streamsize>(body.size()));
    session->sendRequest(request) << body;
    Poco::Net::HTTPResponse response;
    std::istream& in = session->receiveResponse(response);
    std::string answer;
    // The stream belongs to the session, so the body is read to its end before the session goes.
    Poco::StreamCopier::copyToString(in, answer);
    return {response.getStatus(), std::move(answer)};
}
