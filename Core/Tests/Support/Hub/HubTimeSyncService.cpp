#include "Support/Hub/HubTimeSyncService.h"

#include "Common/Utils/ClockUtils.h"
#include "Service/TimeSyncService/TimeSyncMessage.pb.h"
#include "Service/TimeSyncService/TimeSyncMessages.h"
#include "Support/Actors/TestActorSystem.h"

#include <utility>

namespace HubTest {

HubClock::HubClock(const ActorSystem& system)
    : m_system(system)
    , m_base(::NowMicroseconds().time_since_epoch().count())
    , m_start(Elapsed())
{}

std::int64_t HubClock::Elapsed() const
{
    if (const auto* test = dynamic_cast<const TestActorSystem*>(&m_system))
    {
        return test->Now() * 1000;
    }
    return SteadyNowMicroseconds();
}

std::int64_t HubClock::NowMicroseconds() const
{
    return m_base + (Elapsed() - m_start) + m_offsetMs.load() * 1000;
}

HubTimeSyncService::HubTimeSyncService(HubServiceContext context,
                                       std::shared_ptr<const HubClock> clock)
    : StandInService(TimeSyncServiceName, std::move(context))
    , m_clock(std::move(clock))
{
    RegisterTimeSyncMessages();
}

std::string HubTimeSyncService::OperationOf(const RequestMessage&) const
{
    return "GetTime";
}

void HubTimeSyncService::ProcessRequest(std::unique_ptr<RequestMessage> request)
{
    auto response = std::make_unique<ResponseMessage>();
    response->GetContent()
        .MutableExtension(time_sync_response)
        ->set_hub_time(m_clock->NowMicroseconds());
    Respond(ReplyContext::Of(*request), std::move(response));
}

} // namespace HubTest
