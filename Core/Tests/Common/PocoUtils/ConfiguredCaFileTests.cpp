/*
 * Checks how the CA file named by tls.caFile becomes added trust for TLS clients, and how an
 * unusable one is refused. Each test puts the path into a small in-memory configuration and hands
 * that to the reader, the context factory or the list of trust anchor sources. Certificates are
 * compared in DER form, and a context's trust is measured by the number of objects in its store.
 * The expected warnings are counted, since one is due for each use.
 */
#include "../LogCapture.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/InvalidConfigException.h"
#include "Common/PocoUtils/ConfiguredCaFile.h"
#include "Common/PocoUtils/SslInitialization.h"
#include "Support/Peers/TestCertificates.h"

#include <Poco/AutoPtr.h>
#include <Poco/Util/MapConfiguration.h>
#include <openssl/x509.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace ConfiguredCaFileTestsLocal {
namespace {
namespace fs = std::filesystem;

// An empty caFile still sets the key, which is a different case from a configuration without it;
// UnsetAddsNothing covers both.
Poco::AutoPtr<Poco::Util::MapConfiguration> ConfigurationWith(const std::string& caFile)
{
    Poco::AutoPtr<Poco::Util::MapConfiguration> configuration(new Poco::Util::MapConfiguration);
    configuration->setString("tls.caFile", caFile);
    return configuration;
}

// Converts the first certificate in the text; PEM reading skips whatever stands before its BEGIN
// line. DER has one encoding for a certificate, so two results can be compared as plain strings.
std::string Der(const std::string& pem)
{
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(
        BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), &BIO_free);
    X509Pointer certificate(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    // A null pointer makes i2d_X509 allocate the buffer, which is why it is copied and then
    // released with OPENSSL_free.
    unsigned char* der = nullptr;
    const int length = i2d_X509(certificate.get(), &der);
    std::string bytes(reinterpret_cast<char*>(der), static_cast<std::size_t>(length));
    OPENSSL_free(der);
    return bytes;
}

int StoreSize(const Poco::Net::Context::Ptr& context)
{
    // Both get calls only lend their result, so nothing is freed here.
    return sk_X509_OBJECT_num(
        X509_STORE_get0_objects(SSL_CTX_get_cert_store(context->sslContext())));
}

// The InvalidConfigException's message that reading the configuration threw.
std::string RefusalOf(const std::string& caFile)
{
    try
    {
        ReadConfiguredCaFile(*ConfigurationWith(caFile));
    }
    catch (const InvalidConfigException& error)
    {
        // The text is taken from the wrapper base when the thrown object has one, and from what()
        // otherwise.
        const auto* wrapper = dynamic_cast<const ExceptionWrapperBase*>(&error);
        return wrapper != nullptr ? wrapper->GetWhat() : error.what();
    }
    // Records a failure without stopping the test; the empty string returned next then fails the
    // caller's comparison as well.
    ADD_FAILURE() << "accepted: " << caFile;
    return {};
}

TEST(ConfiguredCaFileTest, UnsetAddsNothing)
{
    const Poco::AutoPtr<Poco::Util::MapConfiguration> unset(new Poco::Util::MapConfiguration);
    EXPECT_FALSE(ReadConfiguredCaFile(*unset));
    // A null context tells the caller that no CA file is configured.
    EXPECT_TRUE(CreateConfiguredClientContext(*unset).isNull());
    const auto sources = ConfiguredTrustAnchorSources(*unset);
    ASSERT_EQ(sources.size(), SystemTrustAnchorSources().size());
    EXPECT_EQ(sources.front().file, SystemTrustAnchorSources().front().file);
    EXPECT_FALSE(ReadConfiguredCaFile(*ConfigurationWith("")));
}

TEST(ConfiguredCaFileTest, SetAddsItsCertificatesToTheSystemsWithAWarningPerContext)
{
    const ScratchFolder folder;
    const TestCertificateAuthority first(folder.Path(), "first", "First test CA");
    const TestCertificateAuthority second(folder.Path(), "second", "Second test CA");
    const fs::path file = folder.Path() / "both.pem";
    const std::string firstPem = ReadTextFile(first.CertificateFile());
    const std::string secondPem = ReadTextFile(second.CertificateFile());
    // The leading text must be skipped, and the order of the two blocks matters because the result
    // is compared in file order.
    std::ofstream(file) << "A comment before the first block\n" << firstPem << secondPem;

    const auto caFile = ReadConfiguredCaFile(*ConfigurationWith(file.string()));
    ASSERT_TRUE(caFile);
    EXPECT_EQ(caFile->file, file);
    EXPECT_EQ(caFile->certificates, (std::vector<std::string>{Der(firstPem), Der(secondPem)}));
    EXPECT_EQ(caFile->Source().file, file);
    EXPECT_EQ(caFile->Source().name, "configured CA file");
    const auto pems = caFile->PemCertificates();
    ASSERT_EQ(pems.size(), 2u);
    // Both sides go through Der, so differences in PEM line breaks do not count.
    EXPECT_EQ(Der(pems[0]), Der(firstPem));
    EXPECT_EQ(Der(pems[1]), Der(secondPem));

    LogCapture capture;
    // The baseline depends on the machine and may be 0; only the two added certificates are fixed.
    const int systemOnly = StoreSize(CreateDefaultClientContext());
    const std::string warning = "This TLS context trusts the CA certificates of " + file.string() +
                                " (tls.caFile) in addition to its own";
    // The counter doubles as the expected number of warnings: 1 after the first context, 2 after
    // the second. A warning given once per process would fail the second round.
    for (int contexts = 1; contexts <= 2; ++contexts)
    {
        const auto context = CreateConfiguredClientContext(*ConfigurationWith(file.string()));
        ASSERT_FALSE(context.isNull());
        EXPECT_EQ(StoreSize(context), systemOnly + 2);
        EXPECT_EQ(capture.Count(LogLevel::Warning, warning), static_cast<std::size_t>(contexts));
    }
    // The object-store clients take the same trust as sources, with the same warning.
    const auto sources = ConfiguredTrustAnchorSources(*ConfigurationWith(file.string()));
    ASSERT_EQ(sources.size(), SystemTrustAnchorSources().size() + 1);
    EXPECT_EQ(sources.back().file, file);
    // Two warnings came from the contexts above and the third from asking for the sources.
    EXPECT_EQ(capture.Count(LogLevel::Warning, warning), 3u);
}

TEST(ConfiguredCaFileTest, UnreadableOrEmptyFileIsRefusedNamingKeyAndPath)
{
    const ScratchFolder folder;
    // The temporary stream is closed at the end of its statement, so the text is on disk before
    // the path is returned.
    const auto write = [&](const std::string& name, const std::string& text) {
        std::ofstream(folder.Path() / name) << text;
        return (folder.Path() / name).string();
    };
    const std::string missing = (folder.Path() / "missing.pem").string();
    // Searching backwards from position 0 matches only at the start, which leaves open the reason
    // that follows the path.
    EXPECT_EQ(RefusalOf(missing).rfind("The CA file of tls.caFile cannot be read: " + missing, 0),
              0u)
        << RefusalOf(missing);
    // An empty file, plain text, a block with both markers but no usable certificate and a block
    // without its END line all give the same message.
    for (const std::string& file :
         {write("empty.pem", ""), write("text.pem", "no certificate here\n"),
          write("broken.pem", "-----BEGIN CERTIFICATE-----\nbm90IGEgY2VydGlmaWNhdGU=\n"
                              "-----END CERTIFICATE-----\n"),
          write("truncated.pem", "-----BEGIN CERTIFICATE-----\nMIIB\n")})
    {
        EXPECT_EQ(RefusalOf(file), "The CA file of tls.caFile holds no certificate: " + file);
    }
    const std::string directory = folder.Path().string();
    const std::string text = RefusalOf(directory);
    // A directory exists but is no CA file; only the key and the path are required in the message,
    // not its exact wording.
    EXPECT_NE(text.find("tls.caFile"), std::string::npos) << text;
    EXPECT_NE(text.find(directory), std::string::npos) << text;
    // The context is never built over a refused file.
    EXPECT_THROW(CreateConfiguredClientContext(*ConfigurationWith(missing)),
                 InvalidConfigException);
}

} // namespace
} // namespace ConfiguredCaFileTestsLocal
