#pragma once

// The certificates of a stand-in hub, made in a scratch folder removed with the object: a
// throw-away CA and the hub's certificate with the common name "<name>.<suffix>" and the subject
// alternative names "*.<suffix>" and "<name>.<suffix>", where the suffix is the build's hub
// domain suffix; beside them the variants that a client must refuse, and a certificate for the
// web-service stand-in on this machine. The hub's certificates are checked by name at every
// level of the chain, the CA included, so the CA's common name is "*.<suffix>".
//
//     const HubTestCertificates certificates("files");
//     ... a server with certificates.Hub(), a client for certificates.HubName() trusting
//         certificates.CaFile() ...

#include "Support/Peers/ScratchFolder.h"
#include "Support/Peers/TestCertificates.h"

#include <filesystem>
#include <string>

class HubTestCertificates
{
public:
    // Makes every certificate. Throws std::runtime_error with openssl's output when a step
    // fails.
    explicit HubTestCertificates(const std::string& name = "hub");

    // The build's hub domain suffix.
    static std::string DomainSuffix();

    // "<name>.<suffix>".
    const std::string& HubName() const { return m_hubName; }

    // The CA (common name "*.<suffix>"), as a file and as PEM text.
    const std::filesystem::path& CaFile() const { return m_ca.CertificateFile(); }
    std::string CaPem() const { return ReadTextFile(CaFile()); }

    // The hub's certificate, signed by the CA.
    const CertificateFiles& Hub() const { return m_hub; }
    // Signed by the CA, for WrongHostName().
    const CertificateFiles& WrongName() const { return m_wrongName; }
    // "<name>.wrong.invalid".
    const std::string& WrongHostName() const { return m_wrongHostName; }
    // The hub's names, signed by another CA of the same name (OtherCaFile).
    const CertificateFiles& OtherCa() const { return m_otherCaHub; }
    const std::filesystem::path& OtherCaFile() const { return m_otherCa.CertificateFile(); }
    // The hub's names, signed by the CA, valid from three days ago to one day ago.
    const CertificateFiles& Expired() const { return m_expired; }
    // The hub's names, self-signed.
    const CertificateFiles& SelfSigned() const { return m_selfSigned; }
    // Signed by the CA for "localhost" and 127.0.0.1 (common name "localhost").
    const CertificateFiles& WebService() const { return m_webService; }

    // A CA whose common name is "ca.wrong.invalid", and the hub's certificate it signed:
    // a chain whose CA does not fit the hub's name.
    const std::filesystem::path& MisnamedCaFile() const { return m_misnamedCa.CertificateFile(); }
    const CertificateFiles& MisnamedCaHub() const { return m_misnamedCaHub; }

private:
    ScratchFolder m_folder;
    std::string m_hubName;
    std::string m_wrongHostName;
    TestCertificateAuthority m_ca;
    TestCertificateAuthority m_otherCa;
    TestCertificateAuthority m_misnamedCa;
    CertificateFiles m_hub;
    CertificateFiles m_wrongName;
    CertificateFiles m_otherCaHub;
    CertificateFiles m_expired;
    CertificateFiles m_selfSigned;
    CertificateFiles m_webService;
    CertificateFiles m_misnamedCaHub;
};
