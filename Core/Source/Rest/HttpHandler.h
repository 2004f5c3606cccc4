#pragma once

// The base of every REST handler and the request data handed to its verbs. The local REST server
// (RestfulService) finds the handler of a route and calls one of its four verbs; a verb writes its
// reply to the reply stream and returns, or raises an error that the server turns into a status
// code (HttpErrorException, in the exception catalogue, carries a code of the verb's own).

#include "Common/BasicTypes/Exceptions.h"

#include <Poco/Net/NameValueCollection.h>
#include <Poco/URI.h>

#include <iosfwd>
#include <mutex>
#include <string>

// The query parameters of a request in query order, names and values decoded.
using HttpParameters = Poco::URI::QueryParameters;
// The header fields of a request as received; its own lookups ignore the case of names.
using HttpHeaders = Poco::Net::NameValueCollection;

// What the server holds of a handler.
class HttpHandlerBase
{
public:
    virtual ~HttpHandlerBase() = default;

    virtual void Get(const std::string& path, const HttpHeaders& headers,
                     const HttpParameters& parameters, std::istream* body, std::ostream* reply) = 0;
    virtual void Post(const std::string& path, const HttpHeaders& headers,
                      const HttpParameters& parameters, std::istream* body,
                      std::ostream* reply) = 0;
    virtual void Put(const std::string& path, const HttpHeaders& headers,
                     const HttpParameters& parameters, std::istream* body, std::ostream* reply) = 0;
    virtual void Delete(const std::string& path, const HttpHeaders& headers,
                        const HttpParameters& parameters, std::istream* body,
                        std::ostream* reply) = 0;
    // Refuses every later request; waits for the one in progress.
    virtual void Stop() = 0;
    // Told to every handler when the process shuts down.
    virtual void SetExiting() = 0;
};

// Serialises the requests of one handler under a recursive mutex, refuses them once stopped and
// answers every verb a subclass does not override with NotImplementedException (405).
class HttpHandler : public HttpHandlerBase
{
public:
    using Verb = void (HttpHandler::*)(const std::string&, const HttpHeaders&,
                                       const HttpParameters&, std::istream*, std::ostream*);

    void Get(const std::string& path, const HttpHeaders& headers, const HttpParameters& parameters,
             std::istream* body, std::ostream* reply) override;
    void Post(const std::string& path, const HttpHeaders& headers, const HttpParameters& parameters,
              std::istream* body, std::ostream* reply) override;
    void Put(const std::string& path, const HttpHeaders& headers, const HttpParameters& parameters,
             std::istream* body, std::ostream* reply) override;
    void Delete(const std::string& path, const HttpHeaders& headers,
                const HttpParameters& parameters, std::istream* body, std::ostream* reply) override;

    // Waits for a verb in progress, then marks the handler stopped for good.
    void Stop() override;
    void SetExiting() override {}

    // Raises NotImplementedException "This operation is not implemented.".
    static void DefaultHttpHandler(const std::string& path, const HttpHeaders& headers,
                                   const HttpParameters& parameters, std::istream* body,
                                   std::ostream* reply);

protected:
    virtual void HttpGet(const std::string& path, const HttpHeaders& headers,
                         const HttpParameters& parameters, std::istream* body, std::ostream* reply);
    virtual void HttpPost(const std::string& path, const HttpHeaders& headers,
                          const HttpParameters& parameters, std::istream* body,
                          std::ostream* reply);
    virtual void HttpPut(const std::string& path, const HttpHeaders& headers,
                         const HttpParameters& parameters, std::istream* body, std::ostream* reply);
    virtual void HttpDelete(const std::string& path, const HttpHeaders& headers,
                            const HttpParameters& parameters, std::istream* body,
                            std::ostream* reply);

    // Runs one verb under the handler mutex; raises InvalidStateException "Calling a stopped
    // handler" after Stop.
    void OnRequest(Verb verb, const std::string& path, const HttpHeaders& headers,
                   const HttpParameters& parameters, std::istream* body, std::ostream* reply);

    std::recursive_mutex handlerMutex;

private:
    bool stopped = false;
};
