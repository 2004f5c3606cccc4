// The web-service stand-in that the tests of one process hand on: when a service goes, its
// process is parked, and the next service of the process gets it renewed, serving what a new
// start would.

#include "Support/Peers/PeerProcess.h"
#include "Support/Peers/ScratchFolder.h"
#include "Support/Peers/TestCertificates.h"
#include "Support/WebService/StandInWebService.h"

#include <Poco/JSON/Parser.h>
#include <Poco/Net/Context.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/HTTPSClientSession.h>
#include <Poco/Net/X509Certificate.h>

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>

namespace {

// The status of a GET of the service's route with its own service-account token, and the
// issuer of the certificate the service presented.
std::pair<int, std::string> GetMe(const StandInWebService& service)
{
    const Poco::Net::Context::Ptr context = new Poco::Net::Context(
        Poco::Net::Context::TLS_CLIENT_USE, "", "", "", Poco::Net::Context::VERIFY_NONE);
    Poco::Net::HTTPSClientSession session("127.0.0.1", service.Port(), context);
    Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, "/api/v2/service-accounts/me",
                                   Poco::Net::HTTPMessage::HTTP_1_1);
    request.set("Authorization", "Bearer " + service.Text("accessToken"));
    request.set("Zeltorane-Application", "ZeltoDaemon");
    request.set("Zeltorane-Platform", "OSX");
    request.setContentType("application/json");
    session.sendRequest(request);
    Poco::Net::HTTPResponse response;
    session.receiveResponse(response).ignore(1 << 20);
    return {response.getStatus(), session.serverCertificate().issuerName()};
}

std::string StartFailure(const std::filesystem::path& fixtureIn)
{
    try
    {
        const StandInWebService service(std::nullopt, {}, fixtureIn);
    }
    catch (const PeerStartException& error)
    {
        return error.what();
    }
    return "it started";
}

} // namespace

TEST(StandInWebServiceTest, TheNextServiceOfTheProcessGetsTheParkedStandInAsIfNew)
{
    const ScratchFolder folder;
    const TestCertificateAuthority firstCa(folder.Path(), "first-ca", "First Stand-in CA");
    const TestCertificateAuthority secondCa(folder.Path(), "second-ca", "Second Stand-in CA");
    const std::vector<std::string> names = {"DNS:localhost", "IP:127.0.0.1"};

    std::uint16_t port = 0;
    std::string firstMember;
    {
        const StandInWebService first(firstCa.Issue("first", "localhost", names));
        port = first.Port();
        firstMember = first.Text("memberId");
        first.Script("GET", "service-accounts/me", R"([{"status": 500}, {"status": 500}])");
        first.Switch(R"({"isAdmin": true})");
        EXPECT_EQ(GetMe(first), std::make_pair(500, std::string("CN=First Stand-in CA")));
    }
    const StandInWebService second(secondCa.Issue("second", "localhost", names));
    // The same process, with a fixture, a log, scripts and a certificate of its own.
    EXPECT_EQ(second.Port(), port);
    EXPECT_NE(second.Text("memberId"), firstMember);
    EXPECT_EQ(second.Log()->size(), 0U);
    EXPECT_EQ(GetMe(second), std::make_pair(200, std::string("CN=Second Stand-in CA")));
    ASSERT_EQ(second.Log()->size(), 1U);
}

// A fixture a start cannot serve fails the service with the stand-in's reason, whether a new
// stand-in starts or a parked one is renewed; the parked one serves the next service.
TEST(StandInWebServiceTest, AFixtureItCannotServeFailsTheServiceAndLeavesTheParkedStandIn)
{
    const ScratchFolder folder;
    const std::filesystem::path missing = folder.Path() / "missing.json";
    std::optional<StandInWebService> plain(std::in_place);
    // Nothing parked over plain HTTP while it lives: this one starts a stand-in of its own.
    const std::string started = StartFailure(missing);
    EXPECT_NE(started.find("cannot read the fixture " + missing.string()), std::string::npos)
        << started;

    const std::uint16_t port = plain->Port();
    const std::filesystem::path fixture = folder.Path() / "fixture.json";
    std::filesystem::copy_file(plain->FixtureFile(), fixture);
    plain.reset();
    const std::string renewed = StartFailure(missing);
    EXPECT_NE(renewed.find("cannot read the fixture " + missing.string()), std::string::npos)
        << renewed;

    const StandInWebService next(std::nullopt, {}, fixture);
    EXPECT_EQ(next.Port(), port);
    std::ifstream in(fixture);
    EXPECT_EQ(
        next.Text("memberId"),
        Poco::JSON::Parser().parse(in).extract<Poco::JSON::Object::Ptr>()->getValue<std::string>(
            "memberId"));
}
