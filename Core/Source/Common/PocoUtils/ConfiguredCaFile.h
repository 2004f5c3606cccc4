#pragma once

// The configured CA file: the process key "tls.caFile" names a PEM file of CA certificates that
// the daemon's TLS clients trust in addition to their own (private deployments, tests). It is
// read from the process configuration only (properties, the Python Daemon's dictionary, the
// settings file), never from a filespace's settings, and no other setting adds trust. Every TLS
// context built with it logs a warning naming the file, so that added trust never goes unseen.

#include "Common/PocoUtils/SystemTrustAnchors.h"

#include <Poco/Net/Context.h>
#include <Poco/Util/AbstractConfiguration.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

inline constexpr const char* ConfiguredCaFileKey = "tls.caFile";

// The certificates of the configured CA file.
struct ConfiguredCaFile
{
    std::filesystem::path file;
    // The DER bytes of each certificate, in the file's order; never empty.
    std::vector<std::string> certificates;

    // The file as a source of an HTTPS client's trust anchors, named "configured CA file".
    TrustAnchorSource Source() const;

    // Each certificate as a PEM text, for the CA list of a verification configuration.
    std::vector<std::string> PemCertificates() const;

    // Logs at warning level on the default logger that a TLS context trusts the file; each
    // context built with it calls this once.
    void LogTrustWarning() const;
};

// The configured CA file of the process configuration; none when the key is unset or empty.
// Throws InvalidConfigException naming the key and the path when the file cannot be read or
// holds no certificate that decodes.
std::optional<ConfiguredCaFile>
ReadConfiguredCaFile(const Poco::Util::AbstractConfiguration& configuration);

// The trust anchors of every HTTPS client the daemon makes over the process configuration: the
// system's sources, then the configured CA file when the key is set (its warning logged once per
// call, as for a context). Throws as ReadConfiguredCaFile.
std::vector<TrustAnchorSource>
ConfiguredTrustAnchorSources(const Poco::Util::AbstractConfiguration& configuration);

// The HTTPS client context for the process configuration: with the key set, a default client
// context (CreateDefaultClientContext) over the system's sources and the configured CA file,
// with the warning logged; without it, null, so that the caller keeps the system-only context.
// Throws as ReadConfiguredCaFile, and the NetSSL library's exception when the context cannot be
// created.
Poco::Net::Context::Ptr
CreateConfiguredClientContext(const Poco::Util::AbstractConfiguration& configuration);
