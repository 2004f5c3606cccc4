#pragma once

// Throw-away certificate authorities and the certificates they sign, for the TLS tests: made
// with the OpenSSL library, in the test process, in a folder the caller owns (the openssl
// program took ~25 ms of CPU a certificate, mostly its own start, and the hub-linked tests make
// dozens). They carry what that program's "req -x509" and "x509 -req" give: version 3, a random
// 159-bit serial, key identifiers, SHA-256 signatures. Keys are EC P-256, unencrypted PEM
// (PKCS#8): every server and client of the tests takes them, and one is made in a moment where
// an RSA key took a tenth of a second of CPU or more.
//
//     ScratchFolder folder;
//     TestCertificateAuthority ca(folder.Path(), "ca", "Zeltorane Test CA");
//     const CertificateFiles server = ca.Issue("server", "localhost", {"DNS:localhost"});
//     ... a server with server.certificate and server.key, a client trusting ca.CertificateFile()

#include "Support/Peers/ScratchFolder.h"

#include <filesystem>
#include <string>
#include <vector>

// A certificate (PEM) and its private key (unencrypted PEM), as files.
struct CertificateFiles
{
    std::filesystem::path certificate;
    std::filesystem::path key;
};

// The text of a file; throws std::runtime_error naming it when it cannot be read.
std::string ReadTextFile(const std::filesystem::path& file);

class TestCertificateAuthority
{
public:
    // Makes the CA's key and self-signed CA certificate, <name>.key and <name>.pem in `folder`,
    // valid from now for two days. Throws std::runtime_error naming the OpenSSL step that failed
    // (as every maker below).
    TestCertificateAuthority(std::filesystem::path folder, const std::string& name,
                             const std::string& commonName);

    const CertificateFiles& Files() const { return m_files; }
    const std::filesystem::path& CertificateFile() const { return m_files.certificate; }

    // A server (and client) certificate signed by this CA, <name>.pem and <name>.key in the
    // CA's folder, valid from now for two days, with the common name and the subject
    // alternative names ("DNS:<host>", "IP:<address>"; none when empty).
    CertificateFiles Issue(const std::string& name, const std::string& commonName,
                           const std::vector<std::string>& subjectAltNames) const;

    // The same, but valid only from three days ago to one day ago (no key usage, no key
    // identifiers, a 64-bit serial).
    CertificateFiles IssueExpired(const std::string& name, const std::string& commonName,
                                  const std::vector<std::string>& subjectAltNames) const;

private:
    std::filesystem::path m_folder;
    CertificateFiles m_files;
};

// A self-signed server certificate (not a CA), <name>.pem and <name>.key in `folder`, valid from
// now for two days.
CertificateFiles MakeSelfSignedCertificate(const std::filesystem::path& folder,
                                           const std::string& name, const std::string& commonName,
                                           const std::vector<std::string>& subjectAltNames);

// A CA and one server certificate it signed, in a scratch folder removed with the object. The
// server certificate names only the host "localhost" (no IP address), so that a client
// connecting to 127.0.0.1 meets a host name mismatch.
class TestCertificates
{
public:
    TestCertificates();

    std::filesystem::path CaFile() const { return m_ca.CertificateFile(); }
    std::filesystem::path CertFile() const { return m_server.certificate; }
    std::filesystem::path KeyFile() const { return m_server.key; }

private:
    ScratchFolder m_folder;
    TestCertificateAuthority m_ca;
    CertificateFiles m_server;
};
