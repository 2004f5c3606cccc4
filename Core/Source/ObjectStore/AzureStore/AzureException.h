#pragma once

// The failure of one Azure request as the request layer reports it: the service's error code
// and message, the HTTP status, and for a transport failure the system's error number as an
// error condition (a reset connection is std::errc::connection_reset). Retriable; what() is the
// error code. Never carries a key, a signature or a token.

#include "ObjectStore/Common/ObjectStoreExceptions.h"

#include <cstdint>
#include <optional>
#include <string>
#include <system_error>

// What failed in one request, gathered from its answer before the exception is built.
struct AzureRequestFailure
{
    // The HTTP status; 0 when no answer arrived.
    std::uint32_t statusCode = 0;
    // The service's error code ("ContainerNotFound"); empty when the answer has none.
    std::string errorCode;
    // The service's error message; empty when the answer has none.
    std::string errorMessage;
    // The layer's own description of the failure.
    std::string text;
    // The transport failure under the request, when there was one.
    struct Transport
    {
        // The system's error number (errno); 0 when the transport gave none.
        int errorNumber = 0;
        bool responsePresent = false;
    };
    std::optional<Transport> transport;
};

class AzureException : public ObjectStoreException
{
public:
    explicit AzureException(const AzureRequestFailure& failure);

    const char* what() const noexcept override { return ErrorCode.c_str(); }

    std::string ErrorCode;
    // The message, the failure's text, "; http error code: <status>" and for a transport
    // failure "; inner code: ", "; error category: ", "; additional details: " and
    // "; response present: " 1 or 0.
    std::string Details;
    std::uint32_t HttpStatusCode = 0;
    std::optional<std::error_condition> InnerErrorCondition;
};
