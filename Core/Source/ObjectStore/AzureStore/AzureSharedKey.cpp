#include "ObjectStore/AzureStore/AzureSharedKey.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/Utils/Base64.h"
#include "ObjectStore/S3Store/SigV4Signer.h"

#include <algorithm>
#include <cctype>
#include <ctime>
#include <map>

namespace AzureSharedKeyLocal {

std::string Lower(std::string text)
{
    for (char& c : text)
    {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Trimmed, inner runs of white space made one blank.
std::string Unfolded(const std::string& value)
{
    std::string result;
    bool blank = false;
    for (char c : value)
    {
        if (IsBlank(c))
        {
            blank = !result.empty();
            continue;
        }
        if (blank)
        {
            result += ' ';
            blank = false;
        }
        result += c;
    }
    return result;
}

std::string HeaderValue(const std::vector<std::pair<std::string, std::string>>& headers,
                        const std::string& name)
{
    for (const auto& [key, value] : headers)
    {
        if (Lower(key) == name)
        {
            return value;
        }
    }
    return {};
}

std::string IsoSeconds(std::chrono::system_clock::time_point time)
{
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    std::tm parts{};
    ::gmtime_r(&seconds, &parts);
    char text[32];
    std::strftime(text, sizeof(text), "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

} // namespace AzureSharedKeyLocal

std::string CanonicalizedHeaders(const std::vector<std::pair<std::string, std::string>>& headers)
{
    std::multimap<std::string, std::string> signedHeaders;
    for (const auto& [name, value] : headers)
    {
        std::string lower = AzureSharedKeyLocal::Lower(AzureSharedKeyLocal::Unfolded(name));
        if (lower.rfind("x-ms-", 0) == 0)
        {
            signedHeaders.emplace(std::move(lower), AzureSharedKeyLocal::Unfolded(value));
        }
    }
    std::string text;
    for (const auto& [name, value] : signedHeaders)
    {
        text += name + ":" + value + "\n";
    }
    return text;
}

std::string CanonicalizedResource(const std::string& accountName, const std::string& encodedPath,
                                  const std::vector<std::pair<std::string, std::string>>& query)
{
    std::map<std::string, std::vector<std::string>> parameters;
    for (const auto& [name, value] : query)
    {
        parameters[AzureSharedKeyLocal::Lower(name)].push_back(value);
    }
    std::string text = "/" + accountName + encodedPath;
    for (auto& [name, values] : parameters)
    {
        std::sort(values.begin(), values.end());
        text += "\n" + name + ":";
        for (std::size_t i = 0; i < values.size(); ++i)
        {
            text += (i == 0 ? "" : ",") + values[i];
        }
    }
    return text;
}

std::string SharedKeyStringToSign(const std::string& accountName, const AzureSignedRequest& request)
{
    static const char* const standardHeaders[] = {"content-encoding",
                                                  "content-language",
                                                  "content-length",
                                                  "content-md5",
                                                  "content-type",
                                                  "date",
                                                  "if-modified-since",
                                                  "if-match",
                                                  "if-none-match",
                                                  "if-unmodified-since",
                                                  "range"};
    std::string text = request.method + "\n";
    for (const char* name : standardHeaders)
    {
        std::string value = AzureSharedKeyLocal::HeaderValue(request.headers, name);
        if (std::string_view(name) == "content-length" && value == "0")
        {
            value.clear();
        }
        text += value + "\n";
    }
    text += CanonicalizedHeaders(request.headers);
    text += CanonicalizedResource(accountName, request.encodedPath, request.query);
    return text;
}

AzureSharedKey::AzureSharedKey(std::string accountName, const std::string& base64Key)
    : m_accountName(std::move(accountName))
{
    try
    {
        m_key = Base64Decode<SecureString>(base64Key);
    }
    catch (const std::exception&)
    {
        // The decoder's text may quote the key.
        THROW_EXCEPTION(InvalidArgumentException("The Azure account key is not valid Base64"));
    }
    if (m_key.empty())
    {
        THROW_EXCEPTION(InvalidArgumentException("The Azure account key is empty"));
    }
}

std::string AzureSharedKey::Sign(const std::string& stringToSign) const
{
    return Base64EncodeSingleLine(
        HmacSha256(std::string_view(m_key.data(), m_key.size()), stringToSign));
}

std::string AzureSharedKey::Authorization(const AzureSignedRequest& request) const
{
    return "SharedKey " + m_accountName + ":" + Sign(SharedKeyStringToSign(m_accountName, request));
}

std::string AzureSharedKey::AccountSas(const AzureAccountSasPolicy& policy) const
{
    static const std::string version = "2018-03-28";
    const std::string expiry = AzureSharedKeyLocal::IsoSeconds(policy.expiry);
    // No start time and no IP range: their lines stay empty.
    const std::string stringToSign = m_accountName + "\n" + policy.permissions + "\n" +
                                     policy.services + "\n" + policy.resourceTypes + "\n" + "\n" +
                                     expiry + "\n" + "\n" + policy.protocols + "\n" + version +
                                     "\n";
    return "sv=" + version + "&ss=" + policy.services + "&srt=" + policy.resourceTypes +
           "&sp=" + policy.permissions + "&se=" + UriEncode(expiry, false) +
           "&spr=" + UriEncode(policy.protocols, false) +
           "&sig=" + UriEncode(Sign(stringToSign), false);
}

std::string Rfc1123Date(std::chrono::system_clock::time_point time)
{
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    std::tm parts{};
    ::gmtime_r(&seconds, &parts);
    static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char text[40];
    std::snprintf(text, sizeof(text), "%s, %02d %s %04d %02d:%02d:%02d GMT", days[parts.tm_wday],
                  parts.tm_mday, months[parts.tm_mon], parts.tm_year + 1900, parts.tm_hour,
                  parts.tm_min, parts.tm_sec);
    return text;
}
