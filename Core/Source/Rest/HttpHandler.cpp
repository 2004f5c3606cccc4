#include "Rest/HttpHandler.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"

void HttpHandler::Get(const std::string& path, const HttpHeaders& headers,
                      const HttpParameters& parameters, std::istream* body, std::ostream* reply)
{
    OnRequest(&HttpHandler::HttpGet, path, headers, parameters, body, reply);
}

void HttpHandler::Post(const std::string& path, const HttpHeaders& headers,
                       const HttpParameters& parameters, std::istream* body, std::ostream* reply)
{
    OnRequest(&HttpHandler::HttpPost, path, headers, parameters, body, reply);
}

void HttpHandler::Put(const std::string& path, const HttpHeaders& headers,
                      const HttpParameters& parameters, std::istream* body, std::ostream* reply)
{
    OnRequest(&HttpHandler::HttpPut, path, headers, parameters, body, reply);
}

void HttpHandler::Delete(const std::string& path, const HttpHeaders& headers,
                         const HttpParameters& parameters, std::istream* body, std::ostream* reply)
{
    OnRequest(&HttpHandler::HttpDelete, path, headers, parameters, body, reply);
}

void HttpHandler::Stop()
{
    std::lock_guard lock(handlerMutex);
    stopped = true;
}

void HttpHandler::DefaultHttpHandler(const std::string&, const HttpHeaders&, const HttpParameters&,
                                     std::istream*, std::ostream*)
{
    THROW_EXCEPTION(NotImplementedException());
}

void HttpHandler::HttpGet(const std::string& path, const HttpHeaders& headers,
                          const HttpParameters& parameters, std::istream* body, std::ostream* reply)
{
    DefaultHttpHandler(path, headers, parameters, body, reply);
}

void HttpHandler::HttpPost(const std::string& path, const HttpHeaders& headers,
                           const HttpParameters& parameters, std::istream* body,
                           std::ostream* reply)
{
    DefaultHttpHandler(path, headers, parameters, body, reply);
}

void HttpHandler::HttpPut(const std::string& path, const HttpHeaders& headers,
                          const HttpParameters& parameters, std::istream* body, std::ostream* reply)
{
    DefaultHttpHandler(path, headers, parameters, body, reply);
}

void HttpHandler::HttpDelete(const std::string& path, const HttpHeaders& headers,
                             const HttpParameters& parameters, std::istream* body,
                             std::ostream* reply)
{
    DefaultHttpHandler(path, headers, parameters, body, reply);
}

void HttpHandler::OnRequest(Verb verb, const std::string& path, const HttpHeaders& headers,
                            const HttpParameters& parameters, std::istream* body,
                            std::ostream* reply)
{
    std::lock_guard lock(handlerMutex);
    if (stopped)
    {
        THROW_EXCEPTION(InvalidStateException("Calling a stopped handler"));
    }
    (this->*verb)(path, headers, parameters, body, reply);
}
