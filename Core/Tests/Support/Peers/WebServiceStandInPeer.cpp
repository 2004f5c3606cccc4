#include "Support/Peers/WebServiceStandInPeer.h"

#include <algorithm>
#include <atomic>
#include <vector>

WebServiceStandInPeer::WebServiceStandInPeer(std::optional<CertificateFiles> tls,
                                             const std::vector<std::string>& arguments)
    : m_tls(tls.has_value())
{
    const auto folder = RepositoryRoot() / "Core" / "Tests" / "Support" / "WebService";
    const auto script = folder / "stand_in_web_service.py";
    std::vector<std::string> argv{"/usr/bin/python3", script.string()};
    for (std::string& argument : ScriptArguments(tls, arguments, FixtureFile()))
    {
        argv.push_back(std::move(argument));
    }
    m_process = std::make_unique<PeerProcess>("the web-service stand-in", std::move(argv),
                                              m_folder.Path() / "stand-in.log");
    // A new fixture's keys are made before the stand-in listens: past the kept pairs, seconds of
    // CPU alone, past 20 s on two cores shared with three other tests. The limit is for a
    // stand-in that never comes up.
    m_process->Start(120000);
}

std::vector<std::string>
WebServiceStandInPeer::ScriptArguments(const std::optional<CertificateFiles>& tls,
                                       const std::vector<std::string>& arguments,
                                       const std::filesystem::path& fixtureOut)
{
    std::vector<std::string> argv{"--fixture-out", fixtureOut.string()};
    if (tls)
    {
        argv.insert(argv.end(), {"--cert", tls->certificate.string(), "--key", tls->key.string()});
    }
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const std::filesystem::path keptPairs = ThrowAwayKeysFile("stand_in_rsa_keys.pem");
    if (!keptPairs.empty() &&
        std::find(arguments.begin(), arguments.end(), "--fixture-in") == arguments.end())
    {
        // A new fixture takes its RSA pairs from the kept ones rather than generating them,
        // nearly two CPU seconds a start; each fixture of this process its own pairs, so that
        // two of them never share a key.
        static std::atomic<int> fixtures{0};
        argv.insert(argv.end(), {"--rsa-keys", keptPairs.string(), "--fixture-ordinal",
                                 std::to_string(fixtures++)});
    }
    return argv;
}

std::string WebServiceStandInPeer::Url() const
{
    return (m_tls ? "https://localhost:" : "http://127.0.0.1:") + std::to_string(Port());
}
