#pragma once

#include "ObjectStore/Common/ObjectStoreExceptions.h"
#include "ObjectStore/S3Store/S3Error.h"

// An S3 failure that leaves the request layer: retriable, its text the error's message. An
// UNKNOWN error named "slowdown" in any letter case is kept as SLOW_DOWN "SlowDown", retryable,
// with no host, request id or headers and HTTP code -1.
class S3StoreException : public ObjectStoreException
{
public:
    explicit S3StoreException(const S3Error& error);

    const S3Error& GetError() const { return m_error; }

private:
    S3Error m_error;
};
