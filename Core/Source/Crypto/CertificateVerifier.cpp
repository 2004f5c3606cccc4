#include "Crypto/CertificateVerifier.h"

#include "Common/BasicTypes/ExecuteGuarded.h"
#include "Common/Unicode/CaseFolding.h"
#include "Common/Utils/RecentTextSet.h"
#include "Crypto/OpenSslError.h"
#include "Deployment/HubCaCertificates.h"

#include <mutex>
#include <string_view>

namespace {

// Whether the text matches the whole pattern, where "*" matches any run of characters and every
// other character itself. Backtracks only to the last star, so the time stays within the
// product of the lengths whatever a peer puts into its name (a regular expression built from
// the name could take exponential time, or exhaust the stack on a long one).
bool MatchesNamePattern(std::string_view pattern, std::string_view text)
{
    std::size_t p = 0;
    std::size_t t = 0;
    std::size_t star = std::string_view::npos;
    std::size_t resume = 0;
    while (t < text.size())
    {
        if (p < pattern.size() && pattern[p] == '*')
        {
            star = p++;
            resume = t;
        }
        else if (p < pattern.size() && pattern[p] == text[t])
        {
            ++p;
            ++t;
        }
        else if (star != std::string_view::npos)
        {
            p = star + 1;
            t = ++resume;
        }
        else
        {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*')
    {
        ++p;
    }
    return p == pattern.size();
}

std::string LowerHex(const MemRange& bytes)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(bytes.GetSize() * 2);
    for (std::size_t i = 0; i < bytes.GetSize(); ++i)
    {
        const auto byte = static_cast<unsigned char>(bytes.GetData()[i]);
        hex += digits[byte >> 4];
        hex += digits[byte & 0x0F];
    }
    return hex;
}

// The last distinct lines the verifiers of the process logged: a handshake repeated every few
// seconds against the same refusing server logs its refusal once.
bool IsNewVerificationLine(const std::string& line)
{
    static std::mutex mutex;
    static RecentTextSet recentLines(10);
    std::lock_guard lock(mutex);
    return recentLines.Insert(line);
}

std::vector<std::string> SplitPemCertificates(std::string_view text)
{
    constexpr std::string_view begin = "-----BEGIN CERTIFICATE-----";
    constexpr std::string_view end = "-----END CERTIFICATE-----";
    std::vector<std::string> certificates;
    std::size_t position = 0;
    while ((position = text.find(begin, position)) != std::string_view::npos)
    {
        const std::size_t last = text.find(end, position);
        if (last == std::string_view::npos)
        {
            break;
        }
        certificates.emplace_back(text.substr(position, last + end.size() - position));
        certificates.back() += '\n';
        position = last + end.size();
    }
    return certificates;
}

} // namespace

VerifyCommonName::VerifyCommonName(std::string hostName)
    : m_hostName(std::move(hostName))
{}

bool VerifyCommonName::Verify(const Certificate& certificate)
{
    return MatchesNamePattern(ToLowerUtf8(certificate.Subject().GetCommonName()),
                              ToLowerUtf8(m_hostName));
}

std::string VerifyCommonName::Describe()
{
    return "Verify that the common name matches " + m_hostName;
}

VerifyConfig MakeVerifyConfig(const std::string& hostName)
{
    VerifyConfig config;
    config.caCertificates = GetBuiltInCaCertificates();
    if (!hostName.empty())
    {
        config.handlers.push_back(std::make_shared<VerifyCommonName>(hostName));
    }
    return config;
}

const std::vector<std::string>& GetBuiltInCaCertificates()
{
    static const std::vector<std::string> certificates = SplitPemCertificates(HubCaCertificatesPem);
    return certificates;
}

CertificateVerifier::CertificateVerifier(const std::string& loggerName, std::string target,
                                         VerifyConfig config)
    : Logger(loggerName)
    , m_target(std::move(target))
    , m_config(std::move(config))
{}

bool CertificateVerifier::Verify(X509_STORE_CTX* context, bool preverified) const
{
    return ExecuteGuarded([&] { return DoVerify(context, preverified); },
                          [&](const std::string& report) {
                              if (IsEnabled(LogLevel::Fatal))
                              {
                                  Log(LogLevel::Fatal,
                                      "Exception thrown during verification callback for ",
                                      m_target, ": ", report);
                              }
                              return false;
                          },
                          ExceptionDetails::Detailed);
}

bool CertificateVerifier::DoVerify(X509_STORE_CTX* context, bool preverified) const
{
    const int error = X509_STORE_CTX_get_error(context);
    const auto certificate = Certificate::Create(X509_STORE_CTX_get_current_cert(context));
    if (!certificate)
    {
        const bool accept = m_config.acceptNoCertificate;
        LogDecision(accept ? LogLevel::Info : LogLevel::Error, "No certificate", nullptr, error,
                    false);
        return accept;
    }
    // Only the library's "no error" lets a failed pre-verification go on. The chain errors of a
    // self-signed or unknown issuer are refused too, with or without CA certificates: tolerated,
    // they would let any self-signed certificate with a fitting name pass.
    if (!preverified && error != X509_V_OK)
    {
        LogDecision(LogLevel::Error, "Failing with a preverified error", certificate.get(), error,
                    true);
        return false;
    }
    for (const auto& handler : m_config.handlers)
    {
        if (!handler->Verify(*certificate))
        {
            LogDecision(LogLevel::Error, "Failed: " + handler->Describe(), certificate.get(), error,
                        true);
            return false;
        }
    }
    LogDecision(LogLevel::Info, "Certificate verified", certificate.get(), error, false);
    return true;
}

void CertificateVerifier::LogDecision(LogLevel level, const std::string& message,
                                      const Certificate* certificate, int error,
                                      bool withDump) const
{
    if (!IsEnabled(level))
    {
        return;
    }
    std::string line = message + " for " + m_target;
    if (certificate != nullptr)
    {
        line += " Subject=[" + certificate->Subject().ToString() +
                "] Serial=" + LowerHex(certificate->Serial());
    }
    line += std::string(" acceptNoCertificate=") + (m_config.acceptNoCertificate ? "1" : "0") +
            " preVerify: " + std::to_string(error) + " " + CertificateErrorText(error);
    if (!IsNewVerificationLine(line))
    {
        return;
    }
    Log(level, line);
    if (withDump && certificate != nullptr)
    {
        Log(level, certificate->Print());
        Log(level, certificate->Write());
    }
}
