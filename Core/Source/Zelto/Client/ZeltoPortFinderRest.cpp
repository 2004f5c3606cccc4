#include "Zelto/Client/ZeltoPortFinderRest.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/ExecuteGuarded.h"
#include "Common/Log/Logger.h"
#include "Common/Profile/ProfileScope.h"
#include "Zelto/Client/RestTokenFolder.h"
#include "Zelto/Client/ZeltoPortFinder.h"

#include <Poco/JSON/Array.h>

#include <chrono>

namespace ZeltoPortFinderRestLocal {

uint16_t BoundPort(RestfulServiceBase& service)
{
    const std::string endpoint = service.GetEndpoints().front();
    return static_cast<uint16_t>(std::stoul(endpoint.substr(endpoint.rfind(':') + 1)));
}

} // namespace ZeltoPortFinderRestLocal

Poco::JSON::Object ZeltoPortFinderRest::Handler::FindPorts()
{
    PROFILE_FUNCTION();
    Poco::JSON::Array ports;
    for (const uint16_t port : ZeltoPortFinder::FindClientPorts(*stop))
    {
        ports.add(port);
    }
    Poco::JSON::Object answer;
    answer.set("ports", ports);
    return answer;
}

void ZeltoPortFinderRest::Handler::HttpGet(const std::string&, const HttpHeaders&,
                                           const HttpParameters&, std::istream*,
                                           std::ostream* reply)
{
    Poco::JSON::Object answer;
    try
    {
        answer = FindPorts();
    }
    catch (const ExceptionWrapper<InvalidStateException>& error)
    {
        // The stop removes the route while the search runs, and the service answers an
        // InvalidStateException of a removed route with 404: the caller is owed the reason.
        THROW_EXCEPTION(HttpErrorException(400, error.GetWhat()));
    }
    answer.stringify(*reply, 4);
}

ZeltoPortFinderRest::ZeltoPortFinderRest(RestfulServiceFactory factory)
    : factory(std::move(factory))
{}

ZeltoPortFinderRest::~ZeltoPortFinderRest()
{
    Stop();
}

bool ZeltoPortFinderRest::TryStartRestServiceLoop(const std::string& host, uint16_t port,
                                                  std::optional<std::filesystem::path> tokenFolder)
{
    const bool wasStopping = stop.exchange(false);
    std::lock_guard lock(mutex);
    if (service)
    {
        return wasStopping;
    }
    // Stop takes the thread with the service, so none is left here to replace.
    service = std::shared_ptr<RestfulServiceBase>(factory(host, port, LoggerName));
    try
    {
        startThread = std::thread(
            [this, tokenFolder = std::move(tokenFolder)] { RunStartThread(tokenFolder); });
    }
    catch (...)
    {
        // Without its thread the service would never serve, yet block every later start.
        service.reset();
        throw;
    }
    return wasStopping;
}

void ZeltoPortFinderRest::RunStartThread(std::optional<std::filesystem::path> tokenFolder)
{
    std::unique_lock lock(mutex);
    if (!service)
    {
        return;
    }
    // Registered before the first attempt, so the first request the service accepts finds it.
    // An error leaving this thread would end the process.
    const bool registered = ExecuteGuarded(
        [&] {
            service->RegisterHandler(Route, std::make_shared<Handler>(&stop));
            return true;
        },
        [](std::exception_ptr error) {
            const auto& log = GetDefaultLogger();
            if (log.IsEnabled(LogLevel::Error))
            {
                log.Log(LogLevel::Error, "The port finder cannot register its route: ",
                        ExceptionToString(error, "", ExceptionDetails::Brief));
            }
            return false;
        });
    if (!registered)
    {
        return;
    }
    const std::shared_ptr<RestfulServiceBase> mine = service;
    while (service == mine)
    {
        // A taken endpoint is the expected failure here, tried again a second later.
        ExecuteGuarded([&] { service->Start(); }, [](std::exception_ptr) {});
        if (service->IsRunning())
        {
            if (tokenFolder)
            {
                PublishToken(*tokenFolder);
            }
            return;
        }
        serviceGone.wait_for(lock, std::chrono::seconds(1), [&] { return service != mine; });
    }
}

void ZeltoPortFinderRest::PublishToken(const std::filesystem::path& tokenFolder)
{
    const uint16_t port = ZeltoPortFinderRestLocal::BoundPort(*service);
    // Without a published token nobody can call the service; it still serves the process.
    ExecuteGuarded(
        [&] {
            RestTokenFolder(tokenFolder).Write(port, service->GetAccessToken());
            publishedFolder = tokenFolder;
            publishedPort = port;
        },
        [&](std::exception_ptr error) {
            const auto& log = GetDefaultLogger();
            if (log.IsEnabled(LogLevel::Error))
            {
                log.Log(LogLevel::Error, "Failed to publish the port finder's REST token: ",
                        ExceptionToString(error, "", ExceptionDetails::Brief));
            }
        });
}

void ZeltoPortFinderRest::WithdrawToken()
{
    if (!publishedFolder)
    {
        return;
    }
    ExecuteGuarded([&] { RestTokenFolder(*publishedFolder).Remove(publishedPort); },
                   [&](std::exception_ptr error) {
                       const auto& log = GetDefaultLogger();
                       if (log.IsEnabled(LogLevel::Warning))
                       {
                           log.Log(LogLevel::Warning,
                                   "Failed to remove the port finder's REST token: ",
                                   ExceptionToString(error, "", ExceptionDetails::Brief));
                       }
                   });
    publishedFolder.reset();
}

void ZeltoPortFinderRest::Stop()
{
    std::thread finished;
    {
        std::unique_lock lock(mutex);
        if (!service)
        {
            if (startThread.joinable())
            {
                finished = std::move(startThread);
            }
        }
        else
        {
            stop = true;
            if (service->IsRunning())
            {
                // Withdrawn while the port is still held: a service that takes the port over
                // next publishes its own token, which this one must not remove.
                WithdrawToken();
                service->UnregisterHandler(Route);
                service->Stop();
            }
            service.reset();
            serviceGone.notify_all();
            finished = std::move(startThread);
        }
    }
    if (finished.joinable())
    {
        finished.join();
    }
}

bool ZeltoPortFinderRest::IsServing() const
{
    std::lock_guard lock(mutex);
    return service && service->IsRunning();
}
