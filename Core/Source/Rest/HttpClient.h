#pragma once

// A client of the local REST API of a running instance of the client program (for instance the
// port finder asking another instance for "app/info"). It sends one request at a time, expects a
// JSON reply and keeps the parsed reply for the caller; on failure it can explain itself on the
// standard error stream.
//
// Not thread-safe: one thread at a time uses a client, which keeps one session and the last reply.

#include "Rest/HttpHandler.h"

#include <Poco/Dynamic/Var.h>
#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/SocketAddress.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

enum class DisplayError
{
    Hide = 0, // print nothing
    Show = 1, // print failures on the standard error stream
};

class HttpClientBase
{
public:
    virtual ~HttpClientBase() = default;

    // The parsed JSON value of the last successful request; empty before one and after a
    // failure.
    virtual Poco::Dynamic::Var GetResult() const = 0;
    // The last reply when it was a JSON object, else null.
    virtual Poco::JSON::Object::Ptr GetObject() const = 0;
    // The last reply when it was a JSON array, else null.
    virtual Poco::JSON::Array::Ptr GetArray() const = 0;

    // HttpRequest with the method "GET", "PUT", "POST" or "DELETE".
    virtual bool Get(const std::string& path, const HttpParameters& parameters,
                     const HttpHeaders& headers, DisplayError display) = 0;
    virtual bool Put(const std::string& path, const HttpParameters& parameters,
                     const HttpHeaders& headers, DisplayError display) = 0;
    virtual bool Post(const std::string& path, const HttpParameters& parameters,
                      const HttpHeaders& headers, DisplayError display) = 0;
    virtual bool Delete(const std::string& path, const HttpParameters& parameters,
                        const HttpHeaders& headers, DisplayError display) = 0;

    // The local address of the session's connection. Throws InvalidSessionException
    // "HttpClient has no session!" before a session exists.
    virtual Poco::Net::SocketAddress GetSocketAddress() const = 0;
};

class HttpClient : public HttpClientBase
{
public:
    struct SessionParameters
    {
        std::string host; // empty: there is nothing to connect to
        uint16_t port = 0;
        int timeout = 0; // whole seconds, for connecting, sending and receiving alike
    };
    using SessionParametersProvider = std::function<SessionParameters()>;

    // The provider is called once, when the first request needs a session.
    explicit HttpClient(SessionParametersProvider provider);

    Poco::Dynamic::Var GetResult() const override { return result; }
    Poco::JSON::Object::Ptr GetObject() const override { return object; }
    Poco::JSON::Array::Ptr GetArray() const override { return array; }

    bool Get(const std::string& path, const HttpParameters& parameters, const HttpHeaders& headers,
             DisplayError display) override;
    bool Put(const std::string& path, const HttpParameters& parameters, const HttpHeaders& headers,
             DisplayError display) override;
    bool Post(const std::string& path, const HttpParameters& parameters, const HttpHeaders& headers,
              DisplayError display) override;
    bool Delete(const std::string& path, const HttpParameters& parameters,
                const HttpHeaders& headers, DisplayError display) override;

    Poco::Net::SocketAddress GetSocketAddress() const override;

    // Sends one request without a body to `path` (a leading '/' is added when missing) with the
    // parameters percent-encoded as its query and the header fields set on it (a later field of
    // a name replaces an earlier one). True when the reply had status 200 and its JSON, if it
    // parses, is an object or an array; a 200 reply that is not JSON at all still counts, with an
    // empty result. Never throws: a transport error resets the session's connection, so the next
    // request connects again. Without a host from the provider, false with nothing sent.
    bool HttpRequest(const std::string& method, const std::string& path,
                     const HttpParameters& parameters, const HttpHeaders& headers,
                     DisplayError display);

    // The request target of path and parameters, as HttpRequest sends it.
    static std::string MakeTarget(const std::string& path, const HttpParameters& parameters);

private:
    // The session, created from the provider on first use; null while the provider names no
    // host.
    Poco::Net::HTTPClientSession* GetSession();
    void OnFailure(const std::string& text, DisplayError display);

    SessionParametersProvider provider;
    std::unique_ptr<Poco::Net::HTTPClientSession> session;
    Poco::Dynamic::Var result;
    Poco::JSON::Object::Ptr object;
    Poco::JSON::Array::Ptr array;
};
