#pragma once

// The TLS settings of the HTTPS clients of the Poco NetSSL library, which take them from the
// SSL manager's default client context. The context accepts TLS 1.2 and newer only, no
// anonymous or unencrypted cipher suites, verifies the server's certificate chain against the
// system's trust anchors (and nothing else) and the server's host name, and has no handler that
// could accept a certificate that fails verification: such a connection fails.

#include "Common/PocoUtils/SystemTrustAnchors.h"

#include <Poco/Net/Context.h>

#include <vector>

// Builds the default client context with the system's trust anchors and installs it as the SSL
// manager's default client context, exactly once per process; later and concurrent calls wait
// for the first and then return. Logs "Initializing SSL" at information level the one time.
// Throws the NetSSL library's exception when OpenSSL cannot create the context (a later call
// then tries again).
void InitializeSsl();

// A client context with the settings above, whose certificate store holds the certificates of
// the given sources. Throws the NetSSL library's exception when the context cannot be created.
Poco::Net::Context::Ptr CreateDefaultClientContext(
    const std::vector<TrustAnchorSource>& sources = SystemTrustAnchorSources());
