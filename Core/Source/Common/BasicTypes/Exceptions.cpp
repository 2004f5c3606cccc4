#include "Common/BasicTypes/Exceptions.h"

namespace {

std::string BuildHttpMessage(const std::string& url, const std::string& method, int32_t code,
                             const HttpException::Headers& headers, const std::string& body)
{
    std::string text = "HTTP failure:\n    Request:\n        URL: ";
    text += url;
    text += "\n        Method: ";
    text += method;
    text += "\n    Response:\n        Code: ";
    text += std::to_string(code);
    text += "\n        Headers: ";
    for (const auto& [name, value] : headers)
    {
        text += name;
        text += ':';
        text += value;
        text += ';';
    }
    text += "\n        Body: ";
    text += body;
    return text;
}

} // namespace

HttpException::HttpException(std::string url, std::string method, int32_t code, Headers headers,
                             std::string body)
    : std::runtime_error(BuildHttpMessage(url, method, code, headers, body))
    , url(std::move(url))
    , method(std::move(method))
    , code(code)
    , headers(std::move(headers))
    , body(std::move(body))
{}
