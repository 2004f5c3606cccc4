#pragma once

#include "Rendezvous/RendezvousService/RendezvousBase.h"
#include "Service/ServiceBase/ProxyBase.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

// The client's actor for the hub's rendezvous service ("RendezvousService"), one per actor
// system as the local actor "RendezvousProxy" (RendezvousHelper::CreateRendezvous). Its callers
// look registrations up; it also keeps one registration of its own alive, renewing it every
// renewal interval, every 30 s (at most the interval) while renewals fail, and making the
// transport resolve the service anew after every second failure in a row.
//
// It has no heartbeat or session-token source: its requests carry no session token, and it
// refuses calls only after it was told that the connection is lost (the daemon's deactivation).
// Error type 0 (an answer without an error record) counts as success, and no answer is refused
// for the server's version. Everything runs on the actor, one message at a time.
class RendezvousProxyActor : public ProxyBase<RendezvousBase, RendezvousProxyControl>
{
public:
    static constexpr std::uint64_t CheckInterval = 1000;
    static constexpr std::chrono::milliseconds MaxRetryInterval{30000};

    // service: the hub's "RendezvousService"; callTimeout: the time limit of every call;
    // renewalInterval: the period of the renewal loop. Registers the rendezvous messages with
    // the runtime.
    RendezvousProxyActor(const ActorRef& service, std::chrono::milliseconds callTimeout,
                         std::chrono::milliseconds renewalInterval);

    void Register(const std::string& name, const RegistrationInfo& info) override;
    void Deregister() override;
    RegistrationInfo GetRegistration(const std::string& name) override;

    void SetHostAddress(const std::string& address) override;
    // Ends the loop ("Ending the registration loop") when nothing is registered; otherwise
    // renews, logs a failure and never passes it on, and schedules the next turn.
    void RenewRegistration() override;
    void RecycleHostAddress() override;

protected:
    bool IsCompatibleVersion(const ResponseMessage&) override { return true; }
    bool IsSuccessType(std::int32_t type) override { return type == SuccessType || type == 0; }

private:
    // Sends REGISTER for the stored name and registration and waits for the answer.
    void SendRegistration();
    // Sends RenewRegistration to the actor itself after `delay`, at the current priority.
    void ScheduleRenewal(std::chrono::milliseconds delay);

    std::chrono::milliseconds callTimeout;
    std::string hostAddress;
    RegistrationInfo registration;
    std::string filespaceName;
    std::chrono::milliseconds renewalInterval;
    std::chrono::milliseconds retryInterval;
    std::uint32_t failedRenewals = 0;
};
