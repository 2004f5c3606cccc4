#pragma once

// The web-service stand-in (Core/Tests/Support/WebService/stand_in_web_service.py) as a process
// on 127.0.0.1, over plain HTTP or, given a certificate, HTTPS. One per test.
//
//     WebServiceStandInPeer service;                    // http://127.0.0.1:<port>
//     ... GET service.Url() + "/api/v2/status/200/body" ...

#include "Support/Peers/PeerProcess.h"
#include "Support/Peers/ScratchFolder.h"
#include "Support/Peers/TestCertificates.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class WebServiceStandInPeer
{
public:
    // Starts the stand-in; with `tls` it serves HTTPS with that certificate and key, with
    // further arguments after the others ("--token-key", FILE). Throws PeerStartException when it
    // does not come up.
    explicit WebServiceStandInPeer(std::optional<CertificateFiles> tls = std::nullopt,
                                   const std::vector<std::string>& arguments = {});

    std::uint16_t Port() const { return m_process->Port(); }
    // "http://127.0.0.1:<port>", or "https://localhost:<port>" over TLS (the name certificates
    // are made for).
    std::string Url() const;
    // The JSON document the stand-in wrote at start (tokens, ids, keys).
    std::filesystem::path FixtureFile() const { return m_folder.Path() / "fixture.json"; }

    // The script's arguments for a start with `tls` and `arguments` that writes its fixture to
    // `fixtureOut`, as the constructor passes them and as a renewal of a parked stand-in takes
    // them (StandInWebService).
    static std::vector<std::string> ScriptArguments(const std::optional<CertificateFiles>& tls,
                                                    const std::vector<std::string>& arguments,
                                                    const std::filesystem::path& fixtureOut);

private:
    ScratchFolder m_folder;
    bool m_tls;
    std::unique_ptr<PeerProcess> m_process;
};
