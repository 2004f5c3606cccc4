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
    m_process->Start();
}

std::string WebServiceStandInPeer::Url() const
{
    return (m_tls ? "https://localhost:" : "http://127.0.0.1:") + std::to_string(Port());
}
