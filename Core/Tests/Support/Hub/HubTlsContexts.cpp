#include "Support/Hub/HubTlsContexts.h"

std::shared_ptr<TLSContext> MakeHubServerContext(const CertificateFiles& files)
{
    TLSContextConfig config;
    config.certificate = ReadTextFile(files.certificate);
    config.privateKey = ReadTextFile(files.key);
    return TLSContextFactory(config).CreateServerCtx(std::make_shared<ServerCallbacks>());
}

std::shared_ptr<TLSContext> MakeHubClientContext(const HubTestCertificates& certificates)
{
    return TLSContextFactory(MakeHubClientConfig(certificates))
        .CreateClientCtx(certificates.HubName());
}

TLSContextConfig MakeHubClientConfig(const HubTestCertificates& certificates,
                                     const std::string& sentName)
{
    const std::string& name = certificates.HubName();
    TLSContextConfig config;
    config.clientVerification = MakeVerifyConfig(name);
    config.clientVerification.caCertificates.push_back(certificates.CaPem());
    config.sessionHandlers.push_back(
        std::make_shared<SNISetter>(sentName.empty() ? name : sentName));
    return config;
}
