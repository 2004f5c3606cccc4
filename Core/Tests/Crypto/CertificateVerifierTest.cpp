/*
 * Puts certificate chains through the verifier the way OpenSSL does and compares both the verdict
 * and the exact log line. VerifyChain fills a store from the verifier's configuration and installs
 * the verifier as callback, while the tests of repeated lines and of a missing certificate call
 * Verify directly on a bare context. The fixture's static members hold certificates made once for
 * the suite, and Line builds the expected text from the same files. Repeated log lines are held
 * back across verifier objects, so a new case needs a target, certificate or error that makes its
 * line unlike the others.
 */
#include "Crypto/CertificateVerifier.h"

#include "../Common/LogCapture.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Deployment/HubCaCertificates.h"
#include "Support/Hub/HubTestCertificates.h"

#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace CertificateVerifierTestLocal {
namespace {
namespace fs = std::filesystem;

// A file that does not parse is recorded as a test failure, but the empty pointer is still
// returned and the caller goes on.
Smart_X509 ReadCertificate(const fs::path& file)
{
    std::unique_ptr<BIO, OpenSslDeleter<BIO_free_all>> bio(BIO_new_file(file.c_str(), "r"));
    Smart_X509 certificate(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    EXPECT_TRUE(certificate) << file;
    return certificate;
}

// Reads the first certificate of the text. Text that does not parse gives an empty pointer and no
// test failure here, so callers have to check.
Smart_X509 ReadPemCertificate(const std::string& pem)
{
    // BIO_new_mem_buf does not copy: the BIO reads straight from pem, which has to stay unchanged
    // until the certificate is parsed.
    std::unique_ptr<BIO, OpenSslDeleter<BIO_free_all>> bio(
        BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    return Smart_X509(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
}

// The serial of the certificate file as the openssl program prints it, in lower case.
std::string SerialOf(const fs::path& file)
{
    const ScratchFolder folder;
    const auto output = folder.Path() / "serial";
    RunProgram({"openssl", "x509", "-noout", "-serial", "-in", file.string()}, output);
    std::string text = ReadTextFile(output);
    // An output of "serial=0A1B" and a newline becomes "0A1B" after this and the next step, then
    // "0a1b".
    text = text.substr(text.find('=') + 1);
    text.erase(text.find_last_not_of('\n') + 1);
    // The parameter is an unsigned char because std::tolower is undefined for negative values.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Runs OpenSSL's own chain verification of the certificate file, against a store that holds the
// configuration's CA certificates (as a TLS context made with it would), with the verifier as its
// verification callback. True when the chain was accepted.
bool VerifyChain(const CertificateVerifier& verifier, const fs::path& certificateFile)
{
    // The context made below points to the store and the certificate without owning them.
    // Declaring it last means it is destroyed first.
    std::unique_ptr<X509_STORE, OpenSslDeleter<X509_STORE_free>> store(X509_STORE_new());
    for (const auto& pem : verifier.Config().caCertificates)
    {
        const Smart_X509 ca = ReadPemCertificate(pem);
        // The store takes its own reference, so the local certificate may go at the end of each
        // pass.
        EXPECT_EQ(X509_STORE_add_cert(store.get(), ca.get()), 1);
    }
    const Smart_X509 certificate = ReadCertificate(certificateFile);
    std::unique_ptr<X509_STORE_CTX, OpenSslDeleter<X509_STORE_CTX_free>> context(
        X509_STORE_CTX_new());
    // The last argument passes no intermediate certificates, so each issuer has to be found in the
    // store.
    EXPECT_EQ(X509_STORE_CTX_init(context.get(), store.get(), certificate.get(), nullptr), 1);
    // The callback is a plain function pointer and can capture nothing, so the verifier travels as
    // application data. That slot takes a non-const pointer; the callback restores the const.
    X509_STORE_CTX_set_app_data(context.get(), const_cast<CertificateVerifier*>(&verifier));
    X509_STORE_CTX_set_verify_cb(context.get(), [](int preverified, X509_STORE_CTX* current) {
        const auto* self =
            static_cast<const CertificateVerifier*>(X509_STORE_CTX_get_app_data(current));
        // OpenSSL calls this with 0 for an error it found and with 1 for a certificate that passed
        // its own checks. Returning 0 ends the verification, and returning 1 after an error would
        // override that error.
        return self->Verify(current, preverified == 1) ? 1 : 0;
    });
    // X509_verify_cert can also return a negative value when it could not run, which counts as not
    // accepted here.
    return X509_verify_cert(context.get()) == 1;
}

// A certificate with the common name (none when empty) and the serial, unsigned: enough for
// the checks that read names.
Smart_X509 MakeNamedCertificate(const std::string& commonName, long serial = 1)
{
    Smart_X509 certificate(X509_new());
    // The encoded version counts from zero, so 2 stands for X.509 v3.
    X509_set_version(certificate.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), serial);
    if (!commonName.empty())
    {
        // The first -1 makes OpenSSL measure the text up to its null byte; the second appends the
        // entry after those already there.
        X509_NAME_add_entry_by_txt(X509_get_subject_name(certificate.get()), "CN", MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>(commonName.c_str()), -1,
                                   -1, 0);
    }
    return certificate;
}

// Takes the wording from the linked OpenSSL, since it can differ between library versions. Code 0
// gives "0 ok".
std::string ErrorText(int code)
{
    return std::to_string(code) + " " + X509_verify_cert_error_string(code);
}

// The shared certificates are optionals, so they are made when the suite starts and not during
// static initialization. Code that uses them, HubConfig included, may run only between
// SetUpTestSuite and TearDownTestSuite.
class CertificateVerifierTest : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        certificates.emplace();
        localFolder.emplace();
        // The tests read this certificate by its path inside localFolder, so the folder has to
        // last until the suite's teardown.
        localSelfSigned =
            MakeSelfSignedCertificate(localFolder->Path(), "x-local", "x.local", {"DNS:x.local"});
    }

    static void TearDownTestSuite()
    {
        localFolder.reset();
        certificates.reset();
    }

    // Leaves acceptNoCertificate at its default, which Line expects to be logged as 0. The single
    // handler checks against the hub's name.
    static VerifyConfig HubConfig(std::vector<std::string> caCertificates)
    {
        VerifyConfig config;
        config.caCertificates = std::move(caCertificates);
        config.handlers.push_back(std::make_shared<VerifyCommonName>(certificates->HubName()));
        return config;
    }

    // Builds the whole log line, so a change to the verifier's format has to be repeated here. It
    // fits only certificates whose subject is nothing but a common name. With serial 0a1b and
    // error 0 it ends in "Serial=0a1b acceptNoCertificate=0 preVerify: 0 ok".
    static std::string Line(const std::string& message, const std::string& target,
                            const std::string& commonName, const fs::path& file, int error)
    {
        return message + " for " + target + " Subject=[CN = " + commonName +
               "] Serial=" + SerialOf(file) +
               " acceptNoCertificate=0 preVerify: " + ErrorText(error);
    }

    static inline std::optional<HubTestCertificates> certificates;
    static inline std::optional<ScratchFolder> localFolder;
    static inline CertificateFiles localSelfSigned;
};

TEST_F(CertificateVerifierTest, DecidesEveryChainThroughOpenSslsCallback)
{
    const auto& c = *certificates;
    const std::string hub = c.HubName();
    // A failed handler is logged as "Failed: " followed by its own Describe text.
    const std::string matches = "Failed: Verify that the common name matches " + hub;
    const std::string preverified = "Failing with a preverified error";
    struct Case
    {
        std::string description;
        std::string target;
        VerifyConfig config;
        CertificateFiles certificate;
        bool accepted;
        LogLevel level;
        std::string line;
    };
    // The last argument of Line is OpenSSL's error code. It is 0 where OpenSSL accepted the
    // certificate and only the name check refused it, as for the wrong name. For the misnamed CA
    // the line carries the CA's name and serial: OpenSSL goes through the finished chain from the
    // root down, so the CA is refused before the leaf's turn.
    const std::vector<Case> cases = {
        {"right name", hub, HubConfig({c.CaPem()}), c.Hub(), true, LogLevel::Info,
         Line("Certificate verified", hub, hub, c.Hub().certificate, 0)},
        {"wrong name", hub, HubConfig({c.CaPem()}), c.WrongName(), false, LogLevel::Error,
         Line(matches, hub, c.WrongHostName(), c.WrongName().certificate, 0)},
        {"unknown CA", hub, HubConfig({c.CaPem()}), c.OtherCa(), false, LogLevel::Error,
         Line(preverified, hub, hub, c.OtherCa().certificate, 20)},
        {"expired", hub, HubConfig({c.CaPem()}), c.Expired(), false, LogLevel::Error,
         Line(preverified, hub, hub, c.Expired().certificate, 10)},
        {"self-signed leaf", hub, HubConfig({c.CaPem()}), c.SelfSigned(), false, LogLevel::Error,
         Line(preverified, hub, hub, c.SelfSigned().certificate, 18)},
        // The name check runs on the CA too, and the CA's name does not fit.
        {"CA whose name does not fit", hub, HubConfig({ReadTextFile(c.MisnamedCaFile())}),
         c.MisnamedCaHub(), false, LogLevel::Error,
         Line(matches, hub, "ca.wrong.invalid", c.MisnamedCaFile(), 0)},
        // No CA list tolerates nothing: the issuer is unknown.
        {"empty CA list", hub, HubConfig({}), c.Hub(), false, LogLevel::Error,
         Line(preverified, hub, hub, c.Hub().certificate, 20)},
        {"self-signed for a .local name", "X.LOCAL", MakeVerifyConfig("X.LOCAL"), localSelfSigned,
         false, LogLevel::Error,
         Line(preverified, "X.LOCAL", "x.local", localSelfSigned.certificate, 18)},
    };
    for (const auto& test : cases)
    {
        SCOPED_TRACE(test.description);
        LogCapture capture;
        const CertificateVerifier verifier("SSLVerify", test.target, test.config);
        EXPECT_EQ(VerifyChain(verifier, test.certificate.certificate), test.accepted);
        // The exact count also catches a line logged twice, or held back because an earlier case
        // had already logged the same text.
        EXPECT_EQ(capture.Count(test.level, test.line), 1u) << test.line;
        if (!test.accepted)
        {
            // A refusal comes with the certificate's dump and its PEM form.
            EXPECT_TRUE(capture.Contains(test.level, "Certificate:"));
            EXPECT_TRUE(capture.Contains(test.level, "-----BEGIN CERTIFICATE-----"));
            EXPECT_FALSE(capture.Contains(LogLevel::Info, "Certificate verified for " +
                                                              test.target +
                                                              " Subject=[CN = " + hub + "]"));
        }
    }
}

TEST_F(CertificateVerifierTest, MakesTheSameConfigurationForEveryHostName)
{
    // The names differ in case and domain, yet only the handler's description may differ, and it
    // keeps the spelling it was given.
    for (const std::string host : {"X.LOCAL", "x.local", "files.example.com"})
    {
        const VerifyConfig config = MakeVerifyConfig(host);
        EXPECT_FALSE(config.acceptNoCertificate) << host;
        EXPECT_EQ(config.caCertificates, GetBuiltInCaCertificates()) << host;
        // This has to be fatal, because the next check reads the first handler.
        ASSERT_EQ(config.handlers.size(), 1u) << host;
        EXPECT_EQ(config.handlers[0]->Describe(), "Verify that the common name matches " + host);
    }
    // Without a host name there is nothing to compare, so no name check is added at all.
    EXPECT_TRUE(MakeVerifyConfig("").handlers.empty());
}

TEST(VerifyCommonNameTest, MatchesTheNamePattern)
{
    const std::string longRun(60, 'a');
    struct Case
    {
        std::string commonName;
        std::string host;
        bool matches;
    };
    // The certificate's common name is the pattern and the host is the text. A star spans dots
    // too: in "*.EXAMPLE.COM" it takes "eu.files" out of "eu.files.example.com". The dot after it
    // must still be found, so "*.example.com" does not match "example.com". Letter case is
    // ignored, also beyond ASCII, as the last row shows.
    const std::vector<Case> cases = {
        {"*.EXAMPLE.COM", "files.example.com", true},
        {"*.EXAMPLE.COM", "eu.files.example.com", true},
        {"*.EXAMPLE.COM", "files.example-com", false},
        {"*.EXAMPLE.COM", "example.com.evil", false},
        {"*.example.com", "example.com", false},
        {"files.example.com", "FILES.Example.com", true},
        {"files.example.com", "filesxexample.com", false},
        {"*", "any.name.at.all", true},
        {"a*b*c", "aXXbYYc", true},
        {"a*b*c", "aXXbYY", false},
        {"", "", true},
        {"", "files.example.com", false},
        {"files.example.com", "", false},
        // Every other character only stands for itself.
        {"files|evil.example", "files", false},
        {"files|evil.example", "files|evil.example", true},
        {"fil+es.example", "filllles.example", false},
        {"fil+es.example", "fil+es.example", true},
        {"[a-z]iles.example", "files.example", false},
        {"[a-z]iles.example", "[a-z]iles.example", true},
        {"files?.example", "file.example", false},
        {"(files", "(files", true},
        {"files.example$", "files.example", false},
        {"^files\\d", "^files\\d", true},
        {"files{2}", "filess", false},
        // A pattern that makes a backtracking matcher run for ages ends at once.
        {"*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*b", longRun, false},
        {"É*.example", "é-files.example", true},
    };
    for (const auto& test : cases)
    {
        // An empty common name makes a certificate with no such entry, which has to behave like an
        // empty pattern and match only the empty host.
        const Smart_X509 x509 = MakeNamedCertificate(test.commonName);
        const auto certificate = Certificate::Create(x509.get());
        VerifyCommonName check(test.host);
        EXPECT_EQ(check.Verify(*certificate), test.matches)
            << "\"" << test.commonName << "\" for \"" << test.host << "\"";
    }
}

TEST_F(CertificateVerifierTest, LogsARepeatedLineOnceUntilTenOthersCame)
{
    const auto& c = *certificates;
    const Smart_X509 expired = ReadCertificate(c.Expired().certificate);
    std::unique_ptr<X509_STORE_CTX, OpenSslDeleter<X509_STORE_CTX_free>> context(
        X509_STORE_CTX_new());
    // Verify is called directly here, so the context needs no store or chain, just the current
    // certificate and the error. The context takes no reference to the certificate, which
    // therefore has to outlive it.
    X509_STORE_CTX_set_current_cert(context.get(), expired.get());
    X509_STORE_CTX_set_error(context.get(), X509_V_ERR_CERT_HAS_EXPIRED);
    // One call, one line: the verifier's refusal of the expired certificate for the target.
    const auto refuse = [&](const std::string& target) {
        // A new verifier for each call shows that the memory of repeated lines does not belong to
        // one object.
        const CertificateVerifier verifier("SSLVerify", target, HubConfig({c.CaPem()}));
        EXPECT_FALSE(verifier.Verify(context.get(), false));
    };
    // No other test uses this target, so the first refusal cannot already count as a repeat.
    const std::string line = Line("Failing with a preverified error", "repeated.invalid",
                                  c.HubName(), c.Expired().certificate, 10);
    LogCapture capture;
    // Only the first of the eleven calls logs. The ten repeats do not count as the ten other lines
    // that would release it.
    for (int i = 0; i < 11; ++i)
    {
        refuse("repeated.invalid");
    }
    EXPECT_EQ(capture.Count(LogLevel::Error, line), 1u);
    // Each target gives a different line, so these count as nine others.
    for (int i = 0; i < 9; ++i)
    {
        refuse("other-" + std::to_string(i) + ".invalid");
    }
    refuse("repeated.invalid");
    EXPECT_EQ(capture.Count(LogLevel::Error, line), 1u) << "nine others: still held";
    // This is the tenth other line. The held repeat just before it did not restart the count, so
    // the next refusal is logged again.
    refuse("other-9.invalid");
    refuse("repeated.invalid");
    EXPECT_EQ(capture.Count(LogLevel::Error, line), 2u) << "ten others: logged again";
    // Dropped lines take their dumps with them.
    const auto records = capture.GetRecords();
    // Of the 23 refusals, 12 are logged: the first line, the nine others, the tenth other and the
    // released repeat. Each brings one record that starts with "Certificate:".
    EXPECT_EQ(
        std::count_if(records.begin(), records.end(),
                      [](const auto& record) { return record.text.rfind("Certificate:", 0) == 0; }),
        12);
}

// A check that fails by throwing, with the exception it throws.
template <typename E>
class ThrowingHandler : public VerifyHandler
{
public:
    // Never returns a verdict, so the outcome depends entirely on how the verifier handles the
    // exception.
    bool Verify(const Certificate&) override { throw E("the check broke"); }
    std::string Describe() override { return "throws"; }
};

TEST_F(CertificateVerifierTest, ExceptionInsideTheCheckRefusesWithTheFatalLine)
{
    const auto& c = *certificates;
    for (const bool internalError : {false, true})
    {
        SCOPED_TRACE(internalError ? "InternalErrorException" : "std::runtime_error");
        VerifyConfig config;
        config.caCertificates = {c.CaPem()};
        if (internalError)
        {
            config.handlers.push_back(std::make_shared<ThrowingHandler<InternalErrorException>>());
        }
        else
        {
            config.handlers.push_back(std::make_shared<ThrowingHandler<std::runtime_error>>());
        }
        // A target for each pass keeps the two fatal lines distinct.
        const std::string target = internalError ? "internal.invalid" : "runtime.invalid";
        LogCapture capture;
        const CertificateVerifier verifier("SSLVerify", target, config);
        // The same certificate and CA are accepted with the name check in the chain test, so the
        // refusal here comes from the exception. The verifier has to catch it itself, as it must
        // not unwind through OpenSSL's C code.
        EXPECT_FALSE(VerifyChain(verifier, c.Hub().certificate));
        EXPECT_TRUE(capture.Contains(LogLevel::Fatal, "Exception thrown during verification "
                                                      "callback for " +
                                                          target + ": *** "));
        EXPECT_TRUE(capture.Contains(LogLevel::Fatal, "the check broke"));
        // Comparing with internalError checks both directions: the extra error line has to appear
        // for InternalErrorException and be absent for std::runtime_error.
        EXPECT_EQ(capture.Contains(LogLevel::Error, "InternalErrorException: "), internalError);
    }
}

TEST_F(CertificateVerifierTest, NoCertificateIsAcceptedOnlyWhenConfigured)
{
    for (const bool accept : {true, false})
    {
        VerifyConfig config;
        config.acceptNoCertificate = accept;
        LogCapture capture;
        const CertificateVerifier verifier("SSLVerify", "no-certificate.invalid", config);
        // A context that was never initialized has no current certificate and error code 0, which
        // is why the line below ends in ErrorText(0).
        std::unique_ptr<X509_STORE_CTX, OpenSslDeleter<X509_STORE_CTX_free>> context(
            X509_STORE_CTX_new());
        // The preverified argument is false in both passes, so acceptNoCertificate alone decides.
        EXPECT_EQ(verifier.Verify(context.get(), false), accept);
        // With no certificate to describe, the line has no subject and no serial.
        const std::string line = std::string("No certificate for no-certificate.invalid "
                                             "acceptNoCertificate=") +
                                 (accept ? "1" : "0") + " preVerify: " + ErrorText(0);
        EXPECT_EQ(capture.Count(accept ? LogLevel::Info : LogLevel::Error, line), 1u) << line;
    }
}

TEST(CertificateTest, ReadsTheNamesAndPartsOfACertificate)
{
    EXPECT_EQ(Certificate::Create(nullptr), nullptr);

    const Smart_X509 x509 = MakeNamedCertificate("hub.example", 0x0A1B2C);
    X509_NAME* subject = X509_get_subject_name(x509.get());
    // The comma and the quotes are there for ToString below, which has to quote this value and
    // escape the inner quotes, while the plain common name stays bare.
    X509_NAME_add_entry_by_txt(subject, "O", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>("Zürich, \"Files\""), -1, -1,
                               0);
    // The issuer has to be set by hand because nothing signs this certificate.
    X509_NAME_add_entry_by_txt(X509_get_issuer_name(x509.get()), "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>("issuer.example"), -1, -1, 0);
    const auto certificate = Certificate::Create(x509.get());
    ASSERT_NE(certificate, nullptr);
    // The certificate holds a reference of its own.
    EXPECT_EQ(certificate->Get(), x509.get());

    // This is the raw encoded number set by MakeNamedCertificate, not the 3 of "v3".
    EXPECT_EQ(certificate->Version(), 2);
    const MemRange serial = certificate->Serial();
    // The serial comes as its bytes, most significant first: 0x0A1B2C gives 0a, 1b, 2c.
    EXPECT_EQ(std::string(serial.GetData(), serial.GetSize()), std::string("\x0a\x1b\x2c"));
    const CertificateName& name = certificate->Subject();
    EXPECT_EQ(name.GetCommonName(), "hub.example");
    EXPECT_EQ(name.GetEntry(NID_organizationName), "Zürich, \"Files\"");
    // Bound as a reference so that the address can be compared below. An absent entry reads as
    // empty text.
    const std::string& missing = name.GetEntry(NID_localityName);
    EXPECT_EQ(missing, "");
    EXPECT_EQ(&name.GetEntry(NID_localityName), &missing) << "asked again, the cached text";
    EXPECT_EQ(name.ToString(), "CN = hub.example, O = \"Zürich, \\\"Files\\\"\"");
    EXPECT_EQ(certificate->Issuer().ToString(), "CN = issuer.example");
}

TEST_F(CertificateVerifierTest, ReadsTheFormsOfASignedCertificate)
{
    const auto& files = certificates->Hub();
    const Smart_X509 x509 = ReadCertificate(files.certificate);
    const auto certificate = Certificate::Create(x509.get());
    // Write has to reproduce the whole file, so the file may hold only the PEM block, with no text
    // around it.
    EXPECT_EQ(certificate->Write(), ReadTextFile(files.certificate));
    EXPECT_NE(certificate->Print().find("Certificate:"), std::string::npos);
    EXPECT_NE(certificate->PublicKey(), nullptr);

    const ScratchFolder folder;
    // The openssl program supplies the expected value independently of the code under test.
    RunProgram(
        {"openssl", "x509", "-noout", "-fingerprint", "-sha1", "-in", files.certificate.string()},
        folder.Path() / "fingerprint");
    std::string expected = ReadTextFile(folder.Path() / "fingerprint");
    // Drops the label before the equals sign; the next step removes the colons and the newline.
    // "AB:CD" becomes "ABCD", still in upper case, so Fingerprint has to use upper case too.
    expected = expected.substr(expected.find('=') + 1);
    expected.erase(std::remove_if(expected.begin(), expected.end(),
                                  [](char c) { return c == ':' || c == '\n'; }),
                   expected.end());
    EXPECT_EQ(certificate->Fingerprint(), expected);
    // A SHA-1 digest has 20 bytes, written as two hex digits each.
    EXPECT_EQ(certificate->Fingerprint().size(), 40u);
}

// The build's CA file (ZELTORANE_HUB_CA_FILE) is embedded whole; a default build has none.
TEST(BuiltInCaCertificatesTest, AreTheCertificatesOfTheBuildsFile)
{
    const std::string file = HubCaCertificatesPem;
    std::size_t blocks = 0;
    // Searching on from one past the last match finds the next block. Without any block the loop
    // does not run, and the list has to be empty.
    for (auto at = file.find("-----BEGIN CERTIFICATE-----"); at != std::string::npos;
         at = file.find("-----BEGIN CERTIFICATE-----", at + 1))
    {
        ++blocks;
    }
    const auto& certificates = GetBuiltInCaCertificates();
    // Equal addresses show that both calls return the same list.
    EXPECT_EQ(&certificates, &GetBuiltInCaCertificates()) << "built once";
    ASSERT_EQ(certificates.size(), blocks);
    for (const auto& pem : certificates)
    {
        const Smart_X509 certificate = ReadPemCertificate(pem);
        ASSERT_TRUE(certificate) << pem;
        // X509_check_ca returns other nonzero values for certificates that merely might act as a
        // CA, so the test asks for exactly 1, a CA by its basic constraints.
        EXPECT_EQ(X509_check_ca(certificate.get()), 1) << pem;
        // The last character is left out, so the match does not depend on how the block's final
        // line ends in the file. An empty text cannot get here, as the assertion above would have
        // stopped the test.
        EXPECT_NE(file.find(pem.substr(0, pem.size() - 1)), std::string::npos);
    }
}

} // namespace
} // namespace CertificateVerifierTestLocal
