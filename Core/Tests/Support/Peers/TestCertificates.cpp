/*
 * Makes P-256 keys and X.509 certificates with OpenSSL and writes them as PEM files for tests.
 * Each kind of certificate is described by a CertificateRequest; WriteCertificate turns it into
 * files, directly when self-signed, or through Sign, which first reads the CA's certificate and
 * key back from disk. The CA's files must therefore exist before anything is issued, and the
 * TestCertificateAuthority constructor writes them. OpenSSL objects sit in owning handles, so they
 * are released when FailStep throws.
 */
#include "Support/Peers/TestCertificates.h"

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

namespace {
namespace fs = std::filesystem;

// In seconds, and a long because that is what X509_gmtime_adj takes as its offset.
constexpr long Day = 24L * 60 * 60;

// Builds the comma-separated list that OpenSSL's extension text uses: {"DNS:a", "DNS:b"} gives
// "DNS:a,DNS:b", and no names give an empty string.
std::string JoinNames(const std::vector<std::string>& names)
{
    std::string joined;
    for (const auto& name : names)
    {
        joined += (joined.empty() ? "" : ",") + name;
    }
    return joined;
}

// A deleter with the OpenSSL free function as its template argument: it holds no state, so the
// handles need no function pointer at run time. unique_ptr does not call it for null.
template <auto FreeFunction>
struct Free
{
    template <typename T>
    void operator()(T* object) const
    {
        FreeFunction(object);
    }
};
using BioHandle = std::unique_ptr<BIO, Free<BIO_free_all>>;
using X509Handle = std::unique_ptr<X509, Free<X509_free>>;
using KeyHandle = std::unique_ptr<EVP_PKEY, Free<EVP_PKEY_free>>;
using ExtensionHandle = std::unique_ptr<X509_EXTENSION, Free<X509_EXTENSION_free>>;

[[noreturn]] void FailStep(const std::string& step)
{
    char text[256] = {};
    // Takes the earliest queued error; the rest of the queue is then cleared so that a later
    // failure does not report an old cause.
    ERR_error_string_n(ERR_get_error(), text, sizeof(text));
    ERR_clear_error();
    throw std::runtime_error(step + " failed: " + text);
}

BioHandle OpenFile(const fs::path& file, const char* mode)
{
    // The file is closed when the returned handle goes, so a temporary handle lasts just for the
    // statement that uses it.
    BioHandle bio(BIO_new_file(file.c_str(), mode));
    if (!bio)
    {
        FailStep("BIO_new_file " + file.string());
    }
    return bio;
}

void AddExtension(X509* certificate, X509V3_CTX* context, int nid, const std::string& value)
{
    // Parses the value as openssl's configuration files write it, such as "critical,CA:TRUE". The
    // null configuration means a value cannot refer to a section of such a file.
    ExtensionHandle extension(X509V3_EXT_conf_nid(nullptr, context, nid, value.c_str()));
    // X509_add_ext stores a copy, so the handle still frees its own object; -1 appends, which
    // keeps the order of the request's list.
    if (!extension || X509_add_ext(certificate, extension.get(), -1) != 1)
    {
        FailStep("X509_add_ext " + value);
    }
}

struct Extension
{
    int nid;
    std::string value;
};

// What one certificate is made of. `issuer` and `issuerKey` null: self-signed.
struct CertificateRequest
{
    std::string commonName;
    // Borrowed, like `issuerKey`: both must stay alive until WriteCertificate returns. Set them
    // together, since one names the issuer and the other signs.
    const X509* issuer = nullptr;
    EVP_PKEY* issuerKey = nullptr;
    // Negative values lie in the past, which is how an expired certificate is made.
    long validFrom = 0; // seconds from now
    long validTo = 2 * Day;
    // An upper bound: the top bits are random too and may be zero, so a serial can come out
    // shorter.
    int serialBits = 64;
    std::vector<Extension> extensions; // "keyid" values are worked out from the keys
};

// Makes a P-256 key and a certificate for it with the OpenSSL library, and writes both as PEM
// (the key as unencrypted PKCS#8): in the test process, for a small part of the CPU time of an
// openssl program run, most of which is that program's own start.
CertificateFiles WriteCertificate(const CertificateFiles& files, const CertificateRequest& request)
{
    const KeyHandle key(EVP_EC_gen("P-256"));
    const X509Handle certificate(X509_new());
    if (!key || !certificate)
    {
        FailStep("EVP_EC_gen");
    }
    // A random serial, so that it differs from the issuer's other certificates.
    std::unique_ptr<BIGNUM, Free<BN_free>> serial(BN_new());
    // Given the certificate's own serial number, BN_to_ASN1_INTEGER fills it in place, so the
    // returned pointer is nothing new to free.
    if (!serial ||
        BN_rand(serial.get(), request.serialBits, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) != 1 ||
        BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(certificate.get())) == nullptr)
    {
        FailStep("BN_rand");
    }
    // Points into the certificate, which keeps ownership; it must not be freed here.
    X509_NAME* subject = X509_get_subject_name(certificate.get());
    // The value 2 means X.509 version 3, the one that allows extensions. Without an issuer, the
    // certificate's own subject is used as issuer name, so it has to be filled in first, as the
    // order of these conditions ensures.
    if (X509_set_version(certificate.get(), 2) != 1 ||
        X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>(request.commonName.c_str()),
                                   -1, -1, 0) != 1 ||
        X509_set_issuer_name(certificate.get(), request.issuer ? X509_get_subject_name(request.issuer)
                                                               : subject) != 1 ||
        X509_gmtime_adj(X509_getm_notBefore(certificate.get()), request.validFrom) == nullptr ||
        X509_gmtime_adj(X509_getm_notAfter(certificate.get()), request.validTo) == nullptr ||
        X509_set_pubkey(certificate.get(), key.get()) != 1)
    {
        FailStep("filling the certificate " + files.certificate.string());
    }
    X509V3_CTX context;
    // Tells the extension code which certificates to work from: "hash" uses the subject's public
    // key and "keyid" the issuer's identifier. The key must already be set, and a self-signed
    // certificate stands in both places.
    X509V3_set_ctx(&context, request.issuer ? const_cast<X509*>(request.issuer) : certificate.get(),
                   certificate.get(), nullptr, nullptr, 0);
    // List order matters when self-signed: "keyid:always" reads the subject key identifier from
    // this same certificate, so that entry has to come earlier.
    for (const Extension& extension : request.extensions)
    {
        AddExtension(certificate.get(), &context, extension.nid, extension.value);
    }
    // Signing comes last because the signature covers everything set above. X509_sign returns the
    // signature's size, so failure is 0, not anything other than 1.
    if (X509_sign(certificate.get(), request.issuerKey ? request.issuerKey : key.get(),
                  EVP_sha256()) == 0)
    {
        FailStep("X509_sign");
    }
    // The temporary file handles go at the end of this condition, so both files are closed before
    // the function returns their paths.
    if (PEM_write_bio_X509(OpenFile(files.certificate, "w").get(), certificate.get()) != 1 ||
        PEM_write_bio_PrivateKey(OpenFile(files.key, "w").get(), key.get(), nullptr, nullptr, 0,
                                 nullptr, nullptr) != 1)
    {
        FailStep("writing " + files.certificate.string());
    }
    return files;
}

