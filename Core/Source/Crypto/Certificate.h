#pragma once

#include "Common/Buffers/MemRange.h"
#include "Crypto/OpenSslHandles.h"

#include <openssl/x509.h>

#include <memory>
#include <string>
#include <unordered_map>

// Owning pointers of an OpenSSL certificate and name, and the plain pointers of borrowed ones.
using Smart_X509 = std::unique_ptr<X509, OpenSslDeleter<X509_free>>;
using Smart_X509_Name = std::unique_ptr<X509_NAME, OpenSslDeleter<X509_NAME_free>>;
using Borrowed_X509 = X509*;
using Borrowed_X509_Name = const X509_NAME*;

// The subject or issuer name of a certificate: an owned copy of the library's name, and the
// entries asked for so far. Not thread-safe (the cache fills on lookup).
class CertificateName
{
public:
    // Copies the name. Throws CryptoException "<step> failed: <error>" when the name is missing
    // or cannot be copied; `step` names the library call that gave it.
    CertificateName(Borrowed_X509_Name name, const char* step);

    // The bytes of the first entry of the NID's type as text, or an empty text when the name has
    // none; remembered for later calls.
    const std::string& GetEntry(int nid) const;

    // The common name (NID_commonName).
    const std::string& GetCommonName() const { return GetEntry(NID_commonName); }

    // The whole name on one line in the library's one-line form ("CN = a, O = b"), values escaped
    // after RFC 2253 with text beyond ASCII printed as UTF-8; empty when printing fails.
    std::string ToString() const;

private:
    Smart_X509_Name m_name;
    mutable std::unordered_map<int, std::string> m_entries;
};

// An X.509 certificate with its parsed parts. Holds a reference of its own on the library's
// certificate. Not thread-safe.
class Certificate
{
public:
    // The certificate, with a new reference taken on it; empty for a null pointer. Throws
    // CryptoException when its names cannot be read.
    static std::unique_ptr<Certificate> Create(Borrowed_X509 certificate);

    // The bytes of the serial number (big-endian magnitude), valid while the Certificate lives.
    // Throws CryptoException "X509_get_serialNumber failed: <error>" when it has none.
    MemRange Serial() const;

    // The certificate as PEM. Throws CryptoException "PEM_write_bio_X509 failed: <error>".
    std::string Write() const;

    // The library's human-readable dump; empty when printing fails.
    std::string Print() const;

    const CertificateName& Subject() const { return m_subject; }
    const CertificateName& Issuer() const { return m_issuer; }
    // 0, 1 or 2 (X.509 v1, v2, v3) as stated; any other value reads as 2^31 - 1.
    int Version() const { return m_version; }
    // SHA-1 of the DER form, 40 upper-case hexadecimal characters; empty when it cannot be
    // computed.
    const std::string& Fingerprint() const { return m_fingerprint; }
    EVP_PKEY* PublicKey() const { return m_publicKey.get(); }
    X509* Get() const { return m_certificate.get(); }

private:
    explicit Certificate(Smart_X509 certificate);

    Smart_X509 m_certificate;
    int m_version;
    PKeyPtr m_publicKey;
    std::string m_fingerprint;
    CertificateName m_subject;
    CertificateName m_issuer;
};
