#pragma once

#include "ObjectStore/Common/ObjectStoreExceptions.h"

#include <string>

// The base of the failures of the store that reads objects through HTTP(S) URLs.
class HttpStoreException : public ObjectStoreException
{
public:
    using ObjectStoreException::ObjectStoreException;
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
