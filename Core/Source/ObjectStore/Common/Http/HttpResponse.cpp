#include "ObjectStore/Common/Http/HttpResponse.h"

#include <strings.h>

#include <charconv>

const char* HttpMethodName(HttpMethod method)
{
    switch (method)
    {
    case HttpMethod::Get:
        return "GET";
    case HttpMethod::Head:
        return "HEAD";
    case HttpMethod::Put:
        return "PUT";
    case HttpMethod::Post:
        return "POST";
    case HttpMethod::Delete:
        return "DELETE";
    }
    return "GET";
}

std::optional<std::string> HttpResponse::Header(const std::string& name) const
{
    for (const auto& [key, value] : headers)
    {
        if (key.size() == name.size() && ::strncasecmp(key.data(), name.data(), key.size()) == 0)
        {
            return value;
        }
    }
    return std::nullopt;
}

std::optional<std::uint64_t> HttpResponse::ContentLength() const
{
    const auto text = Header("content-length");
    if (!text || text->empty())
    {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
    if (error != std::errc() || end != text->data() + text->size())
    {
        return std::nullopt;
    }
    return value;
}

const char* HttpTransportErrorName(HttpTransportError error)
{
    switch (error)
    {
    case HttpTransportError::None:
        return "None";
    case HttpTransportError::Stopped:
        return "Stopped";
    case HttpTransportError::Timeout:
        return "Timeout";
    case HttpTransportError::Connect:
        return "Connect";
    case HttpTransportError::Proxy:
        return "Proxy";
    case HttpTransportError::Tls:
        return "Tls";
    case HttpTransportError::BodyOverflow:
        return "BodyOverflow";
    case HttpTransportError::Other:
        return "Other";
    }
    return "Other";
}
