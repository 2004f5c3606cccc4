#pragma once

// A throw-away certificate authority and one server certificate it signed, for the TLS tests:
// made with the openssl program in a scratch folder, removed with the object. The server
// certificate names only the host "localhost" (no IP address), so that a client connecting to
// 127.0.0.1 meets a host name mismatch.

#include "Support/ObjectStore/Peers/ScratchFolder.h"

#include <filesystem>

class TestCertificates
{
public:
    // Throws std::runtime_error with openssl's output when a step fails.
    TestCertificates();

    std::filesystem::path CaFile() const { return m_folder.Path() / "ca.pem"; }
    std::filesystem::path CertFile() const { return m_folder.Path() / "server.pem"; }
    std::filesystem::path KeyFile() const { return m_folder.Path() / "server.key"; }

private:
    ScratchFolder m_folder;
};
