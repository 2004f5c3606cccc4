#include "Common/PocoUtils/SystemTrustAnchors.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/Log/Logger.h"
#include "Common/Utils/Base64.h"

#include <openssl/err.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <memory>
#include <mutex>
#include <system_error>
#include <utility>

namespace {
constexpr std::string_view beginMarker = "-----BEGIN CERTIFICATE-----";
constexpr std::string_view endMarker = "-----END CERTIFICATE-----";

std::string ReadWholeFile(const std::filesystem::path& file)
{
    std::ifstream stream(file, std::ios::binary);
    if (!stream)
    {
        THROW_EXCEPTION(IoException(std::system_category().message(errno)), file.string());
    }
    std::string text;
    // On the heap: contexts are made on actors' fibers, whose stacks are small.
    std::string buffer(64 * 1024, '\0');
    while (stream.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) ||
           stream.gcount() > 0)
    {
        text.append(buffer.data(), static_cast<std::size_t>(stream.gcount()));
    }
    if (stream.bad())
    {
        THROW_EXCEPTION(IoException("Read error"), file.string());
    }
    return text;
}

std::vector<std::string> PemCertificatesOf(std::string_view text)
{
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
            certificates.push_back(Base64Decode(text.substr(bodyStart, bodyEnd - bodyStart)));
        }
        catch (const std::exception&)
        {
            certificates.emplace_back();
        }
        position = bodyEnd + endMarker.size();
    }
    return certificates;
}

// A file's certificates as decoded from the content it had: null for each block that does not
// decode, so that the count of blocks stays what LoadCertificates reports.
struct DecodedFile
{
    std::filesystem::path file;
    std::string content;
    std::vector<X509Pointer> certificates;
};

// Every TLS context a process makes reads the system bundle (each HTTP engine, each hub link,
// each configured client): decoding its ~140 certificates was most of the cost of a context.
// The decoded certificates of the last few files are kept with the bytes they were decoded from
// and serve again only while the file reads back the very same bytes: a file that changed in
// any way, whatever its size and times say, is decoded anew. A store that takes a certificate
// holds a reference of its own, so one decoded certificate serves any number of contexts.
class DecodedFiles
{
public:
    std::shared_ptr<const DecodedFile> Decode(const std::filesystem::path& file)
    {
        std::string content = ReadWholeFile(file);
        {
            std::lock_guard lock(mutex);
            const auto found = std::find_if(kept.begin(), kept.end(), [&](const auto& decoded) {
                return decoded->file == file && decoded->content == content;
            });
            if (found != kept.end())
            {
                // The latest used last to go.
                std::rotate(kept.begin(), found, found + 1);
                return kept.front();
            }
        }
        auto decoded = std::make_shared<DecodedFile>();
        for (const auto& der : PemCertificatesOf(content))
        {
            decoded->certificates.push_back(CertificateToX509(der));
        }
        decoded->file = file;
        decoded->content = std::move(content);
        std::lock_guard lock(mutex);
        std::erase_if(kept, [&](const auto& other) { return other->file == file; });
        kept.insert(kept.begin(), decoded);
        if (kept.size() > keptFiles)
        {
            kept.pop_back();
        }
        return decoded;
    }

private:
    // The system bundle and a configured CA file or two.
    static constexpr std::size_t keptFiles = 4;
    std::mutex mutex;
    std::vector<std::shared_ptr<const DecodedFile>> kept;
};

DecodedFiles& KeptDecodedFiles()
{
    // Never destroyed: a context made while the process exits may still ask, and the
    // certificates would otherwise be freed after OpenSSL's own clean-up at exit.
    static DecodedFiles* const files = new DecodedFiles;
    return *files;
}

// What LoadCertificates documents, for certificates decoded already (null: not decodable).
void AddCertificates(SSL_CTX* context, const std::vector<X509Pointer>& certificates,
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
    for (const auto& certificate : certificates)
    {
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
    return PemCertificatesOf(ReadWholeFile(file));
}

void LoadCertificates(SSL_CTX* context, const std::vector<std::string>& certificates,
                      const std::string& sourceName)
{
    std::vector<X509Pointer> decoded;
    decoded.reserve(certificates.size());
    for (const auto& der : certificates)
    {
        decoded.push_back(CertificateToX509(der));
    }
    AddCertificates(context, decoded, sourceName);
}

void LoadSystemTrustAnchors(SSL_CTX* context, const std::vector<TrustAnchorSource>& sources)
{
    for (const auto& source : sources)
    {
        std::shared_ptr<const DecodedFile> decoded;
        try
        {
            decoded = KeptDecodedFiles().Decode(source.file);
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
        AddCertificates(context, decoded->certificates, source.name);
    }
}
