#include "Support/Hub/HubTestCertificates.h"

#include "Deployment/HubDomainSuffix.h"

#include <vector>

namespace {
std::string WildcardName()
{
    return "*." + HubTestCertificates::DomainSuffix();
}
} // namespace

std::string HubTestCertificates::DomainSuffix()
{
    return HubDomainSuffix;
}

HubTestCertificates::HubTestCertificates(const std::string& name)
    : m_hubName(name + "." + DomainSuffix())
    , m_wrongHostName(name + ".wrong.invalid")
{}

template <typename T>
const T& HubTestCertificates::Made(Slot<T>& slot, const std::function<T()>& make) const
{
    const std::lock_guard lock(m_making);
    if (!slot)
    {
        slot = std::make_unique<const T>(make());
    }
    return *slot;
}

const TestCertificateAuthority& HubTestCertificates::Authority(Slot<TestCertificateAuthority>& slot,
                                                               const std::string& name,
                                                               const std::string& commonName) const
{
    return Made<TestCertificateAuthority>(
        slot, [&] { return TestCertificateAuthority(m_folder.Path(), name, commonName); });
}

const TestCertificateAuthority& HubTestCertificates::Ca() const
{
    return Authority(m_ca, "ca", WildcardName());
}

std::vector<std::string> HubTestCertificates::HubNames() const
{
    return {"DNS:" + WildcardName(), "DNS:" + m_hubName};
}

const CertificateFiles& HubTestCertificates::Hub() const
{
    return Made<CertificateFiles>(m_hub,
                                  [this] { return Ca().Issue("hub", m_hubName, HubNames()); });
}

const CertificateFiles& HubTestCertificates::WrongName() const
{
    return Made<CertificateFiles>(m_wrongName, [this] {
        return Ca().Issue("wrong-name", m_wrongHostName, {"DNS:" + m_wrongHostName});
    });
}

const std::filesystem::path& HubTestCertificates::OtherCaFile() const
{
    return Authority(m_otherCa, "other-ca", WildcardName()).CertificateFile();
}

const CertificateFiles& HubTestCertificates::OtherCa() const
{
    return Made<CertificateFiles>(m_otherCaHub, [this] {
        return Authority(m_otherCa, "other-ca", WildcardName())
            .Issue("other-ca-hub", m_hubName, HubNames());
    });
}

const CertificateFiles& HubTestCertificates::Expired() const
{
    return Made<CertificateFiles>(
        m_expired, [this] { return Ca().IssueExpired("expired", m_hubName, HubNames()); });
}

const CertificateFiles& HubTestCertificates::SelfSigned() const
{
    return Made<CertificateFiles>(m_selfSigned, [this] {
        return MakeSelfSignedCertificate(m_folder.Path(), "self-signed", m_hubName, HubNames());
    });
}

const CertificateFiles& HubTestCertificates::WebService() const
{
    return Made<CertificateFiles>(m_webService, [this] {
        return Ca().Issue("web-service", "localhost", {"DNS:localhost", "IP:127.0.0.1"});
    });
}

const std::filesystem::path& HubTestCertificates::MisnamedCaFile() const
{
    return Authority(m_misnamedCa, "misnamed-ca", "ca.wrong.invalid").CertificateFile();
}

const CertificateFiles& HubTestCertificates::MisnamedCaHub() const
{
    return Made<CertificateFiles>(m_misnamedCaHub, [this] {
        return Authority(m_misnamedCa, "misnamed-ca", "ca.wrong.invalid")
            .Issue("misnamed-ca-hub", m_hubName, HubNames());
    });
}
