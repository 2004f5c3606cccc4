#pragma once

// The certificate authorities that the system trusts, loaded into the certificate store of an
// OpenSSL context. On this platform they come from the system's CA bundle (package
// ca-certificates), a file of PEM certificates; no other location is consulted. Every failure
// is logged through the default logger and skipped: a store that stays empty makes every
// server's verification fail, never pass.

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// A file of PEM certificates and the name that log lines give it.
struct TrustAnchorSource
{
    std::filesystem::path file;
    std::string name;
};

struct X509Deleter
{
    void operator()(X509* certificate) const { X509_free(certificate); }
};
using X509Pointer = std::unique_ptr<X509, X509Deleter>;

// The system's sources: the bundle /etc/ssl/certs/ca-certificates.crt, named "system CA bundle".
std::vector<TrustAnchorSource> SystemTrustAnchorSources();

// Adds the certificates of every source, in order, to the context's certificate store. A source
// that cannot be read is logged at error level ("Failed to read the <name> with an error: ...")
// and skipped.
void LoadSystemTrustAnchors(
    SSL_CTX* context, const std::vector<TrustAnchorSource>& sources = SystemTrustAnchorSources());

// Adds every decodable certificate of the list (DER bytes each) to the context's certificate
// store. Logs "Reading <count> certificates from the <source>" with the full count of the list;
// an empty or undecodable entry is skipped silently; a certificate the store refuses is logged
// at error level with OpenSSL's error text and code, and the next one follows.
void LoadCertificates(SSL_CTX* context, const std::vector<std::string>& certificates,
                      const std::string& sourceName);

// The certificate decoded from its DER bytes, or null when they do not decode (in full).
X509Pointer CertificateToX509(std::string_view der);

// The DER bytes of every "CERTIFICATE" PEM block of the file, in order; a block whose Base64
// text does not decode gives an empty entry. Throws IoException when the file cannot be read.
std::vector<std::string> ReadPemCertificates(const std::filesystem::path& file);
