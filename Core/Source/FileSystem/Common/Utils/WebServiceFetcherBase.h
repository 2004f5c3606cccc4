#pragma once

#include "FileSystem/Common/Utils/FetchParams.h"

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>

#include <string>

// Served by the web-service fetcher ("WebServiceFetcherActor"): every HTTP(S) request with a
// JSON body that the client sends to the web service. Each request carries the fixed headers, a
// fresh trace id ("X-Trace-Id") and the token and certificate of its FetchParams, and goes
// through the configured proxies with fail-over. A failed request is logged once with its trace
// id; 400, 401 and 404 replies become HttpErrorException, UnauthorizedException and
// ResourceNotFoundException, other statuses HttpException; connection failures propagate as
// they are.
class WebServiceFetcherBase
{
public:
    virtual ~WebServiceFetcherBase() = default;

    // Sets the base URL; trailing slashes of its path are dropped. A URL whose scheme is not
    // "https" is accepted only for the hosts 127.0.0.1, ::1 and localhost, so that no bearer
    // token crosses plain HTTP to another machine: any other throws InvalidArgumentException and
    // leaves the base URL as it was. An empty text unsets it.
    virtual void SetUrl(const std::string& url) = 0;

    // The base URL, empty when none is set.
    virtual std::string GetUrl() const = 0;

    // The reply as a JSON object. Throws WebServiceNotAvailableException when no URL is set, and
    // the JSON library's exception when the reply is not an object (a 202 or 204 among them).
    virtual Poco::JSON::Object::Ptr Fetch(const FetchParams& params) const = 0;

    // The reply as a JSON array; throws as Fetch.
    virtual Poco::JSON::Array::Ptr FetchArray(const FetchParams& params) const = 0;

    // Succeeds on any 2xx reply whose body is empty or JSON; throws as Fetch otherwise.
    virtual void FetchNoContent(const FetchParams& params) const = 0;
};
