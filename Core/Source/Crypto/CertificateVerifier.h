#pragma once

// Which server certificates a TLS client accepts: a CertificateVerifier runs inside OpenSSL's
// verification callback for every certificate of the chain (the trusted root first, the peer's
// own last), applies a VerifyConfig and logs what it decided.

#include "Common/Log/Logger.h"
#include "Crypto/Certificate.h"

#include <openssl/x509_vfy.h>

#include <memory>
#include <string>
#include <vector>

// An extra check of every certificate of a chain.
class VerifyHandler
{
public:
    virtual ~VerifyHandler() = default;
    // True to accept the certificate.
    virtual bool Verify(const Certificate& certificate) = 0;
    // What the check verifies, for the log.
    virtual std::string Describe() = 0;
};

// Accepts a certificate whose subject's common name, as a pattern, matches the expected host
// name in full, both lowercased: "*" stands for any run of characters (dots included) and every
// other character only for itself. A certificate without a common name matches only an empty
// host name.
class VerifyCommonName : public VerifyHandler
{
public:
    explicit VerifyCommonName(std::string hostName);
    bool Verify(const Certificate& certificate) override;
    std::string Describe() override;

private:
    std::string m_hostName;
};

struct VerifyConfig
{
    // Accept a peer that presents no certificate.
    bool acceptNoCertificate = false;
    // The certificate authorities (PEM each) that a TLS context made with this configuration
    // trusts.
    std::vector<std::string> caCertificates;
    // Run in order on every certificate of the chain; the first that refuses ends the check.
    std::vector<std::shared_ptr<VerifyHandler>> handlers;
};

// The configuration for a server of that host name: the built-in CA certificates and, unless the
// name is empty, a VerifyCommonName for it. The same for every host name; no suffix gets a
// configuration of its own.
VerifyConfig MakeVerifyConfig(const std::string& hostName);

// The CA certificates of the hub that this build names (PEM each, in the order of its file);
// none when it names none. Built on first use, kept for the life of the process. Thread-safe.
const std::vector<std::string>& GetBuiltInCaCertificates();

// The decision on one TLS peer's certificates. Read-only after construction, so one verifier
// serves concurrent handshakes; the repeated-line filter of the log is shared by all verifiers
// of the process under a lock.
class CertificateVerifier : public Logger
{
public:
    // `target` names the peer in the log: the server's host name, or "<incoming connection>".
    CertificateVerifier(const std::string& loggerName, std::string target, VerifyConfig config);

    // The callback's decision for the context's current certificate, given the library's own
    // verdict: true lets the handshake go on. Never throws: a failure inside is logged at fatal
    // level and refuses.
    bool Verify(X509_STORE_CTX* context, bool preverified) const;

    const VerifyConfig& Config() const { return m_config; }

private:
    bool DoVerify(X509_STORE_CTX* context, bool preverified) const;
    void LogDecision(LogLevel level, const std::string& message, const Certificate* certificate,
                     int error, bool withDump) const;

    std::string m_target;
    VerifyConfig m_config;
};
