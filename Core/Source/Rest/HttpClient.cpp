#include "Rest/HttpClient.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"

#include <Poco/Exception.h>
#include <Poco/JSON/Parser.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/NetException.h>
#include <Poco/StreamCopier.h>
#include <Poco/Timespan.h>

#include <iostream>
#include <optional>

namespace HttpClientLocal {

void AppendPercentEncoded(std::string& target, const std::string& text)
{
    static constexpr char hexDigits[] = "0123456789ABCDEF";
    for (const char character : text)
    {
        const auto byte = static_cast<unsigned char>(character);
        const bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                                (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' ||
                                byte == '_' || byte == '~';
        if (unreserved)
        {
            target.push_back(character);
        }
        else
        {
            target.push_back('%');
            target.push_back(hexDigits[byte >> 4]);
            target.push_back(hexDigits[byte & 0x0F]);
        }
    }
}

// The value of a body that is one JSON scalar (a number, a string, true, false or null).
std::optional<Poco::Dynamic::Var> ParseScalar(const std::string& body)
{
    try
    {
        const Poco::Dynamic::Var wrapped = Poco::JSON::Parser().parse("[" + body + "]");
        const auto array = wrapped.extract<Poco::JSON::Array::Ptr>();
        if (array->size() == 1)
        {
            return array->get(0);
        }
    }
    catch (const Poco::Exception&)
    {}
    return std::nullopt;
}

} // namespace HttpClientLocal

HttpClient::HttpClient(SessionParametersProvider provider)
    : provider(std::move(provider))
{}

bool HttpClient::Get(const std::string& path, const HttpParameters& parameters,
                     const HttpHeaders& headers, DisplayError display)
{
    return HttpRequest("GET", path, parameters, headers, display);
}

bool HttpClient::Put(const std::string& path, const HttpParameters& parameters,
                     const HttpHeaders& headers, DisplayError display)
{
    return HttpRequest("PUT", path, parameters, headers, display);
}

bool HttpClient::Post(const std::string& path, const HttpParameters& parameters,
                      const HttpHeaders& headers, DisplayError display)
{
    return HttpRequest("POST", path, parameters, headers, display);
}

bool HttpClient::Delete(const std::string& path, const HttpParameters& parameters,
                        const HttpHeaders& headers, DisplayError display)
{
    return HttpRequest("DELETE", path, parameters, headers, display);
}

Poco::Net::SocketAddress HttpClient::GetSocketAddress() const
{
    if (!session)
    {
        THROW_EXCEPTION(InvalidSessionException("HttpClient has no session!"));
    }
    return session->socket().address();
}

Poco::Net::HTTPClientSession* HttpClient::GetSession()
{
    if (session)
    {
        return session.get();
    }
    const SessionParameters parameters = provider();
    if (parameters.host.empty())
    {
        return nullptr;
    }
    session = std::make_unique<Poco::Net::HTTPClientSession>(parameters.host, parameters.port);
    session->setTimeout(Poco::Timespan(parameters.timeout, 0));
    return session.get();
}

std::string HttpClient::MakeTarget(const std::string& path, const HttpParameters& parameters)
{
    std::string target = path.starts_with('/') ? path : "/" + path;
    char separator = '?';
    for (const auto& [name, value] : parameters)
    {
        target.push_back(separator);
        HttpClientLocal::AppendPercentEncoded(target, name);
        target.push_back('=');
        HttpClientLocal::AppendPercentEncoded(target, value);
        separator = '&';
    }
    return target;
}

bool HttpClient::HttpRequest(const std::string& method, const std::string& path,
                             const HttpParameters& parameters, const HttpHeaders& headers,
                             DisplayError display)
{
    Poco::Net::HTTPClientSession* const current = GetSession();
    if (!current)
    {
        return false;
    }
    bool succeeded = false;
    try
    {
        Poco::Net::HTTPRequest request(method, MakeTarget(path, parameters),
                                       Poco::Net::HTTPMessage::HTTP_1_1);
        for (const auto& [name, value] : headers)
        {
            request.set(name, value);
        }
        current->sendRequest(request);
        result.clear();
        object = nullptr;
        array = nullptr;

        Poco::Net::HTTPResponse response;
        std::istream& stream = current->receiveResponse(response);
        std::string body;
        Poco::StreamCopier::copyToString(stream, body);
        succeeded = response.getStatus() == Poco::Net::HTTPResponse::HTTP_OK;
        if (succeeded)
        {
            Poco::Dynamic::Var parsed;
            try
            {
                parsed = Poco::JSON::Parser().parse(body);
            }
            catch (const Poco::Exception&)
            {
                // The parser holds no bare number or string at the top; inside an array it
                // does, which tells a JSON scalar from a reply that is not JSON at all.
                const std::optional<Poco::Dynamic::Var> scalar = HttpClientLocal::ParseScalar(body);
                if (!scalar)
                {
                    // A reply that is not JSON at all still reports success, with nothing kept.
                    return true;
                }
                parsed = *scalar;
            }
            result = parsed;
            if (parsed.type() == typeid(Poco::JSON::Object::Ptr))
            {
                object = parsed.extract<Poco::JSON::Object::Ptr>();
            }
            else if (parsed.type() == typeid(Poco::JSON::Array::Ptr))
            {
                array = parsed.extract<Poco::JSON::Array::Ptr>();
            }
            else
            {
                THROW_EXCEPTION(SystemException("Response is not a JSON object."));
            }
        }
        else if (display == DisplayError::Show)
        {
            // The reason phrase of the code, not the one the server sent: a peer's text is not
            // echoed as ours.
            std::cerr << "Request failed with: "
                      << Poco::Net::HTTPResponse::getReasonForStatus(response.getStatus()) << '\n'
                      << body << '\n';
        }
    }
    catch (const Poco::Net::ConnectionRefusedException&)
    {
        OnFailure("Zelto is currently not running on this instance.", display);
        return false;
    }
    catch (const Poco::Exception& error)
    {
        // Poco's what() is only the exception's name; its display text says what went wrong.
        OnFailure(error.displayText(), display);
        return false;
    }
    catch (const std::exception& error)
    {
        OnFailure(error.what(), display);
        return false;
    }
    return succeeded;
}

void HttpClient::OnFailure(const std::string& text, DisplayError display)
{
    if (session)
    {
        session->reset();
    }
    if (display == DisplayError::Show)
    {
        std::cerr << text << '\n';
    }
}
