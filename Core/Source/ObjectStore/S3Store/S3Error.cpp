/*
 * Turns a failed S3 answer, or a transport failure, into one S3Error that callers can act on. For
 * an answer, the XML body yields a code, the code table yields the type, and the HTTP status
 * stands in when the body gives no code. The type and the status together then decide whether the
 * error is retryable. The tables are constant and the functions keep no state, so no order of
 * calls is needed.
 */
#include "ObjectStore/S3Store/S3Error.h"

#include "ObjectStore/S3Store/S3Xml.h"

#include <algorithm>
#include <cctype>
#include <utility>

namespace S3ErrorLocal {

struct Name
{
    S3ErrorType type;
    const char* text;
};

// One row per enumerator of S3ErrorType. The order of the rows does not matter, since the lookup
// compares types. A type added to the enum without a row here still prints, but only as its number
// in parentheses.
const Name typeNames[] = {
    {S3ErrorType::INCOMPLETE_SIGNATURE, "INCOMPLETE_SIGNATURE"},
    {S3ErrorType::INTERNAL_FAILURE, "INTERNAL_FAILURE"},
    {S3ErrorType::INVALID_ACTION, "INVALID_ACTION"},
    {S3ErrorType::INVALID_CLIENT_TOKEN_ID, "INVALID_CLIENT_TOKEN_ID"},
    {S3ErrorType::INVALID_PARAMETER_COMBINATION, "INVALID_PARAMETER_COMBINATION"},
    {S3ErrorType::INVALID_QUERY_PARAMETER, "INVALID_QUERY_PARAMETER"},
    {S3ErrorType::INVALID_PARAMETER_VALUE, "INVALID_PARAMETER_VALUE"},
    {S3ErrorType::MISSING_ACTION, "MISSING_ACTION"},
    {S3ErrorType::MISSING_AUTHENTICATION_TOKEN, "MISSING_AUTHENTICATION_TOKEN"},
    {S3ErrorType::MISSING_PARAMETER, "MISSING_PARAMETER"},
    {S3ErrorType::OPT_IN_REQUIRED, "OPT_IN_REQUIRED"},
    {S3ErrorType::REQUEST_EXPIRED, "REQUEST_EXPIRED"},
    {S3ErrorType::SERVICE_UNAVAILABLE, "SERVICE_UNAVAILABLE"},
    {S3ErrorType::THROTTLING, "THROTTLING"},
    {S3ErrorType::VALIDATION, "VALIDATION"},
    {S3ErrorType::ACCESS_DENIED, "ACCESS_DENIED"},
    {S3ErrorType::RESOURCE_NOT_FOUND, "RESOURCE_NOT_FOUND"},
    {S3ErrorType::UNRECOGNIZED_CLIENT, "UNRECOGNIZED_CLIENT"},
    {S3ErrorType::MALFORMED_QUERY_STRING, "MALFORMED_QUERY_STRING"},
    {S3ErrorType::SLOW_DOWN, "SLOW_DOWN"},
    {S3ErrorType::REQUEST_TIME_TOO_SKEWED, "REQUEST_TIME_TOO_SKEWED"},
    {S3ErrorType::INVALID_SIGNATURE, "INVALID_SIGNATURE"},
    {S3ErrorType::SIGNATURE_DOES_NOT_MATCH, "SIGNATURE_DOES_NOT_MATCH"},
    {S3ErrorType::INVALID_ACCESS_KEY_ID, "INVALID_ACCESS_KEY_ID"},
    {S3ErrorType::REQUEST_TIMEOUT, "REQUEST_TIMEOUT"},
    {S3ErrorType::NETWORK_CONNECTION, "NETWORK_CONNECTION"},
    {S3ErrorType::UNKNOWN, "UNKNOWN"},
    {S3ErrorType::BUCKET_ALREADY_EXISTS, "BUCKET_ALREADY_EXISTS"},
    {S3ErrorType::BUCKET_ALREADY_OWNED_BY_YOU, "BUCKET_ALREADY_OWNED_BY_YOU"},
    {S3ErrorType::INVALID_OBJECT_STATE, "INVALID_OBJECT_STATE"},
    {S3ErrorType::NO_SUCH_BUCKET, "NO_SUCH_BUCKET"},
    {S3ErrorType::NO_SUCH_KEY, "NO_SUCH_KEY"},
    {S3ErrorType::NO_SUCH_UPLOAD, "NO_SUCH_UPLOAD"},
    {S3ErrorType::OBJECT_ALREADY_IN_ACTIVE_TIER, "OBJECT_ALREADY_IN_ACTIVE_TIER"},
    {S3ErrorType::OBJECT_NOT_IN_ACTIVE_TIER, "OBJECT_NOT_IN_ACTIVE_TIER"},
};

// The service's error codes (as S3 and the compatible services spell them) by type.
const std::pair<const char*, S3ErrorType> codes[] = {
    {"IncompleteSignature", S3ErrorType::INCOMPLETE_SIGNATURE},
    {"InternalFailure", S3ErrorType::INTERNAL_FAILURE},
    {"InternalError", S3ErrorType::INTERNAL_FAILURE},
    {"InvalidAction", S3ErrorType::INVALID_ACTION},
    {"InvalidClientTokenId", S3ErrorType::INVALID_CLIENT_TOKEN_ID},
    {"InvalidParameterCombination", S3ErrorType::INVALID_PARAMETER_COMBINATION},
    {"InvalidQueryParameter", S3ErrorType::INVALID_QUERY_PARAMETER},
    {"InvalidParameterValue", S3ErrorType::INVALID_PARAMETER_VALUE},
    {"MissingAction", S3ErrorType::MISSING_ACTION},
    {"MissingAuthenticationToken", S3ErrorType::MISSING_AUTHENTICATION_TOKEN},
    {"MissingParameter", S3ErrorType::MISSING_PARAMETER},
    {"OptInRequired", S3ErrorType::OPT_IN_REQUIRED},
    {"RequestExpired", S3ErrorType::REQUEST_EXPIRED},
    {"ServiceUnavailable", S3ErrorType::SERVICE_UNAVAILABLE},
    {"Throttling", S3ErrorType::THROTTLING},
    {"ThrottlingException", S3ErrorType::THROTTLING},
    {"ValidationError", S3ErrorType::VALIDATION},
    {"AccessDenied", S3ErrorType::ACCESS_DENIED},
    {"ResourceNotFound", S3ErrorType::RESOURCE_NOT_FOUND},
    {"UnrecognizedClient", S3ErrorType::UNRECOGNIZED_CLIENT},
    {"MalformedQueryString", S3ErrorType::MALFORMED_QUERY_STRING},
    {"SlowDown", S3ErrorType::SLOW_DOWN},
    {"RequestTimeTooSkewed", S3ErrorType::REQUEST_TIME_TOO_SKEWED},
    {"InvalidSignature", S3ErrorType::INVALID_SIGNATURE},
    {"SignatureDoesNotMatch", S3ErrorType::SIGNATURE_DOES_NOT_MATCH},
    {"InvalidAccessKeyId", S3ErrorType::INVALID_ACCESS_KEY_ID},
    {"RequestTimeout", S3ErrorType::REQUEST_TIMEOUT},
    {"BucketAlreadyExists", S3ErrorType::BUCKET_ALREADY_EXISTS},
    {"BucketAlreadyOwnedByYou", S3ErrorType::BUCKET_ALREADY_OWNED_BY_YOU},
    {"InvalidObjectState", S3ErrorType::INVALID_OBJECT_STATE},
    {"NoSuchBucket", S3ErrorType::NO_SUCH_BUCKET},
    {"NoSuchKey", S3ErrorType::NO_SUCH_KEY},
    {"NoSuchUpload", S3ErrorType::NO_SUCH_UPLOAD},
    {"ObjectAlreadyInActiveTierError", S3ErrorType::OBJECT_ALREADY_IN_ACTIVE_TIER},
    {"ObjectNotInActiveTierError", S3ErrorType::OBJECT_NOT_IN_ACTIVE_TIER},
};

// Consulted only when the body gave no code, as with the answer to a HEAD, which has no body under
// HTTP. A missing key then shows as RESOURCE_NOT_FOUND and not as NO_SUCH_KEY, so code that tests
// for a missing object has to allow for both.
S3ErrorType TypeFromStatus(std::int32_t status)
{
    switch (status)
    {
    case 403:
        return S3ErrorType::ACCESS_DENIED;
    case 404:
        return S3ErrorType::RESOURCE_NOT_FOUND;
    case 408:
        return S3ErrorType::REQUEST_TIMEOUT;
    case 429:
        return S3ErrorType::THROTTLING;
    case 500:
        return S3ErrorType::INTERNAL_FAILURE;
    case 503:
        return S3ErrorType::SERVICE_UNAVAILABLE;
    default:
        return S3ErrorType::UNKNOWN;
    }
}

// The type is judged first, so a listed type is retryable whatever its status:
// REQUEST_TIME_TOO_SKEWED is, even with a 403. Other types fall back to the status: a 502 without
// a code is UNKNOWN yet retryable, while a 404 with NO_SUCH_KEY is not.
bool IsRetryable(S3ErrorType type, std::int32_t status)
{
    switch (type)
    {
    case S3ErrorType::INTERNAL_FAILURE:
    case S3ErrorType::SERVICE_UNAVAILABLE:
    case S3ErrorType::THROTTLING:
    case S3ErrorType::SLOW_DOWN:
    case S3ErrorType::REQUEST_TIMEOUT:
    case S3ErrorType::REQUEST_TIME_TOO_SKEWED:
    case S3ErrorType::NETWORK_CONNECTION:
        return true;
    default:
        return status == 429 || (status >= 500 && status <= 599);
    }
}

std::string Lower(std::string text)
{
    // The parameter must be unsigned char: std::tolower is undefined for negative values other
    // than EOF, which a plain char can hold for bytes above 127.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

} // namespace S3ErrorLocal

std::string S3ErrorTypeToString(S3ErrorType type)
{
    std::string name;
    for (const auto& entry : S3ErrorLocal::typeNames)
    {
        if (entry.type == type)
        {
            name = entry.text;
            break;
        }
    }
    return name + "(" + std::to_string(static_cast<int>(type)) + ")";
}

S3ErrorType S3ErrorTypeFromCode(const std::string& code)
{
    for (const auto& [text, type] : S3ErrorLocal::codes)
    {
        // Compares the text, not the pointers, because `code` is a std::string. The match is
        // case-sensitive: "nosuchkey" gives UNKNOWN.
        if (code == text)
        {
            return type;
        }
    }
    return S3ErrorType::UNKNOWN;
}

// The caller must already know that the answer is a failure. The status is not checked here, so a
// 200 with an empty body would come back as an UNKNOWN error.
S3Error S3ErrorFromResponse(const HttpResponse& response)
{
    S3Error error;
    error.httpCode = response.statusCode;
    error.payload = response.errorBody;
    for (const auto& [name, value] : response.headers)
    {
        // emplace keeps the first value when a header repeats or when two names differ only in
        // case.
        error.responseHeaders.emplace(S3ErrorLocal::Lower(name), value);
    }
    if (const auto requestId = response.Header("x-amz-request-id"))
    {
        error.requestId = *requestId;
    }
    const auto document = S3XmlDocument::Parse(response.errorBody);
    const auto code = document ? document->RootChildText("Code") : std::nullopt;
    // `code` can hold a value only when `document` does, so this branch may dereference `document`
    // without a check of its own.
    if (code && !code->empty())
    {
        error.exceptionName = *code;
        error.type = S3ErrorTypeFromCode(*code);
        error.message = document->RootChildText("Message").value_or("");
        if (const auto requestId = document->RootChildText("RequestId"))
        {
            // The body's id replaces the one from the header, which remains the fallback for
            // answers whose body has none.
            error.requestId = *requestId;
        }
    }
    else
    {
        // Reached with an empty body, one that does not parse, and XML without a Code, such as a
        // proxy's error page. exceptionName stays empty, and the text received can still be read
        // in payload.
        error.type = S3ErrorLocal::TypeFromStatus(response.statusCode);
        error.message = "No response body.";
    }
    // Has to follow both branches, because it reads the type they set.
    error.retryable = S3ErrorLocal::IsRetryable(error.type, response.statusCode);
    return error;
}

S3Error S3NetworkError(const std::string& message)
{
    // httpCode stays at -1 even when an answer did arrive but could not be used, so only the
    // message tells that case from a broken connection.
    S3Error error;
    error.type = S3ErrorType::NETWORK_CONNECTION;
    error.message = message;
    error.retryable = true;
    return error;
}
