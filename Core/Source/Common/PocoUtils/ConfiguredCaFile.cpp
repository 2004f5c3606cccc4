/*
 * Turns the file named by the process key into checked certificates and offers them as a
 * trust-anchor source or as PEM texts. ReadConfiguredCaFile is the gate: both functions that build
 * on the key call it first, so an unusable file throws there, whereas LoadSystemTrustAnchors would
 * log it and carry on. The source list carries the path, not the decoded bytes, so loading the
 * anchors reads the file again.
 */
#include "Common/PocoUtils/ConfiguredCaFile.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/InvalidConfigException.h"
#include "Common/Log/Logger.h"
#include "Common/PocoUtils/SslInitialization.h"

#include <openssl/bio.h>
#include <openssl/pem.h>

#include <memory>

TrustAnchorSource ConfiguredCaFile::Source() const
{
    return {file, "configured CA file"};
}

std::vector<std::string> ConfiguredCaFile::PemCertificates() const
{
    std::vector<std::string> texts;
    for (const auto& der : certificates)
    {
        const X509Pointer certificate = CertificateToX509(der);
        // Owned by a smart pointer so that the buffer is freed on the throwing path too.
        std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
        if (!certificate || !bio || PEM_write_bio_X509(bio.get(), certificate.get()) != 1)
        {
            THROW_EXCEPTION(InvalidConfigException("Cannot write a certificate of the CA file of " +
                                                   std::string(ConfiguredCaFileKey) + " as PEM"),
                            file.string());
        }
        // The pointer refers to the BIO's own buffer, which has no terminating null: the text is
        // copied by length before the BIO goes at the end of the iteration.
        char* data = nullptr;
        const long length = BIO_get_mem_data(bio.get(), &data);
        texts.emplace_back(data, static_cast<std::size_t>(length));
    }
    return texts;
}

void ConfiguredCaFile::LogTrustWarning() const
{
    Logger& log = GetDefaultLogger();
    if (log.IsEnabled(LogLevel::Warning))
    {
        log.Log(LogLevel::Warning, "This TLS context trusts the CA certificates of ", file.string(),
                " (", ConfiguredCaFileKey, ") in addition to its own");
    }
}

std::optional<ConfiguredCaFile>
ReadConfiguredCaFile(const Poco::Util::AbstractConfiguration& configuration)
{
    const std::string path = configuration.getString(ConfiguredCaFileKey, "");
    if (path.empty())
    {
        return std::nullopt;
    }
    ConfiguredCaFile caFile{path, {}};
    std::vector<std::string> blocks;
    try
    {
        blocks = ReadPemCertificates(caFile.file);
    }
    catch (const std::exception& error)
    {
        // A wrapped exception gives its message through GetWhat, any other through what().
        const auto* wrapper = dynamic_cast<const ExceptionWrapperBase*>(&error);
        THROW_EXCEPTION(InvalidConfigException(
                            "The CA file of " + std::string(ConfiguredCaFileKey) +
                            " cannot be read: " + path + ": " +
                            std::string(wrapper != nullptr ? wrapper->GetWhat() : error.what())),
                        ConfiguredCaFileKey, path);
    }
    // A block with bad Base64 arrives as an empty entry, for which CertificateToX509 returns null
    // just as for bad DER. Three blocks with one broken thus leave two certificates.
    for (auto& der : blocks)
    {
        if (CertificateToX509(der))
        {
            caFile.certificates.push_back(std::move(der));
        }
    }
    // Tested after the filtering, so a file of only broken blocks fails like one with no blocks.
    if (caFile.certificates.empty())
    {
        THROW_EXCEPTION(InvalidConfigException("The CA file of " +
                                               std::string(ConfiguredCaFileKey) +
                                               " holds no certificate: " + path),
                        ConfiguredCaFileKey, path);
    }
    return caFile;
}

std::vector<TrustAnchorSource>
ConfiguredTrustAnchorSources(const Poco::Util::AbstractConfiguration& configuration)
{
    std::vector<TrustAnchorSource> sources = SystemTrustAnchorSources();
    if (const auto caFile = ReadConfiguredCaFile(configuration))
    {
        sources.push_back(caFile->Source());
        caFile->LogTrustWarning();
    }
    return sources;
}

Poco::Net::Context::Ptr
CreateConfiguredClientContext(const Poco::Util::AbstractConfiguration& configuration)
{
    const auto caFile = ReadConfiguredCaFile(configuration);
    if (!caFile)
    {
        return nullptr;
    }
    std::vector<TrustAnchorSource> sources = SystemTrustAnchorSources();
    sources.push_back(caFile->Source());
    // Created before the warning: if this throws, no trust is announced.
    Poco::Net::Context::Ptr context = CreateDefaultClientContext(sources);
    caFile->LogTrustWarning();
    return context;
}
