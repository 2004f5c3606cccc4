/*
 * Computes the report text and the retry flag that the status exception passes to its base class,
 * both from the constructor's arguments.
 */
#include "ObjectStore/HttpStore/HttpStoreExceptions.h"

#include "ObjectStore/Common/HttpClientRequest.h"

#include <sstream>

namespace HttpStoreExceptionsLocal {

constexpr std::size_t shownBodyLength = 256;

std::string Report(const std::string& url, const std::string& method, std::uint32_t code,
                   const std::string& body)
{
    std::ostringstream text;
    text << "HTTP failure:\n"
         << "    Request:\n"
         << "        URL: " << StripUrlQuery(url) << "\n"
         << "        Method: " << method << "\n"
         << "    Response:\n"
         << "        Code: " << code << "\n"
         << "        Body: " << body.substr(0, shownBodyLength);
    // A body of exactly 256 characters is shown whole and unmarked; one of 257 loses its last
    // character and gets the mark.
    if (body.size() > shownBodyLength)
    {
        text << "... (truncated)";
    }
    return text.str();
}

bool IsRetriableStatus(std::uint32_t code)
{
    return code == 408 || code == 429 || (code >= 500 && code <= 599);
}

} // namespace HttpStoreExceptionsLocal

// The base is built before the fields, so Report reads the body before it is moved into its field.
// Report cuts the URL itself, which keeps the query out of what() too.
HttpStoreClientException::HttpStoreClientException(
    const std::string& url, const std::string& method, std::uint32_t code,
    std::vector<std::pair<std::string, std::string>> headers, std::string body, std::string details)
    : HttpStoreException(HttpStoreExceptionsLocal::Report(url, method, code, body),
                         HttpStoreExceptionsLocal::IsRetriableStatus(code))
    , url(StripUrlQuery(url))
    , method(method)
    , code(code)
    , headers(std::move(headers))
    , body(std::move(body))
    , details(std::move(details))
{}
