#include "ObjectStore/AzureStore/AzureException.h"

AzureException::AzureException(const AzureRequestFailure& failure)
    : ObjectStoreException("AzureException", true)
    , ErrorCode(failure.errorCode)
    , Details(failure.errorMessage)
    , HttpStatusCode(failure.statusCode)
{
    if (!Details.empty())
    {
        Details += "; ";
    }
    Details += failure.text;
    Details += "; http error code: " + std::to_string(HttpStatusCode);
    if (failure.transport)
    {
        const std::error_code code(failure.transport->errorNumber, std::generic_category());
        Details += "; inner code: " + std::to_string(code.value());
        Details += "; error category: " + std::string(code.category().name());
        Details += "; additional details: " + code.message();
        Details += "; response present: ";
        Details += failure.transport->responsePresent ? "1" : "0";
        InnerErrorCondition = code.default_error_condition();
    }
}