std::vector<Extension> LeafExtensions(const std::vector<std::string>& subjectAltNames)
{
    std::vector<Extension> extensions;
    // With no names the extension is left out altogether instead of being added empty.
    if (!subjectAltNames.empty())
    {
        extensions.push_back({NID_subject_alt_name, JoinNames(subjectAltNames)});
    }
    return extensions;
}

// A certificate the CA whose files are `ca` signs, <name>.pem and <name>.key in `folder`.
CertificateFiles Sign(const CertificateFiles& ca, const fs::path& folder, const std::string& name,
                      CertificateRequest& request)
{
    const X509Handle caCertificate(
        PEM_read_bio_X509(OpenFile(ca.certificate, "r").get(), nullptr, nullptr, nullptr));
    const KeyHandle caKey(
        PEM_read_bio_PrivateKey(OpenFile(ca.key, "r").get(), nullptr, nullptr, nullptr));
    if (!caCertificate || !caKey)
    {
        FailStep("reading the CA of " + ca.certificate.string());
    }
    // These pointers refer to handles local to this function, so `request` must not be used for
    // another certificate after Sign returns.
    request.issuer = caCertificate.get();
    request.issuerKey = caKey.get();
    return WriteCertificate({folder / (name + ".pem"), folder / (name + ".key")}, request);
}

