#pragma once

// The peers of the HTTP session tests: Support/Session/http_session_peer.py in one of its modes
// (the echo server, the Negotiate proxy), an actor whose fiber runs the requests, and the test
// CA's client context.

#include "Actors/ThreadPool.h"
#include "Common/PocoUtils/SslInitialization.h"
#include "Session/HttpSession.h"
#include "Support/ObjectStore/Peers/AwaitingActor.h"
#include "Support/Peers/PeerProcess.h"
#include "Support/Peers/ScratchFolder.h"
#include "Support/Peers/TestCertificates.h"

#include <Poco/Dynamic/Var.h>
#include <Poco/Net/Context.h>
#include <Poco/URI.h>

#include <gtest/gtest.h>

#include <exception>
#include <memory>
#include <string>
#include <vector>

// http_session_peer.py with the mode and its options; its output (the proxy's CONNECT lines) in
// Log().
class SessionHttpPeer
{
public:
    explicit SessionHttpPeer(std::vector<std::string> arguments)
    {
        std::vector<std::string> argv{
            "/usr/bin/python3",
            (RepositoryRoot() / "Core/Tests/Support/Session/http_session_peer.py").string()};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        process = std::make_unique<PeerProcess>("http_session_peer.py " + arguments.at(0),
                                                std::move(argv), folder.Path() / "peer.log");
        process->Start();
    }

    std::string Url() const { return "http://127.0.0.1:" + std::to_string(process->Port()); }
    std::uint16_t Port() const { return process->Port(); }
    std::string Log() const { return process->LogTail(1 << 20); }

private:
    ScratchFolder folder;
    std::unique_ptr<PeerProcess> process;
};

// A CA and a certificate for "localhost" and 127.0.0.1 that it signed, with a client context
// that trusts the CA alone.
struct TestTls
{
    TestTls()
        : ca(folder.Path(), "ca", "Zeltorane Session Test CA")
        , server(ca.Issue("server", "localhost", {"DNS:localhost", "IP:127.0.0.1"}))
        , context(CreateDefaultClientContext({{ca.CertificateFile(), "test CA"}}))
    {}

    ScratchFolder folder;
    TestCertificateAuthority ca;
    CertificateFiles server;
    Poco::Net::Context::Ptr context;
};

// Runs the requests of a test on an actor's fiber with a one-thread pool, as the web-service
// fetcher does; the outcome of each request is its value or the exception it threw.
struct HttpSessionRig
{
    struct Outcome
    {
        Poco::Dynamic::Var value;
        std::exception_ptr error;

        // Rethrows the request's exception; fails the test when there was none.
        void Rethrow() const
        {
            if (!error)
            {
                ADD_FAILURE() << "the request succeeded";
                return;
            }
            std::rethrow_exception(error);
        }
    };

    std::unique_ptr<HttpSession> MakeSession(const std::string& baseUri,
                                             Poco::Net::Context::Ptr context = {},
                                             HttpSession::SteadyClock clock = {})
    {
        uris.push_back(std::make_unique<Poco::URI>(baseUri));
        return std::make_unique<HttpSession>(HttpSession::InitParams{
            *uris.back(), &pool, &stats, std::move(context), std::move(clock)});
    }

    Outcome Request(HttpSession& session, const std::string& method, HttpSession::Params& params)
    {
        Outcome outcome;
        rig.Run([&] {
            try
            {
                outcome.value = session.HttpRequest(method, &params);
            }
            catch (...)
            {
                outcome.error = std::current_exception();
            }
        });
        return outcome;
    }

    Outcome Get(HttpSession& session, const std::string& path)
    {
        HttpSession::Params params;
        params.path = path;
        return Request(session, "GET", params);
    }

    AwaitingRig rig;
    ThreadPool pool{1};
    HttpRequestStats stats;
    std::vector<std::unique_ptr<Poco::URI>> uris;
};
