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

constexpr long Day = 24L * 60 * 60;

// Runs the openssl program with the arguments in `folder`'s log file; throws with its output
// when it fails.
void RunOpenSsl(const fs::path& folder, std::vector<std::string> arguments)
{
    arguments.insert(arguments.begin(), "openssl");
    const fs::path log = folder / "openssl.log";
    if (RunProgram(arguments, log) != 0)
    {
        throw std::runtime_error("openssl " + arguments[1] + " failed: " + ReadTextFile(log));
    }
}

std::string JoinNames(const std::vector<std::string>& names)
{
    std::string joined;
    for (const auto& name : names)
    {
        joined += (joined.empty() ? "" : ",") + name;
    }
    return joined;
}

// The extensions of a leaf certificate, for `openssl x509 -extfile`.
void WriteLeafExtensions(const fs::path& file, const std::vector<std::string>& subjectAltNames)
{
    std::ofstream extensions(file);
    if (!subjectAltNames.empty())
    {
        extensions << "subjectAltName=" << JoinNames(subjectAltNames) << "\n";
    }
    extensions << "basicConstraints=CA:FALSE\n"
               << "keyUsage=digitalSignature,keyEncipherment\n"
               << "extendedKeyUsage=serverAuth,clientAuth\n";
}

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
    ERR_error_string_n(ERR_get_error(), text, sizeof(text));
    ERR_clear_error();
    throw std::runtime_error(step + " failed: " + text);
}

BioHandle OpenFile(const fs::path& file, const char* mode)
{
    BioHandle bio(BIO_new_file(file.c_str(), mode));
    if (!bio)
    {
        FailStep("BIO_new_file " + file.string());
    }
    return bio;
}

void AddExtension(X509* certificate, X509V3_CTX* context, int nid, const std::string& value)
{
    ExtensionHandle extension(X509V3_EXT_conf_nid(nullptr, context, nid, value.c_str()));
    if (!extension || X509_add_ext(certificate, extension.get(), -1) != 1)
    {
        FailStep("X509_add_ext " + value);
    }
}
} // namespace

std::string ReadTextFile(const fs::path& file)
{
    std::ifstream stream(file, std::ios::binary);
    if (!stream)
    {
        throw std::runtime_error("cannot read " + file.string());
    }
    std::stringstream text;
    text << stream.rdbuf();
    return text.str();
}

