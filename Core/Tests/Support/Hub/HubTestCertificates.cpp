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
    , m_ca(m_folder.Path(), "ca", WildcardName())
    , m_otherCa(m_folder.Path(), "other-ca", WildcardName())
    , m_misnamedCa(m_folder.Path(), "misnamed-ca", "ca.wrong.invalid")
{
    const std::vector<std::string> hubNames = {"DNS:" + WildcardName(), "DNS:" + m_hubName};
    m_hub = m_ca.Issue("hub", m_hubName, hubNames);
    m_wrongName = m_ca.Issue("wrong-name", m_wrongHostName, {"DNS:" + m_wrongHostName});
    m_otherCaHub = m_otherCa.Issue("other-ca-hub", m_hubName, hubNames);
    m_expired = m_ca.IssueExpired("expired", m_hubName, hubNames);
    m_selfSigned = MakeSelfSignedCertificate(m_folder.Path(), "self-signed", m_hubName, hubNames);
    m_webService = m_ca.Issue("web-service", "localhost", {"DNS:localhost", "IP:127.0.0.1"});
    m_misnamedCaHub = m_misnamedCa.Issue("misnamed-ca-hub", m_hubName, hubNames);
}
