// How a failed request reaches the caller: one error line with its trace id, and the statuses
// that have an exception of their own.

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "FileSystem/Common/Utils/WebServiceFetcher.h"

#include <Poco/Exception.h>
#include <Poco/JSON/Parser.h>

std::string ExtractErrorMessage(const std::string& body)
{
    Poco::Dynamic::Var parsed;
    try
    {
        parsed = Poco::JSON::Parser().parse(body);
    }
    catch (const Poco::Exception&)
    {
        return body;
    }
    const auto object = parsed.type() == typeid(Poco::JSON::Object::Ptr)
                            ? parsed.extract<Poco::JSON::Object::Ptr>()
                            : Poco::JSON::Object::Ptr();
    const Poco::JSON::Array::Ptr errors = object ? object->getArray("errors") : nullptr;
    if (!errors || errors->size() == 0)
    {
        return body;
    }
    std::string message;
    for (std::size_t index = 0; index < errors->size(); ++index)
    {
        const Poco::JSON::Object::Ptr error = errors->getObject(static_cast<unsigned>(index));
        if (!error)
        {
            return body;
        }
        if (error->has("message"))
        {
            message += error->get("message").toString();
            message += '\n';
        }
    }
    return message;
}

void WebServiceFetcher::HandleHttpException(const HttpException& error, const FetchParams& params)
{
    switch (error.GetCode())
    {
    case 400:
        THROW_EXCEPTION(HttpErrorException(400, ExtractErrorMessage(error.GetBody())));
    case 401:
        THROW_EXCEPTION(UnauthorizedException(params.errorMessage.value_or(error.GetBody())));
    case 404:
        THROW_EXCEPTION(ResourceNotFoundException(params.errorMessage.value_or(error.GetBody())));
    default:
        return;
    }
}

template <typename Result>
Result WebServiceFetcher::ExecuteWithTraceId(
    const FetchParams& params,
    const std::function<Result(const FetchParams&, const std::string&)>& body) const
{
    const std::string traceId = GenerateTraceId();
    const Logger& logger = GetLogger();
    const auto prefix = [&] {
        return "Http request with traceId '" + traceId + "' to " + params.method + " " +
               params.path + " failed: ";
    };
    try
    {
        return body(params, traceId);
    }
    catch (const HttpException& error)
    {
        if (logger.IsEnabled(LogLevel::Error))
        {
            logger.Log(LogLevel::Error, prefix(), error.what());
        }
        HandleHttpException(error, params);
        throw;
    }
    catch (...)
    {
        if (logger.IsEnabled(LogLevel::Error))
        {
            logger.Log(LogLevel::Error, CurrentExceptionToString(prefix()));
        }
        throw;
    }
}

template Poco::JSON::Object::Ptr WebServiceFetcher::ExecuteWithTraceId(
    const FetchParams&,
    const std::function<Poco::JSON::Object::Ptr(const FetchParams&, const std::string&)>&) const;
template Poco::JSON::Array::Ptr WebServiceFetcher::ExecuteWithTraceId(
    const FetchParams&,
    const std::function<Poco::JSON::Array::Ptr(const FetchParams&, const std::string&)>&) const;
template void WebServiceFetcher::ExecuteWithTraceId(
    const FetchParams&, const std::function<void(const FetchParams&, const std::string&)>&) const;