TestCertificateAuthority::TestCertificateAuthority(fs::path folder, const std::string& name,
                                                   const std::string& commonName)
    : m_folder(std::move(folder))
    , m_files{m_folder / (name + ".pem"), m_folder / (name + ".key")}
{
    RunOpenSsl(m_folder, {"req", "-x509", "-newkey", "ec", "-pkeyopt",
                          "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", m_files.key.string(),
                          "-out", m_files.certificate.string(), "-days", "2", "-subj",
                          "/CN=" + commonName, "-addext", "basicConstraints=critical,CA:TRUE",
                          "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
}

CertificateFiles
TestCertificateAuthority::Issue(const std::string& name, const std::string& commonName,
                                const std::vector<std::string>& subjectAltNames) const
{
    const CertificateFiles files{m_folder / (name + ".pem"), m_folder / (name + ".key")};
    const fs::path request = m_folder / (name + ".csr");
    const fs::path extensions = m_folder / (name + ".ext");
    WriteLeafExtensions(extensions, subjectAltNames);
    RunOpenSsl(m_folder, {"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                          "-nodes", "-keyout", files.key.string(), "-out", request.string(),
                          "-subj", "/CN=" + commonName});
    RunOpenSsl(m_folder,
               {"x509", "-req", "-in", request.string(), "-CA", m_files.certificate.string(),
                "-CAkey", m_files.key.string(), "-CAcreateserial", "-out",
                files.certificate.string(), "-days", "2", "-extfile", extensions.string()});
    return files;
}

CertificateFiles
TestCertificateAuthority::IssueExpired(const std::string& name, const std::string& commonName,
                                       const std::vector<std::string>& subjectAltNames) const
{
    const X509Handle caCertificate(
        PEM_read_bio_X509(OpenFile(m_files.certificate, "r").get(), nullptr, nullptr, nullptr));
    const KeyHandle caKey(
        PEM_read_bio_PrivateKey(OpenFile(m_files.key, "r").get(), nullptr, nullptr, nullptr));
    if (!caCertificate || !caKey)
    {
        FailStep("reading the CA of " + m_files.certificate.string());
    }
    const KeyHandle key(EVP_EC_gen("P-256"));
    const X509Handle certificate(X509_new());
    if (!key || !certificate)
    {
        FailStep("EVP_EC_gen");
    }
    // The serial: 64 random bits, so that it differs from the CA's other certificates.
    std::unique_ptr<BIGNUM, Free<BN_free>> serial(BN_new());
    if (!serial || BN_rand(serial.get(), 64, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) != 1 ||
        BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(certificate.get())) == nullptr)
    {
        FailStep("BN_rand");
    }
    X509_NAME* subject = X509_get_subject_name(certificate.get());
    if (X509_set_version(certificate.get(), 2) != 1 ||
        X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>(commonName.c_str()), -1,
                                   -1, 0) != 1 ||
        X509_set_issuer_name(certificate.get(), X509_get_subject_name(caCertificate.get())) != 1 ||
        X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -3 * Day) == nullptr ||
        X509_gmtime_adj(X509_getm_notAfter(certificate.get()), -Day) == nullptr ||
        X509_set_pubkey(certificate.get(), key.get()) != 1)
    {
        FailStep("filling the certificate " + name);
    }
    X509V3_CTX context;
    X509V3_set_ctx(&context, caCertificate.get(), certificate.get(), nullptr, nullptr, 0);
    if (!subjectAltNames.empty())
    {
        AddExtension(certificate.get(), &context, NID_subject_alt_name, JoinNames(subjectAltNames));
    }
    AddExtension(certificate.get(), &context, NID_basic_constraints, "CA:FALSE");
    AddExtension(certificate.get(), &context, NID_ext_key_usage, "serverAuth,clientAuth");
    if (X509_sign(certificate.get(), caKey.get(), EVP_sha256()) == 0)
    {
        FailStep("X509_sign");
    }
    const CertificateFiles files{m_folder / (name + ".pem"), m_folder / (name + ".key")};
    if (PEM_write_bio_X509(OpenFile(files.certificate, "w").get(), certificate.get()) != 1 ||
        PEM_write_bio_PrivateKey(OpenFile(files.key, "w").get(), key.get(), nullptr, nullptr, 0,
                                 nullptr, nullptr) != 1)
    {
        FailStep("writing " + files.certificate.string());
    }
    return files;
}

CertificateFiles MakeSelfSignedCertificate(const fs::path& folder, const std::string& name,
                                           const std::string& commonName,
                                           const std::vector<std::string>& subjectAltNames)
{
    const CertificateFiles files{folder / (name + ".pem"), folder / (name + ".key")};
    std::vector<std::string> arguments = {"req",
                                          "-x509",
                                          "-newkey",
                                          "ec",
                                          "-pkeyopt",
                                          "ec_paramgen_curve:prime256v1",
                                          "-nodes",
                                          "-keyout",
                                          files.key.string(),
                                          "-out",
                                          files.certificate.string(),
                                          "-days",
                                          "2",
                                          "-subj",
                                          "/CN=" + commonName,
                                          "-addext",
                                          "basicConstraints=CA:FALSE"};
    if (!subjectAltNames.empty())
    {
        arguments.insert(arguments.end(),
                         {"-addext", "subjectAltName=" + JoinNames(subjectAltNames)});
    }
    RunOpenSsl(folder, arguments);
    return files;
}

TestCertificates::TestCertificates()
    : m_ca(m_folder.Path(), "ca", "Zeltorane Test CA")
    , m_server(m_ca.Issue("server", "localhost", {"DNS:localhost"}))
{}
