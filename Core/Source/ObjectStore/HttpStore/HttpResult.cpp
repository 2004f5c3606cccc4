/*
 * Classifies one exchange from its response pointer, transport error and status, with
 * HasClientError tested first so that the status is never read from a missing response.
 */
#include "ObjectStore/HttpStore/HttpResult.h"

bool HttpResult::HasClientError() const
{
    return !response || response->transportError != HttpTransportError::None ||
           response->statusCode <= 0;
}

S3ErrorType HttpResult::GetClientErrorType() const
{
    if (!response)
    {
        return S3ErrorType::NETWORK_CONNECTION;
    }
    switch (response->transportError)
    {
    case HttpTransportError::Timeout:
        return S3ErrorType::REQUEST_TIMEOUT;
    case HttpTransportError::Stopped:
        return userCancelledErrorType;
    default:
        return S3ErrorType::NETWORK_CONNECTION;
    }
}

std::int32_t HttpResult::GetStatusCode() const
{
    return HasClientError() ? -1 : response->statusCode;
}

bool HttpResult::IsSuccess() const
{
    const std::int32_t status = GetStatusCode();
    // The -1 of a client-side error lies outside this range, so it needs no test of its own.
    return status >= 200 && status <= 299;
}
