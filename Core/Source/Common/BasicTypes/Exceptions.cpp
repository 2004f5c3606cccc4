#include "Common/BasicTypes/Exceptions.h"

#include <Poco/Net/HTTPResponse.h>

#include <algorithm>
#include <cctype>
#include <string_view>

#define ZT_DEFINE_COMMON_WRAPPER(E) template class ExceptionWrapper<E>;
ZT_FOR_EACH_COMMON_EXCEPTION(ZT_DEFINE_COMMON_WRAPPER)
#undef ZT_DEFINE_COMMON_WRAPPER

InvalidStateWithErrorException::InvalidStateWithErrorException(
    const std::string& message, std::shared_ptr<const ResponseMessage> response)
    : InvalidStateException(message)
    , response(std::move(response))
{}

ClientVersionException::ClientVersionException(const ExecutableVersion::SemVer& serverVersion,
                                               const ExecutableVersion::SemVer& clientVersion,
                                               const std::string& message)
    : std::runtime_error(message.empty() ? "Incompatible client version." : message)
    , serverVersion(serverVersion)
    , clientVersion(clientVersion)
{}

namespace {

// Bytes of the body that the message keeps: enough for a service's error text.
constexpr std::size_t bodyCut = 256;

std::string Lower(std::string_view text)
{
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
}

// The length of the JSON web token at `position` (a run of at least 20 base64url characters and
// dots from "eyJ" on), 0 when none starts there.
std::size_t TokenLengthAt(std::string_view text, std::size_t position)
{
    constexpr std::size_t minimum = 20;
    if (text.substr(position, 3) != "eyJ")
    {
        return 0;
    }
    std::size_t end = position;
    while (end < text.size() && (std::isalnum(static_cast<unsigned char>(text[end])) != 0 ||
                                 text[end] == '-' || text[end] == '_' || text[end] == '.'))
    {
        ++end;
    }
    return end - position >= minimum ? end - position : 0;
}

bool HoldsToken(std::string_view text)
{
    for (std::size_t position = text.find("eyJ"); position != std::string_view::npos;
         position = text.find("eyJ", position + 1))
    {
        if (TokenLengthAt(text, position) != 0)
        {
            return true;
        }
    }
    return false;
}

// Headers that carry credentials or session state: never written into a message or a log.
bool IsSecretHeader(std::string_view name, std::string_view value)
{
    const std::string lowerName = Lower(name);
    for (const char* word : {"authorization", "cookie", "token", "secret", "signature",
                             "credential", "password", "security", "session", "key", "auth"})
    {
        if (lowerName.find(word) != std::string::npos)
        {
            return true;
        }
    }
    const std::string lowerValue = Lower(value.substr(0, 7));
    return lowerValue.starts_with("bearer ") || lowerValue.starts_with("basic ") ||
           HoldsToken(value);
}

// The body's first bytes with every token in them withheld.
std::string CutBody(const std::string& body)
{
    std::string text;
    std::size_t position = 0;
    while (position < std::min(body.size(), bodyCut))
    {
        if (const std::size_t token = TokenLengthAt(body, position); token != 0)
        {
            text += "<token>";
            position += token;
            continue;
        }
        text += body[position++];
    }
    if (position < body.size())
    {
        text += "... (" + std::to_string(body.size()) + " bytes)";
    }
    return text;
}

} // namespace

// The text keeps what tells the failure apart (status, reason, the service's error text) and
// leaves out whatever could let a reader of a log act as the user: credentials and cookies among
// the headers, tokens in the body and the query of the URL (signed URLs carry their signature
// there).
std::string FormatHttpFailure(const HttpFailure& response)
{
    std::string text = "HTTP failure:\n    Request:\n        URL: ";
    const std::size_t query = response.url.find('?');
    text += response.url.substr(0, query);
    if (query != std::string::npos)
    {
        text += "?<query withheld>";
    }
    text += "\n        Method: ";
    text += response.method;
    text += "\n    Response:\n        Code: ";
    text += std::to_string(response.code);
    text += ' ';
    text += Poco::Net::HTTPResponse::getReasonForStatus(
        static_cast<Poco::Net::HTTPResponse::HTTPStatus>(response.code));
    text += "\n        Headers: ";
    for (const auto& [name, value] : response.headers)
    {
        if (IsSecretHeader(name, value))
        {
            continue;
        }
        text += name;
        text += ':';
        text += value;
        text += ';';
    }
    text += "\n        Body: ";
    text += CutBody(response.body);
    return text;
}

HttpException::HttpException(HttpFailure response)
    : std::runtime_error(FormatHttpFailure(response))
    , response(std::move(response))
{}

HttpException::HttpException(std::string url, std::string method, int32_t code, Headers headers,
                             std::string body)
    : HttpException(
          HttpFailure{std::move(url), std::move(method), code, std::move(headers), std::move(body)})
{}