// Certificates as the openssl program's "req -x509" and "x509 -req" date and number them: from
// now for two days, a serial of 159 random bits, with key identifiers.
constexpr int ProgramSerialBits = 159;
} // namespace

std::string ReadTextFile(const fs::path& file)
{
    std::ifstream stream(file, std::ios::binary);
    if (!stream)
    {
        throw std::runtime_error("cannot read " + file.string());
    }
    std::stringstream text;
    // For an empty file this sets the stream's fail bit, but str() still returns an empty string.
    text << stream.rdbuf();
    return text.str();
}

// m_files is built from m_folder because the parameter has been moved from, so m_folder has to be
// declared before m_files.
TestCertificateAuthority::TestCertificateAuthority(fs::path folder, const std::string& name,
                                                   const std::string& commonName)
    : m_folder(std::move(folder))
    , m_files{m_folder / (name + ".pem"), m_folder / (name + ".key")}
{
    CertificateRequest request;
    request.commonName = commonName;
    request.serialBits = ProgramSerialBits;
    // CA:TRUE and keyCertSign are what let verifiers accept this certificate as an issuer; the
    // subject key identifier is what issued certificates later point to.
    request.extensions = {{NID_subject_key_identifier, "hash"},
                          {NID_authority_key_identifier, "keyid:always"},
                          {NID_basic_constraints, "critical,CA:TRUE"},
                          {NID_key_usage, "critical,keyCertSign,cRLSign"}};
    WriteCertificate(m_files, request);
}

CertificateFiles
TestCertificateAuthority::Issue(const std::string& name, const std::string& commonName,
                                const std::vector<std::string>& subjectAltNames) const
{
    CertificateRequest request;
    request.commonName = commonName;
    request.serialBits = ProgramSerialBits;
    request.extensions = LeafExtensions(subjectAltNames);
    // The leaf's "keyid" is copied from the CA's subject key identifier, which links the two when
    // a chain is built.
    request.extensions.insert(request.extensions.end(),
                              {{NID_basic_constraints, "CA:FALSE"},
                               {NID_key_usage, "digitalSignature,keyEncipherment"},
                               {NID_ext_key_usage, "serverAuth,clientAuth"},
                               {NID_subject_key_identifier, "hash"},
                               {NID_authority_key_identifier, "keyid"}});
    return Sign(m_files, m_folder, name, request);
}

CertificateFiles
TestCertificateAuthority::IssueExpired(const std::string& name, const std::string& commonName,
                                       const std::vector<std::string>& subjectAltNames) const
{
    CertificateRequest request;
    request.commonName = commonName;
    // The two-day validity ran from 259200 to 86400 seconds ago, so it ended a full day before
    // now. The serial keeps the default of 64 bits.
    request.validFrom = -3 * Day;
    request.validTo = -Day;
    request.extensions = LeafExtensions(subjectAltNames);
    request.extensions.insert(request.extensions.end(),
                              {{NID_basic_constraints, "CA:FALSE"},
                               {NID_ext_key_usage, "serverAuth,clientAuth"}});
    return Sign(m_files, m_folder, name, request);
}

CertificateFiles MakeSelfSignedCertificate(const fs::path& folder, const std::string& name,
                                           const std::string& commonName,
                                           const std::vector<std::string>& subjectAltNames)
{
    CertificateRequest request;
    request.commonName = commonName;
    request.serialBits = ProgramSerialBits;
    // `issuer` stays null, so the new key signs its own certificate; CA:FALSE marks it as a server
    // or client certificate, not one that signs others.
    request.extensions = {{NID_subject_key_identifier, "hash"},
                          {NID_authority_key_identifier, "keyid:always"},
                          {NID_basic_constraints, "CA:FALSE"}};
    const std::vector<Extension> names = LeafExtensions(subjectAltNames);
    request.extensions.insert(request.extensions.end(), names.begin(), names.end());
    return WriteCertificate({folder / (name + ".pem"), folder / (name + ".key")}, request);
}

// m_ca writes into m_folder and m_server is signed from m_ca's files, so the members must be
// declared in that order.
TestCertificates::TestCertificates()
    : m_ca(m_folder.Path(), "ca", "Zeltorane Test CA")
    , m_server(m_ca.Issue("server", "localhost", {"DNS:localhost"}))
{}
