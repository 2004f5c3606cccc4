#include "Service/ServiceBase/ProxyBase.h"

#include "Common/Utils/ExecutableVersion.h"
#include "Common/Utils/SecureRandom.h"

#include <string_view>

namespace ProxyBaseInternal {

std::string RefText(const ActorRef& ref)
{
    return ref ? ref->GetName() : std::string("<none>");
}

bool IsFromService(const ResponseMessage& response, const ActorRef& serviceRef)
{
    const ActorRef& sender = response.GetSenderRef();
    if (!sender || !serviceRef)
    {
        return false;
    }
    return sender == serviceRef || sender->GetName() == serviceRef->GetName();
}

bool IsSessionRefusal(const UnauthorizedException& error)
{
    const auto* wrapped = dynamic_cast<const ExceptionWrapperBase*>(&error);
    const std::string_view text = wrapped != nullptr ? wrapped->GetWhat() : error.what();
    return text.starts_with("Invalid session");
}

namespace {
ExecutableVersion::SemVer ServerVersionOf(const ResponseMessage& response)
{
    const auto& envelope = response.GetContent();
    return ExecutableVersion::SemVer(static_cast<std::uint8_t>(envelope.server_major() & 0xff),
                                     static_cast<std::uint8_t>(envelope.server_minor() & 0xff),
                                     envelope.server_build());
}

template <typename E>
std::exception_ptr Wrapped(const E& error, const char* function, int line)
{
    return std::make_exception_ptr(ExceptionWrapper<E>(error, function, __FILE__, line));
}
} // namespace

std::exception_ptr CreateException(std::unique_ptr<ResponseMessage> response)
{
    const auto& envelope = response->GetContent();
    const std::int32_t type =
        envelope.has_error() ? static_cast<std::int32_t>(envelope.error().type()) : 0;
    const std::string text = envelope.has_error() ? envelope.error().message() : std::string();
    const char* function = __PRETTY_FUNCTION__;
    switch (type)
    {
    case 1:
        return Wrapped(InternalErrorException("Proxy error"), function, __LINE__);
    case 2:
        return Wrapped(IoException(text), function, __LINE__);
    case 3:
        return Wrapped(InvalidKeyException("Invalid key."), function, __LINE__);
    case 4:
        return Wrapped(InvalidArgumentException(text), function, __LINE__);
    case 5:
        return Wrapped(InvalidStateWithErrorException(
                           text, std::shared_ptr<const ResponseMessage>(std::move(response))),
                       function, __LINE__);
    case 6:
        return Wrapped(UnauthorizedException(text), function, __LINE__);
    case 7:
        return Wrapped(EpochServiceException(text), function, __LINE__);
    case 8:
        return Wrapped(TerminateClientException(text), function, __LINE__);
    default:
        return Wrapped(UnknownException(text), function, __LINE__);
    }
}

bool IsCompatibleVersion(const ResponseMessage& response, const Logger& logger)
{
    const ExecutableVersion::SemVer server = ServerVersionOf(response);
    const ExecutableVersion::SemVer& client = ExecutableVersion::current.version;
    if (client.Compare(server) != 1)
    {
        return true;
    }
    if (logger.IsEnabled(LogLevel::Error))
    {
        logger.Log(LogLevel::Error, "Incompatible versions! Server version: ", server,
                   ", your version: ", client, "!");
    }
    return false;
}

ClientVersionException VersionExceptionOf(const ResponseMessage& response)
{
    const ExecutableVersion::SemVer reported = ServerVersionOf(response);
    return ClientVersionException(ExecutableVersion::SemVer(reported.major, reported.minor, 0),
                                  ExecutableVersion::current.version,
                                  "Incompatible client version.");
}

std::uint64_t FirstRequestId()
{
    // The low half counts the proxy's requests from 0; the high half keeps the ids of
    // different proxies and runs apart.
    return RandomUInt64() & 0xffffffff00000000ULL;
}

std::chrono::steady_clock::time_point DeadlineAfter(std::chrono::steady_clock::time_point now,
                                                    std::chrono::milliseconds limit)
{
    using Clock = std::chrono::steady_clock;
    if (limit.count() <= 0)
    {
        return now;
    }
    const Clock::duration room = Clock::time_point::max() - now;
    if (limit >= std::chrono::duration_cast<std::chrono::milliseconds>(room))
    {
        return Clock::time_point::max();
    }
    return now + limit;
}

} // namespace ProxyBaseInternal
