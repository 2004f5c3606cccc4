/*
 * Brackets one send between storing its epoch as unacknowledged and marking it used, so that a
 * crash or failure in between makes the next request repeat the same epoch.
 */
#include "Node/ExecuteWithEpoch.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Node/EpochManager.h"

#include <cstdint>

std::exception_ptr ExecuteWithEpoch(const Logger& log, EpochManager* manager,
                                    const EpochSendStep& send)
{
    if (manager == nullptr)
    {
        if (log.IsEnabled(LogLevel::Debug))
        {
            log.Log(LogLevel::Debug, "Sending request without epoch");
        }
        send(std::nullopt);
        return nullptr;
    }
    // With 7 stored and acknowledged, this stores and returns 8; if the send then fails other than
    // by a refusal, the next call gets 8 again.
    const std::uint64_t epoch = manager->NextEpoch();
    if (log.IsEnabled(LogLevel::Trace))
    {
        log.Log(LogLevel::Trace, "Sending request with epoch ", epoch,
                ", connection: ", manager->GetConnection());
    }
    std::exception_ptr refusal;
    try
    {
        send(EpochRequestParams{manager->GetNodeId(), epoch, manager->GetConnection()});
    }
    catch (const EpochServiceException&)
    {
        // Kept because the exception ends with this catch block, while the caller receives it only
        // after the acknowledgement.
        refusal = std::current_exception();
        try
        {
            manager->ReportFailure(CurrentExceptionToString("", ExceptionDetails::Brief));
        }
        catch (...)
        {
            // The filespace's handler ends the call by throwing; the hub has seen the epoch all
            // the same, so it is used.
            manager->AcknowledgeEpoch(epoch);
            throw;
        }
    }
    manager->AcknowledgeEpoch(epoch);
    return refusal;
}
