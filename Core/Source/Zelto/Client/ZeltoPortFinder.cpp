#include "Zelto/Client/ZeltoPortFinder.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/BasicTypes/ScopedAction.h"
#include "Common/Log/Logger.h"
#include "Common/Profile/CallTrace.h"
#include "Common/Utils/WipeMemory.h"
#include "Platform/Unix/ProcessQueries.h"
#include "Zelto/Client/RestTokenFolder.h"

#include <Poco/Exception.h>

#include <algorithm>

namespace ZeltoPortFinderLocal {

template <typename... Parts>
void LogDebug(const Parts&... parts)
{
    const auto& log = GetDefaultLogger();
    if (log.IsEnabled(LogLevel::Debug))
    {
        log.Log(LogLevel::Debug, parts...);
    }
}

// The member of the object when it is itself an object; none when it is missing. Throws
// InvalidArgumentException when it is there but not an object.
Poco::JSON::Object::Ptr GetObjectMember(const Poco::JSON::Object& object, const std::string& name)
{
    if (!object.has(name))
    {
        return nullptr;
    }
    Poco::JSON::Object::Ptr member = object.getObject(name);
    if (!member)
    {
        THROW_EXCEPTION(InvalidArgumentException("\"" + name + "\" is not an object"));
    }
    return member;
}

} // namespace ZeltoPortFinderLocal

std::vector<uint16_t> ZeltoPortFinder::FindClientPorts(const std::atomic<bool>& stop)
{
    std::vector<uint16_t> ports = GetListeningTcpPorts();
    FilterPortsByProductVersion(&ports, stop);
    return ports;
}

void ZeltoPortFinder::FilterPortsByProductVersion(std::vector<uint16_t>* ports,
                                                  const std::atomic<bool>& stop,
                                                  const TokenLookup& tokens)
{
    TRACE_CALL(LogLevel::Debug, ports->size());
    const auto dropped = std::remove_if(ports->begin(), ports->end(), [&](uint16_t port) {
        if (stop.load())
        {
            const auto& log = GetDefaultLogger();
            if (log.IsEnabled(LogLevel::Notice))
            {
                log.Log(LogLevel::Notice, "Interrupting ZeltoPortFinder on stop");
            }
            THROW_EXCEPTION(InvalidStateException("Zelto daemon is stopping"));
        }
        if (port < LowestProbedPort || port > HighestProbedPort)
        {
            return true;
        }
        const auto version = QueryMajorVersion(port, tokens);
        return !version || *version < LowestAcceptedMajorVersion;
    });
    ports->erase(dropped, ports->end());
}

std::optional<uint8_t> ZeltoPortFinder::QueryMajorVersion(uint16_t port, const TokenLookup& tokens)
{
    std::optional<std::string> token = tokens ? tokens(port) : LookUpPublishedToken(port);
    HttpHeaders headers;
    // The HTTP library's own copies of the line are its buffers; these two are ours.
    const ScopedAction wipe([&token, &headers] {
        if (token)
        {
            WipeMemory(*token);
        }
        WipeAuthorization(headers);
    });
    if (!token)
    {
        ZeltoPortFinderLocal::LogDebug("Port finder: no REST token is published for port ", port,
                                       "; not asked");
        return std::nullopt;
    }
    const boost::asio::ip::tcp::endpoint endpoint(boost::asio::ip::make_address(ProbeAddress),
                                                  port);
    const std::unique_ptr<HttpClient> client = MakeHttpClient(endpoint);
    {
        std::string bearer;
        bearer.reserve(7 + token->size());
        bearer.append("Bearer ").append(*token);
        headers.set("Authorization", bearer);
        WipeMemory(bearer);
    }
    if (!client->HttpRequest("GET", "app/info", {}, headers, DisplayError::Show))
    {
        return std::nullopt;
    }
    // One program on the machine that answers oddly must not fail the whole search: its port is
    // dropped like one that does not answer at all.
    try
    {
        const Poco::JSON::Object::Ptr answer = client->GetObject();
        if (!answer)
        {
            THROW_EXCEPTION(InvalidArgumentException("the answer is not a JSON object"));
        }
        const Poco::JSON::Object::Ptr process =
            ZeltoPortFinderLocal::GetObjectMember(*answer, "process");
        if (!process)
        {
            return std::nullopt;
        }
        const Poco::JSON::Object::Ptr version =
            ZeltoPortFinderLocal::GetObjectMember(*process, "version");
        if (!version || !version->has("versionMajor"))
        {
            return std::nullopt;
        }
        return version->get("versionMajor").convert<Poco::UInt8>();
    }
    catch (const Poco::Exception& error)
    {
        ZeltoPortFinderLocal::LogDebug("Port finder: dropping port ", port,
                                       ": malformed app/info answer: ", error.displayText());
    }
    catch (const std::exception&)
    {
        ZeltoPortFinderLocal::LogDebug(
            "Port finder: dropping port ", port, ": malformed app/info answer: ",
            ExceptionToString(std::current_exception(), "", ExceptionDetails::Brief));
    }
    return std::nullopt;
}

std::unique_ptr<HttpClient>
ZeltoPortFinder::MakeHttpClient(const boost::asio::ip::tcp::endpoint& endpoint)
{
    HttpClient::SessionParameters parameters{endpoint.address().to_string(), endpoint.port(),
                                             ProbeTimeoutSeconds};
    return std::make_unique<HttpClient>([parameters] { return parameters; });
}

void ZeltoPortFinder::WipeAuthorization(HttpHeaders& headers)
{
    const auto line = headers.find("Authorization");
    if (line != headers.end())
    {
        // The collection hands out only const access; the value it stores is not const.
        WipeMemory(const_cast<std::string&>(line->second));
    }
}

std::optional<std::string> ZeltoPortFinder::LookUpPublishedToken(uint16_t port)
{
    try
    {
        return RestTokenFolder().Read(port);
    }
    catch (const std::exception&)
    {
        ZeltoPortFinderLocal::LogDebug(
            "Port finder: no usable REST token for port ", port, ": ",
            ExceptionToString(std::current_exception(), "", ExceptionDetails::Brief));
        return std::nullopt;
    }
}
