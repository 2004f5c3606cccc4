#pragma once

// The certificates of a stand-in hub, made in a scratch folder removed with the object: a
// throw-away CA and the hub's certificate with the common name "<name>.<suffix>" and the subject
// alternative names "*.<suffix>" and "<name>.<suffix>", where the suffix is the build's hub
// domain suffix; beside them the variants that a client must refuse, and a certificate for the
// web-service stand-in on this machine. The hub's certificates are checked by name at every
// level of the chain, the CA included, so the CA's common name is "*.<suffix>". Each is made on
// its first use (most users need two or three of the ten);
// thread-safe.
//
//     const HubTestCertificates certificates("files");
//     ... a server with certificates.Hub(), a client for certificates.HubName() trusting
//         certificates.CaFile() ...

#include "Support/Peers/ScratchFolder.h"
#include "Support/Peers/TestCertificates.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class HubTestCertificates
{
public:
    // Makes nothing yet. Every accessor below makes what it returns on its first call and
    // throws std::runtime_error naming the OpenSSL step that failed.
    explicit HubTestCertificates(const std::string& name = "hub");

    // The build's hub domain suffix.
    static std::string DomainSuffix();

    // "<name>.<suffix>".
    const std::string& HubName() const { return m_hubName; }

    // The CA (common name "*.<suffix>"), as a file and as PEM text.
    const std::filesystem::path& CaFile() const { return Ca().CertificateFile(); }
    std::string CaPem() const { return ReadTextFile(CaFile()); }

    // The hub's certificate, signed by the CA.
    const CertificateFiles& Hub() const;
    // Signed by the CA, for WrongHostName().
    const CertificateFiles& WrongName() const;
    // "<name>.wrong.invalid".
    const std::string& WrongHostName() const { return m_wrongHostName; }
    // The hub's names, signed by another CA of the same name (OtherCaFile).
    const CertificateFiles& OtherCa() const;
    const std::filesystem::path& OtherCaFile() const;
    // The hub's names, signed by the CA, valid from three days ago to one day ago.
    const CertificateFiles& Expired() const;
    // The hub's names, self-signed.
    const CertificateFiles& SelfSigned() const;
    // Signed by the CA for "localhost" and 127.0.0.1 (common name "localhost").
    const CertificateFiles& WebService() const;

    // A CA whose common name is "ca.wrong.invalid", and the hub's certificate it signed:
    // a chain whose CA does not fit the hub's name.
    const std::filesystem::path& MisnamedCaFile() const;
    const CertificateFiles& MisnamedCaHub() const;

private:
    template <typename T>
    using Slot = std::unique_ptr<const T>;

    // The slot's object, made by `make` when the slot is still empty.
    template <typename T>
    const T& Made(Slot<T>& slot, const std::function<T()>& make) const;
    const TestCertificateAuthority& Ca() const;
    const TestCertificateAuthority& Authority(Slot<TestCertificateAuthority>& slot,
                                              const std::string& name,
                                              const std::string& commonName) const;
    std::vector<std::string> HubNames() const;

    ScratchFolder m_folder;
    std::string m_hubName;
    std::string m_wrongHostName;
    // Recursive: a certificate's making takes its CA's.
    mutable std::recursive_mutex m_making;
    mutable Slot<TestCertificateAuthority> m_ca;
    mutable Slot<TestCertificateAuthority> m_otherCa;
    mutable Slot<TestCertificateAuthority> m_misnamedCa;
    mutable Slot<CertificateFiles> m_hub;
    mutable Slot<CertificateFiles> m_wrongName;
    mutable Slot<CertificateFiles> m_otherCaHub;
    mutable Slot<CertificateFiles> m_expired;
    mutable Slot<CertificateFiles> m_selfSigned;
    mutable Slot<CertificateFiles> m_webService;
    mutable Slot<CertificateFiles> m_misnamedCaHub;
};
