#pragma once

#include "Rendezvous/RendezvousService/RegistrationInfo.h"

#include <string>

// The hub's rendezvous service as its client sees it: registrations of the node that serves a
// filespace, kept under a name. Served by RendezvousProxyActor.
class RendezvousBase
{
public:
    virtual ~RendezvousBase() = default;
    // Registers `info` under `name` and keeps renewing it until Deregister. The registration
    // stays stored (and renewed) even when this first request fails, which then throws.
    virtual void Register(const std::string& name, const RegistrationInfo& info) = 0;
    // Forgets the stored registration (its renewals end) and removes it from the service.
    virtual void Deregister() = 0;
    // The registration the service keeps under `name` (a filespace name or a domain); the empty
    // record when there is none. Throws what the call fails with.
    virtual RegistrationInfo GetRegistration(const std::string& name) = 0;
};

// The rendezvous proxy's own controls.
class RendezvousProxyControl
{
public:
    virtual ~RendezvousProxyControl() = default;
    // The address RecycleHostAddress hands the transport; empty restores the service reference's
    // own.
    virtual void SetHostAddress(const std::string& address) = 0;
    // One turn of the renewal loop; the proxy sends it to itself.
    virtual void RenewRegistration() = 0;
    // Makes the transport resolve the service's host and connect to it anew at the next call.
    virtual void RecycleHostAddress() = 0;
};
