#pragma once

// Turns a failed exchange of the HTTP object accessor into the HTTP store's exception: an
// expired presigned URL (recognised from the S3-style XML error body) gives
// ExpiredPresignedUrlException, every other failure an HttpStoreClientException carrying the URL
// (up to its first '?'), the method, the status (503 when no answer came, so that transport
// failures are retried), the headers, a short error text and the body's error code.

#include "ObjectStore/HttpStore/HttpResult.h"
#include "ObjectStore/S3Store/S3Error.h"

#include <cstdint>
#include <string>

class S3HttpErrorHandler
{
public:
    // Always throws. The body is read as XML without network access, DTD or entities; a body
    // that is not an "Error" document leaves the code empty.
    [[noreturn]] void operator()(const HttpResult& result) const;
};

// The short text of a status: "" for 200 to 299, "Access denied" for 401 and 403, ..., "Request
// not made" for -1 and "Network error" for any status without its own text.
std::string HttpStatusErrorText(std::int32_t status);

// The short text of a client-side error type: "Request timeout", "User cancelled", ...,
// "Network error" for every type without its own text.
std::string ClientErrorText(S3ErrorType type);
