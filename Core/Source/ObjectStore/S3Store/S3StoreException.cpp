/*
 * Turns an S3 error into the exception that carries it, first recasting a slow-down error that
 * arrived without a known type.
 */
#include "ObjectStore/S3Store/S3StoreException.h"

#include <strings.h>

namespace S3StoreExceptionLocal {

S3Error Normalised(const S3Error& error)
{
    // Both tests must hold: an error that already has a type keeps it, whatever its name.
    if (error.type == S3ErrorType::UNKNOWN &&
        ::strcasecmp(error.exceptionName.c_str(), "slowdown") == 0)
    {
        S3Error slowDown;
        slowDown.type = S3ErrorType::SLOW_DOWN;
        slowDown.exceptionName = "SlowDown";
        slowDown.message = error.message;
        slowDown.retryable = true;
        slowDown.httpCode = -1;
        return slowDown;
    }
    return error;
}

} // namespace S3StoreExceptionLocal

S3StoreException::S3StoreException(const S3Error& error)
    : ObjectStoreException(error.message, true)
    , m_error(S3StoreExceptionLocal::Normalised(error))
{}
