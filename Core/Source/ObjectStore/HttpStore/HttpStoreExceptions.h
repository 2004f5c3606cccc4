#pragma once

#include "ObjectStore/Common/ObjectStoreExceptions.h"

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
