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

} // namespace

StandInWebService::StandInWebService(std::optional<CertificateFiles> tls,
                                     const std::optional<std::filesystem::path>& tokenKeyFile,
                                     const std::optional<std::filesystem::path>& fixtureIn)
    : m_peer(tls, StartArguments(tokenKeyFile, fixtureIn))
    , m_tls(tls.has_value())
{
    std::ifstream in(m_peer.FixtureFile());
    m_fixture = Poco::JSON::Parser().parse(in).extract<Poco::JSON::Object::Ptr>();
}

const std::filesystem::path& StandInWebService::ProcessFixture()
{
    static const ScratchFolder scratch;
    static const std::filesystem::path fixture = [] {
        const std::filesystem::path copy = scratch.Path() / "fixture.json";
        const StandInWebService maker;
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
    std::unique_ptr<Poco::Net::HTTPClientSession> session;
    if (m_tls)
    {
        // The control routes are the test's own: the server's certificate is not what they test.
        const Poco::Net::Context::Ptr context = new Poco::Net::Context(
            Poco::Net::Context::TLS_CLIENT_USE, "", "", "", Poco::Net::Context::VERIFY_NONE);
        session = std::make_unique<Poco::Net::HTTPSClientSession>("127.0.0.1", Port(), context);
    }
    else
    {
        session = std::make_unique<Poco::Net::HTTPClientSession>("127.0.0.1", Port());
    }
    Poco::Net::HTTPRequest request(method, "/control/" + route, Poco::Net::HTTPMessage::HTTP_1_1);
    // The host a client names, which the workspace tokens the route hands out carry as their
    // issuer.
    request.setHost(m_tls ? "localhost" : "127.0.0.1", Port());
    request.setContentLength(static_cast<std::streamsize>(body.size()));
    session->sendRequest(request) << body;
    Poco::Net::HTTPResponse response;
    std::istream& in = session->receiveResponse(response);
    std::string answer;
    Poco::StreamCopier::copyToString(in, answer);
    if (response.getStatus() / 100 != 2)
    {
        throw std::runtime_error("the stand-in's control route " + route + " answered " +
                                 std::to_string(response.getStatus()) + ": " + answer);
    }
    return answer;
}
