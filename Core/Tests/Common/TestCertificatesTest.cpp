#include "Support/Peers/ScratchFolder.h"
#include "Support/Peers/TestCertificates.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace TestCertificatesTestLocal {

// The openssl program's exit status and output for the arguments, run in `folder`.
struct Answer
{
    int status;
    std::string output;
};

Answer OpenSsl(const std::filesystem::path& folder, std::vector<std::string> arguments)
{
    arguments.insert(arguments.begin(), "openssl");
    const std::filesystem::path log = folder / "check.log";
    const int status = RunProgram(arguments, log);
    return {status, ReadTextFile(log)};
}

// The TLS tests' peers (Poco, OpenSSL, Python, node) take these files as the openssl program
// would have made them: an independent verifier checks each maker's promise.
TEST(TestCertificatesTest, TheOpensslProgramVerifiesWhatEachMakerPromises)
{
    const ScratchFolder folder;
    const std::filesystem::path dir = folder.Path();
    const TestCertificateAuthority ca(dir, "ca", "Zeltorane Test CA");
    const CertificateFiles server = ca.Issue("server", "localhost", {"DNS:localhost", "IP:127.0.0.1"});
    const CertificateFiles expired = ca.IssueExpired("expired", "localhost", {"DNS:localhost"});
    const CertificateFiles self = MakeSelfSignedCertificate(dir, "self", "x.local", {"DNS:x.local"});
    const CertificateFiles otherCa = TestCertificateAuthority(dir, "other", "Other CA").Files();

    struct Case
    {
        const char* name;
        CertificateFiles files;
        std::filesystem::path trusted;
        std::optional<std::string> refusal; // none: verifies for a TLS server and client
        std::vector<std::string> shown;    // in the certificate's text
    };
    const std::vector<Case> cases{
        // It signs certificates only: a TLS peer presenting it is refused.
        {"the CA", ca.Files(), ca.CertificateFile(), "unsuitable certificate purpose",
         {"Subject: CN = Zeltorane Test CA", "Issuer: CN = Zeltorane Test CA",
          "X509v3 Basic Constraints: critical\n                CA:TRUE",
          "Certificate Sign, CRL Sign", "X509v3 Subject Key Identifier",
          "ecdsa-with-SHA256", "NIST CURVE: P-256"}},
        {"issued", server, ca.CertificateFile(), std::nullopt,
         {"Subject: CN = localhost", "Issuer: CN = Zeltorane Test CA",
          "DNS:localhost, IP Address:127.0.0.1", "CA:FALSE",
          "TLS Web Server Authentication, TLS Web Client Authentication",
          "X509v3 Authority Key Identifier", "NIST CURVE: P-256"}},
        {"issued, under another CA", server, otherCa.certificate,
         "unable to get local issuer certificate", {}},
        {"expired", expired, ca.CertificateFile(), "certificate has expired",
         {"Issuer: CN = Zeltorane Test CA", "DNS:localhost", "CA:FALSE"}},
        {"self-signed, trusted itself", self, self.certificate, std::nullopt,
         {"Subject: CN = x.local", "Issuer: CN = x.local", "DNS:x.local", "CA:FALSE"}},
        {"self-signed, under the CA", self, ca.CertificateFile(), "self-signed certificate", {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        for (const char* purpose : {"sslserver", "sslclient"})
        {
            const Answer verified =
                OpenSsl(dir, {"verify", "-CAfile", c.trusted.string(), "-purpose", purpose,
                              c.files.certificate.string()});
            if (c.refusal)
            {
                EXPECT_NE(verified.status, 0) << verified.output;
                EXPECT_NE(verified.output.find(*c.refusal), std::string::npos) << verified.output;
            }
            else
            {
                EXPECT_EQ(verified.status, 0) << verified.output;
            }
        }
        const Answer text = OpenSsl(dir, {"x509", "-noout", "-text", "-in", c.files.certificate.string()});
        ASSERT_EQ(text.status, 0) << text.output;
        for (const std::string& part : c.shown)
        {
            EXPECT_NE(text.output.find(part), std::string::npos) << part << " in\n" << text.output;
        }
        // The key file holds the key of the certificate, unencrypted.
        const Answer fromCertificate =
            OpenSsl(dir, {"x509", "-noout", "-pubkey", "-in", c.files.certificate.string()});
        const Answer fromKey =
            OpenSsl(dir, {"pkey", "-pubout", "-passin", "pass:", "-in", c.files.key.string()});
        ASSERT_EQ(fromKey.status, 0) << fromKey.output;
        EXPECT_EQ(fromCertificate.output, fromKey.output);
        EXPECT_EQ(ReadTextFile(c.files.key).rfind("-----BEGIN PRIVATE KEY-----\n", 0), 0u);
    }
    // Two certificates of one CA never share a serial.
    const Answer first = OpenSsl(dir, {"x509", "-noout", "-serial", "-in", server.certificate.string()});
    const Answer second = OpenSsl(
        dir, {"x509", "-noout", "-serial", "-in", ca.Issue("again", "localhost", {}).certificate.string()});
    EXPECT_NE(first.output, second.output);
}

TEST(TestCertificatesTest, AFolderThatCannotTakeTheFilesIsNamedInTheError)
{
    const ScratchFolder folder;
    const std::filesystem::path missing = folder.Path() / "missing";
    try
    {
        TestCertificateAuthority(missing, "ca", "Zeltorane Test CA");
        FAIL() << "no error";
    }
    catch (const std::runtime_error& error)
    {
        EXPECT_NE(std::string(error.what()).find((missing / "ca.pem").string()), std::string::npos)
            << error.what();
    }
    EXPECT_FALSE(std::filesystem::exists(missing));
}

} // namespace TestCertificatesTestLocal
