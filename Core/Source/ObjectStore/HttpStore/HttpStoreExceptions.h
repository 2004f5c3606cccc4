#pragma once

#include "ObjectStore/Common/ObjectStoreExceptions.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// The base of the failures of the store that reads objects through HTTP(S) URLs.
class HttpStoreException : public ObjectStoreException
{
public:
    using ObjectStoreException::ObjectStoreException;
};

// An HTTP answer whose status is not a success. what() is the report:
//     HTTP failure:
//         Request:
//             URL: <url up to its first '?'>
//             Method: <method>
//         Response:
//             Code: <code>
//             Body: <the body's first 256 characters, then "... (truncated)" when longer>
// each line ending in a line feed but the last. Retriable for 408, 429 and 500 to 599. The URL is
// kept up to its first '?' in the fields as well: a presigned URL's query holds its signature.
class HttpStoreClientException : public HttpStoreException
{
public:
    HttpStoreClientException(const std::string& url, const std::string& method, std::uint32_t code,
                             std::vector<std::pair<std::string, std::string>> headers,
                             std::string body, std::string details);

    std::string url;
    std::string method;
    std::uint32_t code;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::string details;
};

// A presigned URL is past its expiry; retrying the same URL cannot succeed.
class ExpiredPresignedUrlException : public HttpStoreException
{
public:
    ExpiredPresignedUrlException()
        : HttpStoreException("Access Denied - Request has expired", false)
    {}
};

// The bytes read do not carry the checksum the caller expected; retrying cannot help.
class HttpStoreInvalidChecksumException : public HttpStoreException
{
public:
    HttpStoreInvalidChecksumException()
        : HttpStoreException("Failed to get checksum", false)
    {}
    HttpStoreInvalidChecksumException(const std::string& expected, const std::string& actual)
        : HttpStoreException("Expected checksum " + expected + " , actual checksum: " + actual,
                             false)
    {}
};
