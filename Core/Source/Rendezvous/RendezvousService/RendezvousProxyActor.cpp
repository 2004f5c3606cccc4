#include "Rendezvous/RendezvousService/RendezvousProxyActor.h"

#include "Actors/TcpTransport/RecycleHostAddressMessage.h"
#include "Rendezvous/RendezvousService/RegistrationMessages.h"
#include "Rendezvous/RendezvousService/Rendezvous.pb.h"
#include "Rendezvous/RendezvousService/RendezvousMessages.h"

#include <algorithm>
#include <exception>
#include <utility>

namespace {
// Two failed renewals in a row mean the service's address may have moved.
constexpr std::uint32_t FailedRenewalLimit = 2;
} // namespace

RendezvousProxyActor::RendezvousProxyActor(const ActorRef& service,
                                           std::chrono::milliseconds callTimeout,
                                           std::chrono::milliseconds renewalInterval)
    : ProxyBase(service, ActorRef(), ActorRef(), CheckInterval, ProxyUnthrottled::maxInFlight,
                ProxyUnthrottled::rate, ProxyUnthrottled::burst, ProxyUnthrottled::queueCredit)
    , callTimeout(callTimeout)
    , renewalInterval(renewalInterval)
    , retryInterval(std::min(renewalInterval, MaxRetryInterval))
{
    // An answer parsed before the extension is known would read as no registration at all.
    RegisterRendezvousMessages();
}

void RendezvousProxyActor::Register(const std::string& name, const RegistrationInfo& info)
{
    const bool wasIdle = registration.IsEmpty();
    registration = info;
    filespaceName = name;
    try
    {
        SendRegistration();
    }
    catch (const std::exception& error)
    {
        GetLogger().Log(LogLevel::Warning, std::string("Failed to register: ") + error.what());
        // The registration stays stored, so the loop keeps trying it.
        if (wasIdle)
        {
            ScheduleRenewal(renewalInterval);
        }
        throw;
    }
    GetLogger().Log(LogLevel::Info, "Filespace " + name + " registered");
    if (wasIdle)
    {
        ScheduleRenewal(renewalInterval);
    }
}

void RendezvousProxyActor::Deregister()
{
    registration = RegistrationInfo();
    std::unique_ptr<RequestMessage> request = CreateRequest();
    RendezvousMsg& payload = *request->GetContent().MutableExtension(rendezvous_request);
    payload.set_type(RendezvousMsg::DEREGISTER);
    payload.mutable_deregister_msg()->set_name(filespaceName);
    SendAndAwait(std::move(request), callTimeout);
}

RegistrationInfo RendezvousProxyActor::GetRegistration(const std::string& name)
{
    std::unique_ptr<RequestMessage> request = CreateRequest();
    RendezvousMsg& payload = *request->GetContent().MutableExtension(rendezvous_request);
    payload.set_type(RendezvousMsg::QUERY);
    payload.mutable_query_msg()->set_name(name);
    const std::unique_ptr<ResponseMessage> response = SendAndAwait(std::move(request), callTimeout);
    return ReadRegistration(response->GetContent().GetExtension(rendezvous_response));
}

void RendezvousProxyActor::SetHostAddress(const std::string& address)
{
    hostAddress = address;
}

void RendezvousProxyActor::RenewRegistration()
{
    const Logger& logger = GetLogger();
    if (registration.IsEmpty())
    {
        logger.Log(LogLevel::Warning, "Ending the registration loop");
        return;
    }
    std::chrono::milliseconds delay = renewalInterval;
    try
    {
        SendRegistration();
        if (logger.IsEnabled(LogLevel::Debug))
        {
            logger.Log(LogLevel::Debug, "Filespace " + filespaceName + " registration renewed.");
        }
        failedRenewals = 0;
    }
    catch (const std::exception& error)
    {
        logger.Log(LogLevel::Warning, std::string("Failed to renew registration: ") + error.what());
        delay = retryInterval;
        ++failedRenewals;
        if (failedRenewals >= FailedRenewalLimit)
        {
            logger.Log(LogLevel::Warning, "Failed registration counter limit exceeded. The "
                                          "Rendezvous service will be re-resolved");
            RecycleHostAddress();
            failedRenewals = 0;
        }
    }
    ScheduleRenewal(delay);
}

void RendezvousProxyActor::RecycleHostAddress()
{
    const ActorRef& service = GetServiceRef();
    std::string address = hostAddress.empty() ? ProxyBaseInternal::RefText(service) : hostAddress;
    if (service)
    {
        service->Tell(std::make_unique<RecycleHostAddressMessage>(std::move(address)), nullptr);
    }
}

void RendezvousProxyActor::SendRegistration()
{
    std::unique_ptr<RequestMessage> request = CreateRequest();
    RendezvousMsg& payload = *request->GetContent().MutableExtension(rendezvous_request);
    payload.set_type(RendezvousMsg::REGISTER);
    WriteRegistration(filespaceName, registration, *payload.mutable_register_msg());
    SendAndAwait(std::move(request), callTimeout);
}

void RendezvousProxyActor::ScheduleRenewal(std::chrono::milliseconds delay)
{
    auto call = MakeMethodCall(&RendezvousProxyControl::RenewRegistration);
    call->SetPriority(GetCurrentPriority());
    SendDelayed(delay.count(), GetSelf().lock(),
                std::make_unique<ExternalQuery<void>>(std::move(call)));
}
