#pragma once

// The TLS contexts of a stand-in hub and of a client that reaches it, as the transport makes
// them: the hub's with a certificate of HubTestCertificates and a server-name check that takes
// every name; the client's for "<name>.<suffix>", trusting the certificates' CA in addition to
// the built-in ones and sending that name in the handshake.
//
//     const HubTestCertificates certificates;
//     auto hub = MakeHubServerContext(certificates.Hub());
//     auto client = MakeHubClientContext(certificates);

#include "Crypto/TLSConfiguration.h"
#include "Support/Hub/HubTestCertificates.h"

#include <memory>

// Throws what TLSContextFactory throws for a certificate or key it cannot load.
std::shared_ptr<TLSContext> MakeHubServerContext(const CertificateFiles& files);

std::shared_ptr<TLSContext> MakeHubClientContext(const HubTestCertificates& certificates);

// The configuration of that client context; `sentName` replaces the hub's name in the handshake
// only (the certificate is still checked for the hub's name).
TLSContextConfig MakeHubClientConfig(const HubTestCertificates& certificates,
                                     const std::string& sentName = "");
