#pragma once

#include "ObjectStore/Common/Http/HttpRequest.h"
#include "ObjectStore/Common/Http/HttpResponse.h"
#include "ObjectStore/S3Store/S3Error.h"

#include <cstdint>
#include <memory>

// One exchange of the HTTP object accessor: the request as sent and its outcome. A client-side
// error is a failure of the HTTP layer itself (no connection, a time-out, an aborted or cut
// transfer); its status code then is -1, the value of a request that was not made.
struct HttpResult
{
    std::shared_ptr<const HttpRequest> request;
    std::shared_ptr<HttpResponse> response;

    bool HasClientError() const;
    // The kind of the client-side error: REQUEST_TIMEOUT for a time-out, 102 (user cancelled)
    // for a transfer stopped on purpose, NETWORK_CONNECTION for every other failure.
    S3ErrorType GetClientErrorType() const;
    // The response's status; -1 with a client-side error or when no response arrived.
    std::int32_t GetStatusCode() const;
    // No client-side error and a status of 200 to 299.
    bool IsSuccess() const;
};

// The value of the client-side error type of a transfer stopped on purpose.
inline constexpr S3ErrorType userCancelledErrorType = static_cast<S3ErrorType>(102);
