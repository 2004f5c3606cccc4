#include "Common/PocoUtils/SystemTrustAnchors.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/Log/Logger.h"
#include "Common/Utils/Base64.h"

#include <openssl/err.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <system_error>

namespace {
constexpr std::string_view beginMarker = "-----BEGIN CERTIFICATE-----";
constexpr std::string_view endMarker = "-----END CERTIFICATE-----";
} // namespace

std::vector<TrustAnchorSource> SystemTrustAnchorSources()
{
    return {{"/etc/ssl/certs/ca-certificates.crt", "system CA bundle"}};
}

X509Pointer CertificateToX509(std::string_view der)
{
    if (der.empty())
    {
        return nullptr;
    }
    const auto* bytes = reinterpret_cast<const unsigned char*>(der.data());
    const unsigned char* end = bytes;
    X509Pointer certificate(d2i_X509(nullptr, &end, static_cast<long>(der.size())));
    if (certificate && end != bytes + der.size())
    {
        // Trailing bytes: not one certificate.
        certificate.reset();
    }
    ERR_clear_error();
    return certificate;
}

std::vector<std::string> ReadPemCertificates(const std::filesystem::path& file)
{
    std::ifstream stream(file, std::ios::binary);
    if (!stream)
    {
        THROW_EXCEPTION(IoException(std::system_category().message(errno)), file.string());
    }
    const std::string text((std::istreambuf_iterator<char>(stream)), {});
    if (stream.bad())
    {
        THROW_EXCEPTION(IoException("Read error"), file.string());
    }
    std::vector<std::string> certificates;
    size_t position = 0;
    while ((position = text.find(beginMarker, position)) != std::string::npos)
    {
        const size_t bodyStart = position + beginMarker.size();
        const size_t bodyEnd = text.find(endMarker, bodyStart);
        if (bodyEnd == std::string::npos)
        {
            certificates.emplace_back(); // a truncated last block
            break;
        }
        try
        {
            certificates.push_back(
                Base64Decode(std::string_view(text).substr(bodyStart, bodyEnd - bodyStart)));
        }
        catch (const std::exception&)
        {
            certificates.emplace_back();
        }
        position = bodyEnd + endMarker.size();
    }
    return certificates;
}

void LoadCertificates(SSL_CTX* context, const std::vector<std::string>& certificates,
                      const std::string& sourceName)
{
    Logger& log = GetDefaultLogger();
    if (certificates.empty())
    {
        if (log.IsEnabled(LogLevel::Warning))
        {
            log.Log(LogLevel::Warning,
                    "Attempted to load certificates with empty certificate array");
        }
        return;
    }
    if (log.IsEnabled(LogLevel::Info))
    {
        log.Log(LogLevel::Info, "Reading ", certificates.size(), " certificates from the ",
                sourceName);
    }
    X509_STORE* store = SSL_CTX_get_cert_store(context);
    for (const auto& der : certificates)
    {
        const X509Pointer certificate = CertificateToX509(der);
        if (!certificate)
        {
            continue;
        }
        if (X509_STORE_add_cert(store, certificate.get()) != 1)
        {
            const unsigned long code = ERR_get_error();
            char text[256];
            ERR_error_string_n(code, text, sizeof(text));
            ERR_clear_error();
            if (log.IsEnabled(LogLevel::Error))
            {
                log.Log(LogLevel::Error, "Failed to add certificate from the ", sourceName,
                        " with an error: ", text, " (", code, ")");
            }
        }
    }
}

void LoadSystemTrustAnchors(SSL_CTX* context, const std::vector<TrustAnchorSource>& sources)
{
    for (const auto& source : sources)
    {
        std::vector<std::string> certificates;
        try
        {
            certificates = ReadPemCertificates(source.file);
        }
        catch (const std::exception& error)
        {
            Logger& log = GetDefaultLogger();
            if (log.IsEnabled(LogLevel::Error))
            {
                const auto* wrapper = dynamic_cast<const ExceptionWrapperBase*>(&error);
                log.Log(LogLevel::Error, "Failed to read the ", source.name, " with an error: ",
                        wrapper != nullptr ? wrapper->GetBriefReport() : error.what());
            }
            continue;
        }
        LoadCertificates(context, certificates, source.name);
    }
}
