#include "Support/Peers/WebServiceStandInPeer.h"

#include <vector>

WebServiceStandInPeer::WebServiceStandInPeer(std::optional<CertificateFiles> tls,
                                             const std::vector<std::string>& arguments)
    : m_tls(tls.has_value())
{
    const auto script =
        RepositoryRoot() / "Core" / "Tests" / "Support" / "WebService" / "stand_in_web_service.py";
    std::vector<std::string> argv{"/usr/bin/python3", script.string(), "--fixture-out",
                                  FixtureFile().string()};
    if (tls)
    {
        argv.insert(argv.end(), {"--cert", tls->certificate.string(), "--key", tls->key.string()});
    }
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    m_process = std::make_unique<PeerProcess>("the web-service stand-in", std::move(argv),
                                              m_folder.Path() / "stand-in.log");
    // A new fixture's keys (six RSA keys and the users' key derivations) are made before the
    // stand-in listens: seconds of CPU alone, past 20 s on two cores shared with three other
    // tests. The limit is for a stand-in that never comes up.
    m_process->Start(120000);
}

std::string WebServiceStandInPeer::Url() const
{
    return (m_tls ? "https://localhost:" : "http://127.0.0.1:") + std::to_string(Port());
}
