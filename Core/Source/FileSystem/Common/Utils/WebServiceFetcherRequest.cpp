// How the fetcher builds a request: the base URI, the request URI, the header lines and the
// trace id.

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/Utils/Base64.h"
#include "Common/Utils/LoopbackHost.h"
#include "Common/Utils/SecureRandom.h"
#include "Common/Utils/WipeMemory.h"
#include "FileSystem/Common/Utils/WebServiceFetcher.h"

#include <algorithm>
#include <array>

namespace WebServiceFetcherLocal {

// Trace ids are the Base64 text of this many random bytes: a multiple of 3, so no padding.
constexpr std::size_t TraceIdBytes = 27;

// The URI keeps its path decoded and encodes only "?" and "#" again: an encoded "/" in a
// caller's segment would reach the wire as a separator, and a dot segment could be resolved away
// by a server or proxy, either sending the bearer token to another path. Such a path is refused.
void CheckSegments(const std::string& path)
{
    std::size_t start = 0;
    while (start <= path.size())
    {
        const std::size_t end = std::min(path.find('/', start), path.size());
        std::string segment;
        Poco::URI::decode(path.substr(start, end - start), segment);
        if (segment.find('/') != std::string::npos || segment == "." || segment == "..")
        {
            THROW_EXCEPTION(InvalidArgumentException(
                "The web-service request path holds a segment that would change its route: " +
                path));
        }
        start = end + 1;
    }
}

} // namespace WebServiceFetcherLocal

Poco::URI WebServiceFetcher::MakeBaseUri(const std::string& url)
{
    if (url.empty())
    {
        return {};
    }
    Poco::URI uri(url);
    std::string path = uri.getPath();
    if (path.ends_with('/'))
    {
        path.erase(path.find_last_not_of('/') + 1);
        uri.setPath(path);
    }
    return uri;
}

void WebServiceFetcher::CheckScheme(const Poco::URI& uri)
{
    // Every request carries the bearer token: over plain HTTP it may only stay on this machine
    // (the stand-ins of the tests).
    if (!uri.empty() && uri.getScheme() != "https" && !IsLoopbackHostName(uri.getHost()))
    {
        THROW_EXCEPTION(InvalidArgumentException(
            "The web-service URL must use https unless its host is 127.0.0.1, ::1 or localhost: " +
            uri.toString()));
    }
}

Poco::URI WebServiceFetcher::PrepareUri(const Poco::URI& base, const std::string& path,
                                        const std::optional<Poco::URI::QueryParameters>& query)
{
    if (base.empty())
    {
        THROW_EXCEPTION(WebServiceNotAvailableException(
            "Unable to fetch from web service as uri is unavailable"));
    }
    Poco::URI uri(base);
    if (query)
    {
        uri.setQueryParameters(*query);
    }
    WebServiceFetcherLocal::CheckSegments(path);
    uri.setPath(base.getPath() + "/" + path);
    return uri;
}

HttpFailure::Headers WebServiceFetcher::MakeRequestHeaders(const FetchParams& params,
                                                           const std::string& traceId)
{
    HttpFailure::Headers headers;
    // Room for every line at once: a growing vector would leave copies of the token behind.
    headers.reserve(6);
    headers.emplace_back("Content-Type", "application/json");
    headers.emplace_back("X-Trace-Id", traceId);
    headers.emplace_back("Zeltorane-Platform", "OSX");
    headers.emplace_back("Zeltorane-Application", "ZeltoDaemon");
    if (params.token)
    {
        // The caller wipes the line (WipeCredentialHeaders).
        headers.emplace_back("Authorization", MakeBearerValue(*params.token));
    }
    if (params.certificate)
    {
        headers.emplace_back("X-Certificate", Base64EncodeSingleLine(*params.certificate));
    }
    return headers;
}

std::string WebServiceFetcher::MakeBearerValue(std::string_view token)
{
    // Built in place: a concatenation would leave a temporary copy of the token unwiped.
    std::string value;
    value.reserve(7 + token.size());
    value.append("Bearer ").append(token);
    return value;
}

void WebServiceFetcher::WipeCredentialHeaders(HttpFailure::Headers& headers)
{
    for (auto& [name, value] : headers)
    {
        if (name == "Authorization")
        {
            WipeMemory(value);
        }
    }
}

std::string WebServiceFetcher::GenerateTraceId()
{
    std::array<char, WebServiceFetcherLocal::TraceIdBytes> bytes{};
    FillRandomBytes(bytes.data(), bytes.size());
    return Base64EncodeSingleLine(std::string_view(bytes.data(), bytes.size()));
}
