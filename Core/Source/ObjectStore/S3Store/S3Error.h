#pragma once

// An S3 failure as the request layer reports it: the error type, the service's exception name
// ("Code" of the XML error body), its message, and what the answer carried. Built from one
// answer by one table (S3ErrorFromResponse): the XML "Code" first, the status for answers
// without a body, transport failures as NETWORK_CONNECTION.

#include "ObjectStore/Common/Http/HttpResponse.h"

#include <cstdint>
#include <map>
#include <string>

enum class S3ErrorType : int
{
    INCOMPLETE_SIGNATURE = 0,
    INTERNAL_FAILURE = 1,
    INVALID_ACTION = 2,
    INVALID_CLIENT_TOKEN_ID = 3,
    INVALID_PARAMETER_COMBINATION = 4,
    INVALID_QUERY_PARAMETER = 5,
    INVALID_PARAMETER_VALUE = 6,
    MISSING_ACTION = 7,
    MISSING_AUTHENTICATION_TOKEN = 8,
    MISSING_PARAMETER = 9,
    OPT_IN_REQUIRED = 10,
    REQUEST_EXPIRED = 11,
    SERVICE_UNAVAILABLE = 12,
    THROTTLING = 13,
    VALIDATION = 14,
    ACCESS_DENIED = 15,
    RESOURCE_NOT_FOUND = 16,
    UNRECOGNIZED_CLIENT = 17,
    MALFORMED_QUERY_STRING = 18,
    SLOW_DOWN = 19,
    REQUEST_TIME_TOO_SKEWED = 20,
    INVALID_SIGNATURE = 21,
    SIGNATURE_DOES_NOT_MATCH = 22,
    INVALID_ACCESS_KEY_ID = 23,
    REQUEST_TIMEOUT = 24,
    NETWORK_CONNECTION = 99,
    UNKNOWN = 100,
    BUCKET_ALREADY_EXISTS = 129,
    BUCKET_ALREADY_OWNED_BY_YOU = 130,
    INVALID_OBJECT_STATE = 131,
    NO_SUCH_BUCKET = 132,
    NO_SUCH_KEY = 133,
    NO_SUCH_UPLOAD = 134,
    OBJECT_ALREADY_IN_ACTIVE_TIER = 135,
    OBJECT_NOT_IN_ACTIVE_TIER = 136,
};

struct S3Error
{
    S3ErrorType type = S3ErrorType::UNKNOWN;
    std::string exceptionName;
    std::string message;
    std::string remoteHost;
    std::string requestId;
    // Names lower-cased, so that the report lists them in one order whatever the server's case.
    std::map<std::string, std::string> responseHeaders;
    // -1 when no answer arrived.
    std::int32_t httpCode = -1;
    // Whether the same request may succeed later (throttling, server and transport failures).
    bool retryable = false;
    // The error body as received (at most 64 KiB).
    std::string payload;
};

// The type's name, "(", its value and ")": "NO_SUCH_KEY(133)"; "(128)" for a value without name.
std::string S3ErrorTypeToString(S3ErrorType type);

// The type of an S3 error code ("NoSuchKey" gives NO_SUCH_KEY); UNKNOWN for others.
S3ErrorType S3ErrorTypeFromCode(const std::string& code);

// The error of an answer with status 300 or more: from its XML body's Code, Message and
// RequestId (parsed without network access, DTD or entity substitution); a body-less (or
// unparsable) answer by its status (403 ACCESS_DENIED, 404 RESOURCE_NOT_FOUND, 408
// REQUEST_TIMEOUT, 429 THROTTLING, 500 INTERNAL_FAILURE, 503 SERVICE_UNAVAILABLE, others
// UNKNOWN) with the message "No response body.".
S3Error S3ErrorFromResponse(const HttpResponse& response);

// A transport failure or an unusable answer: NETWORK_CONNECTION, retryable, with the message.
S3Error S3NetworkError(const std::string& message);
