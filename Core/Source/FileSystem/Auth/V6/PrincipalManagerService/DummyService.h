#pragma once

#include "Service/ServiceBase/ServiceBase.h"

#include <memory>

namespace Auth::V6 {

// The service actor that the in-process principal manager's proxy machinery addresses. The
// in-process manager answers every call itself and sends no request; one that reached this
// service anyway is checked by the service base and then dropped unanswered.
class DummyService final : public ServiceBase<CallableActor<>>
{
public:
    // Key-stack version 2, no session-information source, 100 requests in flight.
    DummyService();

    void ProcessRequest(std::unique_ptr<RequestMessage> request) override;
    void OnRequestFailed() override;
};

} // namespace Auth::V6
